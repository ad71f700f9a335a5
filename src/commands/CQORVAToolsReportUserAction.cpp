// The rules of the "User Action Needed" line: what the administrator should
// do next, judged from the request state and what surrounds it.

#include "CGlobal.h"
#include "RetCode.h"
#include "SameWord.h"
#include "commands/CQORVAToolsReport.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QString kRoot = QStringLiteral("CVANTISData");
const QString kSettings = QStringLiteral("CVANTISSettingsData");

const QString kOffline = QStringLiteral(
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and \"deployreboot\" commands "
    "are not allowed.");
const QString kOskelRunning = QStringLiteral(
    "An instance of OSKEL is found to be running. Stage/Deploy operation cannot be performed when OSKEL is running.");
const QString kWaitingForUser = QStringLiteral(
    "The update state is waiting for a user triggered action. Provide further instructions from Management Appliance "
    "to allow the update to proceed.");
const QString kModeNotSufficient = QStringLiteral(
    "The current mode of VANTIS is not sufficient to proceed with update. Upgrade the VANTIS mode to proceed.");
const QString kNone = QStringLiteral("None");

using vantis::same;
// Finds the word anywhere in the text, so "auto" matches every mode that contains it. Where
// "autodeploy" and "autodeployreboot" must be told apart, the rules use same instead.
bool has(const QString &text, const char *word) { return text.contains(QLatin1String(word), Qt::CaseInsensitive); }

// What every rule may look at, read once per call.
struct RuleInputs {
  QString mode;
  QString requestor;
  QString subOperation;
  // Taken from the report content and not from the settings, so the "Scheduled Status" entry must
  // already be there when the rules run.
  QString scheduleStatus;
  // True when the additional message IDs of the last operation contain the one for a running
  // OSKEL.
  bool oskelRunning = false;
};

// A known requestor means that updates are already arranged, so the advice is to wait or run a
// command; otherwise the server first has to be brought under one of the two tools.
QString idleText(const RuleInputs &in) {
  if (same(in.requestor, "QORVATollis") || same(in.requestor, "Gandro"))
    return QStringLiteral(
        "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is "
        "onDemand, execute any command to update the status");
  return QStringLiteral(
      "To perform the firmware updates import the server to Tollis or use Gandro. If imported into Tollis create a "
      "server profile with a firmware baseline and apply the profile to the server.");
}

// Serves both Pending and Scheduled. The rules are tried from top to bottom and the first match
// wins, so their order is part of the result: for a waiting schedule, a stopped service is
// reported before an unsuitable mode, and a running OSKEL comes last.
QString pendingText(const RuleInputs &in) {
  const bool deployMode = same(in.mode, "autodeploy") || same(in.mode, "autodeployreboot");
  if (has(in.scheduleStatus, "Waiting")) {
    if (!CGlobal::isQORVAVANTISServiceRunning())
      return QStringLiteral(
          "Currently VANTIS Service is not running, VANTIS service must be running at the scheduled time for "
          "deployment to happen.");
    // One requestor gets a narrower text that names AutoDeployReboot alone. With mode "autostage"
    // and requestor "Gandro" this test fails and the next one offers both deploy modes.
    if (!deployMode && same(in.requestor, "QORVATollis"))
      return QStringLiteral(
          "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
          "before schedule time.");
    if (!deployMode)
      return QStringLiteral(
          "Current mode is not supported for schedule, please make sure that mode is changed to "
          "AutoDeploy/AutoDeployReboot before schedule time.");
    return in.oskelRunning ? kOskelRunning : kNone;
  }
  if (same(in.mode, "ondemand"))
    return QStringLiteral(
        "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components");
  // An auto mode would go on by itself, but the allowed sub-operation names neither "ignore" nor
  // "stage", so the update is held until the user allows more. An empty sub-operation contains
  // neither word and ends here too.
  if (!has(in.subOperation, "ignore") && !has(in.subOperation, "stage") && has(in.mode, "auto"))
    return kWaitingForUser;
  return in.oskelRunning ? kOskelRunning : kNone;
}

// What follows a finished staging. On demand, the user has to start the deployment; the modes that
// deploy by themselves fall through to the checks for a missing permission and a running OSKEL.
QString stagedText(const RuleInputs &in) {
  if (same(in.mode, "ondemand") || same(in.mode, "autostage")) {
    // The deployment is permitted, but "autostage" ends after staging, so the mode is what holds
    // the update back. "ondemand" with the same permission gets the command advice instead.
    if (has(in.subOperation, "deploy") && same(in.mode, "autostage")) return kModeNotSufficient;
    return QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
  }
  if (!has(in.subOperation, "ignore") && !has(in.subOperation, "deploy") && has(in.mode, "auto"))
    return kWaitingForUser;
  return in.oskelRunning ? kOskelRunning : kNone;
}

// Of the modes named here only "autodeployreboot" restarts by itself; the other three need a
// command or a higher mode. OSKEL plays no part, because the components are already installed.
QString pendingRebootText(const RuleInputs &in) {
  if (same(in.mode, "ondemand") || same(in.mode, "autostage") || same(in.mode, "autodeploy")) {
    // The test for "auto" takes "ondemand" out again, which leaves "autostage" and "autodeploy"
    // for this answer.
    if (has(in.subOperation, "reboot") && has(in.mode, "auto")) return kModeNotSufficient;
    return QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components");
  }
  if (!has(in.subOperation, "ignore") && !has(in.subOperation, "reboot") && same(in.mode, "autodeployreboot"))
    return kWaitingForUser;
  return kNone;
}

}  // namespace

