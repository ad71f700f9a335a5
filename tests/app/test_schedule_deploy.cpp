// The schedule step over the real deploy executor: the facade stack,
// bxo-sim with its clock set, the stand-in update manager in a staged
// folder and the fakes esxcli and systemctl. The step waits while the
// schedule lies ahead and deploys once the controller's clock reaches it.

#include <gtest/gtest.h>

#include <string>

#include "InstallTestSupport.h"
#include "ScheduleTestSupport.h"
#include "deploy/CScheduleCommandExecutor.h"
#include "settings/ScheduleState.h"

namespace {

const char kBaseline[] = "http://depot.example/bundle.iso";

class ScheduleDeployTest : public vantis::test::InstallExecutorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstallExecutorTest::SetUp());
    if (HasFatalFailure()) return;
    // The first start cleared the controller's documents, its clock's too.
    put(vantis::test::kScheduleClockUri, vantis::test::clockDocument());
    setRoot("Mode", QStringLiteral("AutoDeploy"));
    setSettings("UriBaseline", QString::fromLatin1(kBaseline));
    vantis::test::writeFile(
        localPath(vantis::test::kLocalManager),
        std::string("{\"BaselineUri\":\"") + kBaseline + "\",\"InstallState\":{\"State\":\"Scheduled\"}}");
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                  vantis::test::scheduleRecord(QStringLiteral("2026-03-02T10:30:00Z"),
                                                               QStringLiteral("StageImmediately"))),
              0);
    facade().setScheduleState(ScheduleState::WaitingForDeploy);
    deployStep("{\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  }
  void clockAt(const std::string &time) { ASSERT_TRUE(m_sim->controlOk("clock-set " + time)); }
  // One step over a new deploy graph.
  int step() {
    CInstallCommandExecutor &deploy = executor();
    // The fixture owns the deploy executor; the step only borrows it.
    const QSharedPointer<CCommandExecutor> borrowed(&deploy, [](CCommandExecutor *) {});
    CScheduleCommandExecutor schedule(true, false, facade(), m_stage, borrowed, false);
    return schedule.execute();
  }
  std::string scheduleStatus() const {
    return vantis::test::scheduleStatusOf(stored(vantis::test::kSettingsUri));
  }
};

TEST_F(ScheduleDeployTest, WaitsThenDeploysAtTheScheduledTime) {
  clockAt("2026-03-02T10:00:00Z");
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(facade().getScheduleState(), ScheduleState::WaitingForDeploy);
  EXPECT_EQ(scheduleStatus(), "Waiting");
  EXPECT_EQ(deployRuns(), 0);
  EXPECT_EQ(requestStatus(), "Staged");

  clockAt("2026-03-02T10:30:20Z");
  EXPECT_EQ(step(), 34) << m_log.text().substr(m_logMark);
  EXPECT_EQ(deployRuns(), 1);
  EXPECT_EQ(facade().getScheduleState(), ScheduleState::Completed);
  EXPECT_EQ(scheduleStatus(), "Completed");
  EXPECT_EQ(requestStatus(), "Activated");
  EXPECT_EQ(m_stage->runs, 0) << "the request was staged already";

  // Completed is final: a later step deploys nothing.
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(deployRuns(), 1);
  EXPECT_TRUE(logHas("Nothing to do... Schedule request completed or discarded."));
}

// The update manager still runs at the scheduled time: the step waits for
// its next run instead of recording a deploy that never happened.
TEST_F(ScheduleDeployTest, BusyUpdateManagerKeepsTheScheduleWaiting) {
  clockAt("2026-03-02T10:31:00Z");
  setOskelRunning(true);
  EXPECT_EQ(step(), 50);
  EXPECT_EQ(deployRuns(), 0);
  EXPECT_EQ(facade().getScheduleState(), ScheduleState::WaitingForDeploy);
  EXPECT_EQ(scheduleStatus(), "Waiting");

  setOskelRunning(false);
  clockAt("2026-03-02T10:40:00Z");
  EXPECT_EQ(step(), 34);
  EXPECT_EQ(deployRuns(), 1);
  EXPECT_EQ(scheduleStatus(), "Completed");
}

}  // namespace
