// The stage executor's run: its entry checks, the preparation, "Staging",
// the baseline URI, the bundle mounted with retries, the update manager's
// phase and the exit steps. The component phase follows in
// CStageCommandExecutorOutcome.cpp.
//
// Every time limit of the run is measured on the stop-watch CGlobal::g_timer,
// restarted when "Staging" is published and read only through
// CGlobal::stagingElapsedMilliseconds (the scaled reading the copies use).

#include "deploy/CStageCommandExecutorRun.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "StagingFolderMark.h"
#include "StagingFolderOwners.h"
#include "service/CSecurityUtility.h"
#include "settings/CVANTISMetadataInterface.h"

using vantis::stage::logStaging;

namespace {

using vantis::same;

// Each step that ends in an error hands this word to updateRequestStatus as the new state; the
// steps that return a bare code leave the state as it stands.
const QString kStageFailed = QStringLiteral("StageFailed");
// mountISO and disMount are both given this word, so a change here reaches the two calls together.
const QString kDvd = QStringLiteral("DVD");
const QString kStageWord = QStringLiteral("Stage");
// Serves both as the filter for the copy of the "db" folder and as the name looked up afterwards
// in the staging folder, so the two cannot drift apart.
const QString kBundleDatabase = QStringLiteral("BaselineDB.pdb");
// A delay long enough to be a mistake is cut here, so that its milliseconds
// still fit the sleep.
const int kLongestRetryDelaySeconds = 24 * 60 * 60;

// Looks only at the two ends of the text and ignores case. An address ending in ".ISO" passes,
// while one with a query after ".iso" is refused because ".iso" is no longer last. The host and
// path between are left for the mount to judge.
bool isBaselineUriValid(const QString &uri) {
  return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
          uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
         uri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

}  // namespace

// The limit itself still counts as in time: an elapsed value equal to kStagingDeadlineMs gives
// false, one millisecond more gives true.
bool CStageCommandExecutor::isPastStagingDeadline(long long elapsedMs) {
  return elapsedMs > kStagingDeadlineMs;
}

// Chains the two entry checks before the run proper. A run that is skipped or refused touches
// neither the bundle nor the log gathering, but the buffered log categories are posted on every
// path.
int CStageCommandExecutor::execute() {
  int result = 0;
  // An empty Step means "go on". A Step that holds a value ends the run with that value, and the
  // test is on whether it holds one, not on what the value is.
  if (const Step skipped = skipInQueuedUpdatesMode()) {
    result = *skipped;
  } else if (const Step refused = checkPermission()) {
    result = *refused;
  } else {
    // The run's state lives here and not inside runStage, because gatherRequestedLogs still reads
    // its oskelReached and debranded flags after the stage has ended.
    StageRun run;
    result = runStage(run);
    // Comes after runStage, when the bundle is already released. The gathering does not change the
    // result.
    gatherRequestedLogs(run);
  }
  // The categories buffered during the run go to the controller's event log.
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  return result;
}

// The first step that yields a value ends the run. The order matters: publishStaging restarts the
// timer before the mount, and checkBaselineUri fills the addresses that mountBundle uses. A return
// from this loop skips afterMount, which is right because mountBundle is the last step and drops
// its own mounter when it fails.
int CStageCommandExecutor::runStage(StageRun &run) {
  for (Step (CStageCommandExecutor::*step)(StageRun &) :
       {&CStageCommandExecutor::checkFoldersAbove, &CStageCommandExecutor::prepare,
        &CStageCommandExecutor::publishStaging, &CStageCommandExecutor::checkBaselineUri,
        &CStageCommandExecutor::mountBundle})
    if (const Step ended = (this->*step)(run)) return *ended;
  // From here on there must be no early return: the bundle may be mounted, and afterMount is what
  // dismounts it. A missing package folder is not reported here but by checkBundle, which sees the
  // empty path.
  findBundlePath(run);
  Step ended = runOskelPhase(run);
  // The component phase starts only when the update manager's phase returned an empty Step;
  // otherwise its code becomes the result.
  const int result = ended ? *ended : runComponentPhase(run);
  afterMount(run, result);
  return result;
}

// ---------------------------------------------------------------------------
// Entry checks

CStageCommandExecutor::Step CStageCommandExecutor::skipInQueuedUpdatesMode() {
  if (!m_queuedUpdatesMode) return {};
  // A missing sub-executor counts as a failed clearing. Either way this is only a message, and the
  // run still ends below.
  if (!mp_subExecutor || mp_subExecutor->execute() != 0)
    printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, MSG_ERROR, 0);
  printUserMessage(QStringLiteral("Bxo queued updates mode is enabled, staging operation is not required"), true,
                   true, MSG_INFO, 0);
  // The caller gets the failure code even when the folder was cleared, since nothing was staged.
  return rc::kFailure;
}

