// The schedule step over the real stage executor: a bundle image inserted
// through bxo-sim's virtual DVD and mounted through the fake mount, the
// stand-in update manager staging it. An early stage a week ahead of the
// schedule leaves the request waiting for its deploy.

#include <gtest/gtest.h>

#include <string>

#include "InstallTestSupport.h"
#include "ScheduleTestSupport.h"
#include "StageRunSupport.h"
#include "deploy/CScheduleCommandExecutor.h"
#include "settings/ScheduleState.h"

namespace {

using vantis::test::RecordingExecutor;

class ScheduleStageTest : public vantis::test::StageRunTest {};

TEST_F(ScheduleStageTest, EarlyStageAWeekAheadWaitsForTheDeploy) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  put(vantis::test::kScheduleClockUri, vantis::test::clockDocument());
  ASSERT_TRUE(m_sim->controlOk("clock-set 2026-03-02T10:00:00Z"));
  setRoot("Mode", QStringLiteral("AutoDeploy"));
  setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
  ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                vantis::test::scheduleRecord(QStringLiteral("2026-03-09T10:00:00Z"),
                                                             QStringLiteral("StageImmediately"))),
            0);
  facade().setScheduleState(ScheduleState::Pending);
  insertBundle();

  CStageCommandExecutor &stage = stager();
  // The fixture owns the stage executor; the step only borrows it.
  const QSharedPointer<CCommandExecutor> borrowed(&stage, [](CCommandExecutor *) {});
  const auto deploy = QSharedPointer<RecordingExecutor>::create(facade(), 34);
  CScheduleCommandExecutor step(true, false, facade(), borrowed, deploy, false);
  EXPECT_EQ(step.execute(), 34);
  EXPECT_EQ(facade().getScheduleState(), ScheduleState::WaitingForDeploy);
  EXPECT_EQ(vantis::test::scheduleStatusOf(stored(vantis::test::kSettingsUri)), "Waiting");
  // While the schedule waits, a successful stage reads as "Scheduled".
  EXPECT_EQ(requestStatus(), "Scheduled");
  EXPECT_EQ(deploy->runs, 0);
  EXPECT_EQ(ejects(), 1);
}

}  // namespace
