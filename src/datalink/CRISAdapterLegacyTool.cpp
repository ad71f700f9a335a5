// The legacy REST tool path of CRISAdapter: one request through the maker's
// REST command-line tool, the session the tool reuses, and the tool's output
// read as a RetCode. No operation of the program uses it; it gives the same
// codes as the session path for the same HTTP statuses.
//
// Secrets never reach the tool's command line (which every local user can
// read) nor the log: the encoded user name and password and the session
// token go on the tool's standard input; the session payload file is
// owner-only and removed after every run.

#include <QDir>
#include <QRegularExpression>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"

// Runs a request through an external program at most twice and turns the text it prints into a
// RetCode. Control starts in runQORVAREST, which takes the lock, has qorvarestPostSessions make a
// session when no token is held, builds the arguments, starts the tool through runTool and lets
// validateQORVARESTReturnCode judge the output. The token and the session location are kept in
// members, so one session serves later requests too. qorvarestPostSessions takes no lock of its
// own and relies on its caller for it.
#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

// Ten minutes for one run of the tool. A retried request can need two such runs, the wait between
// them and the session logins, all while the lock is held.
const int kToolLimitMs = 600000;
const int kFirstWaitMs = 9000;
const int kRuns = 2;
const int kAuditCategory = 7;
// Tells the tool to read the login and the session token from standard input.
const char kSecretsOnInput[] = "--stdin";

bool isOneOf(const QString &operation, std::initializer_list<const QString *> verbs, Qt::CaseSensitivity cs) {
  for (const QString *verb : verbs)
    if (operation.compare(*verb, cs) == 0) return true;
  return false;
}

// The BLOB and download verbs carry an argument text, not a URI.
bool isToolVerb(const QString &operation, Qt::CaseSensitivity cs) {
  return isOneOf(operation, {&RESTGOOEY, &RESTDOWNLOADCOMP}, cs);
}

// These codes come from HTTP 500 (18), HTTP 401 (22), a GET answered 200 without JSON (23) and an
// unrecognised status or failed tool verb (32). Others, such as 72 for a 404, are final at once.
bool retried(RetCode result) { return result == 18 || result == 22 || result == 23 || result == 32; }

// The tool's output as logged: no session token in either form it prints.
QString withoutTokens(const QString &text) {
  static const QRegularExpression header(QStringLiteral("X-Auth-Token: [\\w\\d]+"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression member(QStringLiteral("\"x-auth-token\"\\s*:\\s*\"[^\"]*\""),
                                         QRegularExpression::CaseInsensitiveOption);
  QString cleaned = text;
  cleaned.remove(header);
  // The key stays with an empty value so that logged JSON keeps its form: "X-Auth-Token" : "ab12"
  // becomes "x-auth-token":"".
  cleaned.replace(member, QStringLiteral("\"x-auth-token\":\"\""));
  return cleaned;
}

QString textMember(const HSharedPtr &record, const char *name, bool &found) {
  // Cleared first, so that a null record reports not found without gs being called.
  found = false;
  return record.isNull() ? QString() : record->gs(QLatin1String(name), found);
}

void logRetry() {
  if (CGlobal::gp_logger == nullptr) return;
  CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::INFO, QByteArrayLiteral("src/risadapter"), __LINE__,
                              QStringLiteral("Retrying qorvarest operation"), kAuditCategory, 3);
}

}  // namespace

RetCode CRISAdapter::validateQORVARESTReturnCode(const QString &operation, const QByteArray &output) {
  const QString text = QString::fromUtf8(output.constData());  // up to the first NUL byte
  static const QRegularExpression toolCode(QStringLiteral("BXOREST return code: (\\d+)"));
  static const QRegularExpression status(QStringLiteral("\\[([0-9]{3})\\]"));
  const QRegularExpressionMatch code = toolCode.match(text);
  const QString codeText = code.hasMatch() ? code.captured(1) : QString();
  // Tested before the verb and the HTTP status, so tool code 75 gives 110 for every operation.
  if (codeText == QLatin1String("75")) return 110;
  // For these verbs the tool's own code decides alone and no HTTP status is looked for; output
  // without a return code line gives 32.
  if (isToolVerb(operation, Qt::CaseInsensitive)) return codeText == QLatin1String("0") ? 0 : 32;
  const QRegularExpressionMatch found = status.match(text);
  // The first bracketed three-digit number counts: "[404]" gives 404 and so 72. Without one the
  // status is 0, which falls to the default 32.
  const int httpStatus = found.hasMatch() ? found.captured(1).toInt() : 0;
  switch (httpStatus) {
    // A GET must bring a body: 200 without any opening brace becomes 23, which runQORVAREST
    // retries, while the same output for another operation is a success.
    case 200: return operation == RESTGET && !text.contains(QLatin1Char('{')) ? 23 : 0;
    case 201: return 0;
    case 412: return 17;
    case 500: return 18;
    case 204: return 20;
    case 400: return 21;
    case 401: return 22;
    case 404: return 72;
    case 415: return 99;
    default: return 32;
  }
}

