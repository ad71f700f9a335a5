/*
 * Turns verb calls into exchanges with the Bxo controller and their outcomes into RetCode values.
 * executeRedfishCall hands each verb to dispatch; REST verbs run on m_client over m_channel and
 * leave their reply in m_response, from which body, ETag and status are taken, while BLOB commands
 * open a channel of their own. A result that points to a lost session leads to a new channel, a
 * new login and one repeat of the call. The trust settings must be applied before the first
 * channel opens, which the constructor sees to. Warnings raised inside the library wait in a queue
 * shared under s_warningLock until a call has finished and flushes them.
 */
#include "CRedfishLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CAuditLog.h"
#include "CGlobal.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "PathRoot.h"
#include "ScopedFd.h"
#include "qorvasrv/Credentials.h"
#include "qorvasrv/Misc.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/PaskSecurity.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"
#include "qorvasrv/TREM.Cmd.GetOEM.h"
#include "qorvasrv/TREM.Cmd.GetStatus.h"

#define RLOG(type, message) DATALINK_LOG("src/redfishlib", CLogger::type, message)

namespace {

// Sent with POST, PATCH, PUT and DELETE; executeGet passes no headers at all.
const char kProviderIdHeader[] = "X-DRAL-RIS-PROVIDER-ID";
const char kTrustSettingsFile[] = "/etc/config/vantis/bxolink.json";
// The first two codes become RetCode 124 and 125. The third means that a reply did arrive, with an
// HTTP error status, so m_response can still be read after it.
const int kLibraryDriverMissing = -5;
const int kLibraryAccessDenied = -8;
const int kLibraryHttpError = -12;
// Refused transactions in a row after which the channel is replaced even
// where no login could be renewed.
const int kRefusedTransactionsBound = 3;

const char *providerId(bool isSerak10) {
  return isSerak10 ? "VANTIS-PROVIDER" : "QORVAVANTIS-PROVIDER";
}

// Overwrites the bytes before releasing them. data() detaches a shared array, so the overwriting
// reaches the secret only when no other QByteArray shares the buffer; callers pass conversions
// they have just made themselves.
void wipe(QByteArray &bytes) {
  if (!bytes.isEmpty()) std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
  bytes.clear();
}

// ---- Warnings of the channel library ----
// The library's handlers may run deep inside a channel exchange, where a
// WARN entry (which may start the audit hand-over over a channel) must not
// be posted; they only queue the text, and the session logs it afterwards.
std::mutex s_warningLock;
// Both containers are touched only under s_warningLock. The queue is emptied by each flush, while
// the set keeps every text already logged until the process ends.
std::vector<std::string> s_queuedWarnings;
std::set<std::string> s_loggedWarnings;

// Copies the text, so the library's pointer need not outlive the handler call. A null message is
// dropped.
void queueWarning(const char *message) {
  if (message == nullptr) return;
  std::lock_guard<std::mutex> guard(s_warningLock);
  s_queuedWarnings.emplace_back(message);
}
void onSecurityWarning(const char *message) { queueWarning(message); }
// The level is ignored: whatever the network layer reports is queued and later logged as WARN.
void onNetLog(unsigned /*level*/, const char *message) { queueWarning(message); }

// Every text is logged once per process: a long run that opens many
// channels to a controller with a self-signed certificate warns once.
bool takeWarningOnce(const std::string &text) {
  // The lock ends with this function, so the caller logs without holding it and a handler that
  // fires during the logging can still queue its text.
  std::lock_guard<std::mutex> guard(s_warningLock);
  return s_loggedWarnings.insert(text).second;
}

// An absent member gives the fallback silently, since each setting is optional. A member of
// another type, such as the text "true", the number 1 or null, also gives the fallback but is
// logged, so a mistyped setting does not go unnoticed.
bool readBoolMember(const QJsonObject &object, const char *name, bool fallback, const QString &path) {
  const auto value = object.value(QLatin1String(name));
  if (value.isUndefined()) return fallback;
  if (!value.isBool()) {
    RLOG(WARN, QStringLiteral("%1: %2 is not true or false; using %3")
                   .arg(path, QLatin1String(name), fallback ? QStringLiteral("true") : QStringLiteral("false")));
    return fallback;
  }
  return value.toBool();
}

// An empty result covers both an absent member and one of the wrong type; only the second is
// logged.
QString readStringMember(const QJsonObject &object, const char *name, const QString &path) {
  const auto value = object.value(QLatin1String(name));
  if (value.isUndefined()) return QString();
  if (!value.isString()) {
    RLOG(WARN, QStringLiteral("%1: %2 is not a text; using the host's trust store").arg(path, QLatin1String(name)));
    return QString();
  }
  return value.toString();
}

// The trust settings file, read when present and trusted; defaults otherwise.
struct TrustSettings {
  bool requireValidatedControllerCertificate = false;
  QString networkCaFile;
  bool acceptUnverifiedNetworkCertificate = false;
};

TrustSettings readTrustSettings(const QString &path) {
  TrustSettings settings;
  // A missing file is the normal case and is not logged.
  if (!QFile::exists(path)) return settings;
  if (!CGlobal::isTrustedPath(path)) {
    RLOG(WARN, QStringLiteral("Ignoring %1: it must be a regular file owned by this user and writable by "
                              "nobody else; the default trust settings are used")
                   .arg(path));
    return settings;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    RLOG(WARN, QStringLiteral("Could not read %1 (%2); the default trust settings are used").arg(path, file.errorString()));
    return settings;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  // A top-level array parses without an error, so the object test is needed as well; for such a
  // file the logged error string is the parser's text for no error.
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    RLOG(WARN, QStringLiteral("%1 is not a JSON object (%2); the default trust settings are used")
                   .arg(path, error.errorString()));
    return settings;
  }
  const QJsonObject object = document.object();
  // Members are judged one by one: a mistyped one falls back alone and the others still take
  // effect.
  settings.requireValidatedControllerCertificate =
      readBoolMember(object, "RequireValidatedControllerCertificate", false, path);
  settings.networkCaFile = readStringMember(object, "NetworkCaFile", path);
  settings.acceptUnverifiedNetworkCertificate =
      readBoolMember(object, "AcceptUnverifiedNetworkCertificate", false, path);
  return settings;
}

// The parts of a BLOB command text: exact option words (without case), each
// followed by exactly one non-empty token.
struct BlobForm {
  // key and file tell whether the form needs "--key" and "-f". Every form needs "--namespace", so
  // that has no flag.
  const char *operation;
  CRedfishLib::BlobCommand::Operation kind;
  bool key;
  bool file;
};
const BlobForm kBlobForms[] = {
    {"--list", CRedfishLib::BlobCommand::List, false, false},
    {"--delete", CRedfishLib::BlobCommand::Delete, true, false},
    {"--read", CRedfishLib::BlobCommand::Read, true, true},
    {"--write", CRedfishLib::BlobCommand::Write, true, true},
};

// Looks at the first word only and ignores its case. A text that starts with a blank has an empty
// first word and matches no form. The pointer leads into the static table, so it stays valid and
// must not be freed.
const BlobForm *blobFormOf(const QString &commandText) {
  const QString first = commandText.section(QLatin1Char(' '), 0, 0);
  for (const BlobForm &form : kBlobForms)
    if (first.compare(QLatin1String(form.operation), Qt::CaseInsensitive) == 0) return &form;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Trust settings and library warnings

void CRedfishLib::applyChannelTrustSettings() {
  static std::once_flag once;
  // Later calls return at once, and a call made while the first still runs waits for it, so no
  // session goes on with half the settings applied.
  std::call_once(once, [] {
    // The handlers go in first, so a warning raised while the settings are being applied is queued
    // too.
    PaskSetSecurityWarningHandler(&onSecurityWarning);
    qorvasrv::SetNetLogHandler(&onNetLog);
    const QString path = vantis::rootedPath(QString::fromLatin1(kTrustSettingsFile));
    const TrustSettings settings = readTrustSettings(path);
    PaskSetRequireValidatedCertificate(settings.requireValidatedControllerCertificate);
    qorvasrv::TlsTrustSettings tls;
    tls.caFile = settings.networkCaFile.toStdString();
    tls.acceptUnverified = settings.acceptUnverifiedNetworkCertificate;
    qorvasrv::SetTlsTrustSettings(tls);
    RLOG(INFO, QStringLiteral("Channel trust settings: RequireValidatedControllerCertificate=%1, "
                              "NetworkCaFile=\"%2\", AcceptUnverifiedNetworkCertificate=%3")
                   .arg(settings.requireValidatedControllerCertificate ? "true" : "false", settings.networkCaFile,
                        settings.acceptUnverifiedNetworkCertificate ? "true" : "false"));
  });
}

void CRedfishLib::flushLibraryWarnings() {
  std::vector<std::string> queued;
  {
    std::lock_guard<std::mutex> guard(s_warningLock);
    // The queue is taken over under the lock and logged after its release. Logging a WARN may
    // start a channel exchange whose handler queues a text again; with the mutex still held, that
    // would deadlock. Texts queued meanwhile wait for the next flush.
    queued.swap(s_queuedWarnings);
  }
  for (const std::string &text : queued)
    if (takeWarningOnce(text)) RLOG(WARN, QString::fromStdString(text));
}

// The single arg call fills every %1 in the text, so the settings file is named twice from one
// argument.
QString CRedfishLib::refusedCertificateMessage() {
  if (!PaskWasCertificateRefused()) return QString();
  return QStringLiteral(
             "The secured channel to Bxo was refused: the controller's certificate did not validate against "
             "/etc/bxo-ca.pem or /etc/bmc-ca.pem, and RequireValidatedControllerCertificate is set in %1. "
             "Install the controller's CA certificate as /etc/bxo-ca.pem, or set "
             "RequireValidatedControllerCertificate to false in %1")
      .arg(QLatin1String(kTrustSettingsFile));
}

// Only 125 can stem from a refused certificate. The text shares the once-per-process set with the
// library warnings, so repeated refusals log it a single time, as ERROR.
void CRedfishLib::reportRefusedChannel(RetCode result) {
  if (result != 125) return;
  const QString text = refusedCertificateMessage();
  if (!text.isEmpty() && takeWarningOnce(text.toStdString())) RLOG(ERROR, text);
}

// ---------------------------------------------------------------------------
// Construction and login

CRedfishLib::CRedfishLib(const QString &userName, const QString &password, bool isSerak10,
                         const QString &certificate, const QString &privateKey, const QString &keyPassword)
    : m_userName(userName),
      m_password(password),
      m_certificate(certificate),
      m_privateKey(privateKey),
      m_keyPassword(keyPassword),
      m_isSerak10(isSerak10) {
  // Must precede the channel creation and the login below, so that the first channel already opens
  // under the configured certificate rules.
  applyChannelTrustSettings();
  // Held for the object's life: the library closes every channel when its
  // last user terminates, and this object keeps its channel between calls.
  PaskInitialize(nullptr);
  m_channel.Create(0);
  m_headers.AddHeader(kProviderIdHeader, providerId(m_isSerak10), true);
  // A failed login is only logged and the object is still built. A later call that ends in 124 or
  // 22 tries the login again.
  if (login(false) != 0) RLOG(ERROR, QStringLiteral("Unable to login to Bxo"));
  flushLibraryWarnings();
}

// Teardown runs against the order of construction: the logout still needs the open channel, and
// the channel is closed before the library is released. The flush comes last to catch warnings
// raised by these steps.
CRedfishLib::~CRedfishLib() {
  m_client.Logout();
  m_channel.Close();
  PaskTerminate();
  flushLibraryWarnings();
}

int CRedfishLib::closeChannel() {
  const int result = m_channel.Close();
  RLOG(INFO, QStringLiteral("Channel close return code is %1").arg(result));
  return result;
}

// The new channel is created only when the old one closed with 0; otherwise the close code is
// returned and nothing is created.
int CRedfishLib::renewChannel() {
  int result = m_channel.Close();
  if (result == 0) result = m_channel.Create(0);
  RLOG(INFO, QStringLiteral("Channel create return code is %1").arg(result));
  if (result != 0) RLOG(ERROR, QStringLiteral("Failed to create channel"));
  return result;
}

// Tries the certificate first, when there is one, then user name and password, unless the
// controller is in production mode. With neither certificate nor user name it only binds the
// client to the local channel. The result stays -1 when a user name is held without a password or
// certificate, as no attempt is made then.
int CRedfishLib::login(bool relogin) {
  // Paired with the PaskTerminate at the end. The constructor's own PaskInitialize is still in
  // force, so that terminate does not close m_channel.
  PaskInitialize(nullptr);
  if (relogin) closeChannel();
  renewChannel();
  int result = -1;
  bool tryPassword = true;
  if (!m_certificate.isEmpty()) {
    RLOG(INFO, QStringLiteral("Passing available Bxo certificate to login"));
    // The credentials structure holds bare pointers into these arrays, so they must live until
    // Login has returned.
    QByteArray certificate = m_certificate.toUtf8();
    QByteArray privateKey = m_privateKey.toUtf8();
    QByteArray keyPassword = m_keyPassword.toLocal8Bit();
    QORVASRV_CREDENTIALS credentials;
    credentials.CredentialType = QORVASRV_CREDENTIALS_CERTIFICATE;
    credentials.pszCertificateFile = certificate.data();
    credentials.pszPrivateKeyFile = privateKey.data();
    // No key password is passed as a null pointer, not as an empty text.
    credentials.pszKeyPassword = keyPassword.isEmpty() ? nullptr : keyPassword.data();
    m_client.UseLocalServer(&m_channel);
    result = m_client.Login(&credentials);
    wipe(keyPassword);
    // The password is a fallback: it is tried only when the certificate login failed and a user
    // name is known.
    tryPassword = result != 0 && !m_userName.isEmpty();
  } else if (m_userName.isEmpty()) {
    RLOG(INFO, QStringLiteral("Performing login"));
    result = m_client.UseLocalServer(&m_channel);
    tryPassword = false;
  }
  if (tryPassword && !m_password.isEmpty()) {
    QString state;
    getBxoSecurityState(state);
    // An unknown state leaves the text empty, which differs from "Production", so the password is
    // tried then as well. For example, state 3 withholds it, while state 4 or an unlisted one
    // passes it on.
    if (state != QLatin1String("Production")) {
      // The password login starts on a new channel instead of the one that the state query and a
      // failed certificate login have used.
      closeChannel();
      renewChannel();
      RLOG(INFO, QStringLiteral("Passing available Bxo credentials to login"));
      m_client.UseLocalServer(&m_channel);
      QByteArray user = m_userName.toUtf8();
      QByteArray password = m_password.toUtf8();
      result = m_client.Login(user.constData(), password.constData());
      // Only this UTF-8 copy is wiped; m_password stays, because a later re-login needs it.
      wipe(password);
    } else {
      RLOG(INFO, QStringLiteral("Bxo is in production mode, not passing credentials"));
      // The result is now that of the binding alone and replaces the code of a certificate login
      // that failed before.
      result = m_client.UseLocalServer(&m_channel);
    }
  }
  if (!m_isSerak10) m_client.SetOmitODataVersion(true);
  RLOG(INFO, QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
  PaskTerminate();
  return result;
}

int CRedfishLib::loginAfresh() {
  m_client.Reset();
  return login(true);
}

void CRedfishLib::setBxoCredentials(const QString &userName, const QString &password) {
  if (userName.isEmpty() || password.isEmpty()) return;
  m_userName = userName;
  m_password = password;
}

void CRedfishLib::setBxoCertificate(const QString &certificate, const QString &privateKey,
                                    const QString &keyPassword) {
  RLOG(INFO, QStringLiteral("In setBxoCertificate of redfishlib"));
  m_certificate = certificate;
  m_privateKey = privateKey;
  if (!keyPassword.isEmpty()) m_keyPassword = keyPassword;
}

// ---------------------------------------------------------------------------
// Verb calls

RetCode CRedfishLib::convertLibqorvasrvRedfishCodeToRetCode(int libraryCode) {
  if (libraryCode == 0) return 0;
  if (libraryCode == kLibraryDriverMissing) return 124;
  if (libraryCode == kLibraryAccessDenied) return 125;
  // All other codes become 1, including -12. Where a reply arrived, executeRedfishCall and
  // executeUpdateGZip replace that 1 with the code validateOutput finds for the HTTP status.
  return 1;
}

RetCode CRedfishLib::validateOutput(const QString &operation, int httpStatus, const QByteArray &body) {
  RLOG(INFO, QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(operation).arg(httpStatus));
  RetCode result = 0;
  // These two verbs have no HTTP status of their own, so there is nothing to judge.
  if (operation.compare(RESTGOOEY, Qt::CaseInsensitive) == 0 ||
      operation.compare(RESTDOWNLOADCOMP, Qt::CaseInsensitive) == 0)
    return 0;
  switch (httpStatus) {
    case 200:
      // A GET must bring a JSON object: status 200 with an empty body or a plain text, without any
      // opening brace, gives 23 instead of 0.
      result = (operation == RESTGET && !body.contains('{')) ? 23 : 0;
      break;
    case 201: result = 0; break;
    case 412: result = 17; break;
    case 500: result = 18; break;
    // 204 has a code of its own, 20 and not 0, so callers can tell a success without content from
    // one with a body.
    case 204: result = 20; break;
    case 400: result = 21; break;
    case 401: result = 22; break;
    case 404: result = 72; break;
    case 415: result = 99; break;
    // Statuses without a code of their own, such as 202 or 403, share 32. executeRedfishCall
    // recognises 403 by the kept status instead.
    default: result = 32; break;
  }
  RLOG(INFO, QStringLiteral("Return value from validateOutput() is %1").arg(result));
  return result;
}

// True when the client's latest transaction brought a reply, be it a success or an HTTP error.
// After any other code, m_response is not read as this call's answer.
bool CRedfishLib::receivedReply() const {
  return m_client.GetResult() == 0 || m_client.GetResult() == kLibraryHttpError;
}

// Gives the text between the first pair of quotes, or the whole value when it has none. Without an
// ETag header the result is a null string.
QString CRedfishLib::replyETag() const {
  for (const qorvasrv::HttpHeader &header : m_response.headers) {
    // The length test is needed because comparing four characters alone would also accept longer
    // names that begin with them. Header names are compared without case, as HTTP demands.
    if (header.first.size() != 4 || qstrnicmp(header.first.c_str(), "ETag", 4) != 0) continue;
    const QString value = QString::fromUtf8(header.second.c_str());
    const int open = value.indexOf(QLatin1Char('"'));
    if (open < 0) return value;
    const int close = value.indexOf(QLatin1Char('"'), open + 1);
    // For W/"3F2A" the quotes are at 2 and 7, so mid(3, 4) gives 3F2A and the weak mark is
    // dropped. When the closing quote is missing, -1 takes everything after the opening one.
    return value.mid(open + 1, close < 0 ? -1 : close - open - 1);
  }
  return QString();
}

// Matches the verb without case. The parameters change meaning with it: for a component download,
// uri is the file name and body the local destination; for a BLOB command, uri is the whole
// command text. Only the BLOB branch writes to output here; REST replies stay in m_response.
RetCode CRedfishLib::dispatch(const QString &operation, const QString &uri, const QString &body,
                              QByteArray &output) {
  if (operation.compare(RESTGET, Qt::CaseInsensitive) == 0) return executeGet(uri);
  if (operation.compare(RESTPOST, Qt::CaseInsensitive) == 0) return executeUpdate(QStringLiteral("POST"), uri, body);
  if (operation.compare(RESTPATCH, Qt::CaseInsensitive) == 0)
    return executeUpdate(QStringLiteral("PATCH"), uri, body);
  if (operation.compare(RESTPUT, Qt::CaseInsensitive) == 0) return executeUpdate(QStringLiteral("PUT"), uri, body);
  if (operation.compare(RESTDELETE, Qt::CaseInsensitive) == 0) return executeDelete(uri);
  if (operation.compare(RESTDOWNLOADCOMP, Qt::CaseInsensitive) == 0) return executeDownloadComp(uri, body);
  if (operation.compare(RESTGOOEY, Qt::CaseInsensitive) == 0) return executeBlobOperation(uri, output);
  RLOG(ERROR, QStringLiteral("The provided operation does not correspond to any of the existing calls"));
  return -1;  // marks an unknown verb; reported as 1
}

// Runs the call, derives the result and what the last-call accessors report, then decides whether
// the session must be renewed. The recursion with depth 1 is the only repeat, so a request is sent
// at most twice.
RetCode CRedfishLib::executeRedfishCall(const QString &operation, const QString &uri, const QString &body,
                                        QByteArray &output, QString &etag, int retryDepth) {
  RLOG(INFO, QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2").arg(operation, uri));
  RetCode result = dispatch(operation, uri, body, output);
  // An unknown verb counts as not REST, because no transaction ran and the client's result would
  // belong to an earlier call.
  const bool restVerb = operation.compare(RESTGOOEY, Qt::CaseInsensitive) != 0 &&
                        operation.compare(RESTDOWNLOADCOMP, Qt::CaseInsensitive) != 0 && result != -1;
  if (result == -1) result = 1;
  if (restVerb) {
    if (receivedReply()) {
      etag = replyETag();
      output = QByteArray(m_response.body.c_str());  // up to the first NUL byte
      // The status gives a finer code than the library did: a 404 reported as -12 came back from
      // dispatch as 1 and becomes 72 here.
      result = validateOutput(operation, m_response.statusCode, output);
    } else {
      // Without a reply the caller must not keep an ETag from an earlier call.
      etag.clear();
    }
  }
  flushLibraryWarnings();
  reportRefusedChannel(result);
  // Both values are set before the Reset and login below, because receivedReply depends on the
  // client's latest result. BLOB commands, downloads and unknown verbs store 0.
  m_lastHttpStatus = restVerb && receivedReply() ? m_response.statusCode : 0;
  m_lastCallRefusedLogin = result == 22 || result == 125 || m_lastHttpStatus == 403;

  // 124 and 22 always renew the session. 125 does so only when there is a login to present, a full
  // user name and password or a certificate; without one it has to reach the bound of refusals.
  // BLOB commands and downloads give just 0 or 1 and so never renew.
  bool renew = result == 124 || result == 22;
  if (result == 125)
    renew = (!m_userName.isEmpty() && !m_password.isEmpty()) || !m_certificate.isEmpty();
  // Called even when renew is already true, since it also keeps the count of refusals.
  if (channelRefusesEverything(result)) renew = true;
  if (!renew) return result;
  m_refusedInARow = 0;

  m_client.Reset();
  if (login(true) != 0) {
    RLOG(ERROR, QStringLiteral("Unable to login to Bxo"));
    flushLibraryWarnings();
    // The result of the first attempt is returned, not the login's code, and output keeps the
    // reply body if there was one.
    return result;
  }
  flushLibraryWarnings();
  // A repeat that fails in the same way still renews the login, so the next call starts on a new
  // session, but it is not sent a third time.
  if (retryDepth > 0) return result;
  // Drops the body of the refused attempt, which would otherwise remain in output if the repeat
  // gets no reply.
  output.clear();
  return executeRedfishCall(operation, uri, body, output, etag, 1);
}

// Whether the channel has refused too many transactions in a row to be used
// on: one that refuses everything is closed and a new one opened.
bool CRedfishLib::channelRefusesEverything(RetCode result) {
  // Any result other than 125 starts the count again. Without credentials, three calls that each
  // end in 125 count 1, 2, 3, and the third brings the new channel; a single 404 in between sets
  // it back to 0.
  m_refusedInARow = result == 125 ? m_refusedInARow + 1 : 0;
  if (m_refusedInARow < kRefusedTransactionsBound) return false;
  RLOG(WARN,
       QStringLiteral("The channel to Bxo refused %1 transactions in a row; closing it and opening a new one")
           .arg(m_refusedInARow));
  return true;
}

// Logs a failed transaction and converts its code. A null body means there is nothing to show, as
// for DELETE and the compressed PUT, while an empty body of an update is not null and is still
// logged.
RetCode CRedfishLib::transactionResult(int libraryCode, bool isWrite, const QByteArray &body) {
  if (libraryCode == 0) return 0;
  RLOG(ERROR, QString::fromLatin1(isWrite ? "Error value from Transaction is : %1 and error name is is %2"
                                     : "Error value from Transaction is : %1 and error name is %2")
                  .arg(libraryCode)
                  .arg(QString::fromUtf8(redfish::GetErrorMessage(libraryCode))));
  // Bodies carry addresses (virtual-media images, baselines) that may hold a
  // user name and password; those never reach the log.
  if (isWrite && !body.isNull())
    RLOG(INFO, QStringLiteral("Content provided for the Transaction is : %1")
                   .arg(CAuditLog::redactSecrets(QString::fromUtf8(body))));
  // The status fields are read only after this code, since other failures bring no reply.
  if (m_client.GetResult() == kLibraryHttpError) {
    RLOG(ERROR, QStringLiteral("HTTP status: %1").arg(m_response.statusCode));
    RLOG(INFO, QStringLiteral("HTTP status output is: %1").arg(QString::fromUtf8(m_response.statusText.c_str())));
  }
  return convertLibqorvasrvRedfishCodeToRetCode(libraryCode);
}

// Called directly, this reports the transaction alone: an HTTP error comes back as 1, and the
// status code is judged only by executeRedfishCall.
RetCode CRedfishLib::executeGet(const QString &uri) {
  const QByteArray path = uri.toUtf8();
  const int code = m_client.Transaction("GET", path.constData(), nullptr, nullptr, 0, &m_response);
  return transactionResult(code, false, QByteArray());
}

RetCode CRedfishLib::executeUpdate(const QString &method, const QString &uri, const QString &body) {
  const QByteArray verb = method.toUtf8();
  const QByteArray path = uri.toUtf8();
  const QByteArray text(body.toUtf8().constData());  // up to the first NUL byte
  const int code = m_client.Transaction(verb.constData(), path.constData(), &m_headers, text.constData(),
                                        static_cast<std::size_t>(text.size()), &m_response);
  return transactionResult(code, true, text);
}

RetCode CRedfishLib::executeDelete(const QString &uri) {
  const QByteArray path = uri.toUtf8();
  const int code = m_client.Transaction("DELETE", path.constData(), &m_headers, nullptr, 0, &m_response);
  return transactionResult(code, true, QByteArray());
}

// Sends a document that is already compressed; nothing is compressed here. The headers are built
// locally, because adding the gzip encoding to m_headers would mislabel every later plain update.
// What lastHttpStatus and lastCallRefusedLogin report is left as the last verb call set it.
RetCode CRedfishLib::executeUpdateGZip(const QString &uri, const char *data, qint64 length, bool isSerak10) {
  qorvasrv::HttpHeaders headers;
  headers.AddHeader(kProviderIdHeader, providerId(isSerak10), true);
  headers.AddHeader("Content-Encoding", "gzip", true);
  headers.AddHeader("Content-Type", "application/json", true);
  const QByteArray path = uri.toUtf8();
  // A zero or negative length is sent as an empty body with a null pointer, so a negative value
  // never turns into a huge unsigned size.
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  const int code = m_client.Transaction("PUT", path.constData(), &headers, size > 0 ? data : nullptr, size, &m_response);
  flushLibraryWarnings();
  if (code == 0) return validateOutput(RESTPUT, m_response.statusCode, QByteArray(m_response.body.c_str()));
  // The null body keeps the compressed bytes out of the log.
  const RetCode result = transactionResult(code, true, QByteArray());
  // An error status still tells what went wrong (415: the service refused
  // the compressed document), which a bare failure would hide from callers.
  if (code == kLibraryHttpError) return validateOutput(RESTPUT, m_response.statusCode, QByteArray(m_response.body.c_str()));
  return result;
}

// ---------------------------------------------------------------------------
// Component download and BLOB commands

int CRedfishLib::executeDownloadComp(const QString &fileName, const QString &localPath) {
  RLOG(INFO, QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(fileName, localPath));
  const QByteArray name = fileName.toUtf8();
  const QByteArray path = localPath.toUtf8();
  if (Bxo::GetFileFromRepo(nullptr, name.constData(), path.constData()) == 0) return 0;
  RLOG(ERROR, QStringLiteral("Error while downloading component %1 from repository").arg(fileName));
  return 1;
}

// Splits at single blanks and demands the exact number of pieces, so a doubled blank or a path
// with a blank is refused. Values with blanks have to go through executeBlobCommand, which takes
// them separately.
bool CRedfishLib::getParameters(const QString &commandText, BlobCommand &command) {
  const BlobForm *form = blobFormOf(commandText);
  if (form == nullptr) return false;
  const QStringList pieces = commandText.split(QLatin1Char(' '));
  // The operation word and the namespace pair make 3, and each further option adds its word and
  // value: "--list" needs 3 pieces, "--delete" 5, "--read" and "--write" 7.
  const int expected = 3 + (form->key ? 2 : 0) + (form->file ? 2 : 0);
  if (pieces.size() != expected) return false;
  BlobCommand parsed;
  parsed.operation = form->kind;
  int i = 1;
  // Reads pieces i and i + 1 without a range test, relying on the count checked above: with 7
  // pieces i is 1, 3 and 5.
  auto take = [&pieces, &i](const char *option, QString &value) {
    if (pieces[i].compare(QLatin1String(option), Qt::CaseInsensitive) != 0 || pieces[i + 1].isEmpty()) return false;
    value = pieces[i + 1];
    i += 2;
    return true;
  };
  // The order of the options is fixed: key, then namespace, then file. The same options in another
  // order are refused.
  if (form->key && !take("--key", parsed.key)) return false;
  if (!take("--namespace", parsed.nameSpace)) return false;
  if (form->file && !take("-f", parsed.localPath)) return false;
  // Assigned only after everything has matched, so a refused text leaves the caller's command
  // unchanged.
  command = parsed;
  return true;
}

int CRedfishLib::executeBlobOperation(const QString &commandText, QByteArray &output) {
  // Looked up here, apart from the parsing, so that an unknown operation and a known one with bad
  // arguments get different log entries.
  const BlobForm *form = blobFormOf(commandText);
  if (form == nullptr) {
    RLOG(ERROR, QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(commandText));
    return 1;
  }
  BlobCommand command;
  if (!getParameters(commandText, command)) {
    if (form->kind == BlobCommand::Read)
      RLOG(ERROR, QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
    RLOG(ERROR, QStringLiteral("Incomplete or malformed BLOB command: %1").arg(commandText));
    return 1;
  }
  return executeBlobCommand(command, output);
}

RetCode CRedfishLib::executeBlobCommand(const BlobCommand &command, QByteArray &output) {
  // Checked again although parsed texts are complete, because the program's own callers fill the
  // command by hand. List ignores key and path, and Delete ignores the path.
  bool complete = !command.nameSpace.isEmpty();
  if (command.operation != BlobCommand::List) complete = complete && !command.key.isEmpty();
  if (command.operation == BlobCommand::Read || command.operation == BlobCommand::Write)
    complete = complete && !command.localPath.isEmpty();
  if (!complete) {
    if (command.operation == BlobCommand::Read)
      RLOG(ERROR, QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
    else
      RLOG(ERROR, QStringLiteral("Incomplete BLOB command: a namespace, key or file is missing"));
    return 1;
  }
  // The braces below end the channel's life before PaskTerminate runs, so no channel object
  // outlives this use of the library.
  PaskInitialize(nullptr);
  // Stays 1 when the channel cannot be created or the controller does not answer the ping.
  int result = 1;
  {
    // A channel of its own leaves m_channel, and with it the REST session, untouched.
    PASK::Channel channel(0);
    if (channel.lastResult != 0) {
      RLOG(ERROR, QStringLiteral("Can't create channel for."));
    } else if (PaskPing(channel.handle) != 0) {
      RLOG(ERROR, QStringLiteral("Can't communicate with Bxo."));
    } else {
      switch (command.operation) {
        case BlobCommand::List: result = executeListingBlobNamespace(&channel, command, output); break;
        case BlobCommand::Delete: result = executeDeleteBlobNamespace(&channel, command); break;
        case BlobCommand::Read: result = executeReadingFromBlob(&channel, command); break;
        case BlobCommand::Write: result = executeWritingToBlob(&channel, command); break;
      }
    }
    channel.Close();
  }
  PaskTerminate();
  flushLibraryWarnings();
  return result;
}

namespace {
// Two codes have a text of their own; the rest are logged by number, and a failed listing also
// names its namespace.
void logBlobFailure(std::uint32_t code, const QString &nameSpace, bool listing) {
  if (code == Bxo::BLOB::kInvalidArgument) {
    RLOG(ERROR, QStringLiteral("Invalid namespace: %1").arg(nameSpace));
  } else if (code == Bxo::BLOB::kTransactionFailed) {
    RLOG(ERROR, QStringLiteral("TREM error during BLOB operation"));
  } else {
    if (listing) RLOG(ERROR, QStringLiteral("Can't list namespace: %1").arg(nameSpace));
    RLOG(ERROR, QStringLiteral("BLOB Store error code = %1").arg(code));
  }
}
}  // namespace

int CRedfishLib::executeListingBlobNamespace(PASK::Channel *channel, const BlobCommand &command, QByteArray &output) {
  const QByteArray nameSpace = command.nameSpace.toUtf8();
  ustl::vector<ustl::string> names;
  const std::uint32_t code = Bxo::BLOB::List(channel, nameSpace.constData(), names);
  if (code != Bxo::BLOB::kSuccess) {
    logBlobFailure(code, command.nameSpace, true);
    return 1;
  }
  // Each name is appended with a line feed after it; what output held before stays in front. An
  // empty namespace adds nothing and still counts as success.
  for (const ustl::string &name : names) {
    output.append(name.c_str());
    output.append('\n');
  }
  return 0;
}

int CRedfishLib::executeDeleteBlobNamespace(PASK::Channel *channel, const BlobCommand &command) {
  const QByteArray nameSpace = command.nameSpace.toUtf8();
  const QByteArray key = command.key.toUtf8();
  const std::uint32_t code = Bxo::BLOB::Delete(channel, nameSpace.constData(), key.constData());
  if (code != Bxo::BLOB::kSuccess) {
    logBlobFailure(code, command.nameSpace, false);
    return 1;
  }
  RLOG(INFO, QStringLiteral("Name %1 deleted from %2").arg(command.key, command.nameSpace));
  return 0;
}

int CRedfishLib::executeReadingFromBlob(PASK::Channel *channel, const BlobCommand &command) {
  const QByteArray nameSpace = command.nameSpace.toUtf8();
  const QByteArray key = command.key.toUtf8();
  ustl::vector<std::uint8_t> data;
  // The whole BLOB is fetched into memory before the local file is opened, so a failed read does
  // not truncate a file that already exists there.
  const std::uint32_t code = Bxo::BLOB::Read(channel, nameSpace.constData(), key.constData(), data);
  if (code != Bxo::BLOB::kSuccess) {
    RLOG(ERROR, QStringLiteral("BLOB Read failed for %1, error code = %2").arg(command.key).arg(code));
    return 1;
  }
  // Never through a link that someone planted at the name; private from creation.
  const QByteArray path = QFile::encodeName(command.localPath);
  ScopedFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::size_t written = 0;
  // write may take fewer bytes than asked: of 10 bytes a first call may store 6, and the next one
  // continues at offset 6 with 4. An interrupted call is repeated; any other error ends the loop
  // and shows as a short count below. An empty BLOB skips the loop and leaves an empty file.
  while (fd.get() >= 0 && written < data.size()) {
    const ssize_t count = ::write(fd.get(), data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // The order matters: close is reached only when everything was written, and release first takes
  // the descriptor from ScopedFd so that it is not closed twice. The result of close is checked
  // because some file systems report a write error only then.
  if (fd.get() < 0 || written != data.size() || ::close(fd.release()) != 0) {
    RLOG(ERROR, QStringLiteral("Unable to write to file"));
    return 1;
  }
  return 0;
}

int CRedfishLib::executeWritingToBlob(PASK::Channel *channel, const BlobCommand &command) {
  const QByteArray nameSpace = command.nameSpace.toUtf8();
  const QByteArray key = command.key.toUtf8();
  // Read before anything changes on the controller: an unreadable file must
  // not leave an emptied BLOB behind that claims to be the upload.
  QFile file(command.localPath);
  if (!file.open(QIODevice::ReadOnly)) {
    RLOG(ERROR, QStringLiteral("Unable to read %1 for the BLOB %2: %3").arg(command.localPath, command.key, file.errorString()));
    return 1;
  }
  const QByteArray content = file.readAll();
  // readAll returns whatever it got before an error, so a partial content can be told from a full
  // one only by asking the file.
  if (file.error() != QFileDevice::NoError) {
    RLOG(ERROR, QStringLiteral("Unable to read %1 for the BLOB %2: %3").arg(command.localPath, command.key, file.errorString()));
    return 1;
  }
  std::uint32_t code = Bxo::BLOB::Create(channel, nameSpace.constData(), key.constData());
  if (code != Bxo::BLOB::kSuccess) {
    RLOG(ERROR, QStringLiteral("BLOB Create failed for %1, error code = %2").arg(command.key).arg(code));
    return 1;
  }
  code = Bxo::BLOB::Write(channel, nameSpace.constData(), key.constData(), content.constData(),
                          static_cast<std::size_t>(content.size()));
  if (code != Bxo::BLOB::kSuccess) {
    RLOG(ERROR, QStringLiteral("BLOB Write failed for %1, error code = %2").arg(command.key).arg(code));
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Controller queries

int CRedfishLib::getBxoSecurityState(QString &state) {
  // Asks over m_channel, so the channel must be open; login therefore renews it before calling
  // this.
  switch (Bxo::GetSecurityState(&m_channel)) {
    case 3:
      state = QStringLiteral("Production");
      RLOG(INFO, QStringLiteral("Bxo is in Production mode"));
      break;
    case 4:
      state = QStringLiteral("High Security");
      RLOG(INFO, QStringLiteral("Bxo is in High Security mode"));
      break;
    case 5:
      state = QStringLiteral("FIPS");
      RLOG(INFO, QStringLiteral("Bxo is in FIPS mode"));
      break;
    case 6:
      state = QStringLiteral("CNSA");
      RLOG(INFO, QStringLiteral("Bxo is in CNSA mode"));
      break;
    default: RLOG(INFO, QStringLiteral("Security State in Bxo is unknown")); break;
  }
  // An unlisted code leaves state as it was, so the result 1 means unknown only if the caller
  // passed an empty text, as login does.
  return state.isEmpty() ? 1 : 0;
}

namespace {
// The outputs are written only when the text matches: the first group becomes the generation, the
// second the version. An empty text fails silently, while one of another form is logged.
int parseFirmwareVersion(const ustl::string &text, int &generation, float &version) {
  if (text.empty()) return 1;
  static const QRegularExpression pattern(REGEX_REDFISH_BXO_VERSION);
  const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(text.c_str()));
  if (!match.hasMatch()) {
    RLOG(WARN, QStringLiteral("Unable to get firmwareversion"));
    return 1;
  }
  generation = match.captured(1).toInt();
  version = match.captured(2).toFloat();
  return 0;
}
}  // namespace

int CRedfishLib::getBxoFirmwareVersion(int &generation, float &version) {
  return parseFirmwareVersion(Bxo::GetFirmwareVersionString(&m_channel), generation, version);
}

// Passes no channel, so it can be called before any session object exists.
int CRedfishLib::getBxoFirmwareVersionStatic(int &generation, float &version) {
  return parseFirmwareVersion(Bxo::GetFirmwareVersionString(nullptr), generation, version);
}

// 0 means that the TPM is enabled and 1 that it is not, the reverse of a truth value.
int CRedfishLib::getTPMState() {
  return qorvasrv::System::IsTPMEnabled() ? 0 : 1;
}
