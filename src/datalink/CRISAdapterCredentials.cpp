// The stored controller credentials of CRISAdapter: the login held in memory
// and handed to the session, the record CVANTISBxoDetails in the local store
// and the key file that protects its secrets.
//
// Invariant of the store: the key file holds the session key wrapped under
// the record's passphrase, and every secret in the record (password, key
// password) is encrypted under that session key. Both files are owner-only
// from creation and replaced whole, and no key or secret reaches the log.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "DataLinkLog.h"
#include "records/CVANTISBxoDetails.h"

#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

const char kRecordName[] = "CVANTISBxoDetails";

QString recordName() { return QString::fromLatin1(kRecordName); }

void wipe(QString &text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

// Releases a buffer of the credential scrambling after clearing it.
QString takeScrambled(char *buffer) {
  if (buffer == nullptr) return QString();
  const QString text = QString::fromUtf8(buffer);
  std::memset(buffer, 0, std::strlen(buffer));
  std::free(buffer);
  return text;
}

QString encoded(const QString &plain) {
  if (plain.isEmpty()) return QString();
  QByteArray bytes = plain.toUtf8();
  const QString text = takeScrambled(CGlobal::encodeCredentialData(bytes.constData()));
  bytes.fill('\0');
  return text;
}

// A text that is empty or fails its integrity check gives an empty text.
QString decoded(const QString &scrambled) {
  if (scrambled.isEmpty()) return QString();
  const QByteArray bytes = scrambled.toUtf8();
  return takeScrambled(CGlobal::decodeCredentialData(bytes.constData()));
}

QString member(const HSharedPtr &record, const char *name) {
  bool found = false;
  const QString value = record.isNull() ? QString() : record->gs(QLatin1String(name), found);
  return found ? value : QString();
}

HSharedPtr findRecord() {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(recordName(), found);
  return found ? record : HSharedPtr();
}

// What the store holds for the login; a change of any of these is a new
// login that the read at start must take.
QString storedLogin(const HSharedPtr &record) {
  QStringList parts;
  for (const char *name : {"username", "password", "certificatepath", "privatekeypath", "privatekeypassword"})
    parts << member(record, name);
  return parts.join(QChar(u'\n'));
}

// A stored secret in plain; one that does not decrypt is logged and given
// as an empty text, so that the other values are still handed on.
QString storedSecret(CCryptoInterfaceLinux &crypto, const HSharedPtr &record, const char *name, const char *what) {
  const QString cipher = member(record, name);
  QString plain;
  if (!cipher.isEmpty() && crypto.decrypt(cipher, plain) != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to decrypt bxo %1").arg(QLatin1String(what)));
    plain.clear();
  }
  return plain;
}

}  // namespace

// ---------------------------------------------------------------------------
// Held values

void CRISAdapter::setBxoCredentials(const QString &user, const QString &password) {
  m_userName = encoded(user);
  wipe(m_password);
  m_password = encoded(password);
  if (m_redfishlib) {
    m_redfishlib->setBxoCredentials(user, password);
    m_redfishlibCreated = true;
    return;
  }
  makeSessionUnderLock();
}

void CRISAdapter::setBxoCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                    const QString &keyPassword) {
  const bool changed =
      certificatePath != m_certificate || privateKeyPath != m_privateKey || keyPassword != m_keyPassword;
  m_certificate = certificatePath;
  m_privateKey = privateKeyPath;
  wipe(m_keyPassword);
  m_keyPassword = keyPassword;
  if (m_redfishlib) {
    m_redfishlib->setBxoCertificate(certificatePath, privateKeyPath, keyPassword);
    m_redfishlibCreated = true;
    // A session made with another login would otherwise go on under it,
    // and a test of the new certificate would pass whatever the controller
    // thinks of it.
    if (changed && lockQORVAREST() == 0) {
      m_redfishlib->loginAfresh();
      unlockQORVAREST();
    }
    return;
  }
  makeSessionUnderLock();
}

