// CRISInterface: taking the infrastructure manager's request into the
// program's settings, checking its data set before staging, deciding the
// operation requestor and taking over its device-configuration tasks.

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "SameWord.h"

// Carries the infrastructure manager's request from its data set into the program's own settings.
// syncOStoQORVATools decides whether the request may be taken, lets takeRequest do the writes, and
// refreshes the schedule in either case. validateTOLVNameSpace checks the same data set against
// lists of known members and values, and setOperationRequestor decides whether the request belongs
// to the manager or the administrator. These methods share m_operatingSystemSettingsNS, which must
// be loaded before syncing or validating. syncTaskSettingsFromTOLV stands apart and copies the
// task list between two other data sets.
#define RISILOG(type, message) DATALINK_LOG("src/risinterface", CLogger::type, message)
#define RISIAUDIT(message) DATALINK_AUDIT("src/risinterface", message)

namespace {

const QString kTollis = QStringLiteral("QorvaTollis");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kRequestor = QStringLiteral("OperationRequestor");

using vantis::same;

// Compares whole words regardless of case, so the member and state lists below accept other
// capitalisation.
bool isOneOf(const QString &word, const QStringList &words) { return words.contains(word, Qt::CaseInsensitive); }

// The text needs a %1 place, which takes the return code; a result of 0 logs nothing.
void logFailure(RetCode result, const QString &text) {
  if (result != 0) RISILOG(ERROR, text.arg(result));
}

// Does nothing while no logger exists. syncOStoQORVATools calls it on each of its return paths, so
// entries are posted after a refusal too.
void flushAuditEntries() {
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
}

}  // namespace

// Returns 1 without writing settings if the data set or its InstallState is absent. Otherwise the
// result is the code of the last write made here, either Schedule or UpdateSubOperationAllowed;
// failures inside takeRequest are only logged. The queued flag selects the rules by which a
// request is taken.
RetCode CRISInterface::syncOStoQORVATools(QString &etag, bool queued) {
  if (!m_osSettingsNSExists) {
    flushAuditEntries();
    return 1;
  }
  bool found = false;
  const HSharedPtr stored = m_operatingSystemSettingsNS.gh(QStringLiteral("InstallState"), found);
  if (stored.isNull()) {
    RISILOG(WARN, QStringLiteral("Could not get Install state from TOLV namespace"));
    flushAuditEntries();
    return 1;
  }
  const CHIntent installState(*stored);
  const QString managerState = installState.gs(QStringLiteral("State"), found);
  const QString requestStatus = getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), etag);
  const COperatingSystemSettingsNS &os = m_operatingSystemSettingsNS;

  bool take = false;
  if (!same(managerState, QStringLiteral("Uninitialized"))) {
    // Holds the outcome of the latest read, not of one particular member: first that of
    // InstallType, then that of EnableBxoQueuedUpdates if the flag step runs. The test further
    // down depends on this.
    bool lastFound = false;
    const QString installType = os.gs(QStringLiteral("InstallType"), lastFound);
    const QString sameStates = QStringLiteral(
        "Not syncing the values from TOLV, as the State in VANTIS Settings and TOLV namespace are same.");
    bool proceed = true;
    bool queueFlagStep = false;
    // An offline request is refused outside the special environment, whatever the queued flag
    // says.
    if (same(installType, QStringLiteral("FirmwareOnlyOffline")) && !m_specialEnvironment) {
      RISILOG(ERROR, QStringLiteral("Not syncing the values from TOLV, as Environment is Online but the request is "
                                    "Offline"));
      if (queued && same(requestStatus, managerState)) RISILOG(INFO, sameStates);
      proceed = false;
    } else if (queued) {
      // In queued mode an unchanged state means the request was already taken, so its values are
      // not written again.
      if (same(requestStatus, managerState)) {
        RISILOG(INFO, sameStates);
        proceed = false;
      } else {
        queueFlagStep = true;
      }
    } else {
      // Without queued mode the flag is copied only on Serak10 or higher; on older systems
      // lastFound still tells whether InstallType was present.
      queueFlagStep = m_risAdapter.isSerak10OrHigher();
    }
    if (proceed && queueFlagStep) {
      const bool enabled = os.gb(QStringLiteral("EnableBxoQueuedUpdates"), lastFound);
      // A missing flag leaves the stored one alone, and it also leaves lastFound false, so the
      // request is not taken on this path.
      if (lastFound) setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"), enabled, etag);
    }
    if (proceed && lastFound) {
      // Without queued mode only a Pending request is taken; queued mode also follows later
      // states. Example: a manager state of Staged with a stored RequestStatus of Pending is taken
      // when queued, but otherwise only logs the warning.
      take = same(managerState, QStringLiteral("Pending")) ||
             (queued && !isOneOf(managerState, {QStringLiteral("Uninitialized"), QStringLiteral("Idle")}));
      if (!take) RISILOG(WARN, QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(managerState));
    }
    if (take) takeRequest(installState, managerState, installType, queued, etag);
  }

  // Runs even if the request was not taken, so the schedule follows the manager's state in each
  // case. setScheduleInfo needs an existing record to fill, and may itself write the stored
  // Schedule, so the complete record is saved after it.
  HSharedPtr schedule = HSharedPtr::create();
  setScheduleInfo(managerState, m_operatingSystemSettingsNS, schedule, etag);
  RetCode result = setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule, etag);
  const QString subOperation = installState.gs(QStringLiteral("UpdateSubOperationAllowed"), found);
  // An empty value leaves the stored one as it was, and result then stays the code of the Schedule
  // write.
  if (!subOperation.isEmpty())
    result = setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UpdateSubOperationAllowed"), subOperation, etag);
  flushAuditEntries();
  return result;
}

