// The deploy executor after the update manager's run: the settings restore,
// the results in the system inventory, the post-deploy request state, the
// verification, the service for verification after the reboot, the reboot,
// the status file and the gathered logs.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISInterface.h"
#include "Clock.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "commands/CQORVAToolsReport.h"
#include "deploy/ApplicationHooks.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/DeployVerificationMark.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

using vantis::same;
using Executor = CInstallCommandExecutor::Executor;

const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kFailedToUpdateResults = QStringLiteral("Failed to update deploy results");
const QString kActivatedOffline =
    QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline");

void print(CCommandExecutor &executor, const QString &text, CCommandExecutor::MsgType kind) {
  executor.printUserMessage(text, true, true, kind, 0);
}

int writeOutcome(CCommandExecutor &executor, const QString &requestState, RetCode code) {
  return executor.setStatusAndMessageID(requestState, code, {}, false, {}, {}, QString());
}

RetCode deployFailedCode(bool debranded) {
  return debranded ? rc::kOSKELDeploymentFailed : rc::kQORVAOSKELDeploymentFailed;
}

// The results are marked activated at once in the special environment.
void activateOffline(CCommandExecutor &executor, CVANTISMetadataInterface &metadata,
                     const QString &stagingDirectory) {
  VLOG_INFO(kActivatedOffline);
  QString message;
  CInstallCommandExecutor::updateActivationResults(stagingDirectory, metadata, message);
  print(executor, message, CCommandExecutor::MSG_INFO);
}

// Whether the local copy holds the outcome just written: a controller that
// failed the write must not turn into a success that nothing records.
bool storedLocally(CVANTISMetadataInterface &metadata, const QString &requestState) {
  return metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")) == requestState;
}

// While the local copy still says "Activating" the mark stays, so that the
// next command's recovery runs the verification again.
void forgetVerificationOnceDecided(CVANTISMetadataInterface &metadata) {
  if (storedLocally(metadata, QStringLiteral("Activating"))) {
    VLOG_ERROR(QStringLiteral("The verification's outcome is not stored; the next command verifies again"));
    return;
  }
  vantis::deploy::forgetDeployVerification();
}

// The status file and the console's pointer to it; false when the file
// could not be written (the console then says why).
bool reportStatusFile(CCommandExecutor &executor, CVANTISMetadataInterface &metadata) {
  QString message;
  if (CInstallCommandExecutor::printStatusToFile(metadata, message)) {
    print(executor, message, CCommandExecutor::MSG_INFO);
    return true;
  }
  print(executor, message, CCommandExecutor::MSG_ERROR);
  print(executor, QStringLiteral("For more details use vantis -status command"), CCommandExecutor::MSG_INFO);
  return false;
}

// A run whose work succeeded but whose status file was not written does not
// end as a success: the user was not given the file.
int withStatusFile(int result, bool statusFileWritten) {
  if (statusFileWritten || (result != rc::kSuccess && result != 0)) return result;
  return rc::kFailure;
}

// Run result 2 or 4 outside the special environment: verify at once.
int verifyNow(CCommandExecutor &executor, CVANTISMetadataInterface &metadata,
              const Executor &verifyExecutor) {
  // The mark goes first: a run cut short after "Activating" is then told
  // from an activation's, and its verification is run again.
  vantis::deploy::recordDeployVerification(metadata.getString(QORVATOOLS_NS, QStringLiteral("Verify")));
  // Written for the verification to find; a failure shows in its result.
  writeOutcome(executor, QStringLiteral("Activating"), rc::kSuccess);
  VLOG_INFO(QStringLiteral("reboot not required"));
  VLOG_INFO(QStringLiteral("verifying before moving the state to activated"));
  const bool statusFileWritten = reportStatusFile(executor, metadata);
  const int verified = verifyExecutor.isNull() ? 1 : verifyExecutor->execute();
  if (verified == rc::kSuccess) {
    const int written = writeOutcome(executor, QStringLiteral("Activated"), rc::kSuccess);
    if (storedLocally(metadata, QStringLiteral("Activated")))
      print(executor, QStringLiteral("Deployment successful"), CCommandExecutor::MSG_INFO);
    forgetVerificationOnceDecided(metadata);
    return withStatusFile(written != 0 ? written : rc::kSuccess, statusFileWritten);
  }
  const int written = writeOutcome(executor, QStringLiteral("ActivateFailed"), verified);
  forgetVerificationOnceDecided(metadata);
  return written != 0 ? written : rc::kActivationFailed;
}

