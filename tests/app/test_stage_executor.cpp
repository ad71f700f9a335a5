// The stage executor over the facade stack and bxo-sim: its guard by
// environment, request state, a running update manager and the automatic
// mode's permission; the request-state writer under waiting and other
// schedules with failed dependencies and extra messages, as the
// controller's settings show them; and the decision on the program's own
// package with the fake rpm's installed package.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StageTestSupport.h"

using Strings = std::vector<std::string>;
using vantis::test::fileExists;
using vantis::test::kSettingsUri;
using vantis::test::writeFile;

namespace {

class StageGuardTest : public vantis::test::StageExecutorTest {};

HSharedPtr component(const QString &fileName, const QString &name = QString()) {
  HSharedPtr record = HSharedPtr::create();
  record->amm(QStringLiteral("filename"), fileName);
  record->amm(QStringLiteral("name"), name);
  return record;
}

}  // namespace

TEST_F(StageGuardTest, GuardTable) {
  struct Case {
    bool special;
    const char *operationMode;
    const char *state;
    const char *mode;
    const char *subOperation;
    bool oskelRunning;
    bool allowed;
    std::string printed;       // "" for nothing
    const char *messageAfter;  // the controller's MessageID afterwards
  };
  const std::string notAllowed = ". Staging not allowed";
  const std::vector<Case> cases = {
      {false, "Online", "staged", "OnDemand", "Deploy", false, true, "", "Before"},
      {false, "Online", "Pending", "OnDemand", "Deploy", false, true, "", "Before"},
      {false, "Online", "SCHEDULED", "OnDemand", "Deploy", false, true, "", "Before"},
      {false, "Online", "Staging", "OnDemand", "Ignore", false, false,
       "Current deploy status is Staging" + notAllowed, "Before"},
      {false, "Online", "Installing", "OnDemand", "Ignore", false, false,
       "Current deploy status is Installing" + notAllowed, "Before"},
      {false, "Online", "Activated", "OnDemand", "Ignore", false, false,
       "Current deploy status is Activated" + notAllowed, "Before"},
      {false, "Online", "StageFailed", "OnDemand", "Ignore", false, false,
       "Current deploy status is StageFailed" + notAllowed, "Before"},
      {false, "Online", "Idle", "OnDemand", "Ignore", false, false,
       "Current deploy status is Idle" + notAllowed, "Before"},
      // The automatic mode waits for the appliance's permission.
      {false, "Online", "Pending", "autostage", "Deploy", false, false, "",
       "WaitingForUpdateManagerInstruction"},
      {false, "Online", "Pending", "autostage", "Ignore", false, true, "", "Before"},
      {false, "Online", "Pending", "autostage", "StageDeploy", false, true, "", "Before"},
      {false, "Online", "Pending", "OnDemand", "Deploy", false, true, "", "Before"},
      // The environment and the operation mode must agree.
      {true, "offline", "Pending", "OnDemand", "Ignore", false, true, "", "Before"},
      {true, "Online", "Pending", "OnDemand", "Ignore", false, false,
       "Mode is recognised as Online but Environment is Offline. Command will not proceed", "Before"},
      {false, "Offline", "Pending", "OnDemand", "Ignore", false, false,
       "Mode is recognised as Offline, but the Environment is Online. Command will not proceed", "Before"},
      {false, "Online", "Pending", "autostage", "Deploy", true, false,
       "An instance of Oskel is already running. Staging not allowed", "Before"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.mode + " " + c.subOperation + " " + c.operationMode +
                 (c.special ? " special" : "") + (c.oskelRunning ? " running" : ""));
    setSettings("OperationMode", QString::fromLatin1(c.operationMode));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    setSettings("MessageID", QStringLiteral("Before"));
    setRoot("Mode", QString::fromLatin1(c.mode));
    setOskelRunning(c.oskelRunning);
    vantis::test::StdoutCapture out;
    EXPECT_EQ(executor(c.special).isCommandAllowed(), c.allowed);
    const std::string printed = out.text();
    if (c.printed.empty())
      EXPECT_TRUE(printed.empty()) << printed;
    else
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(messageId(), c.messageAfter);
    // The state itself is never changed by the guard.
    EXPECT_EQ(requestStatus(), c.state);
  }
  EXPECT_TRUE(logHas("Stage Command, Mode is recognised as Offline"));
}