// The writes of a request that is taken; each failure is logged and the
// rest still goes.
void CRISInterface::takeRequest(const CHIntent &installState, const QString &managerState,
                                const QString &installType, bool queued, QString &etag) {
  const QString &settings = QORVATOOLS_SETTINGS_NS;
  const COperatingSystemSettingsNS &os = m_operatingSystemSettingsNS;
  bool found = false;
  // This is the value the queued check in syncOStoQORVATools compares with the manager's state on
  // the next call, which keeps the same state from being taken twice.
  const RetCode status = setString(settings, QStringLiteral("RequestStatus"), managerState, etag);
  if (status == 0)
    RISIAUDIT(QStringLiteral("Successfully set the requestStatus in VANTIS settings to %1").arg(managerState));
  logFailure(status, QStringLiteral("Setting requestStatus in VANTIS settings failed and retCode = %1"));
  logFailure(setBool(settings, QStringLiteral("IgnoreWarnings"), true, etag),
             QStringLiteral("Setting ignoreWarnings in VANTIS settings failed and retCode = %1"));
  const HIntentList additional = installState.ghl(QStringLiteral("AdditionalMessageIDs"), found);
  // A request outside queued mode starts fresh: it brings its own baseline, while the version,
  // MessageID and via-mode left by an earlier one are cleared.
  if (!queued) {
    QString baseline = os.gs(QStringLiteral("BaselineUri"), found);
    // Both an empty URI and the literal text null become None, the word checkUpdateMode also reads
    // as no baseline.
    if (baseline.isEmpty() || same(baseline, QStringLiteral("null"))) baseline = QStringLiteral("None");
    logFailure(setString(settings, QStringLiteral("UriBaseline"), baseline, etag),
               QStringLiteral("Setting UriBaseline in qorvavantis settings failed and retCode = %1"));
    logFailure(setString(settings, QStringLiteral("UriBaselineVersion"), QString(), etag),
               QStringLiteral("Resetting UriBaselineVersion in VANTIS settings failed and retCode = %1"));
    logFailure(setString(settings, QStringLiteral("MessageID"), QString(), etag),
               QStringLiteral("Resetting MessageID in VANTIS settings failed and retCode = %1"));
    setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), additional, etag);
    setString(settings, QStringLiteral("InstallOrStageOccurredViaMode"), QString(), etag);
  } else {
    // In queued mode the baseline is cleared rather than copied, and the manager's MessageID is
    // carried over, because the request may already be past Pending and have a result to show.
    logFailure(setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag),
               QStringLiteral("Clearing UriBaseline in VANTIS settings failed and retCode = %1"));
    logFailure(setString(settings, QStringLiteral("UriBaselineVersion"), QString(), etag),
               QStringLiteral("Clearing UriBaselineVersion in VANTIS settings failed and retCode = %1"));
    logFailure(setString(settings, QStringLiteral("MessageID"), installState.gs(QStringLiteral("MessageID"), found),
                         etag),
               QStringLiteral("Syncing MessageID to VANTIS settings failed and retCode = %1"));
    logFailure(setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), additional, etag),
               QStringLiteral("Syncing Additional MessageIDs to VANTIS settings failed and retCode = %1"));
  }
  HSharedPtr options = HSharedPtr::create();
  setInstallForceType(os, options);
  logFailure(setHIntent(settings, QStringLiteral("InstallationOptions"), options, etag),
             QStringLiteral("Setting InstallationOptions in VANTIS settings failed and retCode = %1"));
  if (m_specialEnvironment) {
    // The wait time counts only in the special environment. If the member is absent, 0 is written
    // so that the value of an earlier request does not linger. The number is narrowed to int on
    // the way.
    const long long wait = os.gll(QStringLiteral("WaitTimeInSeconds"), found);
    if (found) {
      if (setInteger(settings, QStringLiteral("WaitTimeInSeconds"), static_cast<int>(wait), etag) != 0)
        RISILOG(ERROR, QStringLiteral("Failed to set WAITTIMEINSECONDS in VANTIS settings"));
    } else {
      setInteger(settings, QStringLiteral("WaitTimeInSeconds"), 0, etag);
    }
  }
  // A type other than FirmwareOnlyOffline, a missing one included, means Online.
  // syncOStoQORVATools lets the offline type through only in the special environment.
  const bool offline = same(installType, QStringLiteral("FirmwareOnlyOffline"));
  logFailure(setString(settings, QStringLiteral("OperationMode"),
                       offline ? QStringLiteral("Offline") : QStringLiteral("Online"), etag),
             offline ? QStringLiteral("Setting OperationMode to offline in VANTIS settings failed and retCode = %1")
                     : QStringLiteral("Setting OperationMode to online in VANTIS settings failed and retCode = %1"));
  RISIAUDIT(offline ? QStringLiteral("Bxo Interface : Set the Operation mode to Offline")
                    : QStringLiteral("Bxo Interface : Set the Operation mode to Online"));
}

