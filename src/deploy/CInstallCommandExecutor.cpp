// The deploy executor: construction, the guard, the run and the checks of
// the staged update manager before it runs.

#include "deploy/CInstallCommandExecutor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "StagingFolderOwners.h"
#include "deploy/ApplicationHooks.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "service/CSecurityUtility.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

using vantis::same;

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
// Fourteen digits from year to second, so that comparing two times as text also compares them in
// time.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// Passed from runSelfUpdate to execute, which turns it into an InstallFailed state with a message
// code of its own.
const int kSelfUpdateNotVerified = 33;

// A substring test that ignores case: a mode such as "AutoDeploy" holds both "Auto" and "Deploy",
// while an empty text holds neither.
bool holds(const QString &text, const char *word) {
  return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

}  // namespace

const QString CInstallCommandExecutor::kInstallingBackup = INSTALLING_BACKUP_NAME;
const QString CInstallCommandExecutor::kStatusFileName = QStringLiteral("vantis_deploy_results.txt");

// Some of the helpers may be null. A missing stage or reboot executor makes its step give 1, and a
// missing security utility makes the own package count as not verified.
CInstallCommandExecutor::CInstallCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                 CVANTISMetadataInterface &metadata, CRISAdapter &restClient,
                                                 CRISInterface &dataSetStore, Executor stageExecutor,
                                                 Executor rebootExecutor, Executor registerExecutor,
                                                 Executor verifyExecutor,
                                                 QSharedPointer<CSecurityUtility> securityUtility,
                                                 bool rebootAfterDeploy, bool specialEnvironment)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_restClient(restClient),
      m_dataSetStore(dataSetStore),
      mp_stageExecutor(std::move(stageExecutor)),
      mp_rebootExecutor(std::move(rebootExecutor)),
      mp_registerExecutor(std::move(registerExecutor)),
      mp_verifyExecutor(std::move(verifyExecutor)),
      mp_securityUtility(std::move(securityUtility)),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_specialEnvironment(specialEnvironment) {}

// Returns the result of writing the state, not the code: 0 means that the state was recorded, and
// callers that go on afterwards test for it.
int CInstallCommandExecutor::outcome(const QString &requestState, RetCode code) {
  return setStatusAndMessageID(requestState, code, {}, false, {}, {}, QString());
}

int CInstallCommandExecutor::installFailed(RetCode code, const QString &error) {
  const int written = outcome(QStringLiteral("InstallFailed"), code);
  // A state that could not be written takes precedence over the failure itself. installFailed(49,
  // ...) returns 49 once the state is stored; if the write gives 1, it returns 1 and prints
  // nothing.
  if (written != 0) return written;
  printUserMessage(error, true, true, MSG_ERROR, 0);
  return code;
}

// ---- The guard ----

bool CInstallCommandExecutor::environmentAllows() {
  // Exactly "Offline": the manager of the special environment writes it so.
  const bool offline = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("OperationMode")) ==
                       QLatin1String("Offline");
  // Environment and mode have to agree: the special environment needs "Offline", and the ordinary
  // one refuses it. An empty mode counts as not Offline, so it passes in the ordinary environment
  // and is refused in the special one.
  if (m_specialEnvironment && !offline) {
    printUserMessage(
        QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
        true, true, MSG_ERROR, 0);
    return false;
  }
  if (m_specialEnvironment) {
    VLOG_INFO(QStringLiteral("Deploy Command, Mode is recognised as Offline"));
    // Nobody verifies after a reboot there: the manager reads the results.
    if (m_metadata.setString(QORVATOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0)
      VLOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    // A failed write of the field above does not hold up the deploy; only its success is logged.
    return true;
  }
  if (offline) {
    printUserMessage(
        QStringLiteral(
            "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
        true, true, MSG_ERROR, 0);
    return false;
  }
  return true;
}

// Runs the checks in order and stops at the first refusal. It returns just a bool, so the reason
// goes to the user or into the stored message, and execute then asks
// checkIfOSKELisRunningAndUpdate for the code to return.
bool CInstallCommandExecutor::isCommandAllowed() {
  if (!environmentAllows()) return false;

  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
  // An installed request that waits for its reboot is let in only when this command was built to
  // reboot after the deploy; execute then skips staging and deploying.
  const bool onlyReboot = m_rebootAfterDeploy && same(state, QStringLiteral("InstalledPendingReboot"));
  if (!isOneOf(state, {"Pending", "Staged", "Scheduled"}) && !onlyReboot) {
    printUserMessage(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(state), true,
                     true, MSG_INFO, 0);
    return false;
  }
  if (CGlobal::checkForRunningQORVAOSKELInstance()) {
    printUserMessage(QStringLiteral("An instance of OSKEL is already running. Deployment not allowed"), true,
                     true, MSG_INFO, 0);
    return false;
  }

  // An automatic mode deploys only when the appliance allows it; the message
  // tells it why nothing starts.
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  const QString subOperation = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kSubOperation);
  // A mode without "Auto" passes here whatever the appliance allows, and "Ignore" passes whatever
  // the mode is.
  if (!holds(mode, "Auto") || holds(subOperation, "Ignore")) return true;
  // "Stage" is enough at this point because the run may still have to stage. With mode
  // "AutoDeploy" and "Stage" allowed, the guard passes, execute stages, and its second test then
  // stops before the deploy.
  if (!holds(subOperation, "Deploy") && !holds(subOperation, "Stage")) {
    // The state is written back as it was; just the message code changes, so the request stays
    // open for a later run.
    outcome(state, rc::kWaitingForUpdateManagerInstruction);
    return false;
  }
  // An automatic mode that does not include deploying, such as "AutoStage", ends here even though
  // the appliance would allow the step.
  if (!holds(mode, "Deploy")) {
    outcome(state, rc::kHigherVANTISModeIsNeeded);
    return false;
  }
  return true;
}