void CRISAdapter::getBxoCredentials(QString &user, QString &password) const {
  user = decoded(m_userName);
  password = decoded(m_password);
}

// The session's construction logs in: it must not overlap another process's
// controller calls. Without the lock the session is left to the next call,
// which makes it under the lock with the values held now.
void CRISAdapter::makeSessionUnderLock() {
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return;
  }
  m_redfishlibCreated = false;
  ensureRedfishLib();
  unlockQORVAREST();
}

void CRISAdapter::resetSession() {
  m_redfishlibCreated = false;
  m_crypto.reset();
  m_redfishlib.reset();
  m_loadedLogin.clear();
}

// ---------------------------------------------------------------------------
// Keys

bool CRISAdapter::prepareCredentialFolder() const {
  const QString folder = QFileInfo(m_aesKeyFile).absolutePath();
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
      RISLOG(ERROR, QStringLiteral("Unable to create the folder %1 of the stored Bxo credentials: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
      return false;
    }
  }
  if (!CGlobal::isTrustedPath(folder)) {
    RISLOG(ERROR, QStringLiteral("The folder %1 is not owned by this user or is writable by others; the Bxo "
                                 "credentials are not stored there. Make it a folder owned by the user running "
                                 "vantis with mode 0700")
                      .arg(folder));
    return false;
  }
  return true;
}

int CRISAdapter::initializeKeys() {
  RISLOG(INFO, QStringLiteral("Initializing keys"));
  m_crypto = std::make_unique<CCryptoInterfaceLinux>();
  RISLOG(DEBUG, QStringLiteral("Generate pass phrase using generateKey"));
  int result = m_crypto->generateKey(CCryptoInterface::PASSPHRASE_KEY);
  if (result != 0) return result;
  RISLOG(DEBUG, QStringLiteral("Generate AES key"));
  if ((result = m_crypto->generateKey(CCryptoInterface::SESSION_KEY)) != 0) return result;
  RISLOG(DEBUG, QStringLiteral("Export the AES key using passphrase"));
  QString wrapped;
  if ((result = m_crypto->exportKey(CCryptoInterface::SESSION_KEY, wrapped, true)) != 0) return result;
  RISLOG(DEBUG, QStringLiteral("Store AES key in file"));
  if (!prepareCredentialFolder() || !CGlobal::writeToFile(wrapped, m_aesKeyFile, true)) {
    RISLOG(ERROR, QStringLiteral("Failed to write AES key to file"));
    return 1;
  }
  RISLOG(DEBUG, QStringLiteral("Export the passphrase"));
  QString passphrase;
  result = m_crypto->exportKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
  if (result != 0) return result;
  RISLOG(DEBUG, QStringLiteral("Store passphrase in DB"));
  RISLOG(DEBUG, QStringLiteral("Store provider type %1 in DB").arg(0));
  result = updateBxoCredentialsToDB(passphrase, QString(), QString(), 0);
  wipe(passphrase);
  if (result != 0) {
    RISLOG(ERROR, QStringLiteral("Failed to update Bxo credentials to DB"));
    return result;
  }
  return 0;
}

