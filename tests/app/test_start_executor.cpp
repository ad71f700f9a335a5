// START and VERSION over the facade stack, bxo-sim, the real host service
// manager under the path root and the daemon's stand-in: a stopped service
// started (up at once, or slow to come up), one already running, not
// installed or failing to launch, the on-demand mode and the request states
// that refuse before the service manager is asked, the controller that is
// not ready, the audit events; and VERSION's two forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "Constants.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "ServiceTestSupport.h"
#include "config/CStartCommandExecutor.h"
#include "config/CVersionCommandExecutor.h"

using vantis::test::fileExists;
using vantis::test::servicePidFile;
using vantis::test::writeFile;

namespace {

const char kStarted[] = "VANTIS Service started successfully";
const char kAccepted[] =
    "VANTIS Service accepted the start request successfully Check the service status after some time";
const char kFailed[] = "Failed to start VANTIS Service";

class StartTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    restartController({"--generation", "5"});
    setRoot("Mode", QStringLiteral("AutoStage"));
    setSettings("RequestStatus", QStringLiteral("Idle"));
  }
  void TearDown() override {
    // A stand-in slow to come up writes its pid file only later.
    if (m_started && fileExists(vantis::rootedPath(std::string("/opt/vantis/bin/vantis"))))
      vantis::test::waitForFile(servicePidFile(), true);
    vantis::test::endServiceStandIn();
    ExecutorStackTest::TearDown();
  }
  int run(bool queued = false) {
    CStartCommandExecutor start(false, false, m_manager, facade(), *m_rest, queued);
    vantis::test::StdoutCapture out;
    const int result = start.execute();
    m_output = out.text();
    m_started = m_started || std::count(m_manager->calls.begin(), m_manager->calls.end(), "start") > 0;
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  bool asked() const { return !m_manager->calls.empty(); }

  std::shared_ptr<vantis::test::RecordingServiceManager> m_manager =
      std::make_shared<vantis::test::RecordingServiceManager>();
  std::string m_output;
  bool m_started = false;
};

}  // namespace

TEST_F(StartTest, NullServiceManagerThrows) {
  try {
    CStartCommandExecutor(false, false, nullptr, facade(), *m_rest, false);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
  }
}

TEST_F(StartTest, StoppedServiceIsStarted) {
  vantis::test::installServiceStandIn();
  ASSERT_EQ(m_manager->getServiceStatus(), 10);
  EXPECT_EQ(run(), 0) << m_output;
  // Up within the first check, or still coming up on a loaded machine.
  EXPECT_TRUE(printed(kStarted) || printed(kAccepted)) << m_output;
  EXPECT_TRUE(eventHas(kStarted) ||
              eventHas("VANTIS Service accepted the start request successfully\nCheck"));
  EXPECT_TRUE(vantis::test::waitForFile(servicePidFile(), true));
}

TEST_F(StartTest, ServiceSlowToComeUpIsAccepted) {
  vantis::test::installServiceStandIn();
  writeFile(vantis::rootedPath(std::string("/fake/vantisd-stand-in/pid-delay")), "2\n");
  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_TRUE(printed(kAccepted)) << m_output;
  // The event keeps the line feed that the console shows as a blank.
  EXPECT_TRUE(
      eventHas("VANTIS Service accepted the start request successfully\nCheck the service status after "
               "some time"));
}

TEST_F(StartTest, ServiceThatIsNotStartable) {
  struct Case {
    const char *what;
    bool installed;
    bool running;
    bool daemon;  // the program's file is there to launch
    int result;
    const char *printed;
    const char *event;  // nullptr: no event
  };
  const Case cases[] = {
      {"already running", true, true, true, 0, "VANTIS Service is already running", nullptr},
      {"not installed", false, false, true, 1,
       "Failed to get details of VANTIS Service; VANTIS may not be registered as a service", nullptr},
      {"launch fails", true, false, false, 1, kFailed, "VANTIS failed to start its service"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vantis::test::removeTree(vantis::rootedPath(std::string("/etc/init.d")));
    if (c.installed) vantis::test::installServiceStandIn();
    if (!c.daemon) ::unlink(vantis::rootedPath(std::string("/opt/vantis/bin/vantis")).c_str());
    if (c.running) writeFile(servicePidFile(), "1\n");
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    m_manager->calls.clear();
    EXPECT_EQ(run(), c.result) << m_output;
    EXPECT_TRUE(printed(c.printed)) << m_output;
    if (c.event != nullptr)
      EXPECT_TRUE(eventHas(c.event));
    else
      EXPECT_TRUE(events().empty());
    ::unlink(servicePidFile().c_str());
  }
}

TEST_F(StartTest, RefusalsComeBeforeTheServiceManager) {
  vantis::test::installServiceStandIn();
  struct Case {
    const char *mode;
    const char *state;
    bool selfUpdate;
    bool queued;
    const char *refusal;  // nullptr: allowed
  };
  const char *const onDemand = "This operation is not allowed as the mode is onDemand";
  const Case cases[] = {
      {"onDemand", "Idle", false, false, onDemand},
      {"", "Idle", false, false, onDemand},
      {"AutoStage", "Staging", false, false,
       "Current deploy status is Staging. start command is not allowed"},
      {"autodeploy", "Installing", false, false,
       "Current deploy status is Installing. start command is not allowed"},
      {"AUTOSTAGE", "Staging", false, true, nullptr},
      {"AutoDeployReboot", "Installing", true, false, nullptr},
      {"AutoDeploy", "Activating", false, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.state + (c.queued ? " queued" : ""));
    setRoot("Mode", QString::fromLatin1(c.mode));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.selfUpdate), 0);
    // Reported as running, so that an allowed start stops at the status.
    writeFile(servicePidFile(), "1\n");
    m_manager->calls.clear();
    const int result = run(c.queued);
    if (c.refusal != nullptr) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(printed(c.refusal)) << m_output;
      EXPECT_FALSE(asked());
    } else {
      EXPECT_EQ(result, 0) << m_output;
      EXPECT_TRUE(printed("VANTIS Service is already running")) << m_output;
    }
  }
  ::unlink(servicePidFile().c_str());
}

// Without a usable controller neither the mode nor the request is known.
TEST_F(StartTest, OldControllerStartsWithoutChecks) {
  restartController({"--generation", "4", "--firmware", "2.20"});
  vantis::test::installServiceStandIn();
  setRoot("Mode", QStringLiteral("OnDemand"));
  setSettings("RequestStatus", QStringLiteral("Staging"));
  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_FALSE(printed("not allowed"));
  EXPECT_TRUE(printed(kStarted) || printed(kAccepted)) << m_output;
}

TEST_F(StartTest, VersionForms) {
  struct Case {
    bool shortForm;
    std::string output;
  };
  const Case cases[] = {
      {true, "2.9.0.0 \"23\"\n"},
      {false,
       "Vantis update agent for servers with a Bxo controller\nIntegrated Vantis version 2.9.0.0 \"23\"\n"},
  };
  for (const Case &c : cases) {
    CVersionCommandExecutor version(false, false, facade(), c.shortForm);
    EXPECT_TRUE(version.isCommandAllowed());
    vantis::test::StdoutCapture out;
    EXPECT_EQ(version.execute(), 0);
    EXPECT_EQ(out.text(), c.output);
  }
  // Silenced by either output flag.
  for (const bool first : {true, false}) {
    CVersionCommandExecutor version(first, !first, facade(), true);
    vantis::test::StdoutCapture out;
    EXPECT_EQ(version.execute(), 0);
    EXPECT_EQ(out.text(), "");
  }
}
