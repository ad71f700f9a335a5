// CRISInterface: the schedule state of a request that the infrastructure
// manager scheduled, and the update mode worked out from the settings, the
// infrastructure manager's data set and the controller's update task queue.

#include <QDateTime>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "SameWord.h"

// Derives a schedule state number from the infrastructure manager's request state, its
// InstallSchedule and its message IDs, keeps it in m_scheduleState and publishes a coarser word
// for it in the settings. setScheduleInfo makes the decision, setScheduleState stores it, and the
// status readers translate the stored number. A second part works out the update mode:
// checkUpdateMode calls processBxoTaskQueue, which also leaves the entry count in
// m_bxoTaskQueueCount, then adjusts the answer by the request's state and the queued-updates flag.
// checkUpdateMode takes InstallState from the member data set, so that has to be loaded first.
#define RISILOG(type, message) DATALINK_LOG("src/risinterface", CLogger::type, message)

namespace {

// Schedule states.
const int kIdle = 1;
// The order of these numbers matters: isScheduleRequest tests the range from this value to
// kScheduleDeployInProgress, so a state placed in between counts as an open schedule unless it is
// excluded there.
const int kPending = 2;
const int kCouldNotHonor = 3;
const int kWaitingForStageAndDeploy = 4;
const int kWaitingForRetryStageAndDeploy = 5;
const int kWaitingForDeploy = 6;
const int kScheduleDeployInProgress = 7;
const int kCompleted = 8;
// Not a state but a marker for setScheduleInfo: it lies outside 1 to 8 and makes that method skip
// setScheduleState, so the earlier state stays.
const int kUnchanged = 0;

const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
const QString kStageImmediately = QStringLiteral("StageImmediately");
const QString kStageImmediatelyAndRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

using vantis::same;
using vantis::sameAny;
namespace updatemode = vantis::updatemode;

}  // namespace

// Finer than getScheduleStatus, since each waiting state keeps its own name. An unknown number
// comes out as Idle, as kIdle itself does.
QString CRISInterface::getScheduleStateString(int state) {
  switch (state) {
    case kPending: return QStringLiteral("Pending");
    case kCouldNotHonor: return QStringLiteral("CouldNotHonor");
    case kWaitingForStageAndDeploy: return QStringLiteral("WaitingForStageAndDeploy");
    case kWaitingForRetryStageAndDeploy: return QStringLiteral("WaitingForRetryStageAndDeploy");
    case kWaitingForDeploy: return QStringLiteral("WaitingForDeploy");
    case kScheduleDeployInProgress: return QStringLiteral("ScheduleDeployInProgress");
    case kCompleted: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
  }
}

// This coarser word is what gets stored as ScheduleStatus. Four states share Waiting, so the exact
// state cannot be recovered from the stored word.
QString CRISInterface::getScheduleStatus() const {
  switch (m_scheduleState) {
    case kPending:
    case kWaitingForStageAndDeploy:
    case kWaitingForRetryStageAndDeploy:
    case kWaitingForDeploy: return QStringLiteral("Waiting");
    case kCouldNotHonor: return QStringLiteral("Missed");
    case kScheduleDeployInProgress: return QStringLiteral("In Progress");
    case kCompleted: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
  }
}

// True for 2 and for 4 to 7. The range alone would also admit 3, kCouldNotHonor, hence the extra
// test; 1 (idle) and 8 (completed) fall outside it.
bool CRISInterface::isScheduleRequest() const {
  return m_scheduleState >= kPending && m_scheduleState <= kScheduleDeployInProgress &&
         m_scheduleState != kCouldNotHonor;
}

// The member is set first because getScheduleStatus derives the word from it. It therefore stays
// changed even when there is no Schedule record to update, which returns 1, or when the write
// fails, which returns the write's code.
RetCode CRISInterface::setScheduleState(int state, QString &etag) {
  m_scheduleState = state;
  const QString word = getScheduleStatus();
  const HSharedPtr schedule = getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"), etag);
  if (schedule.isNull()) {
    RISILOG(INFO, QStringLiteral("Schedule is null in VANTIS settings unable to set status = %1.").arg(word));
    return 1;
  }
  schedule->amm(QStringLiteral("ScheduleStatus"), word);
  const RetCode result = setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule, etag);
  DATALINK_AUDIT("src/risinterface", QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(result));
  return result;
}