// Separates two reasons for a refusal: an instance of the update manager that is running, and a
// command that is not allowed for any other reason.
CStageCommandExecutor::Step CStageCommandExecutor::checkPermission() {
  if (isCommandAllowed()) return {};
  if (!CGlobal::checkForRunningQORVAOSKELInstance()) return rc::kNotAllowed;
  // The specific code is returned only if its message ID could be stored; otherwise the caller
  // gets the plain 1.
  return setAdditionalMessageID({rc::kOskelRunningInstanceFound}) == 0 ? rc::kOskelRunningInstanceFound : 1;
}

// ---------------------------------------------------------------------------
// Preparation

// Root runs the update manager and the components from the staging folder:
// no other user may put a folder of their own in its place.
CStageCommandExecutor::Step CStageCommandExecutor::checkFoldersAbove(StageRun &) {
  const QString folder = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  // A failure here is logged and does not end the run; the check that follows decides.
  if (!vantis::makeFoldersAbove(folder))
    VLOG_ERROR(QStringLiteral("Failed to create the folders above the staging directory %1").arg(folder));
  // Looked up after the folders were made, so that newly created ones are judged as well. An empty
  // answer means that no folder was objected to.
  const QString open = vantis::untrustedFolderAbove(folder);
  if (open.isEmpty()) return {};
  const QString message = vantis::untrustedFolderMessage(open) + QStringLiteral(". Staging failed");
  VLOG_ERROR(message);
  return updateRequestStatus(kStageFailed, message, rc::kStagingDirectoryValidationFailed, false,
                             rc::kStagingDirectoryValidationFailedDetail, {open}, QString());
}

// The order keeps the last stage's files as long as possible: the inventory is cleared and the
// request validated first, and only then is the staging folder emptied. A request refused on the
// way leaves those files in place.
CStageCommandExecutor::Step CStageCommandExecutor::prepare(StageRun &) {
  // Only tells the user; the pending schedule does not stop the stage.
  if (!m_firstOutputFlag && m_metadata.isScheduleRequest())
    printUserMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and "
                                    "OnDemand stage will start"),
                     true, true, MSG_INFO, 0);
  // A new stage starts from no inventory and no messages of the last one.
  // One that cannot even clear the host's inventory (a full disk) stops
  // here, before the files staged by the last one are removed.
  if (m_metadata.clearQORVAToolsSystemInventoryNS() != 0) return rc::kFailure;
  m_metadata.clearAdditionalMessageIDNS(false);
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), QStringLiteral("None"));
  resetRebootOptions();

  // The name space is validated only for this requestor. For any other the second operand is not
  // evaluated, so its absence cannot fail the stage.
  if (same(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor")),
           QStringLiteral("QORVATollis")) &&
      m_metadata.validateTOLVNameSpace() != 0)
    return updateRequestStatus(
        kStageFailed,
        QStringLiteral("VANTIS could not understand request received from QORVA Tollis. Staging failed"),
        rc::kUnknownDataInQORVAServerSettings, false, rc::kNoExtraMessage, {}, QString());
  // Unlike in the queued-updates mode, a folder that cannot be cleared ends the run here, because
  // new files would be mixed with old ones.
  if (!mp_subExecutor || mp_subExecutor->execute() != 0)
    return updateRequestStatus(kStageFailed,
                               QStringLiteral("Could not clear the staging directory. Staging failed"),
                               rc::kClearStagingFailed, false, rc::kNoExtraMessage, {}, QString());
  removeOldWorkFolders();
  return {};
}