// Run result 3: the request waits for the reboot.
int awaitReboot(CCommandExecutor &executor, CVANTISMetadataInterface &metadata) {
  CInstallCommandExecutor::setLastRebootTime(metadata);
  RetCode code = rc::kSuccess;
  if (same(metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode")), QStringLiteral("autodeploy")) &&
      metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UpdateSubOperationAllowed"))
          .contains(QLatin1String("reboot"), Qt::CaseInsensitive)) {
    VLOG_INFO(QStringLiteral("Higher VANTIS mode is needed to perform reboot"));
    code = rc::kHigherVANTISModeIsNeeded;
  }
  return writeOutcome(executor, QStringLiteral("InstalledPendingReboot"), code);
}

}  // namespace

int CInstallCommandExecutor::readInventory(CVANTISMetadataInterface &metadata,
                                           CQORVAToolsSystemInventoryNS &inventory) {
  const int read = metadata.getQORVAToolsSystemInventoryNS(inventory);
  if (read != 0) return read;
  // The whole-record read keeps only the inventory's fixed members: the
  // deploy times come from the stored copy, so that writing the record back
  // does not lose them.
  for (const QString &name : {QStringLiteral("DeployStartTime"), QStringLiteral("DeployEndTime")}) {
    if (inventory.hasMember(name) || !metadata.hasMember(QORVATOOLS_SYSTEM_INVENTORY_NS, name)) continue;
    inventory.amm(name, metadata.getString(QORVATOOLS_SYSTEM_INVENTORY_NS, name));
  }
  const QString duration = QStringLiteral("TotalDeployTimeInSecs");
  if (!inventory.hasMember(duration) && metadata.hasMember(QORVATOOLS_SYSTEM_INVENTORY_NS, duration))
    inventory.amm(duration,
                  static_cast<long long>(metadata.getInteger(QORVATOOLS_SYSTEM_INVENTORY_NS, duration)));
  return 0;
}

QString CInstallCommandExecutor::statusFilePath() {
  return QDir(CQORVAOSKELAdapter::logsFolder()).filePath(kStatusFileName);
}

int CInstallCommandExecutor::postOSKELExecute(CCommandExecutor &executor, CVANTISMetadataInterface &metadata,
                                              CRISAdapter &restClient, CRISInterface &dataSetStore,
                                              bool specialEnvironment, bool quiet, bool rebootAfterDeploy,
                                              const Executor &registerExecutor,
                                              const Executor &rebootExecutor,
                                              const Executor &verifyExecutor) {
  vantis::deploy::restoreProvider(quiet, metadata, restClient, dataSetStore, specialEnvironment);
  // Only the verification below marks the request; no earlier mark may
  // stand for the state this run writes.
  vantis::deploy::forgetDeployVerification();

  const QString stagingDirectory = metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  QString message;
  QStringList failedComponents;
  const int run =
      updateDeployResults(stagingDirectory, specialEnvironment, metadata, message, failedComponents);
  print(executor, message, MSG_INFO);

  int result = 0;
  if (run == 2 || run == 4) {
    if (specialEnvironment) {
      activateOffline(executor, metadata, stagingDirectory);
      result = writeOutcome(executor, QStringLiteral("Activated"), rc::kSuccess);
    } else {
      result = verifyNow(executor, metadata, verifyExecutor);
    }
  } else if (run == 3) {
    int written = 0;
    if (specialEnvironment) {
      activateOffline(executor, metadata, stagingDirectory);
      setLastRebootTime(metadata);
      written = writeOutcome(executor, QStringLiteral("Activated"), rc::kSuccess);
    } else {
      written = awaitReboot(executor, metadata);
    }
    const QString stored =
        specialEnvironment ? QStringLiteral("Activated") : QStringLiteral("InstalledPendingReboot");
    if (written != 0 || !storedLocally(metadata, stored)) {
      result = written != 0 ? written : 1;
    } else {
      print(executor, QStringLiteral("Deployment successful"), MSG_INFO);
      print(executor, QStringLiteral("Reboot required"), MSG_INFO);
      const bool statusFileWritten = reportStatusFile(executor, metadata);
      message.clear();
      registerServiceForVerification(metadata, message, registerExecutor);
      print(executor, message, MSG_INFO);
      result = rc::kSuccess;
      // The install is done: its reboot is still made.
      if (rebootAfterDeploy) result = rebootExecutor.isNull() ? 1 : rebootExecutor->execute();
      result = withStatusFile(result, statusFileWritten);
    }
  } else {
    const bool debranded = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);
    VLOG_INFO(QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    result = setDeployFailed(executor, debranded, run, failedComponents);
  }

  if (specialEnvironment) waitForOffline(dataSetStore);
  return result;
}

