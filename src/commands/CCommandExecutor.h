#pragma once
// CCommandExecutor: the base of every command's executor. It fixes the
// virtual interface that the factory and the dispatch drive, prints and logs
// user messages in one way, and owns the outcome protocol: how a result
// becomes the request state, the message ID and the additional message IDs
// of the settings data set, and how that state is pushed on to the
// infrastructure manager's copy.

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>

#include "CHIntent.h"
#include "RetCode.h"

class CVANTISMetadataInterface;

class CCommandExecutor {
 public:
  // The kind of a user message.
  enum MsgType { MSG_INFO = 0, MSG_ERROR = 1, MSG_WARNING = 2, MSG_CONSOLE_ONLY = 3 };

  // The first flag marks a run without a user at the console (the service's
  // automatic work); either flag silences the console.
  CCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata);
  CCommandExecutor(const CCommandExecutor &) = delete;
  CCommandExecutor &operator=(const CCommandExecutor &) = delete;
  virtual ~CCommandExecutor() = default;

  virtual int execute() = 0;
  virtual void setOverrideFlag(bool) {}
  virtual void setParameterList(const HIntentList &) {}
  // A refusal of the command line met before `execute` (its controller
  // credentials); the executors whose result follows their records' take
  // it as the first refusal, the others pass it over.
  virtual void setPriorRefusal(int) {}
  // Prints when neither output flag is set; logs all kinds but console-only.
  virtual void printUserMessage(const QString &text, bool simplify, bool lineBreak, MsgType kind,
                                int auditCategory);
  // A progress mark on the console's current line, when neither output flag
  // is set; never logged.
  void printProgress(const QString &mark);
  // Every executor that can be asked answers for itself: asking the base is
  // a programming fault and throws std::runtime_error.
  virtual bool isCommandAllowed();

  // The outcome writer: the state and message of a result, the additional
  // message records and the push to the infrastructure manager. The push's
  // result, or 1 when the host copy could not take the state and message
  // (the controller has them, except a run's start, which is put back).
  int setStatusAndMessageID(const QString &requestState, RetCode code, QList<RetCode> additionalCodes,
                            bool skipDependencyCheck, const QStringList &unused,
                            QList<QStringList> argumentLists, const QString &managerMessageId);
  // Additional message records alone, then the push; 1 for an empty list.
  int setAdditionalMessageID(const QList<RetCode> &additionalCodes);
  // One progress message in place of the additional message IDs; no push.
  void setGranularMessage(RetCode code, const QString &arguments, bool split);
  // Always exactly 10 records: the controller's last error ID and the update
  // manager's ID first when present, then the codes, then empty records.
  static HIntentList getAdditionalMessageIdsPtr(const QList<RetCode> &additionalCodes,
                                                const QList<QStringList> &argumentLists,
                                                const QString &managerMessageId);

  // The facade the executor reads and writes through.
  CVANTISMetadataInterface &metadata() const { return m_metadata; }

  static bool isFinalState(const QString &requestState);
  // Whether the word is one of the words, ignoring case (as request states
  // and requestors are compared).
  static bool isOneOf(const QString &word, std::initializer_list<const char *> words);

 protected:
  bool m_firstOutputFlag;
  bool m_secondOutputFlag;
  CVANTISMetadataInterface &m_metadata;

 private:
  // The push and its report; its result.
  int pushStateToManager();
  // 82 appended when a missed schedule was for a stage the automatic mode asked for.
  void addMissedScheduleCode(const QString &requestState, RetCode code, const QString &subOperationAtStart,
                             QList<RetCode> &additionalCodes);
  // 111 and the failed components' names appended when the inventory records failures.
  void addFailedDependencies(const QString &requestState, bool skipDependencyCheck,
                             QList<RetCode> &additionalCodes, QList<QStringList> &argumentLists);
  void writeInstallOrStageMode(const QString &requestState);
  // The states that begin a stage or a deploy.
  static bool startsRun(const QString &requestState);
  struct StateAndMessage {
    QString state;
    QString messageId;
  };
  // MessageID and RequestStatus on both sides; false when the host copy
  // could not take them. A run's start that the host cannot record is put
  // back to `previous` on both sides.
  bool writeStateAndMessage(const QString &requestState, const QString &key, const StateAndMessage &previous);
  void putBackRunStart(const StateAndMessage &previous);
};
