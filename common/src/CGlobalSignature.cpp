// The check of a file against its detached signature file (RSA, PKCS#1 v1.5
// padding, SHA-512) through the crypto library loaded at start-up.
//
// A signature file is a text header holding "Signature: <Base64>" before a
// "Fingerprint Length" line, then the marker "ZVIMAGE" and a NUL byte, then a
// tail. The signature covers the marker, the tail and the target file.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "CGlobal.h"
#include "CLogger.h"

// The resource sets "sign" (keys and digest lists) and "qorvatools" (the
// code-signing keys) are compiled into this library; registering them here
// makes them available to every program that links the signature check.
// (Outside any namespace, as the resource initialiser requires.)
static int registerKeyResources() {
  Q_INIT_RESOURCE(sign);
  Q_INIT_RESOURCE(qorvatools);
  return 0;
}
static const int g_keyResourcesRegistered = registerKeyResources();

namespace {

const QByteArray kMarker("ZVIMAGE\0", 8);
const QByteArray kSignatureTag("Signature: ");
const QByteArray kFingerprintTag("Fingerprint Length");
constexpr qint64 kReadPiece = 16384;
// Signed digest lists are small; a larger target is refused rather than
// checked in part, so nothing appended after the signed part is trusted.
constexpr qint64 kMaxSignedTarget = 33554432;
constexpr int kEvpPkeyRsa = 6;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
struct RsaFree {
  void operator()(CGlobal::RSA *rsa) const { CGlobal::g_OpenSSL_fptr_RSA_free(rsa); }
};
struct PkeyFree {
  void operator()(CGlobal::EVP_PKEY *key) const { CGlobal::g_OpenSSL_fptr_EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(CGlobal::EVP_MD_CTX *context) const { CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free(context); }
};
using RsaHolder = std::unique_ptr<CGlobal::RSA, RsaFree>;
using PkeyHolder = std::unique_ptr<CGlobal::EVP_PKEY, PkeyFree>;
using DigestHolder = std::unique_ptr<CGlobal::EVP_MD_CTX, DigestFree>;

// Every function the check calls, with the line logged when one is missing.
bool functionsResolved(bool keyIsSubjectPublicKeyInfo) {
  const char *missing = nullptr;
  if (CGlobal::g_OpenSSL_fptr_RSA_new == nullptr || CGlobal::g_OpenSSL_fptr_RSA_free == nullptr)
    missing = "OpenSSL RSA_new function pointer is  NULL";
  else if (keyIsSubjectPublicKeyInfo && CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY == nullptr)
    missing = "OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL";
  else if (!keyIsSubjectPublicKeyInfo && CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey == nullptr)
    missing = "OpenSSL PEM_read_RSAPublicKey function pointer is  NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_PKEY_new == nullptr ||
           CGlobal::g_OpenSSL_fptr_EVP_PKEY_free == nullptr)
    missing = "OpenSSL EVP_PKEY_new function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign == nullptr)
    missing = "OpenSSL EVP_PKEY_assign function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create == nullptr ||
           CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free == nullptr)
    missing = "OpenSSL EVP_MD_CTX_create function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_sha512 == nullptr)
    missing = "OpenSSL EVP_sha512 function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit == nullptr &&
           CGlobal::g_OpenSSL_fptr_EVP_DigestInit == nullptr)
    missing = "OpenSSL EVP_DigestVerifyInit function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate == nullptr)
    missing = "OpenSSL EVP_DigestUpdate function pointer is NULL";
  else if (CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal == nullptr &&
           CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal == nullptr)
    missing = "OpenSSL EVP_DigestVerifyFinal function pointer is NULL";
  if (missing == nullptr) return true;
  VLOG_ERROR(QString::fromLatin1(missing));
  return false;
}

