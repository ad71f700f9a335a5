// The crypto library found and loaded at run time, the AES-CBC forms of the
// program, hexadecimal and Base64 coding, and the scrambling of the controller
// credentials kept in memory.
//
// libcrypto is never linked: the functions are resolved by name, accepting
// the 1.0 and the 1.1/3.x interfaces, so that one binary runs on every host.
#include <dlfcn.h>
#include <mbedtls/base64.h>
#include <sys/mman.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"

void *CGlobal::g_openSSLHandle = nullptr;

namespace {

// The folders of the 64-bit library and, on multiarch systems, of this
// architecture's triple.
QStringList defaultLibraryFolders() {
  QStringList folders{QStringLiteral("//usr//lib64"), QStringLiteral("//lib64")};
#if defined(__x86_64__)
  const QString triple = QStringLiteral("x86_64-linux-gnu");
#elif defined(__aarch64__)
  const QString triple = QStringLiteral("aarch64-linux-gnu");
#else
  const QString triple;
#endif
  if (!triple.isEmpty()) folders << QStringLiteral("/usr/lib/") + triple << QStringLiteral("/lib/") + triple;
  return folders;
}

}  // namespace

QStringList CGlobal::g_openSSLLibraryFolders = defaultLibraryFolders();

int (*CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key)(const unsigned char *, int, AES_KEY *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key)(const unsigned char *, int, AES_KEY *) = nullptr;
void (*CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt)(const unsigned char *, unsigned char *, size_t,
                                                const AES_KEY *, unsigned char *, int) = nullptr;
CGlobal::RSA *(*CGlobal::g_OpenSSL_fptr_RSA_new)() = nullptr;
void (*CGlobal::g_OpenSSL_fptr_RSA_free)(RSA *) = nullptr;
CGlobal::RSA *(*CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY)(FILE *, RSA **, PemPasswordCallback *,
                                                             void *) = nullptr;
CGlobal::RSA *(*CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey)(FILE *, RSA **, PemPasswordCallback *,
                                                               void *) = nullptr;
CGlobal::EVP_PKEY *(*CGlobal::g_OpenSSL_fptr_EVP_PKEY_new)() = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign)(EVP_PKEY *, int, void *) = nullptr;
void (*CGlobal::g_OpenSSL_fptr_EVP_PKEY_free)(EVP_PKEY *) = nullptr;
CGlobal::EVP_MD_CTX *(*CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create)() = nullptr;
void (*CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free)(EVP_MD_CTX *) = nullptr;
const CGlobal::EVP_MD *(*CGlobal::g_OpenSSL_fptr_EVP_sha512)() = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate)(EVP_MD_CTX *, const void *, size_t) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit)(EVP_MD_CTX *, EVP_PKEY_CTX **, const EVP_MD *, ENGINE *,
                                                    EVP_PKEY *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal)(EVP_MD_CTX *, const unsigned char *, size_t) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestInit)(EVP_MD_CTX *, const EVP_MD *, ENGINE *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal)(EVP_MD_CTX *, const unsigned char *, unsigned int,
                                               EVP_PKEY *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex)(EVP_MD_CTX *, const EVP_MD *, ENGINE *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex)(EVP_MD_CTX *, unsigned char *, unsigned int *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init)(EVP_CIPHER_CTX *) = nullptr;
CGlobal::EVP_CIPHER_CTX *(*CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new)() = nullptr;
void (*CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free)(EVP_CIPHER_CTX *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)(EVP_CIPHER_CTX *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)(EVP_CIPHER_CTX *, int) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *,
                                                  const unsigned char *, const unsigned char *) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *,
                                                  const unsigned char *, const unsigned char *) = nullptr;
const CGlobal::EVP_CIPHER *(*CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc)() = nullptr;
const CGlobal::EVP_CIPHER *(*CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc)() = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate)(EVP_CIPHER_CTX *, unsigned char *, int *,
                                                 const unsigned char *, int) = nullptr;
int (*CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate)(EVP_CIPHER_CTX *, unsigned char *, int *,
                                                 const unsigned char *, int) = nullptr;

