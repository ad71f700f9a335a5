// DEPLOY and DEPLOYREBOOT from the update manager's deploy run on, over the
// facade stack, bxo-sim, the stand-in update manager in a staged folder and
// the fakes esxcli and systemctl: the post-deploy states by the run's exit
// code and the command's flags, the inventory's times and results, the
// verification, the service for verification after the reboot, the reboot,
// the special environment's wait, the status file, the install-time backup
// and the gathered logs; and the operations the deploy-finish step calls.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "InstallTestSupport.h"
#include "StageRunSupport.h"
#include "oskel/CQORVAOSKELAdapter.h"

namespace {

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::writeFile;

std::string textOf(const HSharedPtr &record, const char *name) {
  bool found = false;
  return record.isNull() ? std::string("<none>") : record->gs(QLatin1String(name), found).toStdString();
}

// "file=result" of each inventory component.
std::vector<std::string> results(const HSharedPtr &inventory) {
  std::vector<std::string> out;
  bool found = false;
  if (inventory.isNull()) return out;
  for (const HSharedPtr &r : inventory->ghl(QStringLiteral("ComponentInventory"), found))
    out.push_back(textOf(r, "ComponentFileName") + "=" + textOf(r, "DeploymentResult"));
  return out;
}

class InstallResultsTest : public vantis::test::InstallExecutorTest {
 protected:
  // The request pending and the bundle image planned as the next DVD
  // insert; the deploy's graph stages with the real stage executor.
  void stageFromABundle() {
    vantis::test::removeTree(rooted("/bundle"));
    vantis::test::seedStageRun(*m_sim, facade());
    vantis::test::insertBundleImage(*m_sim, rooted("/bundle/tree"), {}, [](const std::string &) {});
    setSettings("RequestStatus", QStringLiteral("Pending"));
    // The clear step empties only a staging folder where the program puts one.
    setRoot("StagingDirectory", QString::fromLatin1(vantis::test::kStagingSetting));
    // The verifier copies its keys into the program's temporary folder.
    vantis::test::makeDirs(rooted("/tmp/vantis-tmp"));
    CGlobal::g_tmpDir.setPath(QString::fromStdString(rooted("/tmp/vantis-tmp")));
    m_realStage = QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(
        false, false, *m_rest, facade(),
        std::make_shared<CClearStagingDirectoryCommandExecutor>(false, false, facade(), true, false),
        std::make_shared<CSecurityUtilityLinux>(), false, false));
  }
  // "file=Success" of each component the real stage left in the staging folder.
  static std::vector<std::string> stagedComponents() {
    std::vector<std::string> out;
    for (const QString &name : QDir(QString::fromStdString(rooted(vantis::test::kStagingSetting)))
                                   .entryList({"*.rpm", "*.dcexe", "*.zip"}, QDir::Files, QDir::Name))
      out.push_back(name.toStdString() + "=Success");
    return out;
  }
};

