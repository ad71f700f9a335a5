/*
 * Wraps the OpenSSL calls behind channel security in small functions that share no state of their
 * own. On the certificate side, generated keys go into makeCertificate, whose result can be
 * written as PEM, turned into DER or checked against a CA file. On the session side, sharedSecret
 * yields the ECDH secret, deriveChannelKey turns it into a 32-byte key, and the AES functions
 * accept only keys of that length. Failures come back as null, an empty value or false, not as
 * exceptions, so callers must test each result before using it.
 */
#include "SimCrypto.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bxosim {

namespace {

// The channel key derivation's label and context: the same build constants
// as the host's channel library (they are agreed with the firmware).
constexpr unsigned char kKdfLabel[8] = {'T', 'R', 'E', 'M', '-', 'K', 'E', 'Y'};
// Both arrays are sized to their characters without a closing zero, because deriveChannelKey uses
// sizeof to lay out its block; an extra byte would change every derived key.
constexpr unsigned char kKdfContext[14] = {'B', 'x', 'o', '-', 'H', 'o', 's',
                                           't', 'S', 'e', 'r', 'v', 'e', 'r'};

// One deleter with an overload for each OpenSSL type, so that every early return below frees what
// it has allocated.
struct CtxFree {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
  void operator()(X509_STORE *store) const { X509_STORE_free(store); }
  void operator()(X509_STORE_CTX *ctx) const { X509_STORE_CTX_free(ctx); }
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Any value other than 384 selects SHA-512, so callers must pass only 384 or 512.
const EVP_MD *digestOf(int bits) {
  return bits == 384 ? EVP_sha384() : EVP_sha512();
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". A null issuer means
// the certificate acts as its own issuer.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// "O=a,CN=b" into a name; values hold no commas here.
bool fillName(X509_NAME *name, const std::string &text) {
  // For "O=a,CN=b" the first part ends at 3 and the next starts at 4; the second ends at 8, so
  // start becomes 9 and the loop stops. An empty text adds no entry and still succeeds.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    // Only the first equals sign splits the part, so a value may contain others.
    const auto equals = part.find('=');
    if (equals == std::string::npos) return false;
    std::string field = part.substr(0, equals);
    while (!field.empty() && field.front() == ' ') field.erase(field.begin());
    const std::string value = part.substr(equals + 1);
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0) != 1)
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Clears the contents but keeps the size. OPENSSL_cleanse is used because a plain memset just
// before the memory is freed may be optimised away.
void SecretBytes::wipe() {
  if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

// The pointer is null if OpenSSL could not generate the key.
PkeyPtr generateKey(KeyKind kind) {
  return PkeyPtr(kind == KeyKind::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-384"));
}

bool isRsaKey(const EVP_PKEY *key) {
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// Signing comes last because the signature covers the names, dates, key and extensions; anything
// changed afterwards would make it invalid.
X509Ptr makeCertificate(EVP_PKEY *key, const std::string &subject, X509 *issuerCert,
                        const std::string &issuerName, EVP_PKEY *issuerKey, bool ca, long serial) {
  X509Ptr cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starts an hour in the past, so a peer whose clock runs a little behind does not see the
  // certificate as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Ten years of 365 days, or 315360000 seconds, which still fits a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  if (X509_set_pubkey(cert.get(), key) != 1 || !fillName(X509_get_subject_name(cert.get()), subject))
    return nullptr;
  if (issuerCert != nullptr) {
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) != 1) return nullptr;
  } else if (!fillName(X509_get_issuer_name(cert.get()), issuerName)) {
    return nullptr;
  }
  // Chain verification accepts an issuer only if it is marked as a CA and its key usage allows
  // signing certificates.
  if (ca && (!addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE") ||
             !addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign")))
    return nullptr;
  if (!ca && !addExtension(cert.get(), issuerCert, NID_basic_constraints, "CA:FALSE")) return nullptr;
  // X509_sign returns the signature's length on success, not 1, hence the comparison with zero.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

Bytes certificateDer(X509 *cert) {
  unsigned char *out = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself, so it is copied and then
  // released with OPENSSL_free.
  const int length = i2d_X509(cert, &out);
  if (length <= 0) return {};
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

X509Ptr certificateFromDer(const std::uint8_t *data, std::size_t size) {
  // d2i_X509 moves the pointer it is given past the bytes it has read.
  const unsigned char *p = data;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(size)));
}

bool writePem(const std::string &path, X509 *cert) {
  std::unique_ptr<BIO, CtxFree> bio(BIO_new_file(path.c_str(), "w"));
  return bio && PEM_write_bio_X509(bio.get(), cert) == 1;
}

bool writePrivateKeyPem(const std::string &path, EVP_PKEY *key) {
  // O_NOFOLLOW makes the open fail if the path's last component is a symbolic link, so the key is
  // not written through it to another place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure must
  // it be closed by hand.
  FILE *file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  const bool written = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first so that the file is closed even after a failed write, and its result counts
  // because buffered data may reach the disk only now.
  return std::fclose(file) == 0 && written;
}

// No intermediate certificates are passed in, so the chain must be completed from the CA file
// alone. Verification also checks the validity dates against the current time.
bool verifiesAgainst(X509 *cert, const std::string &caFile) {
  std::unique_ptr<X509_STORE, CtxFree> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_load_file(store.get(), caFile.c_str()) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

Bytes sha(int bits, const std::uint8_t *data, std::size_t size) {
  // 384 bits give 48 bytes and 512 give 64.
  Bytes digest(static_cast<std::size_t>(bits / 8));
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, digestOf(bits), nullptr) != 1) return {};
  digest.resize(length);
  return digest;
}

// `digest` must already be the hash that `bits` names: OpenSSL signs it as it is and checks its
// length against the declared type.
std::optional<Bytes> signDigest(EVP_PKEY *key, int bits, const Bytes &digest) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return std::nullopt;
  if (isRsaKey(key) && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return std::nullopt;
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), digestOf(bits)) != 1) return std::nullopt;
  std::size_t length = 0;
  // The first call, without a buffer, only reports the largest possible size.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) return std::nullopt;
  Bytes signature(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
    return std::nullopt;
  // An ECDSA signature is DER-encoded and varies in length, so it can be shorter than the size
  // reported before.
  signature.resize(length);
  return signature;
}

bool verifyDigest(EVP_PKEY *key, int bits, const Bytes &digest, const std::uint8_t *signature,
                  std::size_t size) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (isRsaKey(key) && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), digestOf(bits)) != 1) return false;
  // Compared with 1 because errors can return negative values, which would count as true in a
  // plain test.
  return EVP_PKEY_verify(ctx.get(), signature, size, digest.data(), digest.size()) == 1;
}

