// The executor base: user messages and the outcome protocol.

#include "CCommandExecutor.h"

#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "settings/CVANTISMetadataInterface.h"
#include "SameWord.h"

namespace {

// Codes that find no room are dropped: with both leading IDs present only the first eight get a
// record.
const int kAdditionalRecords = 10;
const QString kAdditional = QStringLiteral("AdditionalMessageIDs");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kMessageMember = QStringLiteral("MessageID");
const QString kStateMember = QStringLiteral("RequestStatus");

using vantis::same;

// Without arguments the MessageArgs member is left out altogether, so the padding records made
// from an empty ID hold nothing but an empty MessageID.
HSharedPtr messageRecord(const QString &messageId, const QStringList &arguments = QStringList()) {
  HSharedPtr record = HSharedPtr::create();
  record->amm(QStringLiteral("MessageID"), messageId);
  if (!arguments.isEmpty()) record->amm(QStringLiteral("MessageArgs"), arguments);
  return record;
}

}  // namespace

CCommandExecutor::CCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                   CVANTISMetadataInterface &metadata)
    : m_firstOutputFlag(firstOutputFlag), m_secondOutputFlag(secondOutputFlag), m_metadata(metadata) {}

bool CCommandExecutor::isCommandAllowed() {
  throw std::runtime_error("isCommandAllowed() is not implemented");
}

// Simplifying trims the text and turns each run of white space, line breaks included, into one
// blank; the log gets the same simplified text as the console. The output flags silence only the
// console, so a silent run still leaves its messages in the log.
void CCommandExecutor::printUserMessage(const QString &text, bool simplify, bool lineBreak, MsgType kind,
                                        int auditCategory) {
  if (text.isEmpty()) return;
  const QString shown = simplify ? text.simplified() : text;
  if (!m_firstOutputFlag && !m_secondOutputFlag) CGlobal::printOnConsole(shown, lineBreak);
  switch (kind) {
    case MSG_INFO:
      // Only this kind passes the caller's audit category on; errors and warnings are logged with
      // category 0 whatever the caller gave.
      VANTIS_LOG_CATEGORY(CLogger::INFO, shown, auditCategory);
      break;
    case MSG_ERROR:
      VANTIS_LOG_CATEGORY(CLogger::ERROR, shown, 0);
      break;
    case MSG_WARNING:
      VANTIS_LOG_CATEGORY(CLogger::WARN, shown, 0);
      break;
    case MSG_CONSOLE_ONLY:
      break;
  }
}

void CCommandExecutor::printProgress(const QString &mark) {
  if (!m_firstOutputFlag && !m_secondOutputFlag) CGlobal::printProgressOnConsole(mark);
}

bool CCommandExecutor::isOneOf(const QString &word, std::initializer_list<const char *> words) {
  return vantis::sameAny(word, words);
}

// Reaching one of these states makes setStatusAndMessageID set the allowed sub-operation to
// "Ignore". InstalledPendingReboot is not among them, so the sub-operation is kept while a reboot
// is outstanding.
bool CCommandExecutor::isFinalState(const QString &requestState) {
  return isOneOf(requestState,
                 {"Activated", "InstallFailed", "StageFailed", "ScheduleFailed", "ActivateFailed"});
}

HIntentList CCommandExecutor::getAdditionalMessageIdsPtr(const QList<RetCode> &additionalCodes,
                                                         const QList<QStringList> &argumentLists,
                                                         const QString &managerMessageId) {
  HIntentList records;
  if (!CRISAdapter::Bxomsgid.isEmpty()) records.append(messageRecord(CRISAdapter::Bxomsgid));
  if (!managerMessageId.isEmpty()) {
    VLOG_INFO(QStringLiteral("OSKELadditionalMessageID = %1").arg(managerMessageId));
    records.append(messageRecord(managerMessageId));
  }
  // The loop is bounded by the records, while i counts only the codes, because the leading IDs
  // have already used up room. With a manager ID and two codes, the list starts at one record,
  // grows to three with the codes and gets seven empty ones.
  for (int i = 0; records.size() < kAdditionalRecords; ++i) {
    if (i >= additionalCodes.size()) {
      records.append(messageRecord(QString()));
      continue;
    }
    const QString id = CGlobal::redfishMessageId(additionalCodes.at(i));
    VLOG_INFO(QStringLiteral("additionalMessageID = %1").arg(id));
    // Arguments belong to the code at the same position; a code past the end of the argument lists
    // simply gets none.
    records.append(messageRecord(id, i < argumentLists.size() ? argumentLists.at(i) : QStringList()));
  }
  return records;
}

