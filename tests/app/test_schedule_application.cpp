// The schedule step as the service runs it: CQORVATOOLSApplication::
// executeSchedule builds the schedule graph with the real stage and deploy
// executors, over bxo-sim with its clock set and the infrastructure
// manager's request seeded, a bundle image in the virtual DVD mounted
// through the fake mount and the stand-in update manager staging and
// deploying it. One application object runs every step, as the service's
// passes do; the test moves the controller's clock between them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationTestSupport.h"
#include "ScheduleTestSupport.h"
#include "StageRunSupport.h"
#include "app/CQORVATOOLSApplication.h"
#include "settings/ScheduleState.h"

namespace {

using Strings = std::vector<std::string>;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::writeFile;

const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 0, 0), Qt::UTC);
const char kBaseline[] = "http://admin:Secret99@depot.example/kedro/bundle.iso";

std::string iso(const QDateTime &time) {
  return time.toString(Qt::ISODate).toStdString();
}

class ScheduleApplicationTest : public vantis::test::StageRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StageRunTest::SetUp());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
    // The first start cleared the controller's documents, its clock's too.
    put(vantis::test::kScheduleClockUri, vantis::test::clockDocument());
    clockAt(kNow);
    for (const char *folder : {"/fake/oskel", "/fake/esxcli", "/fake/systemctl", "/var/log/oskel"})
      removeTree(rooted(folder));
    makeDirs(rooted("/fake/esxcli"));
    makeDirs(rooted("/etc/init.d"));
    // The deploy chain installs the service from the shipped scripts.
    for (const char *script : {"vantisd", "vantis.service"})
      writeFile(rooted(std::string("/opt/vantis/scripts/") + script),
                readFile(vantis::test::sourceDir() + "/scripts/" + script));
    setRoot("Mode", QStringLiteral("AutoDeploy"));
    setRoot("OperationRequestor", QStringLiteral("QORVATollis"));
    setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
    setSettings("UriBaseline", QString::fromLatin1(kBaseline));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false), 0);
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"), false), 0);
  }
  void TearDown() override {
    m_app.reset();
    StageRunTest::TearDown();
  }

  // A pending request of that schedule in state 2, with the manager's
  // request beside it and a bundle image planned as the next DVD insert;
  // then the application object that runs every step.
  void request(const QDateTime &scheduled, const char *option) {
    const QString when = scheduled.toString(Qt::ISODate);
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                  vantis::test::scheduleRecord(when, QString::fromLatin1(option))),
              0);
    put(vantis::test::kBaselineUri, vantis::test::managerRequest(kBaseline, "Pending", when.toStdString()));
    const std::string tree = rooted("/bundle/schedule");
    const std::string image = tree + ".iso";
    const vantis::test::ChildResult built = vantis::test::runProgram(
        {"sh", vantis::test::sourceDir() + "/sim/bundle/make-bundle.sh", tree, "--iso", image});
    ASSERT_EQ(built.exitCode, 0) << built.output;
    ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD image=" + image));
    // From here on only the application's own stack works on the data sets.
    teardownStack();
    CQORVATOOLSApplication::killSignalReceived = false;
    m_app = std::make_unique<CQORVATOOLSApplication>(m_arguments.argc, m_arguments.argv, false, true);
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(m_appDir));
    // What the service's pass reads before it acts, the manager's request
    // among it; then the state in which the schedule step finds a request
    // it has not yet acted on (the process keeps it between passes).
    CVANTISMetadataInterface &facade = m_app->metadataInterface();
    ASSERT_EQ(facade.syncFromRIS(true, true, true, true), 0);
    facade.setScheduleState(ScheduleState::Pending);
  }

  void clockAt(const QDateTime &time) { ASSERT_TRUE(m_sim->controlOk("clock-set " + iso(time))); }

  // One schedule step of the service's pass, on a new schedule graph.
  int step() {
    EXPECT_TRUE(m_sim->controlOk("rest-writes-clear"));
    m_mark = m_log.text().size();
    return m_app->executeSchedule();
  }
  std::string stepLog() const { return m_log.text().substr(m_mark); }
  int state() const { return m_app->metadataInterface().getScheduleState(); }

  std::string scheduleStatus() const {
    return vantis::test::scheduleStatusOf(stored(vantis::test::kSettingsUri));
  }
  // The status words the step wrote on the controller, in order; a word
  // that whole-document writes carry again counts once.
  Strings statusWordsWritten() const {
    static const QRegularExpression word(QStringLiteral("\"ScheduleStatus\":\"([^\"]*)\""));
    Strings words;
    for (const std::string &body : writes(vantis::test::kSettingsUri)) {
      auto it = word.globalMatch(QString::fromStdString(body));
      while (it.hasNext()) {
        const std::string next = it.next().captured(1).toStdString();
        if (words.empty() || words.back() != next) words.push_back(next);
      }
    }
    return words;
  }
  // What the stand-in update manager was run for, in order ("stage",
  // "deploy"; version queries left out).
  static Strings managerRuns() {
    Strings operations;
    const QDir runs(QString::fromStdString(rooted("/fake/oskel/runs")));
    QStringList numbers = runs.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(numbers.begin(), numbers.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (const QString &n : numbers) {
      const HSharedPtr result = CHIntent::toHIntentFromJson(
          QString::fromStdString(readFile(runs.filePath(n + "/result").toStdString())));
      bool found = false;
      const QString operation = result.isNull() ? QString() : result->gs(QStringLiteral("operation"), found);
      if (operation == QLatin1String("stage") || operation == QLatin1String("deploy"))
        operations.push_back(operation.toStdString());
    }
    return operations;
  }

  vantis::test::ProcessArguments m_arguments;
  std::unique_ptr<CQORVATOOLSApplication> m_app;
  std::size_t m_mark = 0;
};

