// The stage executor: construction, the guard and the request-state writer.

#include "deploy/CStageCommandExecutor.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "service/CSecurityUtility.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

using vantis::same;

}  // namespace

// The REST adapter is kept as a reference, so it must outlive this executor, while the two shared
// pointers are moved in and keep their objects alive for as long as it exists.
CStageCommandExecutor::CStageCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                             CRISAdapter &restClient, CVANTISMetadataInterface &metadata,
                                             std::shared_ptr<CCommandExecutor> subExecutor,
                                             std::shared_ptr<CSecurityUtility> securityUtility,
                                             bool specialEnvironment, bool queuedUpdatesMode)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_restClient(restClient),
      m_specialEnvironment(specialEnvironment),
      m_queuedUpdatesMode(queuedUpdatesMode),
      mp_subExecutor(std::move(subExecutor)),
      mp_securityUtility(std::move(securityUtility)) {}

// Hands the names of failed components to updateRequestStatus, so it has to run before the outcome
// is written. Passing false also empties the stored list, so names from an earlier call cannot
// remain.
void CStageCommandExecutor::setFailedDependencies(bool failed, const HIntentList &components) {
  m_failedDependencies = failed;
  m_failedDependencyComponents = failed ? components : HIntentList();
}

// The checks run in a fixed order and the first one that fails ends the call. The earlier refusals
// only print a message; the last one writes to the request state.
bool CStageCommandExecutor::isCommandAllowed() {
  const QString operationMode = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
  const bool offline = same(operationMode, QStringLiteral("Offline"));
  // Any mode other than "Offline" counts as online here, so the special environment needs exactly
  // that mode and the normal one refuses it.
  if (m_specialEnvironment && !offline) {
    printUserMessage(
        QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
        true, true, MSG_ERROR, 0);
    return false;
  }
  if (m_specialEnvironment) {
    VLOG_INFO(QStringLiteral("Stage Command, Mode is recognised as Offline"));
  } else if (offline) {
    printUserMessage(
        QStringLiteral(
            "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
        true, true, MSG_ERROR, 0);
    return false;
  }

  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  // The accepted state is kept in `state`, because the automatic-mode branch below writes it back.
  if (!isOneOf(state, {"Pending", "Staged", "Scheduled"})) {
    printUserMessage(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(state), true,
                     true, MSG_INFO, 0);
    return false;
  }
  if (CGlobal::checkForRunningQORVAOSKELInstance()) {
    printUserMessage(QStringLiteral("An instance of Oskel is already running. Staging not allowed"), true,
                     true, MSG_INFO, 0);
    return false;
  }

  // An automatic mode stages only when the appliance allows it; the waiting
  // message tells it why nothing starts.
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  const QString subOperation =
      m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UpdateSubOperationAllowed"));
  // These are substring tests, so a mode needs only to contain "Auto", and "StageAndDeploy" would
  // permit staging while "Deploy" alone would wait.
  if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive) &&
      !subOperation.contains(QLatin1String("Ignore"), Qt::CaseInsensitive) &&
      !subOperation.contains(QLatin1String("Stage"), Qt::CaseInsensitive)) {
    // Writing the same state back changes only the message, so the request stays in a state that a
    // later attempt accepts.
    setStatusAndMessageID(state, rc::kWaitingForUpdateManagerInstruction, {}, false, {}, {}, QString());
    return false;
  }
  return true;
}

// The additional codes are collected in the order retry, failed dependencies, extra message.
// `requestState` is taken by value because a waiting schedule replaces it.
int CStageCommandExecutor::updateRequestStatus(QString requestState, const QString &userMessage, RetCode code,
                                               bool skipDependencyCheck, RetCode extraCode,
                                               const QStringList &extraArguments,
                                               const QString &managerMessageId) {
  QList<RetCode> additionalCodes;
  QList<QStringList> argumentLists;
  // Codes and argument lists pair by position.
  const auto add = [&additionalCodes, &argumentLists](RetCode additional, const QStringList &arguments) {
    while (argumentLists.size() < additionalCodes.size()) argumentLists.append(QStringList());
    additionalCodes.append(additional);
    argumentLists.append(arguments);
  };

  // While the schedule waits, every outcome except "Activated" is stored as "Scheduled", successes
  // included. The retry code must be chosen before that replacement, since it depends on the
  // original "StageFailed".
  if (m_metadata.isScheduleRequest() && requestState != QLatin1String("Activated") &&
      same(m_metadata.getScheduleStatus(), QStringLiteral("Waiting"))) {
    if (same(m_metadata.getScheduleOption(), QStringLiteral("StageImmediatelyAndRetryAtDeployTime")) &&
        same(requestState, QStringLiteral("StageFailed")))
      add(rc::kRetryStageAtScheduleTime, QStringList());
    requestState = QStringLiteral("Scheduled");
  }
  // This sees the state after the schedule replacement, so an outcome turned into "Scheduled" does
  // not get this code.
  if (m_failedDependencies && same(requestState, QStringLiteral("StageFailed"))) {
    QStringList names;
    for (const HSharedPtr &component : m_failedDependencyComponents) {
      bool found = false;
      const QString name =
          component.isNull() ? QString() : component->gs(QStringLiteral("ComponentFileName"), found);
      // Missing records and records without a file name are skipped. The rest become one argument,
      // so a.rpm and b.rpm give "a.rpm,b.rpm".
      if (found) names.append(name);
    }
    add(rc::kFailedDependencyComponent, {names.join(QLatin1Char(','))});
  }
  if (extraCode != rc::kNoExtraMessage) add(extraCode, extraArguments);

  const int written = setStatusAndMessageID(requestState, code, additionalCodes, skipDependencyCheck, {},
                                            argumentLists, managerMessageId);
  // A failed write takes precedence over `code`, and the user message is withheld so that it never
  // announces an unrecorded outcome.
  if (written != 0) return written;
  printUserMessage(userMessage, true, true, MSG_INFO, 0);
  return code;
}
