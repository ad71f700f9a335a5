// The application object's service side: the daemon with its polling loop,
// the automatic pass with the controller-queue automatic mode, the recovery
// of an interrupted initialisation, and the update manager's automatic mode
// with its helpers (which the automatic pass does not enter).

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <climits>
#include <exception>

#include "CGlobal.h"
#include "CLogger.h"
#include "CQORVATOOLSApplication.h"
#include "Constants.h"
#include "SameWord.h"
#include "UpdateMode.h"
#include "app/CCommandExecutorFactory.h"
#include "app/StartupRetry.h"
#include "commands/CCommandExecutor.h"
#include "commands/CommandIds.h"
#include "deploy/ApplicationHooks.h"

namespace {

namespace updatemode = vantis::updatemode;

const int kServiceAuditCategory = 7;
const int kDefaultPollingMinutes = 5;
const int kSchedulePollingMs = 600000;
const int kMinuteMs = 60000;
// The self-update holds the automatic pass back for six hours at most, and
// its state is read from the controller every 30 s of polling time.
const std::int64_t kSelfUpdateHoldMs = 21599999;
const int kSelfUpdateRefreshMs = 30000;
const char kCredentialsRecord[] = "CVANTISBxoDetails";
const char kAdministrator[] = "OS Administrator";

// Command ids.
using vantis::commandid::kActivate;
using vantis::commandid::kDeploy;
using vantis::commandid::kDeployFinish;
using vantis::commandid::kDeployReboot;
using vantis::commandid::kRecover;
using vantis::commandid::kSchedule;
using vantis::commandid::kStage;
using vantis::commandid::kVerify;

// Runs one block of the service; what it throws is logged and the service
// goes on.
template <typename Block>
void guarded(Block block) {
  try {
    block();
  } catch (const std::exception &error) {
    VLOG_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(error.what())));
  } catch (...) {
    VLOG_INFO(QStringLiteral("Unknown application error\n"));
  }
}

void logService(const QString &text) {
  VANTIS_LOG_CATEGORY(CLogger::INFO, text, kServiceAuditCategory);
}

void flushAuditEntries() {
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
}

int readPollingMinutes(CVANTISMetadataInterface &facade) {
  return facade.getInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"));
}

// Builds the command's graph with an empty parameter list and runs it,
// announcing the run when it has a line for it; 1 when no executor was
// built (the factory has logged why).
RetCode runCommand(CQORVATOOLSApplication &app, int commandId, bool firstOutputFlag, bool queued,
                   const QString &announcement) {
  // A run inside the service holds the work lock for the command's life.
  const CQORVATOOLSApplication::ServiceWorkLock work(firstOutputFlag);
  CCommandExecutorFactory factory(app.metadataInterface(), app.risAdapter(), app.risInterface(),
                                  firstOutputFlag, app.isMarrik(), false, queued);
  QSharedPointer<CCommandExecutor> executor;
  if (factory.create(commandId, HIntentList(), executor, false) == 0 || executor.isNull()) return 1;
  if (!announcement.isEmpty()) VLOG_INFO(announcement);
  return executor->execute();
}

// The completed queued update's reboot bookkeeping: no reset is pending any
// more, and reboot options other than "IfNeeded" and "No" go back to the
// defaults.
void resetRebootBookkeeping(CVANTISMetadataInterface &facade) {
  facade.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), QStringLiteral("None"));
  const HSharedPtr options = facade.getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
  if (options.isNull()) return;
  bool found = false;
  const QString action = options->gs(QStringLiteral("Action"), found);
  if (action == QLatin1String("IfNeeded") || action == QLatin1String("No")) return;
  options->amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
  options->amm(QStringLiteral("DelaySeconds"), 60);
  options->amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
  facade.setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), options);
}

// What the pass does with the update mode the controller's data describe.
void actOnUpdateMode(CQORVATOOLSApplication &app, int mode) {
  CVANTISMetadataInterface &facade = app.metadataInterface();
  switch (mode) {
    case updatemode::kUndetermined:
      VLOG_ERROR(QStringLiteral("Not able to determine the update mode"));
      return;
    case updatemode::kQueueEmpty:
      facade.syncOStoQORVATools(true);
      VLOG_INFO(
          QStringLiteral("No action needed, firmware deployment request is empty and Bxo queue is empty."));
      return;
    case updatemode::kNotQueued:
      VLOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
      return;
    case updatemode::kPending:
    case updatemode::kRebootRequired:
    case updatemode::kInProgress:
      CQORVATOOLSApplication::takeOverQueuedUpdate(facade, mode);
      app.executeOstrelAutoMode();
      return;
    case updatemode::kCompleted:
      facade.syncOStoQORVATools(true);
      VLOG_INFO(QStringLiteral("No action needed, Bxo queued firmware/software update is completed."));
      resetRebootBookkeeping(facade);
      return;
    default:
      return;
  }
}

