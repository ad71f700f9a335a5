/*
 * Checks the controller version, collects a certificate path, a key path and an optional password,
 * then tries the login before storing it. execute drives the steps in that order and stops at the
 * first one that fails, so nothing is handed to the controller session until both files are known
 * to exist. The outcome of the store step travels through m_stored, which execute turns into its
 * return code. The password stays in a member between the prompt and the store step and is
 * overwritten afterwards, or at the latest in the destructor.
 */
#include "config/CAddCertificateCommandExecutor.h"

#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"

namespace {

const int kCertificateAuditCategory = 7;
const int kOldestGeneration = 5;
// Has to stay a float: a version 2.10 held in a float equals 2.1f, while the double 2.1 is
// slightly larger and would refuse it.
const float kOldestVersion = 2.1f;

bool fileIsPresent(const QString &path) {
  return !path.isEmpty() && QFileInfo(path).isFile();
}

// The login is stored for the service and later commands, which run in
// other folders: a path given relative to this command's folder is kept whole.
QString wholePath(const QString &path) {
  return QFileInfo(path).absoluteFilePath();
}

}  // namespace

// The adapter is kept as a reference and must outlive this object.
CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                               CVANTISMetadataInterface &metadata,
                                                               CRISAdapter &risAdapter,
                                                               const HIntentList &parameters)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_risAdapter(risAdapter),
      m_parameters(parameters) {}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor() { wipeKeyPassword(); }

void CAddCertificateCommandExecutor::wipeKeyPassword() {
  // clear alone would release the buffer with the characters still in it, so they are overwritten
  // first.
  m_privateKeyPassword.fill(QChar(0));
  m_privateKeyPassword.clear();
}

bool CAddCertificateCommandExecutor::isCommandAllowed() {
  int generation = 0;
  float version = 0.0f;
  QString message;
  // A version that cannot be read refuses the command too, but only the log tells so; the console
  // message below is for a version that is too old.
  if (m_risAdapter.getBxoFirmwareVersion(generation, version, message, false) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to get Bxo version"));
    return false;
  }
  VLOG_INFO(QStringLiteral("Bxo version is %1, %2").arg(generation).arg(version));
  if (generation >= kOldestGeneration && version >= kOldestVersion) return true;
  printUserMessage(
      QStringLiteral("Adding certificates is supported only for Bxo 5 with version greater than or equal to 2.10"),
      true, true, MSG_INFO, kCertificateAuditCategory);
  return false;
}

int CAddCertificateCommandExecutor::execute() {
  if (!isCommandAllowed()) return 15;
  bool found = false;
  // Only the first parameter is looked at. If it is missing or has another name, the path stays
  // empty and the file check below fails.
  if (!m_parameters.isEmpty() && !m_parameters.first().isNull() &&
      m_parameters.first()->gs(QStringLiteral("parameter_name"), found) == QLatin1String("FILENAME"))
    m_certificatePath = m_parameters.first()->gs(QStringLiteral("parameter_value"), found);
  if (!fileIsPresent(m_certificatePath)) {
    printUserMessage(QStringLiteral("The file %1 is not present in the provided location").arg(m_certificatePath),
                     false, true, MSG_ERROR, 0);
    return 1;
  }
  m_certificatePath = wholePath(m_certificatePath);
  if (!askForPrivateKey()) return 1;
  addCertificateToDB();
  // A refused or unstored login is a failure, whatever the message said.
  return m_stored ? 0 : 1;
}

bool CAddCertificateCommandExecutor::askForPrivateKey() {
  m_privateKeyPath = CGlobal::getContentFromConsole(QStringLiteral("Enter private key path :"), true).trimmed();
  if (!fileIsPresent(m_privateKeyPath)) {
    printUserMessage(QStringLiteral("The file %1 is not present in the provided location").arg(m_privateKeyPath),
                     false, true, MSG_ERROR, 0);
    return false;
  }
  m_privateKeyPath = wholePath(m_privateKeyPath);
  const QString answer =
      CGlobal::getContentFromConsole(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
          .trimmed();
  // An answer that contains "yes" in any case counts; after any other answer the password stays
  // empty and the key is used without one.
  if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
    QString typed = CGlobal::getContentFromConsole(QStringLiteral("Enter private key password :"), false);
    m_privateKeyPassword = typed.trimmed();
    // Overwrites the local string. The member keeps its text, because a QString detaches from
    // shared data before it is changed.
    typed.fill(QChar(0));
  }
  return true;
}

void CAddCertificateCommandExecutor::addCertificateToDB() {
  VLOG_INFO(QStringLiteral("Adding the certificate"));
  m_stored = false;
  // Must come before the access test, which is meant to try the session with this login.
  m_risAdapter.setBxoCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
  QString etag;
  QString message;
  if (!m_risAdapter.isBXOAccessible(etag)) {
    message = QStringLiteral(
        "Bxo connection was unsuccessful. Try again or verify Bxo is in CAC mode and that this certificate has been "
        "imported");
  } else if (m_risAdapter.saveBxoCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword) == 0) {
    m_stored = true;
    message = QStringLiteral(
        "Successfully connected to Bxo. Use the command vantis -clearcertificate to clear stored Bxo certificate.");
  } else {
    message = QStringLiteral("Error while saving certificate to database.");
  }
  // Done on success and failure alike. A second call would therefore send an empty password unless
  // askForPrivateKey ran again.
  wipeKeyPassword();
  // Told also when the console is otherwise quiet: the user waits for it.
  CGlobal::printOnConsole(message, true);
  VLOG_INFO(message);
}
