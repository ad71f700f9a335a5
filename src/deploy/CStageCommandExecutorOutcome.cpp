// The stage executor's component phase: the components the update manager
// needs for discovering the hardware, its staging run within what remains
// of the staging deadline, the applicable components kept and verified, the
// outcome and the system inventory with the stage's times and versions.

#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "deploy/CStageCommandExecutorRun.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "service/CSecurityUtility.h"
#include "settings/CVANTISMetadataInterface.h"

using vantis::stage::logStaging;

namespace {

// The staging run's own results of a run that went to its end.
const int kStageRanToItsEnd[] = {2, 3, 4};
// One of the results counted as a finished run, so a direct deploy passes ranToItsEnd although the
// update manager was not started.
const int kDirectDeployStageResult = 2;
// Below this the update manager's staging run cannot finish.
const long long kShortestStagingRunMs = 300000;
const QString kStageFailed = QStringLiteral("StageFailed");
// Gives fourteen digits without separators, with hours from 00 to 23: the time 14:05:09 ends the
// text as 140509.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");

bool ranToItsEnd(int stageResult) {
  for (int result : kStageRanToItsEnd)
    if (result == stageResult) return true;
  return false;
}

}  // namespace

// Turns the remaining time into the limit for the staging run. 0 means the run must not be
// started, not that it is unlimited. A remainder of 300000 ms or less, including a negative one,
// gives 0; 300001 gives 300001; more than the whole deadline is cut to the deadline, which also
// keeps the value within an int.
int CStageCommandExecutor::stagingRunLimit(long long remainingMs) {
  if (remainingMs <= kShortestStagingRunMs) return 0;
  return static_cast<int>(std::min<long long>(remainingMs, kStagingDeadlineMs));
}

// Runs the component phase in its fixed order: download for discovery, bundle version, staging
// run, applicable components, inventory. A Step without a value means carry on; one with a value
// ends the phase with that code, even when the code is 0.
int CStageCommandExecutor::runComponentPhase(StageRun &run) {
  const bool directDeploy = m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
  if (const Step ended = downloadForDiscovery(run, directDeploy)) return *ended;
  printUserMessage(QStringLiteral("Analyzing applicable components..."), true, true, MSG_INFO, 0);
  // Has to come before the staging run, because it also removes the database side files left by an
  // earlier run.
  readBundleVersion(run);
  const int stageResult = runOskelStage(run, directDeploy);
  // Results other than 2, 3 and 4 are published as a failure, and no inventory is written for
  // them.
  if (!ranToItsEnd(stageResult)) return publishStageRunFailure(run, stageResult);
  // The components are settled first, as the argument of the call; writeInventory then passes that
  // outcome on or replaces it when the inventory reports a failed signature check.
  return writeInventory(run, settleApplicableComponents(run, directDeploy));
}

// ---------------------------------------------------------------------------
// The components before the staging run

CStageCommandExecutor::Step CStageCommandExecutor::downloadForDiscovery(StageRun &run, bool directDeploy) {
  // A direct deploy needs the download in any environment; otherwise it is done only for the
  // branded edition outside the special environment.
  const bool wanted = directDeploy || (!m_specialEnvironment && !run.debranded);
  // A database that names no discovery component needs none copied.
  const bool nothingToDiscover = run.listRead && run.selfDiscoveryList.isEmpty() && !directDeploy;
  if (!wanted || nothingToDiscover) return {};

  // Must start as false, because downloadComponents only ever sets it to true.
  bool activated = false;
  const int result = downloadComponents(run.bundlePath, run.stagingDirectory, run.components,
                                        run.selfDiscoveryList, directDeploy, run.debranded, activated);
  // A direct deploy copied its install set, not the discovery list: removing
  // the discovery names would take install-set components with them.
  if (!run.selfDiscoveryList.isEmpty() && !directDeploy) removeDiscoveryCopies(run);
  // activated ends the stage even when result is success: the server is up to date and there is
  // nothing left to run.
  if (result != rc::kSuccess || activated) return result;
  // Only a direct deploy gets here with either condition true, since the first test has already
  // returned for the others. Its components are not verified in these cases.
  if (run.debranded || m_specialEnvironment) return {};
  // Without a security utility the check counts as failed, so components are not accepted
  // unverified.
  if (mp_securityUtility && mp_securityUtility->verifyComponents(run.stagingDirectory) == 0) return {};
  return componentVerificationFailed(false);
}

