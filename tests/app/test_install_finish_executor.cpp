// The deploy-finish step over the facade stack, bxo-sim, the stand-in update
// manager in a staged folder and the fakes chattr, ps and esxcli: the
// install initialisation with its settings files and recovery marker (also
// killed half-way and run again), the wait for the update manager of an
// earlier process (a real child process) with its limits, the self update
// of a staged request in the system inventory, and the hand-over to the
// queued finish.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "FinishTestSupport.h"
#include "InstallTestSupport.h"
#include "app/CQORVATOOLSApplication.h"
#include "config/CRegisterProviderCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "oskel/CQORVAOSKELAdapter.h"

namespace {

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::RecordingExecutor;
using vantis::test::removeTree;
using vantis::test::SleepingChild;
using vantis::test::writeFile;

const char kBackupSettings[] = "[<POLLINGINTERVALINMINUTES>]\n45\n";
const char kUserSettings[] = "# the user's settings\n[<SAVELOGS>]\ntrue\n";
const char kMalformedSettings[] = "[<COLOUR>]\nblue\n";
const std::string kQueueItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";

std::string textOf(const HSharedPtr &record, const char *name) {
  bool found = false;
  return record.isNull() ? std::string("<none>") : record->gs(QLatin1String(name), found).toStdString();
}

class InstallFinishTest : public vantis::test::InstallExecutorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstallExecutorTest::SetUp());
    if (HasFatalFailure()) return;
    for (const char *folder : {"/usr/local/vantis", "/opt/qorva", "/fake/chattr"}) removeTree(rooted(folder));
    makeDirs(rooted("/usr/local/vantis"));
    m_install = QSharedPointer<RecordingExecutor>::create(facade(), 34);
    m_register = QSharedPointer<RecordingExecutor>::create(facade(), 0);
  }
  void TearDown() override {
    m_finish.reset();
    InstallExecutorTest::TearDown();
  }

  // The finish over recording deploy, register and verify steps, the real
  // provider registration and reboot step; without the install
  // initialisation unless asked (as the recovery chain builds it).
  CInstallFinishCommandExecutor &finish(const QString &returnCode = QStringLiteral("1"), bool init = false,
                                        bool special = false) {
    m_verify = QSharedPointer<RecordingExecutor>::create(facade(), m_verifyResult);
    const QSharedPointer<CCommandExecutor> provider(
        new CRegisterProviderCommandExecutor(false, false, facade()));
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(false, false, facade(), false, false));
    m_finish = std::make_unique<CInstallFinishCommandExecutor>(false, false, facade(), *m_rest, *m_controller,
                                                               reboot, m_register, m_verify, provider,
                                                               m_install, returnCode, init, false, special);
    return *m_finish;
  }
  int runFinish(CInstallFinishCommandExecutor &executor) {
    m_logMark = m_log.text().size();
    vantis::test::StdoutCapture out;
    const int result = executor.execute();
    m_output = out.text();
    return result;
  }

  // DEPLOYFINISH's initialisation registers the provider again with the
  // local copies, whose staging folder must then be one the data sets take.
  void initialisable() {
    makeDirs(rooted("/var/tmp/vantis/stagingdirectory"));
    setRoot("StagingDirectory", QStringLiteral("/var/tmp/vantis/stagingdirectory"));
  }
  static std::string marker() { return CQORVATOOLSApplication::recoveryMarkerFile().toStdString(); }
  static std::string backupFile() {
    return CInstallFinishCommandExecutor::settingsBackupFile().toStdString();
  }
  static std::string userFile() { return CInstallFinishCommandExecutor::userSettingsFile().toStdString(); }
  static std::string oldStaging() { return CInstallFinishCommandExecutor::oldStagingFolder().toStdString(); }
  static std::string chattrCalls() {
    const std::string log = rooted("/fake/chattr/calls.log");
    return fileExists(log) ? readFile(log) : std::string();
  }
  std::string pollingInterval() const { return rootText("PollingIntervalInMinutes"); }
  std::string saveLogs() const { return remoteText(vantis::test::kSettingsUri, "SaveLogs"); }
  // Where in the log the text first appears after the last run began.
  std::size_t logAt(const std::string &text) const { return m_log.text().find(text, m_logMark); }

  // The request of an update manager that an earlier process started.
  void installing(long long processId, bool selfUpdate) {
    setSettings("RequestStatus", QStringLiteral("Installing"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), selfUpdate), 0);
    ASSERT_EQ(
        facade().setInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"), static_cast<int>(processId)), 0);
  }
  // The install details that the update manager's deploy leaves.
  void deployedByTheUpdateManager() {
    deployStep("{\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
    CQORVAOSKELAdapter driver(QStringLiteral("/stage"), QStringLiteral("/stage"), facade(), false, false);
    driver.install();
    ASSERT_TRUE(fileExists(CQORVAOSKELAdapter::getPathToInstallDetailsXML(false).toStdString()));
  }
  void expectBookkeepingDone() {
    EXPECT_EQ(rootText("IsSelfUpdate"), "false");
    EXPECT_EQ(rootText("QORVAOSKELPID"), "0");
  }

  // The staged request of a self update, with the program's own package
  // (and one whose name holds it) among the components of the inventory.
  void stagedSelfUpdate(const char *state = "Staged") {
    setSettings("RequestStatus", QString::fromLatin1(state));
    setRoot("SelfUpdateStatus", QStringLiteral("InProgress"));
    setRoot("VANTISCompName", QStringLiteral("vantis-2.9.0.rpm"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
    CQORVAToolsSystemInventoryNS inventory;
    HIntentList components;
    const char *const rows[][3] = {{"vantis-2.9.0.rpm", "2.8.0", "2.9.0"},
                                   {"qorva-vantis-2.9.0.rpm-1", "", "2.9.0"},
                                   {"other.rpm", "1.0", "1.1"}};
    for (const auto &row : rows) {
      HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
      record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(row[0]));
      record->amm(QStringLiteral("InstalledVersion"), QString::fromLatin1(row[1]));
      record->amm(QStringLiteral("VersionInBaseline"), QString::fromLatin1(row[2]));
      record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Staged"));
      components.append(record);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), components, false);
    inventory.amm(QStringLiteral("DeployStartTime"), QStringLiteral("20260101100000"));
    ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(inventory), 0);
    writeFile(rooted("/stage/vantis-2.9.0.rpm"), "the program's package");
  }
  // "file=installed/previous/result" of each inventory component on the controller.
  std::vector<std::string> components() const {
    std::vector<std::string> out;
    bool found = false;
    const HSharedPtr record = inventory();
    if (record.isNull()) return {"<no inventory>"};
    for (const HSharedPtr &c : record->ghl(QStringLiteral("ComponentInventory"), found))
      out.push_back(textOf(c, "ComponentFileName") + "=" + textOf(c, "InstalledVersion") + "/" +
                    textOf(c, "PreviousInstalledVersion") + "/" + textOf(c, "DeploymentResult"));
    return out;
  }

  QSharedPointer<RecordingExecutor> m_install;
  QSharedPointer<RecordingExecutor> m_register;
  std::unique_ptr<CInstallFinishCommandExecutor> m_finish;
};

