#pragma once
// The controller's cryptography for channel security, over OpenSSL linked
// normally: its certificates and keys, RSA key unwrap, ECDH on P-384, the
// channel key derivation, AES-256-CBC and AES-256-GCM, digests and
// signatures. Every OpenSSL object has an owner; key bytes are wiped.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Packet.h"

namespace bxosim {

struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509 *cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Bytes that are wiped when they go (session keys, secrets, passwords).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : m_bytes(size, 0) {}
  SecretBytes(const std::uint8_t *data, std::size_t size) : m_bytes(data, data + size) {}
  ~SecretBytes() { wipe(); }
  SecretBytes(const SecretBytes &other) = default;
  SecretBytes &operator=(const SecretBytes &other) = default;
  void wipe();
  std::uint8_t *data() { return m_bytes.data(); }
  const std::uint8_t *data() const { return m_bytes.data(); }
  std::size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  void resize(std::size_t size) {
    if (size < m_bytes.size()) OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
    m_bytes.resize(size, 0);
  }

 private:
  Bytes m_bytes;
};

enum class KeyKind { Rsa, Ec };

// Key pairs: RSA 2048 or EC P-384.
PkeyPtr generateKey(KeyKind kind);
bool isRsaKey(const EVP_PKEY *key);

// A certificate for `subject` (an "O=...,CN=..." text) with the key, signed
// by the issuer's key under SHA-256; the issuer's name is taken from
// `issuerCert`, or `issuerName` when that is null (self-signed when both
// name the subject). `ca` marks a certificate authority.
X509Ptr makeCertificate(EVP_PKEY *key, const std::string &subject, X509 *issuerCert,
                        const std::string &issuerName, EVP_PKEY *issuerKey, bool ca, long serial);

Bytes certificateDer(X509 *cert);
X509Ptr certificateFromDer(const std::uint8_t *data, std::size_t size);
bool writePem(const std::string &path, X509 *cert);
// Written with mode 0600 from the start.
bool writePrivateKeyPem(const std::string &path, EVP_PKEY *key);
// The certificate verifies against the CA certificates of the PEM file.
bool verifiesAgainst(X509 *cert, const std::string &caFile);

// Digests: `bits` 384 or 512.
Bytes sha(int bits, const std::uint8_t *data, std::size_t size);
// A signature of a ready digest, with the digest type declared (RSA PKCS #1
// v1.5 DigestInfo, or ECDSA), and its check.
std::optional<Bytes> signDigest(EVP_PKEY *key, int bits, const Bytes &digest);
bool verifyDigest(EVP_PKEY *key, int bits, const Bytes &digest, const std::uint8_t *signature,
                  std::size_t size);

// RSA PKCS #1 v1.5 decryption with the private key.
std::optional<SecretBytes> rsaDecrypt(EVP_PKEY *key, const std::uint8_t *data, std::size_t size);
// AES-256-CBC with PKCS #7 padding.
std::optional<SecretBytes> aesCbcDecrypt(const SecretBytes &key, const std::uint8_t *iv,
                                         const std::uint8_t *data, std::size_t size);
// AES-256-GCM, 12-byte IV, 16-byte tag, no additional data, in place.
bool gcmEncrypt(const SecretBytes &key, const std::uint8_t *iv, std::uint8_t *data, std::size_t size,
                std::uint8_t *tag);
bool gcmDecrypt(const SecretBytes &key, const std::uint8_t *iv, std::uint8_t *data, std::size_t size,
                const std::uint8_t *tag);

// ECDH on P-384: the uncompressed point of our key, and the shared secret
// (the x-coordinate) with a peer's uncompressed point.
Bytes publicPoint(EVP_PKEY *key);
std::optional<SecretBytes> sharedSecret(EVP_PKEY *ours, const std::uint8_t *peerPoint, std::size_t size);
// The channel key derivation: K = SHA-384(Z) in a 64-byte buffer (last 16
// bytes zero); the key is the first 32 bytes of HMAC-SHA-512 keyed with it
// over LE32(1) | label | 0x00 | context | LE32(512).
SecretBytes deriveChannelKey(const SecretBytes &secret);

bool randomBytes(std::uint8_t *out, std::size_t count);
// Equal contents, in time independent of where they differ.
bool constantTimeEqual(const std::uint8_t *a, const std::uint8_t *b, std::size_t size);

}  // namespace bxosim
