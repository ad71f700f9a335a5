// The application object: the stop signal and the two waits, the service
// state with the stored credentials' read mark, the self-update test and the
// OS and controller summary, over bxo-sim and the fake host tools.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <atomic>
#include <climits>
#include <sstream>
#include <thread>

#include "ApplicationTestSupport.h"
#include "Clock.h"
#include "Constants.h"
#include "Waits.h"

using namespace vantis::test;

namespace {

// ---------------------------------------------------------------------------
// Signals and waits: the object alone, no controller.

class ApplicationWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "50", 1);
    CQORVATOOLSApplication::killSignalReceived = false;
    m_app = std::make_unique<CQORVATOOLSApplication>(m_arguments.argc, m_arguments.argv, false, true);
  }
  void TearDown() override {
    m_app.reset();
    CQORVATOOLSApplication::killSignalReceived = false;
  }
  ProcessArguments m_arguments;
  std::unique_ptr<CQORVATOOLSApplication> m_app;
};

// Waits for the child for up to a minute of real time; -2 when it did not end.
int waitForChild(pid_t child) {
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -2;
}

TEST_F(ApplicationWaitTest, StopSignalEndsTheWaitOfAChildAfterItsSleep) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    CQORVATOOLSApplication::registerSignalhandler();
    const char byte = 'r';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    // Without the signal this bound would hold the child for weeks.
    m_app->waitForTimeElapsedOrKillSignal(INT_MAX);
    ::_exit(CQORVATOOLSApplication::serviceTerminated() ? 0 : 3);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Still waiting before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0);
  ASSERT_EQ(::kill(child, SIGUSR1), 0);
  EXPECT_EQ(waitForChild(child), 0);
}

TEST_F(ApplicationWaitTest, WaitSleepsWholeFiveSecondStepsUntilTheBound) {
  struct Case {
    int bound;
    std::int64_t atLeast;
  };
  // At least one sleep, and never less than the bound (60 x 1440 ms).
  for (const Case &c : {Case{0, 5000}, Case{12000, 12000}, Case{86400, 86400}}) {
    const vantis::ElapsedTimer stopwatch;
    m_app->waitForTimeElapsedOrKillSignal(c.bound);
    EXPECT_GE(stopwatch.elapsedMilliseconds(), c.atLeast) << c.bound;
  }
}

TEST_F(ApplicationWaitTest, TimeToWaitLastsItsLengthWhenSignalsCutItsSleep) {
  ::setenv("VANTIS_TIME_SCALE", "20", 1);
  CQORVATOOLSApplication::registerSignalhandler();
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&done, waiter]() {
    while (!done.load()) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  const vantis::ElapsedTimer stopwatch;
  vantis::timeToWait(5000);
  const std::int64_t elapsed = stopwatch.elapsedMilliseconds();
  done = true;
  sender.join();
  EXPECT_TRUE(CQORVATOOLSApplication::serviceTerminated());
  EXPECT_GE(elapsed, 5000);
}

// ---------------------------------------------------------------------------
// Over the controller.

class ApplicationStateTest : public ApplicationTest {
 protected:
  int rootPatches() { return count("method=PATCH path=" + kRootUri); }
};

TEST_F(ApplicationStateTest, ServiceStateAlreadyHeldInAnotherCaseWritesNothing) {
  ASSERT_EQ(appFacade().setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), QStringLiteral("Running")), 0);
  clearCount();
  for (const char *word : {"running", "RUNNING", "Running"})
    EXPECT_EQ(app().setServiceState(QString::fromLatin1(word)), 0) << word;
  EXPECT_EQ(rootPatches(), 0);
  EXPECT_EQ(localText(kLocalRoot, "ServiceState"), "Running");
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "Running");
}

