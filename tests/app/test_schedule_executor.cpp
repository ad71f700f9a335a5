// The schedule step: its minute window, and one step from every schedule
// state over the facade stack and bxo-sim (the controller's clock, the
// settings' schedule status word, the infrastructure manager's request),
// with scripted stage and deploy executors.

#include <gtest/gtest.h>

#include <QDateTime>
#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "ExecutorTestSupport.h"
#include "InstallTestSupport.h"
#include "ScheduleTestSupport.h"
#include "deploy/CScheduleCommandExecutor.h"
#include "settings/ScheduleState.h"

namespace {

using vantis::test::RecordingExecutor;
using Strings = std::vector<std::string>;

// The controller's clock in the table; schedules are given relative to it.
const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 0, 0), Qt::UTC);
const int kBadDate = INT_MIN;       // the schedule's text is no date-time
const int kNoClock = INT_MAX;       // the controller cannot tell its time
const int kFarAhead = INT_MAX - 1;  // the last second of year 9999
// The schedule while the clock cannot be read: passed by any clock.
const char kLongPast[] = "2020-01-01T00:00:00Z";
const int kMin = 60;
const char kBaseline[] = "http://depot.example/bundle.iso";

TEST(ScheduleMinutes, BoundariesAndZones) {
  struct Case {
    const char *now;
    const char *scheduled;
    bool valid;
    int minutes;
  };
  const Case cases[] = {
      {"2026-03-02T10:00:00Z", "2026-03-02T10:15:59Z", true, 15},
      {"2026-03-02T10:00:00Z", "2026-03-02T10:00:59Z", true, 0},
      {"2026-03-02T10:00:00Z", "2026-03-02T09:45:00Z", true, -15},
      {"2026-03-02T10:00:00Z", "2026-03-02T09:44:00Z", true, -16},
      {"2026-03-02T10:00:00Z", "2026-03-02T09:44:01Z", true, -15},
      {"2026-03-02T10:00:00Z", "2026-03-02T09:58:01Z", true, -1},
      // A text without a zone is UTC, whichever side carries it.
      {"2026-03-02T10:00:00", "2026-03-02T10:20:00Z", true, 20},
      {"2026-03-02T10:00:00Z", "2026-03-02T10:20:00", true, 20},
      {"2026-03-02T10:00:00+02:00", "2026-03-02T08:30:00Z", true, 30},
      {"2026-03-02T10:00:00Z", "2026-03-09T10:00:00Z", true, 7 * 24 * 60},
      // Further ahead than the minutes can count: still ahead, not wrapped
      // around into the past.
      {"2026-03-02T10:00:00Z", "9999-12-31T23:59:59Z", true, INT_MAX},
      {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", true, INT_MIN},
      {"", "2026-03-02T10:00:00Z", false, 99},
      {"2026-03-02T10:00:00Z", "tomorrow", false, 99},
      {"2026-03-02T10:00:00Z", "", false, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.now) + " -> " + c.scheduled);
    int minutes = 99;
    EXPECT_EQ(CScheduleCommandExecutor::minutesBetween(QString::fromLatin1(c.now),
                                                       QString::fromLatin1(c.scheduled), minutes),
              c.valid);
    EXPECT_EQ(minutes, c.minutes);
  }
}

// What the step finds; the setters vary one column of the common case.
struct Given {
  int state;
  const char *option;
  int offset;  // seconds from the controller's time to the schedule, or kBadDate / kNoClock
  const char *request;
  const char *mode = "AutoDeploy";
  const char *requestor = "OS Administrator";
  bool baselineChanged = false;
  const char *installState = "Scheduled";  // nullptr: the manager's request has no InstallState
  bool selfUpdate = false;
  const char *selfUpdateStatus = "None";
  int stageResult = 34;
  const char *stageLeaves = nullptr;  // the request state the stage leaves
  int deployResult = 34;

  Given withMode(const char *value) const {
    Given g = *this;
    g.mode = value;
    return g;
  }
  Given byManager() const {
    Given g = *this;
    g.requestor = "QORVATollis";
    return g;
  }
  Given baselineMoved() const {
    Given g = *this;
    g.baselineChanged = true;
    return g;
  }
  Given managerState(const char *value) const {
    Given g = *this;
    g.installState = value;
    return g;
  }
  Given selfUpdating(const char *status) const {
    Given g = *this;
    g.selfUpdate = true;
    g.selfUpdateStatus = status;
    return g;
  }
  Given stageGives(int result, const char *leaves = nullptr) const {
    Given g = *this;
    g.stageResult = result;
    g.stageLeaves = leaves;
    return g;
  }
  Given deployGives(int result) const {
    Given g = *this;
    g.deployResult = result;
    return g;
  }
};