// Keeps the stored options if their action is one of the two known words, and otherwise writes
// defaults. A stored "ifneeded" does not match, so it becomes "IfNeeded" with a delay of 60
// seconds and the standard message.
void CStageCommandExecutor::resetRebootOptions() {
  const HSharedPtr stored = m_metadata.getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
  bool found = false;
  // Missing options give an empty action, which matches neither word and so leads to the defaults.
  const QString action = stored.isNull() ? QString() : stored->gs(QStringLiteral("Action"), found);
  // Compared as written: a word in another case is not one the deploy knows.
  if (action == QLatin1String("IfNeeded") || action == QLatin1String("No")) return;
  // The defaults are set on a new object made from the stored one, or on an empty one if nothing
  // was stored, and not on the stored object itself.
  HSharedPtr options = stored.isNull() ? HSharedPtr::create() : HSharedPtr::create(*stored);
  options->amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
  options->amm(QStringLiteral("DelaySeconds"), 60);
  options->amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
  if (m_metadata.setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), options) != 0)
    VLOG_ERROR(QStringLiteral("Failed to reset the reboot options"));
}

void CStageCommandExecutor::removeOldWorkFolders() {
  // The program's temporary folder is set at start-up; without it there is
  // no debug-log folder of ours to remove.
  if (CGlobal::g_tmpDir.isAbsolute()) {
    const QString debugLogDir = CGlobal::g_tmpDir.canonicalPath() + QStringLiteral("/oskel");
    logStaging(QStringLiteral("OSKEL debugLogDir is %1").arg(debugLogDir));
    if (QFileInfo::exists(debugLogDir)) {
      VLOG_INFO(QStringLiteral("Removing OSKEL debugLogDir before the update"));
      if (CGlobal::removeFolder(debugLogDir))
        VLOG_INFO(QStringLiteral("Removed OSKEL debugLogDir %1").arg(debugLogDir));
      else
        VLOG_WARN(QStringLiteral("Failed to remove OSKEL debugLogDir %1").arg(debugLogDir));
    }
  }
  // Like the debug-log folder above, a leftover that cannot be removed is only logged and does not
  // stop the stage.
  if (!CGlobal::removeQorvaoskelDir(m_firstOutputFlag))
    VLOG_ERROR(QStringLiteral("Failed to remove QORVAOSKEL directory."));
}

CStageCommandExecutor::Step CStageCommandExecutor::publishStaging(StageRun &run) {
  // Restarted before the state is written and before the mount, so the mount attempts and the
  // waits between them count towards the staging time limit.
  CGlobal::g_timer = QTime::currentTime();
  run.startTime = QDateTime::currentDateTime();
  const int written = setStatusAndMessageID(QStringLiteral("Staging"), rc::kSuccess, {rc::kSuccess}, false,
                                            {}, {}, QString());
  if (written == 0) return {};
  // The request was altered by someone else in the meantime. The run ends without writing
  // "StageFailed", so the state of the changed request is not overwritten from here.
  if (written == rc::kStateChangedInServerSettings) {
    printUserMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request. "
                                    "stage failed"),
                     true, true, MSG_ERROR, 0);
    return rc::kStateChangedInServerSettings;
  }
  VLOG_ERROR(QStringLiteral("Failed to update OS Settings name space"));
  return written;
}

CStageCommandExecutor::Step CStageCommandExecutor::checkBaselineUri(StageRun &run) {
  printUserMessage(QStringLiteral("Staging in progress..."), true, true, MSG_INFO, 0);
  // The address is kept twice: run.uri goes to the mounter as it is, while run.maskedUri is the
  // one for messages, logs and status details. New output must use the masked one.
  run.uri = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
  // Any address form is masked, also one of a scheme the stage refuses.
  run.maskedUri = run.uri;
  // Masks in place, and does so before the validity check because a refused address is reported
  // too.
  CGlobal::maskCredentials(run.maskedUri);
  if (isBaselineUriValid(run.uri)) return {};
  return updateRequestStatus(kStageFailed, QStringLiteral("Invalid baselineuri provided. Staging failed"),
                             rc::kInvalidBaselineUri, false, rc::kInvalidBaselineUriDetail, {run.maskedUri},
                             QString());
}