int CInstallCommandExecutor::updateDeployResults(const QString &stagingDirectory, bool specialEnvironment,
                                                 CVANTISMetadataInterface &metadata, QString &userMessage,
                                                 QStringList &failedComponents) {
  CQORVAOSKELAdapter driver(stagingDirectory, stagingDirectory, metadata, specialEnvironment,
                            CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory));
  CQORVAToolsSystemInventoryNS inventory;
  const bool read = readInventory(metadata, inventory) == 0;

  bool found = false;
  const QString startText = inventory.gs(QStringLiteral("DeployStartTime"), found);
  const QDateTime start = QDateTime::fromString(startText, kTimeFormat);
  const QDateTime end = QDateTime::currentDateTime();
  // An unreadable start gives no duration rather than one since 1970.
  const long long seconds = start.isValid() ? start.msecsTo(end) / 1000 : 0;
  inventory.amm(QStringLiteral("TotalDeployTimeInSecs"), seconds);
  inventory.amm(QStringLiteral("DeployEndTime"), end.toString(kTimeFormat));
  VLOG_INFO(QStringLiteral("Deploy End time - %1").arg(end.toString(kTimeFormat)));
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Total Deploy time - %1").arg(seconds), 7);

  const int result = driver.updateDeployResults(inventory);
  VLOG_INFO(QStringLiteral("Return code from OSKEL %1\n").arg(result));
  if (inventory.hasMember(QStringLiteral("FailedComponents"))) {
    failedComponents = inventory.gsl(QStringLiteral("FailedComponents"), found);
    inventory.removeMember(QStringLiteral("FailedComponents"));
  }

  if (read) {
    if (result == 1) {
      userMessage = kFailedToUpdateResults;
      VLOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
    } else if (metadata.setQORVAToolsSystemInventoryNS(inventory) != 0) {
      userMessage = kFailedToUpdateResults;
      VLOG_ERROR(QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
    }
  }
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  return result;
}

int CInstallCommandExecutor::updateActivationResults(const QString &stagingDirectory,
                                                     CVANTISMetadataInterface &metadata,
                                                     QString &userMessage) {
  CQORVAOSKELAdapter driver(stagingDirectory, stagingDirectory, metadata, false, false);
  CQORVAToolsSystemInventoryNS inventory;
  const int read = readInventory(metadata, inventory);
  if (read != 0) {
    userMessage = QStringLiteral("Failed to update activation results");
    VLOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
    return read;
  }
  const int marked = driver.updateActivationResults(inventory, false);
  if (marked != 0) return marked;
  const int stored = metadata.setQORVAToolsSystemInventoryNS(inventory);
  if (stored != 0)
    VLOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
  return stored;
}

void CInstallCommandExecutor::setLastRebootTime(CVANTISMetadataInterface &metadata) {
  QDateTime boot;
  // Left empty when unknown: the activation then sees no reboot, which
  // is safer than a stale time that makes one seem to have happened.
  if (!CGlobal::getLastBootTime(boot)) {
    VLOG_ERROR(QStringLiteral("The host's last boot time could not be read; it is saved empty"));
    boot = QDateTime();
  }
  const QString text = boot.toString(kTimeFormat);
  VLOG_INFO(QStringLiteral("Last boot uptime detected as %1. Saving it in RIS\n").arg(text));
  metadata.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), text);
}

