// The queue pass: admission, the staging folder, every item of the
// controller's update task queue in order (apply it here, wait for another
// updater, close what an earlier run left, or stop), then the reboot
// decision and the queue state published as the settings' message ID.
//
// A pass that ends early leaves the rest of the queue for the next pass.
// Every item is read afresh when the pass reaches it.

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <limits>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "StagingFolderMark.h"
#include "StagingFolderOwners.h"
#include "UpdateMode.h"
#include "service/CBXOQueuedUpdateExecutor.h"
#include "service/CBXOUpdateTask.h"

namespace {

// Goes into ResultLog with the final states Expired and Exception too, so the marker alone does
// not mean that an item is still running.
const char *const kInProgressMarker = "!VANTIS!";
const char *const kOsAdministrator = "OS Administrator";
// Another system's default staging folder, which this host cannot use.
const char *const kForeignStagingFolder = "Windows\\System32\\config\\systemprofile\\AppData\\Local\\vantis";
// In milliseconds, like every limit handed to the item's command.
const int kDefaultTimeLimitMs = 3600000;

// A null record reads as an empty text, so callers need no check of their own. The found flag is
// dropped, so they cannot tell a missing member from an empty one.
QString text(const HSharedPtr &record, const QString &name) {
  bool found = false;
  return record.isNull() ? QString() : record->gs(name, found);
}

QString flagText(bool flag) {
  return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// The item's time limit: its minutes when above 0, else one hour.
int timeLimitOf(const HSharedPtr &item) {
  bool found = false;
  // The task reader stores 0 minutes for a missing, negative or oversized timeout, so 0 is an
  // ordinary value here and means that no limit was given.
  const int minutes = item.isNull() ? 0 : item->gi(QStringLiteral("executiontimeoutminutes"), found);
  if (!found || minutes <= 0) return kDefaultTimeLimitMs;
  // Multiplied as long long, then capped: 35791 minutes give 2147460000 ms and still fit an int,
  // while 35792 minutes would give 2147520000 and become 2147483647 instead of a negative limit.
  return static_cast<int>(
      std::min<long long>(static_cast<long long>(minutes) * 60000, std::numeric_limits<int>::max()));
}

}  // namespace

void CBXOQueuedUpdateExecutor::inform(const QString &message, MsgType kind, int auditCategory) {
  printUserMessage(message, true, true, kind, auditCategory);
}

// The text must keep the format that requiredRebootDetected() parses. An unreadable boot time
// gives an empty text, which that test takes as a reboot not yet done.
QString CBXOQueuedUpdateExecutor::hostBootTimeText() const {
  QDateTime bootTime;
  return CGlobal::getLastBootTime(bootTime) ? bootTime.toString(QStringLiteral("yyyyMMddhhmmss")) : QString();
}

// Sends the shared m_itemPatch as it stands and does not clear it afterwards. Callers clear it
// once per item, and a second call sends the earlier members again together with whatever was
// added since.
RetCode CBXOQueuedUpdateExecutor::patchItem(const QString &itemUri) {
  return m_taskItem->updateUpdateTaskQUeueItem(itemUri, m_itemPatch);
}

// Tests the operation mode first, then a running OSKEL instance, then who asked and how far the
// request has come. The first failed test tells the user why and refuses the pass.
bool CBXOQueuedUpdateExecutor::isCommandAllowed() {
  // The environment check respects case, as the settings write "Offline".
  const QString mode = m_facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
  // With m_variant set the mode has to be exactly "Offline"; without it the mode must not be. A
  // mode of "offline" or an empty one therefore counts as online in both tests.
  if (m_variant && mode != QLatin1String("Offline")) {
    inform(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. Command "
                          "will not proceed"),
           MSG_ERROR);
    return false;
  }
  if (!m_variant && mode == QLatin1String("Offline")) {
    inform(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                          "Command will not proceed"),
           MSG_ERROR);
    return false;
  }
  if (CGlobal::checkForRunningQORVAOSKELInstance()) {
    inform(QStringLiteral("An instance of OSKEL is already running. Deployment not allowed"));
    return false;
  }
  const QString requestor = m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  const QString state = m_facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  // The administrator's request needs no particular state. Anyone else's must have reached one of
  // the four listed ones, so a pass cannot start on a request that is still being prepared.
  if (vantis::same(requestor, QLatin1String(kOsAdministrator)) ||
      vantis::sameAny(state, {"Staged", "Installing", "InstalledPendingReboot", "Scheduled"}))
    return true;
  inform(QStringLiteral(
             "Operation Requestor is %1 and Request state is %2, not starting deployment until staged "
             "or installing or scheduled state is reached")
             .arg(requestor, state));
  return false;
}