// ---------------------------------------------------------------------------
// The install initialisation

TEST_F(InstallFinishTest, InitialisationTable) {
  enum File { Absent, Good, Malformed };
  struct Case {
    const char *name;
    bool marker;
    File backup, user;
  };
  const Case cases[] = {
      {"both files", true, Good, Good},
      {"no files", true, Absent, Absent},
      {"backup only", true, Good, Absent},
      {"user file only", true, Absent, Good},
      {"backup malformed", true, Malformed, Good},
      {"user file malformed", true, Good, Malformed},
      {"no marker", false, Good, Good},
      {"no marker, no files", false, Absent, Absent},
  };
  initialisable();
  const auto lay = [](const std::string &path, File file, const char *good) {
    ::unlink(path.c_str());
    if (file != Absent) writeFile(path, file == Good ? good : kMalformedSettings);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(facade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 30), 0);
    setFlag("SaveLogs", false);
    lay(backupFile(), c.backup, kBackupSettings);
    lay(userFile(), c.user, kUserSettings);
    ::unlink(marker().c_str());
    if (c.marker) writeFile(marker(), "");
    const bool complete = c.marker && c.backup != Malformed && c.user != Malformed;
    // A complete initialisation goes on to a request with nothing to
    // finish; an incomplete one must leave a staged self update alone.
    const char *state = complete ? "Idle" : "Staged";
    setSettings("RequestStatus", QString::fromLatin1(state));
    setRoot("SelfUpdateStatus", QStringLiteral("InProgress"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));

    EXPECT_EQ(runFinish(finish(QStringLiteral("1"), true)), complete ? 0 : 1) << m_output;
    EXPECT_EQ(requestStatus(), state);
    EXPECT_EQ(rootText("SelfUpdateStatus"), "InProgress");
    EXPECT_GE(registrations(), 1) << "the provider is registered again";
    // Only a file whose import succeeded is gone; the marker only with both.
    EXPECT_EQ(fileExists(backupFile()), c.backup == Malformed);
    EXPECT_EQ(fileExists(userFile()), c.user == Malformed);
    EXPECT_EQ(fileExists(marker()), c.marker && !complete);
    // A malformed file applies nothing at all.
    EXPECT_EQ(pollingInterval(), c.backup == Good ? "45" : "30");
    EXPECT_EQ(saveLogs(), c.user == Good ? "true" : "false");
    EXPECT_EQ(m_install->runs, 0);
    EXPECT_FALSE(logHas("Waiting for the OSKEL process"));
  }
}

