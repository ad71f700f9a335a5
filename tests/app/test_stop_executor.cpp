// STOP over the facade stack, bxo-sim, the real host service manager under
// the path root and the daemon's stand-in: a running service stopped under
// the controller lock, one that stays busy past the watch, one that is not
// running or not installed, the request states and update modes that refuse
// the stop, the schedule warning, the recorded service state and the audit
// event.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "Clock.h"
#include "Constants.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "QueuedExecutorTestSupport.h"
#include "ServiceTestSupport.h"
#include "config/CStopCommandExecutor.h"

using vantis::test::fileExists;
using vantis::test::servicePidFile;
using vantis::test::writeFile;

namespace {

// The same text is looked for on the console and in the audit event.
const char kStopped[] = "VANTIS Service stopped successfully";

class StopTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base, so it is checked here before m_rest
    // and the facade are used.
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    // The controller is restarted before any value is stored, so the values below go to the
    // controller that the test will use.
    restartController({"--generation", "5"});
    // The manager is given the path of the client's lock file so that it can test, at the moment
    // of the stop request, whether the lock is held.
    m_manager = std::make_shared<vantis::test::RecordingServiceManager>(m_rest->lockFilePath().toStdString());
    setRoot("Mode", QStringLiteral("AutoStage"));
    setRoot("ServiceState", QStringLiteral("Running"));
    setSettings("RequestStatus", QStringLiteral("Idle"));
  }
  void TearDown() override {
    vantis::test::endServiceStandIn();
    ExecutorStackTest::TearDown();
  }
  // The service started as the host started it: by another process, so
  // that this run's manager knows of no start request.
  static bool startService() {
    vantis::test::InitScriptServiceManager host;
    return vantis::test::startServiceStandIn(host);
  }
  // Every call makes a new executor, as a new command would, and replaces m_output. printed()
  // therefore speaks of the latest run only.
  int run() {
    CStopCommandExecutor stop(false, false, m_manager, *m_rest, facade());
    vantis::test::StdoutCapture out;
    const int result = stop.execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  // The service state is recorded in two places. This reads the controller's copy and
  // localServiceState() the one on the host; a stop has to change both.
  std::string serviceState() const { return remoteText(vantis::test::kRootUri, "ServiceState"); }
  std::string localServiceState() const { return localText(vantis::test::kLocalRoot, "ServiceState"); }
  // The update mode this run detects: the controller queue off, or on with
  // one item in this state.
  void updateMode(const char *itemState, int expected) {
    // A null itemState switches the queue off and puts no item; otherwise item 1 is written with
    // that state.
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"),
                               itemState != nullptr),
              0);
    if (itemState != nullptr)
      put(vantis::test::kTaskQueueUri + "1/", "{\"@odata.id\":\"" + vantis::test::kTaskQueueUri +
                                                  "1/\",\"Name\":\"t\",\"State\":\"" + itemState +
                                                  "\",\"UpdatableBy\":[\"RuntimeAgent\"]}");
    // This call makes the facade detect the mode and checks it too, so it must follow the two
    // writes above. The ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(facade().checkUpdateMode(), expected);
  }

  std::shared_ptr<vantis::test::RecordingServiceManager> m_manager;
  std::string m_output;
};

}  // namespace

TEST_F(StopTest, NullServiceManagerThrows) {
  try {
    // The constructor itself has to throw; execute() is never reached with a null manager.
    CStopCommandExecutor(false, false, nullptr, *m_rest, facade());
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
  }
}

TEST_F(StopTest, RunningServiceIsStoppedUnderTheLock) {
  ASSERT_TRUE(startService());
  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_TRUE(printed("VANTIS Service accepted the stop request successfully"));
  EXPECT_TRUE(printed("VANTIS Service is running; stopping it"));
  EXPECT_TRUE(printed(kStopped)) << m_output;
  EXPECT_FALSE(fileExists(servicePidFile()));
  // The lock is examined twice: the manager noted it during the stop request, and the next check
  // finds it free again once the command is over.
  EXPECT_TRUE(m_manager->lockHeldAtStop) << "the stop request went out without the controller lock";
  EXPECT_FALSE(
      vantis::test::RecordingServiceManager::isLockedElsewhere(m_rest->lockFilePath().toStdString()));
  EXPECT_EQ(serviceState(), "Stopped");
  EXPECT_EQ(localServiceState(), "Stopped");
  EXPECT_TRUE(eventHas(kStopped));
}

