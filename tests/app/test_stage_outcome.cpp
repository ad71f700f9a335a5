// The stage command's component phase and outcome, against bxo-sim with
// builder bundles as real images and the stand-in update manager: the
// outcome table, the time budget of the staging run, the direct deploy and
// the self-update fields, the system inventory and what the staging folder
// holds afterwards.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include "StageRunSupport.h"
#include "oskel/OskelBuildData.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::writeFile;

namespace {

class StageOutcomeTest : public vantis::test::StageRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StageRunTest::SetUp());
    setRoot("Mode", QStringLiteral("OnDemand"));
    setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
    facade().setScheduleState(1);
  }
  void TearDown() override {
    facade().setScheduleState(1);
    StageRunTest::TearDown();
  }
  void scenario(const std::string &json) {
    makeDirs(rooted("/fake/oskel"));
    writeFile(rooted("/fake/oskel/scenario.json"), json);
  }
  std::string inventoryText(const char *member) const { return remoteText(vantis::test::kInventoryUri, member); }
  bool staged(const std::string &name) const { return fileExists(staging() + "/" + name); }
  // The stand-in's staging runs.
  int stageRuns() const {
    const std::string log = rooted("/fake/oskel/calls.log");
    if (!fileExists(log)) return 0;
    const std::string text = readFile(log);
    int n = 0;
    for (auto at = text.find("stageinputfile.txt"); at != std::string::npos;
         at = text.find("stageinputfile.txt", at + 1))
      ++n;
    return n;
  }
};

struct OutcomeCase {
  const char *name;
  std::vector<std::string> options;
  std::function<void(const std::string &tree)> change;
  std::string scenario;
  const char *mode;
  const char *subOperation;
  bool waitingSchedule;
  const char *timeScale;
  int result;
  const char *state;
  const char *messageId;
  std::string printed;
  std::string notPrinted;
};

}  // namespace