namespace {

constexpr int kAesBlock = 16;
constexpr int kAes128KeyBytes = 16;
constexpr int kAes256KeyBytes = 32;
// The AES-256 form pads to this size, not to the cipher's block size.
constexpr int kAes256PadUnit = 32;

// The credential checksum: a multiply-and-add hash over the text. Encoded
// credentials live only in memory, so the values need only agree between
// the encoder and the decoder.
constexpr quint32 kCredentialSeed = 5381u;
constexpr quint32 kCredentialMultiplier = 33u;
constexpr int kCredentialTrailer = 8;

// Clears a buffer that held a key or plaintext, in a way the compiler keeps.
void wipe(void *data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

// Bytes that hold a secret (keys, plaintext); wiped when they go.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size = 0) : m_bytes(size, 0) {}
  ~SecretBytes() { wipe(m_bytes.data(), m_bytes.size()); }
  SecretBytes(const SecretBytes &) = delete;
  SecretBytes &operator=(const SecretBytes &) = delete;
  unsigned char *data() { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }

 private:
  std::vector<unsigned char> m_bytes;
};

// Wipes a QByteArray that held a secret when it goes.
class ByteArrayWiper {
 public:
  explicit ByteArrayWiper(QByteArray &bytes) : m_bytes(bytes) {}
  ~ByteArrayWiper() {
    if (!m_bytes.isEmpty()) wipe(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
  }
  ByteArrayWiper(const ByteArrayWiper &) = delete;
  ByteArrayWiper &operator=(const ByteArrayWiper &) = delete;

 private:
  QByteArray &m_bytes;
};

// A fresh cipher context for one AES call: from EVP_CIPHER_CTX_new when the
// library has it (released with EVP_CIPHER_CTX_free), otherwise storage owned
// here that the init step prepares and EVP_CIPHER_CTX_cleanup releases.
class CipherContext {
 public:
  CipherContext() {
    if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new != nullptr) {
      m_context = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
    } else {
      std::memset(m_storage, 0, sizeof m_storage);
      m_context = reinterpret_cast<CGlobal::EVP_CIPHER_CTX *>(m_storage);
      m_owned = true;
    }
  }
  ~CipherContext() {
    if (m_context == nullptr) return;
    if (!m_owned) {
      if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free != nullptr)
        CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free(m_context);
      return;
    }
    if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup != nullptr)
      CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup(m_context);
    wipe(m_storage, sizeof m_storage);
  }
  CipherContext(const CipherContext &) = delete;
  CipherContext &operator=(const CipherContext &) = delete;
  CGlobal::EVP_CIPHER_CTX *get() const { return m_context; }

 private:
  CGlobal::EVP_CIPHER_CTX *m_context = nullptr;
  bool m_owned = false;
  // Larger than the 1.0 context structure, which the 1.0 interface lets the
  // caller own.
  alignas(16) unsigned char m_storage[1024];
};

// ---------------------------------------------------------------------------
// Loading

// Looks a symbol up into a typed static; returns false with the loader's
// error text when it is missing.
template <typename Function>
bool lookUp(void *handle, const char *name, Function &slot, QString &error) {
  dlerror();
  void *address = dlsym(handle, name);
  if (address == nullptr) {
    const char *text = dlerror();
    error = text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("symbol %1 not found").arg(name);
    slot = nullptr;
    return false;
  }
  slot = reinterpret_cast<Function>(address);
  return true;
}

void clearOpenSSLFunctions() {
  CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
  CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
  CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
  CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
  CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;
  CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
  CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
  CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
}

// Resolves the functions of one opened candidate, in the order of the
// function table; false (with the reason logged) rejects the candidate.
class Resolver {
 public:
  explicit Resolver(void *handle) : m_handle(handle) {}

