#pragma once
// A public-key context: an X.509 certificate, its public key and optionally
// the matching private key, with signatures, verification and RSA encryption.
// It goes from empty to holding a certificate (and its public key) to holding
// a private key as well; each import refuses with -20 when the part it would
// set is already there.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace openssl {
struct X509;
struct EVP_PKEY;
}  // namespace openssl

namespace qorvasrv::crypto {

// The issuer that the controller writes into its factory-default
// certificate, as printed with RFC 2253 escaping and ", " separators. It must
// equal the controller firmware's text (the simulated controller takes it as
// its configuration).
constexpr const char kDefaultCertificateIssuer[] =
    "CN=Default Issuer (Do not trust), O=Qorva Enterprise, OU=Bxo Firmware, L=Ashvale, ST=Brenna, C=US";
static_assert(sizeof kDefaultCertificateIssuer - 1 == 97, "the default issuer text has 97 characters");

class PublicKeyContext {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int ImportCertificate(const void *data, std::size_t length, int encoding) = 0;
    virtual bool HasImportCertificateByName() const = 0;
    virtual int ImportCertificateByName(const char *name) = 0;
    virtual bool HasImportCertificateUI() const = 0;
    virtual int ImportCertificateUI() = 0;
    virtual int ImportPFX(const void *data, std::size_t length, const char *password, int encoding) = 0;
    virtual int ImportPrivateKey(const void *data, std::size_t length, const char *password,
                                 int encoding) = 0;
    virtual bool HasCertificate() const = 0;
    virtual bool HasPublicKey() const = 0;
    virtual bool HasPrivateKey() const = 0;
    virtual std::uint32_t GetPubKeyAlgorithm() const = 0;
    virtual int GetSignatureAlgorithm(std::uint32_t *kind, std::uint32_t *digest) const = 0;
    virtual int ExportCertificate(void *buffer, std::size_t *length, int encoding) const = 0;
    virtual openssl::X509 *GetInternalCertificate() const = 0;
    virtual openssl::EVP_PKEY *GetInternalPrivateKey() const = 0;
    virtual bool IsSelfSignedCertificate() const = 0;
    virtual bool IsDefaultCertificate() const = 0;
    virtual int ValidateCertificate() const = 0;
    virtual int Encrypt(const void *input, std::size_t length, void *output,
                        std::size_t *outputLength) const = 0;
    virtual int Decrypt(const void *input, std::size_t length, void *output,
                        std::size_t *outputLength) const = 0;
    virtual std::size_t GetSignatureSize() const = 0;
    virtual int SignMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length,
                              void *signature, std::size_t *signatureLength) const = 0;
    virtual int VerifyMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length,
                                const void *signature, std::size_t signatureLength) const = 0;
  };

  PublicKeyContext();
  ~PublicKeyContext();
  PublicKeyContext(const PublicKeyContext &) = delete;
  PublicKeyContext &operator=(const PublicKeyContext &) = delete;

  // PEM or DER (Encoding::Detect decides by the data). -20 when a
  // certificate is present, -3 when it does not parse, -19 for a public key
  // other than RSA 1024/2048/4096 or EC P-384 (the certificate stays loaded).
  int ImportCertificate(const void *data, std::size_t length, int encoding);
  bool HasImportCertificateByName() const;        // false
  int ImportCertificateByName(const char *name);  // -4
  bool HasImportCertificateUI() const;            // false
  int ImportCertificateUI();                      // -4
  // A DER PKCS #12 structure opened with the password: its certificate and
  // private key. -20 when anything is loaded, -3 for other data.
  int ImportPFX(const void *data, std::size_t length, const char *password, int encoding);
  // PEM (any private-key form, the password as passphrase) or DER (an
  // encrypted PKCS #8 structure). -20 without a public key or when a private
  // key is present; -3 when it cannot be read or does not match the
  // certificate.
  int ImportPrivateKey(const void *data, std::size_t length, const char *password, int encoding);
  bool HasCertificate() const;
  bool HasPublicKey() const;
  bool HasPrivateKey() const;
  // An Algorithm::PubKeyCipherType, 0 when unknown.
  std::uint32_t GetPubKeyAlgorithm() const;
  // The certificate's signature kind (4 RSA, 7 ECDSA, 0x104 RSA-PSS) and
  // digest; 0 and 0 for anything else; -1 without a certificate.
  int GetSignatureAlgorithm(std::uint32_t *kind, std::uint32_t *digest) const;
  // DER only (-3 otherwise); *length is the capacity on entry and the size
  // on return. -1 without a certificate, -17 for a small buffer.
  int ExportCertificate(void *buffer, std::size_t *length, int encoding) const;
  // The OpenSSL objects, owned by this context (for a TLS client login).
  openssl::X509 *GetInternalCertificate() const;
  openssl::EVP_PKEY *GetInternalPrivateKey() const;
  bool IsSelfSignedCertificate() const;
  bool IsDefaultCertificate() const;
  // -26 for the controller's default certificate, -25 for a self-signed one,
  // -4 when OpenSSL lacks the store functions, else 0 or -27 from a check
  // against "/etc/bxo-ca.pem", "/etc/bmc-ca.pem" (where present) and
  // OpenSSL's default CA locations.
  int ValidateCertificate() const;
  // RSA with PKCS #1 v1.5 padding; *outputLength is the capacity on entry.
  // -20 without the key, -4 for a key that is not RSA, -1 on failure.
  int Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength) const;
  int Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength) const;
  // The public key's maximum signature size; 0 without a key.
  std::size_t GetSignatureSize() const;
  // Signs a digest with the private key (RSA PKCS #1 v1.5 with the digest
  // type declared, or ECDSA); -20 without a private key, -19 for an unknown
  // digest type, -1 on failure.
  int SignMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length, void *signature,
                    std::size_t *signatureLength) const;
  // -20 without a public key, -22 when the signature does not verify.
  int VerifyMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length, const void *signature,
                      std::size_t signatureLength) const;

 private:
  std::unique_ptr<ImplBase> m_impl;
};

}  // namespace qorvasrv::crypto