// The automatic pass up to its final flush. An interrupted initialisation
// comes first: until it is complete nothing else of the pass runs. Then a
// request that a cut-off run left behind is recovered.
void runAutomaticPass(CQORVATOOLSApplication &app) {
  if (QFileInfo::exists(CQORVATOOLSApplication::recoveryMarkerFile())) {
    if (CGlobal::isQORVAVANTISOnDemandRunning()) {
      VLOG_INFO(QStringLiteral("VANTIS initialization is being done by an onDemand command"));
      return;
    }
    if (app.recoverInitialisation() != 0) return;
  }
  app.recoverCutOffRequest(true);
  app.migrateProvider(true);
  app.setServiceState(QStringLiteral("Running"));
  CVANTISMetadataInterface &facade = app.metadataInterface();
  facade.syncFromRIS(true, true, true, true);
  const int mode = facade.checkUpdateMode();
  VLOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(mode));
  if (app.isMarrik()) facade.syncTaskSettingsFromTOLV();
  actOnUpdateMode(app, mode);
}

// The daemon from its start entry to the stopped state.
void runService(CQORVATOOLSApplication &app) {
  logService(QStringLiteral("Service started\n"));
  app.setServiceState(QStringLiteral("Running"));
  if (!CGlobal::writeLinuxServicePidToFile()) {
    VLOG_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
    return;
  }
  VLOG_INFO(QStringLiteral("Starting polling loop\n"));
  while (!CQORVATOOLSApplication::serviceTerminated()) {
    app.doPolling();
    app.waitForPollingInterval();
  }
  VLOG_INFO(QStringLiteral("In killSignalHandler(); received kill signal\n"));
  logService(QStringLiteral("Service stopped\n"));
  CGlobal::deleteLinuxServicePidFile();
  app.setServiceState(QStringLiteral("Stopped"));
  flushAuditEntries();
}

}  // namespace

// ---------------------------------------------------------------------------
// The queue modes' common step, on demand and in the service

void CQORVATOOLSApplication::takeOverQueuedUpdate(CVANTISMetadataInterface &facade, int mode) {
  facade.syncOStoQORVATools(true);
  const QString requestor = facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  if (mode == updatemode::kPending && vantis::same(requestor, QLatin1String(kAdministrator)))
    facade.clearNonOstrelMode();
}

// ---------------------------------------------------------------------------
// The daemon

void startOnLinuxAsService() {
  VLOG_INFO(QStringLiteral("VANTIS: startOnLinuxAsService\n"));
  auto *app = dynamic_cast<CQORVATOOLSApplication *>(QCoreApplication::instance());
  if (app == nullptr) {
    VLOG_ERROR(QStringLiteral("startOnLinuxAsService:pQORVAToolsApplication is NULL\n"));
    return;
  }
  CGlobal::closeStandardFds();
  CQORVATOOLSApplication::registerSignalhandler();
  guarded([app]() { runService(*app); });
}

// ---------------------------------------------------------------------------
// The polling step and the wait between steps

int CQORVATOOLSApplication::pollingInterval(int minutes, bool schedulePending) {
  if (schedulePending && minutes > 14) {
    VLOG_INFO(
        QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will happen in "
                       "every 10 minutes.")
            .arg(minutes));
    return kSchedulePollingMs;
  }
  // A setting too large for the counter waits as long as it can.
  if (minutes > INT_MAX / kMinuteMs) return INT_MAX;
  return minutes * kMinuteMs;
}

void CQORVATOOLSApplication::handOverStoredCredentials() {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(QLatin1String(kCredentialsRecord), found);
  if (!found || record.isNull()) return;
  bool present = false;
  if (record->gb(QStringLiteral("isread"), present)) return;
  m_metadataInterface.readBxoCredentials();
  if (setStoredCredentialsRead(true)) VLOG_INFO(QStringLiteral("Successfully set the isread flag to true"));
}