// Needs the sub-operation as it stood before the outcome was written, since ScheduleFailed is
// itself a final state and its handling overwrites that member.
void CCommandExecutor::addMissedScheduleCode(const QString &requestState, RetCode code,
                                             const QString &subOperationAtStart,
                                             QList<RetCode> &additionalCodes) {
  if (!same(requestState, QStringLiteral("ScheduleFailed")) || code != rc::kScheduleMissed) return;
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  if (!mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)) return;
  // "autodeploy" with "Stage" counts as missed, but "autodeploy" with "StageDeploy" does not;
  // "autodeployreboot" accepts both.
  const bool missed =
      (same(mode, QStringLiteral("autodeploy")) && same(subOperationAtStart, QStringLiteral("Stage"))) ||
      (same(mode, QStringLiteral("autodeployreboot")) &&
       isOneOf(subOperationAtStart, {"Stage", "StageDeploy"}));
  if (!missed) return;
  additionalCodes.append(rc::kWaitingForUpdateManagerInstruction);
  VLOG_WARN(QStringLiteral("Schedule is missed due to %1")
                .arg(convertRetCodeToMessageID(rc::kWaitingForUpdateManagerInstruction)));
}

// The skip flag matters only for Activated; the three other states report failed dependencies
// regardless of it. Both lists are changed in place and must stay paired by position for
// getAdditionalMessageIdsPtr.
void CCommandExecutor::addFailedDependencies(const QString &requestState, bool skipDependencyCheck,
                                             QList<RetCode> &additionalCodes,
                                             QList<QStringList> &argumentLists) {
  const bool activated = same(requestState, QStringLiteral("Activated")) && !skipDependencyCheck;
  if (!activated && !isOneOf(requestState, {"InstallFailed", "InstalledPendingReboot", "ActivateFailed"}))
    return;
  if (!m_metadata.getBool(QORVATOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("HasFailedDependencies"))) return;
  QStringList names;
  for (const HSharedPtr &component : m_metadata.getHIntentList(
           QORVATOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("FailedDependencyComponents"))) {
    bool found = false;
    const QString name =
        component.isNull() ? QString() : component->gs(QStringLiteral("ComponentFileName"), found);
    // A null record or one without a file name is passed over; the code is still added when no
    // name is left, then without arguments.
    if (found) names.append(name);
  }
  // Codes and argument lists pair by position: the codes given without
  // arguments must not take the components' names.
  while (argumentLists.size() < additionalCodes.size()) argumentLists.append(QStringList());
  additionalCodes.append(rc::kFailedDependencyComponent);
  // The names travel as a single argument: components a and b give the one-element list "a,b", not
  // two arguments.
  argumentLists.append(names.isEmpty() ? QStringList() : QStringList{names.join(QLatin1Char(','))});
}

// The comparison here respects case, unlike isOneOf, so the states must arrive spelled exactly so.
// Activated shares the codes of Installing, and in any other state the member keeps its earlier
// value. Installing with the first flag set, for example, writes the message ID of code 70.
void CCommandExecutor::writeInstallOrStageMode(const QString &requestState) {
  RetCode mode = 0;
  if (requestState == QLatin1String("Staging"))
    mode = m_firstOutputFlag ? 68 : 67;
  else if (requestState == QLatin1String("Installing") || requestState == QLatin1String("Activated"))
    mode = m_firstOutputFlag ? 70 : 69;
  if (mode != 0)
    m_metadata.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                         convertRetCodeToMessageID(mode));
}