// An imported settings file that cannot be removed (here: immutable) is
// logged and left, but it does not hold the marker back: both imports
// succeeded, and a marker kept for it would send every later command
// through the same initialisation again.
TEST_F(InstallFinishTest, ImportedFileThatCannotBeRemovedDoesNotKeepTheMarker) {
  // The host's own chattr: the fake one first on PATH only records.
  std::string chattr;
  for (const char *candidate : {"/usr/bin/chattr", "/bin/chattr", "/sbin/chattr", "/usr/sbin/chattr"})
    if (::access(candidate, X_OK) == 0) chattr = candidate;
  if (chattr.empty()) GTEST_SKIP() << "no chattr on this host";
  initialisable();
  ASSERT_EQ(facade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 30), 0);
  setSettings("RequestStatus", QStringLiteral("Idle"));
  writeFile(backupFile(), kBackupSettings);
  writeFile(marker(), "");
  if (vantis::test::runProgram({chattr, "+i", backupFile()}).exitCode != 0)
    GTEST_SKIP() << "the test folder's file system keeps no immutable attribute";
  // The attribute goes again however the test ends, so that the folder can be removed.
  struct Mutable {
    std::string chattr, file;
    ~Mutable() { vantis::test::runProgram({chattr, "-i", file}); }
  } const restore{chattr, backupFile()};

  EXPECT_EQ(runFinish(finish(QStringLiteral("1"), true)), 0) << m_output;
  EXPECT_EQ(pollingInterval(), "45");
  EXPECT_TRUE(fileExists(backupFile()));
  EXPECT_FALSE(fileExists(marker()));
}

TEST_F(InstallFinishTest, ServiceRegisteredAgainOnlyForAutomaticStagingWithTheServiceDisabled) {
  struct Case {
    const char *mode, *serviceState;
    bool serak10, special, registers;
  };
  const Case cases[] = {
      {"autostage", "Disabled", true, false, true},   {"AutoStage", "disabled", true, false, true},
      {"autodeploy", "Disabled", true, false, false}, {"autostage", "Enabled", true, false, false},
      {"autostage", "Disabled", true, true, false},   {"autostage", "Disabled", false, false, false},
  };
  const std::string registration = "command object is created successfully";
  initialisable();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.serviceState + (c.serak10 ? "" : " before Serak10") +
                 (c.special ? " special" : ""));
    build(c.serak10);
    setRoot("Mode", QString::fromLatin1(c.mode));
    setRoot("ServiceState", QString::fromLatin1(c.serviceState));
    setSettings("RequestStatus", QStringLiteral("Idle"));
    writeFile(marker(), "");
    const std::size_t before = logCount(registration);
    EXPECT_EQ(runFinish(finish(QStringLiteral("1"), true, c.special)), 0) << m_output;
    EXPECT_EQ(logCount(registration) > before, c.registers);
    EXPECT_FALSE(fileExists(marker()));
  }
}

