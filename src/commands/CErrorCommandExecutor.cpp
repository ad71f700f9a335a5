/*
 * Turns a queue-conflict code into the outcome of the current request. execute() first looks at
 * who made the request: outside the managers' cases it only stores the code's message ID in the
 * settings. For a manager's request it prints a text for the two codes it knows, derives the
 * failed state from the phase the request is in and hands that state to the inherited outcome
 * writer. The metadata and the client are held by reference, so both must outlive the executor.
 */
#include "commands/CErrorCommandExecutor.h"

#include "Constants.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// The failed state of the phase a request is in; empty when none is in progress.
QString failedStateOf(const QString &requestStatus) {
  if (CCommandExecutor::isOneOf(requestStatus, {"Pending", "Staging"})) return QStringLiteral("StageFailed");
  if (CCommandExecutor::isOneOf(requestStatus, {"Staged", "Installing"}))
    return QStringLiteral("InstallFailed");
  if (CCommandExecutor::isOneOf(requestStatus, {"InstalledPendingReboot", "Activating"}))
    return QStringLiteral("ActivateFailed");
  return QString();
}

}  // namespace

CErrorCommandExecutor::CErrorCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                             CVANTISMetadataInterface &metadata, CRISAdapter &restClient,
                                             RetCode code)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_errorMetadata(metadata),
      m_restClient(restClient),
      m_code(code) {}

int CErrorCommandExecutor::execute() {
  const QString requestor = m_errorMetadata.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  const QString requestStatus =
      m_errorMetadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  // A request by "OS Administrator" is treated like a manager's only for the both-requested code;
  // with the queue-disabled code it takes the message-ID branch below.
  const bool managersRequest =
      isOneOf(requestor, {"QORVATollis", "Gandro"}) ||
      (isOneOf(requestor, {"OS Administrator"}) && m_code == rc::kLegacyAndBxoQueuedUpdatesRequested);
  if (!managersRequest) {
    m_errorMetadata.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                              convertRetCodeToMessageID(m_code));
    return 0;
  }
  if (m_code == rc::kLegacyAndBxoQueuedUpdatesRequested)
    printUserMessage(
        QStringLiteral("Both legacy mode of update and Bxo task update are requested at the same time"), true,
        true, MSG_ERROR, 7);
  else if (m_code == rc::kBxoQueuedUpdateDisabled)
    printUserMessage(
        QStringLiteral(
            "There are components in the Bxo task queue but enable Bxo queue update flag is disabled"),
        true, true, MSG_INFO, 7);

  const QString failedState = failedStateOf(requestStatus);
  // A request that is in none of the listed phases, such as "Idle", has nothing to fail: the text
  // above was printed, but no state is written.
  if (failedState.isEmpty()) return 0;
  const int result = setStatusAndMessageID(failedState, m_code, {m_code}, false, {}, {}, QString());
  printUserMessage(failedState, true, true, MSG_ERROR, 0);
  return result;
}
