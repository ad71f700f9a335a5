// The local store's request logic: the cached schedule state and its words,
// the local schedule, the request fields, the root's requestor and last
// operation time, and the copy of the infrastructure manager's request into
// the settings with the schedule decision that goes with it.

#include <QDateTime>

#include "CGlobal.h"
#include "CJSONInterface.h"
#include "CLogger.h"
#include "settings/LocalDataSets.h"
#include "CRISAdapter.h"
#include "RetCode.h"

namespace {

using vantis::settings::kManagerDataSet;
using vantis::settings::kRootDataSet;
using vantis::settings::kSettingsDataSet;

// One name for both the nested record's member in the settings and the record itself, so reads
// through nested() or getHIntent() and the writes below meet at the same place.
const QString kSchedule = QStringLiteral("Schedule");
const QString kRequestor = QStringLiteral("OperationRequestor");
// Compared without regard to case in decideOperationRequestor(), but stored in exactly this
// spelling.
const QString kManagerRequestor = QStringLiteral("QORVATollis");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
// Plays two parts: the answer of getScheduleOption() when no schedule is stored, and the option
// that lets an overdue time move a staged request on to deploy in decideScheduleState().
const QString kDefaultScheduleOption = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const int kAuditSchedule = 7;

// Matches the whole text, ignoring case: "pending" equals "Pending", but "PendingReboot" does not.
// An empty text matches no non-empty word, so a missing member falls through to the default
// branches.
bool isWord(const QString &text, const QString &word) {
  return text.compare(word, Qt::CaseInsensitive) == 0;
}

bool isAnyWord(const QString &text, const QStringList &words) {
  return words.contains(text, Qt::CaseInsensitive);
}

// A null record gives a null result instead of a crash, so lookups can be chained, as in
// getScheduleOption(), with one null check at the end.
HSharedPtr nested(const HSharedPtr &record, const QString &member) {
  bool found = false;
  return record.isNull() ? HSharedPtr() : record->gh(member, found);
}

// A null record reads as empty text. Callers therefore cannot tell a missing record from an empty
// member here and must check the record itself where that matters.
QString text(const HSharedPtr &record, const QString &member) {
  bool found = false;
  return record.isNull() ? QString() : record->gs(member, found);
}

// The operation mode that the manager's install type asks for.
void setOperationMode(CHIntent &settings, const QString &installType) {
  // Only this one install type gives Offline; an empty or unknown type gives Online.
  const bool offline = isWord(installType, QStringLiteral("FirmwareOnlyOffline"));
  settings.addModifyMember(QStringLiteral("OperationMode"),
                           offline ? QStringLiteral("Offline") : QStringLiteral("Online"));
  VLOG_INFO(offline ? QStringLiteral("Bxo Interface : Set the Operation mode to Offline")
                    : QStringLiteral("Bxo Interface : Set the Operation mode to Online"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Schedule state and words

bool CJSONInterface::isScheduleRequest() const {
  // Answers from the cached state, not from the store. Idle, CouldNotHonor and Completed count as
  // no open request.
  switch (m_scheduleState) {
    case ScheduleState::Pending:
    case ScheduleState::WaitingForStageAndDeploy:
    case ScheduleState::WaitingForRetryStageAndDeploy:
    case ScheduleState::WaitingForDeploy:
    case ScheduleState::ScheduleDeployInProgress:
      return true;
    default:
      return false;
  }
}

// Gives one word per state, finer than getScheduleStatus(), which folds the waiting states
// together. An unknown number reads as Idle.
QString CJSONInterface::getScheduleStateString(int state) {
  switch (state) {
    case ScheduleState::Pending:
      return QStringLiteral("Pending");
    case ScheduleState::CouldNotHonor:
      return QStringLiteral("CouldNotHonor");
    case ScheduleState::WaitingForStageAndDeploy:
      return QStringLiteral("WaitingForStageAndDeploy");
    case ScheduleState::WaitingForRetryStageAndDeploy:
      return QStringLiteral("WaitingForRetryStageAndDeploy");
    case ScheduleState::WaitingForDeploy:
      return QStringLiteral("WaitingForDeploy");
    case ScheduleState::ScheduleDeployInProgress:
      return QStringLiteral("ScheduleDeployInProgress");
    case ScheduleState::Completed:
      return QStringLiteral("Completed");
    default:
      return QStringLiteral("Idle");
  }
}

// The word that is stored as ScheduleStatus. Several states share "Waiting", so the cached state
// cannot be rebuilt from the stored word; WaitingForDeploy and Pending, for example, look the same
// there.
QString CJSONInterface::getScheduleStatus() const {
  switch (m_scheduleState) {
    case ScheduleState::Pending:
    case ScheduleState::WaitingForStageAndDeploy:
    case ScheduleState::WaitingForRetryStageAndDeploy:
    case ScheduleState::WaitingForDeploy:
      return QStringLiteral("Waiting");
    case ScheduleState::CouldNotHonor:
      return QStringLiteral("Missed");
    case ScheduleState::ScheduleDeployInProgress:
      return QStringLiteral("In Progress");
    case ScheduleState::Completed:
      return QStringLiteral("Completed");
    default:
      return QStringLiteral("Idle");
  }
}

// Changes the cached state first and then tries to store its word. The cached state stays changed
// even when there is no schedule, the lock is not held or the write fails.
void CJSONInterface::setScheduleState(int state) {
  m_scheduleState = state;
  // Must follow the assignment, because getScheduleStatus() reads the cached state.
  const QString word = getScheduleStatus();
  WriteLock lock(*this);
  const HSharedPtr schedule = getHIntent(kSettingsDataSet, kSchedule);
  // With no stored schedule there is nothing to mark. On the path through copyManagerRequest() the
  // word is still stored, since setScheduleInfo() puts it into the new schedule.
  if (schedule.isNull()) {
    VLOG_INFO(QStringLiteral("Schedule is null in VANTIS settings unable to set status = %1.").arg(word));
    return;
  }
  schedule->addModifyMember(QStringLiteral("ScheduleStatus"), word);
  // Without the lock the write is skipped and counts as result 1, so the audit line below records
  // the failure as well.
  const int result = lock.held() ? setHIntent(kSettingsDataSet, kSchedule, schedule, QString(), false) : 1;
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(result),
                      kAuditSchedule);
}

// Returns DateTime as the stored text, without parsing it. Empty text stands for a missing
// settings record, a missing schedule or an empty member.
QString CJSONInterface::getScheduleTime() const {
  if (readRecord(kSettingsDataSet).isNull()) return QString();
  const HSharedPtr schedule = getHIntent(kSettingsDataSet, kSchedule);
  if (schedule.isNull()) {
    VLOG_INFO(QStringLiteral("Schedule is null in VANTIS settings unable to get scheduled date time"));
    return QString();
  }
  const QString dateTime = text(schedule, QStringLiteral("DateTime"));
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Schedule time read from DB = %1.").arg(dateTime),
                      kAuditSchedule);
  return dateTime;
}

// The default applies only when the schedule record is missing. A schedule that exists with an
// empty ScheduleOptions, as setScheduleInfo() writes when the manager gives no schedule, yields
// that empty text.
QString CJSONInterface::getScheduleOption() const {
  const HSharedPtr schedule = nested(readRecord(kSettingsDataSet), kSchedule);
  return schedule.isNull() ? kDefaultScheduleOption : text(schedule, QStringLiteral("ScheduleOptions"));
}

// Null records and records without a MessageID are skipped; order and duplicates are kept.
QStringList CJSONInterface::getAddMsgIDStrList(const HIntentList &records) {
  QStringList ids;
  for (const HSharedPtr &record : records) {
    const QString id = text(record, QStringLiteral("MessageID"));
    if (!id.isEmpty()) ids.append(id);
  }
  return ids;
}

// ---------------------------------------------------------------------------
// The schedule decision

bool CJSONInterface::isScheduleOverdue(const QString &scheduledTime) {
  // The comparison uses the controller's clock, not the local one, so a wrong local clock cannot
  // start a deploy. The etag is needed only for the call.
  QString etag;
  const QString controllerTime = m_restClient.getBxoTime(etag);
  const QDateTime now = QDateTime::fromString(controllerTime, Qt::ISODate);
  const QDateTime scheduled = QDateTime::fromString(scheduledTime, Qt::ISODate);
  // An unknown time never starts a deploy early.
  if (!now.isValid() || !scheduled.isValid()) {
    VLOG_INFO(QStringLiteral("Unable to compare the scheduled time %1 with the Bxo time %2")
                  .arg(scheduledTime, controllerTime));
    return false;
  }
  // Whole minutes, the fraction dropped (toward zero).
  const qint64 minutes = now.secsTo(scheduled) / 60;
  // The difference is negative once the scheduled time has passed, and the division drops up to 59
  // seconds: 30 seconds late gives -30 / 60 = 0, not overdue, while 60 seconds late gives -1,
  // overdue. A request thus counts as overdue from one full minute on.
  return minutes < 0;
}

// Works out the state from the manager's record and fills the given schedule with the result. The
// schedule is changed in memory only; the caller has to store it.
void CJSONInterface::setScheduleInfo(const QString &requestState, HSharedPtr &schedule) {
  QString dateTime;
  QString option;
  const HSharedPtr manager = readRecord(kManagerDataSet);
  // Without a manager record the cached state is left alone, so the schedule gets empty time and
  // option but the status word of the earlier state.
  if (!manager.isNull()) {
    const HSharedPtr installState = nested(manager, QStringLiteral("InstallState"));
    bool found = false;
    const QStringList ids =
        installState.isNull() ? QStringList()
                              : getAddMsgIDStrList(installState->ghl(QStringLiteral("AdditionalMessageIDs"), found));
    const QString mode = text(installState, QStringLiteral("InstallOrStageOccurredViaMode"));
    const HSharedPtr installSchedule = nested(manager, QStringLiteral("InstallSchedule"));
    // Only the presence of DateTime is tested. A DateTime that is present but empty still goes to
    // the decision, where isScheduleOverdue() treats it as not overdue.
    if (installSchedule.isNull() || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
      // Set directly rather than through setScheduleState(), so nothing is written to the store
      // here; the word "Idle" reaches the schedule further down.
      m_scheduleState = ScheduleState::Idle;
      VLOG_INFO(QStringLiteral("Schedule State reset to  Idle"));
    } else {
      dateTime = text(installSchedule, QStringLiteral("DateTime"));
      option = text(installSchedule, QStringLiteral("ScheduleOptions"));
      VLOG_INFO(QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.").arg(dateTime, option));
      decideScheduleState(requestState, ids, mode, option, dateTime);
    }
  }
  // A schedule handed in by the caller is reused and its members overwritten; only a null one is
  // created.
  if (schedule.isNull()) schedule.reset(new CHIntent(kSchedule));
  schedule->addModifyMember(QStringLiteral("DateTime"), dateTime);
  schedule->addModifyMember(QStringLiteral("ScheduleOptions"), option);
  schedule->addModifyMember(QStringLiteral("ScheduleType"), QString());
  schedule->addModifyMember(QStringLiteral("Recurrence"), 1);
  schedule->addModifyMember(QStringLiteral("ScheduledDelayedDateTime"), QString());
  // Has to come after the decision above, as the word is taken from the cached state that the
  // decision may have changed.
  schedule->addModifyMember(QStringLiteral("ScheduleStatus"), getScheduleStatus());
}

// Maps the request state, message ids, mode and option to a schedule state. Some branches set
// nothing, and then the earlier state stands. Each call of setScheduleState() also writes to the
// store.
void CJSONInterface::decideScheduleState(const QString &requestState, const QStringList &ids, const QString &mode,
                                         const QString &option, const QString &dateTime) {
  // The mode holds a single message id, while the ids below are searched as a list; both ignore
  // case.
  const bool stagedAuto = isWord(mode, convertRetCodeToMessageID(68));
  const bool deployedAuto = isWord(mode, convertRetCodeToMessageID(70));
  const bool missed = ids.contains(convertRetCodeToMessageID(64), Qt::CaseInsensitive);
  const bool retry = ids.contains(convertRetCodeToMessageID(71), Qt::CaseInsensitive);
  const bool alongWithDeploy = isWord(option, kStageAlongWithDeploy);
  // The root's self-update flag is read only when it can matter.
  auto deployedOrSelfUpdate = [this, deployedAuto]() {
    // The short circuit spares the read of the root when the mode alone already settles the
    // answer.
    return deployedAuto || getBool(kRootDataSet, QStringLiteral("IsSelfUpdate"));
  };
  using namespace ScheduleState;
  if (isWord(requestState, QStringLiteral("Pending"))) {
    // Nothing is staged yet: with StageAlongWithDeploy both steps still wait for the scheduled
    // time, with other options the request is simply Pending.
    setScheduleState(alongWithDeploy ? WaitingForStageAndDeploy : Pending);
  } else if (isAnyWord(requestState, {QStringLiteral("Staging"), QStringLiteral("Staged")})) {
    // Without the mode id of code 68 the request just waits. With it, StageAlongWithDeploy goes
    // straight to deploy without asking the controller for its time. The default option does so
    // only when overdue: scheduled for 10:00 with the controller at 10:05 gives
    // ScheduleDeployInProgress, at 09:55 WaitingForDeploy.
    if (!stagedAuto)
      setScheduleState(alongWithDeploy ? WaitingForStageAndDeploy : WaitingForDeploy);
    else if (alongWithDeploy || (isWord(option, kDefaultScheduleOption) && isScheduleOverdue(dateTime)))
      setScheduleState(ScheduleDeployInProgress);
    else
      setScheduleState(WaitingForDeploy);
  } else if (isWord(requestState, QStringLiteral("StageFailed"))) {
    // A failed stage that did not carry the mode id of code 68 leaves the state as it was.
    if (stagedAuto) setScheduleState(isWord(option, QStringLiteral("StageImmediately")) ? CouldNotHonor : Completed);
  } else if (isWord(requestState, QStringLiteral("Scheduled"))) {
    // A retry is recorded first; the missed and waiting rows still decide.
    if (retry) setScheduleState(WaitingForRetryStageAndDeploy);
    setScheduleState(missed ? CouldNotHonor : WaitingForDeploy);
  } else if (isWord(requestState, QStringLiteral("Installing"))) {
    // If neither the mode id nor the self-update flag ties this install to the schedule, the state
    // stays unchanged.
    if (deployedOrSelfUpdate()) setScheduleState(ScheduleDeployInProgress);
  } else if (isAnyWord(requestState, {QStringLiteral("InstallFailed"), QStringLiteral("InstalledPendingReboot"),
                                      QStringLiteral("Activating"), QStringLiteral("Activated"),
                                      QStringLiteral("ActivateFailed")})) {
    // The order is the priority: a deploy that took place wins over a missed one, and a missed one
    // over a retry. With the ids of codes 64 and 71 both in the list, the result is CouldNotHonor.
    if (deployedOrSelfUpdate())
      setScheduleState(Completed);
    else if (missed)
      setScheduleState(CouldNotHonor);
    else if (retry)
      setScheduleState(WaitingForRetryStageAndDeploy);
    else
      setScheduleState(alongWithDeploy ? WaitingForStageAndDeploy : WaitingForDeploy);
  } else if (isWord(requestState, QStringLiteral("ScheduleFailed"))) {
    setScheduleState(CouldNotHonor);
  } else {
    // Also reached by an empty state and by words such as Uninitialized, so an earlier schedule
    // state is cleared.
    setScheduleState(Idle);
  }
}

// ---------------------------------------------------------------------------
// Request fields, requestor and last operation time

int CJSONInterface::SetAdditionalMessageID(const QString &messageId, const QString & /*arguments*/,
                                           bool /*split*/) {
  // Held across the read and the write, because the whole settings record is written back and a
  // change made in between would be lost.
  WriteLock lock(*this);
  if (!lock.held()) return 1;
  const HSharedPtr settings = readRecord(kSettingsDataSet);
  if (settings.isNull()) return 1;
  // Replaces the list rather than adding to it: after calls with A and then B, only B is stored.
  setListMember(*settings, QStringLiteral("AdditionalMessageIDs"), QStringList{messageId});
  return writeRecord(settings, kSettingsDataSet) ? 0 : 1;
}

// Resets the request fields one write at a time under a single lock. UriBaseline gets the word
// "None", the same one copyRequestFields() uses for no baseline, rather than empty text. The
// returned code is that of the UriBaselineVersion write.
int CJSONInterface::clearNonOstrelMode() {
  WriteLock lock(*this);
  setString(kSettingsDataSet, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), QString(), false);
  setString(kSettingsDataSet, QStringLiteral("MessageID"), QString(), QString(), false);
  setHIntentList(kSettingsDataSet, QStringLiteral("AdditionalMessageIDs"), HIntentList(), QString(), false);
  setString(kSettingsDataSet, QStringLiteral("UriBaseline"), QStringLiteral("None"), QString(), false);
  return setString(kSettingsDataSet, QStringLiteral("UriBaselineVersion"), QString(), QString(), false);
}

void CJSONInterface::setLastOperationTime() {
  // UTC in ISO form with whole seconds, so the stored value does not depend on the local time
  // zone.
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  if (setString(kRootDataSet, QStringLiteral("LastOperationTime"), now, QString(), false) == 0)
    VLOG_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
  else
    VLOG_WARN(QStringLiteral("Setting Last Operation Time is failed"));
}

// Moves the requestor between manager and administrator according to the manager's install state.
// It returns 0 when nothing needs to change and 1 when the manager's record cannot be read.
int CJSONInterface::decideOperationRequestor(const QString &requestor) {
  const bool byManager = isWord(requestor, kManagerRequestor);
  // The manager cannot be the requestor while its settings are absent, so the administrator takes
  // over before the manager's record is even read.
  if (byManager && !m_managerSettingsPresent) return setString(kRootDataSet, kRequestor, kAdministrator, QString(), false);
  const HSharedPtr manager = readRecord(kManagerDataSet);
  if (manager.isNull()) return 1;
  const HSharedPtr installState = nested(manager, QStringLiteral("InstallState"));
  // A manager record without an install state is no failure; the requestor stays as it is.
  if (installState.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to read from qorvaserversettings"));
    return 0;
  }
  const QString state = text(installState, QStringLiteral("State"));
  // Pending claims the request for the manager whoever held it before. Uninitialized hands it
  // back, but only if the manager held it; a requestor of another name is kept. Other states
  // change nothing.
  if (isWord(state, QStringLiteral("Pending"))) return setString(kRootDataSet, kRequestor, kManagerRequestor, QString(), false);
  if (isWord(state, QStringLiteral("Uninitialized")) && byManager)
    return setString(kRootDataSet, kRequestor, kAdministrator, QString(), false);
  return 0;
}

// The returned code is that of the requestor decision alone; the etag is stored even when the
// decision returned 1.
int CJSONInterface::setOperationRequestor(const QString &etag, bool synced) {
  WriteLock lock(*this);
  const int result = decideOperationRequestor(getString(kRootDataSet, kRequestor));
  if (!etag.isEmpty() && lock.held()) {
    // Read only after the decision, which may just have written the requestor. A record read
    // earlier would put the old requestor back with the whole write below.
    const HSharedPtr root = readRecord(kRootDataSet);
    if (!root.isNull()) {
      root->addModifyMember(QStringLiteral("etag"), etag);
      // With false here, guardedWrite() refuses a later root copy that comes with an etag, until
      // the flag is true again.
      root->addModifyMember(QStringLiteral("isWriteSynced"), synced);
      writeRecord(root, kRootDataSet);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// The infrastructure manager's request

int CJSONInterface::setInstallForceType(HSharedPtr &options) {
  // A missing manager record leaves the type empty and force false, so the options below all
  // become false and the result is still 0.
  const HSharedPtr manager = readRecord(kManagerDataSet);
  bool found = false;
  const QString type = text(manager, QStringLiteral("InstallType"));
  const bool force = !manager.isNull() && manager->gb(QStringLiteral("ForceInstall"), found);
  const bool firmwareOnly = isAnyWord(type, {QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareOnlyOffline")});
  const bool firmwareAndDrivers = isWord(type, QStringLiteral("FirmwareAndOSDrivers"));
  if (options.isNull()) options.reset(new CHIntent(QStringLiteral("InstallationOptions")));
  // Force counts only together with a known install type; ForceInstall with an unknown type sets
  // nothing.
  options->addModifyMember(QStringLiteral("Rewrite"), force && (firmwareOnly || firmwareAndDrivers));
  options->addModifyMember(QStringLiteral("Downgrade"), force && (firmwareOnly || firmwareAndDrivers));
  // For FirmwareAndOSDrivers the two "only" flags go together and need force: with it all four
  // options are true, without it all four are false. FirmwareOnly without force sets just this
  // one.
  options->addModifyMember(QStringLiteral("FirmwareOnly"), firmwareOnly || (force && firmwareAndDrivers));
  options->addModifyMember(QStringLiteral("SoftwareOnly"), force && firmwareAndDrivers);
  return 0;
}

// The flag chooses how much is taken over: with it, request states beyond Pending are copied too,
// and the stored install options are kept.
int CJSONInterface::syncOStoQORVATools(const QString &etag, bool flag) {
  return copyManagerRequest(etag, flag, false);
}

int CJSONInterface::syncOStoQORVAToolsOstrelMode(const QString &etag) {
  return copyManagerRequest(etag, false, true);
}

// Changes the settings record in memory only; copyManagerRequest() writes it afterwards together
// with the schedule, so the store does not see a half-copied request.
void CJSONInterface::copyRequestFields(CHIntent &settings, const CHIntent &manager, const CHIntent &installState,
                                       bool flag, bool ostrelMode) {
  bool found = false;
  settings.addModifyMember(QStringLiteral("IgnoreWarnings"), true);
  // The manager's baseline address is taken only for a plain new request; with either switch set,
  // "None" replaces the stored one.
  settings.addModifyMember(QStringLiteral("UriBaseline"), flag || ostrelMode
                                                              ? QStringLiteral("None")
                                                              : manager.gs(QStringLiteral("BaselineUri"), found));
  settings.addModifyMember(QStringLiteral("UriBaselineVersion"), QString());
  settings.addModifyMember(QStringLiteral("MessageID"),
                           flag ? installState.gs(QStringLiteral("MessageID"), found) : QString());
  const QString ids = QStringLiteral("AdditionalMessageIDs");
  setListMember(settings, ids,
                ostrelMode ? HIntentList() : flag ? manager.ghl(ids, found) : installState.ghl(ids, found));
  // With the flag set, the stored mode and InstallationOptions are kept. Otherwise a new request
  // starts, so the old mode is cleared and the options are worked out afresh from the manager's
  // type and force setting.
  if (!flag) {
    settings.addModifyMember(QStringLiteral("InstallOrStageOccurredViaMode"), QString());
    HSharedPtr options(new CHIntent(QStringLiteral("InstallationOptions")));
    setInstallForceType(options);
    settings.addModifyMember(QStringLiteral("InstallationOptions"), options, false);
  }
  setOperationMode(settings, manager.gs(QStringLiteral("InstallType"), found));
}

// Reads both records, changes the settings in memory and writes them once at the end, all under
// one lock. setScheduleState() takes the lock again further down while it is held here.
int CJSONInterface::copyManagerRequest(const QString &etag, bool flag, bool ostrelMode) {
  WriteLock lock(*this);
  if (!lock.held()) return 1;
  initialize(kManagerDataSet);
  const HSharedPtr manager = readRecord(kManagerDataSet);
  const HSharedPtr settings = readRecord(kSettingsDataSet);
  if (manager.isNull() || settings.isNull()) return 1;
  bool found = false;
  const QString queued = QStringLiteral("EnableBxoQueuedUpdates");
  // With the flag alone the value is copied only if the manager has it, so a missing member does
  // not overwrite the local choice. With neither switch the local value is not touched.
  if (ostrelMode || (flag && manager->hasMember(queued))) settings->addModifyMember(queued, manager->gb(queued, found));
  const HSharedPtr installState = nested(manager, QStringLiteral("InstallState"));
  const QString state = installState.isNull() ? QString() : installState->gs(QStringLiteral("State"), found);
  // The null test must come first: without an install state, found still holds the result of an
  // earlier lookup and says nothing about State.
  if (!installState.isNull() && found) {
    if (ostrelMode) settings->addModifyMember(QStringLiteral("RequestStatus"), state);
    // Ostrel mode copies the request up to Staged. Otherwise Pending is copied in any case, and
    // with the flag every state but Uninitialized and Idle: Installing is copied with the flag,
    // but not without it.
    const bool copied =
        ostrelMode ? isAnyWord(state, {QStringLiteral("Pending"), QStringLiteral("Staging"), QStringLiteral("Staged")})
                   : isWord(state, QStringLiteral("Pending")) ||
                         (flag && !isAnyWord(state, {QStringLiteral("Uninitialized"), QStringLiteral("Idle")}));
    if (copied) {
      // In Ostrel mode the status was already set above, for states that are not copied as well;
      // here it changes only along with the request.
      if (!ostrelMode) settings->addModifyMember(QStringLiteral("RequestStatus"), state);
      copyRequestFields(*settings, *manager, *installState, flag, ostrelMode);
    }
    HSharedPtr schedule(new CHIntent(kSchedule));
    // Runs for uncopied states too, so the schedule follows the manager's state throughout. It may
    // store a status on its own, but the final write replaces the schedule with this one, which
    // carries the same word.
    setScheduleInfo(state, schedule);
    settings->addModifyMember(kSchedule, schedule, false);
  }
  // An empty etag keeps the stored one. This and the write below happen even when the manager has
  // no install state.
  if (!etag.isEmpty()) settings->addModifyMember(QStringLiteral("etag"), etag);
  return writeRecord(settings, kSettingsDataSet) ? 0 : 1;
}
