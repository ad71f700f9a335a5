/*
 * Holds one X.509 certificate with its public key and, optionally, the matching private key, and
 * runs OpenSSL encryption, signing and chain checks with them. PublicKeyContext forwards each call
 * to PublicKeyImpl, which owns the OpenSSL objects. A certificate or PFX import has to come first:
 * processCertificate derives from it the public key, the algorithm and the two classification
 * flags, and a separate private key is accepted only after that. The key operations then read this
 * state, with m_rsa deciding on padding and on whether encryption is possible at all, while
 * ValidateCertificate looks at the flags before it builds a chain.
 */
#include "qorvasrv/PublicKey.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "PathRoot.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

using openssl::Owned;

// Tried in addition to OpenSSL's default locations. Either file may be absent.
constexpr const char *kCaFiles[] = {"/etc/bxo-ca.pem", "/etc/bmc-ca.pem"};

// Encoding::Detect resolved by the data; -1 for an encoding that is neither.
int resolveEncoding(const void *data, std::size_t length, int encoding) {
  // An explicit encoding is taken at its word; the data is looked at only for Detect.
  if (encoding == Encoding::DER || encoding == Encoding::PEM) return encoding;
  if (encoding != Encoding::Detect) return -1;
  static const char kPemStart[] = "-----BEGIN";
  // The length test keeps memcmp inside a short buffer. The marker must be the very first bytes,
  // so PEM text with a leading blank or comment resolves to DER.
  const bool pem = length >= 10 && std::memcmp(data, kPemStart, 10) == 0;
  return pem ? Encoding::PEM : Encoding::DER;
}

// Drops errors that a probe left behind (a key that is not RSA, say), so that
// a later report shows only real failures.
void discardErrors() {
  // Each call removes one entry from the calling thread's error queue, and 0 means that it is
  // empty.
  while (openssl::ERR_get_error() != 0) {
  }
}

// Hands the caller's password to OpenSSL; without one, an encrypted key
// fails instead of prompting on the terminal.
int passwordCallback(char *buffer, int size, int, void *userdata) {
  const char *password = static_cast<const char *>(userdata);
  if (password == nullptr || size <= 0) return 0;
  const std::size_t length = std::strlen(password);
  // A password that does not fit is refused rather than cut, since a shortened one would only fail
  // later as a wrong password.
  if (length > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, password, length);
  // OpenSSL goes by the returned length, so no terminating null is written.
  return static_cast<int>(length);
}

// The name as text with the channel's print flags; false when it cannot be
// printed.
bool printName(const openssl::X509_NAME *name, std::string &text) {
  if (name == nullptr) return false;
  Owned<openssl::BIO> bio(openssl::BIO_new(openssl::BIO_s_mem()));
  // X509_NAME_print_ex reports an error as a negative value, while 0 can be a valid result, hence
  // "< 0" here.
  if (!bio || openssl::X509_NAME_print_ex(bio.get(), name, 0, openssl::kNamePrintFlags) < 0) return false;
  char *bytes = nullptr;
  // Returns the length of the text and points bytes at memory that the BIO owns. The text has no
  // terminating null and must be copied before bio is destroyed.
  const long length = openssl::BIO_ctrl(bio.get(), openssl::BIO_CTRL_INFO, 0, &bytes);
  if (length < 0 || (length > 0 && bytes == nullptr)) return false;
  text.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(length));
  return true;
}

// Splits one OpenSSL signature NID into the library's signature kind and digest type.
struct SignatureKind {
  int nid;
  std::uint32_t kind;
  std::uint32_t digest;
};

