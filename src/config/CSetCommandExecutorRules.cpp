// Which keys the set command may change in the stored request state, and
// the mode change with the service step it asks for.

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "commands/CCommand.h"
#include "config/CSetCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const int kModeAuditCategory = 7;

// Matches any mode whose name contains "auto" in any case, so AutoStage, AutoDeploy and
// AutoDeployReboot all count as automatic, while OnDemand does not.
bool isAutomatic(const QString &mode) {
  return mode.contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

bool isOnDemand(const QString &mode) {
  return vantis::same(mode, QStringLiteral("ondemand"));
}

// A request in one of the busy states (Staging, Installing, Activating);
// "Pending" ends the same way but waits for work.
bool isBusy(const QString &state) {
  // The suffix test takes in "Staging" and "Activating" but leaves out finished states such as
  // "Staged" or "StageFailed". A new state name ending in "ing" would count as busy without any
  // change here.
  return state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive) &&
         !vantis::same(state, QStringLiteral("Pending"));
}

// The states in which an automatic mode that deploys may be changed while
// its request is not idle.
bool inListA(const QString &state) {
  return vantis::sameAny(state, {"Pending", "StageFailed", "InstallFailed", "InstalledPendingReboot",
                                 "Activated", "ActivateFailed", "Scheduled", "ScheduleFailed"});
}

// Same states as inListA without InstalledPendingReboot: in that state AutoDeploy may be changed
// through the matrix, AutoDeployReboot may not.
bool inListB(const QString &state) {
  return inListA(state) && !vantis::same(state, QStringLiteral("InstalledPendingReboot"));
}

// The matrix of mode changes away from a request that is not idle.
bool matrixAllows(const QString &current, const QString &requested, const QString &state) {
  // AutoStage is the loosest row: the one change it blocks is to on-demand while the request is
  // Staging. AutoStage to AutoDeploy during Staging passes.
  if (vantis::same(current, QStringLiteral("AutoStage")))
    return !isOnDemand(requested) || !vantis::same(state, QStringLiteral("Staging"));
  if (vantis::same(current, QStringLiteral("AutoDeploy"))) return inListA(state);
  if (vantis::same(current, QStringLiteral("AutoDeployReboot"))) return inListB(state);
  // OnDemand and unknown modes get nothing from the matrix; isModeChangeAllowed settles the
  // OnDemand case before it asks here.
  return false;
}

}  // namespace

// Decides by key id and stored state whether a key may be changed now. Nothing is stored here;
// apart from reading the settings, the only effect is the message or log line of a refusal.
bool CSetCommandExecutor::isCommandAllowed(int keyId, const QString &value) {
  const QString state = storedSetting("RequestStatus");
  const QString requestor = storedRoot("OperationRequestor");
  // Prints the reason as an error and yields false, so that a case can refuse in a single return
  // statement.
  const auto refuse = [this](const QString &message) {
    printUserMessage(message, true, true, MSG_ERROR, 0);
    return false;
  };
  const bool staging = vantis::same(state, QStringLiteral("Staging"));

  switch (keyId) {
    // These ids do not depend on the request state, so they pass even while a request is running.
    case 1:
    case 5:
    case 7:
    case 8:
    case 9:
    case 11:
    case 13:
    case 23:
    case 25:
    case 26:
    case 27:
    case 29:
      return true;
    case 2:
      return isModeChangeAllowed(value);
    case 3:
      // Every busy state blocks the move, not just Staging as for the option keys below.
      // "Activating" is refused, while "Pending" and "StageFailed" pass.
      if (!isBusy(state)) return true;
      return refuse(
          QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                         "cannot be changed in this state.")
              .arg(state));
    case 4:
      if (!staging) return true;
      return refuse(QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state")
                        .arg(state));
    case 6:
      if (!staging) return true;
      return refuse(
          QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state")
              .arg(state));
    case 10:
      // Three checks run in order and the first that fails gives the message. "None" passes the
      // queue check, so a baseline can be cleared while tasks are queued, but it still has to pass
      // the two checks after it.
      if (m_facade.isBxoTaskQueueNonEmpty() && !vantis::same(value, QStringLiteral("None")))
        return refuse(QStringLiteral("Set baselineuri can be set only when Bxo task queue is empty"));
      if (staging)
        return refuse(QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state")
                          .arg(state));
      // During a self-update the requestor does not matter; otherwise the stored requestor must be
      // one of these two names.
      if (!m_selfUpdateFlag &&
          !vantis::sameAny(storedRoot("OperationRequestor"), {"OS Administrator", "Gandro"}))
        return refuse(
            QStringLiteral("Failed to set Baseline URI: Server is under Tollis control, Baseline URI cannot "
                           "be changed. Contact "
                           "your Tollis administrator to change baseline"));
      return true;
    case 12:
      // Refuses without a message, unlike the neighbouring cases.
      return !staging;
    // This id lies within 14 to 22, but its own case answers before the default is reached, so the
    // request state decides and not the self-update flag. A refusal is only logged.
    case 21:
      if (!vantis::sameAny(state, {"Staging", "Installing"})) return true;
      VLOG_INFO(QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
      return false;
    case 24:
      // Both conditions must hold: the right requestor, and a request that is neither waiting nor
      // being staged or installed. The tests below only choose the refusal text.
      if (vantis::same(requestor, QStringLiteral("OS Administrator")) &&
          !vantis::sameAny(state, {"Pending", "Staging", "Installing"}))
        return true;
      if (vantis::sameAny(requestor, {"QORVATollis", "QORVA Tollis"}))
        return refuse(
            QStringLiteral("Setting enable Bxo queued update flag is not allowed when system is under %1 "
                           "control. Contact your Tollis administrator to change the flag")
                .arg(requestor));
      return refuse(
          QStringLiteral("Setting enable Bxo queued update flag is not allowed in state %1").arg(state));
    default:
      // The internal keys open only after ISSELFUPDATE=true; BXOCERTIFICATE,
      // 0 and unknown ids never.
      if (keyId >= 14 && keyId <= 22) return m_selfUpdateFlag;
      return false;
  }
}