TEST_F(StageOutcomeTest, OutcomeTable) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  const auto none = [](const std::string &) {};
  const std::string reason = vantis::oskel::signatureValidationReason().toStdString();
  const std::string failedStage =
      "{\"stage\":{\"exit\":252,\"execution_details\":{\"startuperror\":true,"
      "\"error_code\":\"OSKEL.1.0.StageError\"}}}";
  const std::vector<OutcomeCase> cases = {
      {"staged", {}, none, "", "OnDemand", "Ignore", false, "100", 34, "Staged", "Success", "Staged 5 components to [", ""},
      {"staged, autostage advice", {}, none, "", "AutoStage", "StageDeploy", false, "100", 83, "Staged",
       "HigherVANTISModeIsNeeded", "Staged 5 components", ""},
      {"staged in autodeploy", {}, none, "", "autodeploy", "StageDeploy", false, "100", 34, "Staged", "Success",
       "Staged 5 components", ""},
      {"bundle without components", {"--no-components"}, none, "", "OnDemand",
       "Ignore", false, "100", 34, "Activated", "Success",
       "Moving the firmware Install state to activated as the server is up-to-date", "No applicable components found"},
      {"nothing applicable", {}, none, "{\"stage\":{\"needs_install\":[]}}", "OnDemand", "Ignore", false, "100", 34,
       "Activated", "Success", "No applicable components found", "Staged"},
      {"applicable copy fails", {}, none, "{\"stage\":{\"needs_install\":[\"missing-1.0-1.x86_64.rpm\"],\"failed_dependencies\":[{\"filename\":"
       "\"x.rpm\",\"name\":\"X\",\"version\":\"2\",\"reason\":\"needs z\"}]}}",
       "OnDemand", "Ignore", false, "100", 45, "StageFailed", "FileCopyError",
       "Components could not be copied to staging directory/swpackages; Staging Failed", ""},
      {"component verification", {},
       [](const std::string &t) { writeFile(t + "/packages/raid_driver-3.1.0-2.x86_64.rpm", "changed"); }, "",
       "OnDemand", "Ignore", false, "100", 80, "StageFailed", "CompSecurityVerficationFailed",
       "Signature verification of components failed; Staging Failed", "Staged"},
      {"inventory reports a signature failure", {}, none,
       "{\"stage\":{\"failed_dependencies\":[{\"filename\":\"nic_driver-1.2.0-1.x86_64.rpm\",\"name\":\"N\","
       "\"version\":\"1\",\"reason\":\"" + reason + "\"}]}}",
       "OnDemand", "Ignore", false, "100", 80, "StageFailed", "CompSecurityVerficationFailed",
       "Signature verification of components failed; Staging Failed", ""},
      // The staging run hangs until the two hours have passed (24 s here);
      // the version query before it still has a second of its own.
      {"time-out", {}, none, "{\"stage\":{\"hang\":true}}", "OnDemand", "Ignore", false, "300", 55, "StageFailed",
       "StagingTimeOutOccurred",
       "OSKEL Inventory could not be completed successfully because of time out occured; Staging Failed", ""},
      {"stage failed, branded", {}, none, failedStage, "OnDemand", "Ignore", false, "100", 47, "StageFailed",
       "QORVAOSKELInventoryFailed", "OSKEL Inventory could not be completed successfully; Staging Failed", ""},
      {"stage failed, debranded", {"--debranded"}, none, failedStage, "OnDemand", "Ignore", false, "100", 102,
       "StageFailed", "OSKELInventoryFailed", "OSKEL Inventory could not be completed successfully; Staging Failed",
       ""},
      {"waiting schedule", {}, none, failedStage, "OnDemand", "Ignore", true, "100", 47, "Scheduled",
       "QORVAOSKELInventoryFailed", "OSKEL Inventory could not be completed successfully; Staging Failed", ""},
  };
  for (const OutcomeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VANTIS_TIME_SCALE", c.timeScale, 1);
    removeTree(rooted("/fake/oskel"));
    if (!c.scenario.empty()) scenario(c.scenario);
    setSettings("RequestStatus", QStringLiteral("Pending"));
    setRoot("Mode", QString::fromLatin1(c.mode));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    if (c.waitingSchedule) {
      HSharedPtr schedule = HSharedPtr::create();
      schedule->amm(QStringLiteral("ScheduleOptions"), QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
      ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule), 0);
    }
    facade().setScheduleState(c.waitingSchedule ? 4 : 1);
    insertBundle(c.options, c.change);
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(requestStatus(), c.state);
    EXPECT_EQ(messageId(), c.messageId);
    EXPECT_TRUE(printed(c.printed)) << m_printed;
    if (!c.notPrinted.empty()) {
      EXPECT_FALSE(printed(c.notPrinted)) << m_printed;
    }
    EXPECT_EQ(ejects(), 1);
    const std::string name = c.name;
    if (name == "bundle without components") {
      EXPECT_EQ(stageRuns(), 0);
      EXPECT_FALSE(printed("Signature verification"));
    }
    if (c.result == 80) {
      EXPECT_TRUE(QDir(q(staging())).isEmpty()) << name;
    }
    if (name == "inventory reports a signature failure") {
      EXPECT_EQ(inventoryText("StageStartTime"), "");
    }
    if (c.result == 47 || c.result == 102) {
      // The update manager's message and the failed dependency travel with the outcome.
      bool found = false;
      for (const std::string &m : remoteMessages()) found = found || m.find("OSKEL.1.0.StageError") != std::string::npos;
      EXPECT_TRUE(found);
      if (c.waitingSchedule) {
        EXPECT_EQ(additional(71), published(71));
      }
    }
    // A failed stage with failed dependencies names them.
    if (c.result == 45) {
      EXPECT_EQ(additional(111), published(111) + "|x.rpm");
    }
  }
}

TEST_F(StageOutcomeTest, StagingRunBudget) {
  struct Case {
    long long remaining;
    int limit;
  };
  for (const Case &c : {Case{300000, 0}, Case{300001, 300001}, Case{0, 0}, Case{-5, 0}, Case{7200000, 7200000}}) {
    SCOPED_TRACE(c.remaining);
    EXPECT_EQ(CStageCommandExecutor::stagingRunLimit(c.remaining), c.limit);
  }
}