TEST_F(InstallResultsTest, Outcomes) {
  struct Case {
    const char *name;
    std::string deploy;  // the stand-in's deploy step
    bool rebootAfterDeploy = false;
    bool special = false;
    const char *mode = "OnDemand";
    const char *subOperation = "Ignore";
    int verifyResult = 34;
    int result;
    std::vector<std::string> states;
    const char *message;
    std::vector<std::string> additional;  // besides the empty records
    int verifyRuns;
    int reboots;
    std::vector<std::string> components;
    // Staged first by the real stage from a bundle image, from "Pending".
    bool realStage = false;
  };
  const std::vector<std::string> success{"a.rpm=Success", "b.rpm=Success"};
  const std::vector<std::string> pendingReboot{"a.rpm=SuccessRebootRequired", "b.rpm=SuccessRebootRequired"};
  const std::string two = "\"install_details\":[\"a.rpm\",\"b.rpm\"]";
  const std::vector<Case> cases{
      {"success",
       "{" + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Installing", "Activating", "Activated"},
       "Success",
       {},
       1,
       0,
       success},
      {"success, the verification finds more to install",
       "{" + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       76,
       74,
       {"Installing", "Activating", "ActivateFailed"},
       "",
       {},
       1,
       0,
       success},
      {"nothing needed",
       "{\"exit\":3," + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Installing", "Activating", "Activated"},
       "Success",
       {},
       1,
       0,
       success},
      {"reboot required, DEPLOY",
       "{\"exit\":1," + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Installing", "InstalledPendingReboot"},
       "Success",
       {},
       0,
       0,
       pendingReboot},
      {"reboot required, DEPLOYREBOOT",
       "{\"exit\":1," + two + "}",
       true,
       false,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Installing", "InstalledPendingReboot", "Activating"},
       "Success",
       {},
       0,
       1,
       pendingReboot},
      {"reboot required, the manager's word in autodeploy",
       "{\"exit\":1," + two + "}",
       false,
       false,
       "autodeploy",
       "Deploy,REBOOT",
       34,
       34,
       {"Installing", "InstalledPendingReboot"},
       "HigherVANTISModeIsNeeded",
       {},
       0,
       0,
       pendingReboot},
      {"a component failed",
       "{\"exit\":-3," + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       48,
       {"Installing", "InstallFailed"},
       "QORVAOSKELDeploymentFailed",
       {published(7) + "|a.rpm,b.rpm"},
       0,
       0,
       {"a.rpm=Success", "b.rpm=Success"}},
      {"a general failure with the update manager's own code",
       "{\"exit\":255,\"execution_details\":{\"startuperror\":true,\"error_code\":\"Reg.1.0."
       "OskelStartFailed\"}," +
           two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       48,
       {"Installing", "InstallFailed"},
       "QORVAOSKELDeploymentFailed",
       {"Reg.1.0.OskelStartFailed"},
       0,
       0,
       {"a.rpm=Success", "b.rpm=Success"}},
      {"a report without its return code",
       "{\"omit\":[\"NodeReturnCode\"]," + two + "}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       48,
       {"Installing", "InstallFailed"},
       "QORVAOSKELDeploymentFailed",
       {},
       0,
       0,
       {"a.rpm=Staged", "b.rpm=Staged"}},
      {"staged first from the bundle",
       "{}",
       false,
       false,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Staging", "Staged", "Installing", "Activating", "Activated"},
       "Success",
       {},
       1,
       0,
       {},
       true},
      {"special environment, success",
       "{" + two + "}",
       false,
       true,
       "OnDemand",
       "Ignore",
       34,
       0,
       {"Installing", "Activated"},
       "Success",
       {},
       0,
       0,
       success},
      {"special environment, reboot required",
       "{\"exit\":1," + two + "}",
       false,
       true,
       "OnDemand",
       "Ignore",
       34,
       34,
       {"Installing", "Activated"},
       "Success",
       {},
       0,
       0,
       success},
  };
  const QString tmpDir = CGlobal::g_tmpDir.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    std::optional<vantis::test::UnmountGuard> mounted;
    m_realStage.reset();
    if (c.realStage) {
      const std::string unusable = vantis::test::fuseUnusableReason();
      if (!unusable.empty()) {
        std::cout << "[ SKIPPED ] " << c.name << ": " << unusable << "\n";
        continue;
      }
      stageFromABundle();
      mounted.emplace(vantis::test::UnmountGuard{rooted("/media/qorvavantisvmediaiso")});
    }
    if (c.special) {
      setSettings("OperationMode", QStringLiteral("Offline"));
      ASSERT_EQ(facade().setInteger(QORVATOOLS_SETTINGS_NS, QStringLiteral("WaitTimeInSeconds"), 5), 0);
    }
    setRoot("Mode", QString::fromLatin1(c.mode));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    deployStep(c.deploy);
    m_verifyResult = c.verifyResult;
    const int result = run(c.rebootAfterDeploy, c.special);
    EXPECT_EQ(result, c.result) << m_output;
    EXPECT_EQ(statesWritten(), c.states);
    // The reboot executor writes "Activating" with its own message.
    const std::string message = c.verifyResult != 34 ? convertRetCodeToMessageID(c.verifyResult).toStdString()
                                                     : std::string(c.message);
    if (c.reboots == 0) {
      EXPECT_EQ(messageId(), message);
    }
    // Besides the empty records and the controller's last error, which the
    // outcome writer puts first.
    std::vector<std::string> additional;
    for (const std::string &id : remoteMessages())
      if (id != "<absent>" && id.rfind('#', 0) != 0 && id.rfind("Base.1.0.", 0) != 0)
        additional.push_back(id);
    if (c.reboots == 0) {
      EXPECT_EQ(additional, c.additional);
    }
    EXPECT_EQ(m_verify->runs, c.verifyRuns);
    if (c.verifyRuns > 0) {
      EXPECT_EQ(m_verify->stateSeen, "Activating");
    }
    EXPECT_EQ(reboots(), c.reboots);
    EXPECT_EQ(deployRuns(), 1);
    EXPECT_EQ(results(inventory()), c.realStage ? stagedComponents() : c.components);
    if (c.realStage) {
      EXPECT_FALSE(stagedComponents().empty());
    }
    EXPECT_EQ(textOf(inventory(), "DeployStartTime").size(), 14u);
    EXPECT_TRUE(logHas("Waiting for 5 seconds for the client to read system inventory results") == c.special);
    EXPECT_FALSE(fileExists(rooted("/etc/config/vantis/backup_cfg_installing.dat")))
        << "the install-time backup is used once";
    m_realStage.reset();
    CGlobal::g_tmpDir.setPath(tmpDir);
  }
}