  bool resolveAll() {
    return required("AES_set_decrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key,
                    "Unable to find symbol AES_set_decrypt_key, error is : [%1]") &&
           required("AES_set_encrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key) &&
           required("AES_cbc_encrypt", CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt) &&
           required("RSA_new", CGlobal::g_OpenSSL_fptr_RSA_new) &&
           required("PEM_read_RSA_PUBKEY", CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY) &&
           required("PEM_read_RSAPublicKey", CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey) &&
           required("EVP_PKEY_new", CGlobal::g_OpenSSL_fptr_EVP_PKEY_new) &&
           required("EVP_PKEY_assign", CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign) && digestContext() &&
           required("EVP_sha512", CGlobal::g_OpenSSL_fptr_EVP_sha512) &&
           required("EVP_DigestUpdate", CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate) && verification() &&
           cipherContext() && required("EVP_EncryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex) &&
           required("EVP_DecryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex) &&
           required("EVP_aes_256_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc) &&
           required("EVP_aes_128_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc) &&
           required("EVP_EncryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate) &&
           required("EVP_DecryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate) && releasers() &&
           fileDigests();
  }

 private:
  template <typename Function>
  bool required(const char *name, Function &slot,
                const char *message = "Unable to find symbol %1, error is [%2]") {
    QString error;
    if (lookUp(m_handle, name, slot, error)) return true;
    const QString text = QString::fromLatin1(message);
    VLOG_ERROR(text.contains(QLatin1String("%2")) ? text.arg(QLatin1String(name), error) : text.arg(error));
    return false;
  }

  enum class Road { First, Fallback, Neither };

  // Looks a function up under its first name, else under its fallback name
  // (logging that it does); Neither is logged as an error under logName.
  template <typename First, typename Fallback>
  Road lookUpEither(const char *name, First &slot, const char *fallback, Fallback &fallbackSlot,
                    const char *logName) {
    QString error;
    if (lookUp(m_handle, name, slot, error)) return Road::First;
    VLOG_INFO(QStringLiteral("Unable to find symbol %1, [%2]").arg(QLatin1String(name), error));
    VLOG_INFO(QStringLiteral("Look for %1").arg(QLatin1String(fallback)));
    if (lookUp(m_handle, fallback, fallbackSlot, error)) return Road::Fallback;
    VLOG_ERROR(QStringLiteral("Unable to find symbol %1, error is [%2]").arg(QLatin1String(logName), error));
    return Road::Neither;
  }

  // A function with a fallback name, then the partner function of the road
  // taken.
  template <typename First, typename FirstPartner, typename Fallback, typename FallbackPartner>
  bool lookUpRoad(const char *name, First &slot, const char *partner, FirstPartner &partnerSlot,
                  const char *fallback, Fallback &fallbackSlot, const char *fallbackPartner,
                  FallbackPartner &fallbackPartnerSlot, const char *logName) {
    switch (lookUpEither(name, slot, fallback, fallbackSlot, logName)) {
      case Road::First:
        return required(partner, partnerSlot);
      case Road::Fallback:
        return required(fallbackPartner, fallbackPartnerSlot);
      case Road::Neither:
        break;
    }
    return false;
  }

  // Row 9, with the matching release function of each road.
  bool digestContext() {
    return lookUpRoad("EVP_MD_CTX_create", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create, "EVP_MD_CTX_destroy",
                      CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, "EVP_MD_CTX_new",
                      CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create, "EVP_MD_CTX_free",
                      CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free, "EVP_MD_CTX_create");
  }

  // Row 12: the DigestVerify pair, or the older DigestInit_ex/VerifyFinal pair.
  bool verification() {
    return lookUpRoad("EVP_DigestVerifyInit", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit,
                      "EVP_DigestVerifyFinal", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal,
                      "EVP_DigestInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DigestInit, "EVP_VerifyFinal",
                      CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, "EVP_DigestInit_ex");
  }

  // The plain digest pair serves the file digests only: a library without it
  // is still used, and the digests then fail with their own error.
  bool fileDigests() {
    QString error;
    if (!lookUp(m_handle, "EVP_DigestInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex, error) ||
        !lookUp(m_handle, "EVP_DigestFinal_ex", CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex, error)) {
      CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
      CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex = nullptr;
      VLOG_INFO(QStringLiteral("Unable to find the digest functions, file digests are unavailable: [%1]")
                    .arg(error));
    }
    return true;
  }

  // Row 13. On the 1.0 road the call owns its context and releases it with
  // EVP_CIPHER_CTX_cleanup; on the 1.1 road EVP_CIPHER_CTX_reset does both
  // jobs, and a context from EVP_CIPHER_CTX_new is used only when
  // EVP_CIPHER_CTX_free can release it again.
  bool cipherContext() {
    const Road road = lookUpEither("EVP_CIPHER_CTX_init", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init,
                                   "EVP_CIPHER_CTX_reset", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init,
                                   "EVP_CIPHER_CTX_init");
    if (road == Road::Neither) return false;
    if (road == Road::First)
      return required("EVP_CIPHER_CTX_cleanup", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup);
    QString error;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init;
    if (!lookUp(m_handle, "EVP_CIPHER_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error)) {
      VLOG_INFO(QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
      return true;
    }
    if (!lookUp(m_handle, "EVP_CIPHER_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free, error)) {
      VLOG_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_free, [%1]").arg(error));
      CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    }
    return true;
  }

  // What every call needs to release its objects, and to keep the library's
  // padding out of the block passes.
  bool releasers() {
    return required("EVP_CIPHER_CTX_set_padding", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding) &&
           required("EVP_PKEY_free", CGlobal::g_OpenSSL_fptr_EVP_PKEY_free) &&
           required("RSA_free", CGlobal::g_OpenSSL_fptr_RSA_free);
  }

  void *m_handle;
};

// Candidate file names with the path of the first folder that holds each,
// in plain character order of the names.
QMap<QString, QString> findOpenSSLLibraries() {
  QMap<QString, QString> found;
  const QStringList patterns{QStringLiteral("libcrypto.so"), QStringLiteral("libcrypto.so.*")};
  for (const QString &folder : CGlobal::g_openSSLLibraryFolders) {
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(patterns, QDir::Files);
    for (const QFileInfo &entry : entries) {
      if (!found.contains(entry.fileName())) found.insert(entry.fileName(), entry.absoluteFilePath());
    }
  }
  return found;
}

void closeRejected(void *handle, const QString &name) {
  if (dlclose(handle) != 0) {
    const char *error = dlerror();
    VLOG_ERROR(QStringLiteral("dlclose call failed for library %1, error is : [%2]")
                   .arg(name, QString::fromLocal8Bit(error != nullptr ? error : "")));
  }
}

}  // namespace

int CGlobal::getOpenSSLLibraries(QStringList &names) {
  const QMap<QString, QString> found = findOpenSSLLibraries();
  if (found.isEmpty()) return 1;
  names = found.keys();
  return 0;
}

int CGlobal::setupCryptoLibraryFunctions() {
  const QMap<QString, QString> candidates = findOpenSSLLibraries();
  if (candidates.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
    return 1;
  }
  // The highest name first; the absolute path, so that the loader's search
  // path cannot put another file in place of the one found.
  for (auto candidate = candidates.constEnd(); candidate != candidates.constBegin();) {
    --candidate;
    clearOpenSSLFunctions();
    g_openSSLHandle = nullptr;
    void *handle = dlopen(QFile::encodeName(candidate.value()).constData(), RTLD_LAZY);
    if (handle == nullptr) {
      const char *error = dlerror();
      VLOG_ERROR(QStringLiteral("Failed opening library %1, error is [%2]")
                     .arg(candidate.key(), QString::fromLocal8Bit(error != nullptr ? error : "")));
      continue;
    }
    g_openSSLHandle = handle;
    if (!Resolver(handle).resolveAll()) {
      clearOpenSSLFunctions();
      g_openSSLHandle = nullptr;
      closeRejected(handle, candidate.key());
      continue;
    }
    VLOG_INFO(QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(candidate.key()));
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// AES

namespace {

enum class Direction { Encrypt, Decrypt };

bool initCipher(unsigned char *key, CGlobal::EVP_CIPHER_CTX *ctx, Direction direction, int keyBytes) {
  if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init == nullptr) {
    VLOG_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
    return false;
  }
  auto init = direction == Direction::Encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex
                                              : CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex;
  if (init == nullptr) {
    VLOG_ERROR(direction == Direction::Encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                               : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
    return false;
  }
  auto cipherFunction = keyBytes == kAes128KeyBytes ? CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc
                                                    : CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc;
  if (cipherFunction == nullptr) {
    VLOG_ERROR(keyBytes == kAes128KeyBytes ? QStringLiteral("OpenSSL EVP_aes_128_cbc call failed")
                                           : QStringLiteral("OpenSSL EVP_aes_256_cbc call failed"));
    return false;
  }
  if (ctx == nullptr || key == nullptr) return false;
  // The 1.0 init returns nothing and the 1.1 reset cannot fail on a fresh
  // context, so the result is not looked at.
  CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
  const unsigned char iv[kAesBlock] = {};
  return init(ctx, cipherFunction(), nullptr, key, iv) == 1;
}

const char *updateFailure(Direction direction) {
  return direction == Direction::Encrypt ? "OpenSSL EVP_EncryptUpdate call failed"
                                         : "OpenSSL EVP_DecryptUpdate call failed";
}

// Starts a pass over whole blocks on an initialised context, with the
// library's padding off, so that every block comes out of the updates (on
// 3.x a decrypt with padding on holds the last block back for a final call).
bool startBlocks(CGlobal::EVP_CIPHER_CTX *ctx, Direction direction) {
  auto update = direction == Direction::Encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate
                                                : CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate;
  auto init = direction == Direction::Encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex
                                              : CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex;
  if (update == nullptr || init == nullptr || CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding == nullptr) {
    VLOG_ERROR(QString::fromLatin1(updateFailure(direction)));
    return false;
  }
  return init(ctx, nullptr, nullptr, nullptr, nullptr) == 1 &&
         CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

// One update of `length` bytes (whole blocks) of a started pass; `out` has
// room for length plus one block (the library's contract) and may be `in`
// itself. `total` grows by the count the library reports.
bool updateBlocks(CGlobal::EVP_CIPHER_CTX *ctx, const unsigned char *in, unsigned char *out, int length,
                  int &total, Direction direction) {
  auto update = direction == Direction::Encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate
                                                : CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate;
  int written = 0;
  if (update == nullptr || update(ctx, out, &written, in, length) != 1 || written < 0 || written > length)
    return false;
  total += written;
  return true;
}

// One update over whole blocks; the length becomes the count the library
// reports.
bool cipherBlocks(CGlobal::EVP_CIPHER_CTX *ctx, const unsigned char *in, unsigned char *out, int *length,
                  Direction direction) {
  int written = 0;
  if (!startBlocks(ctx, direction) || !updateBlocks(ctx, in, out, *length, written, direction)) return false;
  *length = written;
  return true;
}

bool isWholeBlocks(const unsigned char *data, const int *length) {
  return length != nullptr && *length >= 0 && *length % kAesBlock == 0 && *length <= INT_MAX - kAesBlock &&
         (data != nullptr || *length == 0);
}

// The block pass into a new array (delete[]), or null.
char *blockPass(CGlobal::EVP_CIPHER_CTX *ctx, unsigned char *data, int *length, Direction direction) {
  if (ctx == nullptr || !isWholeBlocks(data, length)) return nullptr;
  const size_t room = static_cast<size_t>(*length) + kAesBlock;
  std::unique_ptr<char[]> out(new (std::nothrow) char[room]);
  if (!out) return nullptr;
  if (!cipherBlocks(ctx, data, reinterpret_cast<unsigned char *>(out.get()), length, direction)) {
    wipe(out.get(), room);
    return nullptr;
  }
  return out.release();
}

// The key text's first 2 x size hex digits as bytes; false when it is shorter.
bool decodeKey(const char *keyText, SecretBytes &key) {
  const size_t digits = key.size() * 2;
  if (keyText == nullptr || strnlen(keyText, digits) < digits) return false;
  for (size_t i = 0; i < key.size(); ++i)
    key.data()[i] = static_cast<unsigned char>(CGlobal::charTohexLookup(keyText[2 * i]) << 4 |
                                               CGlobal::charTohexLookup(keyText[2 * i + 1]));
  return true;
}

// Runs whole blocks through a fresh context from `in` to `out` (which may
// be the same buffer, with room for one block more).
bool runCipher(SecretBytes &key, const unsigned char *in, unsigned char *out, int &length,
               Direction direction) {
  CipherContext context;
  if (context.get() == nullptr || !isWholeBlocks(in, &length)) return false;
  if (!initCipher(key.data(), context.get(), direction, static_cast<int>(key.size()))) return false;
  return cipherBlocks(context.get(), in, out, &length, direction);
}

// Results at least this large get transparent huge pages for their aligned
// inside: a 64 MiB result then costs a few dozen page faults, not 16,000.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugePageThreshold = 2 * kHugePage;

// Asks for huge pages on the 2 MiB-aligned inside of a fresh, untouched
// array (large arrays come straight from mmap, so nothing is backed yet).
// Only a hint: a kernel without them leaves the array as it is.
void adviseHugePages(void *array, size_t size) {
  if (size < kHugePageThreshold) return;
  const auto start = reinterpret_cast<uintptr_t>(array);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

// Shared by the two encryption forms. The whole blocks of the caller's data
// are encrypted straight into the result; only the optional leading block
// and the last, padded block are laid out (on the stack, wiped after), so no
// copy of the plaintext is made. One context runs all pieces, so the CBC
// chain is the same as one pass over the laid-out plaintext.
bool encryptForm(char *data, char *keyText, char *&out, long &length, int keyBytes, int padUnit,
                 bool leadingBlock) {
  if (length < 0 || (data == nullptr && length > 0) || length > INT_MAX - 4 * padUnit) return false;
  SecretBytes key(static_cast<size_t>(keyBytes));
  if (!decodeKey(keyText, key)) return false;
  const int remainder = static_cast<int>(length % padUnit);
  const int pad = remainder == 0 ? 0 : padUnit - remainder;
  const int lead = leadingBlock ? kAesBlock : 0;
  const int whole = static_cast<int>(length) - remainder;
  const int tail = remainder == 0 ? 0 : padUnit;
  const size_t plainSize = static_cast<size_t>(lead) + static_cast<size_t>(whole) + static_cast<size_t>(tail);
  // Room for one block more: the library's contract for an update.
  const size_t room = plainSize + kAesBlock;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
  if (!buffer) return false;
  adviseHugePages(buffer.get(), room);
  auto *result = reinterpret_cast<unsigned char *>(buffer.get());
  const auto *source = reinterpret_cast<const unsigned char *>(data);

  CipherContext context;
  bool ok = context.get() != nullptr && initCipher(key.data(), context.get(), Direction::Encrypt, keyBytes) &&
            startBlocks(context.get(), Direction::Encrypt);
  int size = 0;
  unsigned char edge[kAes256PadUnit];  // a laid-out block: the leading one or the last
  if (ok && lead > 0) {
    std::memset(edge, pad, static_cast<size_t>(lead));
    ok = updateBlocks(context.get(), edge, result, lead, size, Direction::Encrypt);
  }
  if (ok && whole > 0)
    ok = updateBlocks(context.get(), source, result + size, whole, size, Direction::Encrypt);
  if (ok && tail > 0) {
    std::memcpy(edge, source + whole, static_cast<size_t>(remainder));
    std::memset(edge + remainder, pad, static_cast<size_t>(pad));
    ok = updateBlocks(context.get(), edge, result + size, tail, size, Direction::Encrypt);
  }
  wipe(edge, sizeof edge);
  if (!ok || size != static_cast<int>(plainSize)) {
    wipe(result, room);
    return false;
  }
  out = buffer.release();
  length = size;
  return true;
}

}  // namespace

bool CGlobal::evp_aes_encrypt128_init(unsigned char *key, EVP_CIPHER_CTX *ctx) {
  return initCipher(key, ctx, Direction::Encrypt, kAes128KeyBytes);
}

bool CGlobal::evp_aes_decrypt128_init(unsigned char *key, EVP_CIPHER_CTX *ctx) {
  return initCipher(key, ctx, Direction::Decrypt, kAes128KeyBytes);
}

bool CGlobal::evp_aes_encrypt256_init(unsigned char *key, EVP_CIPHER_CTX *ctx) {
  return initCipher(key, ctx, Direction::Encrypt, kAes256KeyBytes);
}

bool CGlobal::evp_aes_decrypt256_init(unsigned char *key, EVP_CIPHER_CTX *ctx) {
  return initCipher(key, ctx, Direction::Decrypt, kAes256KeyBytes);
}

char *CGlobal::evp_aes_encrypt_any_cbc(EVP_CIPHER_CTX *ctx, unsigned char *data, int *length) {
  return blockPass(ctx, data, length, Direction::Encrypt);
}

char *CGlobal::evp_aes_decrypt_any_cbc(EVP_CIPHER_CTX *ctx, unsigned char *data, int *length) {
  return blockPass(ctx, data, length, Direction::Decrypt);
}

bool CGlobal::cbcEncrypt(char *data, char *key, char *&out, long &length) {
  return encryptForm(data, key, out, length, kAes128KeyBytes, kAesBlock, true);
}

bool CGlobal::cbcEncrypt256(char *data, char *key, char *&out, long &length) {
  if (data == nullptr) return false;
  return encryptForm(data, key, out, length, kAes256KeyBytes, kAes256PadUnit, false);
}

bool CGlobal::cbcDecrypt256(char *data, char *keyText, char *&out, long &length, bool removePadding) {
  if (data == nullptr || length < 0 || length % kAes256PadUnit != 0 || length > INT_MAX - kAesBlock) {
    out = nullptr;
    length = 0;
    return false;
  }
  SecretBytes key(kAes256KeyBytes);
  if (!decodeKey(keyText, key)) return false;
  if (length == 0) {
    out = new char[0];
    return true;
  }
  int size = static_cast<int>(length);
  const size_t room = static_cast<size_t>(length) + kAesBlock;
  std::unique_ptr<char[]> plain(new (std::nothrow) char[room]);
  if (!plain) return false;
  if (!runCipher(key, reinterpret_cast<unsigned char *>(data), reinterpret_cast<unsigned char *>(plain.get()),
                 size, Direction::Decrypt) ||
      size != length) {
    wipe(plain.get(), room);
    return false;
  }
  // The form pads with c bytes of value c (1..31) only when the data was not
  // whole blocks; a plaintext whose last byte merely has such a value keeps
  // it unless all of the last c bytes agree.
  long kept = length;
  const int c = static_cast<signed char>(plain[static_cast<size_t>(length - 1)]);
  if (removePadding && c >= 1 && c < kAes256PadUnit) {
    bool padded = true;
    for (long i = length - c; i < length && padded; ++i) padded = plain[static_cast<size_t>(i)] == c;
    if (padded) kept = length - c;
  }
  if (kept == length) {
    out = plain.release();
  } else {
    out = new char[static_cast<size_t>(kept)];
    std::memcpy(out, plain.get(), static_cast<size_t>(kept));
    wipe(plain.get(), static_cast<size_t>(length));
  }
  length = kept;
  return true;
}

namespace {

// A hex text of a byte array; empty on allocation failure (reported by ok).
QString toHexText(const char *bytes, long size, bool &ok) {
  long length = size;
  std::unique_ptr<char[]> hex(CGlobal::hexEncode(const_cast<char *>(bytes), length));
  ok = hex != nullptr;
  return ok ? QString::fromLatin1(hex.get(), static_cast<int>(length)) : QString();
}

}  // namespace

int CGlobal::encrypt(QString text, QString &out, QString key) {
  if (key.isEmpty()) return 1;
  QByteArray data = text.toLatin1();
  QByteArray keyBytes = key.toLatin1();
  const ByteArrayWiper wipeData(data), wipeKey(keyBytes);
  char *cipher = nullptr;
  long length = data.size();
  if (!cbcEncrypt(data.data(), keyBytes.data(), cipher, length)) {
    VLOG_INFO(QStringLiteral("Data encryption failed"));
    return 1;
  }
  const std::unique_ptr<char[]> owner(cipher);
  if (length < 1 || length % kAesBlock != 0) {
    VLOG_INFO(QStringLiteral("Encrypted data size %1").arg(length));
    VLOG_ERROR(
        QStringLiteral("Data encryption success but either empty string is returned or return string "
                       "size is not multiple of 16"));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Data encryption success return buffer size is %1").arg(length));
  bool ok = false;
  const QString hex = toHexText(cipher, length, ok);
  if (!ok) {
    VLOG_INFO(QStringLiteral("Memory allocation failed"));
    return 1;
  }
  out = hex;
  return 0;
}

namespace {

// Whole pairs of hex digits as bytes.
QByteArray fromHexText(const QString &text, bool &ok) {
  QByteArray digits = text.toLatin1();
  long length = digits.size();
  std::unique_ptr<char[]> bytes(CGlobal::hexDecode(digits.data(), length));
  ok = bytes != nullptr;
  return ok ? QByteArray(bytes.get(), static_cast<int>(length)) : QByteArray();
}

}  // namespace

bool CGlobal::encryptAES256(QString data, QString key, QString &out, bool dataIsHex) {
  bool ok = true;
  QByteArray plain = dataIsHex ? fromHexText(data, ok) : data.toUtf8();
  QByteArray keyBytes = key.toLatin1();
  const ByteArrayWiper wipePlain(plain), wipeKey(keyBytes);
  char *cipher = nullptr;
  long length = plain.size();
  if (!ok || !cbcEncrypt256(plain.data(), keyBytes.data(), cipher, length)) {
    VLOG_INFO(QStringLiteral("Encryption failed"));
    return false;
  }
  const std::unique_ptr<char[]> owner(cipher);
  const QString hex = toHexText(cipher, length, ok);
  if (!ok) {
    VLOG_ERROR(QStringLiteral("Failure while hex encoding the data"));
    return false;
  }
  out = hex;
  return true;
}

bool CGlobal::decryptAES256(QString data, QString key, QString &out, bool outputAsHex, bool removePadding) {
  bool ok = false;
  QByteArray cipher = fromHexText(data, ok);
  if (!ok) {
    VLOG_ERROR(QStringLiteral("Failure while hex decoding the data"));
    return false;
  }
  QByteArray keyBytes = key.toLatin1();
  const ByteArrayWiper wipeKey(keyBytes);
  char *plain = nullptr;
  long length = cipher.size();
  if (!cbcDecrypt256(cipher.data(), keyBytes.data(), plain, length, removePadding)) {
    VLOG_INFO(QStringLiteral("Decryption failed."));
    return false;
  }
  const std::unique_ptr<char[]> owner(plain);
  if (outputAsHex) {
    const QString hex = toHexText(plain, length, ok);
    wipe(plain, static_cast<size_t>(length));
    if (!ok) {
      VLOG_INFO(QStringLiteral("Encoding data failed"));
      return false;
    }
    out = hex;
    return true;
  }
  out = QString::fromUtf8(plain, static_cast<int>(strnlen(plain, static_cast<size_t>(length))));
  wipe(plain, static_cast<size_t>(length));
  return true;
}

// ---------------------------------------------------------------------------
// Hexadecimal

char *CGlobal::hexEncode(char *data, long &length) {
  if (length < 0 || (data == nullptr && length > 0) || length > LONG_MAX / 2) return nullptr;
  char *hex = new (std::nothrow) char[static_cast<size_t>(length) * 2];
  if (hex == nullptr) return nullptr;
  for (long i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    hex[2 * i] = hexToCharLookup(byte >> 4);
    hex[2 * i + 1] = hexToCharLookup(byte & 0x0f);
  }
  length *= 2;
  return hex;
}

char *CGlobal::hexDecode(char *hex, long &length) {
  if (length < 0 || (hex == nullptr && length > 0)) return nullptr;
  const long size = length / 2;
  char *bytes = new (std::nothrow) char[static_cast<size_t>(size)];
  if (bytes == nullptr) return nullptr;
  for (long i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(charTohexLookup(hex[2 * i]) << 4 | charTohexLookup(hex[2 * i + 1]));
  length = size;
  return bytes;
}

int CGlobal::charTohexLookup(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return 0;
}

char CGlobal::hexToCharLookup(int value) {
  static const char digits[] = "0123456789abcdef";
  return digits[value & 0x0f];
}

int CGlobal::randomByte() {
  int value = 0;
  do {
    value = std::rand();
  } while ((value & 0xff) == 0);
  return value;
}

// ---------------------------------------------------------------------------
// Base64 and credentials

char *CGlobal::base64Encode(const unsigned char *data, unsigned long size, const char *prefix) {
  size_t needed = 0;
  mbedtls_base64_encode(nullptr, 0, &needed, data, size);
  if (needed == 0) return nullptr;
  const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
  auto *text = static_cast<char *>(std::malloc(prefixLength + needed + 1));
  if (text == nullptr) return nullptr;
  if (prefixLength > 0) std::memcpy(text, prefix, prefixLength);
  size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(text + prefixLength), needed + 1, &written,
                            data, size) != 0) {
    std::free(text);
    return nullptr;
  }
  text[prefixLength + written] = '\0';
  return text;
}

char *CGlobal::base64Decode(const char *text, unsigned long length, unsigned long *size) {
  if (text == nullptr) return nullptr;
  const auto *source = reinterpret_cast<const unsigned char *>(text);
  size_t needed = 0;
  const int probe = mbedtls_base64_decode(nullptr, 0, &needed, source, length);
  if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) return nullptr;
  auto *bytes = static_cast<char *>(std::malloc(needed > 0 ? needed : 1));
  if (bytes == nullptr) return nullptr;
  size_t written = 0;
  if (mbedtls_base64_decode(reinterpret_cast<unsigned char *>(bytes), needed, &written, source, length) !=
      0) {
    std::free(bytes);
    return nullptr;
  }
  if (size != nullptr) *size = written;
  return bytes;
}

namespace {

quint32 credentialChecksum(const unsigned char *bytes, size_t size) {
  quint32 value = kCredentialSeed;
  for (size_t i = 0; i < size; ++i) value = value * kCredentialMultiplier + bytes[i];
  return value;
}

// XORs bytes size+3 down to 0 with the four random bytes that follow them,
// in turn; applying it twice gives the original bytes.
void scramble(unsigned char *bytes, size_t textSize) {
  const unsigned char *random = bytes + textSize + 4;
  size_t k = 0;
  for (size_t i = textSize + 4; i-- > 0; ++k) bytes[i] ^= random[k % 4];
}

void freeSecret(char *bytes, size_t size) {
  wipe(bytes, size);
  std::free(bytes);
}

}  // namespace

char *CGlobal::encodeCredentialData(const char *text) {
  if (text == nullptr || *text == '\0') return nullptr;
  const size_t n = std::strlen(text);
  SecretBytes layout(n + kCredentialTrailer);
  unsigned char *bytes = layout.data();
  std::memcpy(bytes, text, n);
  const quint32 checksum = credentialChecksum(bytes, n);
  for (int i = 0; i < 4; ++i) bytes[n + i] = static_cast<unsigned char>(checksum >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[n + 4 + i] = static_cast<unsigned char>(randomByte() & 0xff);
  scramble(bytes, n);
  return base64Encode(bytes, layout.size(), nullptr);
}

char *CGlobal::decodeCredentialData(const char *text) {
  if (text == nullptr) return nullptr;
  unsigned long m = 0;
  char *decoded = base64Decode(text, std::strlen(text), &m);
  if (decoded == nullptr) return nullptr;
  if (m < kCredentialTrailer) {
    freeSecret(decoded, m);
    return nullptr;
  }
  auto *bytes = reinterpret_cast<unsigned char *>(decoded);
  const size_t n = m - kCredentialTrailer;
  scramble(bytes, n);
  quint32 stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<quint32>(bytes[n + i]) << (8 * i);
  std::memset(bytes + n, 0, kCredentialTrailer);
  if (credentialChecksum(bytes, n) != stored) {
    freeSecret(decoded, m);
    return nullptr;
  }
  return decoded;
}