// Returns the result that the items left in pass.result, not the outcome of the final reboot,
// which is only logged. A refused command, a failed staging step and an empty queue return before
// the sync and the reboot decision.
int CBXOQueuedUpdateExecutor::execute() {
  if (!isCommandAllowed()) {
    // isCommandAllowed() gives no reason, so the instance test is repeated to choose the code.
    // While an instance runs, a refusal over the mode is also reported as
    // kOskelRunningInstanceFound. If the message ID cannot be stored, the caller gets 1.
    if (!CGlobal::checkForRunningQORVAOSKELInstance()) return rc::kNotAllowed;
    return setAdditionalMessageID({rc::kOskelRunningInstanceFound}) == 0 ? rc::kOskelRunningInstanceFound : 1;
  }
  RetCode result = 0;
  if (!prepareStagingFolder(result)) return result;

  const HIntentList queue = m_facade.getHIntentList(BXO_TASK_QUEUE, QStringLiteral("Members"));
  // Nothing to do is a success; the MessageID written at the end of a pass is not touched on this
  // way out.
  if (queue.isEmpty()) return 0;
  VLOG_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(queue.size()));
  m_queueState = rc::kBxoQueuedUpdateInProgress;

  PassState pass;
  for (const HSharedPtr &entry : queue) {
    // Only the URI is taken from the list entry. The list itself is read once, so items queued
    // during the pass are left for the next one.
    handleItem(text(entry, ODATA_ID), pass);
    if (pass.endPass) break;
  }

  // The sync comes before decideReboot(), which reads the requestor, the reboot options and the
  // recorded boot time from the facade. The second sync runs only if the first one succeeded.
  if (m_facade.syncFromRIS(true, true, true, true) == 0) m_facade.syncOStoQORVATools(true);
  decideReboot(pass);
  // Both flags are tested after decideReboot() because it may change either of them. The argument
  // false keeps m_rebootAllowed in force: without that permission resetServer() only reports that
  // a reboot is required.
  if (!m_cumulativeFailure && m_cumulativeReboot) {
    const RetCode reboot = resetServer(false);
    VLOG_INFO(QStringLiteral("The reboot action return code [%1]").arg(reboot));
  }
  // Written last, since decideReboot() and resetServer() can both still change m_queueState.
  m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                     convertRetCodeToMessageID(m_queueState));
  return pass.result;
}

// Returns false only when clearing the folder failed, with that code in result. In modes other
// than pending and in progress it just takes over the recorded directory and leaves the folder and
// the boot time record alone.
bool CBXOQueuedUpdateExecutor::prepareStagingFolder(RetCode &result) {
  const int mode = m_facade.getUpdateMode();
  m_stagingDirectory = m_facade.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  if (mode != vantis::updatemode::kPending && mode != vantis::updatemode::kInProgress) return true;
  // "None" makes requiredRebootDetected() answer false until a boot time is recorded again, so a
  // reboot from before this update cannot pass for the one it may need.
  m_facade.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), QStringLiteral("None"));
  const bool foreign = m_stagingDirectory.contains(QLatin1String(kForeignStagingFolder));
  if (foreign) {
    VLOG_INFO(QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                  .arg(m_stagingDirectory));
    // Only the member is redirected. The StagingDirectory setting keeps the old path, so code that
    // reads the setting and code that reads the member see different folders from here on.
    CGlobal::getTempDir(m_stagingDirectory);
    VLOG_INFO(QStringLiteral("Changing the Staging directory to %2.").arg(m_stagingDirectory));
  }
  const QString folder = stagingFolderPath();
  // A folder that has to be created has nothing in it to clear.
  if (!QDir(folder).exists()) {
    vantis::makeStagingFolder(folder);
    return true;
  }
  // The clear-staging executor empties the folder the setting names, which
  // is not this pass's folder now (and the work folder is not emptied).
  if (foreign) return true;
  // An executor without a clearing step counts as cleared, and the pass goes on with the folder's
  // present content.
  const RetCode cleared = m_clearStaging.isNull() ? 0 : m_clearStaging->execute();
  if (cleared == 0) return true;
  VLOG_INFO(QStringLiteral("Clearing Staging directory failed"));
  result = cleared;
  return false;
}