// Null records and records with a missing or empty MessageID are dropped, so the result can be
// shorter than the input; order and duplicates are kept.
QStringList CRISInterface::getAddMsgIDStrList(const HIntentList &records) {
  QStringList ids;
  for (const HSharedPtr &record : records) {
    if (record.isNull()) continue;
    bool found = false;
    const QString id = record->gs(QStringLiteral("MessageID"), found);
    if (found && !id.isEmpty()) ids.append(id);
  }
  return ids;
}

// Fills the caller's schedule record, which must not be null, but does not save it;
// syncOStoQORVATools does that afterwards. On the way, setScheduleState may also update the record
// already stored in the settings.
void CRISInterface::setScheduleInfo(const QString &requestState, COperatingSystemSettingsNS &osSettings,
                                    HSharedPtr &schedule, QString &etag) {
  QString date, options, viaMode;
  QStringList ids;
  bool found = false;
  const HSharedPtr installState = osSettings.gh(QStringLiteral("InstallState"), found);
  if (found && !installState.isNull()) {
    ids = getAddMsgIDStrList(installState->ghl(QStringLiteral("AdditionalMessageIDs"), found));
    viaMode = installState->gs(QStringLiteral("InstallOrStageOccurredViaMode"), found);
  }
  const HSharedPtr installSchedule = osSettings.gh(QStringLiteral("InstallSchedule"), found);
  // Without a DateTime nothing is scheduled. Only the member is reset here, and date and options
  // stay empty, so the caller's record gets blanks and the status Idle.
  if (installSchedule.isNull() || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
    m_scheduleState = kIdle;
    RISILOG(INFO, QStringLiteral("Schedule State reset to  Idle"));
  } else {
    date = installSchedule->gs(QStringLiteral("DateTime"), found);
    options = installSchedule->gs(QStringLiteral("ScheduleOptions"), found);
    RISILOG(INFO, QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.").arg(date, options));
    const QDateTime scheduled = QDateTime::fromString(date, Qt::ISODate);

    // InstallOrStageOccurredViaMode is compared as a message ID: the one for code 68 marks the
    // stage as automatic, the one for code 70 the deployment.
    const bool stagedAutomatically = same(viaMode, convertRetCodeToMessageID(68));
    const bool deployedAutomatically = same(viaMode, convertRetCodeToMessageID(70));
    // Matches whole IDs regardless of case. Without an InstallState the list is empty, so missed
    // and retry are both false.
    const auto holds = [&ids](RetCode code) { return ids.contains(CGlobal::redfishMessageId(code), Qt::CaseInsensitive); };
    const bool missed = holds(64);
    const bool retry = holds(71);
    // A lambda, so that the setting is read only in the branches that need it, and there only when
    // deployedAutomatically is false.
    const auto selfUpdate = [&]() { return getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), etag); };
    // Scheduled time at least a minute before the controller's clock.
    const auto scheduleHasPassed = [&]() {
      const QDateTime now = QDateTime::fromString(getBxoCurrentTime(etag), Qt::ISODate);
      // An unreadable clock or schedule date counts as 0 seconds, hence as not passed. The
      // division truncates toward zero: 59 seconds late gives -59 / 60 = 0, not passed, while 60
      // seconds late gives -1, passed.
      const qint64 seconds = now.isValid() && scheduled.isValid() ? now.secsTo(scheduled) : 0;
      return seconds / 60 < 0;
    };

    // A request state that matches none of the branches, such as Uninitialized, keeps kIdle, which
    // is then stored like other results.
    int state = kIdle;
    if (same(requestState, QStringLiteral("Pending"))) {
      state = same(options, kStageAlongWithDeploy) ? kWaitingForStageAndDeploy : kPending;
    } else if (sameAny(requestState, {"Staging", "Staged"})) {
      // Example: with StageImmediatelyAndRetryAtDeployTime and an automatic stage, a clock 5
      // minutes past the scheduled time gives kScheduleDeployInProgress, and one 5 minutes before
      // it gives kWaitingForDeploy.
      if (stagedAutomatically) {
        const bool passed = scheduleHasPassed();
        if (same(options, kStageAlongWithDeploy) || (same(options, kStageImmediatelyAndRetry) && passed))
          state = kScheduleDeployInProgress;
        else
          state = kWaitingForDeploy;
      } else {
        state = same(options, kStageAlongWithDeploy) ? kWaitingForStageAndDeploy : kWaitingForDeploy;
      }
    } else if (same(requestState, QStringLiteral("StageFailed"))) {
      if (!stagedAutomatically)
        state = kUnchanged;
      else
        state = same(options, kStageImmediately) ? kCouldNotHonor : kCompleted;
    } else if (same(requestState, QStringLiteral("Scheduled"))) {
      // missed is tested before retry, so a request that carries both IDs ends as kCouldNotHonor.
      state = missed ? kCouldNotHonor : retry ? kWaitingForRetryStageAndDeploy : kWaitingForDeploy;
    } else if (same(requestState, QStringLiteral("Installing"))) {
      state = deployedAutomatically || selfUpdate() ? kScheduleDeployInProgress : kUnchanged;
    } else if (sameAny(requestState,
                       {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed"})) {
      // The outcome of an installation closes the schedule only if the deployment was automatic or
      // a self update. Otherwise the schedule is still open, and first the message IDs, then the
      // option, decide what it waits for.
      if (deployedAutomatically || selfUpdate())
        state = kCompleted;
      else if (missed)
        state = kCouldNotHonor;
      else if (retry)
        state = kWaitingForRetryStageAndDeploy;
      else
        state = same(options, kStageAlongWithDeploy) ? kWaitingForStageAndDeploy : kWaitingForDeploy;
    } else if (same(requestState, QStringLiteral("ScheduleFailed"))) {
      state = kCouldNotHonor;
    }
    if (state != kUnchanged) setScheduleState(state, etag);
  }

  schedule->amm(QStringLiteral("DateTime"), date);
  schedule->amm(QStringLiteral("ScheduleOptions"), options);
  schedule->amm(QStringLiteral("ScheduleType"), QString());
  schedule->amm(QStringLiteral("Recurrence"), 1);
  schedule->amm(QStringLiteral("ScheduledDelayedDateTime"), QString());
  // Has to come after the state is settled; for kUnchanged it repeats the word of the earlier
  // state.
  schedule->amm(QStringLiteral("ScheduleStatus"), getScheduleStatus());
}

// Falls back to StageImmediatelyAndRetryAtDeployTime when there is no Schedule or its option is
// empty, so the result is not empty.
QString CRISInterface::getScheduleOption() const {
  bool found = false;
  const HSharedPtr schedule = m_qorvaToolsSettingsNS.gh(QStringLiteral("Schedule"), found);
  if (!schedule.isNull()) {
    const QString options = schedule->gs(QStringLiteral("ScheduleOptions"), found);
    if (!options.isEmpty()) return options;
  }
  return kStageImmediatelyAndRetry;
}

// Unlike the option, the time has no default: without a Schedule the result is empty.
QString CRISInterface::getScheduleTime() const {
  bool found = false;
  const HSharedPtr schedule = m_qorvaToolsSettingsNS.gh(QStringLiteral("Schedule"), found);
  if (schedule.isNull()) return QString();
  return schedule->gs(QStringLiteral("DateTime"), found);
}

// ---------------------------------------------------------------------------
// Update mode

int CRISInterface::processBxoTaskQueue() {
  QString etag;
  const int count = getInteger(BXO_TASK_QUEUE, QStringLiteral("Members@odata.count"), etag);
  // Stored before the early returns, because checkUpdateMode logs and tests it after this call.
  m_bxoTaskQueueCount = count;
  if (count <= 0) return 0;
  HSharedPtr expanded;
  // A queue that cannot be read is not a queue whose entries have all ended.
  if (m_risAdapter.executeRawGetCommand(EXPANDED_BXO_TASK_QUEUE_QUERY, expanded, etag) != 0 || expanded.isNull())
    return 1;
  bool found = false;
  // The first entry in list order that is Pending or InProgress decides: an InProgress entry ahead
  // of a Pending one gives kInProgress. With neither present, the result is kCompleted.
  for (const HSharedPtr &entry : expanded->ghl(MEMBERS_TAG, found)) {
    if (entry.isNull()) continue;
    const QString state = entry->gs(QStringLiteral("State"), found);
    if (same(state, QStringLiteral("Pending"))) return updatemode::kPending;
    if (same(state, QStringLiteral("InProgress"))) return updatemode::kInProgress;
  }
  return updatemode::kCompleted;
}

int CRISInterface::checkUpdateMode() {
  if (!m_risAdapter.isSerak10OrHigher()) {
    m_updateMode = updatemode::kNotQueued;
    return m_updateMode;
  }
  RISILOG(INFO, QStringLiteral("This system generation is Serak10 or Higher."));
  bool found = false;
  const HSharedPtr installState = m_operatingSystemSettingsNS.gh(QStringLiteral("InstallState"), found);
  const QString managerState =
      installState.isNull() ? QString() : installState->gs(QStringLiteral("State"), found);
  // Decides whose settings are used below. Only Uninitialized rules the manager out, so an
  // InstallState with an empty State still counts as its request.
  const bool managerRequest = m_osSettingsNSExists && !installState.isNull() &&
                              !same(managerState, QStringLiteral("Uninitialized"));
  QString etag;
  const QString &source = managerRequest ? OS_SETTINGS_NS : QORVATOOLS_SETTINGS_NS;
  const bool enabled = getBool(source, QStringLiteral("EnableBxoQueuedUpdates"), etag);
  const QString baseline =
      getString(source, managerRequest ? QStringLiteral("BaselineUri") : QStringLiteral("UriBaseline"), etag);
  // Affects the log only, not the mode. None is the word clearNonOstrelMode stores for no
  // baseline.
  const bool baselineEmpty = baseline.isEmpty() || same(baseline, QStringLiteral("None"));

  int mode = processBxoTaskQueue();
  // Ended tasks can still leave a reboot open. The manager's request shows it by its State; for
  // the program's own request, a stored MessageID other than the one for kCompleted is taken as
  // the sign.
  if (mode == updatemode::kCompleted) {
    if (managerRequest) {
      if (same(managerState, QStringLiteral("InstalledPendingReboot"))) mode = updatemode::kRebootRequired;
    } else if (!same(getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"), etag),
                     convertRetCodeToMessageID(updatemode::kCompleted))) {
      mode = updatemode::kRebootRequired;
    }
  }
  // Returns before the flag and count tests, so that neither kNotQueued nor kQueueEmpty replaces
  // an undetermined result.
  if (mode == updatemode::kUndetermined) {
    m_updateMode = mode;
    return mode;
  }
  RISILOG(INFO, QStringLiteral("Bxo Task Queue contains %1 number of entries.").arg(m_bxoTaskQueueCount));
  RISILOG(INFO, QStringLiteral("Bxo queued update flag is : %1.").arg(enabled ? 1 : 0));
  RISILOG(INFO, QStringLiteral("Baseline URI empty is : %1.").arg(baselineEmpty ? "true" : "false"));
  // A disabled flag overrides whatever the queue showed; the empty queue is reported only while
  // the flag is on.
  if (!enabled)
    mode = updatemode::kNotQueued;
  else if (m_bxoTaskQueueCount <= 0)
    mode = updatemode::kQueueEmpty;
  m_updateMode = mode;
  return mode;
}

// Empties the stored request when setOperationRequestor gives it back to the administrator. The
// returned code is that of the last write alone.
RetCode CRISInterface::clearNonOstrelMode(QString &etag) {
  setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), etag);
  setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"), QString(), etag);
  setHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"), HIntentList(), etag);
  setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag);
  return setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), QString(), etag);
}