std::optional<SecretBytes> rsaDecrypt(EVP_PKEY *key, const std::uint8_t *data, std::size_t size) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return std::nullopt;
  std::size_t length = 0;
  // Reports an upper bound, 256 bytes for a 2048-bit key; the real message is shorter because of
  // the padding, and the resize below wipes the rest.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data, size) != 1) return std::nullopt;
  SecretBytes plain(length);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, data, size) != 1) return std::nullopt;
  plain.resize(length);
  return plain;
}

// `iv` must point to 16 bytes. Wrong padding in the last block also ends in an empty result.
std::optional<SecretBytes> aesCbcDecrypt(const SecretBytes &key, const std::uint8_t *iv,
                                         const std::uint8_t *data, std::size_t size) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // OpenSSL reads 32 key bytes without being told the length, so a shorter key has to be stopped
  // here.
  if (!ctx || key.size() != 32 ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
    return std::nullopt;
  // One spare block, as EVP_DecryptUpdate may need more room than its input. For 32 bytes of input
  // holding a 20-byte text, the update writes 16, the final step 4, and the buffer shrinks from 48
  // to 20.
  SecretBytes plain(size + 16);
  int length = 0, last = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &length, data, static_cast<int>(size)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &last) != 1)
    return std::nullopt;
  plain.resize(static_cast<std::size_t>(length + last));
  return plain;
}