// Chooses by the item's state and by whether this program may update it. The outcome goes into the
// pass record and the two cumulative flags; setting pass.endPass keeps the later items from being
// reached.
void CBXOQueuedUpdateExecutor::handleItem(const QString &itemUri, PassState &pass) {
  HSharedPtr item;
  const RetCode read = m_taskItem->getUpdateTaskQueueItem(itemUri, item);
  // A failed read does not decide anything yet. If only the component could not be read, the
  // record still holds the task's own members and its state is handled as usual. If the task
  // itself could not be read, there is no state and the item falls through to the end of this
  // method.
  if (read != 0) VLOG_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(itemUri).arg(read));
  if (item.isNull()) item = HSharedPtr::create();
  VLOG_INFO(QStringLiteral("Querying %1").arg(itemUri));
  VLOG_DEBUG(QStringLiteral("Content : %1").arg(item->toJsonFromHIntent()));

  const bool agent = updatableByAgent(item);
  bool found = false;
  const int state = item->gi(QStringLiteral("state"), found);
  const int timeLimitMs = timeLimitOf(item);
  VLOG_INFO(QStringLiteral("Component Execution Timeout is %1 seconds.").arg(timeLimitMs / 1000));

  // A record without a state is treated like one whose state text is not known.
  switch (found ? state : CBXOUpdateTask::TaskUnknown) {
    case CBXOUpdateTask::TaskPending:
      if (agent)
        handleAgentPendingItem(itemUri, item, timeLimitMs, pass);
      else
        handleForeignPendingItem(itemUri, item, pass);
      return;
    case CBXOUpdateTask::TaskInProgress:
      // Has to be asked before continueItemInProgress(), which would patch the item. On a yes the
      // item is left untouched, no reboot is made ready on its account, and the items behind it
      // wait for a later pass.
      if (agent && vantis::isLeftToLiveInstaller(m_stagingDirectory, itemUri)) {
        m_cumulativeReboot = false;
        pass.endPass = true;
        return;
      }
      if (agent) {
        continueItemInProgress(itemUri, item, pass);
        endOfItem(pass);
      } else {
        inform(QStringLiteral("Wait for the component %1 to be updated")
                   .arg(text(item, QStringLiteral("Filename"))));
        waitForItem(itemUri, pass);
      }
      return;
    case CBXOUpdateTask::TaskComplete:
      updateCumulativeFlags(item, pass);
      return;
    case CBXOUpdateTask::TaskExpired:
    case CBXOUpdateTask::TaskException:
      // The queue does not go past a failed item. With the failure flag set, decideReboot()
      // reports the queue as completed and execute() does not reboot.
      m_cumulativeFailure = true;
      m_cumulativeReboot = false;
      VLOG_INFO(
          QStringLiteral("Component state is %1 : further processing of the Bxo queue is skipped")
              .arg(CBXOUpdateTask::getStringFromTaskState(static_cast<CBXOUpdateTask::eTaskState>(state))));
      pass.endPass = true;
      return;
    default:
      break;
  }
  // Set before the two ways out below, so an item that went away counts as a failure even if the
  // wait ends well and the pass moves on. updateCumulativeFlags() keeps that failure for the rest
  // of the items.
  m_cumulativeFailure = true;
  m_cumulativeReboot = false;
  if (read == rc::kItemNotFound && !itemUri.isEmpty()) {
    // The item went away: the wait tells when it is given up.
    inform(QStringLiteral("Wait for the component %1 to be updated")
               .arg(text(item, QStringLiteral("Filename"))));
    waitForItem(itemUri, pass);
    return;
  }
  VLOG_INFO(QStringLiteral("Component state %1 is unknown : further processing of the Bxo queue is skipped")
                .arg(CBXOUpdateTask::getStringFromTaskState(CBXOUpdateTask::TaskUnknown)));
  pass.endPass = true;
}

