// The stage's verdict on a bundle that could not be read to its end: one
// walk of it passed the staging deadline or the bound on its entries.

#include "CLogger.h"
#include "deploy/CStageCommandExecutorRun.h"

CStageCommandExecutor::Step CStageCommandExecutor::bundleReadCut(const StageRun &run) {
  if (!run.bundleScope || !run.bundleScope->isCut()) return {};
  if (run.bundleScope->isPastDeadline()) {
    VLOG_ERROR(
        QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
            .arg(CGlobal::stagingElapsedMilliseconds() / 60000));
    return updateRequestStatus(QStringLiteral("StageFailed"),
                               QStringLiteral("The bundle could not be read in the alloted time for staging; "
                                              "Staging Failed"),
                               rc::kStagingTimeOutOccurred, false, rc::kNoExtraMessage, {}, QString());
  }
  return updateRequestStatus(
      QStringLiteral("StageFailed"),
      QStringLiteral("The bundle holds more entries than staging reads; Staging Failed"), rc::kFileCopyError,
      false, rc::kNoExtraMessage, {}, QString());
}
