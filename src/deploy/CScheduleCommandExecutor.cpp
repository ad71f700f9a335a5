/*
 * Carries a scheduled update request forward one step per execute() call. The schedule state
 * stored in the metadata is what links the calls: it selects the handler, and the handler stores
 * the state from which the next call goes on. execute() first reads the clock and two status words
 * into members, and the time tests work on that reading, so it must come before them. Staging and
 * deploying are delegated to two other executors, whose result codes decide whether the schedule
 * is finished, failed or left waiting for another try.
 */
#include "deploy/CScheduleCommandExecutor.h"

#include <QDateTime>
#include <algorithm>
#include <limits>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "records/COperatingSystemSettingsNS.h"
#include "settings/CVANTISMetadataInterface.h"
#include "settings/ScheduleState.h"

using vantis::same;

namespace {

const QString kScheduleFailed = QStringLiteral("ScheduleFailed");
const QString kManagerRequestor = QStringLiteral("QORVATollis");
// The window in which a schedule counts as arrived: up to this many
// minutes late.
const int kLatestArrivedMinutes = -15;

const char kMissedText[] =
    "Unable to honor the schedule request, it can happen if service is not running or the mode is not "
    "AutoDeploy/AutoDeployReboot at the schedule time.";

// An ISO 8601 date-time; one without a zone designator is UTC.
QDateTime parseUtc(const QString &text) {
  QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  // Relabels the same clock reading as UTC instead of converting it: "10:00" stays 10:00, whereas
  // a conversion would shift it by the host's offset. A text with its own offset is left as
  // parsed.
  if (time.isValid() && time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time;
}

// Results that mean the sub-executor did not do its work. Callers must not record them as an
// outcome; they leave the schedule in a state that tries again.
bool notNow(RetCode result) {
  return result == rc::kOskelRunningInstanceFound || result == rc::kNotAllowed;
}

// A missing member reads as an empty string, so callers cannot tell it from an empty one.
QString text(const CHIntent &record, const QString &member) {
  bool found = false;
  const QString value = record.gs(member, found);
  return found ? value : QString();
}

}  // namespace

CScheduleCommandExecutor::CScheduleCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                   CVANTISMetadataInterface &metadata, Executor stageExecutor,
                                                   Executor deployExecutor, bool specialEnvironment)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      mp_stageExecutor(std::move(stageExecutor)),
      mp_deployExecutor(std::move(deployExecutor)),
      m_specialEnvironment(specialEnvironment) {}

// ---------------------------------------------------------------------------
// Sub-executors and the request state

bool CScheduleCommandExecutor::isCommandAllowed() {
  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  // Asked by the two waiting steps once the time has arrived. The pending step does not ask.
  if (isOneOf(state, {"Pending", "Scheduled", "Staged"})) return true;
  VLOG_INFO(QStringLiteral("Command is not allowed when the request status is %1.").arg(state));
  return false;
}

int CScheduleCommandExecutor::stage() {
  return runSubExecutor(*mp_stageExecutor, QStringLiteral("Performing schedule stage."),
                        QStringLiteral("Schedule stage completed with return code : %1."));
}

int CScheduleCommandExecutor::deploy() {
  return runSubExecutor(*mp_deployExecutor, QStringLiteral("Performing schedule deploy."),
                        QStringLiteral("Schedule deploy completed with return code %1."));
}

// `completed` must hold a %1, which takes the message ID; the caller gets the raw code, which
// notNow() compares.
int CScheduleCommandExecutor::runSubExecutor(CCommandExecutor &executor, const QString &starting,
                                             const QString &completed) {
  VLOG_INFO(starting);
  const int result = executor.execute();
  VLOG_INFO(completed.arg(convertRetCodeToMessageID(result)));
  return result;
}

// ---------------------------------------------------------------------------
// The time window