// These items belong to another updater, so nothing here patches them. The pass skips the item,
// stops in front of it, asks for a reboot or waits for the other party to finish.
void CBXOQueuedUpdateExecutor::handleForeignPendingItem(const QString &itemUri, const HSharedPtr &item,
                                                        PassState &pass) {
  const RetCode schedule = withinSchedule(item);
  // An expired foreign item does not hold up the queue: the next one is tried, and the failure
  // flag stays as it was. An expired item of this program, in contrast, ends the pass.
  if (schedule == rc::kItemExpired) {
    endOfItem(pass);
    return;
  }
  // The queue is worked in order, so an item whose time has not come also holds back those behind
  // it.
  if (schedule != rc::kItemDue) {
    m_cumulativeReboot = false;
    pass.endPass = true;
    return;
  }
  if (getCommandEnumFromString(text(item, QStringLiteral("command"))) == ResetServer) {
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
    // The present boot time is recorded so that a later pass can recognise the reboot, whoever
    // performs it.
    m_facade.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), hostBootTimeText());
    m_cumulativeReboot = false;
    inform(QStringLiteral("There is a Reboot action to be performed but not owned by VANTIS"));
    inform(QStringLiteral(
        "VANTIS is not performing the reboot, user needs to wait till the system is rebooted"));
    pass.endPass = true;
    return;
  }
  // The item stays pending, since the firmware applies it during the reboot. pass.uefiReboot
  // carries the request to decideReboot(), where it outweighs a failure of an earlier item.
  if (updatableByUefiOnly(item)) {
    inform(QStringLiteral("Updating the component %1 requires reboot")
               .arg(text(item, QStringLiteral("Filename"))));
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
    m_cumulativeReboot = true;
    pass.uefiReboot = true;
    pass.endPass = true;
    return;
  }
  inform(
      QStringLiteral("Wait for the component %1 to be updated").arg(text(item, QStringLiteral("Filename"))));
  waitForItem(itemUri, pass);
}

// Only a due item is applied. Otherwise the pass ends here, so that no later item overtakes this
// one.
void CBXOQueuedUpdateExecutor::handleAgentPendingItem(const QString &itemUri, const HSharedPtr &item,
                                                      int timeLimitMs, PassState &pass) {
  const RetCode schedule = withinSchedule(item);
  if (schedule == rc::kItemDue) {
    applyItemHere(itemUri, item, timeLimitMs, pass);
    return;
  }
  m_cumulativeReboot = false;
  // The state written here is what the next pass reads; it then raises the failure flag and stops
  // at this item.
  if (schedule == rc::kItemExpired)
    markItemExpired(itemUri, item);
  else
    VLOG_INFO(
        QStringLiteral("Component state is %1 : updatable by agent but component schedule is not reached, "
                       "skip polling")
            .arg(QStringLiteral("Pending")));
  pass.endPass = true;
}

