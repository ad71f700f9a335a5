// The server reset of the controller's queue and the test whether the reset
// that was asked for has happened since.

#include <QDateTime>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "service/CBXOQueuedUpdateExecutor.h"

namespace {

// Fourteen digits down to the second, without a time zone. hostBootTimeText() writes the same
// setting, so its format has to match this one or requiredRebootDetected() cannot parse the
// record.
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kRequestStatus = QStringLiteral("RequestStatus");
// The host's boot time, as read twice, differs by up to a second or so; a
// reboot shows as a later boot time by more than this.
constexpr int kResetToleranceSeconds = 5;
constexpr int kManagerStateWaitMs = 30000;

// The host's boot time as recorded: empty when it cannot be read.
QString readHostBootTime(bool &known) {
  QDateTime boot;
  known = CGlobal::getLastBootTime(boot);
  return known ? boot.toString(kBootTimeFormat) : QString();
}

// Requestors that keep a request state of their own. Their reset is held back until that state
// says a reboot is pending; for others the state is not looked at.
bool isManagedRequestor(const QString &requestor) {
  return vantis::sameAny(requestor, {"QORVA Tollis", "QORVATollis", "Gandro"});
}

bool isPendingReboot(const QString &requestStatus) {
  return vantis::same(requestStatus, QStringLiteral("InstalledPendingReboot"));
}

}  // namespace

// Returns 1 when the reset is refused, else the code of the reboot step. The override lifts only
// the m_rebootAllowed condition: an unknown boot time or a managed request in the wrong state
// still refuses the reset.
RetCode CBXOQueuedUpdateExecutor::resetServer(bool override) {
  bool known = false;
  // Recorded before the reset because the later test needs the old boot time to compare with. If
  // it cannot be read the reset is refused, since nobody could tell afterwards whether it had
  // happened.
  m_facade.setString(QORVATOOLS_NS, kLastBootUptime, readHostBootTime(known));
  if (!known) {
    printUserMessage(
        QStringLiteral("Reset server request is not processed by VANTIS as server uptime is empty or "
                       "cannot be read"),
        true, true, MSG_INFO, 0);
    return 1;
  }

  // The reboot is left to the user. The boot time record stays in place, so a later pass notices
  // when the user has done it.
  if (!m_rebootAllowed && !override) {
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
    m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                       convertRetCodeToMessageID(rc::kBxoQueuedUpdateRebootRequired));
    m_facade.setString(QORVATOOLS_NS, kLastBootUptime, readHostBootTime(known));
    printUserMessage(QStringLiteral("Reset server request is not processed by VANTIS"), true, true, MSG_INFO,
                     0);
    printUserMessage(
        QStringLiteral("Set the vantis service mode to autodeployreboot using command vantis -set "
                       "mode=autodeployreboot or issue vantis -deployreboot ondemand command"),
        true, true, MSG_INFO, 0);
    return 1;
  }

  const QString requestor = m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  if (!isManagedRequestor(requestor)) {
    printUserMessage(QStringLiteral("Processing reset server request"), true, true, MSG_INFO, 0);
    m_queueState = rc::kBxoQueuedUpdateRebootRequired;
    m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                       convertRetCodeToMessageID(rc::kBxoQueuedUpdateRebootRequired));
  } else {
    // The manager moves its request to InstalledPendingReboot itself; it is
    // given one short wait to do so.
    QString state = m_facade.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
    if (!isPendingReboot(state)) {
      printUserMessage(
          QStringLiteral("Current state is %1, VANTIS will Wait for 30 seconds for the state to be "
                         "moved to InstalledPendingReboot by Tollis.")
              .arg(state),
          true, true, MSG_ERROR, 0);
      CGlobal::sleep(kManagerStateWaitMs);
      // The request state is read through the facade, so both syncs come before the second read.
      m_facade.syncFromRIS(true, true, true, true);
      m_facade.syncOStoQORVATools(true);
      state = m_facade.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
    }
    // Tested again for both cases, the state that was right at once and the one read after the
    // wait. There is no second wait.
    if (!isPendingReboot(state)) {
      printUserMessage(
          QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server "
                         "request")
              .arg(requestor, state),
          true, true, MSG_INFO, 0);
      printUserMessage(
          QStringLiteral("Manually reboot the server or set the vantis service mode to "
                         "autodeployreboot using command vantis -set mode=autodeployreboot or issue "
                         "vantis -deployreboot ondemand command once the state is changed to "
                         "InstalledPendingReboot by Tollis"),
          true, true, MSG_INFO, 0);
      setStatusAndMessageID(state, rc::kRebootCouldNotBeHonored, {}, false, {}, {}, QString());
      return 1;
    }
    printUserMessage(
        QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
            .arg(requestor, state),
        true, true, MSG_INFO, 0);
  }

  if (m_reboot.isNull()) {
    VLOG_ERROR(QStringLiteral("Reset server request cannot be processed: this command has no reboot step"));
    return 1;
  }
  // Set only for an override and not taken back here, so the reboot step keeps the flag for later
  // calls on the same object.
  if (override) m_reboot->setOverrideFlag(true);
  return m_reboot->execute();
}

// Answers true only when the host's boot time is clearly later than the recorded one. Callers use
// it to close a reset item and to avoid asking for the same reboot twice.
bool CBXOQueuedUpdateExecutor::requiredRebootDetected() {
  QDateTime hostBoot;
  const bool hostKnown = CGlobal::getLastBootTime(hostBoot);
  const QString recordedText = m_facade.getString(QORVATOOLS_NS, kLastBootUptime);
  if (recordedText.isEmpty() || vantis::same(recordedText, QStringLiteral("None"))) {
    VLOG_INFO(QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
    return false;
  }
  // Neither an unreadable record nor an unknown boot time proves a reboot;
  // the reset is asked for again rather than taken as done.
  const QDateTime recorded = QDateTime::fromString(recordedText, kBootTimeFormat);
  if (!recorded.isValid() || !hostKnown) {
    VLOG_WARN(
        QStringLiteral("Cannot tell whether the host rebooted since the reset was asked for: recorded boot "
                       "time (%1), host boot time (%2)")
            .arg(recordedText, hostKnown ? hostBoot.toString(kBootTimeFormat) : QStringLiteral("unknown")));
    return false;
  }
  // Compared in whole seconds, the resolution of the record.
  const QString hostText = hostBoot.toString(kBootTimeFormat);
  // With a record of 20240101100000, a host boot time of 10:00:05 is within the tolerance and
  // gives false, while 10:00:06 counts as a reboot. The round trip through text drops the
  // milliseconds, so 10:00:05.900 is still 10:00:05.
  if (!(recorded.addSecs(kResetToleranceSeconds) < QDateTime::fromString(hostText, kBootTimeFormat)))
    return false;
  VLOG_INFO(QStringLiteral("Requested reboot is already performed"));
  VLOG_INFO(QStringLiteral("Recorded last boot time : %1").arg(recordedText));
  VLOG_INFO(QStringLiteral("Actual last boot time   : %1").arg(hostText));
  return true;
}