TEST_F(ApplicationStateTest, StoppedPublishesTheStateAndClearsTheReadMark) {
  ASSERT_EQ(appFacade().setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), QStringLiteral("Running")), 0);
  storeCredentialsRecord(true);
  clearCount();
  EXPECT_EQ(app().setServiceState(QStringLiteral("Stopped")), 0);
  EXPECT_EQ(rootPatches(), 1);
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "Stopped");
  EXPECT_EQ(localText(kLocalRoot, "ServiceState"), "Stopped");
  EXPECT_EQ(storedIsRead(), 0);
  EXPECT_TRUE(logHas("Successfully set the isread flag to false"));
  // The record holds the stored login: it stays owner-only.
  struct stat info {};
  ASSERT_EQ(::stat(CHIntent::jsonFilePath(credentialsName()).toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(ApplicationStateTest, OnlyTheExactWordStoppedTouchesTheCredentialsRecord) {
  // Without the record nothing is written.
  EXPECT_EQ(app().setServiceState(QStringLiteral("Stopped")), 0);
  EXPECT_EQ(storedIsRead(), -1);
  EXPECT_FALSE(fileExists(CHIntent::jsonFilePath(credentialsName()).toStdString()));
  EXPECT_FALSE(logHas("isread flag"));
  // Another case of the word publishes the state but leaves the mark.
  storeCredentialsRecord(true);
  EXPECT_EQ(app().setServiceState(QStringLiteral("Running")), 0);
  EXPECT_EQ(app().setServiceState(QStringLiteral("STOPPED")), 0);
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "STOPPED");
  EXPECT_EQ(storedIsRead(), 1);
}

TEST_F(ApplicationStateTest, SelfUpdateTestFollowsItsFourRules) {
  // A process that is alive for the test and one that has ended.
  QProcess alive;
  alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(alive.waitForStarted());
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const int live = static_cast<int>(alive.processId());
  const int dead = static_cast<int>(ended);

  struct Case {
    const char *status;
    bool isSelfUpdate;
    bool queued;
    const char *requestor;
    const char *requestStatus;
    int pid;
    bool expected;
  };
  const Case cases[] = {
      // 1: a status other than None decides alone.
      {"InProgress", false, false, "OS Administrator", "Idle", 0, true},
      {"inprogress", false, false, "OS Administrator", "Idle", 0, true},
      {"Completed", true, true, "OS Administrator", "Installing", live, false},
      // 2: no self-update.
      {"None", false, true, "OS Administrator", "Installing", live, false},
      // 3: queued items for the administrator: the update manager's process.
      {"None", true, true, "OS Administrator", "Idle", live, true},
      {"none", true, true, "os administrator", "Idle", dead, false},
      {"None", true, true, "OS Administrator", "Installing", 0, false},
      // 4: otherwise the request state Installing with that process.
      {"None", true, false, "OS Administrator", "installing", live, true},
      {"None", true, false, "OS Administrator", "Installing", dead, false},
      {"None", true, false, "OS Administrator", "Staged", live, false},
      {"None", true, true, "Tollis", "Installing", live, true},
      {"None", true, true, "Tollis", "Staged", live, false},
  };
  const std::string item = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";
  for (const Case &c : cases) {
    std::ostringstream name;
    name << c.status << "/" << c.isSelfUpdate << "/" << c.queued << "/" << c.requestor << "/" << c.requestStatus
         << "/" << (c.pid == live ? "live" : c.pid == 0 ? "0" : "dead");
    SCOPED_TRACE(name.str());
    CVANTISMetadataInterface &f = appFacade();
    ASSERT_EQ(f.setString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"), QString::fromLatin1(c.status)), 0);
    ASSERT_EQ(f.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.isSelfUpdate), 0);
    ASSERT_EQ(f.setString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"), QString::fromLatin1(c.requestor)),
              0);
    ASSERT_EQ(f.setInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"), c.pid), 0);
    ASSERT_EQ(f.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"),
                          QString::fromLatin1(c.requestStatus)),
              0);
    if (c.queued)
      put(item, "{\"@odata.id\":\"" + item + "\",\"Name\":\"one\",\"State\":\"Pending\",\"Command\":\"Wait\"}");
    else
      m_sim->control("rest-delete " + item);
    EXPECT_EQ(app().isSelfUpdateInProgress(), c.expected);
  }
  alive.kill();
  alive.waitForFinished();
}

// ---------------------------------------------------------------------------
// OS and controller summary

class ApplicationSummaryTest : public ApplicationTest {
 protected:
  // The lines of the main log that are data rows of a summary.
  std::vector<std::string> summaryRows() const {
    std::vector<std::string> rows;
    std::istringstream lines(readFile(m_work + "/test.log"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("|", 0) == 0) rows.push_back(line);
    return rows;
  }
  void failOsDetails() {
    const std::string fixture = vantis::rootedPath(std::string("/fake/vmware"));
    writeFile(fixture + "/v.out", "");
    writeFile(fixture + "/v.rc", "1\n");
  }
};

TEST_F(ApplicationSummaryTest, EachDataRowIsExactlyOneHundredCharacters) {
  app().logOSDetailsAndBxoDetails();
  const std::vector<std::string> rows = summaryRows();
  ASSERT_EQ(rows.size(), 4u) << m_log.text();
  for (const std::string &row : rows) {
    EXPECT_EQ(row.size(), 100u) << row;
    EXPECT_EQ(row.back(), '|') << row;
  }
  EXPECT_EQ(rows[0].rfind("|          BXO Type: Bxo", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("|          Firmware Version: ", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("|          OS Name: VMware ESXi ", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3].rfind("|          OS Version: 7.0.3 ", 0), 0u) << rows[3];
  EXPECT_TRUE(logHas("OS and Bxo details:"));
  EXPECT_TRUE(logHas(std::string(100, '-')));
}

TEST_F(ApplicationSummaryTest, OnlyWhatCanBeReadIsShownAndNothingWhenNeitherCan) {
  failOsDetails();
  app().logOSDetailsAndBxoDetails();
  EXPECT_EQ(summaryRows().size(), 2u) << m_log.text();
  EXPECT_EQ(logCount("OS and Bxo details:"), 1u);

  m_sim.reset();
  app().logOSDetailsAndBxoDetails();
  EXPECT_EQ(logCount("OS and Bxo details:"), 1u) << m_log.text();
  EXPECT_EQ(summaryRows().size(), 2u);
}

}  // namespace