// What one step must leave.
struct Expect {
  int state;
  const char *published;  // nullptr: the request state stays
  int code;
  Strings additional;  // the program's additional message IDs
  int result;
  int stageRuns;
  int deployRuns;
};

std::string statusWord(int state) {
  switch (state) {
    case 2:
    case 4:
    case 5:
    case 6:
      return "Waiting";
    case 3:
      return "Missed";
    case 7:
      return "In Progress";
    case 8:
      return "Completed";
    default:
      return "Idle";
  }
}

class ScheduleExecutorTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
    // The first start cleared the controller's documents, its clock's too.
    put(vantis::test::kScheduleClockUri, vantis::test::clockDocument());
  }

  void seed(const Given &g) {
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
    if (g.offset == kNoClock)
      ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=100 path=/redfish/v1/Managers/1/DateTime/"));
    else
      ASSERT_TRUE(m_sim->controlOk("clock-set " + kNow.toString(Qt::ISODate).toStdString()));
    const QString scheduled = g.offset == kBadDate    ? QStringLiteral("not-a-date")
                              : g.offset == kNoClock  ? QString::fromLatin1(kLongPast)
                              : g.offset == kFarAhead ? QStringLiteral("9999-12-31T23:59:59Z")
                                                      : kNow.addSecs(g.offset).toString(Qt::ISODate);
    m_scheduled = scheduled.toStdString();
    setSettings("RequestStatus", QString::fromLatin1(g.request));
    setSettings("MessageID", QString());
    setSettings("UriBaseline", QString::fromLatin1(kBaseline));
    ASSERT_EQ(facade().setHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"), {}), 0);
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                  vantis::test::scheduleRecord(scheduled, QString::fromLatin1(g.option))),
              0);
    facade().setScheduleState(g.state);
    setRoot("Mode", QString::fromLatin1(g.mode));
    setRoot("OperationRequestor", QString::fromLatin1(g.requestor));
    setRoot("SelfUpdateStatus", QString::fromLatin1(g.selfUpdateStatus));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), g.selfUpdate), 0);
    seedManager(g.baselineChanged ? "http://other.example/new.iso" : kBaseline, g.installState);
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    m_mark = m_log.text().size();
  }
  // The manager's request, on the controller and in its local copy.
  void seedManager(const std::string &baseline, const char *installState) {
    const std::string json = vantis::test::managerRequest(baseline, installState, m_scheduled);
    put(vantis::test::kBaselineUri, json);
    // Whole, since a write through the store merges into what is there.
    vantis::test::writeFile(localPath(vantis::test::kLocalManager), json);
  }

  // One step with scripted sub-executors; its result.
  int step(const Given &g) {
    m_stage = QSharedPointer<RecordingExecutor>::create(facade(), g.stageResult);
    m_deploy = QSharedPointer<RecordingExecutor>::create(facade(), g.deployResult);
    if (g.stageLeaves != nullptr) {
      const QString leaves = QString::fromLatin1(g.stageLeaves);
      m_stage->effect = [this, leaves] { setSettings("RequestStatus", leaves); };
    }
    m_stateAtDeploy = -1;
    m_deploy->effect = [this] { m_stateAtDeploy = facade().getScheduleState(); };
    CScheduleCommandExecutor executor(true, false, facade(), m_stage, m_deploy, false);
    return executor.execute();
  }

  std::string scheduleStatus() const {
    return vantis::test::scheduleStatusOf(stored(vantis::test::kSettingsUri));
  }
  // The additional message IDs without the record count.
  Strings additional() const {
    Strings ids;
    for (const std::string &id : remoteMessages())
      if (id.rfind("VANTIS.", 0) == 0) ids.push_back(id);
    return ids;
  }

  void check(const Given &g, const Expect &e) {
    seed(g);
    if (HasFatalFailure()) return;
    const int result = step(g);
    EXPECT_EQ(result, e.result);
    EXPECT_EQ(facade().getScheduleState(), e.state);
    EXPECT_EQ(scheduleStatus(), statusWord(e.state));
    EXPECT_EQ(m_stage->runs, e.stageRuns);
    EXPECT_EQ(m_deploy->runs, e.deployRuns);
    // Every deploy runs in the in-progress state.
    if (e.deployRuns > 0) {
      EXPECT_EQ(m_stateAtDeploy, ScheduleState::ScheduleDeployInProgress);
    }
    const char *request = e.published                      ? e.published
                          : g.stageLeaves && m_stage->runs ? g.stageLeaves
                                                           : g.request;
    EXPECT_EQ(remoteText(vantis::test::kSettingsUri, "RequestStatus"), request);
    if (e.published != nullptr) {
      EXPECT_EQ(remoteText(vantis::test::kSettingsUri, "MessageID"),
                convertRetCodeToMessageID(e.code).toStdString());
    }
    EXPECT_EQ(additional(), e.additional);
    // The clock is asked three times, on the scaled clock, before the step
    // gives up on it.
    if (g.offset == kNoClock) {
      const std::string log = m_log.text().substr(m_mark);
      EXPECT_NE(log.find("Try # 2 was unsuccessful to get the current Bxo DateTime"), std::string::npos);
      EXPECT_NE(log.find("Try # 3 was unsuccessful to get the current Bxo DateTime"), std::string::npos);
    }
    if (HasFailure()) std::cerr << m_log.text().substr(m_mark) << "\n";
  }

  std::string m_scheduled;
  QSharedPointer<RecordingExecutor> m_stage;
  QSharedPointer<RecordingExecutor> m_deploy;
  int m_stateAtDeploy = -1;
  std::size_t m_mark = 0;
};