// The PSS row has digest 0 because its NID does not tell the digest; that sits in the signature's
// parameters.
const SignatureKind kSignatureKinds[] = {
    {openssl::NID_md5WithRSAEncryption, Algorithm::SignatureRSA, Algorithm::MD5},
    {openssl::NID_sha1WithRSAEncryption, Algorithm::SignatureRSA, Algorithm::SHA1},
    {openssl::NID_sha256WithRSAEncryption, Algorithm::SignatureRSA, Algorithm::SHA256},
    {openssl::NID_sha384WithRSAEncryption, Algorithm::SignatureRSA, Algorithm::SHA384},
    {openssl::NID_sha512WithRSAEncryption, Algorithm::SignatureRSA, Algorithm::SHA512},
    {openssl::NID_ecdsa_with_SHA1, Algorithm::SignatureECDSA, Algorithm::SHA1},
    {openssl::NID_ecdsa_with_SHA256, Algorithm::SignatureECDSA, Algorithm::SHA256},
    {openssl::NID_ecdsa_with_SHA384, Algorithm::SignatureECDSA, Algorithm::SHA384},
    {openssl::NID_ecdsa_with_SHA512, Algorithm::SignatureECDSA, Algorithm::SHA512},
    {openssl::NID_rsassaPss, Algorithm::SignatureRSAPSS, 0},
};

// A key operation context with PKCS #1 v1.5 padding for RSA keys; null on
// failure.
Owned<openssl::EVP_PKEY_CTX> newKeyOperation(openssl::EVP_PKEY *key, int (*init)(openssl::EVP_PKEY_CTX *),
                                             bool rsa) {
  Owned<openssl::EVP_PKEY_CTX> context(openssl::EVP_PKEY_CTX_new(key, nullptr));
  // The operation has to be initialized before its padding can be set. OpenSSL reports failure
  // here as 0 or a negative value, so only results above 0 count as success.
  if (!context || init(context.get()) <= 0) return nullptr;
  // Padding is an RSA setting. An EC key would reject the call, so callers pass rsa as false for
  // it.
  if (rsa &&
      openssl::EVP_PKEY_CTX_ctrl(context.get(), openssl::EVP_PKEY_RSA, -1, openssl::EVP_PKEY_CTRL_RSA_PADDING,
                                 openssl::RSA_PKCS1_PADDING, nullptr) <= 0) {
    return nullptr;
  }
  return context;
}