// Clears the bundle file, the database folder and the discovery components with their
// configuration folders from staging. Things that are not there are passed over, and a failed
// deletion is logged without stopping the rest.
void CStageCommandExecutor::removeDiscoveryCopies(const StageRun &run) {
  // The update manager reads the discovery components from the bundle; the
  // copies were only there to be verified.
  const QDir staging(run.stagingDirectory);
  // value(0) gives an empty string when nothing matches, where first() on an empty list would be
  // an error.
  const QString bundleFile =
      staging.entryList({QStringLiteral("bp*.xml")}, QDir::Files, QDir::Unsorted).value(0);
  if (!bundleFile.isEmpty() && !CGlobal::deleteFile(staging.filePath(bundleFile)))
    VLOG_ERROR(QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
  const QString database = staging.filePath(QStringLiteral("db"));
  if (QFileInfo::exists(database) && !CGlobal::removeFolder(database))
    VLOG_ERROR(QStringLiteral("Failed to delete %1.").arg(database));
  for (const QString &name : run.selfDiscoveryList) {
    // The names come from the bundle's database, so each must be a plain file name before it is
    // turned into a path to delete.
    if (!CGlobal::isPlainFileName(name)) continue;
    const QString file = staging.filePath(name);
    if (QFileInfo::exists(file) && !CGlobal::deleteFile(file))
      VLOG_ERROR(QStringLiteral("Failed to delete %1.").arg(file));
    const QString configuration = staging.filePath(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_conf"));
    if (QFileInfo(configuration).isDir() && !CGlobal::removeFolder(configuration))
      VLOG_ERROR(QStringLiteral("Failed to delete %1.").arg(configuration));
  }
}

// Records the bundle's version and prepares the database for the staging run. An unreadable
// version is not an error: it is left empty for the inventory and stored as "Unknown" in the
// settings.
void CStageCommandExecutor::readBundleVersion(StageRun &run) {
  QString version;
  const bool read = run.oskel->readKEDROVersion(version) == 0;
  run.bundleVersion = read ? version : QString();
  m_metadata.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"),
                       read ? version : QStringLiteral("Unknown"));
  // The side files matter only when the staging folder holds a database for them to override.
  if (!QFileInfo::exists(run.stagingDirectory + QStringLiteral("/db/BaselineDB.pdb"))) return;
  // The update manager's database side files of an earlier run would
  // override the bundle's database.
  QString workFolder;
  // The folder must be known before anything can be removed from it, so the removal is skipped
  // when the path cannot be found. Either failure is only logged.
  if (!run.oskel->getQorvaoskelDirPath(m_firstOutputFlag, workFolder) || !run.oskel->removeDbCacheFiles(workFolder))
    VLOG_INFO(QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
}

// ---------------------------------------------------------------------------
// The update manager's staging run

int CStageCommandExecutor::runOskelStage(StageRun &run, bool directDeploy) {
  // Negative when the deadline has already passed; stagingRunLimit turns that into 0.
  const long long remaining = kStagingDeadlineMs - CGlobal::stagingElapsedMilliseconds();
  VLOG_INFO(QStringLiteral("Remaining time = %1").arg(remaining));
  const int limit = stagingRunLimit(remaining);
  // The starting value stands when too little time is left, so publishStageRunFailure reports a
  // timeout although no run took place. A direct deploy is bound by the same limit.
  int stageResult = rc::kStagingTimeOutOccurred;
  if (limit == 0) {
    VLOG_ERROR(QStringLiteral("Too little of the staging time remains to run the update manager"));
  } else if (directDeploy) {
    // With no staging run to report them, the self-update flag and the package name are taken from
    // the settings.
    run.selfUpdate = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
    run.ownPackageName = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"));
    VLOG_INFO(QStringLiteral("ISSELFUPDATE=%1 VANTISCOMPNAME=%2")
                  .arg(run.selfUpdate ? QStringLiteral("true") : QStringLiteral("false"), run.ownPackageName));
    stageResult = kDirectDeployStageResult;
  } else {
    setGranularMessage(rc::kLaunchOSKELStaging, QString(), true);
    stageResult = run.oskel->stage(run.components, run.selfUpdate, run.ownPackageName, limit);
    VLOG_INFO(QStringLiteral("selfupdateflag=%1 vantiscomponentname=%2")
                  .arg(run.selfUpdate ? QStringLiteral("true") : QStringLiteral("false"), run.ownPackageName));
    // Read straight after the run, because the dependencies belong to this run's result.
    setFailedDependencies(run.oskel->getFailedDependencyCompFlag(), run.oskel->getFailedDependencyCompList());
  }
  logStaging(QStringLiteral("stage() returned retCode=%1").arg(stageResult));
  // Set on each of the three paths, so it says that this step was reached, not that the update
  // manager was started.
  run.oskelReached = true;
  return stageResult;
}

// Publishes a run that did not finish, either as a timeout or as a failed inventory.
int CStageCommandExecutor::publishStageRunFailure(const StageRun &run, int stageResult) {
  // Read once, so that the decision and the logged minutes rest on the same moment.
  const long long elapsed = CGlobal::stagingElapsedMilliseconds();
  // The deadline takes precedence: a run that failed for another reason is still reported as a
  // timeout if the time is over. The second condition covers a run that was not started for lack
  // of time, when the deadline itself is not yet passed.
  if (isPastStagingDeadline(elapsed) || stageResult == rc::kStagingTimeOutOccurred) {
    VLOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                   .arg(elapsed / 60000));
    return updateRequestStatus(kStageFailed,
                               QStringLiteral("OSKEL Inventory could not be completed successfully because "
                                              "of time out occured; Staging Failed"),
                               rc::kStagingTimeOutOccurred, false, rc::kNoExtraMessage, {}, QString());
  }
  // The edition selects the code, and the message ID is taken from the update manager's own
  // execution details.
  return updateRequestStatus(
      kStageFailed, QStringLiteral("OSKEL Inventory could not be completed successfully; Staging Failed"),
      run.debranded ? rc::kOSKELInventoryFailed : rc::kQORVAOSKELInventoryFailed, false, rc::kNoExtraMessage,
      {}, run.oskel->getMessageIDFromOSKELExecutionDetailsXML());
}

// ---------------------------------------------------------------------------
// The applicable components and the outcome

int CStageCommandExecutor::settleApplicableComponents(StageRun &run, bool directDeploy) {
  // Brings the staging folder in line with the applicable components and publishes the outcome. A
  // direct deploy keeps what was downloaded; when the discovery list was read, or in the debranded
  // or special case, the applicable components are copied in; otherwise the inapplicable ones are
  // deleted from a folder that received them earlier.
  if (run.components.isEmpty()) return publishNothingApplies();
  if (directDeploy) {
    if (run.selfUpdate)
      selfUpgradeCalculate(run.selfUpdate, run.ownPackageName, run.components, run.stagingDirectory, run.ownPackage);
  } else if (run.listRead || run.debranded || m_specialEnvironment) {
    const int copied = copyApplicableComponents(run.components, run.stagingDirectory, run.sourcePath,
                                                run.ownPackageName, run.selfUpdate, run.ownPackage);
    // An error with an empty component list is not treated as a copy failure; it falls through to
    // the test below and ends as nothing applicable.
    if (!run.components.isEmpty() && copied != 0)
      return updateRequestStatus(
          kStageFailed,
          QStringLiteral("Components could not be copied to staging directory/swpackages; "
                         "Staging Failed"),
          rc::kFileCopyError, false, rc::kNoExtraMessage, {}, QString());
  } else {
    // Leftover components are logged and do not fail the stage.
    if (removeInApplicableComponents(run.stagingDirectory, run.components) != 0)
      VLOG_ERROR(QStringLiteral("Failed to delete inapplicable components"));
    // copyApplicableComponents makes this call itself while copying, so only the other two
    // branches need it here.
    if (run.selfUpdate)
      selfUpgradeCalculate(run.selfUpdate, run.ownPackageName, run.components, run.stagingDirectory, run.ownPackage);
  }
  // Tested a second time because the list was handed to selfUpgradeCalculate in the meantime and
  // may have become empty.
  if (run.components.isEmpty()) return publishNothingApplies();
  // A bundle that was not read to its end may have given an incomplete list, so the stage must
  // fail before it can be published as staged.
  if (const Step cut = bundleReadCut(run)) return *cut;

  // Covers the components copied in after the staging run, which the check in downloadForDiscovery
  // could not have seen. As there, a missing utility counts as a failure.
  if (run.listRead && !run.debranded &&
      (!mp_securityUtility || mp_securityUtility->verifyComponents(run.stagingDirectory) != 0))
    return componentVerificationFailed(false);
  return publishStaged(run);
}

// An up-to-date server is a success: the state goes straight to Activated, with no staged state in
// between.
int CStageCommandExecutor::publishNothingApplies() {
  VLOG_INFO(QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
  printUserMessage(QStringLiteral("No applicable components found"), true, true, MSG_INFO, 0);
  return updateRequestStatus(
      QStringLiteral("Activated"),
      QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
      rc::kSuccess, true, rc::kNoExtraMessage, {}, QString());
}

// Publishes the finished stage. The self-update data is recorded first, so it is in the settings
// by the time the state reads Staged.
int CStageCommandExecutor::publishStaged(const StageRun &run) {
  // The path is inserted last, so a percent sign followed by a digit in it is not mistaken for a
  // placeholder.
  const QString message =
      QStringLiteral("Staged %1 components to [%2]").arg(run.components.size()).arg(run.stagingDirectory);
  logStaging(message);
  recordSelfUpdate(run.selfUpdate, run.ownPackage, run.ownPackageName);
  const QString subOperation =
      m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UpdateSubOperationAllowed"));
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  // An autostage run whose allowed operations include a deploy is still published as Staged, but
  // with a code saying that a higher mode is needed to go on.
  if (vantis::same(mode, QStringLiteral("autostage")) && subOperation.contains(QLatin1String("Deploy"), Qt::CaseInsensitive)) {
    VLOG_INFO(QStringLiteral("Higher VANTIS mode is needed to proceed to deployment"));
    return updateRequestStatus(QStringLiteral("Staged"), message, rc::kHigherVANTISModeIsNeeded, false,
                               rc::kNoExtraMessage, {}, QString());
  }
  return updateRequestStatus(QStringLiteral("Staged"), message, rc::kSuccess, false, rc::kNoExtraMessage, {},
                             QString());
}

// Writes the flag also when it is false, so a value left by an earlier stage does not survive. The
// package name and the pending status are written together, and only when a self-update is due and
// the package is present: with selfUpdate true and ownPackage false, only the flag is set.
void CStageCommandExecutor::recordSelfUpdate(bool selfUpdate, bool ownPackage, const QString &ownPackageName) {
  // A direct deploy took the flag from the root data set; it stays as it is.
  if (!m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy")))
    m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), selfUpdate);
  // The deploy installs the own package by this name; without the package in
  // the staging folder there is nothing to name.
  if (!selfUpdate || !ownPackage) return;
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"), ownPackageName);
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
}

// Publishes a failed signature check and then clears the staging directory. evenIfUnwritten
// decides what happens when the status cannot be written: with false the method returns that
// write's error at once, before the message and the clearing; with true it carries on and returns
// the verification code.
int CStageCommandExecutor::componentVerificationFailed(bool evenIfUnwritten) {
  const int written =
      setStatusAndMessageID(kStageFailed, rc::kCompSecurityVerficationFailed, {}, false, {}, {}, QString());
  if (written != 0 && !evenIfUnwritten) return written;
  printUserMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true, MSG_ERROR,
                   0);
  // Components that failed their check must not stay where a deploy would install them.
  if (mp_subExecutor && mp_subExecutor->execute() == 0)
    VLOG_INFO(QStringLiteral("Successfully cleared staging directory after component signature verify failure\n"));
  else
    VLOG_ERROR(QStringLiteral("Could not clear the staging directory after stage failure\n"));
  return rc::kCompSecurityVerficationFailed;
}