// Returns 0 in all cases except a failed state for which no resolution text is found; that gives
// 1. The offline conflict is checked first and hides the advice for the state, unless
// specialEnvironment is set.
int CQORVAToolsReport::getUserActionNeededFromModeAndState(bool specialEnvironment, QString &text) {
  if (!specialEnvironment && same(m_metadataInterface.getString(kSettings, "OperationMode"), "Offline")) {
    text = kOffline;
    return 0;
  }
  RuleInputs in;
  in.mode = m_metadataInterface.getString(kRoot, "Mode");
  in.requestor = m_metadataInterface.getString(kRoot, "OperationRequestor");
  in.subOperation = m_metadataInterface.getString(QStringLiteral("Settings"), "UpdateSubOperationAllowed");
  bool found = false;
  in.scheduleStatus = mp_reportContent->gs("Scheduled Status", found);
  QString oskelId;
  CGlobal::getRedfishMessageID(rc::kOskelRunningInstanceFound, oskelId);
  // The list is searched for a whole entry equal to the ID, not for a part of one; only the case
  // is ignored.
  in.oskelRunning =
      CVANTISMetadataInterface::getAddMsgIDStrList(m_metadataInterface.getHIntentList(kSettings, "AdditionalMessageIDs"))
          .contains(oskelId, Qt::CaseInsensitive);

  // The request state is matched exactly: a state in another case has no rule.
  const QString &state = m_requestStatus;
  if (state == QLatin1String("Idle")) {
    text = idleText(in);
  } else if (state == QLatin1String("Pending") || state == QLatin1String("Scheduled")) {
    text = pendingText(in);
  } else if (state == QLatin1String("Staging")) {
    text = QStringLiteral("Staging is in progress and will take several minutes to complete");
  } else if (state == QLatin1String("Staged")) {
    text = stagedText(in);
  } else if (state == QLatin1String("Installing")) {
    text = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
  } else if (state == QLatin1String("InstalledPendingReboot")) {
    text = pendingRebootText(in);
  } else if (state == QLatin1String("Activating")) {
    // Only "ondemand" leaves the verification to the user, and there the Verify setting decides
    // whether a command is needed or waiting is enough.
    if (!same(in.mode, "ondemand"))
      text = kNone;
    else if (same(m_metadataInterface.getString(kRoot, "Verify"), "autoVerify"))
      text = QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated");
    else
      text = QStringLiteral("Execute verify command after the system gets rebooted");
  } else if (state == QLatin1String("Activated")) {
    text = QStringLiteral("None. Activation is complete and node is updated with the current baseline");
  } else if (state == QLatin1String("StageFailed") || state == QLatin1String("InstallFailed") ||
             state == QLatin1String("ActivateFailed") || state == QLatin1String("ScheduleFailed")) {
    return explainFailure(text);
  }
  // A state without a rule also comes here with text untouched, so the caller's initial value
  // remains.
  return 0;
}

// Looks for a resolution first in the additional messages and, if none of them explains the
// failure, in the single MessageID. On 1 the text is left as it was.
int CQORVAToolsReport::explainFailure(QString &text) {
  const HIntentList messages = m_metadataInterface.getHIntentList(kSettings, "AdditionalMessageIDs");
  const int count = CVANTISMetadataInterface::getAddMsgIDStrList(messages).size();
  const QString success = convertRetCodeToMessageID(rc::kSuccess);
  const QString failedDependency = convertRetCodeToMessageID(rc::kFailedDependencyComponent);
  bool chosen = false;
  QString chosenKey;
  QStringList chosenArguments;
  bool chosenOwn = false;
  // The last record that explains something wins.
  for (int i = 0; i < count && i < messages.size(); ++i) {
    if (messages[i].isNull()) continue;
    bool found = false;
    QString key;
    bool own = false;
    splitMessageId(messages[i]->gs("MessageID", found), key, own);
    // Success and the failed-dependency summary do not explain a failure, so they must not replace
    // a record that does. For the keys A, success, B the choice is B; for A, success it stays A.
    if (key == success || key == failedDependency) continue;
    chosen = true;
    chosenKey = key;
    chosenArguments = messages[i]->gsl("MessageArgs", found);
    chosenOwn = own;
  }
  if (chosen) {
    const QString resolution = getResolutionForMessageID(chosenKey, true, !chosenOwn);
    // A chosen record without a resolution ends the search; the general MessageID is not tried
    // after it.
    if (resolution.isEmpty()) return 1;
    text = fillArguments(resolution, chosenArguments);
    return 0;
  }
  // The general message has no argument list, so its resolution is used without filling in
  // arguments.
  const QString resolution =
      getResolutionForMessageID(m_metadataInterface.getString(kSettings, "MessageID"), false, false);
  if (resolution.isEmpty()) return 1;
  text = resolution;
  return 0;
}