// Killed after its first import (during the service registration that
// follows it), the initialisation leaves every file for the next run, which
// completes it whole and removes the marker last.
TEST_F(InstallFinishTest, KilledAfterTheFirstImportAndRunAgain) {
  initialisable();
  writeFile(backupFile(), kBackupSettings);
  writeFile(userFile(), kUserSettings);
  writeFile(marker(), "");
  ASSERT_EQ(facade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 30), 0);
  setRoot("Mode", QStringLiteral("autostage"));
  setRoot("ServiceState", QStringLiteral("Disabled"));
  setSettings("RequestStatus", QStringLiteral("Idle"));
  // The service's installation copies its script and then waits 5 s.
  const std::string scripts[] = {rooted("/etc/init.d/vantisd"), rooted("/usr/lib/systemd/scripts/vantisd")};
  for (const std::string &script : scripts) ::unlink(script.c_str());

  CInstallFinishCommandExecutor &first = finish(QStringLiteral("1"), true);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::setenv("VANTIS_TIME_SCALE", "1", 1);
    ::_exit(first.performInstallInitialization() ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const int status = vantis::test::killChildWhen(
      child, [&scripts] { return fileExists(scripts[0]) || fileExists(scripts[1]); });
  ASSERT_TRUE(WIFSIGNALED(status)) << "the initialisation ended before it was killed";
  // The first import reached the controller; nothing was consumed.
  EXPECT_EQ(pollingInterval(), "45");
  EXPECT_EQ(saveLogs(), "false");
  EXPECT_TRUE(fileExists(backupFile()));
  EXPECT_TRUE(fileExists(userFile()));
  EXPECT_TRUE(fileExists(marker()));

  // A new process: a stack of its own, the service already installed.
  build();
  EXPECT_EQ(runFinish(finish(QStringLiteral("1"), true)), 0) << m_output;
  EXPECT_EQ(pollingInterval(), "45");
  EXPECT_EQ(saveLogs(), "true");
  EXPECT_FALSE(fileExists(backupFile()));
  EXPECT_FALSE(fileExists(userFile()));
  EXPECT_FALSE(fileExists(marker()));
  const std::size_t backupGone = logAt("Settings file " + backupFile() + " imported and removed");
  const std::size_t userGone = logAt("Settings file " + userFile() + " imported and removed");
  const std::size_t markerGone = logAt("Recovery marker removed");
  ASSERT_NE(markerGone, std::string::npos);
  EXPECT_LT(backupGone, markerGone);
  EXPECT_LT(userGone, markerGone);
}

// ---------------------------------------------------------------------------
// The wait for the update manager

TEST_F(InstallFinishTest, UpdateManagerThatEndsInTimeIsFollowedByThePostDeployStep) {
  struct Case {
    const char *name;
    bool oldStagingFolder, selfUpdate;
  };
  const Case cases[] = {{"self update with the old staging folder", true, true},
                        {"plain deploy, no old staging folder", false, false}};
  // Ten seconds between the polls are ten milliseconds.
  ::setenv("VANTIS_TIME_SCALE", "1000", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    removeTree(rooted("/fake/chattr"));
    removeTree(rooted("/opt/qorva"));
    if (c.oldStagingFolder) writeFile(oldStaging() + "/old.rpm", "old");
    setFlag("SaveLogs", true);
    deployedByTheUpdateManager();
    SleepingChild oskel("600");
    installing(oskel.pid(), c.selfUpdate);
    // The update manager ends once the wait has shown it running.
    const std::size_t shown = m_log.count("Deployment in progress...");
    std::thread release = vantis::test::endChildWhen(
        oskel, [this, shown] { return m_log.count("Deployment in progress...") > shown; });

    EXPECT_EQ(runFinish(finish()), 34) << m_output;
    release.join();
    EXPECT_TRUE(printed("Deployment in progress...")) << m_output;
    EXPECT_EQ(statesWritten(), (std::vector<std::string>{"Activating", "Activated"}));
    EXPECT_EQ(m_verify->runs, 1);
    expectBookkeepingDone();
    EXPECT_EQ(chattrCalls(), c.oldStagingFolder ? "-R\t-i\t" + oldStaging() + "\n" : "");
    // The logs of a self update are gathered on request.
    EXPECT_EQ(gatheredArchives().size(), c.selfUpdate ? 1u : 0u);
  }
}