// An early stage a week ahead: staged at once and waiting for the deploy,
// which the step that finds the time arrived runs.
TEST_F(ScheduleApplicationTest, StageImmediatelyStagesAtOnceAndDeploysAtTheScheduledTime) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  const QDateTime scheduled = kNow.addDays(7);
  request(scheduled, "StageImmediately");
  if (HasFatalFailure()) return;

  EXPECT_EQ(step(), 34) << stepLog();
  EXPECT_EQ(state(), ScheduleState::WaitingForDeploy);
  EXPECT_EQ(statusWordsWritten(), Strings({"Waiting"}));
  EXPECT_EQ(scheduleStatus(), "Waiting");
  EXPECT_EQ(managerRuns(), Strings({"stage"}));
  // While the schedule waits, the staged request reads as "Scheduled".
  EXPECT_EQ(requestStatus(), "Scheduled");
  EXPECT_EQ(ejects(), 1);

  // A day later: still waiting, nothing runs.
  clockAt(kNow.addDays(1));
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(state(), ScheduleState::WaitingForDeploy);
  EXPECT_EQ(scheduleStatus(), "Waiting");
  EXPECT_TRUE(statusWordsWritten().empty());
  EXPECT_EQ(managerRuns(), Strings({"stage"}));

  clockAt(scheduled.addSecs(20));
  EXPECT_EQ(step(), 34) << stepLog();
  EXPECT_EQ(state(), ScheduleState::Completed);
  EXPECT_EQ(statusWordsWritten(), Strings({"In Progress", "Completed"}));
  EXPECT_EQ(scheduleStatus(), "Completed");
  EXPECT_EQ(managerRuns(), Strings({"stage", "deploy"}));
  EXPECT_EQ(requestStatus(), "Activated");

  // Completed is final.
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(managerRuns(), Strings({"stage", "deploy"}));
  EXPECT_FALSE(logHas("Secret99")) << "the bundle address's password reached the log";
}

// Stage and deploy together: the first step only moves the request to its
// waiting state; at the arrived step the deploy stages the bundle first.
TEST_F(ScheduleApplicationTest, StageAlongWithDeployWaitsThenStagesAndDeploysAtTheScheduledTime) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  const QDateTime scheduled = kNow.addSecs(20 * 60);
  request(scheduled, "StageAlongWithDeploy");
  if (HasFatalFailure()) return;

  EXPECT_EQ(step(), 1) << stepLog();
  EXPECT_EQ(state(), ScheduleState::WaitingForStageAndDeploy);
  EXPECT_EQ(statusWordsWritten(), Strings({"Waiting"}));
  EXPECT_EQ(scheduleStatus(), "Waiting");
  EXPECT_TRUE(managerRuns().empty());
  EXPECT_EQ(inserts(), 0);
  EXPECT_EQ(requestStatus(), "Pending");

  // Ten minutes later, as the service's next pass comes.
  clockAt(kNow.addSecs(10 * 60));
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(state(), ScheduleState::WaitingForStageAndDeploy);
  EXPECT_TRUE(managerRuns().empty());

  clockAt(scheduled.addSecs(5 * 60));
  EXPECT_EQ(step(), 34) << stepLog();
  EXPECT_EQ(state(), ScheduleState::Completed);
  EXPECT_EQ(statusWordsWritten(), Strings({"In Progress", "Completed"}));
  EXPECT_EQ(scheduleStatus(), "Completed");
  EXPECT_EQ(managerRuns(), Strings({"stage", "deploy"}));
  EXPECT_EQ(inserts(), 1);
  EXPECT_EQ(ejects(), 1);
  EXPECT_EQ(requestStatus(), "Activated");
}

// Staged early, but no pass came until the window had closed: missed, and
// nothing is deployed.
TEST_F(ScheduleApplicationTest, StagedRequestMissesAClosedWindow) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  const QDateTime scheduled = kNow.addSecs(60 * 60);
  request(scheduled, "StageImmediatelyAndRetryAtDeployTime");
  if (HasFatalFailure()) return;
  EXPECT_EQ(step(), 34) << stepLog();
  EXPECT_EQ(scheduleStatus(), "Waiting");

  clockAt(scheduled.addSecs(16 * 60));
  EXPECT_EQ(step(), 1) << stepLog();
  EXPECT_EQ(state(), ScheduleState::CouldNotHonor);
  EXPECT_EQ(statusWordsWritten(), Strings({"Missed"}));
  EXPECT_EQ(scheduleStatus(), "Missed");
  EXPECT_EQ(requestStatus(), "ScheduleFailed");
  EXPECT_EQ(messageId(), convertRetCodeToMessageID(64).toStdString());
  EXPECT_EQ(additional(64), published(64));
  EXPECT_EQ(managerRuns(), Strings({"stage"}));
}

}  // namespace
