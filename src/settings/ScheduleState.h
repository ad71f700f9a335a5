#pragma once
// The schedule state of a deploy request. The numbers are fixed (stores keep
// and compare them as ints); the words are what the data sets show.

namespace ScheduleState {
enum Value : int {
  Idle = 1,
  Pending = 2,
  CouldNotHonor = 3,
  WaitingForStageAndDeploy = 4,
  WaitingForRetryStageAndDeploy = 5,
  WaitingForDeploy = 6,
  ScheduleDeployInProgress = 7,
  Completed = 8,
};
}  // namespace ScheduleState