TEST_F(StopTest, BusyServiceIsLeftToFinishAfterTheWatch) {
  writeFile(vantis::rootedPath(std::string("/fake/vantisd-stand-in/ignore-stop")), "");
  ASSERT_TRUE(startService());
  const vantis::ElapsedTimer watch;
  EXPECT_EQ(run(), 0) << m_output;
  // 300000 milliseconds are the five minutes of the watch, measured with the program's own
  // ElapsedTimer. A command that gave up early would fail here.
  EXPECT_GE(watch.elapsedMilliseconds(), 300000);
  EXPECT_TRUE(printed("Waiting for VANTIS Service to stop"));
  EXPECT_TRUE(
      printed("VANTIS Service is performing an operation, Check the service status after the operation "
              "is completed"));
  EXPECT_TRUE(fileExists(servicePidFile())) << "the stand-in was meant to ignore the stop";
  // The command still returns 0 and records Stopped although the process is alive: the request was
  // delivered and the service is expected to finish its work first.
  EXPECT_EQ(serviceState(), "Stopped");
  EXPECT_TRUE(eventHas(kStopped));
}

TEST_F(StopTest, ServiceNotRunningOrNotInstalled) {
  struct Case {
    const char *what;
    bool installed;
    const char *mode;
    int result;
    const char *printed;  // nullptr: nothing particular
    std::string state;    // ServiceState afterwards
  };
  // On demand, a service that is not running ends as Disabled and not as Stopped. Without an
  // installed service the result is 1 and the state stays Running. The mode appears as both
  // "onDemand" and "OnDemand", so its case must not matter.
  const Case cases[] = {
      {"not running", true, "AutoDeploy", 0, "VANTIS is not running as a service", "Stopped"},
      {"not running, on demand", true, "onDemand", 0, "VANTIS is not running as a service", "Disabled"},
      {"not installed", false, "AutoDeploy", 1, nullptr, "Running"},
      {"not installed, on demand", false, "OnDemand", 1,
       "This operation is not allowed as the mode is onDemand", "Running"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The init scripts are removed for every row, or the script installed for an earlier row would
    // make the "not installed" rows pass as installed.
    vantis::test::removeTree(vantis::rootedPath(std::string("/etc/init.d")));
    if (c.installed) vantis::test::installServiceStandIn();
    setRoot("Mode", QString::fromLatin1(c.mode));
    // The state is put back to Running each time, so that a row expecting Running proves nothing
    // was written and the others prove a change.
    setRoot("ServiceState", QStringLiteral("Running"));
    // Events of an earlier row would otherwise satisfy the eventHas() check of a later one.
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    const char *const warning =
        "Failed to get details of VANTIS Service; VANTIS may not be registered as a service";
    // The log grows over all the rows, so the warning is counted before and after: one more for a
    // service that is not installed, none for one that is.
    const std::size_t warningsBefore = logCount(warning);
    EXPECT_EQ(run(), c.result) << m_output;
    if (c.printed != nullptr) {
      EXPECT_TRUE(printed(c.printed)) << m_output;
    }
    EXPECT_EQ(logCount(warning), warningsBefore + (c.installed ? 0 : 1));
    EXPECT_EQ(serviceState(), c.state);
    // The stop is accepted only when it is carried out.
    EXPECT_EQ(printed("VANTIS Service accepted the stop request successfully"), c.result == 0) << m_output;
    if (c.result == 0) {
      EXPECT_TRUE(eventHas(kStopped));
    }
    EXPECT_FALSE(printed("stopping it"));
  }
}

TEST_F(StopTest, RequestStatesAndUpdateModesThatRefuse) {
  vantis::test::installServiceStandIn();
  struct Case {
    const char *state;
    bool selfUpdate;
    const char *queueItem;  // nullptr: the controller queue is not in use
    int mode;
    const char *requestor;
    const char *refusal;  // nullptr: allowed
  };
  const char *const busy = "Current deploy status is %s. stop command is not allowed";
  const char *const queued = "Stop command is not allowed when Bxo queued update is in progress";
  // The same state can go either way. Staging is refused in mode 85 but allowed in mode 86, and
  // INSTALLING passes only because it is a self-update. An idle request is refused in mode 88 when
  // the administrator is the requestor, in any spelling; the Downloading row gets the busy text in
  // that mode instead.
  const Case cases[] = {
      {"Staging", false, nullptr, 85, "Someone", busy},
      {"Staging", false, "Pending", 86, "Someone", nullptr},
      {"Installing", false, nullptr, 85, "Someone", busy},
      {"INSTALLING", true, nullptr, 85, "Someone", nullptr},
      {"Downloading", false, "InProgress", 88, "Someone", busy},
      {"activating", false, nullptr, 85, "Someone", nullptr},
      {"Pending", false, nullptr, 85, "Someone", nullptr},
      {"InstallFailed", false, nullptr, 85, "Someone", nullptr},
      {"Idle", false, "InProgress", 88, "OS Administrator", queued},
      {"Idle", false, "InProgress", 88, "os administrator", queued},
      {"Staged", false, "Pending", 86, "OS Administrator", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + " in mode " + std::to_string(c.mode) + " by " + c.requestor);
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.selfUpdate), 0);
    setRoot("OperationRequestor", QString::fromLatin1(c.requestor));
    updateMode(c.queueItem, c.mode);
    setRoot("ServiceState", QStringLiteral("Running"));
    // The recorded calls are dropped for each row, so an empty list after a refusal means this run
    // asked the service manager nothing.
    m_manager->calls.clear();
    const int result = run();
    if (c.refusal != nullptr) {
      // The status appears in the message as it was stored. The queued text has no %s, and the
      // extra argument is then ignored.
      const std::string text = QString::asprintf(c.refusal, c.state).toStdString();
      EXPECT_EQ(result, 15);
      EXPECT_TRUE(printed(text)) << m_output;
      EXPECT_FALSE(printed("accepted the stop request")) << m_output;
      EXPECT_TRUE(m_manager->calls.empty()) << "the service manager was asked";
      EXPECT_EQ(serviceState(), "Running");
    } else {
      EXPECT_EQ(result, 0) << m_output;
      EXPECT_TRUE(printed("VANTIS Service accepted the stop request successfully"));
      EXPECT_TRUE(printed("VANTIS is not running as a service"));
      EXPECT_EQ(serviceState(), "Stopped");
    }
  }
}