int CInstallCommandExecutor::checkIfOSKELisRunningAndUpdate() {
  // Called after a refusal to find the code for it. The process check is made again, so any
  // refusal while no instance runs gives kNotAllowed; a running one gives its own code, or 1 when
  // the message cannot be stored.
  if (!CGlobal::checkForRunningQORVAOSKELInstance()) return rc::kNotAllowed;
  return setAdditionalMessageID({rc::kOskelRunningInstanceFound}) == 0 ? rc::kOskelRunningInstanceFound : 1;
}

// ---- The run ----

int CInstallCommandExecutor::doStagingIfNeeded(const QString &requestState,
                                               const QStringList &additionalMessageIds) {
  // A scheduled request is staged again only if an earlier attempt left this message, which asks
  // for a retry at the scheduled time. "Pending" is staged in any case; "Staged", and "Scheduled"
  // without the message, go on with what is already there.
  const QString retryStage = CGlobal::redfishMessageId(rc::kRetryStageAtScheduleTime);
  bool retryPending = false;
  for (const QString &id : additionalMessageIds)
    if (same(id, retryStage)) retryPending = true;
  const bool needed = same(requestState, QStringLiteral("Pending")) ||
                      (same(requestState, QStringLiteral("Scheduled")) && retryPending);
  // Nothing to stage reads as success, so that execute can treat both cases alike.
  if (!needed) return rc::kSuccess;
  setGranularMessage(rc::kPendingRequestAccepted, QString(), false);
  const int result = mp_stageExecutor.isNull() ? 1 : mp_stageExecutor->execute();
  VLOG_INFO(QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
  return result;
}

// Reads the whole inventory record, adds the start time and writes it back. A failure is logged
// and not reported to execute, so the deploy goes on without the time.
void CInstallCommandExecutor::recordDeployStart() {
  CQORVAToolsSystemInventoryNS inventory;
  // Written back unread, the record would replace the stored inventory and
  // its staged components.
  if (readInventory(m_metadata, inventory) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to read the System Inventory name space; the deploy start time "
                              "is not saved"));
    return;
  }
  const QString start = QDateTime::currentDateTime().toString(kTimeFormat);
  VLOG_INFO(QStringLiteral("Deploy Start time - %1").arg(start));
  inventory.amm(QStringLiteral("DeployStartTime"), start);
  if (m_metadata.setQORVAToolsSystemInventoryNS(inventory) != 0)
    VLOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
}

