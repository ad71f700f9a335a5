// REGISTER and the graphs' register step over the facade stack, bxo-sim
// (a usable controller and one whose firmware is too old), the real host
// service manager under the path root and a recording start executor: when
// the service is installed and started, the request states that refuse it,
// the staging folder, and the audit events in the controller's event log.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "ServiceTestSupport.h"
#include "deploy/CRegisterCommandExecutor.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

const char kStaging[] = "/tmp/vantis/registertest/stagingdirectory";

class RegisterTest : public vantis::test::ExecutorStackTest {
 protected:
  // A controller of these arguments in place of the fixture's, and a first start on it.
  void useController(std::vector<std::string> args) {
    restartController(std::move(args));
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
  }
  void usableController() { useController({"--generation", "5"}); }
  void oldController() { useController({"--generation", "4", "--firmware", "2.20"}); }

  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  // The shipped files, and the host's init folder they go to.
  static void shipServiceFiles() {
    makeDirs(rooted("/etc/init.d"));
    writeFile(rooted("/opt/vantis/scripts/vantisd"), readFile(vantis::test::sourceDir() + "/scripts/vantisd"));
    writeFile(rooted("/opt/vantis/scripts/vantis.service"),
              readFile(vantis::test::sourceDir() + "/scripts/vantis.service"));
  }
  static bool installed() { return fileExists(rooted("/etc/init.d/vantisd")); }

  // Runs an executor of these flags with stdout captured; its result.
  int run(bool alwaysInstall = false, bool installOnly = false, int startResult = 0) {
    m_start = QSharedPointer<vantis::test::RecordingStep>::create(facade(), startResult);
    CRegisterCommandExecutor reg(false, false, m_manager, m_start, QStringLiteral("/opt/vantis/bin/vantis"),
                                 facade(), alwaysInstall, installOnly);
    vantis::test::StdoutCapture out;
    const int result = reg.execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }

  std::shared_ptr<CQORVAToolsServiceManager> m_manager =
      std::make_shared<vantis::test::InitScriptServiceManager>();
  QSharedPointer<vantis::test::RecordingStep> m_start;
  std::string m_output;
};

}  // namespace

TEST_F(RegisterTest, NullManagerThrows) {
  EXPECT_THROW(CRegisterCommandExecutor(false, false, nullptr, nullptr, QString(), facade(), false, false),
               std::runtime_error);
}

TEST_F(RegisterTest, OnDemandWithUsableControllerInstallsNothing) {
  usableController();
  shipServiceFiles();
  setRoot("Mode", QStringLiteral("OnDemand"));
  ASSERT_FALSE(fileExists(rooted(kStaging)));

  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(printed("Registration successful"));
  EXPECT_FALSE(installed());
  EXPECT_EQ(m_start->runs, 0);
  EXPECT_TRUE(fileExists(rooted(kStaging)));
  EXPECT_TRUE(logHas("Bxo Accessibility = 1"));
  EXPECT_TRUE(eventHas("VANTIS service is registered successfully"));
}

TEST_F(RegisterTest, OldControllerInstallsAndStartsWithoutGuard) {
  oldController();
  shipServiceFiles();
  setRoot("Mode", QStringLiteral("OnDemand"));
  setSettings("RequestStatus", QStringLiteral("Staging"));

  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(logHas("Bxo Accessibility = 0"));
  EXPECT_TRUE(installed());
  EXPECT_EQ(m_start->runs, 1);
  EXPECT_TRUE(printed("Registration successful"));
  // The staging folder is the usable controller's business only.
  EXPECT_FALSE(fileExists(rooted(kStaging)));
}

TEST_F(RegisterTest, FailuresAreReported) {
  oldController();
  // The shipped files are missing: nothing to start.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(m_start->runs, 0);
  EXPECT_TRUE(printed("Registration failed"));
  // The log says which step failed.
  EXPECT_TRUE(logHas("Registration failed: the VANTIS service could not be installed (1)"));
  EXPECT_TRUE(eventHas("VANTIS service registration failed"));

  // A failed start's result is the result.
  shipServiceFiles();
  ASSERT_TRUE(m_sim->controlOk("events-clear"));
  EXPECT_EQ(run(false, false, 7), 7);
  EXPECT_EQ(m_start->runs, 1);
  EXPECT_TRUE(printed("Registration failed"));
  EXPECT_TRUE(logHas("Registration failed: the VANTIS service could not be started (7)"));
  EXPECT_TRUE(eventHas("VANTIS service registration failed"));
  EXPECT_FALSE(eventHas("registered successfully"));
}

TEST_F(RegisterTest, RunningServiceInAutomaticModeIsStartedOnly) {
  usableController();
  shipServiceFiles();
  writeFile(rooted("/etc/init.d/vantisd"), "#!/bin/sh\n");
  writeFile(rooted("/var/run/vantisd.pid"), "1\n");
  ASSERT_EQ(m_manager->getServiceStatus(), 9);
  setRoot("Mode", QStringLiteral("AutoDeploy"));

  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(printed("Service already registered"));
  EXPECT_EQ(readFile(rooted("/etc/init.d/vantisd")), "#!/bin/sh\n");
  EXPECT_EQ(m_start->runs, 1);
  EXPECT_TRUE(printed("Registration successful"));
}

TEST_F(RegisterTest, RequestStatesThatRefuse) {
  usableController();
  shipServiceFiles();
  setRoot("Mode", QStringLiteral("AutoDeploy"));
  struct Case {
    const char *state;
    bool selfUpdate;
    bool allowed;
  };
  const Case cases[] = {
      {"Staging", false, false},   {"activating", false, false}, {"Installing", false, false},
      {"INSTALLING", true, true},  {"Staging", true, false},     {"Pending", false, true},
      {"Staged", false, true},     {"", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.selfUpdate ? " self update" : ""));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.selfUpdate), 0);
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    const int result = run();
    const std::string refusal =
        "Current deploy status is " + std::string(c.state) + ". Register command is not allowed";
    EXPECT_EQ(printed(refusal), !c.allowed);
    if (c.allowed) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(m_start->runs, 1);
    } else {
      EXPECT_EQ(result, 15);
      EXPECT_EQ(m_start->runs, 0);
      EXPECT_FALSE(printed("Registration"));
      EXPECT_TRUE(events().empty());
    }
  }
}

TEST_F(RegisterTest, DeployGraphInstallsWithoutStarting) {
  usableController();
  shipServiceFiles();
  setRoot("Mode", QStringLiteral("OnDemand"));

  EXPECT_EQ(run(true, true), 0);
  EXPECT_TRUE(installed());
  EXPECT_EQ(m_start->runs, 0);
  EXPECT_TRUE(printed("Registration successful"));
  EXPECT_TRUE(logHas("installService status is = 0"));

  // Installed already: nothing more to do.
  EXPECT_EQ(run(true, true), 0);
  EXPECT_TRUE(printed("Service already registered"));
  EXPECT_EQ(m_start->runs, 0);
}