// The deploy marks its own verification with its verify word while it runs,
// so that a run cut short in it can be finished; a deploy that waits for the
// reboot leaves no mark, whatever an earlier run left.
TEST_F(InstallResultsTest, TheDeploysOwnVerificationIsMarkedWhileItRuns) {
  const std::string mark = rooted("/etc/config/vantis/deploy_verification");
  const std::string two = "\"install_details\":[\"a.rpm\",\"b.rpm\"]";
  struct Case {
    const char *name;
    std::string deploy;
    int verifyResult;
    bool earlierMark;
    const char *seen;  // the mark while the verification ran
    const char *state;
  };
  const std::vector<Case> cases{
      {"verified", "{" + two + "}", 34, false, "noAutoVerify\n", "Activated"},
      {"verification failed", "{" + two + "}", 76, true, "noAutoVerify\n", "ActivateFailed"},
      {"reboot required", "{\"exit\":1," + two + "}", 34, true, "<not run>", "InstalledPendingReboot"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    if (c.earlierMark) writeFile(mark, "autoVerify\n");
    deployStep(c.deploy);
    m_verifyResult = c.verifyResult;
    CInstallCommandExecutor &deploy = executor();
    std::string seen = "<not run>";
    m_verify->effect = [&] { seen = fileExists(mark) ? readFile(mark) : std::string("<none>"); };
    vantis::test::StdoutCapture out;
    deploy.execute();
    EXPECT_EQ(requestStatus(), c.state);
    EXPECT_EQ(seen, c.seen);
    EXPECT_FALSE(fileExists(mark));
  }
}

TEST_F(InstallResultsTest, RebootRequiredOnDemandWithAutomaticVerification) {
  setRoot("Verify", QStringLiteral("autoVerify"));
  deployStep("{\"exit\":1,\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  const QDateTime before = QDateTime::currentDateTime().addSecs(-3700);
  EXPECT_EQ(run(), 34) << m_output;
  EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
  EXPECT_TRUE(printed("Deployment successful"));
  EXPECT_TRUE(printed("Reboot required"));
  EXPECT_TRUE(printed("Registering VANTIS service for autoVerification"));
  // Installed, not started: the reboot starts it.
  EXPECT_TRUE(fileExists(vantis::test::serviceScript()));
  EXPECT_EQ(m_start->runs, 0);
  EXPECT_TRUE(logHas("Successfully installed the service"));
  // The host's boot time (the fake's uptime is an hour) for the activation.
  const QDateTime boot = QDateTime::fromString(QString::fromStdString(rootText("LastBootUptime")),
                                               QStringLiteral("yyyyMMddhhmmss"));
  ASSERT_TRUE(boot.isValid()) << rootText("LastBootUptime");
  EXPECT_GE(boot, before);
  EXPECT_LE(boot, QDateTime::currentDateTime().addSecs(-3500));
  EXPECT_EQ(reboots(), 0);

  // Outside the on-demand mode nothing is registered.
  prepare();
  setRoot("Verify", QStringLiteral("autoVerify"));
  setRoot("Mode", QStringLiteral("autodeployreboot"));
  deployStep("{\"exit\":1,\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  EXPECT_EQ(run(), 34);
  EXPECT_FALSE(printed("Registering VANTIS service"));
  EXPECT_FALSE(fileExists(vantis::test::serviceScript()));
}

TEST_F(InstallResultsTest, StatusFileBackupAndInventoryTimes) {
  deployStep("{\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  EXPECT_EQ(run(), 34);
  const std::string status = logsFolder() + "/vantis_deploy_results.txt";
  ASSERT_TRUE(fileExists(status));
  EXPECT_FALSE(readFile(status).empty());
  EXPECT_TRUE(printed("For more details use vantis -status command or review " + status)) << m_output;
  // Saved before the run, removed by the restore after it.
  const std::string backup = rooted("/etc/config/vantis/backup_cfg_installing.dat");
  EXPECT_TRUE(logHas("Exported to " + backup + " successfully"));
  EXPECT_FALSE(fileExists(backup));
  const HSharedPtr record = inventory();
  const QDateTime start = QDateTime::fromString(QString::fromStdString(textOf(record, "DeployStartTime")),
                                                QStringLiteral("yyyyMMddhhmmss"));
  const QDateTime end = QDateTime::fromString(QString::fromStdString(textOf(record, "DeployEndTime")),
                                              QStringLiteral("yyyyMMddhhmmss"));
  ASSERT_TRUE(start.isValid());
  ASSERT_TRUE(end.isValid());
  EXPECT_LE(start, end);
  bool found = false;
  EXPECT_EQ(record->gll(QStringLiteral("TotalDeployTimeInSecs"), found), start.secsTo(end));
  EXPECT_FALSE(record->hasMember(QStringLiteral("FailedComponents")));
}

// A status file that cannot be written (a folder in its place; a full disk
// alike) is said with its reason and never offered; the install's outcome
// stands and its reboot is still made, but the command does not end as a
// success.
TEST_F(InstallResultsTest, AStatusFileThatCannotBeWrittenIsSaidAndFailsTheCommand) {
  const std::string status = logsFolder() + "/vantis_deploy_results.txt";
  vantis::test::removeTree(status);
  vantis::test::makeDirs(status);
  deployStep("{\"exit\":1,\"install_details\":[\"a.rpm\"]}");
  EXPECT_EQ(run(true), 1);
  EXPECT_TRUE(printed("Cannot write " + status + ": ")) << m_output;
  EXPECT_TRUE(printed("For more details use vantis -status command")) << m_output;
  EXPECT_FALSE(printed("review " + status)) << m_output;
  EXPECT_EQ(reboots(), 1);
  EXPECT_EQ(requestStatus(), "Activating");  // as the reboot leaves it
}

TEST_F(InstallResultsTest, GatheredLogs) {
  deployStep("{\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  setFlag("SaveLogs", true);
  EXPECT_EQ(run(), 34);
  ASSERT_EQ(gatheredArchives().size(), 1u);
  EXPECT_EQ(gatheredArchives()[0].rfind("Deploy_OSKEL_VANTIS_Logs_", 0), 0u);

  // The special environment's manager collects its own.
  prepare();
  setFlag("SaveLogs", true);
  setSettings("OperationMode", QStringLiteral("Offline"));
  deployStep("{\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  EXPECT_EQ(run(false, true), 0);
  EXPECT_TRUE(gatheredArchives().empty());
}

// The deploy-finish step: a run an earlier process started.
TEST_F(InstallResultsTest, AfterARunOfAnotherProcess) {
  // That process never recorded the start.
  deployStep("{\"exit\":1,\"install_details\":[\"a.rpm\",\"b.rpm\"]}");
  CQORVAOSKELAdapter driver(QStringLiteral("/stage"), QStringLiteral("/stage"), facade(), false, false);
  ASSERT_EQ(driver.install(), 3);
  CInstallCommandExecutor &finish = executor();
  EXPECT_EQ(CInstallCommandExecutor::postOSKELExecute(finish, facade(), *m_rest, *m_controller, false, false,
                                                      false, {}, {}, {}),
            34);
  EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
  bool found = false;
  EXPECT_EQ(inventory()->gll(QStringLiteral("TotalDeployTimeInSecs"), found), 0);
  EXPECT_TRUE(found);

  // Its wait ran out.
  vantis::test::StdoutCapture out;
  EXPECT_EQ(CInstallCommandExecutor::updateOSKELTimeOut(finish, true), 103);
  const std::string printedText = out.text();
  EXPECT_NE(printedText.find("OSKEL process is still running after 6 hour; timeout happened"),
            std::string::npos);
  EXPECT_NE(printedText.find("Deployment Failed"), std::string::npos);
  EXPECT_EQ(requestStatus(), "InstallFailed");
  EXPECT_EQ(messageId(), "OSKELDeploymentFailed");
}

}  // namespace

// The controller's wait may be any int of seconds: as milliseconds it never
// wraps negative.
TEST(OfflineWait, MillisecondsOfEverySecondCount) {
  struct Case {
    int seconds;
    std::int64_t milliseconds;
  };
  const Case cases[] = {{0, 0},
                        {-5, 0},
                        {30, 30000},
                        {2147483, 2147483000LL},
                        {2147484, 2147484000LL},
                        {std::numeric_limits<int>::max(), 2147483647000LL}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(CInstallCommandExecutor::offlineWaitMilliseconds(c.seconds), c.milliseconds);
  }
}

// What DEPLOY refuses to run from: an entry of the staged tree that another
// user could have changed, the folder itself included; links are not followed.
TEST(StagedTree, ClosedOnlyWhenNoEntryIsOpenToOthers) {
  const std::string folder = vantis::rootedPath(std::string("/opt/staged"));
  vantis::test::writeFile(folder + "/x64/tool", "t");
  vantis::test::writeFile(folder + "/a.rpm", "a");
  for (const std::string &path : {folder, folder + "/x64"}) ::chmod(path.c_str(), 0755);
  ::chmod((folder + "/a.rpm").c_str(), 0644);
  ::chmod((folder + "/x64/tool").c_str(), 0755);
  ASSERT_EQ(::symlink("/etc/passwd", (folder + "/link").c_str()), 0);
  const QString staging = QString::fromStdString(folder);
  EXPECT_TRUE(CInstallCommandExecutor::isStagedTreeClosed(staging));
  EXPECT_TRUE(CInstallCommandExecutor::isStagedTreeClosed(QStringLiteral("/opt/missing")));

  struct Case {
    std::string path;
    mode_t open, closed;
  };
  const Case cases[] = {{folder + "/a.rpm", 0646, 0644},
                        {folder + "/x64/tool", 0775, 0755},
                        {folder + "/x64", 0757, 0755},
                        {folder, 0775, 0755}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::chmod(c.path.c_str(), c.open), 0);
    EXPECT_FALSE(CInstallCommandExecutor::isStagedTreeClosed(staging));
    ASSERT_EQ(::chmod(c.path.c_str(), c.closed), 0);
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((folder + "/x64/tool").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(CInstallCommandExecutor::isStagedTreeClosed(staging));
  }
}