TEST_F(StageOutcomeTest, StagedInventoryAndFolder) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  insertBundle({"--version", "2025.03.0"});
  ASSERT_EQ(run(), 34) << m_printed;
  // The update manager, the applicable components with their side files
  // and configuration folders; no discovery copies, database or bundle file.
  for (const char *name : {"x64/qorvaoskel_bin_x64", "OSKELRegistryEN.json", "nic_driver-1.2.0-1.x86_64.rpm",
                           "nic_driver-1.2.0-1.x86_64.compsig", "bf100001.dcexe", "bf100001_conf"})
    EXPECT_TRUE(staged(name)) << name;
  EXPECT_FALSE(staged("db"));
  EXPECT_EQ(remoteText(vantis::test::kSettingsUri, "UriBaselineVersion").empty(), false);
  EXPECT_TRUE(std::regex_match(inventoryText("StageStartTime"), std::regex("[0-9]{14}")));
  EXPECT_TRUE(std::regex_match(inventoryText("StageEndTime"), std::regex("[0-9]{14}")));
  EXPECT_LE(inventoryText("StageStartTime"), inventoryText("StageEndTime"));
  // The whole seconds between the two times.
  const QString timeFormat = QStringLiteral("yyyyMMddhhmmss");
  const long long between =
      QDateTime::fromString(q(inventoryText("StageStartTime")), timeFormat)
          .secsTo(QDateTime::fromString(q(inventoryText("StageEndTime")), timeFormat));
  bool found = false;
  const HSharedPtr written = stored(vantis::test::kInventoryUri);
  ASSERT_FALSE(written.isNull());
  const long long total = written->gll(QStringLiteral("TotalStageTimeInSecs"), found);
  EXPECT_TRUE(found);
  EXPECT_GE(total, between - 1);
  EXPECT_LE(total, between);
  // The bundle's version as the bundle file gives it, also in the settings.
  EXPECT_EQ(inventoryText("BundleVersion").rfind("2025.03.0", 0), 0u) << inventoryText("BundleVersion");
  EXPECT_EQ(inventoryText("BundleVersion"), remoteText(vantis::test::kSettingsUri, "UriBaselineVersion"));
  EXPECT_TRUE(std::regex_match(inventoryText("BxoVersion"), std::regex("Bxo4 [0-9]+\\.[0-9]{2}")))
      << inventoryText("BxoVersion");
  QString osName, osVersion;
  CGlobal::getOSDetails(osName, osVersion);
  EXPECT_EQ(inventoryText("OSVersion"), (osName + " " + osVersion).toStdString());
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "IsSelfUpdate"), "false");

  // The controller's status cannot be read: the version is empty, the
  // inventory is written all the same.
  setSettings("RequestStatus", QStringLiteral("Pending"));
  insertBundle();
  ASSERT_TRUE(m_sim->controlOk("fault error command=0x0002 count=50"));
  EXPECT_EQ(run(), 34) << m_printed;
  ASSERT_TRUE(m_sim->controlOk("faults-clear"));
  EXPECT_EQ(inventoryText("BxoVersion"), "");
  EXPECT_NE(inventoryText("StageStartTime"), "");
}

TEST_F(StageOutcomeTest, DirectDeployStagesTheInstallSetWithoutAStagingRun) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  HSharedPtr entry = HSharedPtr::create();
  entry->amm(QStringLiteral("InstallComponent"), QStringLiteral("nic_driver-1.2.0-1.x86_64.rpm"));
  ASSERT_EQ(facade().setHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallSet"), HIntentList{entry}), 0);
  ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"), true), 0);
  setRoot("VANTISCompName", QStringLiteral(""));
  insertBundle();
  EXPECT_EQ(run(), 34) << m_printed;
  EXPECT_EQ(requestStatus(), "Staged");
  EXPECT_TRUE(printed("Staged 1 components to [" + staging() + "]"));
  EXPECT_EQ(stageRuns(), 0);
  EXPECT_TRUE(logHas("ISSELFUPDATE=false VANTISCOMPNAME="));
  EXPECT_TRUE(staged("nic_driver-1.2.0-1.x86_64.rpm"));
  // The self-update fields came from the root data set and stay as they are.
  EXPECT_EQ(countWrites(vantis::test::kRootUri, "IsSelfUpdate"), 0);
}