// The path of a run: guard, staging if needed, checks of the staging directory, then either the
// self-update or the deploy, and last the log collection. Each step hands on through the stored
// request state as well as through its result, so the state is read again after staging.
int CInstallCommandExecutor::execute() {
  if (!isCommandAllowed()) return checkIfOSKELisRunningAndUpdate();

  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
  const QStringList additionalIds = CVANTISMetadataInterface::getAddMsgIDStrList(
      m_metadata.getHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs")));
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, kStagingDirectory);

  // Stays false on the paths that do not reach deploy(), which sets it for the log collection at
  // the end.
  bool debranded = false;
  int result = 0;
  if (same(state, QStringLiteral("InstalledPendingReboot"))) {
    // The guard lets this state through only to reboot.
    result = mp_rebootExecutor.isNull() ? 1 : mp_rebootExecutor->execute();
  } else {
    result = doStagingIfNeeded(state, additionalIds);
    // Results 2, 3 and 4 let the run go on just as success does. Any other value ends it, and that
    // value is what the command returns.
    if (result != 2 && result != 3 && result != 4 && result != rc::kSuccess) {
      printUserMessage(QStringLiteral("Staging failed; could not proceed to deploy"), true, true, MSG_ERROR,
                       0);
    } else {
      recordDeployStart();
      // Staging changes the stored state, so the value read at the start is out of date: a request
      // that was "Pending" must now read "Staged" or "Scheduled". With another state nothing is
      // deployed and the staging result is returned.
      const QString staged = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
      if (isOneOf(staged, {"Staged", "Scheduled"})) {
        const QString subOperation = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kSubOperation);
        // Applies to every mode, whereas the guard tests the allowed step for automatic modes
        // alone. "Stage" ends here, with the files staged and the state kept for a later deploy.
        if (!holds(subOperation, "Ignore") && !holds(subOperation, "Deploy")) {
          VLOG_INFO(QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1")
                        .arg(subOperation));
          outcome(staged, rc::kWaitingForUpdateManagerInstruction);
          return result;
        }
        // This only informs the user; the on-demand deploy goes on below.
        if (!m_firstOutputFlag && m_metadata.isScheduleRequest())
          printUserMessage(
              QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored "
                             "and OnDemand deploy will start."),
              true, true, MSG_INFO, 0);
        // Root runs what lies there: a file that another user could have
        // changed after the stage's checks is not run.
        if (!isStagedTreeClosed(stagingDirectory)) {
          result = installFailed(rc::kInstallFailedDueToMissingFiles,
                                 QStringLiteral("Deployment failed: the staging directory holds files that "
                                                "other users can change; stage the bundle again"));
        } else if (const QString open = vantis::untrustedFolderAbove(stagingDirectory); !open.isEmpty()) {
          const QString message = vantis::untrustedFolderMessage(open) + QStringLiteral("; deploy failed");
          VLOG_ERROR(message);
          result = installFailed(rc::kInstallFailedDueToMissingFiles, message);
        } else if (m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"))) {
          result = triggerSelfUpdate(stagingDirectory);
          // No InstallFailed state has been written when this value comes back, so it is written
          // here. Other results of the self-update are returned as they are.
          if (result == kSelfUpdateNotVerified)
            result =
                installFailed(rc::kCompSecurityVerficationFailed,
                              QStringLiteral("Signature verification of components failed; Staging Failed"));
        } else {
          result = deploy(stagingDirectory, debranded);
        }
      }
    }
  }
  // Runs after failures as well as successes, and after a reboot request or a self-update; it does
  // not change the result.
  collectLogsAndWriteToBlobIfNeeded(m_metadata, debranded);
  return result;
}

