#pragma once
// CScheduleCommandExecutor: the schedule step (internal id 21). It drives a
// scheduled request one step at a time by the controller's clock: stages
// early or waits, deploys once the scheduled time has arrived, and declares
// the schedule missed when it is too late, the mode does not serve
// schedules or an on-demand command has overtaken the request.
//
// It keeps no state of its own between runs: the schedule state, the
// schedule and the request state in the data sets are the whole state.
// Main thread only; the stage and deploy sub-executors run synchronously.

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "RetCode.h"
#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CScheduleCommandExecutor : public CCommandExecutor {
 public:
  using Executor = QSharedPointer<CCommandExecutor>;

  // `specialEnvironment` is kept for the graph's sake; the step never
  // consults it.
  CScheduleCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                           Executor stageExecutor, Executor deployExecutor, bool specialEnvironment);
  ~CScheduleCommandExecutor() override = default;

  // One step of the state machine; the handler's or sub-executor's result.
  int execute() override;
  // True when `RequestStatus` is "Pending", "Scheduled" or "Staged".
  bool isCommandAllowed() override;

  int stage();
  int deploy();

  // The whole minutes from `now` to `scheduled` (ISO 8601; a text without a
  // zone is UTC), truncated toward zero; positive when the schedule lies
  // ahead. False, and `minutes` untouched, when either does not parse.
  static bool minutesBetween(const QString &now, const QString &scheduled, int &minutes);
  // The same for the stored controller time and the stored schedule.
  bool canWeGetMinutesLeft(int &minutes);
  // Exactly one of waiting (1 or more minutes), arrived (-15 to 0) and
  // passed (-16 or less) holds, none when the minutes cannot be computed.
  bool isScheduleTimePassed();
  bool isScheduleTimeArrived();
  bool ifCurrentModeSupportsSchedule();
  bool isBaselineChangedByOnDemandCommand();
  bool isOnDemandStageDeployExecuted();

  // Writes the schedule state, then the outcome; the outcome's result.
  int setStatusAndMessageIDAndAdditionalMessageIds(const QString &requestState, int scheduleState,
                                                   RetCode code, const QList<RetCode> &additionalCodes,
                                                   const QList<QStringList> &argumentLists);

  // The graph's parts, as the factory built them.
  const Executor &stageExecutor() const { return mp_stageExecutor; }
  const Executor &deployExecutor() const { return mp_deployExecutor; }
  bool isSpecialEnvironment() const { return m_specialEnvironment; }

  int checkAndExecSchedulePending();
  int checkAndExecStageDeployPending();
  int checkAndExecDeployPending();

 private:
  // Runs a sub-executor between its two log lines; its result.
  int runSubExecutor(CCommandExecutor &executor, const QString &starting, const QString &completed);
  // "ScheduleFailed", state 3, 64 and [64].
  void publishMissed();
  // State 3 and the additional code alone; the request state stays.
  void markMissed(RetCode code);
  // The in-progress state, the deploy, then the waiting state again when
  // the deploy could not run now (50 or 15), else the self-update finish.
  int deployOrWait(int waitingState, const QString &notPermitted);
  // 7 when a self update is under way, else 8.
  void finishAfterDeploy();
  // States 4, 5 and 6 before their time: overtaken, missed or still waiting.
  int handleNotArrived();
  // The in-progress state 7: once the self update has completed, the
  // deploy of the rest, then 8; a deploy that could not run now (50 or 15)
  // leaves 7 for the next step.
  int checkSelfUpdateCompleted();

  Executor mp_stageExecutor;
  Executor mp_deployExecutor;
  bool m_specialEnvironment;
  // The controller's date-time as last read; empty until read or when the
  // controller could not tell it.
  QString m_bxoTime;
  QString m_requestStatus;
  QString m_selfUpdateStatus;
};