TEST_F(StageGuardTest, WriterTable) {
  struct Case {
    const char *what;
    int scheduleState;  // 1 none, 4 waiting, 7 in progress
    const char *option;
    const char *state;
    RetCode code;
    bool failedDependencies;
    RetCode extra;
    QStringList extraArguments;
    const char *stateAfter;
    Strings additional;
  };
  const std::string p71 = published(71);
  const std::string p111 = published(111) + "|a.rpm,b.rpm";
  const std::string p39 = published(39) + "|/stage,2048";
  const char *retry = "StageImmediatelyAndRetryAtDeployTime";
  const std::vector<Case> cases = {
      {"staged", 1, retry, "Staged", 34, false, 112, {}, "Staged", {"<absent>"}},
      {"failed, no schedule", 1, retry, "StageFailed", 45, false, 112, {}, "StageFailed", {"<absent>"}},
      {"failed, waiting, retry", 4, retry, "StageFailed", 45, false, 112, {}, "Scheduled", {p71, "#10"}},
      {"failed, waiting, option in other case",
       4,
       "stageimmediatelyandretryatdeploytime",
       "stagefailed",
       45,
       false,
       112,
       {},
       "Scheduled",
       {p71, "#10"}},
      {"failed, waiting, other option",
       4,
       "StageAlongWithDeploy",
       "StageFailed",
       45,
       false,
       112,
       {},
       "Scheduled",
       {"<absent>"}},
      {"staged, waiting", 4, retry, "Staged", 34, false, 112, {}, "Scheduled", {"<absent>"}},
      {"activated, waiting", 4, retry, "Activated", 34, false, 112, {}, "Activated", {"<absent>"}},
      {"failed, in progress", 7, retry, "StageFailed", 45, false, 112, {}, "StageFailed", {"<absent>"}},
      {"failed dependencies", 1, retry, "StageFailed", 45, true, 112, {}, "StageFailed", {p111, "#10"}},
      {"failed dependencies, waiting", 4, retry, "StageFailed", 45, true, 112, {}, "Scheduled", {p71, "#10"}},
      {"extra message",
       1,
       retry,
       "StageFailed",
       38,
       false,
       39,
       {"/stage", "2048"},
       "StageFailed",
       {p39, "#10"}},
      {"extra message, waiting, retry",
       4,
       retry,
       "StageFailed",
       38,
       false,
       39,
       {"/stage", "2048"},
       "Scheduled",
       {p71, p39, "#10"}},
      {"failed dependencies and extra",
       1,
       retry,
       "StageFailed",
       38,
       true,
       39,
       {"/stage", "2048"},
       "StageFailed",
       {p111, p39, "#10"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HSharedPtr schedule = HSharedPtr::create();
    schedule->amm(QStringLiteral("ScheduleOptions"), QString::fromLatin1(c.option));
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule), 0);
    facade().setScheduleState(c.scheduleState);
    setSettings("RequestStatus", QStringLiteral("Staging"));
    CStageCommandExecutor &exec = executor();
    if (c.failedDependencies) {
      HIntentList failed;
      for (const char *name : {"a.rpm", "b.rpm"}) {
        HSharedPtr record = HSharedPtr::create();
        record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
        failed.append(record);
      }
      exec.setFailedDependencies(true, failed);
    }
    vantis::test::StdoutCapture out;
    EXPECT_EQ(exec.updateRequestStatus(QString::fromLatin1(c.state), QStringLiteral("The outcome"), c.code,
                                       false, c.extra, c.extraArguments, QString()),
              c.code);
    EXPECT_NE(out.text().find("The outcome"), std::string::npos);
    EXPECT_EQ(requestStatus(), c.stateAfter);
    EXPECT_EQ(messageId(), convertRetCodeToMessageID(c.code).toStdString());
    EXPECT_EQ(remoteMessages(), c.additional);
  }
  facade().setScheduleState(1);
}

// ---- The program's own package ----

