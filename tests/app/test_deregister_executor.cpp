// DEREGISTER and the graphs' deregister step over the facade stack, bxo-sim,
// the real host service manager under the path root and the daemon's
// stand-in: the service stopped, the wind-down pause, the registration, the
// provider and the data sets removed; a stop that fails; no provider; the
// installer's lock files; and, for the outcomes the host cannot be made to
// give, a scripted service manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "Clock.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "ServiceTestSupport.h"
#include "commands/CDeregisterCommandExecutor.h"

using vantis::test::fileExists;
using vantis::test::ScriptedServiceManager;
using vantis::test::servicePidFile;
using vantis::test::serviceScript;
using vantis::test::writeFile;

namespace {

// This text is looked for in the log through logHas, not on stdout. The timing check in run()
// covers the whole command, so the log line is what ties a long run to the pause itself.
const char kPause[] = "Waiting 60 seconds for the VANTIS service to end";
const char kProvider[] = "/redfish/v1/Providers/VANTIS-PROVIDER/";

// A test sets up service script, pid file and lock files, calls run(), then reads the outcome.
// run() leaves the printed text and the duration in the two members, so printed() speaks of the
// latest run only and says nothing before the first. Log, event and controller checks come from
// the base fixture.
class DeregisterTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base's set-up ends this function here, so m_sim is not used when the
    // stack did not come up.
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    // The executor finds the lock files in the parent of this folder, here /opt/vantis under the
    // path root. The value is a process-wide global, so TearDown has to empty it again or it would
    // carry over into later tests.
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(rooted("/opt/vantis/bin")));
  }
  void TearDown() override {
    CGlobal::g_vantisBinDir.setPath(QString());
    ExecutorStackTest::TearDown();
  }
  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }

  // Runs an executor of these flags with stdout captured; its result.
  int run(bool removeProvider, bool installer,
          std::shared_ptr<CQORVAToolsServiceManager> manager =
              std::make_shared<vantis::test::InitScriptServiceManager>()) {
    // The pointer is moved into the executor. A test that wants to look at the manager afterwards
    // must keep its own shared_ptr, while the default argument makes a new manager for each call
    // that omits it.
    CDeregisterCommandExecutor deregister(false, false, std::move(manager), *m_rest, facade(), removeProvider,
                                          installer);
    vantis::test::StdoutCapture out;
    // The timer starts after construction, so m_elapsedMs measures execute() and not the building
    // of the executor.
    const vantis::ElapsedTimer timer;
    const int result = deregister.execute();
    m_elapsedMs = timer.elapsedMilliseconds();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  bool providerStored() const { return !storedText(kProvider).empty(); }
  // True needs all three files. A false result shows only that at least one is gone, which is why
  // the removal test checks them one by one.
  bool localCopiesPresent() const {
    for (const char *name :
         {vantis::test::kLocalRoot, vantis::test::kLocalSettings, vantis::test::kLocalInventory})
      if (!fileExists(localPath(name))) return false;
    return true;
  }

  std::string m_output;
  std::int64_t m_elapsedMs = 0;
};

}  // namespace