// Works from the most general permission to the most special one and prints a warning when none
// applies. From OnDemand a Staged request allows the change; from AutoDeploy the same state is
// refused, because Staged is not in inListA.
bool CSetCommandExecutor::isModeChangeAllowed(const QString &requested) {
  const QString current = storedRoot("Mode");
  const QString state = storedSetting("RequestStatus");
  // Asking for the mode already set must pass in every state, because setMode uses that request to
  // bring back a disabled service.
  if (vantis::same(requested, current)) return true;
  // OnDemand may be left in any state that is not busy, while every other mode needs Idle here or
  // a permission from the matrix.
  if (isOnDemand(current) ? !isBusy(state) : vantis::same(state, QStringLiteral("Idle"))) return true;
  if (matrixAllows(current, requested, state)) return true;
  // The program's own update carries its mode through the install.
  if (m_facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")) &&
      vantis::same(state, QStringLiteral("Installing")))
    return true;
  printUserMessage(
      QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, requested, state), true,
      true, MSG_WARNING, 0);
  return false;
}

// Stores the new mode in root and reports the service step through the two flags; the service
// itself is not touched here. The flags are only ever set to true, so the caller must pass them in
// as false. False is returned both when storing fails and when there is nothing to change.
bool CSetCommandExecutor::setMode(const QString &requested, CHIntent &root, QString &rootText,
                                  bool &registration, bool &deregistration) {
  const QString current = storedRoot("Mode");
  const bool disabled = vantis::same(storedRoot("ServiceState"), QStringLiteral("Disabled"));

  if (vantis::same(requested, current)) {
    // An automatic mode whose service was switched off gets it back.
    if (isAutomatic(current) && disabled) {
      // The mode is unchanged, so root is not written; returning true with the flag set is what
      // asks for the registration.
      registration = true;
      CGlobal::isAuto = true;
      return true;
    }
    printUserMessage(QStringLiteral("Mode already set to %1").arg(requested), true, true, MSG_INFO, 0);
    return false;
  }

  // Storing comes first: if it fails, the service flags and CGlobal::isAuto keep their values and
  // no event is posted.
  if (!root.amm(QStringLiteral("Mode"), requested)) {
    rootText += QStringLiteral("Failed to set Mode");
    return false;
  }
  rootText += QStringLiteral("Set Mode: %1\n").arg(requested);

  QString transition;
  // Starts from the present value, so a change that fits no branch below, such as AutoStage to
  // AutoDeploy with the service enabled, leaves it as it was.
  bool automatic = CGlobal::isAuto;
  if (isOnDemand(current) && isAutomatic(requested)) {
    registration = true;
    rootText += QStringLiteral("Service will be registered and started");
    transition = QStringLiteral("VANTIS's mode of operation is changing from OnDemand to Automatic");
    automatic = true;
  } else if (isAutomatic(current) && isOnDemand(requested)) {
    deregistration = true;
    rootText += QStringLiteral("Service will be stopped and unregistered");
    transition = QStringLiteral("VANTIS's mode of operation is changing from Automatic to OnDemand");
    automatic = false;
  } else if (isAutomatic(current) && isAutomatic(requested) && disabled) {
    registration = true;
    rootText += QStringLiteral("Service will be registered and started");
    transition =
        QStringLiteral("VANTIS's mode of operation is changing from %1 to %2").arg(current, requested);
    automatic = true;
  }
  // Empty when no service step is needed; such a change is reported through rootText alone.
  if (!transition.isEmpty()) {
    VANTIS_LOG_CATEGORY(CLogger::INFO, transition, kModeAuditCategory);
    // The event log entry needs the global logger, which may be null; the mode change goes ahead
    // without it.
    if (CGlobal::gp_logger != nullptr)
      CGlobal::gp_logger->postEventLog(transition, 0, QString(), false, 3, 1);
  }
  CGlobal::isAuto = automatic;
  return true;
}

// Only the baseline key has its value checked here; every other key passes with any value.
bool CSetCommandExecutor::isArgumentsValueValid(int keyId, const QString &value) {
  return keyId != 10 || CCommand::isBaselineUri(value);
}