bool CScheduleCommandExecutor::minutesBetween(const QString &now, const QString &scheduled, int &minutes) {
  // The result is positive while the schedule lies ahead: 10:00 against 10:30 gives 30, 10:30
  // against 10:00 gives -30. `minutes` is left untouched on failure.
  const QDateTime from = parseUtc(now);
  const QDateTime to = parseUtc(scheduled);
  if (!from.isValid() || !to.isValid()) return false;
  // Integer division truncates toward zero: 59 s ahead is 0, 119 s late -1.
  // A schedule thousands of years off must not wrap around into the past.
  const qint64 whole = from.secsTo(to) / 60;
  minutes = static_cast<int>(
      std::clamp<qint64>(whole, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return true;
}

bool CScheduleCommandExecutor::canWeGetMinutesLeft(int &minutes) {
  const QString scheduled = m_metadata.getScheduleTime();
  if (!parseUtc(m_bxoTime).isValid()) {
    VLOG_INFO(QStringLiteral("Bxo DateTime [%1] is not valid at this moment.").arg(m_bxoTime));
    return false;
  }
  // An unreadable schedule is neither arrived nor passed, so that nothing
  // runs at an arbitrary time.
  if (!minutesBetween(m_bxoTime, scheduled, minutes)) {
    VLOG_INFO(QStringLiteral("Schedule DateTime [%1] is not valid at this moment.").arg(scheduled));
    return false;
  }
  return true;
}

bool CScheduleCommandExecutor::isScheduleTimePassed() {
  int minutes = 0;
  // False also covers an unreadable time, so it does not mean that the schedule is still ahead.
  // With truncation, 15 min 59 s late is -15 and not yet passed; 16 minutes late is -16 and
  // passed.
  if (!canWeGetMinutesLeft(minutes) || minutes >= kLatestArrivedMinutes) return false;
  VLOG_INFO(QStringLiteral("Scheduled time passed by %1 minutes.").arg(-minutes));
  return true;
}

bool CScheduleCommandExecutor::isScheduleTimeArrived() {
  int minutes = 0;
  if (!canWeGetMinutesLeft(minutes)) return false;
  // Arrived means 0 down to -15: a schedule 59 s ahead counts as 0 and runs now, one 60 s ahead is
  // 1 and waits. Below -15 isScheduleTimePassed() takes over, so the two are never both true for
  // one clock reading.
  if (minutes >= 1) {
    VLOG_INFO(QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
    return false;
  }
  if (minutes < kLatestArrivedMinutes) return false;
  VLOG_INFO(
      QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
  return true;
}

// ---------------------------------------------------------------------------
// Checks

bool CScheduleCommandExecutor::ifCurrentModeSupportsSchedule() {
  return isOneOf(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode")),
                 {"autodeploy", "autodeployreboot"});
}

bool CScheduleCommandExecutor::isBaselineChangedByOnDemandCommand() {
  QString own = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
  QString managers = text(m_metadata.getOperatingSystemSettingsNS(), QStringLiteral("BaselineUri"));
  // Compared before the masking below, which is there to keep credentials out of the log. Masked
  // first, two addresses that differ only in their credentials could look the same.
  if (same(own, managers)) return false;
  CGlobal::maskUsernameAndPassword(managers);
  CGlobal::maskUsernameAndPassword(own);
  VLOG_INFO(QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.")
                .arg(managers, own));
  return true;
}

bool CScheduleCommandExecutor::isOnDemandStageDeployExecuted() {
  const COperatingSystemSettingsNS manager = m_metadata.getOperatingSystemSettingsNS();
  bool found = false;
  const HSharedPtr installState = manager.gh(QStringLiteral("InstallState"), found);
  // Without an install state nothing shows that the request still waits, so it counts as already
  // handled.
  if (installState.isNull()) return true;
  // The manager's own words, compared exactly.
  const QString state = text(*installState, QStringLiteral("State"));
  // Tested before the baseline, so a request the manager still holds as "Pending" is never taken
  // as overtaken, even if the address differs.
  if (state == QLatin1String("Pending")) return false;
  if (isBaselineChangedByOnDemandCommand()) return true;
  // "StageFailed" belongs here so that a failed early stage which waits for its retry is not
  // mistaken for an on-demand run. Any other word, a missing one included, counts as executed.
  const QStringList waiting{QStringLiteral("Scheduled"), QStringLiteral("Staged"), QStringLiteral("Staging"),
                            QStringLiteral("StageFailed")};
  return !waiting.contains(state);
}

// ---------------------------------------------------------------------------
// Publication

int CScheduleCommandExecutor::setStatusAndMessageIDAndAdditionalMessageIds(
    const QString &requestState, int scheduleState, RetCode code, const QList<RetCode> &additionalCodes,
    const QList<QStringList> &argumentLists) {
  m_metadata.setScheduleState(scheduleState);
  return setStatusAndMessageID(requestState, code, additionalCodes, false, {}, argumentLists, QString());
}

void CScheduleCommandExecutor::publishMissed() {
  setStatusAndMessageIDAndAdditionalMessageIds(kScheduleFailed, ScheduleState::CouldNotHonor,
                                               rc::kScheduleMissed, {rc::kScheduleMissed}, {});
}

// Ends the schedule but, unlike publishMissed(), does not set the request to "ScheduleFailed": it
// is used where the request state may be the result of another command, which must stay visible.
void CScheduleCommandExecutor::markMissed(RetCode code) {
  m_metadata.setScheduleState(ScheduleState::CouldNotHonor);
  setAdditionalMessageID({code});
}

void CScheduleCommandExecutor::finishAfterDeploy() {
  // A self update goes on after deploy() returns, so the schedule stays in progress until
  // checkSelfUpdateCompleted() sees it end. "Completed" below means that the schedule was carried
  // out, not that the deploy succeeded: the deploy's result is not looked at.
  if (m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"))) {
    VLOG_INFO(QStringLiteral("This is self update case, deploy is in progress."));
    m_metadata.setScheduleState(ScheduleState::ScheduleDeployInProgress);
    return;
  }
  m_metadata.setScheduleState(ScheduleState::Completed);
}

int CScheduleCommandExecutor::deployOrWait(int waitingState, const QString &notPermitted) {
  // Stored before the deploy starts, so that a run cut off in the middle leaves a schedule marked
  // as in progress, not one still waiting.
  m_metadata.setScheduleState(ScheduleState::ScheduleDeployInProgress);
  const int result = deploy();
  // The update manager busy or the request not deployable now: try again
  // at the next step rather than recording a deploy that never ran.
  if (notNow(result)) {
    VLOG_INFO(notPermitted);
    m_metadata.setScheduleState(waitingState);
  } else {
    finishAfterDeploy();
  }
  return result;
}

// ---------------------------------------------------------------------------
// The step

int CScheduleCommandExecutor::execute() {
  // Read once for the whole step, so that the arrived and passed tests judge the same moment.
  m_bxoTime = m_metadata.getBxoCurrentTime();
  const int state = m_metadata.getScheduleState();
  VLOG_INFO(QStringLiteral("Schedule current State = %1.")
                .arg(CVANTISMetadataInterface::getScheduleStateString(state)));
  VLOG_INFO(QStringLiteral("Schedule Option = %1.").arg(m_metadata.getScheduleOption()));
  m_requestStatus = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  m_selfUpdateStatus = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"));

  // Comes before the state switch, so nothing is staged or deployed outside the supported modes.
  // Until the schedule has passed, its state is left alone: with a 10:00 schedule, a waiting
  // request still runs if the mode is set back by 10:10.
  if (!ifCurrentModeSupportsSchedule()) {
    if (isScheduleTimePassed()) {
      publishMissed();
      VLOG_ERROR(QString::fromLatin1(kMissedText));
    } else {
      setAdditionalMessageID({rc::kUnsupportedModeForSchedule});
      VLOG_INFO(
          QStringLiteral("Cannot process schedule request at this moment as the current mode is not "
                         "supported for schedule."));
    }
    return 0;
  }

  switch (state) {
    case ScheduleState::Pending:
      return checkAndExecSchedulePending();
    case ScheduleState::WaitingForStageAndDeploy:
    case ScheduleState::WaitingForRetryStageAndDeploy:
      return checkAndExecStageDeployPending();
    case ScheduleState::WaitingForDeploy:
      return checkAndExecDeployPending();
    case ScheduleState::ScheduleDeployInProgress:
      return checkSelfUpdateCompleted();
    default:
      VLOG_INFO(QStringLiteral("Nothing to do... Schedule request completed or discarded."));
      return 0;
  }
}

int CScheduleCommandExecutor::checkSelfUpdateCompleted() {
  // Both words are needed: the self update has ended and the request is back at "Staged" with the
  // rest still to deploy. Otherwise the state is kept and the next step looks again.
  if (!same(m_selfUpdateStatus, QStringLiteral("Completed")) ||
      !same(m_requestStatus, QStringLiteral("Staged"))) {
    VLOG_INFO(QStringLiteral("Scheduled deploy in progress."));
    return 0;
  }
  VLOG_INFO(QStringLiteral("Self update completed."));
  const int result = deploy();
  // The rest of the request is still to deploy: stay in progress and try
  // again at the next step rather than record a deploy that never ran.
  if (notNow(result)) {
    VLOG_INFO(QStringLiteral("Deploy not permitted at this moment."));
    return result;
  }
  m_metadata.setScheduleState(ScheduleState::Completed);
  return result;
}

int CScheduleCommandExecutor::checkAndExecSchedulePending() {
  const QString scheduled = m_metadata.getScheduleTime();
  if (!parseUtc(scheduled).isValid()) {
    VLOG_INFO(QStringLiteral("Schedule time is not valid, can not accept the request."));
    m_metadata.setScheduleState(ScheduleState::Idle);
    setStatusAndMessageIDAndAdditionalMessageIds(kScheduleFailed, ScheduleState::CouldNotHonor,
                                                 rc::kInvalidScheduleTime, {rc::kInvalidScheduleTime},
                                                 {QStringList{scheduled}});
    return 1;
  }
  const QString option = m_metadata.getScheduleOption();
  // Checked before the option, so a request that is already too late is not even staged.
  if (isScheduleTimePassed()) {
    publishMissed();
    VLOG_ERROR(QStringLiteral(
        "Unable to honor the schedule request, it can happen if schedule time selected is already passed."));
    return 1;
  }

  const bool retryAtDeployTime = same(option, QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
  if (!retryAtDeployTime && !same(option, QStringLiteral("StageImmediately"))) {
    // Any option other than the two immediate ones, an empty one included, lands here. The state
    // is stored before the time test so that a schedule still ahead is picked up by
    // checkAndExecStageDeployPending() at the next step.
    m_metadata.setScheduleState(ScheduleState::WaitingForStageAndDeploy);
    if (!isScheduleTimeArrived()) return 1;
    return deployOrWait(ScheduleState::WaitingForStageAndDeploy,
                        QStringLiteral("Stage/Deploy not permitted at this moment."));
  }

  const int staged = stage();
  if (staged == rc::kSuccess) {
    // Nothing was applicable: there is nothing left to deploy.
    if (same(m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")),
             QStringLiteral("Activated"))) {
      m_metadata.setScheduleState(ScheduleState::Completed);
      return staged;
    }
    // The stage may have taken long: ask the clock again. However late,
    // a request staged for its schedule is deployed at once.
    m_bxoTime = m_metadata.getBxoCurrentTime();
    int minutes = 0;
    // isScheduleTimeArrived() would not do here. For a stage begun at 10:50 for 11:00 and ended at
    // 11:20, `minutes` is -20, which it rejects as too late, while this test goes on to deploy. An
    // unreadable clock leads to waiting, not to a deploy.
    if (!canWeGetMinutesLeft(minutes) || minutes >= 1) {
      m_metadata.setScheduleState(ScheduleState::WaitingForDeploy);
      return staged;
    }
    return deployOrWait(ScheduleState::WaitingForDeploy,
                        QStringLiteral("Deploy not permitted at this moment."));
  }
  // The schedule state is not changed, so it stays pending and the next step stages again, unless
  // the time has passed by then.
  if (notNow(staged)) {
    VLOG_INFO(QStringLiteral("Deploy not permitted at this moment."));
    return staged;
  }
  // The stage really failed. With the retry option the schedule lives on until its time; without
  // it the stage's own code is published as the reason.
  if (retryAtDeployTime) {
    m_metadata.setScheduleState(ScheduleState::WaitingForRetryStageAndDeploy);
  } else {
    setStatusAndMessageIDAndAdditionalMessageIds(kScheduleFailed, ScheduleState::CouldNotHonor, staged,
                                                 {staged}, {});
    VLOG_INFO(QStringLiteral("Could not honor the schedule as schedule stage failed."));
  }
  return staged;
}

int CScheduleCommandExecutor::handleNotArrived() {
  // Reached when the time is still ahead, has passed or cannot be read. The on-demand test comes
  // first: if it came after the passed test, a request already carried out by hand would be
  // overwritten with "ScheduleFailed". If neither test holds, nothing is stored and the wait goes
  // on.
  if (isOnDemandStageDeployExecuted()) {
    VLOG_ERROR(QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
    markMissed(rc::kScheduleMissed);
  } else if (isScheduleTimePassed()) {
    VLOG_ERROR(QString::fromLatin1(kMissedText));
    publishMissed();
  }
  return 1;
}

int CScheduleCommandExecutor::checkAndExecStageDeployPending() {
  if (!isScheduleTimeArrived()) return handleNotArrived();
  if (isCommandAllowed())
    return deployOrWait(ScheduleState::WaitingForStageAndDeploy,
                        QStringLiteral("Stage/Deploy not permitted at this moment."));
  VLOG_ERROR(QStringLiteral("Unable to honor the schedule request as deploy not allowed in the state %1")
                 .arg(m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"))));
  // The request is in a state that some other run gave it, so only the schedule is closed and that
  // state is kept.
  markMissed(rc::kScheduleMissed);
  return 1;
}

int CScheduleCommandExecutor::checkAndExecDeployPending() {
  if (!isScheduleTimeArrived()) return handleNotArrived();
  if (!isCommandAllowed()) {
    markMissed(rc::kScheduleMissed);
    return 1;
  }
  // The manager's own requests go ahead even when the address changed.
  const QString requestor = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  // The combined stage and deploy wait has no such baseline check on arrival; this one guards a
  // request that was staged earlier.
  if (same(requestor, kManagerRequestor) || !isBaselineChangedByOnDemandCommand())
    return deployOrWait(ScheduleState::WaitingForDeploy,
                        QStringLiteral("Deploy not permitted at this moment."));
  VLOG_ERROR(QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
  // The request state is still one that could be deployed, so it is moved to "ScheduleFailed" here
  // rather than kept as markMissed() would.
  publishMissed();
  return 1;
}