TEST_F(StageGuardTest, OwnPackageNames) {
  struct Case {
    const char *name;
    bool installedOlderBuild;  // rpm holds vantis 2.9.0 of an earlier build
    bool ownPackage;
    bool allowed;
  };
  const Case cases[] = {
      {"vantis-2.10.0.linux.x86_64.rpm", false, true, true},
      {"vantis-2.9.0-1234.linux.x86_64.rpm", true, true, true},
      {"vantis-2.9.0-1234.linux.x86_64.rpm", false, true, false},
      {"vantis-2.9.0.linux.x86_64.rpm", true, true, false},
      {"vantis-2.8.9.linux.x86_64.rpm", false, true, false},
      {"VANTIS-3.0.0.LINUX.rpm", false, true, true},
      {"myvantistool.rpm", false, true, false},
      {"nic_driver-1.2.0-1.x86_64.rpm", false, false, false},
      // A newer package named outside the folder is no package of the folder.
      {"../vantis-3.0.0.linux.rpm", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CGlobal::resetVANTISRewriteFlag();
    vantis::test::removeTree(rooted("/fake/rpm/packages"));
    if (c.installedOlderBuild) setInstalledOwnPackage("2.9.0", "1000.el8");
    bool ownPackage = false;
    EXPECT_EQ(executor().isSelfUpdateAllowed(q(stage()), QString::fromLatin1(c.name), ownPackage), c.allowed);
    EXPECT_EQ(ownPackage, c.ownPackage);
  }
  EXPECT_TRUE(logHas("Available VANTIS component is vantis-3.0.0.linux.rpm"));
  EXPECT_TRUE(logHas("product version is 2.10.0"));
  QString name, version;
  EXPECT_EQ(executor().getCompNameAndVersion(QStringLiteral("vantis-3.0.0.linux.rpm"), name, version), 0);
  EXPECT_TRUE(name.isEmpty() && version.isEmpty());
}

TEST_F(StageGuardTest, OwnPackageStaysOrGoes) {
  const QString folder = q(stage());
  ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);

  // A newer package found among the records stays, named for the caller.
  {
    HIntentList records{component("a.dcexe"), component(QString()),
                        component("vantis-2.10.0.linux.x86_64.rpm")};
    bool selfUpdate = true, ownPackage = true;
    QString own;
    EXPECT_TRUE(executor().selfUpgradeCalculate(selfUpdate, own, records, folder, ownPackage));
    EXPECT_EQ(own.toStdString(), "vantis-2.10.0.linux.x86_64.rpm");
    EXPECT_TRUE(selfUpdate);
    EXPECT_EQ(records.size(), 3);
    EXPECT_TRUE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
  }
  // An older one named by the caller is deleted and its record (another
  // case) taken out.
  {
    writeFile(stage() + "/vantis-2.8.9.linux.x86_64.rpm", "old");
    writeFile(stage() + "/a.dcexe", "a");
    HIntentList records{component("a.dcexe"), component("VANTIS-2.8.9.LINUX.X86_64.RPM")};
    bool selfUpdate = true, ownPackage = true;
    QString own = QStringLiteral("vantis-2.8.9.linux.x86_64.rpm");
    EXPECT_FALSE(executor().selfUpgradeCalculate(selfUpdate, own, records, folder, ownPackage));
    EXPECT_FALSE(selfUpdate);
    EXPECT_TRUE(ownPackage);  // only step 1 clears it
    EXPECT_FALSE(fileExists(stage() + "/vantis-2.8.9.linux.x86_64.rpm"));
    EXPECT_TRUE(fileExists(stage() + "/a.dcexe"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
  }
  // No own package among the records: the flags go, nothing is deleted.
  {
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
    HIntentList records{component("a.dcexe")};
    bool selfUpdate = true, ownPackage = true;
    QString own;
    EXPECT_FALSE(executor().selfUpgradeCalculate(selfUpdate, own, records, folder, ownPackage));
    EXPECT_TRUE(own.isEmpty());
    EXPECT_FALSE(selfUpdate);
    EXPECT_FALSE(ownPackage);
    EXPECT_EQ(records.size(), 1);
    EXPECT_TRUE(fileExists(stage() + "/a.dcexe"));
    EXPECT_FALSE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
    EXPECT_TRUE(logHas("Unable to find the higher version of vantis component in the staging directory"));
  }
  // A newer package that the report names outside the folder never stays:
  // the deploy would install it from there.
  {
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
    writeFile(rooted("/vantis-9.9.9.linux.x86_64.rpm"), "outside");
    for (const QString &given : {QString(), QStringLiteral("../vantis-9.9.9.linux.x86_64.rpm")}) {
      SCOPED_TRACE(given.toStdString());
      HIntentList records{component("../vantis-9.9.9.linux.x86_64.rpm")};
      bool selfUpdate = true, ownPackage = false;
      QString own = given;
      EXPECT_FALSE(executor().selfUpgradeCalculate(selfUpdate, own, records, folder, ownPackage));
      EXPECT_FALSE(selfUpdate);
      EXPECT_FALSE(ownPackage);
      EXPECT_FALSE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
      EXPECT_TRUE(fileExists(rooted("/vantis-9.9.9.linux.x86_64.rpm")));
    }
    EXPECT_TRUE(logHas("Component name ../vantis-9.9.9.linux.x86_64.rpm is not a plain file name"));
  }
  // A name that climbs out of the folder is never deleted.
  {
    writeFile(rooted("/vantis-2.0.0.linux.x86_64.rpm"), "outside");
    HIntentList records{component("../vantis-2.0.0.linux.x86_64.rpm")};
    bool selfUpdate = true, ownPackage = false;
    QString own = QStringLiteral("../vantis-2.0.0.linux.x86_64.rpm");
    EXPECT_FALSE(executor().selfUpgradeCalculate(selfUpdate, own, records, folder, ownPackage));
    EXPECT_TRUE(fileExists(rooted("/vantis-2.0.0.linux.x86_64.rpm")));
    EXPECT_TRUE(logHas("VANTIS component ../vantis-2.0.0.linux.x86_64.rpm is not a plain file name"));
  }
}