// ---------------------------------------------------------------------------
// The bundle

CStageCommandExecutor::Step CStageCommandExecutor::mountBundle(StageRun &run) {
  run.mounter = std::make_unique<CISOMounter>(m_restClient);
  // A negative count would skip the mount and stage from nothing.
  const int count = std::max(0, m_metadata.getInteger(QORVATOOLS_SETTINGS_NS, QStringLiteral("StageRetryCount")));
  // The setting is in seconds. A value of -5 becomes 0, and 90000 becomes 86400, whose 86,400,000
  // milliseconds fit an int.
  const int delay = std::clamp(m_metadata.getInteger(QORVATOOLS_SETTINGS_NS, QStringLiteral("StageRetryDelay")), 0,
                               kLongestRetryDelaySeconds);
  // Stays 0 in offline mode, where no mount is tried, so that branch passes the failure test
  // below.
  int result = 0;
  if (m_specialEnvironment) {
    VLOG_INFO(QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
    // Offline, the medium is expected at this fixed place; findBundlePath then searches it like a
    // mounted one.
    run.mountPaths = QStringList{vantis::rootedPath("/mnt/boot")};
  } else {
    for (int attempt = 1; attempt <= count + 1; ++attempt) {
      // With a count of 2, attempts 1, 2 and 3 leave 2, 1 and 0 retries; the 0 ends the loop.
      const int remaining = count + 1 - attempt;
      printUserMessage(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri), true, true, MSG_INFO, 0);
      logStaging(QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                     .arg(CGlobal::extractKEDROPathFromURI(run.maskedUri))
                     .arg(attempt)
                     .arg(remaining));
      // Each attempt overwrites the result, so the status written after the loop reflects the last
      // attempt alone.
      result = run.mounter->mountISO(run.uri, run.mountPaths, kDvd);
      // A busy medium gets its own message but is retried like any other failure.
      if (result == rc::kMounterMediaBusy)
        printUserMessage(QStringLiteral("Bxo Virtual Media is busy"), true, true, MSG_ERROR, 0);
      // Tested before the wait, so there is no sleep after a success or after the last attempt.
      if (result == 0 || remaining == 0) break;
      setGranularMessage(rc::kVirtualMediaMountRetry, QString(), true);
      printUserMessage(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                      "retries.")
                           .arg(delay)
                           .arg(attempt)
                           .arg(count),
                       true, true, MSG_INFO, 0);
      CGlobal::sleep(delay * 1000);
    }
  }
  setGranularMessage(rc::kVirtualMediaMountSuccesfull, QString(), true);
  if (result != 0) {
    // Nothing is ejected after a failed mount: the mounter has undone its own insert.
    run.mounter.reset();
    // Busy on the last attempt is reported as such. If the first attempt was busy and the last
    // failed otherwise, the general mounting failure is reported.
    return updateRequestStatus(
        kStageFailed, QStringLiteral("ISO Mounting failed; Staging Failed"),
        result == rc::kMounterMediaBusy ? rc::kVirtualMediaBusy : rc::kVirtualMediaMountingFailed, false,
        rc::kNoExtraMessage, {}, QString());
  }
  if (m_specialEnvironment)
    logStaging(QStringLiteral("ISO already mounted in Offline Mode."));
  else
    logStaging(QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(run.mountPaths.value(0)));
  return {};
}