TEST_F(InstallFinishTest, UpdateManagerStillRunningAtTheLimitTimesOut) {
  // Six hours are about a second; the child lives for a minute.
  ::setenv("VANTIS_TIME_SCALE", "20000", 1);
  for (const bool debranded : {false, true}) {
    SCOPED_TRACE(debranded ? "debranded" : "branded");
    prepare(debranded ? std::vector<std::string>{"--debranded"} : std::vector<std::string>{});
    removeTree(rooted("/fake/chattr"));
    writeFile(oldStaging() + "/old.rpm", "old");
    const SleepingChild oskel("60");
    installing(oskel.pid(), true);
    EXPECT_EQ(runFinish(finish()), debranded ? 103 : 48) << m_output;
    EXPECT_EQ(requestStatus(), "InstallFailed");
    EXPECT_EQ(messageId(), debranded ? "OSKELDeploymentFailed" : "QORVAOSKELDeploymentFailed");
    EXPECT_TRUE(printed("OSKEL process is still running after 6 hour; timeout happened")) << m_output;
    EXPECT_TRUE(printed("Deployment Failed"));
    EXPECT_EQ(m_verify->runs, 0);
    EXPECT_EQ(chattrCalls(), "");
    expectBookkeepingDone();
  }
}

// The special environment waits one hour (3 s here), the ordinary one six
// (18 s): an update manager that still runs when the special wait gives up
// times it out, one that ends two hours into the ordinary wait does not.
// The child ends on what the wait shows, never on a time of its own.
TEST_F(InstallFinishTest, SpecialEnvironmentWaitsOneHour) {
  ::setenv("VANTIS_TIME_SCALE", "1200", 1);
  for (const bool special : {true, false}) {
    SCOPED_TRACE(special ? "special environment" : "ordinary");
    prepare();
    deployedByTheUpdateManager();
    SleepingChild oskel("600");
    installing(oskel.pid(), false);
    std::thread release;
    if (!special) {
      const std::size_t shown = m_log.count("Deployment in progress...");
      // Two hours of the wait's six once it has shown the update manager running.
      release = vantis::test::endChildWhen(
          oskel, [this, shown, seen = std::chrono::steady_clock::time_point{}]() mutable {
            if (m_log.count("Deployment in progress...") <= shown) return false;
            if (seen == std::chrono::steady_clock::time_point{}) seen = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - seen >= std::chrono::seconds(6);
          });
    }
    EXPECT_EQ(runFinish(finish(QStringLiteral("1"), false, special)), special ? 48 : 34) << m_output;
    if (release.joinable()) release.join();
    EXPECT_EQ(requestStatus(), special ? "InstallFailed" : "Activated");
  }
}

TEST_F(InstallFinishTest, InvalidProcessIdEndsWithTheBookkeepingDone) {
  writeFile(oldStaging() + "/old.rpm", "old");
  for (const long long processId : {0LL, -5LL}) {
    SCOPED_TRACE(processId);
    installing(processId, true);
    EXPECT_EQ(runFinish(finish()), 1);
    EXPECT_TRUE(printed("Invalid OSKEL pid found")) << m_output;
    EXPECT_FALSE(printed("Deployment in progress"));
    EXPECT_EQ(requestStatus(), "Installing");
    expectBookkeepingDone();
    EXPECT_EQ(chattrCalls(), "");
  }
}