// ---------------------------------------------------------------------------
// The system inventory

int CStageCommandExecutor::writeInventory(const StageRun &run, int outcome) {
  // Adds the stage's times and versions to the update manager's inventory and stores it. The
  // outcome passed in is returned unchanged unless the inventory itself reports a failed signature
  // check.
  CQORVAToolsSystemInventoryNS inventory;
  // Read before the stage's own values are added, and the result is kept for later, because it
  // decides whether anything is stored.
  const int read = run.oskel->getInventoryResults(inventory);
  const QDateTime end = QDateTime::currentDateTime();
  int generation = 0;
  float firmware = 0;
  const bool controllerRead = m_metadata.getBxoFirmwareVersion(generation, firmware, false) == 0;
  QString osName, osVersion;
  CGlobal::getOSDetails(osName, osVersion);
  // Whole seconds, rounded down: 59999 ms counts as 59.
  const long long seconds = run.startTime.msecsTo(end) / 1000;
  inventory.amm(QStringLiteral("TotalStageTimeInSecs"), seconds);
  inventory.amm(QStringLiteral("StageStartTime"), run.startTime.toString(kTimeFormat));
  inventory.amm(QStringLiteral("StageEndTime"), end.toString(kTimeFormat));
  inventory.amm(QStringLiteral("BundleVersion"), run.bundleVersion);
  // Generation 7 with firmware 1.5 gives "Bxo7 1.50"; if the controller could not be read the text
  // is empty rather than showing zeros.
  inventory.amm(QStringLiteral("BxoVersion"),
                controllerRead ? QStringLiteral("Bxo%1 %2").arg(generation).arg(static_cast<double>(firmware), 0, 'f', 2)
                               : QString());
  inventory.amm(QStringLiteral("OSVersion"), osName + QLatin1Char(' ') + osVersion);
  logStaging(QStringLiteral("Total stage time - %1").arg(seconds));

  // Only an inventory that was read is stored, and a failure to store it is logged without
  // changing the outcome.
  if (read == 0) {
    VLOG_INFO(QStringLiteral("Updating inventory results to systeminventory"));
    if (m_metadata.setQORVAToolsSystemInventoryNS(inventory) != 0)
      VLOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
    return outcome;
  }
  // Other read failures leave the outcome alone, since the components have already been settled.
  if (read != rc::kCompSecurityVerficationFailed) {
    VLOG_INFO(QStringLiteral("Reading inventory results from OSKEL failed"));
    return outcome;
  }
  VLOG_ERROR(QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
  // The report's verdict stands even when it could not be written.
  componentVerificationFailed(true);
  // Replaces the outcome whatever it was, so a stage already published as Staged or Activated
  // still ends as failed.
  return rc::kCompSecurityVerficationFailed;
}