// Works in three steps: mark the item as in progress on the controller, run its command, send the
// outcome. Each patch must succeed for the pass to go on.
void CBXOQueuedUpdateExecutor::applyItemHere(const QString &itemUri, const HSharedPtr &item, int timeLimitMs,
                                             PassState &pass) {
  // Runs once per pass, for the first item applied: pass.applied is set after a success, and a
  // failed item ends the pass.
  if (!pass.applied) {
    m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                       convertRetCodeToMessageID(m_firstOutputFlag ? rc::kDeployedInAutoBxoQueuedMode
                                                                   : rc::kDeployedInOnDemandBxoQueuedMode));
    // The administrator sees the in-progress message while the item is running; otherwise the
    // message ID is published when the pass ends.
    if (vantis::same(m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor")),
                     QLatin1String(kOsAdministrator))) {
      m_queueState = rc::kBxoQueuedUpdateInProgress;
      m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                         convertRetCodeToMessageID(rc::kBxoQueuedUpdateInProgress));
    }
  }
  // The marker tells a later pass that this program started the item.
  m_itemPatch->clearHIntent();
  VLOG_INFO(QStringLiteral("Component state set to %2").arg(QStringLiteral("InProgress")));
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("InProgress"));
  m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
  VLOG_INFO(QStringLiteral("Querying %1").arg(itemUri));
  VLOG_INFO(QStringLiteral("Content : %1").arg(m_itemPatch->toJsonFromHIntent()));
  RetCode patched = patchItem(itemUri);
  // The command must not run if the marking failed. The controller would still show the item as
  // pending, and a later pass would start it a second time.
  if (patched != 0) {
    VLOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
    pass.endPass = true;
    return;
  }
  runItemCommand(itemUri, item, timeLimitMs, pass);
  // runItemCommand() has added the outcome to the same record, which goes out now.
  patched = patchItem(itemUri);
  if (patched != 0) {
    VLOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
    VLOG_INFO(QStringLiteral("Task URI : %1").arg(itemUri));
    VLOG_INFO(QStringLiteral("Pay Load : %1").arg(m_itemPatch->toJsonFromHIntent()));
    pass.endPass = true;
    return;
  }
  // Only kItemFailed stops the queue as a failure. Another nonzero code stays in pass.result and
  // the next item is still tried, unless pass.stop is set.
  if (pass.result == rc::kItemFailed) {
    VLOG_ERROR(
        QStringLiteral("Component state is Exception, further processing of the Bxo queue is skipped"));
    m_cumulativeFailure = true;
    pass.endPass = true;
    return;
  }
  pass.applied = true;
  endOfItem(pass);
}

// Leaves the return code in pass.result and the outcome in m_itemPatch, which the caller sends.
// The reset sends its own patches as well, because the host may go down before the caller gets its
// turn.
void CBXOQueuedUpdateExecutor::runItemCommand(const QString &itemUri, const HSharedPtr &item, int timeLimitMs,
                                              PassState &pass) {
  const QString commandText = text(item, QStringLiteral("command"));
  VLOG_INFO(QStringLiteral("Executing command %1").arg(commandText));
  switch (getCommandEnumFromString(commandText)) {
    case ResetServer:
      inform(QStringLiteral("Processing Reset server request and overriding present VANTIS settings"),
             MSG_INFO, 7);
      // Closed on the controller before the reset starts. Once the host goes down nothing more can
      // be sent, and the item would stay in progress.
      m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Complete"));
      patchItem(itemUri);
      // A reset that is itself a queue item overrides m_rebootAllowed. Only kRebootError is
      // recorded as a failed update; a refused reset is not.
      pass.result = resetServer(true);
      setPatchResult(pass.result == rc::kRebootError ? UpdateFailed : UpdateSuccessOnly);
      patchItem(itemUri);
      // Takes effect in endOfItem(), after the caller's last patch, and leaves the items behind
      // the reset to a later pass.
      pass.stop = true;
      return;
    case Wait: {
      const QString seconds = text(item, QStringLiteral("waittimeseconds"));
      inform(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(seconds),
             MSG_INFO, 7);
      bool ok = false;
      long long waitSeconds = seconds.toLongLong(&ok, 10);
      // A text that is empty, negative or no number means no wait, not a failed item.
      if (!ok || waitSeconds < 0) waitSeconds = 0;
      // A wait longer than the item may take is cut to its time limit; the
      // seconds are compared before they become milliseconds, so that no
      // length the controller sends can overflow.
      long long waitMs = waitSeconds <= timeLimitMs / 1000 ? waitSeconds * 1000 : timeLimitMs + 1LL;
      // The value limit + 1 stands for every wait that is too long. With a limit of one hour, 3600
      // seconds become 3600000 ms and are waited in full; 3601 seconds become 3600001 ms and are
      // cut back to 3600000 with this warning.
      if (waitMs > timeLimitMs) {
        VLOG_WARN(QStringLiteral("The wait of %1 seconds exceeds the item's time limit, waiting %2 seconds")
                      .arg(seconds)
                      .arg(timeLimitMs / 1000));
        waitMs = timeLimitMs;
      }
      // The value is at most timeLimitMs by now, so it fits the int. The whole pass blocks here
      // for that time.
      CGlobal::sleep(static_cast<int>(waitMs));
      m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Complete"));
      m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
      setPatchResult(UpdateSuccessOnly);
      pass.result = 0;
      return;
    }
    case ApplyUpdate:
      pass.result = applyUpdateQueueItem(item, timeLimitMs);
      return;
    default:
      break;
  }
  // An unknown command closes the item as an exception. kItemFailed makes applyItemHere() stop the
  // queue, and later passes stop at the Exception state.
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Exception"));
  m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
  setPatchResult(UpdateNotApplicable);
  inform(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText), MSG_ERROR,
         7);
  pass.result = rc::kItemFailed;
}