// Goes from empty to certificate to certificate with private key, and never back: no method clears
// or replaces what has been imported. The const methods leave these members unchanged.
class PublicKeyImpl final : public PublicKeyContext::ImplBase {
 public:
  int ImportCertificate(const void *data, std::size_t length, int encoding) override {
    if (m_certificate) return QORVASRV_E_INVALID_OPERATION;
    // Has to precede the first OpenSSL call. Only the two certificate imports need it, because the
    // other methods first require an object that those imports created.
    if (!detail::isReady()) return QORVASRV_E_FAIL;
    Owned<openssl::X509> certificate = parseCertificate(data, length, encoding);
    if (!certificate) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::ImportCertificate: X509 parse failed\n");
      DebugPrintCryptoErrorMsg("crypto::ImportCertificate");
      return QORVASRV_E_INVALID_DATA_FORMAT;
    }
    // Stored before processing because processCertificate reads the member.
    m_certificate = std::move(certificate);
    return processCertificate();
  }

  // This implementation has no lookup by name and no selection dialog. The Has methods let a
  // caller find that out before an import answers QORVASRV_E_NOT_SUPPORTED.
  bool HasImportCertificateByName() const override { return false; }
  int ImportCertificateByName(const char *) override { return QORVASRV_E_NOT_SUPPORTED; }
  bool HasImportCertificateUI() const override { return false; }
  int ImportCertificateUI() override { return QORVASRV_E_NOT_SUPPORTED; }

  int ImportPFX(const void *data, std::size_t length, const char *password, int encoding) override {
    // Brings certificate and private key together, so it needs a context that holds neither.
    if (m_certificate || m_publicKey || m_privateKey) return QORVASRV_E_INVALID_OPERATION;
    if (!detail::isReady()) return QORVASRV_E_FAIL;
    // PKCS #12 is a binary format, so data that is declared or detected as PEM is refused before
    // parsing.
    if (data == nullptr || length == 0 || resolveEncoding(data, length, encoding) != Encoding::DER) {
      return QORVASRV_E_INVALID_DATA_FORMAT;
    }
    Owned<openssl::BIO> bio = openssl::NewMemoryReader(data, length);
    Owned<openssl::PKCS12> pfx(bio ? openssl::d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!pfx) return failImport("crypto::ImportPFX: d2i_PKCS12_bio failed", "crypto::ImportPFX");
    openssl::EVP_PKEY *key = nullptr;
    openssl::X509 *certificate = nullptr;
    // The null last argument means that additional CA certificates in the file are not kept.
    if (openssl::PKCS12_parse(pfx.get(), password, &key, &certificate, nullptr) != 1) {
      return failImport("crypto::ImportPFX: PKCS12_parse failed", "crypto::ImportPFX");
    }
    // Both raw pointers get an owner at once, so the return for a missing certificate below does
    // not leak the key.
    Owned<openssl::EVP_PKEY> ownedKey(key);
    Owned<openssl::X509> ownedCertificate(certificate);
    if (!ownedCertificate) return failImport("crypto::ImportPFX: No certificate found", "crypto::ImportPFX");
    m_certificate = std::move(ownedCertificate);
    m_privateKey = std::move(ownedKey);
    return processCertificate();
  }

  int ImportPrivateKey(const void *data, std::size_t length, const char *password, int encoding) override {
    // A public key exists only after a successful certificate import, which fixes the call order.
    // A context filled from a PFX with its key refuses a second one here.
    if (!m_publicKey || m_privateKey) return QORVASRV_E_INVALID_OPERATION;
    // Null or empty data and an unknown encoding become -1, which leaves bio and key empty, so all
    // bad input ends in the one failure return below.
    const int resolved = data == nullptr || length == 0 ? -1 : resolveEncoding(data, length, encoding);
    Owned<openssl::BIO> bio = resolved < 0 ? nullptr : openssl::NewMemoryReader(data, length);
    // The cast only satisfies the C signature; passwordCallback reads the text and does not change
    // it.
    void *userdata = const_cast<char *>(password);
    Owned<openssl::EVP_PKEY> key;
    if (bio && resolved == Encoding::PEM) {
      key.reset(openssl::PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, userdata));
    } else if (bio) {
      key.reset(openssl::d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passwordCallback, userdata));
    }
    if (!key) {
      return failImport("crypto::ImportPrivateKey: PKCS #8 import failed", "crypto::ImportPrivateKey");
    }
    // A key of another certificate would produce signatures that the peer cannot verify, so the
    // pair is compared when OpenSSL offers the function. m_privateKey is assigned only afterwards,
    // so a failed import leaves the context ready for another attempt.
    if (openssl::X509_check_private_key != nullptr && m_certificate &&
        openssl::X509_check_private_key(m_certificate.get(), key.get()) != 1) {
      return failImport("crypto::ImportPrivateKey: Private key doesn't match certificate",
                        "crypto::ImportPrivateKey");
    }
    m_privateKey = std::move(key);
    return QORVASRV_OK;
  }

  bool HasCertificate() const override { return static_cast<bool>(m_certificate); }
  bool HasPublicKey() const override { return static_cast<bool>(m_publicKey); }
  bool HasPrivateKey() const override { return static_cast<bool>(m_privateKey); }
  std::uint32_t GetPubKeyAlgorithm() const override { return m_algorithm; }

  // Either output may be null. An algorithm outside the table still returns QORVASRV_OK with both
  // values 0, so callers have to treat 0 as unknown. Without a certificate the outputs stay
  // untouched.
  int GetSignatureAlgorithm(std::uint32_t *kind, std::uint32_t *digest) const override {
    if (!m_certificate) return QORVASRV_E_FAIL;
    std::uint32_t foundKind = 0;
    std::uint32_t foundDigest = 0;
    if (openssl::X509_get_signature_nid != nullptr) {
      const int nid = openssl::X509_get_signature_nid(m_certificate.get());
      for (const SignatureKind &entry : kSignatureKinds) {
        if (entry.nid != nid) continue;
        foundKind = entry.kind;
        foundDigest = entry.digest;
        break;
      }
    }
    if (kind != nullptr) *kind = foundKind;
    if (digest != nullptr) *digest = foundDigest;
    return QORVASRV_OK;
  }

  // On entry *length is the capacity of buffer, and only success changes it. With a capacity of
  // 1000 and a certificate of 1200 bytes the result is QORVASRV_E_INVALID_SIZE and *length is
  // still 1000.
  int ExportCertificate(void *buffer, std::size_t *length, int encoding) const override {
    if (encoding != Encoding::DER) return QORVASRV_E_INVALID_DATA_FORMAT;
    if (!m_certificate || length == nullptr) return QORVASRV_E_FAIL;
    // With a null output i2d_X509 writes nothing and returns the encoded size.
    const int needed = openssl::i2d_X509(m_certificate.get(), nullptr);
    if (needed <= 0) return QORVASRV_E_FAIL;
    if (buffer == nullptr || *length < static_cast<std::size_t>(needed)) return QORVASRV_E_INVALID_SIZE;
    // i2d_X509 advances the pointer it is given past the written bytes, so it gets a copy.
    unsigned char *at = static_cast<unsigned char *>(buffer);
    if (openssl::i2d_X509(m_certificate.get(), &at) != needed) return QORVASRV_E_FAIL;
    *length = static_cast<std::size_t>(needed);
    return QORVASRV_OK;
  }

  // The two raw pointers are borrowed: the context keeps ownership, callers must not free them,
  // and they are null until the matching import.
  openssl::X509 *GetInternalCertificate() const override { return m_certificate.get(); }
  openssl::EVP_PKEY *GetInternalPrivateKey() const override { return m_privateKey.get(); }
  bool IsSelfSignedCertificate() const override { return m_selfSigned; }
  bool IsDefaultCertificate() const override { return m_defaultCertificate; }

  int ValidateCertificate() const override {
    // The flags are independent and can both be set; testing this one first makes the default
    // certificate report its own code. Without a certificate both are false and the third test
    // answers.
    if (m_defaultCertificate) return QORVASRV_E_DEFAULT_CERTIFICATE;
    if (m_selfSigned) return QORVASRV_E_SELF_SIGNED;
    if (!m_certificate) return QORVASRV_E_INVALID_OPERATION;
    using namespace openssl;
    // These functions may be absent from the loaded OpenSSL, so they are tested before the first
    // is called.
    if (X509_STORE_new == nullptr || X509_STORE_load_locations == nullptr ||
        X509_STORE_set_default_paths == nullptr || X509_STORE_free == nullptr ||
        X509_STORE_CTX_new == nullptr || X509_STORE_CTX_init == nullptr || X509_STORE_CTX_free == nullptr ||
        X509_verify_cert == nullptr) {
      return QORVASRV_E_NOT_SUPPORTED;
    }
    Owned<X509_STORE> store(X509_STORE_new());
    if (!store) return QORVASRV_E_CA_CHAIN;
    for (const char *caFile : kCaFiles) {
      const std::string path = vantis::rootedPath(caFile);
      // An absent file is normal and skipped silently. One that exists but does not load is only
      // logged, and the check goes on with the remaining sources.
      if (access(path.c_str(), F_OK) != 0) continue;
      if (X509_STORE_load_locations(store.get(), path.c_str(), nullptr) != 1) {
        QDEBUG(DEBUG_LEVEL_WARNING, "crypto::ValidateCertificate: Can't load %s\n", path.c_str());
        DebugPrintCryptoErrorMsg("crypto::ValidateCertificate");
      }
    }
    X509_STORE_set_default_paths(store.get());
    // Declared after store so that it is destroyed first, since it refers to the store while it
    // lives.
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    // The null last argument supplies no intermediate certificates, so each issuer above this
    // certificate has to be found in the store.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), m_certificate.get(), nullptr) != 1 ||
        X509_verify_cert(context.get()) != 1) {
      DebugPrintX509StoreErrorMsg(context.get(), "crypto::ValidateCertificate");
      // Clears what the failed verification queued, so that the next operation's report does not
      // show it.
      discardErrors();
      return QORVASRV_E_CA_CHAIN;
    }
    return QORVASRV_OK;
  }

  // PKCS #1 v1.5 padding takes at least 11 bytes: an RSA-2048 key has 256-byte blocks and so
  // accepts at most 245 bytes of input. Longer input fails; it is not split.
  int Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength) const override {
    if (!m_publicKey) return QORVASRV_E_INVALID_OPERATION;
    return rsaOperation(m_publicKey.get(), openssl::EVP_PKEY_encrypt_init, openssl::EVP_PKEY_encrypt,
                        "crypto::Encrypt", input, length, output, outputLength);
  }

  // The private key supplies the operation, yet the RSA test inside rsaOperation looks at the
  // certificate's key. That works because the two form a pair.
  int Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength) const override {
    if (!m_privateKey) return QORVASRV_E_INVALID_OPERATION;
    return rsaOperation(m_privateKey.get(), openssl::EVP_PKEY_decrypt_init, openssl::EVP_PKEY_decrypt,
                        "crypto::Decrypt", input, length, output, outputLength);
  }

  // This is an upper limit: an RSA-2048 signature has exactly 256 bytes, but an ECDSA signature on
  // P-384 is DER encoded and varies up to 104.
  std::size_t GetSignatureSize() const override {
    if (!m_publicKey) return 0;
    const int size = openssl::EVP_PKEY_size(m_publicKey.get());
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }

  // Takes a finished digest, not the message. *signatureLength is the capacity on entry and the
  // real length on success, which for ECDSA can be smaller than GetSignatureSize.
  int SignMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length, void *signature,
                    std::size_t *signatureLength) const override {
    if (!m_privateKey) return QORVASRV_E_INVALID_OPERATION;
    const openssl::EVP_MD *md = GetMsgDigestType(digestType);
    if (md == nullptr) return QORVASRV_E_INVALID_ALGORITHM;
    if (digest == nullptr || signature == nullptr || signatureLength == nullptr)
      return QORVASRV_E_INVALID_PARAMETER;
    Owned<openssl::EVP_PKEY_CTX> context =
        newSignatureOperation(m_privateKey.get(), openssl::EVP_PKEY_sign_init, md);
    if (!context ||
        openssl::EVP_PKEY_sign(context.get(), static_cast<unsigned char *>(signature), signatureLength,
                               static_cast<const unsigned char *>(digest), length) <= 0) {
      DebugPrintCryptoErrorMsg("crypto::SignMsgDigest");
      return QORVASRV_E_FAIL;
    }
    return QORVASRV_OK;
  }

  // Apart from a missing public key, every failure returns QORVASRV_E_SIGNATURE: an unknown digest
  // type, a null pointer, an OpenSSL error or a real mismatch.
  int VerifyMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length, const void *signature,
                      std::size_t signatureLength) const override {
    if (!m_publicKey) return QORVASRV_E_INVALID_OPERATION;
    const openssl::EVP_MD *md = GetMsgDigestType(digestType);
    Owned<openssl::EVP_PKEY_CTX> context =
        md == nullptr ? nullptr : newSignatureOperation(m_publicKey.get(), openssl::EVP_PKEY_verify_init, md);
    // EVP_PKEY_verify returns 0 for a mismatch and a negative value for other errors, so only
    // exactly 1 is accepted.
    if (!context || digest == nullptr || signature == nullptr ||
        openssl::EVP_PKEY_verify(context.get(), static_cast<const unsigned char *>(signature),
                                 signatureLength, static_cast<const unsigned char *>(digest), length) != 1) {
      DebugPrintCryptoErrorMsg("crypto::VerifyMsgDigest");
      return QORVASRV_E_SIGNATURE;
    }
    return QORVASRV_OK;
  }

 private:
  // Returns the code as well as logging, so that an import can report and leave in one statement.
  static int failImport(const char *message, const char *prefix) {
    QDEBUG(DEBUG_LEVEL_ERROR, "%s\n", message);
    DebugPrintCryptoErrorMsg(prefix);
    return QORVASRV_E_INVALID_DATA_FORMAT;
  }

  static Owned<openssl::X509> parseCertificate(const void *data, std::size_t length, int encoding) {
    // d2i_X509 takes its length as a long; a larger size would turn negative in the cast.
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const int resolved = resolveEncoding(data, length, encoding);
    if (resolved == Encoding::PEM) {
      Owned<openssl::BIO> bio = openssl::NewMemoryReader(data, length);
      return Owned<openssl::X509>(bio ? openssl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                      : nullptr);
    }
    if (resolved != Encoding::DER) return nullptr;
    // d2i_X509 moves the pointer it is given, so it works on a local copy.
    const unsigned char *at = static_cast<const unsigned char *>(data);
    return Owned<openssl::X509>(openssl::d2i_X509(nullptr, &at, static_cast<long>(length)));
  }

  // Takes the public key, names its algorithm and classifies the certificate.
  int processCertificate() {
    m_publicKey.reset(openssl::X509_get_pubkey(m_certificate.get()));
    if (!m_publicKey) {
      DebugPrintCryptoErrorMsg("crypto::ProcessCertificate");
      return QORVASRV_E_INVALID_DATA_FORMAT;
    }
    // The get1 calls return a reference of their own, so m_rsa or m_ec is released independently
    // of m_publicKey. EC is tried only when the key is not RSA.
    m_rsa.reset(openssl::EVP_PKEY_get1_RSA(m_publicKey.get()));
    if (!m_rsa) m_ec.reset(openssl::EVP_PKEY_get1_EC_KEY(m_publicKey.get()));
    // For an EC key the RSA attempt above has queued an error although nothing went wrong.
    discardErrors();
    m_algorithm = publicKeyAlgorithm();
    // A key of an unlisted size or curve fails the import here, before classification, so both
    // flags are still false.
    if (m_algorithm == 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::ProcessCertificate: Unknown public key type\n");
      return QORVASRV_E_INVALID_ALGORITHM;
    }
    classifyCertificate();
    return QORVASRV_OK;
  }

  std::uint32_t publicKeyAlgorithm() const {
    if (m_rsa) {
      // RSA_size counts bytes: 256 * 8 is 2048. A 3072-bit key gives 384 * 8, matches no case and
      // is therefore refused.
      switch (openssl::RSA_size(m_rsa.get()) * 8) {
        case 1024:
          return Algorithm::RSA1024;
        case 2048:
          return Algorithm::RSA2048;
        case 4096:
          return Algorithm::RSA4096;
        default:
          return 0;
      }
    }
    // P-384 is the only curve accepted; an EC key on another one returns 0.
    if (m_ec &&
        openssl::EC_GROUP_get_curve_name(openssl::EC_KEY_get0_group(m_ec.get())) == openssl::NID_secp384r1) {
      return Algorithm::EC_P384;
    }
    return 0;
  }

  // Self-signed: subject and issuer print the same. Default: the issuer is
  // the controller's factory-default issuer.
  void classifyCertificate() {
    using namespace openssl;
    // Without these functions neither flag can be set, and ValidateCertificate goes straight to
    // the chain check.
    if (X509_get_subject_name == nullptr || X509_get_issuer_name == nullptr || X509_NAME_print_ex == nullptr)
      return;
    std::string subject;
    std::string issuer;
    const bool haveSubject = printName(X509_get_subject_name(m_certificate.get()), subject);
    const bool haveIssuer = printName(X509_get_issuer_name(m_certificate.get()), issuer);
    if (haveSubject) {
      QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::PublicKeyImpl: Subject: %.*s\n", static_cast<int>(subject.size()),
             subject.data());
    } else {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::PublicKeyImpl: Can't get certificate Subject\n");
    }
    if (haveIssuer) {
      QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::PublicKeyImpl: Issuer:  %.*s\n", static_cast<int>(issuer.size()),
             issuer.data());
    } else {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::PublicKeyImpl: Can't get certificate Issuer\n");
    }
    // Two names that could not be printed would both be empty and compare as equal, so the
    // comparison needs both.
    if (!haveSubject || !haveIssuer) return;
    if (subject == issuer) {
      m_selfSigned = true;
      QDEBUG(DEBUG_LEVEL_INFO, "crypto::PublicKeyImpl: Self-signed certificate\n");
    }
    // An exact text match: the constant has to be written the way kNamePrintFlags prints a name,
    // so a change to those flags means changing it too.
    if (issuer == kDefaultCertificateIssuer) {
      m_defaultCertificate = true;
      QDEBUG(DEBUG_LEVEL_INFO, "crypto::PublicKeyImpl: Default Bxo certificate\n");
    }
  }

  using KeyInit = int (*)(openssl::EVP_PKEY_CTX *);
  using KeyCrypt = int (*)(openssl::EVP_PKEY_CTX *, unsigned char *, std::size_t *, const unsigned char *,
                           std::size_t);

  // RSA encryption or decryption; *outputLength is the capacity on entry.
  int rsaOperation(openssl::EVP_PKEY *key, KeyInit init, KeyCrypt crypt, const char *prefix,
                   const void *input, std::size_t length, void *output, std::size_t *outputLength) const {
    // An EC key can sign but not encrypt, so it stops here for both directions.
    if (!m_rsa) return QORVASRV_E_NOT_SUPPORTED;
    if (input == nullptr || output == nullptr || outputLength == nullptr) return QORVASRV_E_INVALID_PARAMETER;
    Owned<openssl::EVP_PKEY_CTX> context = newKeyOperation(key, init, true);
    // On success crypt replaces the capacity in *outputLength with the number of bytes written.
    if (!context || crypt(context.get(), static_cast<unsigned char *>(output), outputLength,
                          static_cast<const unsigned char *>(input), length) <= 0) {
      DebugPrintCryptoErrorMsg(prefix);
      return QORVASRV_E_FAIL;
    }
    return QORVASRV_OK;
  }

  // RSA declares the digest type in the signature; ECDSA signs the digest as
  // it is.
  Owned<openssl::EVP_PKEY_CTX> newSignatureOperation(openssl::EVP_PKEY *key, KeyInit init,
                                                     const openssl::EVP_MD *md) const {
    const bool rsa = static_cast<bool>(m_rsa);
    Owned<openssl::EVP_PKEY_CTX> context = newKeyOperation(key, init, rsa);
    // Has to follow the initialization done in newKeyOperation. With the digest type set, OpenSSL
    // also expects the digest to have that type's length, for example 48 bytes for SHA-384.
    if (context && rsa &&
        openssl::EVP_PKEY_CTX_ctrl(context.get(), -1, -1, openssl::EVP_PKEY_CTRL_MD, 0,
                                   const_cast<openssl::EVP_MD *>(md)) <= 0) {
      return nullptr;
    }
    return context;
  }

  // Once set, blocks any further certificate import into this context.
  Owned<openssl::X509> m_certificate;
  bool m_selfSigned = false;
  bool m_defaultCertificate = false;
  Owned<openssl::EVP_PKEY> m_publicKey;
  // After a successful import exactly one of m_rsa and m_ec is set; m_rsa doubles as the test for
  // an RSA key.
  Owned<openssl::RSA> m_rsa;
  Owned<openssl::EC_KEY> m_ec;
  Owned<openssl::EVP_PKEY> m_privateKey;
  // 0 until a certificate with a supported key has been processed.
  std::uint32_t m_algorithm = 0;
};

}  // namespace