// The public key of the key file in the given form, as an EVP key; null
// with the reason logged.
PkeyHolder readPublicKey(const QString &path, bool keyIsSubjectPublicKeyInfo) {
  RsaHolder rsa(CGlobal::g_OpenSSL_fptr_RSA_new());
  if (!rsa) {
    VLOG_ERROR(QStringLiteral("Unable to initialize RSA structure"));
    return nullptr;
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
  if (!file) {
    VLOG_ERROR(QStringLiteral("Unable to find BXO.rsa public key file"));
    return nullptr;
  }
  // The reader may free the object it is given and store a new one (or
  // none), so ownership passes through the raw pointer.
  auto read = keyIsSubjectPublicKeyInfo ? CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY
                                        : CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey;
  CGlobal::RSA *raw = rsa.release();
  const bool keyRead = read(file.get(), &raw, nullptr, nullptr) != nullptr;
  rsa.reset(raw);
  file.reset();
  if (!keyRead) {
    VLOG_ERROR(QStringLiteral("Unable to read a public key of the %1 form from %2")
                   .arg(keyIsSubjectPublicKeyInfo ? QStringLiteral("SubjectPublicKeyInfo")
                                                  : QStringLiteral("PKCS#1"),
                        path));
    return nullptr;
  }
  PkeyHolder key(CGlobal::g_OpenSSL_fptr_EVP_PKEY_new());
  if (!key) {
    VLOG_ERROR(QStringLiteral("Unable to initialize EVP_PKEY structure"));
    return nullptr;
  }
  if (CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign(key.get(), kEvpPkeyRsa, rsa.get()) != 1) {
    VLOG_ERROR(QStringLiteral("Unable to assign the RSA key to the EVP_PKEY structure"));
    return nullptr;
  }
  rsa.release();  // now owned by the EVP key
  return key;
}

bool digest(CGlobal::EVP_MD_CTX *context, const char *bytes, qint64 size) {
  if (CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate(context, bytes, static_cast<size_t>(size)) == 1) return true;
  VLOG_ERROR(QStringLiteral("Failed to hash the data"));
  return false;
}

// Feeds the whole target file into the digest; a file larger than the
// signed limit fails, also when it grows while it is read.
bool digestTarget(CGlobal::EVP_MD_CTX *context, const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    VLOG_ERROR(QStringLiteral("Error in opening %1").arg(path));
    return false;
  }
  const QString tooLarge =
      QStringLiteral("File %1 is larger than %2 bytes and cannot be checked against its signature");
  if (file.size() > kMaxSignedTarget) {
    VLOG_ERROR(tooLarge.arg(path).arg(kMaxSignedTarget));
    return false;
  }
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  qint64 total = 0;
  for (;;) {
    const qint64 got = file.read(piece.get(), kReadPiece);
    if (got < 0) {
      VLOG_ERROR(QStringLiteral("Error in reading %1: %2").arg(path, file.errorString()));
      return false;
    }
    if (got == 0) return true;
    total += got;
    if (total > kMaxSignedTarget) {
      VLOG_ERROR(tooLarge.arg(path).arg(kMaxSignedTarget));
      return false;
    }
    if (!digest(context, piece.get(), got)) return false;
  }
}

// The signature bytes of the header: the Base64 text from just after the
// first "Signature: " to one character before the last "Fingerprint
// Length", with every character outside the Base64 alphabet skipped.
QByteArray signatureOf(const QByteArray &header) {
  const int tag = header.indexOf(kSignatureTag);
  const int end = header.lastIndexOf(kFingerprintTag) - 1;
  if (tag < 0 || end < 0) return QByteArray();
  const int start = tag + kSignatureTag.size();
  QByteArray text;
  for (int i = start; i < end; ++i) {
    const char c = header.at(i);
    const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/' || c == '=';
    if (base64) text.append(c);
  }
  unsigned long size = 0;
  char *bytes = CGlobal::base64Decode(text.constData(), static_cast<unsigned long>(text.size()), &size);
  if (bytes == nullptr) return QByteArray();
  const QByteArray signature(bytes, static_cast<int>(size));
  std::free(bytes);
  return signature;
}

}  // namespace