// Sends a fresh patch of its own. If that fails it is only logged: the controller still shows the
// item as pending, and the next pass judges its schedule again.
void CBXOQueuedUpdateExecutor::markItemExpired(const QString &itemUri, const HSharedPtr &item) {
  m_itemPatch->clearHIntent();
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Expired"));
  m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
  inform(QStringLiteral("Component schedule expired for component %1, skip polling")
             .arg(text(item, QStringLiteral("Filename"))),
         MSG_ERROR, 7);
  VLOG_ERROR(QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Expired")));
  const RetCode patched = patchItem(itemUri);
  if (patched != 0)
    VLOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
}

// Closes or resumes an item that was already in progress when this pass reached it. The patch is
// built anew, as the record may still hold members of another item, and it is sent after every
// kind of command.
void CBXOQueuedUpdateExecutor::continueItemInProgress(const QString &itemUri, const HSharedPtr &item,
                                                      PassState &pass) {
  m_itemPatch->clearHIntent();
  const QString commandText = text(item, QStringLiteral("command"));
  VLOG_INFO(QStringLiteral("Command is %1").arg(commandText));
  switch (getCommandEnumFromString(commandText)) {
    case ResetServer:
      // A recorded "None" or empty boot time is a reset not yet done.
      if (requiredRebootDetected()) {
        m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
        setPatchResult(UpdateSuccessOnly);
      }
      // Reached with or without a detected reboot. Without one the item is closed with neither a
      // result nor the marker.
      m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Complete"));
      break;
    case Wait:
      inform(QStringLiteral("Wait for the Wait task to be completed"));
      pass.result = waitForTaskQueueCompletion(itemUri);
      break;
    case ApplyUpdate:
      if (isSelfUpdateSet(item)) {
        VLOG_INFO(QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                      .arg(QStringLiteral("InProgress")));
        pass.result = completeSelfUpdate(item);
      } else {
        VLOG_INFO(QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                      .arg(QStringLiteral("InProgress")));
        pass.result = recoverComponentState(item);
      }
      break;
    default:
      m_itemPatch->amm(QStringLiteral("ResultLog"), QLatin1String(kInProgressMarker));
      m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Exception"));
      setPatchResult(UpdateNotApplicable);
      VANTIS_LOG_CATEGORY(
          CLogger::INFO,
          QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText), 7);
      pass.result = rc::kItemFailed;
      break;
  }
  const RetCode patched = patchItem(itemUri);
  if (patched != 0)
    VLOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
}