// Takes the first folder that exists, in the order of the mount paths, and tries "packages" before
// "qorva/swpackages" on each. If none exists, bundlePath stays empty and no scope is opened.
void CStageCommandExecutor::findBundlePath(StageRun &run) {
  for (const QString &mountPath : run.mountPaths) {
    for (const QString &folder : {mountPath + QStringLiteral("/packages"), mountPath + QStringLiteral("/qorva/swpackages")}) {
      if (!QFileInfo(folder).isDir()) continue;
      run.bundlePath = folder;
      // The scope is opened on the mount path, not on the package folder found below it. It lives
      // in the run until afterMount, and so covers both the update manager's and the component
      // phase.
      run.bundleScope = std::make_unique<vantis::BundleScope>(mountPath, kStagingDeadlineMs);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Exit steps

void CStageCommandExecutor::afterMount(StageRun &run, int result) {
  // The scope on the mounted bundle ends before the bundle is dismounted; keep this order.
  run.bundleScope.reset();
  // Both 0 and kSuccess count as a good end, so offline logs are gathered only after a real
  // failure.
  if (result != 0 && result != rc::kSuccess && m_specialEnvironment) {
    if (m_metadata.gatherOfflineLogs(run.stagingDirectory, kStageWord) == 0)
      printUserMessage(QStringLiteral("Successful collection of gatherlogs during offline mode"), true, true, MSG_INFO,
                       0);
    else
      printUserMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true, MSG_ERROR, 0);
  }
  // Offline nothing was mounted by this run, so there is nothing to dismount.
  if (!m_specialEnvironment && run.mounter) {
    VLOG_INFO(QStringLiteral("Dismounting ISO\n"));
    // A failed dismount is logged only; the result of the stage is already settled.
    if (run.mounter->disMount(kDvd) != 0) VLOG_ERROR(QStringLiteral("Dismounting ISO failed\n"));
  }
  // Only the owned objects are released. The plain flags in the run stay valid for
  // gatherRequestedLogs.
  run.oskel.reset();
  run.mounter.reset();
}

void CStageCommandExecutor::gatherRequestedLogs(const StageRun &run) {
  // Read from the settings again because run.stagingDirectory is filled only in runOskelPhase; a
  // run that ended earlier would have an empty path here.
  const QString staging = vantis::rootedPath(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")));
  if (!m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) return;
  QString archive;
  // Before the update manager ran, its debug-log folder is passed as well:
  // there is no report of its own yet.
  CQORVAOSKELAdapter::gatherLogs(kStageWord, run.oskelReached, true, staging, archive, false,
                                 run.oskelReached ? run.debranded : true);
}

// ---------------------------------------------------------------------------
// The update manager's phase

CStageCommandExecutor::Step CStageCommandExecutor::runOskelPhase(StageRun &run) {
  run.stagingDirectory = vantis::rootedPath(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")));
  // Without a package folder nothing below is looked for: an empty path
  // would name the working folder or the system's root.
  run.debranded = !run.bundlePath.isEmpty() && CQORVAOSKELAdapter::isOSKELDebranded(run.bundlePath);
  readSelfDiscoveryList(run);
  // The whole chain of conditions is tested before the choice. An ordinary bundle whose list could
  // not be read takes the staging folder as its source; a list that was read, a debranded bundle
  // or offline mode takes the bundle.
  run.sourcePath =
      run.listRead || run.debranded || m_specialEnvironment ? run.bundlePath : run.stagingDirectory;
  run.oskel = std::make_unique<CQORVAOSKELAdapter>(run.stagingDirectory, run.sourcePath, m_metadata,
                                                   m_specialEnvironment, run.debranded);
  VLOG_INFO(QStringLiteral("qorvaoskelPath=%1").arg(run.bundlePath));
  for (Step (CStageCommandExecutor::*step)(StageRun &) :
       {&CStageCommandExecutor::checkBundle, &CStageCommandExecutor::copyOskel, &CStageCommandExecutor::verifyOskel})
    if (const Step ended = (this->*step)(run)) return ended;
  // These files are copied only after verifyOskel has accepted the required ones; their room was
  // already counted in copyOskel.
  if (copyRemainingFiles(run.bundlePath, run.stagingDirectory, run.debranded, oskelRemainingFiles()) != 0)
    return copyFailed();
  return {};
}

// Nothing here ends the stage. Each way out that does not read the list leaves listRead unset, and
// runOskelPhase then picks its source accordingly.
void CStageCommandExecutor::readSelfDiscoveryList(StageRun &run) {
  const QString source = inFolder(run.bundlePath, QStringLiteral("db"));
  if (run.bundlePath.isEmpty() || !QFileInfo(source).isDir() || run.debranded || m_specialEnvironment) return;
  const QString target = inFolder(run.stagingDirectory, QStringLiteral("db"));
  // The staging folder itself is only made further on; the copy makes one
  // folder level, so on a first stage it would always fail.
  if (!vantis::makeStagingFolder(run.stagingDirectory) || !QDir().mkpath(target) ||
      !CGlobal::copyFolder(source, target, {kBundleDatabase}, false, true, false, {}, kStagingDeadlineMs))
    VLOG_ERROR(QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
  const QString copied = inFolder(target, kBundleDatabase);
  // The presence of the copied file decides, not the copy's return value, which is only logged
  // above.
  if (!QFileInfo(copied).isFile()) return;
  if (getSelfDiscoveryComponentList(run.selfDiscoveryList, copied, run.bundlePath) == 0)
    run.listRead = true;
  else
    VLOG_INFO(QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all components will be "
                             "downloaded."));
}

CStageCommandExecutor::Step CStageCommandExecutor::checkBundle(StageRun &run) {
  // The empty path is tested first, so the adapter is not asked about a folder that was not found.
  if (run.bundlePath.isEmpty() || run.oskel->isKEDROValid(run.bundlePath) != 0)
    return updateRequestStatus(
        kStageFailed, QStringLiteral("Mounted ISO is not an KEDRO image\nStaging Failed"),
        rc::kBaselineUriIsNotAnKEDRO, false, rc::kBaselineUriIsNotAnKEDRODetail, {run.maskedUri}, QString());
  // The executable is taken by position: it must stay the third name in the list of
  // oskelRequiredFiles. A shorter list gives an empty name, not a crash.
  const QString executable = oskelRequiredFiles(run.debranded).value(2);
  const QString executablePath = inFolder(inFolder(run.bundlePath, QStringLiteral("x64")), executable);
  // Existing is not enough; the path must also be admitted by the bundle's scope.
  if (!QFileInfo(executablePath).isFile() || !vantis::BundleScope::admitsPath(executablePath))
    return updateRequestStatus(kStageFailed,
                               QStringLiteral("Mounted KEDRO does not contain OSKEL; Staging Failed"),
                               rc::kQORVAOSKELExecutionError, false, rc::kNoExtraMessage, {}, QString());
  // Needed here as well, since readSelfDiscoveryList returns before making the folder when it has
  // no list to copy.
  if (!vantis::makeStagingFolder(run.stagingDirectory))
    return updateRequestStatus(kStageFailed,
                               QStringLiteral("Staging directory creation failed; stage failed"),
                               rc::kStagingDirectoryCreationFailed, false,
                               rc::kStagingDirectoryCreationFailedDetail, {run.stagingDirectory}, QString());
  return {};
}

CStageCommandExecutor::Step CStageCommandExecutor::copyOskel(StageRun &run) {
  const QString catalogue = inFolder(inFolder(run.bundlePath, QStringLiteral("assets")), OSKEL_REGISTRY_EN);
  // The catalogue is optional: its absence passes silently, and a failed copy is only logged.
  if (QFileInfo::exists(catalogue) &&
      !CGlobal::copyStagedFile(catalogue, inFolder(run.stagingDirectory, OSKEL_REGISTRY_EN), false))
    VLOG_ERROR(QStringLiteral("Failed to copy OSKELRegistryEN.json to staging directory"));

  const QStringList required = oskelRequiredFiles(run.debranded);
  unsigned long long requiredBytes = 0;
  // Counts the required and the remaining files together, though the latter are copied later, so a
  // shortage shows before the first of them is written. requiredBytes is filled for the message
  // below.
  const bool room = checkFreeSpaceQorvaoskel(run.bundlePath, required + oskelRemainingFiles(),
                                             run.stagingDirectory, requiredBytes);
  // A count cut short says nothing about the room needed.
  if (const Step cut = bundleReadCut(run)) return cut;
  if (!room)
    return updateRequestStatus(
        kStageFailed, QStringLiteral("Insufficient available disk space to copy OSKEL files; Staging Failed"),
        rc::kInsufficientDiskSpace, false, rc::kInsufficientDiskSpaceDetail,
        {run.stagingDirectory, QString::number(requiredBytes)}, QString());
  if (copyRequiredFiles(run.bundlePath, run.stagingDirectory, run.debranded, required, restToolFiles()) != 0)
    return copyFailed();
  return {};
}

// Tells a copy stopped by the time limit from one that failed for another reason by reading the
// elapsed time after the failure. Both copy steps of the phase end here.
int CStageCommandExecutor::copyFailed() {
  const long long elapsed = CGlobal::stagingElapsedMilliseconds();
  if (!isPastStagingDeadline(elapsed))
    return updateRequestStatus(
        kStageFailed, QStringLiteral("OSKEL could not be copied to staging directory; Staging Failed"),
        rc::kFileCopyError, false, rc::kNoExtraMessage, {}, QString());
  // Whole minutes, rounded down: 7,265,000 ms is logged as 121. The limit in the text is written
  // out and not taken from kStagingDeadlineMs, so the two must be changed together.
  VLOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                 .arg(elapsed / 60000));
  return updateRequestStatus(
      kStageFailed,
      QStringLiteral(
          "OSKEL could not be copied to staging directory in the alloted time for Staging; Staging Failed"),
      rc::kStagingTimeOutOccurred, false, rc::kNoExtraMessage, {}, QString());
}

// A check that could not be carried out (its private copies could not be
// written) is not a failed signature: the user must not be told of a
// tampered update manager when a folder is full.
int CStageCommandExecutor::oskelNotVerified() {
  // Without a security utility the reason is empty, so the case is reported as a failed signature.
  const QString unprepared = mp_securityUtility ? mp_securityUtility->lastPreparationFailure() : QString();
  if (!unprepared.isEmpty())
    return updateRequestStatus(
        kStageFailed,
        QStringLiteral("Cannot prepare the signature check: %1; Staging Failed").arg(unprepared),
        rc::kFileCopyError, false, rc::kNoExtraMessage, {}, QString());
  return updateRequestStatus(kStageFailed,
                             QStringLiteral("Signature verification of OSKEL files failed; Staging Failed"),
                             rc::kOSKELSecurityVerficationFailed, false, rc::kNoExtraMessage, {}, QString());
}

// The signatures come first because the version check may have to run the program, which must not
// happen before its files are verified.
CStageCommandExecutor::Step CStageCommandExecutor::verifyOskel(StageRun &run) {
  if (!mp_securityUtility || mp_securityUtility->verifyQORVAOSKELFiles(run.stagingDirectory) != 0) {
    const int written = oskelNotVerified();
    // The clearing below follows only when the status update handed back one of the two codes that
    // oskelNotVerified gives it; any other value is returned at once.
    if (written != rc::kOSKELSecurityVerficationFailed && written != rc::kFileCopyError) return written;
    // Files that failed their check must not stay where a deploy would run them.
    if (mp_subExecutor && mp_subExecutor->execute() == 0)
      VLOG_INFO(QStringLiteral("Successfully cleared staging directory after OSKEL signature verify failure\n"));
    else
      VLOG_ERROR(QStringLiteral("Could not clear the staging directory after stage failure\n"));
    // The code of the failed check is returned whether or not the clearing worked.
    return written;
  }

  // Any value but 0 is both the reason and the code written to the status; the branches below
  // choose only the text.
  const int version = run.oskel->checkQORVAOSKELVersion();
  if (version == 0) return {};
  QString message;
  if (version == rc::kQORVAOSKELVersionMismatch)
    message = QStringLiteral("Version of OSKEL in the baseline ISO is lower than 7.4; Staging Failed");
  else if (version == rc::kOSKELVersionMismatchInHighSecurityMode)
    message = QStringLiteral("Version of OSKEL in the baseline ISO is lower than 8.1.0; in higher security modes, the "
                             "minimum required version of OSKEL is 8.1.0; Staging Failed");
  else
    message = QStringLiteral("Unable to execute OSKEL to verify OSKEL version; Staging Failed");
  return updateRequestStatus(kStageFailed, message, version, false, rc::kNoExtraMessage, {}, QString());
}