const char kImmediately[] = "StageImmediately";
const char kRetry[] = "StageImmediatelyAndRetryAtDeployTime";
const char kAlong[] = "StageAlongWithDeploy";

TEST_F(ScheduleExecutorTest, TransitionTable) {
  struct Row {
    const char *name;
    Given given;
    Expect expect;
  };
  const int week = 7 * 24 * 60 * kMin;
  const Given pending{2, kImmediately, week, "Pending"};
  const Given retry{2, kRetry, week, "Pending"};
  const Given along{2, kAlong, 20 * kMin, "Pending"};
  const Given waitingBoth{4, kAlong, 20 * kMin, "Scheduled"};
  const Given waitingDeploy{6, kImmediately, 30, "Staged"};
  const Strings none;
  const Row rows[] = {
      // The mode check comes first.
      {"mode unsupported, passed",
       Given{4, kAlong, -20 * kMin, "Scheduled"}.withMode("autostage"),
       {3, "ScheduleFailed", 64, {published(64)}, 0, 0, 0}},
      {"mode unsupported, ahead",
       waitingDeploy.withMode("OnDemand"),
       {6, nullptr, 0, {published(65)}, 0, 0, 0}},
      {"mode unsupported, clock unreadable",
       Given{4, kAlong, kNoClock, "Scheduled"}.withMode("autostage"),
       {4, nullptr, 0, {published(65)}, 0, 0, 0}},
      {"mode in any case",
       Given{6, kImmediately, 20 * kMin, "Staged"}.withMode("AUTODEPLOYREBOOT"),
       {6, nullptr, 0, none, 1, 0, 0}},
      // State 2.
      {"2 invalid date",
       Given{2, kImmediately, kBadDate, "Pending"},
       {3, "ScheduleFailed", 66, {published(66) + "|not-a-date"}, 1, 0, 0}},
      {"2 passed by 16",
       Given{2, kImmediately, -16 * kMin, "Pending"},
       {3, "ScheduleFailed", 64, {published(64)}, 1, 0, 0}},
      {"2 stage, nothing applicable", pending.stageGives(34, "Activated"), {8, nullptr, 0, none, 34, 1, 0}},
      {"2 early stage a week ahead", pending.stageGives(34, "Staged"), {6, nullptr, 0, none, 34, 1, 0}},
      {"2 early stage, clock unreadable",
       Given{2, kRetry, kNoClock, "Pending"}.stageGives(34, "Staged"),
       {6, nullptr, 0, none, 34, 1, 0}},
      {"2 stage at the time deploys",
       Given{2, kRetry, -15 * kMin, "Pending"}.stageGives(34, "Staged"),
       {8, nullptr, 0, none, 34, 1, 1}},
      {"2 stage then deploy, self update",
       Given{2, kImmediately, 0, "Pending"}.stageGives(34, "Staged").selfUpdating("InProgress"),
       {7, nullptr, 0, none, 34, 1, 1}},
      {"2 stage then deploy fails",
       Given{2, kImmediately, 0, "Pending"}.stageGives(34, "Staged").deployGives(1),
       {8, nullptr, 0, none, 1, 1, 1}},
      // A deploy that could not run now waits in 6 instead of completing.
      {"2 stage then deploy finds the manager busy",
       Given{2, kImmediately, 0, "Pending"}.stageGives(34, "Staged").deployGives(50),
       {6, nullptr, 0, none, 50, 1, 1}},
      {"2 stage finds the manager busy", pending.stageGives(50), {2, nullptr, 0, none, 50, 1, 0}},
      {"2 stage refused", retry.stageGives(15), {2, nullptr, 0, none, 15, 1, 0}},
      {"2 stage fails, retry later", retry.stageGives(1), {5, nullptr, 0, none, 1, 1, 0}},
      {"2 stage fails", pending.stageGives(37), {3, "ScheduleFailed", 37, {published(37)}, 37, 1, 0}},
      {"2 along with deploy, ahead", along, {4, nullptr, 0, none, 1, 0, 0}},
      {"2 along with deploy, arrived", Given{2, kAlong, 59, "Pending"}, {8, nullptr, 0, none, 34, 0, 1}},
      // One whole minute ahead has not arrived.
      {"2 along with deploy, a minute ahead", Given{2, kAlong, kMin, "Pending"}, {4, nullptr, 0, none, 1, 0, 0}},
      {"2 stage a minute ahead waits for the deploy",
       Given{2, kImmediately, kMin, "Pending"}.stageGives(34, "Staged"),
       {6, nullptr, 0, none, 34, 1, 0}},
      {"2 along with deploy, refused",
       Given{2, kAlong, -10 * kMin, "Pending"}.deployGives(15),
       {4, nullptr, 0, none, 15, 0, 1}},
      // States 4 and 5.
      {"4 waiting", waitingBoth, {4, nullptr, 0, none, 1, 0, 0}},
      {"4 clock unreadable", Given{4, kAlong, kNoClock, "Scheduled"}, {4, nullptr, 0, none, 1, 0, 0}},
      {"5 clock unreadable", Given{5, kRetry, kNoClock, "Scheduled"}, {5, nullptr, 0, none, 1, 0, 0}},
      {"5 overtaken on demand",
       Given{5, kRetry, 20 * kMin, "Scheduled"}.managerState("InstallFailed"),
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"4 manager request without InstallState",
       waitingBoth.managerState(nullptr),
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"4 manager says staged in lower case",
       waitingBoth.managerState("staged"),
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"4 manager says Staged", waitingBoth.managerState("Staged"), {4, nullptr, 0, none, 1, 0, 0}},
      {"4 manager pending, baseline moved",
       waitingBoth.managerState("Pending").baselineMoved(),
       {4, nullptr, 0, none, 1, 0, 0}},
      {"4 manager scheduled, baseline moved",
       waitingBoth.baselineMoved(),
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"5 passed",
       Given{5, kRetry, -16 * kMin, "Scheduled"},
       {3, "ScheduleFailed", 64, {published(64)}, 1, 0, 0}},
      {"4 arrived", Given{4, kAlong, 0, "Pending"}, {8, nullptr, 0, none, 34, 0, 1}},
      {"4 a minute ahead", Given{4, kAlong, kMin, "Scheduled"}, {4, nullptr, 0, none, 1, 0, 0}},
      {"5 arrived, manager busy",
       Given{5, kRetry, -5 * kMin, "Scheduled"}.deployGives(50),
       {4, nullptr, 0, none, 50, 0, 1}},
      {"4 arrived, deploy fails",
       Given{4, kAlong, 0, "Scheduled"}.deployGives(1),
       {8, nullptr, 0, none, 1, 0, 1}},
      {"4 arrived, request installing",
       Given{4, kAlong, 0, "Installing"},
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"4 invalid date never arrives",
       Given{4, kAlong, kBadDate, "Scheduled"},
       {4, nullptr, 0, none, 1, 0, 0}},
      // State 6.
      {"6 arrived", waitingDeploy, {8, nullptr, 0, none, 34, 0, 1}},
      {"6 a minute ahead", Given{6, kImmediately, kMin, "Staged"}, {6, nullptr, 0, none, 1, 0, 0}},
      {"6 arrived, self update", waitingDeploy.selfUpdating("InProgress"), {7, nullptr, 0, none, 34, 0, 1}},
      {"6 arrived, manager busy", waitingDeploy.deployGives(50), {6, nullptr, 0, none, 50, 0, 1}},
      {"6 arrived, baseline moved by the manager",
       waitingDeploy.byManager().baselineMoved(),
       {8, nullptr, 0, none, 34, 0, 1}},
      {"6 arrived, baseline moved on demand",
       waitingDeploy.baselineMoved(),
       {3, "ScheduleFailed", 64, {published(64)}, 1, 0, 0}},
      {"6 arrived, request failed",
       Given{6, kImmediately, 0, "InstallFailed"},
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"6 forty minutes late",
       Given{6, kImmediately, -40 * kMin, "Staged"},
       {3, "ScheduleFailed", 64, {published(64)}, 1, 0, 0}},
      {"6 waiting", Given{6, kImmediately, week, "Staged"}, {6, nullptr, 0, none, 1, 0, 0}},
      {"6 overtaken on demand",
       Given{6, kImmediately, 20 * kMin, "Staged"}.managerState("Activated"),
       {3, nullptr, 0, {published(64)}, 1, 0, 0}},
      {"6 clock unreadable", Given{6, kImmediately, kNoClock, "Staged"}, {6, nullptr, 0, none, 1, 0, 0}},
      {"6 beyond the minutes' range waits",
       Given{6, kImmediately, kFarAhead, "Staged"},
       {6, nullptr, 0, none, 1, 0, 0}},
      {"6 invalid date never arrives",
       Given{6, kImmediately, kBadDate, "Staged"},
       {6, nullptr, 0, none, 1, 0, 0}},
      // State 7 and the final states.
      {"7 self update completed",
       Given{7, kImmediately, -60 * kMin, "Staged"}.selfUpdating("Completed"),
       {8, nullptr, 0, none, 34, 0, 1}},
      // The rest of the request is not recorded as deployed while the
      // update manager is busy: the next step deploys it.
      {"7 self update completed, manager busy",
       Given{7, kImmediately, -60 * kMin, "Staged"}.selfUpdating("Completed").deployGives(50),
       {7, nullptr, 0, none, 50, 0, 1}},
      {"7 self update completed, deploy refused",
       Given{7, kImmediately, -60 * kMin, "Staged"}.selfUpdating("Completed").deployGives(15),
       {7, nullptr, 0, none, 15, 0, 1}},
      {"7 self update completed, deploy fails",
       Given{7, kImmediately, -60 * kMin, "Staged"}.selfUpdating("Completed").deployGives(1),
       {8, nullptr, 0, none, 1, 0, 1}},
      {"7 deploy in progress",
       Given{7, kImmediately, -60 * kMin, "Installing"}.selfUpdating("Completed"),
       {7, nullptr, 0, none, 0, 0, 0}},
      {"3 final", Given{3, kImmediately, 0, "Staged"}, {3, nullptr, 0, none, 0, 0, 0}},
      {"8 final", Given{8, kImmediately, 0, "Staged"}, {8, nullptr, 0, none, 0, 0, 0}},
      {"1 final", Given{1, kImmediately, 0, "Staged"}, {1, nullptr, 0, none, 0, 0, 0}},
      {"0 unknown", Given{0, kImmediately, 0, "Staged"}, {0, nullptr, 0, none, 0, 0, 0}},
      {"9 unknown", Given{9, kImmediately, 0, "Staged"}, {9, nullptr, 0, none, 0, 0, 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    check(row.given, row.expect);
  }
}

}  // namespace

namespace {

TEST_F(ScheduleExecutorTest, AutostageMissesAPassedScheduleFromEveryWaitingState) {
  for (int state : {2, 4, 5, 6, 7}) {
    SCOPED_TRACE(state);
    check(Given{state, kRetry, -20 * kMin, "Scheduled"}.withMode("autostage"),
          {3, "ScheduleFailed", 64, {published(64)}, 0, 0, 0});
  }
}

// No lower bound after a successful early stage: however late it ends, the
// deploy follows at once, where state 6 would declare the schedule missed.
TEST_F(ScheduleExecutorTest, LongEarlyStageStillDeploys) {
  const Given g = Given{2, kImmediately, 10 * kMin, "Pending"}.stageGives(34, "Staged");
  seed(g);
  m_stage = QSharedPointer<RecordingExecutor>::create(facade(), 34);
  m_deploy = QSharedPointer<RecordingExecutor>::create(facade(), 34);
  m_stage->effect = [this] {
    setSettings("RequestStatus", QStringLiteral("Staged"));
    ASSERT_TRUE(m_sim->controlOk("clock-set " + kNow.addSecs(50 * kMin).toString(Qt::ISODate).toStdString()));
  };
  CScheduleCommandExecutor executor(true, false, facade(), m_stage, m_deploy, false);
  EXPECT_EQ(executor.execute(), 34);
  EXPECT_EQ(m_deploy->runs, 1);
  EXPECT_EQ(facade().getScheduleState(), ScheduleState::Completed);
  EXPECT_EQ(scheduleStatus(), "Completed");
  EXPECT_TRUE(logHas("Performing schedule deploy."));
}

}  // namespace
