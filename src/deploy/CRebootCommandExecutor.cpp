/*
 * Activates a deployment by rebooting an ESXi host through esxcli. execute first asks
 * isCommandAllowed, then synchronises the metadata, checks the reboot options, asks the user where
 * required and records "Activating" before the reboot command is issued. m_trackRequestState links
 * these steps: it decides whether the request state is checked and whether it is written. A failed
 * reboot command is followed by a maintenance mode query for diagnosis, and a tracked request is
 * moved to "ActivateFailed".
 */
#include "deploy/CRebootCommandExecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"

namespace {

const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kEsxcli = QStringLiteral("esxcli");
// The host reboots this many seconds after the command, whatever the
// reboot options ask for.
const unsigned kRebootDelaySeconds = 10;

// For log lines only. Arguments are joined without quoting, so a message with spaces looks like
// several arguments there, though the command receives it as one.
QString commandLine(const QString &program, const QStringList &arguments) {
  return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// The whole file, or false when it cannot be read.
bool readText(const QString &path, QString &text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text = QString::fromUtf8(file.readAll());
  return true;
}

}  // namespace

CRebootCommandExecutor::CRebootCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                               CVANTISMetadataInterface &metadata, bool prompt,
                                               bool queueMode)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_facade(metadata),
      m_prompt(prompt),
      m_queueMode(queueMode) {}

// Call it before execute, since the flag takes effect in isCommandAllowed. The mode and
// suboperation are read for the log only; the stored settings stay as they are.
void CRebootCommandExecutor::setOverrideFlag(bool value) {
  m_override = value;
  VLOG_INFO(QStringLiteral(
      "Overriding the present VANTIS settings to perform reboot action due to reset server task"));
  VLOG_INFO(QStringLiteral("The present VANTIS mode value is (%1)")
                .arg(m_facade.getString(QORVATOOLS_NS, QStringLiteral("Mode"))));
  VLOG_INFO(QStringLiteral("The present suboperation allowed value is (%1)")
                .arg(m_facade.getString(QORVATOOLS_SETTINGS_NS, kSubOperation)));
}

// False covers both "no reboot since" and "cannot tell", and in both cases the activation may go
// on.
bool CRebootCommandExecutor::rebootDetected(const QString &lastBootUptime) {
  const QDateTime recorded = QDateTime::fromString(lastBootUptime, QStringLiteral("yyyyMMddhhmmss"));
  QDateTime hostBoot;
  const bool hostKnown = CGlobal::getLastBootTime(hostBoot);
  // A second reboot is harmless; an activation that can never run is not.
  if (!recorded.isValid() || !hostKnown || !hostBoot.isValid()) {
    VLOG_WARN(QStringLiteral("Cannot tell whether the host rebooted since the deploy: recorded boot time "
                             "(%1), host boot time (%2)")
                  .arg(lastBootUptime, hostKnown ? hostBoot.toString(QStringLiteral("yyyyMMddhhmmss"))
                                                 : QStringLiteral("unknown")));
    return false;
  }
  // Boot times up to five seconds apart count as the same boot. With 12:00:00 recorded, a host
  // boot at 12:00:05 gives false and one at 12:00:06 gives true.
  return recorded.addSecs(5) < hostBoot;
}

bool CRebootCommandExecutor::isCommandAllowed() {
  const QString requestor = m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  // The override skips the status, reboot and mode checks below, but not the checks of the reboot
  // options in execute.
  if (m_override) return true;
  if (m_queueMode && isOneOf(requestor, {"OS Administrator"})) {
    m_trackRequestState = false;
    return true;
  }
  if (!m_trackRequestState) return true;

  const QString status = m_facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const QString lastBoot = m_facade.getString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"));
  const QString subOperation = m_facade.getString(QORVATOOLS_SETTINGS_NS, kSubOperation);
  const QString mode = m_facade.getString(QORVATOOLS_NS, QStringLiteral("Mode"));

  // The status is tested before the reboot detection, so a request in an unsuitable state gets
  // that message even if the host has rebooted.
  if (!activatesFrom(status)) {
    printUserMessage(
        QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(status), true,
        true, MSG_INFO, 0);
    return false;
  }
  if (rebootDetected(lastBoot)) {
    printUserMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"),
                     true, true, MSG_INFO, 7);
    return false;
  }
  // An automatic mode needs "Reboot" in both settings unless the suboperation contains "Ignore".
  // Mode "AutoStage" with suboperation "Stage" is refused with 82, and with "StageAndReboot" it is
  // refused with 83, because the mode itself lacks "Reboot". Both refusals pass the current status
  // back unchanged and set only the message.
  if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive) &&
      !subOperation.contains(QLatin1String("Ignore"), Qt::CaseInsensitive)) {
    if (!subOperation.contains(QLatin1String("Reboot"), Qt::CaseInsensitive)) {
      setStatusAndMessageID(status, 82, {}, false, {}, {}, QString());
      return false;
    }
    if (!mode.contains(QLatin1String("Reboot"), Qt::CaseInsensitive)) {
      setStatusAndMessageID(status, 83, {}, false, {}, {}, QString());
      return false;
    }
  }
  return true;
}

int CRebootCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  m_facade.syncFromRIS(true, false, false, true);

  const HSharedPtr options = m_facade.getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
  bool found = false;
  const QString action = options.isNull() ? QString() : options->gs(QStringLiteral("Action"), found);
  // Set again after isCommandAllowed has used it: from here on, a queue-mode run leaves the
  // request status alone.
  m_trackRequestState = !m_queueMode;
  static const QStringList accepted = {QStringLiteral("Always"), QStringLiteral("IfNeeded"),
                                       QStringLiteral("Yes"), QStringLiteral("No")};
  // Missing options give an empty action, which is not in the list, so this return also guarantees
  // that options is not null where it is dereferenced below. The comparison is case-sensitive:
  // "always" is refused.
  if (!accepted.contains(action, Qt::CaseSensitive)) {
    printUserMessage(
        QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"), true,
        true, MSG_ERROR, 0);
    return 1;
  }

  // Asked before "Activating" is written, so a refusal leaves the request state untouched. A
  // failed console read counts as a refusal, while any answer containing "yes", in any case, is
  // accepted.
  if (m_prompt && !m_firstOutputFlag) {
    printUserMessage(
        QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), true,
        false, MSG_INFO, 0);
    QString answer;
    const bool read = CGlobal::readAnswerFromConsole(answer);
    if (!read || !answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
      printUserMessage(QStringLiteral("Activate aborted"), true, true, MSG_ERROR, 0);
      return 1;
    }
  }

  // The state is recorded before the command, while the host is still up to store it. If that
  // fails, no reboot is attempted.
  if (m_trackRequestState) {
    const int result = setStatusAndMessageID(QStringLiteral("Activating"), 34, {}, false, {}, {}, QString());
    if (result != 0) return result;
  }

  const int delay = options->gi(QStringLiteral("DelaySeconds"), found);
  const QString message = options->gs(QStringLiteral("RebootMessage"), found);

  QString event = QStringLiteral("VANTIS is requesting system reboot");
  if (m_override) event += QStringLiteral(" in order to perform reset server task");
  // Events and logs go out before the reboot command, because the host may be down soon after it.
  if (CGlobal::gp_logger != nullptr) {
    CGlobal::gp_logger->postEventLog(event, 0, QString(), false, 3, 3);
    CGlobal::gp_logger->postLogsToYARRO();
  }

  if (rebootServer(message, delay < 0 ? 0U : static_cast<unsigned>(delay))) {
    // The number in this text is fixed; keep it in step with kRebootDelaySeconds.
    printUserMessage(QStringLiteral("System is going to be rebooted in 10 seconds"), true, true, MSG_INFO, 0);
    return 34;
  }
  // Takes back the "Activating" written above. If this write fails too, its code is returned in
  // place of 56.
  if (m_trackRequestState) {
    const int result =
        setStatusAndMessageID(QStringLiteral("ActivateFailed"), 56, {}, false, {}, {}, QString());
    if (result != 0) return result;
  }
  printUserMessage(QStringLiteral("Reboot Failed"), true, true, MSG_ERROR, 0);
  return 56;
}

bool CRebootCommandExecutor::rebootServer(const QString &message, unsigned) {
  setGranularMessage(123, QString(), false);
  return rebootEsxiServer(message, kRebootDelaySeconds);
}

// True means only that esxcli accepted the command; the host goes down after the delay. Everything
// after the first command is diagnosis and cannot turn the failure into a success.
bool CRebootCommandExecutor::rebootEsxiServer(const QString &message, unsigned delaySeconds) {
  const QDir staging(
      vantis::rootedPath(m_facade.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"))));
  const QString rebootLog = staging.filePath(QStringLiteral("vantissystemreboot.log"));
  const QString modeLog = staging.filePath(QStringLiteral("vantismaintenancemode.log"));

  const QStringList reboot{QStringLiteral("system"),
                           QStringLiteral("shutdown"),
                           QStringLiteral("reboot"),
                           QStringLiteral("-d"),
                           QString::number(delaySeconds),
                           QStringLiteral("-r"),
                           message};
  VLOG_INFO(QStringLiteral("Rebooting the system using command (%1)").arg(commandLine(kEsxcli, reboot)));
  if (CGlobal::executeSystemCommand(kEsxcli, reboot, true, QString(), rebootLog, false) == 0) return true;

  VLOG_ERROR(
      QStringLiteral("Rebooting the system using command (%1) failed").arg(commandLine(kEsxcli, reboot)));
  QString content;
  if (readText(rebootLog, content))
    VLOG_INFO(QStringLiteral("Console log content for the command is : [%1]").arg(content));

  // ESXi refuses this reboot outside maintenance mode, so the mode is queried as a likely cause.
  const QStringList query{QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
  CGlobal::executeSystemCommand(kEsxcli, query, true, QString(), modeLog, false);
  // content may still hold the reboot log when this read fails; returning here keeps that text
  // from being searched for "Disabled".
  if (!readText(modeLog, content)) return false;
  VLOG_INFO(QStringLiteral("Console log content for the command (%1) is : %2")
                .arg(commandLine(kEsxcli, query), content));
  if (content.contains(QLatin1String("Disabled"), Qt::CaseInsensitive)) {
    m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"), convertRetCodeToMessageID(109));
    if (m_facade.syncQORVAToolstoOS(true, false) != 0)
      VLOG_ERROR(QStringLiteral("Failed to patch Maintenance mode information to Tolv"));
  }
  return false;
}