namespace {

// An entry that another user could have written: writable by group or
// others (a link's own mode means nothing), or not this user's.
bool isOpenToOthers(const QString &path) {
  struct stat st;
  // An entry that cannot be examined counts as open, so an error leads to a refusal. lstat looks
  // at a link itself and not at its target.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return true;
  if (st.st_uid != ::geteuid()) return true;
  // Tests the two write bits 020 and 002: mode 0755 has neither and is closed, 0775 has the group
  // bit and is open.
  return !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

bool CInstallCommandExecutor::isStagedTreeClosed(const QString &stagingDirectory) {
  const QString folder = vantis::rootedPath(stagingDirectory);
  // With no directory there is nothing in it to run, so this is no refusal; deploy() finds the
  // missing directory itself and reports it with a message that names it.
  if (stagingDirectory.isEmpty() || !QFileInfo(folder).isDir()) return true;
  const auto refuse = [](const QString &path) {
    VLOG_ERROR(QStringLiteral("The staged file %1 is writable by other users or owned by another user; "
                              "nothing staged is run")
                   .arg(path));
    return false;
  };
  if (isOpenToOthers(folder)) return refuse(folder);
  // Hidden and System belong to the check: without them dot files, broken links and special files
  // would be passed over unseen. Links to folders are not followed, so the walk stays inside the
  // staged tree.
  QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
  while (entries.hasNext()) {
    const QString path = entries.next();
    if (isOpenToOthers(path)) return refuse(path);
  }
  return true;
}

// Records "Installing" first, then checks everything that can fail without changing the host,
// clears old reports and caches, takes the settings backup and runs the install. The order
// matters: the reports must be gone before the run that writes new ones.
int CInstallCommandExecutor::deploy(const QString &stagingDirectory, bool &debranded) {
  const int written = outcome(QStringLiteral("Installing"), rc::kSuccess);
  if (written != 0) return written;
  printUserMessage(
      QStringLiteral("Deploying using baseline %1")
          .arg(m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"))),
      true, true, MSG_INFO, 0);
  // Set before the checks below, so that the log collection has the value even when the deploy
  // stops early.
  debranded = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);

  if (!QFileInfo(vantis::rootedPath(stagingDirectory)).isDir()) {
    // Written directly and not through installFailed, because the detail message takes the
    // directory as its argument.
    const int missing = setStatusAndMessageID(
        QStringLiteral("InstallFailed"), rc::kStagingDirectoryValidationFailed,
        {rc::kStagingDirectoryValidationFailedDetail}, false, {}, {{stagingDirectory}}, QString());
    if (missing != 0) return missing;
    printUserMessage(QStringLiteral("Staging directory does not exists; deploy failed"), true, true,
                     MSG_ERROR, 0);
    return rc::kStagingDirectoryValidationFailed;
  }

  CQORVAOSKELAdapter driver(stagingDirectory, stagingDirectory, m_metadata, m_specialEnvironment, debranded);
  // The files are compared before the version check, which has to execute the staged OSKEL and so
  // needs it complete.
  if (!checkOSKELAndComponentsIntegrity(driver))
    return installFailed(rc::kInstallFailedDueToMissingFiles,
                         QStringLiteral("Deployment failed due to missing OSKEL "
                                        "files/components in the staging directory"));
  const int version = driver.checkQORVAOSKELVersion();
  if (version != 0) return handleOSKELCheckErrors(version);

  // A leftover here is merely logged, unlike the install-details report below, from which the
  // outcome is read.
  if (driver.removeExecutionDetailsXMLs() == 1)
    VLOG_INFO(QStringLiteral("Failed to remove OSKEL_Execution_Details.xml from path %1\n")
                  .arg(QStringLiteral("/var/log/oskel")));
  // A report left from an earlier run would be read as this run's outcome.
  if (CQORVAOSKELAdapter::removeInstallDetailsXML(debranded) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to remove %1\n")
                   .arg(CQORVAOSKELAdapter::getPathToInstallDetailsXML(debranded)));
    return setDeployFailed(*this, debranded, rc::kNoExtraMessage, QStringList());
  }
  deleteOSKELPDB(stagingDirectory, driver);

  // The post-deploy restore reads this backup when the controller lost the
  // provider during the run; the deploy goes on without it.
  const Executor backup =
      vantis::deploy::settingsBackupExecutor(m_firstOutputFlag, true, kInstallingBackup, m_metadata, true);
  // The pointer is null when the application has set no hook. The backup's own result is not
  // looked at.
  if (!backup.isNull()) backup->execute();

  return runOSKELForDeployment(driver);
}

int CInstallCommandExecutor::runOSKELForDeployment(CQORVAOSKELAdapter &driver) {
  VLOG_INFO(QStringLiteral("Calling install() in qorvaoskel adapter\n"));
  setGranularMessage(rc::kLaunchOSKELInstall, QString(), false);
  // The result is logged and goes no further; what this method returns comes from
  // postOSKELExecute, which also receives the executors for registration, reboot and verification.
  const int installed = driver.install();
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("install() returned retCode=%1\n").arg(installed), 7);
  // The outcome comes from the install-details report, not the exit code.
  return postOSKELExecute(*this, m_metadata, m_restClient, m_dataSetStore, m_specialEnvironment,
                          m_firstOutputFlag, m_rebootAfterDeploy, mp_registerExecutor, mp_rebootExecutor,
                          mp_verifyExecutor);
}

// ---- Checks of the staged update manager ----

