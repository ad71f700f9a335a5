// The application object: its members, the stop flag and signal handling,
// the service's wait, the service state, the self-update test and the OS
// and controller summary.

#include "CQORVATOOLSApplication.h"

#include <signal.h>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"

std::atomic<bool> CQORVATOOLSApplication::killSignalReceived{false};

namespace {

const int kServiceAuditCategory = 7;
const int kSummaryRowWidth = 100;
const char kCredentialsRecord[] = "CVANTISBxoDetails";

// Records the executable's folder as the program's before any member that
// may ask for it is built, and gives it to the REST client.
QString recordProgramFolder() {
  const QString folder = QCoreApplication::applicationDirPath();
  CGlobal::g_vantisBinDir.setPath(folder);
  return folder;
}

// A data row of the summary: "|" and the text, filled with blanks to 99
// characters and closed with "|".
QString summaryRow(const QString &text) {
  return (QLatin1Char('|') + text).leftJustified(kSummaryRowWidth - 1, QLatin1Char(' '), true) +
         QLatin1Char('|');
}

}  // namespace

CQORVATOOLSApplication::CQORVATOOLSApplication(int &argc, char **argv, bool isMarrik, bool isSerak10orHigher)
    : QCoreApplication(argc, argv),
      m_risAdapter(recordProgramFolder(), isMarrik, isSerak10orHigher),
      m_metadataInterface(m_risInterface, m_jsonInterface, isMarrik),
      m_risInterface(m_risAdapter, isMarrik),
      m_jsonInterface(isMarrik, isSerak10orHigher, m_risAdapter),
      m_isMarrik(isMarrik),
      m_isSerak10orHigher(isSerak10orHigher),
      m_argc(argc),
      m_argv(argv) {}

// The members go in reverse order: the stores before the facade that only
// refers to them, the REST client last.
CQORVATOOLSApplication::~CQORVATOOLSApplication() = default;

// ---------------------------------------------------------------------------
// Stop flag and signals

bool CQORVATOOLSApplication::registerSignalhandler() {
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, SIGUSR1);
  sigaddset(&unblocked, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);

  struct sigaction action {};
  action.sa_handler = &CQORVATOOLSApplication::killSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR1, &action, nullptr);
  return true;
}

void CQORVATOOLSApplication::killSignalHandler(int) { killSignalReceived.store(true); }

// ---------------------------------------------------------------------------
// Waits

void CQORVATOOLSApplication::waitForTimeElapsedOrKillSignal(int bound) {
  const vantis::ElapsedTimer stopwatch;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    vantis::sleepSeconds(5);
    if (stopwatch.elapsedMilliseconds() >= bound) return;
  } while (!serviceTerminated());
}

// ---------------------------------------------------------------------------
// Service state

bool CQORVATOOLSApplication::setStoredCredentialsRead(bool isRead) {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(QLatin1String(kCredentialsRecord), found);
  if (!found || record.isNull()) return false;
  if (!record->amm(QStringLiteral("isread"), isRead)) return false;
  bool written = false;
  CHIntent::updateJsonFile(record, QLatin1String(kCredentialsRecord), written);
  return written;
}

RetCode CQORVATOOLSApplication::setServiceState(const QString &state) {
  m_metadataInterface.readBxoCredentials();
  RetCode result = 0;
  const QString current = m_metadataInterface.getString(QORVATOOLS_NS, QStringLiteral("ServiceState"));
  if (!vantis::same(current, state))
    result = m_metadataInterface.setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), state);

  // The next service start hands the stored credentials to the REST client
  // again.
  if (state == QLatin1String("Stopped") && setStoredCredentialsRead(false))
    VLOG_INFO(QStringLiteral("Successfully set the isread flag to false"));
  return result;
}

// ---------------------------------------------------------------------------
// Self-update

bool CQORVATOOLSApplication::isSelfUpdateInProgress() {
  CVANTISMetadataInterface &facade = m_metadataInterface;
  const QString status = facade.getString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"));
  if (!vantis::same(status, QStringLiteral("None"))) return vantis::same(status, QStringLiteral("InProgress"));
  if (!facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"))) return false;

  auto updateManagerAlive = [&facade]() {
    const int processId = facade.getInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"));
    return processId >= 1 && CGlobal::isProcessRunning(processId);
  };
  if (m_risAdapter.isSerak10OrHigher() &&
      facade.getInteger(BXO_TASK_QUEUE, QStringLiteral("Members@odata.count")) > 0 &&
      vantis::same(facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor")),
                   QStringLiteral("OS Administrator")))
    return updateManagerAlive();
  if (vantis::same(facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")),
                   QStringLiteral("Installing")))
    return updateManagerAlive();
  return false;
}

// ---------------------------------------------------------------------------
// OS and controller summary

void CQORVATOOLSApplication::logOSDetailsAndBxoDetails() {
  const QString rule(kSummaryRowWidth, QLatin1Char('-'));
  QString rows;

  int generation = 0;
  float version = 0.0F;
  QString message;
  if (m_risAdapter.getBxoFirmwareVersion(generation, version, message, false) == 0) {
    rows += summaryRow(QStringLiteral("          %1: Bxo%2").arg(QStringLiteral("BXO Type")).arg(generation));
    rows += summaryRow(QStringLiteral("          %1: %2")
                           .arg(QStringLiteral("Firmware Version"), QString::number(version, 'f', 2)));
  }
  QString osName;
  QString osVersion;
  if (CGlobal::getOSDetails(osName, osVersion)) {
    rows += summaryRow(QStringLiteral("          %1: %2").arg(QStringLiteral("OS Name"), osName));
    rows += summaryRow(QStringLiteral("          %1: %2").arg(QStringLiteral("OS Version"), osVersion));
  }
  if (rows.isEmpty()) return;

  const QString entry = QStringLiteral("OS and Bxo details:\n") + rule + QLatin1Char('\n') + rows + rule;
  VANTIS_LOG_CATEGORY(CLogger::INFO, entry, kServiceAuditCategory);
}
