/*
 * Makes, carries and applies two symmetric keys held as hexadecimal text. The data key encrypts
 * texts, while the passphrase key wraps the data key on its way out and unwraps it on its way in.
 * A key has to be generated or imported before use, and a plain import is stored as given, so its
 * form is tested when the key is used. The key size picks the cipher: with 16 bytes an object can
 * encrypt, with 32 bytes it can encrypt and decrypt.
 */
#include "CCryptoInterfaceLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"

namespace {

// The wrapped data key and the 32-byte form are padded to this size.
constexpr int kWrapUnit = 32;
constexpr int kAes128KeyBytes = 16;
constexpr int kAes256KeyBytes = 32;
// The random source is the host's own, never mapped under a test root.
const char kRandomDevice[] = "/dev/urandom";

// Overwrites a text that held key material before it is released.
void clearText(QString &text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

bool isHexText(const QString &text) {
  // Two characters make one byte, so an odd length is refused. An empty text passes, which is why
  // callers that need content test for it themselves.
  if (text.size() % 2 != 0) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return false;
  }
  return true;
}

// Whole AES-256 blocks of the wrapped and 32-byte forms, as hexadecimal.
bool isWholeUnits(const QString &hex) {
  // 64 characters are 32 bytes and pass; 96 characters are 48 bytes, whole AES blocks but not
  // whole units, and fail.
  return !hex.isEmpty() && isHexText(hex) && (hex.size() / 2) % kWrapUnit == 0;
}

bool isKeyOfSize(const QString &key, int bytes) {
  return key.size() == 2 * bytes && isHexText(key);
}

// Reads exactly `size` random bytes in one read; false with the reason logged.
bool readRandomBytes(std::vector<unsigned char> &bytes, int size) {
  const int fd = open(kRandomDevice, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    VLOG_ERROR(QStringLiteral("Unable to open /dev/urandom to generate the key"));
    return false;
  }
  bytes.assign(static_cast<size_t>(size), 0);
  ssize_t got = 0;
  // A signal may interrupt the read before any byte arrives, and that case is repeated. A short
  // count is not continued; it fails the comparison below.
  do {
    got = read(fd, bytes.data(), bytes.size());
  } while (got < 0 && errno == EINTR);
  const bool ok = got == static_cast<ssize_t>(size);
  if (!ok) VLOG_ERROR(QStringLiteral("Unable to read /dev/urandom"));
  close(fd);
  return ok;
}

QString toLowerHex(const std::vector<unsigned char> &bytes) {
  QString hex;
  hex.reserve(static_cast<int>(bytes.size()) * 2);
  for (const unsigned char byte : bytes) {
    hex.append(QLatin1Char(CGlobal::hexToCharLookup(byte >> 4)));
    hex.append(QLatin1Char(CGlobal::hexToCharLookup(byte & 0x0f)));
  }
  return hex;
}

}  // namespace

CCryptoInterfaceLinux::CCryptoInterfaceLinux() = default;

CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : m_keySize(keySize) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux() {
  clearText(m_passphraseKey);
  clearText(m_sessionKey);
}