// Failure is final: once an item has failed, no later one can ask for a reboot. If item 1 needs a
// reboot and item 2 failed, the flags end as failure set and reboot cleared.
void CBXOQueuedUpdateExecutor::updateCumulativeFlags(const HSharedPtr &item, PassState &pass) {
  if (m_cumulativeFailure) {
    m_cumulativeReboot = false;
    return;
  }
  m_cumulativeFailure = isComponentUpdateFailed(item);
  if (m_cumulativeFailure) {
    m_cumulativeReboot = false;
    return;
  }
  // One item that needs a reboot is enough, so the others are not asked while the flag is set.
  if (!m_cumulativeReboot) m_cumulativeReboot = isComponentUpdateRequiresReboot(item);
  if (!m_cumulativeReboot) return;
  // Once the reboot is found done, later items are not asked about it again.
  if (pass.rebootSeen || requiredRebootDetected()) {
    // pass.rebootSeen lasts for this pass only; the next one compares the boot times afresh.
    m_cumulativeReboot = false;
    pass.rebootSeen = true;
  }
}

// Only a result of 1 gives up the pass. After every other code, nonzero ones included, the next
// item is tried.
void CBXOQueuedUpdateExecutor::waitForItem(const QString &itemUri, PassState &pass) {
  pass.result = waitForTaskQueueCompletion(itemUri);
  if (pass.result == 1)
    pass.endPass = true;
  else
    endOfItem(pass);
}

void CBXOQueuedUpdateExecutor::endOfItem(PassState &pass) {
  VLOG_INFO(QStringLiteral("Cumulative Reboot  : %1").arg(flagText(m_cumulativeReboot)));
  VLOG_INFO(QStringLiteral("Cumulative Failure : %1").arg(flagText(m_cumulativeFailure)));
  if (pass.stop) pass.endPass = true;
}

// The order of the tests is the order of precedence: a firmware update waiting for a reboot, then
// a failure, then the plain need for a reboot. Each way out leaves m_queueState and both flags
// ready for execute().
void CBXOQueuedUpdateExecutor::decideReboot(const PassState &pass) {
  if (pass.uefiReboot) {
    if (m_rebootAllowed)
      inform(QStringLiteral(
          "There is a Component exists in the Bxo Repository which will be deployed by UEFI after "
          "a reboot."));
    // Cleared because execute() reboots only without a failure. Whether the reboot may really
    // happen is still decided by m_rebootAllowed in resetServer().
    m_cumulativeFailure = false;
    m_cumulativeReboot = true;
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
    return;
  }
  if (m_cumulativeFailure) {
    m_queueState = rc::kBxoQueuedUpdateCompleted;
    // Both hold when an earlier item needs a reboot and a later one failed while being applied
    // here, as applyItemHere() leaves the reboot flag alone. No reboot follows, but the recorded
    // boot time lets a later pass recognise one done by hand.
    if (pass.result == rc::kItemFailed && m_cumulativeReboot)
      m_facade.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"), hostBootTimeText());
    m_cumulativeReboot = false;
    return;
  }
  if (!m_cumulativeReboot) {
    const QString requestor = m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
    const HSharedPtr options = m_facade.getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    // "Always" respects case: an administrator's "always" does not reboot.
    if (vantis::same(requestor, QLatin1String(kOsAdministrator)) &&
        text(options, QStringLiteral("Action")) == QLatin1String("Always") && !requiredRebootDetected()) {
      // Asks for a reboot although no item needs one. The boot time test above keeps this from
      // repeating: resetServer() records the old boot time, and after the reboot the host's later
      // one ends this case.
      m_queueState = rc::kBxoQueuedUpdateRebootRequired;
      m_cumulativeReboot = true;
    } else {
      m_queueState = rc::kBxoQueuedUpdateCompleted;
    }
    return;
  }
  // A need that was already met by a reboot since the recorded time is dropped; otherwise
  // execute() goes on to reset the server.
  if (requiredRebootDetected()) {
    m_cumulativeReboot = false;
    m_queueState = rc::kBxoQueuedUpdateCompleted;
  } else {
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
  }
}