// Each context starts empty with an implementation of its own, so the forwarding methods below use
// m_impl without a null test.
PublicKeyContext::PublicKeyContext() : m_impl(std::make_unique<PublicKeyImpl>()) {}
PublicKeyContext::~PublicKeyContext() = default;

int PublicKeyContext::ImportCertificate(const void *data, std::size_t length, int encoding) {
  return m_impl->ImportCertificate(data, length, encoding);
}
bool PublicKeyContext::HasImportCertificateByName() const {
  return m_impl->HasImportCertificateByName();
}
int PublicKeyContext::ImportCertificateByName(const char *name) {
  return m_impl->ImportCertificateByName(name);
}
bool PublicKeyContext::HasImportCertificateUI() const {
  return m_impl->HasImportCertificateUI();
}
int PublicKeyContext::ImportCertificateUI() {
  return m_impl->ImportCertificateUI();
}
int PublicKeyContext::ImportPFX(const void *data, std::size_t length, const char *password, int encoding) {
  return m_impl->ImportPFX(data, length, password, encoding);
}
// password may be null for a key that is not encrypted.
int PublicKeyContext::ImportPrivateKey(const void *data, std::size_t length, const char *password,
                                       int encoding) {
  return m_impl->ImportPrivateKey(data, length, password, encoding);
}
bool PublicKeyContext::HasCertificate() const {
  return m_impl->HasCertificate();
}
bool PublicKeyContext::HasPublicKey() const {
  return m_impl->HasPublicKey();
}
bool PublicKeyContext::HasPrivateKey() const {
  return m_impl->HasPrivateKey();
}
std::uint32_t PublicKeyContext::GetPubKeyAlgorithm() const {
  return m_impl->GetPubKeyAlgorithm();
}
int PublicKeyContext::GetSignatureAlgorithm(std::uint32_t *kind, std::uint32_t *digest) const {
  return m_impl->GetSignatureAlgorithm(kind, digest);
}
int PublicKeyContext::ExportCertificate(void *buffer, std::size_t *length, int encoding) const {
  return m_impl->ExportCertificate(buffer, length, encoding);
}
openssl::X509 *PublicKeyContext::GetInternalCertificate() const {
  return m_impl->GetInternalCertificate();
}
openssl::EVP_PKEY *PublicKeyContext::GetInternalPrivateKey() const {
  return m_impl->GetInternalPrivateKey();
}
bool PublicKeyContext::IsSelfSignedCertificate() const {
  return m_impl->IsSelfSignedCertificate();
}
bool PublicKeyContext::IsDefaultCertificate() const {
  return m_impl->IsDefaultCertificate();
}
// The result is not stored and blocks nothing: encryption and signature checks work the same after
// a failure, so acting on it is up to the caller.
int PublicKeyContext::ValidateCertificate() const {
  return m_impl->ValidateCertificate();
}
int PublicKeyContext::Encrypt(const void *input, std::size_t length, void *output,
                              std::size_t *outputLength) const {
  return m_impl->Encrypt(input, length, output, outputLength);
}
int PublicKeyContext::Decrypt(const void *input, std::size_t length, void *output,
                              std::size_t *outputLength) const {
  return m_impl->Decrypt(input, length, output, outputLength);
}
// Meant for sizing the buffer before SignMsgDigest; 0 means that no public key is loaded.
std::size_t PublicKeyContext::GetSignatureSize() const {
  return m_impl->GetSignatureSize();
}
int PublicKeyContext::SignMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length,
                                    void *signature, std::size_t *signatureLength) const {
  return m_impl->SignMsgDigest(digestType, digest, length, signature, signatureLength);
}
// Needs only the certificate, whereas SignMsgDigest needs the private key as well.
int PublicKeyContext::VerifyMsgDigest(std::uint32_t digestType, const void *digest, std::size_t length,
                                      const void *signature, std::size_t signatureLength) const {
  return m_impl->VerifyMsgDigest(digestType, digest, length, signature, signatureLength);
}

}  // namespace qorvasrv::crypto