// Only a request that changed meanwhile is told to the user; other failures go to the log alone.
// The result is handed back unchanged, because the caller decides from it whether a run's start
// must be put back.
int CCommandExecutor::pushStateToManager() {
  const int result = m_metadata.syncQORVAToolstoOS(false, false);
  if (result == rc::kStateChangedInServerSettings)
    printUserMessage(
        QStringLiteral("Operation request was changed unexpectedly while processing previous request"), true,
        true, MSG_ERROR, 0);
  else if (result != 0)
    VLOG_ERROR(QStringLiteral("Failed to sync data from VANTIS namespace to TOLV namespace\n"));
  return result;
}

// These two states get stricter treatment than outcomes: a start that cannot be recorded or pushed
// is undone, whereas an outcome stays written as far as it got.
bool CCommandExecutor::startsRun(const QString &requestState) {
  return isOneOf(requestState, {"Staging", "Installing"});
}

bool CCommandExecutor::writeStateAndMessage(const QString &requestState, const QString &key,
                                            const StateAndMessage &previous) {
  // Each write reaches the controller first, also when the host copy then
  // cannot be written (a full disk): the outcome is not kept from it.
  const bool keyWritten = m_metadata.setString(QORVATOOLS_SETTINGS_NS, kMessageMember, key) == 0;
  // A start whose message could not be written skips the state write. An outcome such as
  // InstallFailed still has its state written then, though the method returns false.
  const bool stateWritten = (keyWritten || !startsRun(requestState)) &&
                            m_metadata.setString(QORVATOOLS_SETTINGS_NS, kStateMember, requestState) == 0;
  if (keyWritten && stateWritten) return true;
  if (!startsRun(requestState)) return false;
  VLOG_ERROR(QStringLiteral("The host copy of the settings cannot record %1").arg(requestState));
  putBackRunStart(previous);
  return false;
}

void CCommandExecutor::putBackRunStart(const StateAndMessage &previous) {
  // A run that cannot record its start does not begin: both sides get back
  // what they held, so that the next command starts from there and no
  // recovery takes the request for a run cut short.
  VLOG_ERROR(QStringLiteral("The run does not begin; the request stays %1").arg(previous.state));
  // Only the message and the state go back; additional message records that the call cleared or
  // wrote stay as they are.
  m_metadata.setString(QORVATOOLS_SETTINGS_NS, kMessageMember, previous.messageId);
  m_metadata.setString(QORVATOOLS_SETTINGS_NS, kStateMember, previous.state);
}