// Turns the install type and ForceInstall into four switches. FirmwareOnly with force gives
// Rewrite, Downgrade and FirmwareOnly true and SoftwareOnly false; FirmwareAndOSDrivers with force
// gives all four true, and without force all four false. An unknown type leaves them all false.
// The options record must exist already, and the result is always 0.
int CRISInterface::setInstallForceType(const COperatingSystemSettingsNS &osSettings, HSharedPtr &options) {
  bool found = false;
  const QString installType = osSettings.gs(QStringLiteral("InstallType"), found);
  const bool force = osSettings.gb(QStringLiteral("ForceInstall"), found);
  const bool firmwareOnly =
      same(installType, QStringLiteral("FirmwareOnly")) || same(installType, QStringLiteral("FirmwareOnlyOffline"));
  const bool withDrivers = same(installType, QStringLiteral("FirmwareAndOSDrivers"));
  options->amm(QStringLiteral("Rewrite"), force && (firmwareOnly || withDrivers));
  options->amm(QStringLiteral("Downgrade"), force && (firmwareOnly || withDrivers));
  options->amm(QStringLiteral("FirmwareOnly"), firmwareOnly || (force && withDrivers));
  options->amm(QStringLiteral("SoftwareOnly"), force && withDrivers);
  return 0;
}

