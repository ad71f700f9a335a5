// Controller checks of CRISAdapter: TPM state, firmware level and its
// explanation on the console, security state, reachability, certificate-
// login settings, component download and the deletion of the legacy tool's
// REST session.

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"

// Answers questions about the controller's state for the rest of the program, by two routes. TPM
// state, firmware level and security state are asked of the session object, or of its static call,
// inside underLock; the managers read, the certificate settings, the download and the session
// deletion go through the adapter's REST call path, which takes the lock itself. The firmware
// result and the outcome of the last call then decide which explanation reaches the console. One
// flag, m_checkMessagePrinted, is shared by both printing methods, so the first text printed
// silences the later ones.
#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

// The oldest firmware the program works with: generation 4 at this version;
// every later generation.
const int kOldestGeneration = 4;
const float kOldestVersion = 2.3f;
// The same limit as kOldestVersion, in the form the console texts show; change the two together.
const char kOldestVersionText[] = "2.30";
const int kFirmwareTooOld = 25;

}  // namespace

// The queries of the controller that are not REST calls hold the lock for
// their whole length, as a REST call does.
template <typename Query>
int CRISAdapter::underLock(Query query) {
  // Without the lock the query is not run at all, so the caller's output variables keep their
  // earlier values.
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return 1;
  }
  const int result = query();
  unlockQORVAREST();
  return result;
}

int CRISAdapter::tpmCheck() {
  // The session object is made inside the query, because constructing it logs in to the controller
  // and that login must also happen under the lock.
  return underLock([this] { return ensureRedfishLib().getTPMState(); });
}

int CRISAdapter::getBxoFirmwareVersion(int &generation, float &version, QString & /*message*/,
                                       bool withoutSession) {
  // The static call needs no session object, so this branch neither creates one nor logs in.
  if (withoutSession)
    return underLock([&generation, &version] { return CRedfishLib::getBxoFirmwareVersionStatic(generation, version); });
  return underLock([this, &generation, &version] { return ensureRedfishLib().getBxoFirmwareVersion(generation, version); });
}

int CRISAdapter::getSecurityStatus(QString &state) {
  return underLock([this, &state] { return ensureRedfishLib().getBxoSecurityState(state); });
}

// A failed reading is passed on before any comparison, so the zero start values are never mistaken
// for old firmware. Generation 3 gives 25 at any version, generation 4 gives 25 at 2.2 and 0 at
// 2.3, and generation 5 gives 0 whatever its version.
int CRISAdapter::BxoversionAndFNLcheck(QString &message) {
  int generation = 0;
  float version = 0.0f;
  const int result = getBxoFirmwareVersion(generation, version, message, false);
  if (result != 0) return result;
  if (generation < kOldestGeneration) return kFirmwareTooOld;
  if (generation == kOldestGeneration && version < kOldestVersion) return kFirmwareTooOld;
  return 0;
}

// A channel refused for its certificate needs the CA file or the setting,
// not credentials: consulted before the credentials advice.
bool CRISAdapter::printRefusedCertificateMessage() {
  // The result tells whether a refusal exists, not whether it was printed now: a repeated call
  // still returns true, and the caller then stops before it queries the controller.
  const QString message = CRedfishLib::refusedCertificateMessage();
  if (message.isEmpty()) return false;
  if (!m_checkMessagePrinted) {
    m_checkMessagePrinted = true;
    CGlobal::printOnConsole(message, true);
  }
  return true;
}

void CRISAdapter::BxoversionAndFNLcheckMessaging() {
  if (printRefusedCertificateMessage()) return;
  QString message;
  const int result = BxoversionAndFNLcheck(message);
  const QString oldest = QLatin1String(kOldestVersionText);
  // The order of the cases matters: a firmware level that was read and found too old outranks a
  // missing driver, and only a Serak10 or later controller with the driver present gets the
  // explanation drawn from the last call.
  if (result == kFirmwareTooOld) {
    message = QStringLiteral("Current Bxo version is less than v%1. Upgrade Bxo firmware to v%1 or higher").arg(oldest);
  } else if (!CGlobal::isPASKDriverAvailable()) {
    message = QStringLiteral(
        "Bxo Channel Interface Driver is not installed; Vantis cannot function with out Bxo Channel Interface Driver");
  } else if (!m_isSerak10) {
    message = QStringLiteral("Unable to read Bxo version details. Ensure that Bxo version is v%1 or higher").arg(oldest);
  } else {
    message = controllerFailureMessage();
  }
  // Tested only after the text is chosen, so a repeated call still queries the controller and can
  // still write log lines, but prints nothing.
  if (m_checkMessagePrinted) return;
  m_checkMessagePrinted = true;
  CGlobal::printOnConsole(message, true);
  CGlobal::printOnConsole(QStringLiteral("The configuration changes for the command will be saved once the details are provided"),
                          true);
}