// The ciphertext replaces the plaintext at the same size. An IV must not be used twice with the
// same key, or GCM loses its protection.
bool gcmEncrypt(const SecretBytes &key, const std::uint8_t *iv, std::uint8_t *data, std::size_t size,
                std::uint8_t *tag) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  return ctx && key.size() == 32 &&
         EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) == 1 &&
         EVP_EncryptUpdate(ctx.get(), data, &length, data, static_cast<int>(size)) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), data + length, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
}

// The data is overwritten before the tag is checked, so when this returns false the buffer holds
// unverified bytes that the caller must discard.
bool gcmDecrypt(const SecretBytes &key, const std::uint8_t *iv, std::uint8_t *data, std::size_t size,
                const std::uint8_t *tag) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  std::uint8_t tagCopy[16];
  // The control call takes a non-const pointer, hence the local copy of the tag.
  std::memcpy(tagCopy, tag, sizeof tagCopy);
  return ctx && key.size() == 32 &&
         EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
         EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) == 1 &&
         EVP_DecryptUpdate(ctx.get(), data, &length, data, static_cast<int>(size)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), data + length, &length) == 1;
}

// For P-384 the uncompressed point is 97 bytes: a format byte and two coordinates of 48 bytes. A
// key without an encoded public point, such as RSA, gives an empty result.
Bytes publicPoint(EVP_PKEY *key) {
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length) != 1)
    return {};
  Bytes point(length);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                      &length) != 1)
    return {};
  point.resize(length);
  return point;
}

std::optional<SecretBytes> sharedSecret(EVP_PKEY *ours, const std::uint8_t *peerPoint, std::size_t size) {
  PkeyPtr peer(EVP_PKEY_new());
  // The encoded point does not name its curve, so the peer key must take over our parameters
  // before the point is set.
  if (!peer || EVP_PKEY_copy_parameters(peer.get(), ours) != 1 ||
      EVP_PKEY_set1_encoded_public_key(peer.get(), peerPoint, size) != 1)
    return std::nullopt;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(ours, nullptr));
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
    return std::nullopt;
  SecretBytes secret(length);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return std::nullopt;
  secret.resize(length);
  return secret;
}

// Returns an empty SecretBytes if the HMAC fails, which the AES functions then refuse for its
// length.
SecretBytes deriveChannelKey(const SecretBytes &secret) {
  SecretBytes keyBuffer(64);
  const Bytes hashed = sha(384, secret.data(), secret.size());
  std::memcpy(keyBuffer.data(), hashed.data(), hashed.size());
  // The sizes add up to 4 + 8 + 1 + 14 + 4 = 31 bytes, and bytes not listed start as zero.
  std::uint8_t block[4 + sizeof kKdfLabel + 1 + sizeof kKdfContext + 4] = {1, 0, 0, 0};
  std::memcpy(block + 4, kKdfLabel, sizeof kKdfLabel);
  block[4 + sizeof kKdfLabel] = 0;
  std::memcpy(block + 5 + sizeof kKdfLabel, kKdfContext, sizeof kKdfContext);
  const std::size_t tail = 5 + sizeof kKdfLabel + sizeof kKdfContext;
  // The tail starts at 5 + 8 + 14 = 27. 512 is 0x0200, so the low byte is 0 and the next is 2; the
  // last two bytes stay zero. The number is part of the hashed input and stays 512 although only
  // 32 bytes are kept.
  block[tail] = 512 & 0xFF;
  block[tail + 1] = 512 >> 8;
  SecretBytes mac(64);
  unsigned int length = 0;
  if (HMAC(EVP_sha512(), keyBuffer.data(), static_cast<int>(keyBuffer.size()), block, sizeof block,
           mac.data(), &length) == nullptr)
    return SecretBytes();
  mac.resize(32);
  return mac;
}

// On false the buffer must not be used as random data.
bool randomBytes(std::uint8_t *out, std::size_t count) {
  return RAND_bytes(out, static_cast<int>(count)) == 1;
}

// Both buffers must hold at least `size` bytes, so callers compare the lengths first; a size of
// zero counts as equal.
bool constantTimeEqual(const std::uint8_t *a, const std::uint8_t *b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace bxosim