namespace {

// The values accepted for State inside InstallState. A word outside this list makes
// validateTOLVNameSpace refuse the whole data set, so a newly supported state has to be added here
// as well.
const QStringList kManagerStates = {
    QStringLiteral("Uninitialized"), QStringLiteral("NotFound"),       QStringLiteral("Pending"),
    QStringLiteral("Staging"),       QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),    QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"),
    QStringLiteral("Activating"),    QStringLiteral("Activated"),      QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};

// Members that need no check of their own pass by name alone, whatever their type or value.
const QStringList kAcceptedMembers = {
    QStringLiteral("ApplianceUri"), QStringLiteral("BaselineUri"),  QStringLiteral("BaselineUriTimestamp"),
    QStringLiteral("ForceInstall"), QStringLiteral("InstallSchedule"), QStringLiteral("InstallState"),
    QStringLiteral("InstallType"),  QStringLiteral("EnableBxoQueuedUpdates"), QStringLiteral("Modified"),
    QStringLiteral("Name"),         QStringLiteral("Type"),          QStringLiteral("@odata.type")};

// Accepted beside State without a look at their values; another name in InstallState fails the
// check.
const QStringList kPassingInstallStateMembers = {
    QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs"), QStringLiteral("InstalledStateTimestamp"),
    QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("InstallOrStageOccurredViaMode")};