bool CInstallCommandExecutor::checkOSKELAndComponentsIntegrity(CQORVAOSKELAdapter &driver) {
  setGranularMessage(rc::kVerifyStagedFiles, QString(), false);
  const bool filesPresent = driver.compareQORVAOSKELFiles() == 0;
  // A direct deploy is judged by the OSKEL files alone; the inventory is neither read nor
  // compared.
  if (m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"))) return filesPresent;

  CQORVAToolsSystemInventoryNS inventory;
  // Without the inventory there is no list to compare against, so the check fails and the deploy
  // stops.
  if (m_metadata.getQORVAToolsSystemInventoryNS(inventory) != 0) return false;
  QStringList excluded;
  // The program's own package has left the folder once its update completed.
  if (same(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus")),
           QStringLiteral("Completed")))
    excluded.append(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName")));
  // The two comparisons report in opposite senses: 0 from the file comparison is good, while true
  // from this one means that a component is missing.
  const bool componentMissing = driver.compareComponents(inventory, excluded);
  return filesPresent && !componentMissing;
}

// Expects a result other than 0. The known results are recorded as InstallFailed under their own
// number, so 46 and 101 share a text but remain distinct in the stored message.
int CInstallCommandExecutor::handleOSKELCheckErrors(int versionCheckResult) {
  switch (versionCheckResult) {
    case 46:
    case 101:
      return installFailed(versionCheckResult,
                           QStringLiteral("Unable to execute OSKEL to verify OSKEL version; Deploy Failed"));
    case 49:
      return installFailed(
          49, QStringLiteral("Version of OSKEL in the baseline ISO is lower than 7.4; Deploy Failed"));
    case 108:
      return installFailed(
          108, QStringLiteral("Version of OSKEL in the baseline ISO is lower than 8.1.0; in higher "
                              "security modes, the minimum required version of OSKEL is 8.1.0; "
                              "Deploy Failed"));
    default:
      // The version check gives no other result; should one appear, the
      // deploy still must not go on.
      VLOG_ERROR(QStringLiteral("Unexpected result %1 of the OSKEL version check; Deploy Failed")
                     .arg(versionCheckResult));
      return versionCheckResult;
  }
}

void CInstallCommandExecutor::deleteOSKELPDB(const QString &stagingDirectory, CQORVAOSKELAdapter &driver) {
  const QString database =
      QDir(vantis::rootedPath(stagingDirectory)).filePath(QStringLiteral("db/BaselineDB.pdb"));
  // Cache files are removed only when the staged bundle brings its own database; the database file
  // itself is left in place.
  if (!QFileInfo::exists(database)) return;
  QString folder;
  // The folder lookup has to come first, since it fills the path that the removal uses. Neither
  // failure stops the deploy.
  if (!driver.getQorvaoskelDirPath(false, folder) || !driver.removeDbCacheFiles(folder))
    VLOG_INFO(QStringLiteral("Unable to remove .db and .shm files\n"));
}

// ---- The program's own package ----

int CInstallCommandExecutor::triggerSelfUpdate(const QString &stagingDirectory) {
  return runSelfUpdate(stagingDirectory);
}

// Checks the own package and moves its status from "Pending" to "InProgress". A repeated call then
// finds a status other than "Pending" and returns 0 without doing the work twice.
int CInstallCommandExecutor::runSelfUpdate(const QString &stagingDirectory) {
  if (!same(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus")),
            QStringLiteral("Pending"))) {
    VLOG_INFO(QStringLiteral("Self-update is in progress; doing nothing"));
    return 0;
  }
  const QString name = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"));
  // The name comes from the data set: one with a path would have a package
  // outside the staging folder checked and then installed.
  if (!CGlobal::isPlainFileName(name)) {
    VLOG_ERROR(QStringLiteral("The own package name \"%1\" is not a plain file name").arg(name));
    // The same code as for a failed signature, so execute records both as a failed verification.
    return kSelfUpdateNotVerified;
  }
  const QString package = QDir(vantis::rootedPath(stagingDirectory)).filePath(name);
  // A missing utility counts as a failed check, and testing for it first keeps the null pointer
  // from being used. The status is still "Pending" at this point, as it changes only after the
  // check has passed.
  if (mp_securityUtility.isNull() || mp_securityUtility->verifyComponent(package) != 0)
    return kSelfUpdateNotVerified;
  CGlobal::resetVANTISRewriteFlag();
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
  printUserMessage(
      QStringLiteral("Another version of VANTIS is about to get deployed. VANTIS will now exit for "
                     "self-update. Use status command after sometime to know the deployment status"),
      true, true, MSG_INFO, 0);
  return 0;
}