void CQORVATOOLSApplication::watchSelfUpdate(int &minutes) {
  const bool inProgress = isSelfUpdateInProgress();
  if (!inProgress) m_selfUpdateHoldExpired = false;
  if (!m_isselfUpdateTimerRunning) {
    // A self-update still reported after its six hours holds nothing back.
    if (!inProgress || m_selfUpdateHoldExpired) return;
    m_selfUpdateTimer.start();
    m_firstRun = false;
    m_isselfUpdateTimerRunning = true;
    return;
  }
  if (!inProgress) {
    m_isselfUpdateTimerRunning = false;
    return;
  }
  if (m_selfUpdateTimer.elapsedMilliseconds() > kSelfUpdateHoldMs) {
    m_isselfUpdateTimerRunning = false;
    m_selfUpdateHoldExpired = true;
    return;
  }
  if (m_timeElapsed < kSelfUpdateRefreshMs) return;
  // The self-update writes its progress to the controller's copies.
  m_metadataInterface.syncFromRIS(true, false, false, false);
  if (isSelfUpdateInProgress()) {
    VLOG_INFO(QStringLiteral(
        "Self update is in progress; waiting for completion before resuming normal auto mode execution.\n"));
    m_time.start();
    return;
  }
  VLOG_INFO(QStringLiteral(
      "Self update process is completed and VANTIS Service is going to resume the normal mode of operation"));
  m_isselfUpdateTimerRunning = false;
  minutes = 0;
}

void CQORVATOOLSApplication::doPolling() {
  handOverStoredCredentials();
  initializeDB();

  int minutes = kDefaultPollingMinutes;
  guarded([this, &minutes]() {
    minutes = readPollingMinutes(m_metadataInterface);
    watchSelfUpdate(minutes);
  });

  if (m_timeElapsed == 0) {
    if (m_isselfUpdateTimerRunning) {
      VLOG_INFO(QStringLiteral("Self update is in progress; skipping automode execution\n"));
    } else {
      VLOG_INFO(QStringLiteral("Running automode on service start\n"));
      guarded([this]() {
        logOSDetailsAndBxoDetails();
        executeAutoMode();
      });
    }
    VLOG_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(minutes));
    m_time.start();
  }

  const int interval = pollingInterval(minutes, m_metadataInterface.isScheduleRequest());
  if (m_timeElapsed >= interval) {
    VLOG_INFO(QStringLiteral("Polling interval reached\n"));
    if (!m_isselfUpdateTimerRunning) {
      VLOG_INFO(QStringLiteral("Running automode\n"));
      guarded([this]() { executeAutoMode(); });
    }
    m_time.start();
  }

  // Never 0 again after the first step.
  const std::int64_t elapsed = m_time.elapsedMilliseconds();
  m_timeElapsed = elapsed >= INT_MAX ? INT_MAX : static_cast<int>(elapsed) + 1;
}

void CQORVATOOLSApplication::waitForPollingInterval() {
  int minutes = kDefaultPollingMinutes;
  guarded([this, &minutes]() { minutes = readPollingMinutes(m_metadataInterface); });
  // The bound is in milliseconds: the loop ticks every few seconds and the
  // polling step times the interval itself.
  waitForTimeElapsedOrKillSignal(minutes > INT_MAX / 60 ? INT_MAX : minutes * 60);
}

// ---------------------------------------------------------------------------
// The automatic pass

QString CQORVATOOLSApplication::recoveryMarkerFile() { return vantis::deploy::recoveryMarkerFile(); }

void CQORVATOOLSApplication::executeAutoMode() {
  // Each pass picks the current log file, after its size rotation.
  CGlobal::unInitializeVANTISLogger();
  CGlobal::initializeVANTISLogger(QStringLiteral("vantisservice"));
  vantis::app::retryUnfinishedStartup(m_jsonInterface);
  runAutomaticPass(*this);
  flushAuditEntries();
}

int CQORVATOOLSApplication::ostrelAutoModeCommand(const QString &mode, const QString &requestor,
                                                  const QString &requestStatus) {
  const bool reboot = vantis::same(mode, QStringLiteral("autodeployreboot"));
  if (!reboot && !vantis::same(mode, QStringLiteral("autodeploy"))) return 0;
  const bool starts = vantis::same(requestor, QLatin1String(kAdministrator)) ||
                      vantis::sameAny(requestStatus, {"Staged", "Installing", "Scheduled"}) ||
                      (reboot && vantis::same(requestStatus, QStringLiteral("InstalledPendingReboot")));
  if (!starts) return 0;
  return reboot ? kDeployReboot : kDeploy;
}

RetCode CQORVATOOLSApplication::executeOstrelAutoMode() {
  if (CGlobal::isQORVAVANTISOnDemandRunning()) return 0;
  const QString mode = m_metadataInterface.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
    VLOG_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
    return 1;
  }
  if (vantis::same(mode, QStringLiteral("autostage"))) {
    VLOG_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
    VLOG_INFO(
        QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task queue "
                       "or change the auto mode to autodeploy or autodeployreboot."));
    return 0;
  }
  if (!vantis::sameAny(mode, {"autodeploy", "autodeployreboot"})) {
    VLOG_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
    return 1;
  }
  const QString status =
      m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const QString requestor =
      m_metadataInterface.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  const int command = ostrelAutoModeCommand(mode, requestor, status);
  if (command == 0) {
    VLOG_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                  .arg(requestor, status));
    return 1;
  }
  return runCommand(*this, command, true, true, QStringLiteral("Performing deployment\n"));
}

