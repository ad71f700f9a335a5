// The stage executor's component phase: the components copied and verified,
// the update manager's staging run, the outcome and the system inventory.

#include "CGlobal.h"
#include "CLogger.h"
#include "deploy/CStageCommandExecutorRun.h"

int CStageCommandExecutor::runComponentPhase(StageRun &) {
  // The components and the update manager's staging run are not part of
  // this build yet: the update manager is staged, nothing else.
  VLOG_ERROR(QStringLiteral("The component phase of the stage is not built yet; no component was staged"));
  return 1;
}