int CRISAdapter::loadKeysAndCredentials(bool loadStoredValues) {
  m_crypto = std::make_unique<CCryptoInterfaceLinux>();
  const HSharedPtr record = findRecord();
  if (record.isNull()) return 1;
  QString passphrase = member(record, "passphrase");
  int result = m_crypto->importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
  wipe(passphrase);
  if (result != 0) {
    RISLOG(ERROR, QStringLiteral("Failed to import passphrase key"));
    return result;
  }
  QString wrapped;
  if (!CGlobal::readFromFile(wrapped, m_aesKeyFile)) {
    RISLOG(ERROR, QStringLiteral("Failed to read from AES file"));
    return 1;
  }
  result = m_crypto->importKey(CCryptoInterface::SESSION_KEY, wrapped.trimmed(), true);
  wipe(wrapped);
  if (result != 0) {
    RISLOG(ERROR, QStringLiteral("Failed to import session key"));
    return result;
  }
  if (!loadStoredValues) return 0;

  RISLOG(INFO, QStringLiteral("Loading bxo credentials"));
  const QString user = member(record, "username");
  QString password = storedSecret(*m_crypto, record, "password", "credentials");
  RISLOG(INFO, QStringLiteral("Loading bxo certificate"));
  const QString certificate = member(record, "certificatepath");
  const QString privateKey = member(record, "privatekeypath");
  QString keyPassword = storedSecret(*m_crypto, record, "privatekeypassword", "certificate");
  if (!certificate.isEmpty()) setBxoCertificate(certificate, privateKey, keyPassword);
  if (!user.isEmpty()) setBxoCredentials(user, password);
  wipe(password);
  wipe(keyPassword);
  m_loadedLogin = storedLogin(record);
  return 0;
}

// The files are the truth: whenever the key file has content its keys are
// imported afresh, so every secret stored under them stays readable.
int CRISAdapter::settleKeysForSave() {
  QString content;
  if (!CGlobal::readFromFile(content, m_aesKeyFile)) return initializeKeys();
  const bool empty = content.trimmed().isEmpty();
  wipe(content);
  if (empty) {
    RISLOG(INFO, QStringLiteral("File content is empty"));
    return initializeKeys();
  }
  const int result = loadKeysAndCredentials(false);
  if (result == 1) return initializeKeys();
  return result;
}

// ---------------------------------------------------------------------------
// Record writes

namespace {

// Non-empty texts replace their members; `isread` tells a running service
// to take the record again.
int writeRecord(const QStringList &names, const QStringList &values, int providerType, const char *what) {
  HSharedPtr record = findRecord();
  if (!record.isNull()) {
    RISLOG(INFO, QStringLiteral("DB contain Bxo %1, updating the entry").arg(QLatin1String(what)));
  } else {
    RISLOG(INFO, QStringLiteral("DB does not contain Bxo %1, creating a new entry").arg(QLatin1String(what)));
    record = HSharedPtr(new CVANTISBxoDetails());
  }
  for (int i = 0; i < names.size(); ++i)
    if (!values.at(i).isEmpty() && !record->amm(names.at(i), values.at(i))) return 1;
  if (providerType != 0) record->amm(QStringLiteral("providertype"), providerType);
  if (!record->amm(QStringLiteral("isread"), false)) return 1;
  bool written = false;
  CHIntent::updateJsonFile(record, recordName(), written);
  return written ? 0 : 1;
}

}  // namespace

int CRISAdapter::updateBxoCredentialsToDB(const QString &passphrase, const QString &user,
                                          const QString &encryptedPassword, int providerType) {
  if (!prepareCredentialFolder()) return 1;
  return writeRecord({QStringLiteral("passphrase"), QStringLiteral("username"), QStringLiteral("password")},
                     {passphrase, user, encryptedPassword}, providerType, "credentials");
}

int CRISAdapter::updateBxoCertificateInDB(const QString &passphrase, const QString &certificatePath,
                                          const QString &privateKeyPath, const QString &encryptedKeyPassword,
                                          int providerType) {
  if (!prepareCredentialFolder()) return 1;
  return writeRecord({QStringLiteral("passphrase"), QStringLiteral("certificatepath"),
                      QStringLiteral("privatekeypath"), QStringLiteral("privatekeypassword")},
                     {passphrase, certificatePath, privateKeyPath, encryptedKeyPassword}, providerType,
                     "certificate");
}

// ---------------------------------------------------------------------------
// Saving, the read at start and removal

namespace {

// An empty secret is stored as an empty text, leaving a stored one in place.
int encryptSecret(CCryptoInterfaceLinux &crypto, const QString &plain, QString &cipher) {
  cipher.clear();
  if (plain.isEmpty()) return 0;
  return crypto.encrypt(plain, cipher);
}

}  // namespace

