// DEPLOY and DEPLOYREBOOT up to the update manager's deploy run, over the
// facade stack, bxo-sim, the stand-in update manager in a folder the bundle
// builder staged, and the fakes ps, esxcli and rpm: the guard, the failures
// before the run (staging folder, files, versions, an old report that stays),
// the stage step of a pending or retried request, and the self-update of the
// program's own package.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>
#include <vector>

#include "InstallTestSupport.h"
#include "oskel/CQORVAOSKELAdapter.h"

namespace {

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::writeFile;

class InstallGuardTest : public vantis::test::InstallExecutorTest {
 protected:
  // The guard's answer with stdout captured.
  bool allowed(bool rebootAfterDeploy = false, bool specialEnvironment = false) {
    CInstallCommandExecutor &deploy = executor(rebootAfterDeploy, specialEnvironment);
    vantis::test::StdoutCapture out;
    const bool answer = deploy.isCommandAllowed();
    m_output = out.text();
    return answer;
  }
  // A controller in the high security state in place of the fixture's, with
  // the program's stored login, and the request staged on it.
  void useHighSecurityController() {
    teardownStack();
    const std::string users = rooted("/sim-users");
    writeFile(users, "admin Sup3rSecret-pw\n");
    m_sim = std::make_unique<BxoSimHarness>(
        std::vector<std::string>{"--generation", "5", "--security-state", "4", "--users", users});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_TRUE(m_sim->controlOk("rest-account admin Sup3rSecret-pw"));
    vantis::test::removeTree(m_folder);
    ASSERT_EQ(CRISAdapter(QString::fromStdString(m_appDir), false, true)
                  .saveBxoCredentials("admin", "Sup3rSecret-pw"),
              0);
    build();
    ASSERT_EQ(m_rest->readBxoCredentials(), 0);
    ASSERT_EQ(facade().initializeQORVAVANTISNS(true), 0) << m_log.text();
    prepare();
  }
};

TEST_F(InstallGuardTest, Environment) {
  struct Case {
    const char *name;
    bool special;
    const char *operationMode;
    bool allowed;
    const char *printed;
  };
  const Case cases[] = {
      {"special environment online", true, "Online", false,
       "Mode is recognised as Online but Environment is Offline. Command will not proceed"},
      {"special environment, lower case", true, "offline", false,
       "Mode is recognised as Online but Environment is Offline. Command will not proceed"},
      {"special environment offline", true, "Offline", true, ""},
      {"offline outside the special environment", false, "Offline", false,
       "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
      {"online", false, "Online", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setSettings("OperationMode", QString::fromLatin1(c.operationMode));
    setRoot("Verify", QStringLiteral("autoVerify"));
    EXPECT_EQ(allowed(false, c.special), c.allowed);
    EXPECT_TRUE(printed(c.printed)) << m_output;
    // Only the accepted special environment turns the verification off.
    EXPECT_EQ(rootText("Verify"), c.special && c.allowed ? "noVerify" : "autoVerify");
  }
  // A refusal without an update manager running ends with 15 and no state.
  setSettings("OperationMode", QStringLiteral("Online"));
  EXPECT_EQ(run(false, true), 15);
  EXPECT_EQ(requestStatus(), "Staged");
  EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallGuardTest, RequestStatesModesAndARunningUpdateManager) {
  struct Case {
    const char *name;
    const char *state, *mode, *subOperation;
    bool rebootAfterDeploy, allowed;
    const char *message;  // the message written, "" for none
  };
  const Case cases[] = {
      {"staged", "Staged", "OnDemand", "Ignore", false, true, ""},
      {"pending", "pending", "OnDemand", "Ignore", false, true, ""},
      {"scheduled", "Scheduled", "OnDemand", "Ignore", false, true, ""},
      {"installing", "Installing", "OnDemand", "Ignore", false, false, ""},
      {"deploy after the deploy", "InstalledPendingReboot", "OnDemand", "Ignore", false, false, ""},
      {"deploy and reboot after the deploy", "InstalledPendingReboot", "OnDemand", "Ignore", true, true, ""},
      {"automatic mode told to reboot", "Staged", "autodeploy", "Reboot", false, false,
       "WaitingForUpdateManagerInstruction"},
      {"automatic mode below deploy", "Staged", "autostage", "Stage", false, false,
       "HigherVANTISModeIsNeeded"},
      {"automatic mode told to deploy", "Staged", "AutoDeployReboot", "Deploy", false, true, ""},
      {"automatic mode ignoring the manager", "Staged", "autostage", "Ignore", false, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setSettings("MessageID", QStringLiteral("Before"));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    setRoot("Mode", QString::fromLatin1(c.mode));
    EXPECT_EQ(allowed(c.rebootAfterDeploy), c.allowed);
    EXPECT_EQ(requestStatus(), c.state) << "the guard keeps the state";
    EXPECT_EQ(messageId(), *c.message != '\0' ? c.message : "Before");
    const bool stateRefused = !c.allowed && *c.message == '\0';
    EXPECT_EQ(printed(std::string("Current deploy status is ") + c.state + ". Deployment not allowed"),
              stateRefused)
        << m_output;
  }

  setSettings("RequestStatus", QStringLiteral("Staged"));
  setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
  setRoot("Mode", QStringLiteral("OnDemand"));
  setOskelRunning(true);
  EXPECT_EQ(run(), 50);
  EXPECT_TRUE(printed("An instance of OSKEL is already running. Deployment not allowed"));
  EXPECT_EQ(remoteMessages(), (std::vector<std::string>{published(50), "#10"}));
  EXPECT_EQ(requestStatus(), "Staged");
  EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallGuardTest, DeployRebootAfterTheDeployOnlyRebootsAndGathersLogs) {
  setSettings("RequestStatus", QStringLiteral("InstalledPendingReboot"));
  setFlag("SaveLogs", true);
  EXPECT_EQ(run(true), 34) << m_output;
  EXPECT_EQ(reboots(), 1);
  EXPECT_EQ(m_stage->runs, 0);
  EXPECT_EQ(deployRuns(), 0);
  EXPECT_EQ(gatheredArchives().size(), 1u);
}

TEST_F(InstallGuardTest, FailuresBeforeTheRun) {
  struct Case {
    const char *name;
    std::function<void(InstallGuardTest &)> arrange;
    int result;
    const char *message;
    const char *error;
  };
  const std::string details = CQORVAOSKELAdapter::getPathToInstallDetailsXML(false).toStdString();
  const Case cases[] = {
      {"a missing file of the update manager",
       [](InstallGuardTest &) { ::unlink(rooted("/stage/x64/qorvaoskel_service_x64").c_str()); }, 79,
       "InstallFailedDueToMissingFiles",
       "Deployment failed due to missing OSKEL files/components in the staging directory"},
      {"a staged component gone", [](InstallGuardTest &) { ::unlink(rooted("/stage/b.rpm").c_str()); }, 79,
       "InstallFailedDueToMissingFiles", "Deployment failed due to missing OSKEL"},
      {"an update manager too old", [](InstallGuardTest &) { scenario("{\"version\":\"Oskel 7.3.9\"}"); }, 49,
       "QORVAOSKELVersionMismatch", "Version of OSKEL in the baseline ISO is lower than 7.4; Deploy Failed"},
      {"an install-details report that cannot be removed",
       [&details](InstallGuardTest &) { makeDirs(details + "/in-the-way"); }, 48,
       "QORVAOSKELDeploymentFailed", "Deployment Failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.arrange(*this);
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(statesWritten(), (std::vector<std::string>{"Installing", "InstallFailed"}));
    EXPECT_EQ(messageId(), c.message);
    EXPECT_TRUE(printed(c.error)) << m_output;
    EXPECT_EQ(deployRuns(), 0);
  }
  EXPECT_TRUE(logHas("Failed to remove " + details));

  // A local inventory that cannot be read: the start time is not written
  // over the controller's inventory, which keeps the staged components.
  prepare();
  writeFile(localPath("CSystemInventory"), "{}");
  EXPECT_EQ(run(), 79);
  const HSharedPtr kept = inventory();
  ASSERT_FALSE(kept.isNull());
  bool found = false;
  EXPECT_EQ(kept->ghl(QStringLiteral("ComponentInventory"), found).size(), 2);
  EXPECT_TRUE(logHas("the deploy start time is not saved"));

  // The staging folder named in the detail message.
  prepare();
  setRoot("StagingDirectory", QStringLiteral("/nowhere"));
  EXPECT_EQ(run(), 51);
  EXPECT_EQ(requestStatus(), "InstallFailed");
  EXPECT_EQ(messageId(), "StagingDirectoryValidationFailed");
  EXPECT_EQ(remoteMessages(), (std::vector<std::string>{published(52) + "|/nowhere", "#10"}));
  EXPECT_TRUE(printed("Staging directory does not exists; deploy failed"));
}

TEST_F(InstallGuardTest, VersionQueriesThatDoNotAnswer) {
  // The query's 300 s limit is a tenth of a second under the scale of 3000.
  for (const bool debranded : {false, true}) {
    SCOPED_TRACE(debranded ? "debranded" : "branded");
    prepare(debranded ? std::vector<std::string>{"--debranded"} : std::vector<std::string>{});
    ::setenv("VANTIS_TIME_SCALE", "3000", 1);
    scenario("{\"version_hang\":true}");
    const int expected = debranded ? 101 : 46;
    EXPECT_EQ(run(), expected);
    EXPECT_EQ(requestStatus(), "InstallFailed");
    EXPECT_EQ(messageId(), debranded ? "OSKELExecutionError" : "QORVAOSKELExecutionError");
    EXPECT_TRUE(printed("Unable to execute OSKEL to verify OSKEL version; Deploy Failed"));
    // The debranded edition names its own failure of an old report too.
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    const std::string details = CQORVAOSKELAdapter::getPathToInstallDetailsXML(debranded).toStdString();
    scenario("{}");
    makeDirs(details + "/in-the-way");
    setSettings("RequestStatus", QStringLiteral("Staged"));
    EXPECT_EQ(run(), debranded ? 103 : 48);
    EXPECT_EQ(messageId(), debranded ? "OSKELDeploymentFailed" : "QORVAOSKELDeploymentFailed");
  }
  EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallGuardTest, OldUpdateManagerInAHigherSecurityState) {
  useHighSecurityController();
  scenario("{\"version\":\"Oskel 8.0.0\"}");
  EXPECT_EQ(run(), 108);
  EXPECT_EQ(requestStatus(), "InstallFailed");
  EXPECT_EQ(messageId(), "OSKELVersionMismatchInHighSecurityMode");
  EXPECT_TRUE(printed("in higher security modes, the minimum required version of OSKEL is 8.1.0"));
  EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallGuardTest, StageStep) {
  // A pending request is staged first; the deploy goes on after 2, 3, 4 or 34.
  setSettings("RequestStatus", QStringLiteral("Pending"));
  m_stageResult = 45;
  EXPECT_EQ(run(), 45);
  EXPECT_EQ(m_stage->runs, 1);
  EXPECT_TRUE(printed("Staging failed; could not proceed to deploy"));
  EXPECT_EQ(deployRuns(), 0);
  m_stageResult = 0;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(printed("Staging failed; could not proceed to deploy"));

  // Nothing to install: the stage leaves the request pending.
  m_stageResult = 4;
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(m_stage->stateSeen, "Pending");
  EXPECT_EQ(deployRuns(), 0);

  // A scheduled request is staged again only when its retry is pending.
  struct Case {
    const char *name;
    std::vector<RetCode> messages;
    int stageRuns;
  };
  const Case cases[] = {{"retry pending", {114, 71}, 1}, {"no retry", {114}, 0}};
  m_stageResult = 34;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    setSettings("RequestStatus", QStringLiteral("Scheduled"));
    HIntentList ids = CCommandExecutor::getAdditionalMessageIdsPtr(
        QList<RetCode>(c.messages.begin(), c.messages.end()), {}, QString());
    ASSERT_EQ(facade().setHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"), ids),
              0);
    EXPECT_EQ(run(), 34) << m_output;
    EXPECT_EQ(m_stage->runs, c.stageRuns);
    EXPECT_EQ(deployRuns(), 1);
    EXPECT_EQ(requestStatus(), "Activated");
  }

  // Staged, but the appliance allows only the stage: its wait is written.
  prepare();
  setRoot("Mode", QStringLiteral("autodeploy"));
  setSettings("UpdateSubOperationAllowed", QStringLiteral("Stage"));
  EXPECT_EQ(run(), 34);
  EXPECT_EQ(requestStatus(), "Staged");
  EXPECT_EQ(messageId(), "WaitingForUpdateManagerInstruction");
  EXPECT_TRUE(logHas("Deploy is not performed since the updatesuboperationallowed is Stage"));
  EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallGuardTest, SelfUpdate) {
  const std::string own = "vantis-2.9.1-1.linux.x86_64.rpm";
  prepare({"--own-package", "2.9.1-1"});
  setRoot("VANTISCompName", QString::fromStdString(own));
  ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
  // Signed with a known key and the key package recorded as installed.
  writeFile(rooted("/opt/vantis/.GPGimportkeys"), "");
  ASSERT_EQ(CSecurityUtilityLinux().importKnownComponentKeys(), 0);

  setRoot("SelfUpdateStatus", QStringLiteral("Pending"));
  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_EQ(rootText("SelfUpdateStatus"), "InProgress");
  EXPECT_TRUE(printed("Another version of VANTIS is about to get deployed"));
  EXPECT_EQ(requestStatus(), "Staged");
  EXPECT_EQ(statesWritten(), std::vector<std::string>{});
  EXPECT_EQ(deployRuns(), 0);

  // Under way already: nothing more.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(logHas("Self-update is in progress; doing nothing"));
  EXPECT_EQ(requestStatus(), "Staged");

  // A name that leads out of the staging folder is refused even when the
  // package it reaches is signed.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(rooted("/elsewhere"))));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(rooted("/stage/" + own)),
                          QString::fromStdString(rooted("/elsewhere/" + own))));
  setRoot("VANTISCompName", QString::fromStdString("../elsewhere/" + own));
  setRoot("SelfUpdateStatus", QStringLiteral("Pending"));
  EXPECT_EQ(run(), 80);
  EXPECT_EQ(requestStatus(), "InstallFailed");
  EXPECT_EQ(rootText("SelfUpdateStatus"), "Pending");
  EXPECT_EQ(deployRuns(), 0);
  setRoot("VANTISCompName", QString::fromStdString(own));
  setSettings("RequestStatus", QStringLiteral("Staged"));

  // An unsigned package of the same name is not installed.
  writeFile(rooted("/stage/" + own),
            "Name: vantis\nVersion: 2.9.1\nRelease: 1\nSignature: (none)\nSummary: not the maker's\n");
  setRoot("SelfUpdateStatus", QStringLiteral("Pending"));
  EXPECT_EQ(run(), 80);
  EXPECT_EQ(requestStatus(), "InstallFailed");
  EXPECT_EQ(messageId(), "CompSecurityVerficationFailed");
  EXPECT_TRUE(printed("Signature verification of components failed; Staging Failed"));
  EXPECT_EQ(rootText("SelfUpdateStatus"), "Pending");
  EXPECT_EQ(deployRuns(), 0);
}

}  // namespace