QString CRISAdapter::formPayloadFileName() const { return formPayloadFileName(QDateTime::currentDateTime()); }

QString CRISAdapter::formPayloadFileName(const QDateTime &at) const {
  // The milliseconds as a plain number (250, 7), whatever Qt's "z" gives.
  const QString time = at.toString(QStringLiteral("hh-mm-ss-")) + QString::number(at.time().msec());
  const QString name = QStringLiteral("%1_%2_%3_%4.txt")
                           .arg(PAYLOAD_FILENAME, at.toString(QStringLiteral("dd-MM-yyyy")), time,
                                CGlobal::isAuto ? QStringLiteral("service") : QStringLiteral("ondemand"));
  return CGlobal::writtenBesideProgram(name, m_appDirPath);
}

QByteArray CRISAdapter::toolSecrets(bool withSessionToken) const {
  QByteArray lines;
  // The login goes out only as a complete pair, in the encoded form in which setBxoCredentials
  // keeps it.
  if (!m_userName.isEmpty() && !m_password.isEmpty())
    lines += "username=" + m_userName.toUtf8() + "\npassword=" + m_password.toUtf8() + "\n";
  if (withSessionToken && !m_bxosessionid.isEmpty()) lines += "sessionid=" + m_bxosessionid.toUtf8() + "\n";
  return lines;  // the run adds the ending empty line
}

bool CRISAdapter::runTool(const QStringList &arguments, const QByteArray &secrets, QByteArray &output,
                          QByteArray &error) const {
  // Without a configured tool nothing is started, and callers see the same false as for a run that
  // did not finish. The exit code is not passed on either; callers judge the printed text.
  if (m_restToolPath.isEmpty()) return false;
  int exitCode = 0;
  QByteArray input = secrets;
  const bool finished = CGlobal::runProcess(m_restToolLogPath, m_restToolPath, arguments, input, output, error,
                                            exitCode, kToolLimitMs, QString(), false);
  input.fill('\0');
  return finished;
}

int CRISAdapter::qorvarestPostSessions() {
  CHIntent login;
  // With either half missing, both payload members become a single blank, so a user name is never
  // sent alone.
  const bool both = !m_userName.isEmpty() && !m_password.isEmpty();
  login.amm(QStringLiteral("UserName"), both ? m_userName : QStringLiteral(" "));
  login.amm(QStringLiteral("Password"), both ? m_password : QStringLiteral(" "));
  CHIntent payload;
  payload.amm(QStringLiteral("path"), m_sessionsUri);
  payload.amm(QStringLiteral("body"), HSharedPtr(new CHIntent(login)), false);
  const QString payloadFile = formPayloadFileName();

  int result = 1;
  QStringList arguments = {QStringLiteral("--nologo"), RESTPOST, payloadFile, QStringLiteral("--getheaders"),
                           QStringLiteral("--service")};
  RISLOG(INFO, QStringLiteral("Running qorvarest command with: %1").arg(arguments.join(QLatin1Char(' '))));
  // Tests the same pair as toolSecrets, so the flag is given exactly when login lines are on the
  // input; keep the two conditions in step.
  if (both) arguments << QStringLiteral("--enc");
  arguments << QLatin1String(kSecretsOnInput);
  QByteArray output, error;
  if (!CGlobal::writeToFile(payload.toJsonFromHIntent(), payloadFile, true)) {
    RISLOG(ERROR, QStringLiteral("Unable to write the session payload file %1").arg(payloadFile));
  } else if (!runTool(arguments, toolSecrets(false), output, error)) {
    RISLOG(INFO, QStringLiteral("Failed to execute qorvarest command"));
  } else {
    // Whatever the tool prints ahead of the JSON is skipped by parsing from the first brace. With
    // no brace the reply stays null and the method returns 1.
    const int open = output.indexOf('{');
    const HSharedPtr reply =
        open < 0 ? HSharedPtr() : CHIntent::toHIntentFromJson(QString::fromUtf8(output.constData() + open));
    if (!reply.isNull()) {
      bool found = false;
      m_bxosessionid = textMember(reply, "x-auth-token", found);
      RISLOG(INFO, found ? QStringLiteral("Setting the m_bxosessionid success")
                         : QStringLiteral("Setting the m_bxosessionid failed"));
      // The return code follows the location: without it the method returns 1, although the token
      // read just before stays held.
      m_sessionLocation = textMember(reply, "location", found);
      if (found) {
        RISLOG(INFO, QStringLiteral("Session location is : %1").arg(m_sessionLocation));
        result = 0;
      } else {
        RISLOG(INFO, QStringLiteral("Session location setting failed"));
      }
    }
  }
  // All branches above end here, a failed write included; an early return among them would leave
  // the login payload on disk.
  CGlobal::deleteFile(payloadFile);
  return result;
}