int CRISAdapter::saveBxoCredentials(const QString &user, const QString &password) {
  if (!prepareCredentialFolder()) return 1;
  int result = settleKeysForSave();
  if (result != 0) return result;
  QString cipher;
  if ((result = encryptSecret(*m_crypto, password, cipher)) != 0) return result;
  if ((result = updateBxoCredentialsToDB(QString(), user, cipher, 0)) != 0) {
    RISLOG(ERROR, QStringLiteral("Failed to update Bxo credentials to DB"));
    return result;
  }
  setBxoCredentials(user, password);
  m_loadedLogin = storedLogin(findRecord());
  return 0;
}

int CRISAdapter::saveBxoCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                    const QString &keyPassword) {
  if (!prepareCredentialFolder()) return 1;
  int result = settleKeysForSave();
  if (result != 0) return result;
  QString cipher;
  if ((result = encryptSecret(*m_crypto, keyPassword, cipher)) != 0) return result;
  if ((result = updateBxoCertificateInDB(QString(), certificatePath, privateKeyPath, cipher, 0)) != 0) {
    RISLOG(ERROR, QStringLiteral("Failed to update Bxo certificate to DB"));
    return result;
  }
  setBxoCertificate(certificatePath, privateKeyPath, keyPassword);
  m_loadedLogin = storedLogin(findRecord());
  return 0;
}

// A login already loaded from the store is kept (result 1) while the store
// still holds that login; a login stored since (by another process, which
// sets isread false for this one) is loaded afresh.
int CRISAdapter::readBxoCredentials() {
  const HSharedPtr record = findRecord();
  const bool hasPair = !member(record, "username").isEmpty() && !member(record, "password").isEmpty();
  const bool hasCertificate = !member(record, "certificatepath").isEmpty();
  if (!QFileInfo::exists(m_aesKeyFile)) {
    if (!m_userName.isEmpty() || !m_password.isEmpty()) {
      m_userName.clear();
      wipe(m_password);
      resetSession();
    }
    return 0;
  }
  if (!hasPair && !hasCertificate) return 1;
  const bool held = hasPair ? !m_userName.isEmpty() && !m_password.isEmpty() : !m_certificate.isEmpty();
  if (m_crypto && held && m_loadedLogin == storedLogin(record)) return 1;
  if (m_crypto) {
    m_userName.clear();
    wipe(m_password);
    resetSession();
  }
  return loadKeysAndCredentials(true);
}

namespace {

// Blanks the members and writes the record; the key file goes when the
// record no longer holds a login of the other kind.
int blankRecord(const QStringList &names, const char *what, const char *otherKindMember, const QString &keyFile) {
  HSharedPtr record = findRecord();
  if (record.isNull()) {
    RISLOG(INFO, QStringLiteral("DB does not contain Bxo %1, doing nothing").arg(QLatin1String(what)));
    return 1;
  }
  RISLOG(INFO, QStringLiteral("DB contain Bxo %1, removing it").arg(QLatin1String(what)));
  for (const QString &name : names)
    if (!record->amm(name, QString())) return 1;
  bool written = false;
  CHIntent::updateJsonFile(record, recordName(), written);
  if (!written) return 1;
  RISLOG(INFO, QStringLiteral("In success"));
  if (member(record, otherKindMember).isEmpty()) CGlobal::deleteFile(keyFile);
  return 0;
}

}  // namespace

int CRISAdapter::removeBxoCredentials() {
  return blankRecord({QStringLiteral("username"), QStringLiteral("password")}, "credentials", "certificatepath",
                     m_aesKeyFile);
}

int CRISAdapter::removeBxoCertificate() {
  return blankRecord({QStringLiteral("certificatepath"), QStringLiteral("privatekeypath"),
                      QStringLiteral("privatekeypassword")},
                     "certificate", "username", m_aesKeyFile);
}