QString CRISAdapter::controllerFailureMessage() {
  static const char kCredentialsNeeded[] =
      "Bxo is in a higher security mode. Vantis needs credentials to communicate with Bxo. Use vantis -set "
      "bxousername=<username> bxopassword=<password> to set the Bxo credentials. If Bxo is in CAC mode, then use "
      "vantis -addcertificate <path_to_certificate_file> to set the certificate details";
  static const char kCommunicationFailed[] =
      "Communication to Bxo failed. If Bxo is configured in any of the higher security modes, then use vantis "
      "-set bxousername=<username> bxopassword=<password> to set the Bxo credentials. If Bxo is in CAC mode, then "
      "use vantis -addcertificate <path_to_certificate_file> to set the certificate details";
  // An error answer or no answer is no reason to ask for credentials that
  // may well be stored and valid.
  if (lastCallRefusedLogin()) {
    QString state;
    const bool production =
        getSecurityStatus(state) == 0 && state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0;
    if (!production) return QString::fromLatin1(kCredentialsNeeded);
  }
  // Without a session object the status is 0, which is logged as no answer.
  const int status = m_redfishlib ? m_redfishlib->lastHttpStatus() : 0;
  if (status != 0)
    RISLOG(ERROR,
           QStringLiteral("Communication to Bxo failed: the last call was answered with HTTP status %1")
               .arg(status));
  else
    RISLOG(ERROR, QStringLiteral("Communication to Bxo failed: the last call got no answer"));
  return QString::fromLatin1(kCommunicationFailed);
}

bool CRISAdapter::lastCallRefusedLogin() const {
  return m_redfishlib && m_redfishlib->lastCallRefusedLogin();
}

bool CRISAdapter::isBXOAccessible(QString &etag) {
  HSharedPtr record;
  // Only the result code counts; the record that was read is dropped on return.
  return funcRISGet(m_managersUri, record, etag, false) == 0;
}

int CRISAdapter::getCACStatus(bool &certificateLoginEnabled, bool &strictCACModeEnabled) {
  QByteArray output;
  QString etag;
  const RetCode result = performRIScalls(RESTGET, CERTIFICATE_URI, output, etag, CHIntent());
  if (result != 0) return result;
  // Parsing starts at the first brace, so any text ahead of the JSON object is skipped; a reply
  // without a brace gives 1.
  const int open = output.indexOf('{');
  if (open < 0) return 1;
  const QString text = QString::fromUtf8(output.mid(open));
  if (text.isEmpty()) return 1;
  const HSharedPtr record = CHIntent::toHIntentFromJson(text);
  if (record.isNull()) return 1;
  bool found = false;
  // A setting the reply lacks counts as disabled. Both values are gathered in locals and handed
  // over together, so every failure return above leaves the caller's flags as they were.
  const bool certificateLogin = record->gb(CERTIFICATE_LOGIN_ENABLED, found) && found;
  const bool strictCAC = record->gb(STRICT_CAC_MODE_ENABLED, found) && found;
  certificateLoginEnabled = certificateLogin;
  strictCACModeEnabled = strictCAC;
  RISLOG(INFO, QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                   .arg(certificateLogin ? 1 : 0)
                   .arg(strictCAC ? 1 : 0));
  return 0;
}

int CRISAdapter::executeDownloadCommand(const QString &componentUri, const QString &destinationPath, bool /*unused*/) {
  RISLOG(INFO, QStringLiteral("Performing component download from %1 to path %2").arg(componentUri, destinationPath));
  QByteArray output;
  QString etag;
  // The local destination path travels in the argument that otherwise carries the request body.
  return runRedfishLib(RESTDOWNLOADCOMP, componentUri, output, destinationPath, etag);
}

// The location may name the controller ("https://host/redfish/v1/..."); the
// REST link takes the path alone.
int CRISAdapter::deleteSession(QString &etag) {
  if (m_sessionLocation.isEmpty()) return 1;
  m_sessionLocation.remove(QStringLiteral("https://"));
  QString path = m_sessionLocation;
  if (!path.startsWith(QLatin1Char('/')) && path.contains(QLatin1Char('/')))
    path = path.mid(path.indexOf(QLatin1Char('/')));
  QByteArray output;
  const RetCode result = performRIScalls(RESTDELETE, path, output, etag, CHIntent());
  RISLOG(INFO, QStringLiteral("Session deleted succesfully"));
  return result;
}