RetCode CRISAdapter::runQORVAREST(const QString &operation, const QString &uriOrArguments, QByteArray &output,
                                  bool binaryFile) {
  // Covers the session login, both runs and the wait between them. Without the lock the tool is
  // not started and the caller gets 1.
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return 1;
  }
  // Stays 1 when the first run of the tool fails; 1 is not a retried code, so the loop then ends.
  // If only the second run fails, the first run's code is returned.
  RetCode result = 1;
  int waitMs = kFirstWaitMs;
  const bool toolVerb = isToolVerb(operation, Qt::CaseInsensitive);
  for (int run = 1; run <= kRuns; ++run) {
    output.clear();
    QByteArray error;
    // The outcome is not checked: if no token was gained, the request still runs and toolSecrets
    // leaves out the session line.
    if (m_bxosessionid.isEmpty()) qorvarestPostSessions();
    QStringList arguments = {QStringLiteral("-v"), QStringLiteral("--nologo")};
    if (run == 2) arguments << QStringLiteral("-d");
    arguments << operation;
    if (!toolVerb) {
      arguments << uriOrArguments << QStringLiteral("--getheaders") << QStringLiteral("--response")
                << QStringLiteral("--service");
    } else {
      // Blanks separate the tool's arguments; a single word is one argument.
      if (uriOrArguments.contains(QLatin1Char(' ')))
        arguments << uriOrArguments.split(QLatin1Char(' '));
      else if (!uriOrArguments.isEmpty())
        arguments << uriOrArguments;
      if (binaryFile && operation.compare(RESTGOOEY, Qt::CaseInsensitive) == 0) arguments << REST_COMMAND_ARG_BINFILE;
    }
    if (!isOneOf(operation, {&RESTGET, &RESTGOOEY, &RESTDOWNLOADCOMP}, Qt::CaseSensitive))
      arguments << (m_isSerak10 ? QStringLiteral("--providerid=VANTIS-PROVIDER")
                                : QStringLiteral("--providerid=QORVAVANTIS-PROVIDER"));
    RISLOG(INFO, QStringLiteral("Running qorvarest command with: %1").arg(arguments.join(QLatin1Char(' '))));
    if (!m_userName.isEmpty() && !m_password.isEmpty()) arguments << QStringLiteral("--enc");
    arguments << QLatin1String(kSecretsOnInput);
    const bool withToken = !isToolVerb(operation, Qt::CaseSensitive);

    if (!runTool(arguments, toolSecrets(withToken), output, error)) {
      RISLOG(WARN, QStringLiteral("Failed to execute qorvarest command"));
    } else {
      output = QByteArray(output.constData());  // up to the first NUL byte
      result = validateQORVARESTReturnCode(operation, output);
      const QString text = QString::fromUtf8(output);
      // The new login does not change the result of this run; it replaces the token for the next
      // one. For example, a [401] with the expiry text gives 22, a session is made here, and the
      // second run sends its token.
      if (text.contains(QLatin1String("AutoLogin"), Qt::CaseInsensitive) ||
          text.contains(QLatin1String("Current session has expired or is invalid"), Qt::CaseInsensitive)) {
        RISLOG(INFO, QStringLiteral("AutoLogin is detected. VANTIS will now explicitly login to Bxo"));
        if (qorvarestPostSessions() != 0)
          RISLOG(ERROR, QStringLiteral("Failed to create session to Bxo"));
        else
          RISLOG(INFO, QStringLiteral("Bxo login successful"));
      }
      // Both texts pass through withoutTokens first, because the response headers requested above
      // can carry the session token.
      if (result != 0 && !output.isEmpty()) {
        RISLOG(INFO, QStringLiteral("Debug output from qorvarest: %1").arg(withoutTokens(text)));
        RISLOG(INFO, QStringLiteral("Error from qorvarest: %1").arg(withoutTokens(QString::fromUtf8(error))));
      }
    }
    // A first [500] gives 18, waits 9000 ms and runs again; a first [412] gives 17 and leaves at
    // once. The second run's code is final whatever it is.
    if (run == kRuns || !retried(result)) break;
    CGlobal::sleep(waitMs);
    logRetry();
    waitMs *= 2;
  }
  // The loop is left only by break or by its end, so the lock is released on each path; a return
  // inside the loop would keep it held.
  unlockQORVAREST();
  return result;
}