// The order of steps matters: read the old sub-operation, clear old additional records, write
// message and state, add the additional records, and push last so that the manager's copy is made
// from the finished settings. The code lists are taken by value, so the helpers can append to them
// without touching the caller's lists.
int CCommandExecutor::setStatusAndMessageID(const QString &requestState, RetCode code,
                                            QList<RetCode> additionalCodes, bool skipDependencyCheck,
                                            const QStringList &, QList<QStringList> argumentLists,
                                            const QString &managerMessageId) {
  const QString key = convertRetCodeToMessageID(code);
  VLOG_INFO(QStringLiteral("retCode=%1").arg(code));
  VLOG_INFO(QStringLiteral("messageID=%1").arg(key));
  VLOG_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));
  // Must be read before the final-state write below replaces it with "Ignore"; afterwards a missed
  // schedule could no longer be recognised.
  const QString subOperationAtStart = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kSubOperation);
  // Done even when no new records follow, so that those of an earlier outcome do not linger beside
  // this one.
  m_metadata.clearAdditionalMessageIDNS(false);

  // A failure to write "Ignore" only suppresses the log line; the outcome is still recorded.
  if (isFinalState(requestState) &&
      m_metadata.setString(QORVATOOLS_SETTINGS_NS, kSubOperation, QStringLiteral("Ignore")) == 0)
    VLOG_INFO(
        QStringLiteral("Update sub operation allowed successfully set to %1").arg(QStringLiteral("Ignore")));
  addMissedScheduleCode(requestState, code, subOperationAtStart, additionalCodes);
  // A code without a message ID ends the call here and is returned as it is: state and message
  // stay untouched and nothing is pushed, although the clearing and the "Ignore" write above have
  // already taken place.
  if (key.isEmpty()) return code;

  // Captured before the first write, since the put-back may be needed twice over: when the host
  // copy refuses the start, and later when the push fails.
  const StateAndMessage previous{m_metadata.getString(QORVATOOLS_SETTINGS_NS, kStateMember),
                                 m_metadata.getString(QORVATOOLS_SETTINGS_NS, kMessageMember)};
  const bool written = writeStateAndMessage(requestState, key, previous);
  if (!written) {
    VLOG_INFO(QStringLiteral("Failed to set state & message\n"));
    // The start has already been put back by writeStateAndMessage, so there is nothing to push. A
    // failed outcome goes on instead, so that the manager still learns of it.
    if (startsRun(requestState)) return rc::kFailure;
  } else {
    VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("State successfully set to %1").arg(requestState), 7);
    VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("MessageID successfully set to %1").arg(key), 7);
  }

  addFailedDependencies(requestState, skipDependencyCheck, additionalCodes, argumentLists);
  // The controller's last error ID alone does not cause a write; it is only added to a list that a
  // code or a manager ID has called for.
  if (!additionalCodes.isEmpty() || !managerMessageId.isEmpty()) {
    m_metadata.setHIntentList(QORVATOOLS_SETTINGS_NS, kAdditional,
                              getAdditionalMessageIdsPtr(additionalCodes, argumentLists, managerMessageId));
    VLOG_INFO(QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(key));
  }
  writeInstallOrStageMode(requestState);
  // A push failure takes precedence in the result: an unwritten host copy with a push of 0 returns
  // kFailure, but with a push of 17 it returns 17.
  const int pushed = pushStateToManager();
  // A changed manager request (17) gave the request up itself.
  if (pushed != 0 && pushed != rc::kStateChangedInServerSettings && startsRun(requestState))
    putBackRunStart(previous);
  // The controller has the outcome; the host copy that could not be written
  // still makes the call a failure.
  return written || pushed != 0 ? pushed : rc::kFailure;
}

// State and message stay as they are. When the list cannot be written the push is skipped, and the
// caller gets the same 1 as for an empty list.
int CCommandExecutor::setAdditionalMessageID(const QList<RetCode> &additionalCodes) {
  if (additionalCodes.isEmpty()) return 1;
  if (m_metadata.setHIntentList(QORVATOOLS_SETTINGS_NS, kAdditional,
                                getAdditionalMessageIdsPtr(additionalCodes, {}, QString())) != 0) {
    VLOG_INFO(QStringLiteral("Failed to set additional message\n"));
    return 1;
  }
  return pushStateToManager();
}

void CCommandExecutor::setGranularMessage(RetCode code, const QString &arguments, bool split) {
  VLOG_INFO(QStringLiteral("Clearing previous Additional Message ID's from VANTIS Settings \n"));
  m_metadata.clearAdditionalMessageIDNS(false);
  const QString id = CGlobal::redfishMessageId(code);
  // A failure here is only logged, and the method returns nothing, so a lost progress message does
  // not stop the work it reports on.
  const int result = m_metadata.SetAdditionalMessageID(id, arguments, split);
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Granular status update  is : %1").arg(id), 7);
  if (!arguments.isEmpty()) VLOG_INFO(QStringLiteral("Granular status Args are : %1").arg(arguments));
  if (result != 0) VLOG_INFO(QStringLiteral("Unable to set granular message \n"));
}