TEST_F(InstallFinishTest, FailingChattrIsOnlyLogged) {
  ::setenv("VANTIS_TIME_SCALE", "1000", 1);
  writeFile(oldStaging() + "/old.rpm", "old");
  writeFile(rooted("/fake/chattr/rc"), "1\n");
  writeFile(rooted("/fake/chattr/err"), "chattr: Operation not supported\n");
  deployedByTheUpdateManager();
  installing(999999999, false);  // beyond any process id: already ended
  EXPECT_EQ(runFinish(finish()), 34) << m_output;
  EXPECT_TRUE(logHas("chattr failed on " + oldStaging()));
  EXPECT_EQ(requestStatus(), "Activated");
}

// ---------------------------------------------------------------------------
// A staged request's self update

TEST_F(InstallFinishTest, StagedSelfUpdateRecordsTheOutcomeOfTheOwnPackage) {
  const std::vector<std::string> succeeded = {"vantis-2.9.0.rpm=2.9.0/2.8.0/Success",
                                              "qorva-vantis-2.9.0.rpm-1=2.9.0/NotInstalled/Success",
                                              "other.rpm=1.0//Staged"};
  const std::vector<std::string> failed = {"vantis-2.9.0.rpm=//Failed", "qorva-vantis-2.9.0.rpm-1=//Failed",
                                           "other.rpm=1.0//Staged"};
  struct Case {
    const char *state, *returnCode;
    bool success;
  };
  const Case cases[] = {{"Staged", "1", true},  {"scheduled", "01", true}, {"Staged", "0", false},
                        {"Staged", "2", false}, {"Staged", "", false},     {"Staged", "1.0", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + " rc '" + c.returnCode + "'");
    stagedSelfUpdate(c.state);
    const int installsBefore = m_install->runs;
    EXPECT_EQ(runFinish(finish(QString::fromLatin1(c.returnCode))), 1) << m_output;
    EXPECT_EQ(components(), c.success ? succeeded : failed);
    EXPECT_EQ(textOf(inventory(), "DeployStartTime"), "20260101100000") << "the deploy times are kept";
    EXPECT_EQ(rootText("SelfUpdateStatus"), "Completed");
    EXPECT_EQ(rootText("IsSelfUpdate"), "false");
    EXPECT_FALSE(fileExists(rooted("/stage/vantis-2.9.0.rpm")));
    EXPECT_EQ(logHas("VANTIS installation failed"), !c.success);
    // On demand, the deploy of the rest of the bundle goes on.
    EXPECT_EQ(m_install->runs, installsBefore + 1);
  }
}

TEST_F(InstallFinishTest, StagedSelfUpdateDeploysTheRestOnlyOnDemand) {
  struct Case {
    const char *mode, *via;
    bool deploys;
  };
  const Case cases[] = {{"onDemand", "StagedInAutoMode", true},
                        {"autodeploy", "DeployedInOnDemandMode", true},
                        {"autodeploy", "DeployedInOnDemandBxoQueuedMode", true},
                        {"autodeploy", "DeployedInAutoMode", false},
                        {"AutoStage", "", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.via);
    stagedSelfUpdate();
    setRoot("Mode", QString::fromLatin1(c.mode));
    setSettings("InstallOrStageOccurredViaMode", QString::fromLatin1(c.via));
    const int before = m_install->runs;
    EXPECT_EQ(runFinish(finish()), 1);
    EXPECT_EQ(m_install->runs - before, c.deploys ? 1 : 0);
    EXPECT_EQ(logAt("Mode is not ondemand; so exiting") != std::string::npos, !c.deploys);
    EXPECT_EQ(rootText("SelfUpdateStatus"), "Completed");
  }
}