bool CGlobal::verifyHashSignature(QString fileToVerify, QString signaturePath, QString publicKeyPath,
                                  bool keyIsSubjectPublicKeyInfo) {
  VLOG_INFO(QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                .arg(fileToVerify, signaturePath));
  if (!functionsResolved(keyIsSubjectPublicKeyInfo)) return false;
  const PkeyHolder key = readPublicKey(publicKeyPath, keyIsSubjectPublicKeyInfo);
  if (!key) return false;
  const DigestHolder context(g_OpenSSL_fptr_EVP_MD_CTX_create());
  if (!context) {
    VLOG_ERROR(QStringLiteral("Unable to initialize EVP context"));
    return false;
  }
  const int started =
      g_OpenSSL_fptr_EVP_DigestVerifyInit != nullptr
          ? g_OpenSSL_fptr_EVP_DigestVerifyInit(context.get(), nullptr, g_OpenSSL_fptr_EVP_sha512(), nullptr,
                                                key.get())
          : g_OpenSSL_fptr_EVP_DigestInit(context.get(), g_OpenSSL_fptr_EVP_sha512(), nullptr);
  if (started != 1) {
    VLOG_ERROR(QStringLiteral("Verify init mdctx failed"));
    return false;
  }

  QFile signatureFile(signaturePath);
  if (!signatureFile.open(QIODevice::ReadOnly)) {
    VLOG_ERROR(QStringLiteral("Error opening the hash signature file at %1").arg(signaturePath));
    return false;
  }
  const QByteArray content = signatureFile.readAll();
  signatureFile.close();
  const int marker = content.indexOf(kMarker);
  const QByteArray header = marker < 0 ? content : content.left(marker);
  const QByteArray signedPart = marker < 0 ? QByteArray() : content.mid(marker);

  if (!digest(context.get(), signedPart.constData(), signedPart.size())) return false;
  if (!digestTarget(context.get(), fileToVerify)) return false;

  const QByteArray signature = signatureOf(header);
  const auto *signatureBytes = reinterpret_cast<const unsigned char *>(signature.constData());
  if (g_OpenSSL_fptr_EVP_DigestVerifyFinal != nullptr) {
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(context.get(), signatureBytes,
                                             static_cast<size_t>(signature.size())) == 1)
      return true;
    VLOG_ERROR(QStringLiteral("EVP_DigestVerifyFinal failure"));
    return false;
  }
  if (g_OpenSSL_fptr_EVP_VerifyFinal(context.get(), signatureBytes,
                                     static_cast<unsigned int>(signature.size()), key.get()) == 1)
    return true;
  VLOG_ERROR(QStringLiteral("EVP_VerifyFinal failure"));
  return false;
}

// ---------------------------------------------------------------------------
// SHA-512 digests

namespace {

// Large reads keep the digest at the speed of the hash, not of the calls.
constexpr qint64 kDigestBlock = 4 * 1024 * 1024;
constexpr unsigned int kSha512Bytes = 64;

// The digest of everything the open device yields, as lower-case
// hexadecimal; empty on any failure.
QString sha512OfDevice(QIODevice &device) {
  if (CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create == nullptr ||
      CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_free == nullptr || CGlobal::g_OpenSSL_fptr_EVP_sha512 == nullptr ||
      CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex == nullptr ||
      CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate == nullptr ||
      CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex == nullptr) {
    VLOG_ERROR(QStringLiteral("The crypto library offers no SHA-512 digest"));
    return QString();
  }
  const DigestHolder context(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create());
  if (!context || CGlobal::g_OpenSSL_fptr_EVP_DigestInit_ex(
                      context.get(), CGlobal::g_OpenSSL_fptr_EVP_sha512(), nullptr) != 1)
    return QString();
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDigestBlock]);
  if (!buffer) return QString();
  for (;;) {
    const qint64 got = device.read(buffer.get(), kDigestBlock);
    if (got < 0) return QString();
    if (got == 0) break;
    if (CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(got)) != 1)
      return QString();
  }
  unsigned char digest[kSha512Bytes];
  unsigned int size = 0;
  if (CGlobal::g_OpenSSL_fptr_EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != kSha512Bytes)
    return QString();
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), kSha512Bytes).toHex());
}

}  // namespace

QString CGlobal::sha512OfFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return sha512OfDevice(file);
}

QString CGlobal::sha512OfData(const QByteArray &data) {
  QByteArray copy(data);
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return QString();
  return sha512OfDevice(buffer);
}