// Checks only the members that are present: an InstallState without a State, or with no members at
// all, passes. The first member that fails ends the check.
bool isUnderstoodInstallState(const CHIntent &record, const QString &name) {
  // The type is tested before the object is read, so a text or number under this name is refused
  // at once.
  if (record.type(name) != CHIntent::m_hsharedptr_id) return false;
  bool found = false;
  const HSharedPtr installState = record.gh(name, found);
  if (installState.isNull()) return false;
  for (const QString &member : installState->getMemberList()) {
    RISILOG(INFO, QStringLiteral("installStateMember=%1\n").arg(member));
    bool ok = true;
    if (same(member, QStringLiteral("State"))) {
      // State must be text. Other types are not read as a string, are logged as empty and then
      // fail.
      const bool isText = installState->type(member) == QMetaType::QString;
      const QString state = isText ? installState->gs(member, found) : QString();
      RISILOG(INFO, QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(isText ? 1 : 0));
      ok = isText && isOneOf(state, kManagerStates);
    } else {
      ok = isOneOf(member, kPassingInstallStateMembers);
    }
    if (!ok) {
      RISILOG(ERROR, QStringLiteral("VANTIS cannot understand member %1 in InstallState on qorvaserversettings\n")
                         .arg(member));
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns 0 if each member present is understood, and 1 at the first that is not. Absent members
// are no error, so an empty data set passes. Nothing is written here.
RetCode CRISInterface::validateTOLVNameSpace() {
  const COperatingSystemSettingsNS &os = m_operatingSystemSettingsNS;
  for (const QString &member : os.getMemberList()) {
    RISILOG(INFO, QStringLiteral("member=%1\n").arg(member));
    bool ok = true;
    if (same(member, QStringLiteral("ForceInstall"))) {
      // Needs a real boolean; the text true is refused.
      ok = os.type(member) == QMetaType::Bool;
    } else if (same(member, QStringLiteral("InstallState"))) {
      ok = isUnderstoodInstallState(os, member);
    } else if (same(member, QStringLiteral("InstallType"))) {
      const bool isText = os.type(member) == QMetaType::QString;
      bool found = false;
      const QString installType = isText ? os.gs(member, found) : QString();
      RISILOG(INFO, QStringLiteral("installType=%1, ok=%2\n").arg(installType).arg(isText ? 1 : 0));
      // The three install types accepted here are the ones setInstallForceType distinguishes.
      ok = isText && isOneOf(installType, {QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareAndOSDrivers"),
                                           QStringLiteral("FirmwareOnlyOffline")});
    } else {
      ok = isOneOf(member, kAcceptedMembers);
    }
    if (!ok) {
      RISILOG(ERROR, QStringLiteral("VANTIS cannot understand member %1 on qorvaserversettings\n").arg(member));
      return 1;
    }
  }
  return 0;
}

// Decides who owns the request from the stored requestor, the presence of the manager's data set
// and its State. Returns 0 when nothing has to change, otherwise the code of the requestor write.
RetCode CRISInterface::setOperationRequestor(QString &etag) {
  const QString current = getString(QORVATOOLS_NS, kRequestor, etag);
  const bool exists = checkOSSettingsExists();
  // With the data set gone, a request marked as the manager's goes back to the administrator.
  // Another requestor is left alone: installState is then null below and the method returns 0.
  if (!exists && same(current, kTollis)) return setString(QORVATOOLS_NS, kRequestor, kAdministrator, etag);
  // A failed read leaves the last request read in the cache; a data set that
  // is gone must not hand the request back to the infrastructure manager.
  bool found = false;
  const HSharedPtr installState =
      exists ? m_operatingSystemSettingsNS.gh(QStringLiteral("InstallState"), found) : HSharedPtr();
  if (installState.isNull()) {
    RISILOG(INFO, QStringLiteral("Unable to read from qorvaserversettings"));
    return 0;
  }
  const bool queuedUpdates = m_operatingSystemSettingsNS.gb(QStringLiteral("EnableBxoQueuedUpdates"), found);
  const QString state = installState->gs(QStringLiteral("State"), found);
  RISILOG(INFO, QStringLiteral("state is  %1").arg(state));
  // A Pending request makes the manager the requestor whether or not queued updates are enabled.
  if (same(state, QStringLiteral("Pending"))) return setString(QORVATOOLS_NS, kRequestor, kTollis, etag);
  if (same(state, QStringLiteral("Uninitialized"))) {
    // Only a request the manager held is handed back and cleared; the administrator's own stored
    // request must survive an idle manager.
    if (!same(current, kTollis)) return 0;
    // The code of this write is kept and returned, so the result of clearNonOstrelMode has no
    // effect on the caller.
    const RetCode result = setString(QORVATOOLS_NS, kRequestor, kAdministrator, etag);
    clearNonOstrelMode(etag);
    return result;
  }
  // In the remaining states the manager takes ownership only with queued updates enabled, for
  // example at Staged; without them the stored requestor stays.
  return queuedUpdates ? setString(QORVATOOLS_NS, kRequestor, kTollis, etag) : 0;
}

// Copies the manager's task list into the program's task settings. If the data is invalid or has
// no TaskSettings, nothing is written and the code of the read is returned; otherwise the code of
// the write.
RetCode CRISInterface::syncTaskSettingsFromTOLV() {
  CTOLVTaskSettingsNS copy;
  QString etag;
  const RetCode loaded = getTOLVTaskSettingsNS(copy, etag);
  if (!copy.isValid()) {
    RISILOG(WARN, QStringLiteral("Invalid data found in qorvaserversetting/tasksettings"));
    return loaded;
  }
  bool found = false;
  const HIntentList tasks = copy.ghl(QStringLiteral("TaskSettings"), found);
  if (!found) {
    RISILOG(WARN, QStringLiteral("Unable to read TaskSettings from qorvaserversetting/tasksettings"));
    return loaded;
  }
  // A new object receives the TaskSettings list alone, so other members of the manager's data set
  // are not carried over.
  CTaskSettingsNS taskSettings;
  taskSettings.amm(QStringLiteral("TaskSettings"), tasks, true);
  return setTaskSettingsNS(taskSettings, etag);
}