TEST_F(InstallFinishTest, StagedRequestWithoutASelfUpdateInProgressIsLeftAlone) {
  stagedSelfUpdate("staged");
  setRoot("SelfUpdateStatus", QStringLiteral("Completed"));
  const std::vector<std::string> before = components();
  EXPECT_EQ(runFinish(finish()), 1);
  EXPECT_EQ(components(), before);
  EXPECT_EQ(rootText("IsSelfUpdate"), "true");
  EXPECT_TRUE(fileExists(rooted("/stage/vantis-2.9.0.rpm")));
  EXPECT_EQ(m_install->runs, 0);

  // Other request states have nothing to finish.
  for (const char *state : {"Idle", "InstalledPendingReboot"}) {
    setSettings("RequestStatus", QString::fromLatin1(state));
    EXPECT_EQ(runFinish(finish()), 0) << state;
    EXPECT_EQ(requestStatus(), state);
  }
}

// An empty component name would be found in every file name: no entry is
// taken for the program's own package then.
TEST_F(InstallFinishTest, EmptyComponentNameChangesNoInventoryEntry) {
  stagedSelfUpdate();
  const std::vector<std::string> before = components();
  setRoot("VANTISCompName", QString());
  EXPECT_EQ(runFinish(finish()), 1);
  EXPECT_EQ(components(), before);
  EXPECT_TRUE(logHas("VANTISCompName is empty; no inventory entry updated"));
  EXPECT_EQ(rootText("SelfUpdateStatus"), "Completed");
  EXPECT_TRUE(fileExists(rooted("/stage/vantis-2.9.0.rpm")));
}

// The staged package is removed only by a plain name inside the staging
// folder: a name from the data set cannot reach a file elsewhere.
TEST_F(InstallFinishTest, OnlyAPlainPackageNameIsRemovedFromTheStagingFolder) {
  for (const char *name : {"../outside.rpm", "/outside.rpm", ".."}) {
    SCOPED_TRACE(name);
    stagedSelfUpdate();
    writeFile(rooted("/outside.rpm"), "not staged");
    setRoot("VANTISCompName", QString::fromLatin1(name));
    EXPECT_EQ(runFinish(finish()), 1);
    EXPECT_TRUE(fileExists(rooted("/outside.rpm")));
    EXPECT_TRUE(logHas(std::string("No staged VANTIS package to remove (name \"") + name + "\")"));
  }
}

TEST_F(InstallFinishTest, EmptyInventoryIsLoggedAndTheBookkeepingStillDone) {
  stagedSelfUpdate();
  CQORVAToolsSystemInventoryNS empty;
  empty.amm(QStringLiteral("ComponentInventory"), HIntentList(), false);
  ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(empty), 0);
  EXPECT_EQ(runFinish(finish()), 1);
  EXPECT_TRUE(logHas("Component inventory is empty"));
  EXPECT_EQ(rootText("SelfUpdateStatus"), "Completed");
  EXPECT_EQ(rootText("IsSelfUpdate"), "false");
}

// ---------------------------------------------------------------------------
// The controller-queue update

TEST_F(InstallFinishTest, QueuedUpdateInProgressOnlyHandsOverToTheQueuedFinish) {
  ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"), true), 0);
  put(kQueueItem,
      "{\"@odata.id\":\"" + kQueueItem +
          "\",\"Name\":\"one\",\"State\":\"InProgress\",\"Command\":\"Wait\",\"UpdatableBy\":[\"Bmc\"]}");
  stagedSelfUpdate();
  installing(0, true);
  const std::vector<std::string> before = components();
  EXPECT_EQ(facade().checkUpdateMode(), 88);
  runFinish(finish());
  EXPECT_TRUE(logHas("bxoqueuedupdate object creation successful")) << m_output;
  EXPECT_FALSE(printed("Invalid OSKEL pid found"));
  EXPECT_EQ(m_install->runs, 0);
  EXPECT_EQ(components(), before);
}

TEST(InstallFinishCode, ReadsAsTheBase10IntegerOne) {
  for (const char *text : {"1", "01", "+1", "001"})
    EXPECT_TRUE(CInstallFinishCommandExecutor::isSuccessCode(QString::fromLatin1(text))) << text;
  for (const char *text : {"0", "2", "", "1.0", "one", "0x1", "\x01", "11"})
    EXPECT_FALSE(CInstallFinishCommandExecutor::isSuccessCode(QString::fromLatin1(text))) << text;
}

}  // namespace