int CCryptoInterfaceLinux::generateKey(int keyType) {
  if (keyType != SESSION_KEY && keyType != PASSPHRASE_KEY) {
    VLOG_ERROR(QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
    VLOG_ERROR(QStringLiteral("Failed to generate key"));
    return 1;
  }
  std::vector<unsigned char> bytes;
  // The size is tested first because a negative one would become a huge count in the cast to
  // size_t. The passphrase key is also made with m_keySize bytes, so a 16-byte object needs an
  // imported 32-byte passphrase key before it can wrap.
  if (m_keySize <= 0 || !readRandomBytes(bytes, m_keySize)) {
    VLOG_ERROR(QStringLiteral("Failed to generate key"));
    return 1;
  }
  QString &key = keyType == SESSION_KEY ? m_sessionKey : m_passphraseKey;
  // The old key is given up after the new bytes have been read, so a failed generation leaves it
  // usable.
  clearText(key);
  key = toLowerHex(bytes);
  // Unlike a plain memset before release, explicit_bzero is not optimised away.
  explicit_bzero(bytes.data(), bytes.size());
  return 0;
}

int CCryptoInterfaceLinux::destroyKey() {
  return 0;
}

int CCryptoInterfaceLinux::exportKey(int keyType, QString &out, bool wrap) {
  switch (keyType) {
    case PASSPHRASE_KEY:
      out = m_passphraseKey;
      return 0;
    case SESSION_KEY:
      if (!wrap) {
        out = m_sessionKey;
        return 0;
      }
      return wrapSessionKey(out);
    default:
      VLOG_ERROR(QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
      return 1;
  }
}

int CCryptoInterfaceLinux::importKey(int keyType, const QString &text, bool wrapped) {
  switch (keyType) {
    // Plain imports are not checked for length or digits here; a malformed key is refused later by
    // the operation that needs it.
    case PASSPHRASE_KEY:
      m_passphraseKey = text;
      return 0;
    case SESSION_KEY:
      if (!wrapped) {
        m_sessionKey = text;
        return 0;
      }
      return unwrapSessionKey(text);
    default:
      VLOG_ERROR(QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
      return 1;
  }
}

// The data key's bytes under the passphrase key (AES-256-CBC, zero IV),
// filled up to whole 32-byte units by the core routine.
int CCryptoInterfaceLinux::wrapSessionKey(QString &out) {
  QString wrapped;
  // The passphrase key must have 32 bytes whatever the size of the data key. The result goes to a
  // local text first, so `out` keeps its value on failure.
  if (m_sessionKey.isEmpty() || !isHexText(m_sessionKey) || !isKeyOfSize(m_passphraseKey, kAes256KeyBytes) ||
      !CGlobal::encryptAES256(m_sessionKey, m_passphraseKey, wrapped, true)) {
    VLOG_ERROR(QStringLiteral("Failed to encrypt the session key"));
    return 1;
  }
  out = wrapped;
  return 0;
}

// Every decrypted byte is kept (a 32-byte key may end in a byte that looks
// like filler); only a key size that the export filled loses its filler.
int CCryptoInterfaceLinux::unwrapSessionKey(const QString &text) {
  QString plainHex;
  if (!isWholeUnits(text) || !isKeyOfSize(m_passphraseKey, kAes256KeyBytes) ||
      !CGlobal::decryptAES256(text, m_passphraseKey, plainHex, true, false)) {
    VLOG_ERROR(QStringLiteral("Failed to decrypt the session key"));
    return 1;
  }
  // A 32-byte key fills its unit and is taken whole. A 16-byte key comes back as 32 bytes, the
  // last 16 of them 0x10: filler is 16, bytes 16 to 31 are compared, and the text is cut to 32
  // characters.
  if (m_keySize % kWrapUnit != 0) {
    const int bytes = plainHex.size() / 2;
    bool ok = false;
    const int filler = plainHex.right(2).toInt(&ok, 16);
    const QString fillerByte = plainHex.right(2);
    // Requiring filler < bytes leaves at least one key byte and keeps the loop's start index from
    // going negative.
    bool consistent = ok && filler >= 1 && filler < kWrapUnit && filler < bytes;
    for (int i = bytes - filler; consistent && i < bytes; ++i)
      consistent = plainHex.mid(2 * i, 2) == fillerByte;
    if (!consistent) {
      clearText(plainHex);
      VLOG_ERROR(QStringLiteral("Failed to decrypt the session key"));
      return 1;
    }
    plainHex.truncate(2 * (bytes - filler));
  }
  clearText(m_sessionKey);
  m_sessionKey = plainHex;
  clearText(plainHex);
  return 0;
}

bool CCryptoInterfaceLinux::hasSessionKey(const char *operation) const {
  // This is where an imported key of the wrong length or with other characters is caught, before
  // it reaches a cipher.
  if (isKeyOfSize(m_sessionKey, m_keySize)) return true;
  VLOG_ERROR(QStringLiteral("No session key of %1 bytes is available; %2 is not possible")
                 .arg(m_keySize)
                 .arg(QLatin1String(operation)));
  return false;
}

int CCryptoInterfaceLinux::encrypt(const QString &plain, QString &cipher) {
  if (m_keySize != kAes128KeyBytes && m_keySize != kAes256KeyBytes) {
    VLOG_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
  }
  if (!hasSessionKey("encryption")) return 1;
  // The two core routines report differently: the 16-byte one returns 0 for success, the 32-byte
  // one returns true.
  if (m_keySize == kAes128KeyBytes) return CGlobal::encrypt(plain, cipher, m_sessionKey) == 0 ? 0 : 1;
  QString out;
  if (!CGlobal::encryptAES256(plain, m_sessionKey, out, false)) return 1;
  cipher = out;
  return 0;
}

int CCryptoInterfaceLinux::decrypt(const QString &cipher, QString &plain) {
  if (m_keySize != kAes256KeyBytes) {
    VLOG_ERROR(QStringLiteral("Decryption with a key size of [%1] is not supported").arg(m_keySize));
    return 1;
  }
  if (!hasSessionKey("decryption")) return 1;
  QString out;
  // An empty or cut-off cipher text is refused before decryption, and `plain` is assigned after
  // success alone.
  if (!isWholeUnits(cipher) || !CGlobal::decryptAES256(cipher, m_sessionKey, out, false, true)) {
    VLOG_ERROR(QStringLiteral("Failed to decrypt the data"));
    return 1;
  }
  plain = out;
  clearText(out);
  return 0;
}