void CInstallCommandExecutor::registerServiceForVerification(CVANTISMetadataInterface &metadata,
                                                             QString &userMessage,
                                                             const Executor &registerExecutor) {
  const QString verify = metadata.getString(QORVATOOLS_NS, QStringLiteral("Verify"));
  VLOG_INFO(QStringLiteral("auto verify is :%1 \n").arg(verify));
  const QString mode = metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  const QString state = metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  VLOG_INFO(QStringLiteral("status is :%1 \n").arg(state));
  if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) ||
      !same(verify, QStringLiteral("autoVerify")) ||
      !isOneOf(state, {"InstalledPendingReboot", "Activating"}))
    return;
  userMessage = QStringLiteral("Registering VANTIS service for autoVerification");
  if (!registerExecutor.isNull() && registerExecutor->execute() == 0)
    VLOG_INFO(QStringLiteral("Successfully installed the service"));
}

// In 64 bits: every int count of seconds fits as milliseconds, none turns negative.
std::int64_t CInstallCommandExecutor::offlineWaitMilliseconds(int seconds) {
  return seconds > 0 ? static_cast<std::int64_t>(seconds) * 1000 : 0;
}

void CInstallCommandExecutor::waitForOffline(CRISInterface &dataSetStore) {
  QString etag;
  const int seconds =
      dataSetStore.getInteger(QORVATOOLS_SETTINGS_NS, QStringLiteral("WaitTimeInSeconds"), etag);
  VLOG_INFO(
      QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
  const std::int64_t milliseconds = offlineWaitMilliseconds(seconds);
  if (milliseconds > 0) vantis::sleepMilliseconds(milliseconds);
}

bool CInstallCommandExecutor::printStatusToFile(CVANTISMetadataInterface &metadata, QString &userMessage) {
  const QString path = statusFilePath();
  // The report cannot be written into a missing folder.
  QDir().mkpath(QFileInfo(path).path());
  CQORVAToolsReport report(metadata, path, true);
  report.printResults(false);
  QString error;
  // A file that was not written is never offered: it is empty or holds
  // another run's report.
  if (!report.saveReportFile(error)) {
    userMessage = vantis::cannotWriteText(path, error);
    return false;
  }
  userMessage = QStringLiteral("For more details use vantis -status command or review %1").arg(path);
  return true;
}

int CInstallCommandExecutor::setDeployFailed(CCommandExecutor &executor, bool debranded, int runResult,
                                             const QStringList &failedComponents) {
  const RetCode code = deployFailedCode(debranded);
  int written = 0;
  if (runResult == rc::kComponentFailedToDeploy) {
    const QStringList arguments =
        failedComponents.isEmpty() ? QStringList() : QStringList{failedComponents.join(QLatin1Char(','))};
    written =
        executor.setStatusAndMessageID(QStringLiteral("InstallFailed"), code, {rc::kComponentFailedToDeploy},
                                       false, {}, {arguments}, QString());
  } else {
    // The update manager's own error code tells the administrator why.
    CQORVAOSKELAdapter reader(QString(), QString(), executor.metadata(), false, debranded);
    written = executor.setStatusAndMessageID(QStringLiteral("InstallFailed"), code, {}, false, {}, {},
                                             reader.getMessageIDFromOSKELExecutionDetailsXML());
  }
  if (written != 0) return written;
  print(executor, QStringLiteral("Deployment Failed"), MSG_ERROR);
  return code;
}

int CInstallCommandExecutor::updateOSKELTimeOut(CCommandExecutor &executor, bool debranded) {
  print(executor, QStringLiteral("OSKEL process is still running after 6 hour; timeout happened"), MSG_ERROR);
  const RetCode code = deployFailedCode(debranded);
  const int written = writeOutcome(executor, QStringLiteral("InstallFailed"), code);
  if (written != 0) return written;
  print(executor, QStringLiteral("Deployment Failed"), MSG_ERROR);
  return code;
}

void CInstallCommandExecutor::collectLogsAndWriteToBlobIfNeeded(CVANTISMetadataInterface &metadata,
                                                                bool debranded) {
  if (m_specialEnvironment || !metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs")) ||
      metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")))
    return;
  QString archive;
  CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true,
                                 metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")),
                                 archive, false, debranded);
}