TEST_F(StageOutcomeTest, SaveLogsGathersAfterFailureAndSuccess) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  const auto gatherings = [this] {
    const std::string log = rooted("/fake/oskel/calls.log");
    const std::string text = fileExists(log) ? readFile(log) : std::string();
    int n = 0;
    for (auto at = text.find("gatherlogs"); at != std::string::npos; at = text.find("gatherlogs", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"), true), 0);
  insertBundle({}, [](const std::string &tree) { writeFile(tree + "/packages/x64/qorvaoskel_service_x64", "changed"); });
  EXPECT_EQ(run(), 73);
  // The failed run's staging folder was emptied: the program's own script gathers.
  EXPECT_TRUE(logHas("gatherlogs"));
  setSettings("RequestStatus", QStringLiteral("Pending"));
  const int before = gatherings();
  insertBundle();
  EXPECT_EQ(run(), 34);
  EXPECT_GT(gatherings(), before);
}

TEST_F(StageOutcomeTest, NewerOwnPackageLeavesTheSelfUpdateFields) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  scenario("{\"stage\":{\"needs_install\":[\"nic_driver-1.2.0-1.x86_64.rpm\",{\"filename\":"
           "\"vantis-9.9.9-1.linux.x86_64.rpm\",\"name\":\"Vantiss agent\",\"version\":\"9.9.9\","
           "\"installedversion\":\"2.9.0\"}]}}");
  setInstalledOwnPackage("2.9.0", "1");
  insertBundle({"--own-package", "9.9.9-1"});
  EXPECT_EQ(run(), 34);
  EXPECT_TRUE(printed("Staged 2 components to [" + staging() + "]"));
  EXPECT_TRUE(staged("vantis-9.9.9-1.linux.x86_64.rpm"));
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "IsSelfUpdate"), "true");
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "VANTISCompName"), "vantis-9.9.9-1.linux.x86_64.rpm");
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "SelfUpdateStatus"), "Pending");
}

TEST_F(StageOutcomeTest, SelfUpdateFieldsOfAStagedOutcome) {
  struct Case {
    const char *name;
    bool directDeploy, selfUpdate, ownPackage;
    bool flagWritten;  // IsSelfUpdate, which held the other value before
    bool named;        // VANTISCompName and SelfUpdateStatus written
  };
  const Case cases[] = {
      {"own package staged", false, true, true, true, true},
      {"own package not in the staging folder", false, true, false, true, false},
      {"no self update", false, false, true, true, false},
      {"direct deploy keeps the root's flag", true, true, true, false, true},
  };
  const QString own = QStringLiteral("vantis-9.9.9-1.linux.x86_64.rpm");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"), c.directDeploy), 0);
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), !c.selfUpdate), 0);
    setRoot("VANTISCompName", QString());
    setRoot("SelfUpdateStatus", QStringLiteral("None"));
    stager().recordSelfUpdate(c.selfUpdate, c.ownPackage, own);
    const std::string root = vantis::test::kRootUri;
    EXPECT_EQ(remoteText(root, "IsSelfUpdate"), (c.flagWritten == c.selfUpdate) ? "true" : "false");
    EXPECT_EQ(remoteText(root, "VANTISCompName"), c.named ? own.toStdString() : "");
    EXPECT_EQ(remoteText(root, "SelfUpdateStatus"), c.named ? "Pending" : "None");
  }
}

TEST_F(StageOutcomeTest, WhereTheUpdateManagerReadsTheComponents) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  struct Case {
    const char *name;
    std::vector<std::string> options;
    bool withDatabase;
    bool fromBundle;  // the staging run reads the components in the mounted bundle
    const char *rootVariable;
  };
  const Case cases[] = {
      // The list read from the database copy: the bundle is the source.
      {"branded with a database", {}, true, true, "QORVAOSKEL_ROOT"},
      {"branded without a database", {}, false, false, "QORVAOSKEL_ROOT"},
      {"debranded", {"--debranded"}, true, true, "OSKEL_ROOT"},
  };
  const std::string bundle = rooted("/media/qorvavantisvmediaiso/packages");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(rooted("/fake/oskel"));
    setSettings("RequestStatus", QStringLiteral("Pending"));
    insertBundle(c.options, [&](const std::string &tree) {
      if (!c.withDatabase) removeTree(tree + "/packages/db");
    });
    ASSERT_EQ(run(), 34) << m_printed;
    // The environment of the update manager's staging run.
    std::string env;
    for (const QString &n : QDir(q(rooted("/fake/oskel/runs"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const std::string folder = rooted("/fake/oskel/runs/") + n.toStdString();
      if (readFile(folder + "/argv").find("stageinputfile.txt") != std::string::npos) env = readFile(folder + "/env");
    }
    const std::string source = c.fromBundle ? bundle : staging();
    EXPECT_NE(env.find(std::string("\"") + c.rootVariable + "\": \"" + source + "\""), std::string::npos) << env;
    // The database copy served the discovery only.
    EXPECT_FALSE(staged("db"));
    const bool debranded = std::string(c.rootVariable) == "OSKEL_ROOT";
    for (const char *file : {"bxorest_pask.so", "bxorest", "bxorest.conf", "redfish.conf"})
      EXPECT_EQ(staged(std::string("x64/rest/") + file), debranded) << file;
  }
}