TEST_F(DeregisterTest, NullServiceManagerThrowsBeforeAnythingRuns) {
  try {
    // The temporary is constructed but not executed, so the exception has to come from the
    // constructor. If the check moved into execute(), this line would pass through to FAIL.
    CDeregisterCommandExecutor(false, false, nullptr, *m_rest, facade(), true, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
  }
}

TEST_F(DeregisterTest, RunningServiceIsStoppedAndRemovedWithProviderAndDataSets) {
  auto manager = std::make_shared<vantis::test::InitScriptServiceManager>();
  ASSERT_TRUE(vantis::test::startServiceStandIn(*manager));
  // These assertions fix the starting point: a service seen as running, a stored provider and the
  // local copies. Without them the later checks for absence could pass because nothing had been
  // there.
  ASSERT_EQ(manager->getServiceStatus(), 9);
  ASSERT_TRUE(providerStored());
  ASSERT_TRUE(localCopiesPresent());

  EXPECT_EQ(run(true, false, manager), 0) << m_output;
  EXPECT_TRUE(vantis::test::waitForFile(servicePidFile(), false)) << "the daemon got no stop signal";
  // A lower bound only, since stopping and removing take time too. The test really lasts about a
  // minute, as does the one for a stopped service.
  EXPECT_GE(m_elapsedMs, 60000) << "the wind-down pause";
  EXPECT_TRUE(logHas(kPause));
  EXPECT_FALSE(fileExists(serviceScript()));
  EXPECT_FALSE(printed("VANTIS is not running as a service"));
  EXPECT_TRUE(printed("Service deregistration successful"));
  EXPECT_TRUE(eventHas("VANTIS service deregistration successful"));

  EXPECT_TRUE(printed("Successfully removed VANTIS RIS Provider"));
  EXPECT_FALSE(providerStored());
  for (const char *name :
       {vantis::test::kLocalRoot, vantis::test::kLocalSettings, vantis::test::kLocalInventory})
    EXPECT_FALSE(fileExists(localPath(name))) << name;
}

TEST_F(DeregisterTest, ServiceNotRunningStillWaitsAndIsRemoved) {
  writeFile(serviceScript(), "#!/bin/sh\n");  // installed, no pid file: stopped
  EXPECT_EQ(run(true, false), 0);
  EXPECT_TRUE(printed("VANTIS is not running as a service"));
  EXPECT_GE(m_elapsedMs, 60000);
  EXPECT_FALSE(fileExists(serviceScript()));
  EXPECT_TRUE(printed("Service deregistration successful"));
}

TEST_F(DeregisterTest, FailedStopSkipsPauseAndRemovalButNotTheProvider) {
  writeFile(serviceScript(), "#!/bin/sh\n");
  writeFile(servicePidFile(), "0\n");  // names no daemon: the stop fails

  // The provider step decides the result here. The same failed stop without a provider returns the
  // stop's own code, as the first row of the table test shows with 5.
  EXPECT_EQ(run(true, false), 0) << "the removed provider makes it a success";
  EXPECT_TRUE(printed("Failed to stop service. Service deregistration failed"));
  EXPECT_TRUE(eventHas("VANTIS failed to stop its service. Service deregistration failed"));
  EXPECT_FALSE(logHas(kPause));
  EXPECT_TRUE(fileExists(serviceScript())) << "a service that may run keeps its registration";
  EXPECT_TRUE(printed("Successfully removed VANTIS RIS Provider"));
  EXPECT_FALSE(providerStored());
}

TEST_F(DeregisterTest, ServiceOutcomesAndTheProviderStep) {
  // Each row scripts the service manager's answers and gives the calls and result they must lead
  // to. A removed provider turns a service failure into 0: removal code 3 gives 0 when the
  // provider goes, but stays 3 when its deletion is refused or there is none.
  struct Case {
    const char *what;
    // Status 9 leads to a stop, while 10 and 11 go straight to the uninstall. The stopResult of
    // those rows is therefore not consulted.
    int status, stopResult, removeResult;
    bool providerExists;
    const char *deleteFault;  // a rule refusing the provider's deletion, or nullptr
    int result;
    std::vector<std::string> calls;
    const char *printedText;
    const char *providerText;  // nullptr: nothing printed about the provider
  };
  const Case cases[] = {
      {"stop fails, no provider",
       9,
       5,
       0,
       false,
       nullptr,
       5,
       {"status", "stop"},
       "Failed to stop service. Service deregistration failed",
       nullptr},
      {"removal fails, no provider",
       10,
       0,
       3,
       false,
       nullptr,
       3,
       {"status", "uninstall"},
       "Service deregistration failed",
       nullptr},
      {"removal fails, provider removed",
       11,
       0,
       3,
       true,
       nullptr,
       0,
       {"status", "uninstall"},
       "Service deregistration failed",
       "Successfully removed VANTIS RIS Provider"},
      {"removal fails, provider deletion refused",
       11,
       0,
       3,
       true,
       "500 count=3 method=DELETE",
       3,
       {"status", "uninstall"},
       "Service deregistration failed",
       "Failed to remove the VANTIS RIS Provider"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Rows must not inherit from each other. The second row empties the controller, yet the third
    // needs a provider to remove, so the starting state has to be built again each time.
    ASSERT_NO_FATAL_FAILURE(freshStart());
    if (!c.providerExists) {
      ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    }
    if (c.deleteFault != nullptr) status(c.deleteFault);
    auto manager = std::make_shared<ScriptedServiceManager>(c.status, c.stopResult, c.removeResult);
    EXPECT_EQ(run(true, false, manager), c.result);
    // The whole sequence is compared, so an extra call or another order fails too. It also tells
    // the failures apart, because "Service deregistration failed" is part of the failed-stop
    // message as well.
    EXPECT_EQ(manager->calls, c.calls);
    EXPECT_TRUE(printed(c.printedText)) << m_output;
    if (c.providerText != nullptr) {
      EXPECT_TRUE(printed(c.providerText)) << m_output;
    } else {
      EXPECT_FALSE(printed("Provider")) << m_output;
    }
    // The local copies share the provider's fate: they stay when there was none or its deletion
    // was refused, and go only in the row where it was removed.
    EXPECT_EQ(localCopiesPresent(), c.providerText == nullptr || c.deleteFault != nullptr);
  }
}

TEST_F(DeregisterTest, InstallerDeletesTheLockFilesThatExistInOrder) {
  const std::string parent = rooted("/opt/vantis");
  // The files are created in another order than the one expected in the log, so the order of
  // creation cannot make the test pass.
  writeFile(parent + "/service.lock", "");
  writeFile(parent + "/bxorest.lock", "");
  writeFile(rooted("/outside.lock"), "");
  // QFile::link takes the target first, so ondemand.lock becomes a link to outside.lock, which
  // lies outside the folder being cleaned.
  ASSERT_TRUE(QFile::link(QString::fromStdString(rooted("/outside.lock")),
                          QString::fromStdString(parent + "/ondemand.lock")));

  EXPECT_EQ(run(false, true), 0);
  for (const char *name : {"bxorest.lock", "ondemand.lock", "service.lock"})
    EXPECT_FALSE(fileExists(parent + "/" + name)) << name;
  EXPECT_TRUE(fileExists(rooted("/outside.lock"))) << "a link is removed, not what it names";
  const std::string log = m_log.text();
  const auto first = log.find("Deleted bxorest.lock");
  const auto second = log.find("Deleted ondemand.lock");
  const auto third = log.find("Deleted service.lock");
  // npos is the largest value of its type, so a missing last entry would pass the EXPECT_LT below.
  // Presence has to be settled before the order.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  // Missing files are passed over silently.
  ::unlink((parent + "/bxorest.lock").c_str());
  writeFile(parent + "/service.lock", "");
  // The log still holds the lines of the first run, so the second is measured as a difference: one
  // file exists, one line is added.
  const std::size_t before = logCount("Deleted ");
  EXPECT_EQ(run(false, true), 0);
  EXPECT_EQ(logCount("Deleted "), before + 1);
  EXPECT_FALSE(logHas("Failed to delete"));
  EXPECT_FALSE(fileExists(parent + "/service.lock"));
}

TEST_F(DeregisterTest, InstallerWithUnreachableFolderOnlyLogsIt) {
  CGlobal::g_vantisBinDir.setPath(QString::fromStdString(rooted("/missing/bin")));
  EXPECT_EQ(run(false, true), 0);
  EXPECT_TRUE(logHas("Unable to access folder  " + rooted("/missing")));
  // Unset, it is not taken for the working folder.
  CGlobal::g_vantisBinDir.setPath(QString());
  EXPECT_EQ(run(false, true), 0);
  // Both runs add their line to the same log, hence 2. Neither changes the result, which stays 0
  // although no lock file could be looked for.
  EXPECT_EQ(logCount("Unable to access folder"), 2U);
}

TEST_F(DeregisterTest, AsAStepOfAnotherGraphOnlyTheServiceIsRemoved) {
  writeFile(serviceScript(), "#!/bin/sh\n");
  // The lock file is there only to survive: with the installer flag clear it must be left alone,
  // just as the provider and its local copies are.
  writeFile(rooted("/opt/vantis/service.lock"), "");
  EXPECT_EQ(run(false, false), 0);
  EXPECT_FALSE(fileExists(serviceScript()));
  EXPECT_TRUE(providerStored());
  EXPECT_TRUE(localCopiesPresent());
  EXPECT_TRUE(fileExists(rooted("/opt/vantis/service.lock")));
  EXPECT_FALSE(printed("Provider"));
}