RetCode CQORVATOOLSApplication::recoverInitialisation() {
  VLOG_INFO(QStringLiteral("In CQORVATOOLSApplication::recoverInitialisation()"));
  return runCommand(*this, kDeployFinish, true, false,
                    QStringLiteral("Performing recovery of initialisation"));
}

// ---------------------------------------------------------------------------
// The update manager's automatic mode

RetCode CQORVATOOLSApplication::recover(bool firstOutputFlag) {
  return runCommand(*this, kRecover, firstOutputFlag, false, QString());
}

RetCode CQORVATOOLSApplication::executeSchedule() {
  return runCommand(*this, kSchedule, true, false, QString());
}

bool CQORVATOOLSApplication::runVerifyDetached() {
  VLOG_INFO(QStringLiteral("In CQORVATOOLSApplication::runVerifyDetached()"));
  const QString program = QCoreApplication::applicationFilePath();
  VLOG_INFO(QStringLiteral("In verify; programName=%1 ").arg(program));
  long long processId = 0;
  return CGlobal::runProcessDetached(QFileInfo(program).absolutePath(), program, {QStringLiteral("-verify")},
                                     processId);
}

RetCode CQORVATOOLSApplication::executeLegacyAutoMode() {
  m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
  const RetCode recovered = recover(true);
  if (recovered != 57 && recovered != 58 && recovered != 28) {
    VLOG_INFO(QStringLiteral("VANTIS Recovery failed"));
    return recovered;
  }

  const QString mode = m_metadataInterface.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  const QString state =
      m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  VLOG_INFO(QStringLiteral("mode=%1\n").arg(mode));
  VLOG_INFO(QStringLiteral("requestStatus=%1\n").arg(state));
  const bool verifying = vantis::sameAny(state, {"InstalledPendingReboot", "activating"});

  if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
    if (!verifying) {
      VLOG_INFO(QStringLiteral("Mode is set to ondemand; nothing to do"));
    } else if (runVerifyDetached()) {
      VLOG_INFO(QStringLiteral("detached verify process is performed successfully\n"));
    }
    return 0;
  }
  if (m_metadataInterface.isScheduleRequest()) return executeSchedule();

  const bool deployable = vantis::sameAny(state, {"pending", "staged", "Scheduled"});
  if (vantis::same(state, QStringLiteral("pending")) && vantis::same(mode, QStringLiteral("autostage")))
    return runCommand(*this, kStage, true, false, QStringLiteral("Performing staging\n"));
  if (deployable && vantis::same(mode, QStringLiteral("autodeploy")))
    return runCommand(*this, kDeploy, true, false, QStringLiteral("Performing deployment\n"));
  if (deployable && vantis::same(mode, QStringLiteral("autodeployreboot")))
    return runCommand(*this, kDeployReboot, true, false,
                      QStringLiteral("Performing deployment followed by reboot if needed"));
  if (!verifying) return 0;

  VLOG_INFO(QStringLiteral("calling verify or reboot if needed"));
  // A recorded time that is not a time ("None") means no reset is pending.
  const QDateTime recorded =
      QDateTime::fromString(m_metadataInterface.getString(QORVATOOLS_NS, QStringLiteral("LastBootUptime")),
                            QStringLiteral("yyyyMMddhhmmss"));
  QDateTime booted;
  if (recorded.isValid() && CGlobal::getLastBootTime(booted) && recorded.addSecs(5) < booted) {
    logService(QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
    return runCommand(*this, kVerify, true, false, QStringLiteral("Performing verification"));
  }
  if (vantis::same(mode, QStringLiteral("autodeployreboot")))
    return runCommand(*this, kActivate, true, false, QStringLiteral("Performing reboot"));
  return 0;
}

// ---------------------------------------------------------------------------
// The server generation, for the update manager's path

int CQORVATOOLSApplication::getSystemGeneration(QString &generation) {
  return CGlobal::getSystemGeneration(generation);
}

bool CQORVATOOLSApplication::isSerak10orHigher(const QString &generation) {
  QString number = generation;
  number.remove(QStringLiteral("Serak"), Qt::CaseInsensitive);
  bool ok = false;
  const int value = number.trimmed().toInt(&ok, 10);
  // A generation that cannot be read counts as a current one.
  return !ok || value > 9;
}