TEST_F(StopTest, ScheduledRequestIsWarnedAbout) {
  vantis::test::installServiceStandIn();
  setSettings("RequestStatus", QStringLiteral("Scheduled"));
  // The DateTime string comes back unchanged in the warning, without conversion to local time.
  ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                CHIntent::toHIntentFromJson(QStringLiteral(
                                    "{\"DateTime\":\"2027-01-02T03:04:00Z\",\"ScheduleOptions\":\"None\","
                                    "\"ScheduleStatus\":\"Waiting\"}"))),
            0);
  EXPECT_EQ(run(), 0) << m_output;
  const std::string warning =
      "A deploy request has been Scheduled at 2027-01-02T03:04:00Z. Scheduled deploy request will not be "
      "processed when the service is stopped.";
  const auto at = m_output.find(warning);
  // The position is used in the next comparison, so the test stops here if the warning is missing.
  // The user has to see the warning before the stop is accepted.
  ASSERT_NE(at, std::string::npos) << m_output;
  EXPECT_LT(at, m_output.find("VANTIS Service accepted the stop request successfully"));
  EXPECT_TRUE(printed("VANTIS is not running as a service"));
}

// Without a usable controller nothing is checked: the request is not known.
TEST_F(StopTest, OldControllerSkipsTheChecks) {
  restartController({"--generation", "4", "--firmware", "2.20"});
  vantis::test::installServiceStandIn();
  // Staging refuses the stop on the generation 5 controller, as the table above shows, so a result
  // of 0 here means that the state was not consulted.
  setSettings("RequestStatus", QStringLiteral("Staging"));
  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_FALSE(printed("not allowed"));
  EXPECT_FALSE(printed("accepted the stop request"));
  EXPECT_TRUE(printed("VANTIS is not running as a service"));
}
