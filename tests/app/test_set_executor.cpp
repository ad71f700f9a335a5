// The set executor over the facade stack and bxo-sim: what each record
// stores and reports when applied in list order (the self-update keys, the
// option words, the baseline and the controller's queue, the import's mode
// rewrite, the reboot keys), the staging folder's move, the result and the
// backup of the command line and of an import, and a settings write that fails.

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "LockHolderSupport.h"
#include "SetTestSupport.h"
#include "StagingFolderMark.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::SetRecords;
using vantis::test::writeFile;

namespace {

std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

class SetTest : public vantis::test::SetExecutorTest {
 protected:
  // A member of the local copies: "R:Member" of the root, "S:Member" of the
  // settings, "S:Record.Member" of a nested settings record.
  std::string member(const std::string &where) {
    const bool root = where.rfind("R:", 0) == 0;
    const std::string name = where.substr(2);
    const auto dot = name.find('.');
    if (dot == std::string::npos) return root ? rootMember(name.c_str()) : setting(name.c_str());
    const HSharedPtr nested =
        facade().getHIntent(QORVATOOLS_SETTINGS_NS, QString::fromStdString(name.substr(0, dot)));
    bool found = false;
    return nested.isNull() ? "<none>"
                           : nested->gs(QString::fromStdString(name.substr(dot + 1)), found).toStdString();
  }
  // The local root copy with this staging folder, as an older version or
  // the controller may have left it (the store's own check would refuse it).
  void storeStagingFolderAsIs(const std::string &folder) {
    const HSharedPtr record = local(vantis::test::kLocalRoot);
    ASSERT_FALSE(record.isNull());
    record->amm(QStringLiteral("StagingDirectory"), QString::fromStdString(folder));
    writeFile(localPath(vantis::test::kLocalRoot), record->toJsonFromHIntent().toStdString());
  }
  // A staged tree in the folder (under the path root).
  static void stageTree(const std::string &folder) {
    writeFile(rooted(folder) + "/comp-1.vodiv", "component");
    writeFile(rooted(folder) + "/x64/oskel_bin_x64", "engine");
  }
};

struct OrderCase {
  const char *name;
  std::function<void()> seed;
  SetRecords records;
  bool import;
  std::vector<std::pair<std::string, std::string>> stored;
  std::vector<std::string> texts;  // printed, in this order
  int result;
  const char *service;  // "register", "deregister" or ""
};

TEST_F(SetTest, RecordsAreAppliedInListOrder) {
  const std::string force = "Force options will take effect during next stage/deploy operation\n";
  const OrderCase cases[] = {
      {"ISSELFUPDATE=true opens the internal keys after it",
       [] {},
       {{"ISSELFUPDATE", "TRUE"},
        {"OPERATIONREQUESTOR", "QORVATollis"},
        {"REQUESTSTATUS", "Staged"},
        {"SELFUPDATESTATUS", "Installing"},
        {"VANTISCOMPNAME", "vantis-3.0.vodiv"},
        {"QORVAOSKELPID", "4242"},
        {"BASELINEVERSION", "2026.09"},
        {"VERIFY", "noVerify"},
        {"DIRECTDEPLOY", "true"},
        {"UPDATESUBOPERATIONALLOWED", "Stage"}},
       true,
       {{"R:IsSelfUpdate", "true"},
        {"R:OperationRequestor", "QORVATollis"},
        {"S:RequestStatus", "Staged"},
        {"R:SelfUpdateStatus", "Installing"},
        {"R:VANTISCompName", "vantis-3.0.vodiv"},
        {"R:QORVAOSKELPID", "4242"},
        {"S:UriBaselineVersion", "2026.09"},
        {"R:Verify", "noVerify"},
        {"S:DirectDeploy", "true"},
        {"S:UpdateSubOperationAllowed", "Stage"}},
       {},
       0,
       ""},
      {"an internal key before ISSELFUPDATE=true is refused",
       [] {},
       {{"OPERATIONREQUESTOR", "QORVATollis"}, {"ISSELFUPDATE", "true"}},
       true,
       {{"R:OperationRequestor", "OS Administrator"}, {"R:IsSelfUpdate", "true"}},
       {},
       0,
       ""},
      {"ISSELFUPDATE=false is refused",
       [] {},
       {{"ISSELFUPDATE", "false"}},
       true,
       {{"R:IsSelfUpdate", "false"}},
       {},
       15,
       ""},
      {"FORCE words add up",
       [] {},
       {{"FORCE", "REWRITE"}, {"FORCE", "DOWNGRADE"}},
       false,
       {{"S:InstallationOptions.Rewrite", "true"},
        {"S:InstallationOptions.Downgrade", "true"},
        {"S:InstallationOptions.FirmwareOnly", "false"},
        {"S:InstallationOptions.SoftwareOnly", "false"}},
       {"Set ForceOptions: REWRITE\n" + force + "Set ForceOptions: DOWNGRADE\n" + force},
       0,
       ""},
      {"FORCE None clears every flag, also beside other words",
       [this] {
         ASSERT_EQ(run({{"FORCE", "ALL"}}), 0);
       },
       {{"FORCE", "DOWNGRADE,None"}},
       false,
       {{"S:InstallationOptions.Rewrite", "false"},
        {"S:InstallationOptions.Downgrade", "false"},
        {"S:InstallationOptions.FirmwareOnly", "false"},
        {"S:InstallationOptions.SoftwareOnly", "false"}},
       {"Set ForceOptions: DOWNGRADE,None\n" + force},
       0,
       ""},
      {"OPTIONALCOMPONENTS while staged asks for a new stage",
       [this] { setSettings("RequestStatus", "Staged"); },
       {{"OPTIONALCOMPONENTS", "SNMP,WBEM"}},
       false,
       {{"S:OptionalComponents.SNMP", "true"},
        {"S:OptionalComponents.WBEM", "true"},
        {"S:OptionalComponents.ZARN", "false"}},
       {"Set OptionalComponents: SNMP,WBEM\nCurrent deploy status is staged. For OptionalComponents to take "
        "effect "
        "reissue the stage command\n"},
       0,
       ""},
      {"ENABLEBXOQUEUEDUPDATES=true, then BASELINEURI: both stored",
       [this] { setSettingsFlag("EnableBxoQueuedUpdates", false); },
       {{"ENABLEBXOQUEUEDUPDATES", "true"}, {"BASELINEURI", "https://depot/b.iso"}},
       false,
       {{"S:EnableBxoQueuedUpdates", "true"},
        {"S:UriBaseline", "https://depot/b.iso"},
        {"S:RequestStatus", "Pending"}},
       {"Successfully set Enable Bxo queued update to : true\nSet Baseline URI: None\n",
        "Set Baseline URI: https://depot/b.iso\n"},
       0,
       ""},
      {"BASELINEURI, then ENABLEBXOQUEUEDUPDATES=true: the queue wins",
       [this] { setSettingsFlag("EnableBxoQueuedUpdates", false); },
       {{"BASELINEURI", "https://depot/b.iso"}, {"ENABLEBXOQUEUEDUPDATES", "true"}},
       false,
       {{"S:EnableBxoQueuedUpdates", "true"}, {"S:UriBaseline", "None"}, {"S:RequestStatus", "Idle"}},
       {"Set Baseline URI: https://depot/b.iso\n",
        "Successfully set Enable Bxo queued update to : true\nSet Baseline URI: None\n"},
       0,
       ""},
      {"BASELINEURI=None from Idle makes the administrator's pending request",
       [this] {
         setSettingsFlag("DirectDeploy", true);
         setSettings("UriBaselineVersion", "2025.03");
         setRoot("OperationRequestor", "Gandro");
         setRoot("Mode", "OnDemand");
       },
       {{"BASELINEURI", "None"}},
       false,
       {{"S:UriBaseline", "None"},
        {"S:RequestStatus", "Pending"},
        {"R:OperationRequestor", "OS Administrator"},
        {"S:DirectDeploy", "false"},
        {"S:EnableBxoQueuedUpdates", "true"},
        {"S:UriBaselineVersion", ""},
        {"S:UpdateSubOperationAllowed", "Ignore"}},
       {"Set Baseline URI: None\nIssue stage/deploy/deployreboot command for the new baseline setting to "
        "take "
        "effect\n"},
       0,
       ""},
      {"a baseline while Pending clears the queue flag and keeps the version",
       [this] {
         setSettings("RequestStatus", "Pending");
         setSettings("UriBaselineVersion", "2025.03");
       },
       {{"BASELINEURI", "https://admin:s3cret@depot/b.iso"}},
       false,
       {{"S:UriBaseline", "https://admin:s3cret@depot/b.iso"},
        {"S:EnableBxoQueuedUpdates", "false"},
        {"S:UriBaselineVersion", "2025.03"},
        {"S:RequestStatus", "Pending"}},
       {"Set Baseline URI: https://<********>depot/b.iso\n"},
       0,
       ""},
      {"the import rewrites MODE after an on-demand self-update deploy",
       [this] { setRoot("Mode", "OnDemand"); },
       {{"ISSELFUPDATE", "true"},
        {"INSTALLSTAGEOCCURREDMODE", "DeployedInOnDemandMode"},
        {"MODE", "OnDemand"}},
       true,
       {{"R:Mode", "autostage"}, {"S:InstallOrStageOccurredViaMode", "DeployedInOnDemandMode"}},
       {"Set Mode: autostage\nService will be registered and started"},
       0,
       "register"},
      {"no rewrite without the self-update flag",
       [this] { setRoot("Mode", "OnDemand"); },
       {{"INSTALLSTAGEOCCURREDMODE", "DeployedInOnDemandMode"}, {"MODE", "OnDemand"}},
       true,
       {{"R:Mode", "OnDemand"}},
       {"Mode already set to OnDemand"},
       0,
       ""},
      {"REBOOTALLOWED=Yes (it arrives as True)",
       [] {},
       {{"REBOOTALLOWED", "True"}},
       false,
       {{"S:RebootAllowed", "true"}},
       {"Successfully set reboot allowed flag to : true"},
       0,
       ""},
      // Texts without a line feed of their own do not run together.
      {"two keys whose texts end without a line feed",
       [this] { setSettingsFlag("EnableBxoQueuedUpdates", false); },
       {{"REBOOTALLOWED", "true"}, {"ENABLEBXOQUEUEDUPDATES", "false"}, {"SAVELOGS", "true"}},
       true,
       {{"S:RebootAllowed", "true"}, {"S:SaveLogs", "true"}},
       {"Successfully set reboot allowed flag to : true\nSuccessfully set Enable Bxo queued update to : "
        "false\nSet SaveLogs: True\n"},
       0,
       ""},
      {"the reboot keys, the interval and the retries",
       [] {},
       {{"ACTION", "yes"},
        {"REBOOTDELAY", "120"},
        {"POLLINGINTERVALINMINUTES", "30"},
        {"STAGERETRYCOUNT", "3"},
        {"SAVELOGS", "false"}},
       false,
       {{"S:RebootOptions.Action", "yes"},
        {"S:RebootOptions.DelaySeconds", "120"},
        {"R:PollingIntervalInMinutes", "30"},
        {"S:StageRetryCount", "3"},
        {"S:SaveLogs", "false"}},
       {"Set RebootAction: yes\nRebootOptions settings will take effect during the next activation "
        "operation\n"
        "Set RebootDelay: 120\nRebootOptions settings will take effect during the next activation operation\n"
        "Set SaveLogs: False\n",
        "Set PollingIntervalInMinutes : 30\nSet StageRetryCount: 3\n"},
       0,
       ""},
  };
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.name);
    freshStart();
    setSettings("RequestStatus", "Idle");
    setRoot("OperationRequestor", "OS Administrator");
    c.seed();
    const int result = run(c.records, c.import);
    EXPECT_EQ(result, c.result) << m_output;
    for (const auto &[where, value] : c.stored) EXPECT_EQ(member(where), value) << where;
    std::size_t at = 0;
    for (const std::string &text : c.texts) {
      const std::size_t found = m_output.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << "\nin:\n" << m_output;
      if (found != std::string::npos) at = found + text.size();
    }
    EXPECT_EQ(m_register->runs, std::string(c.service) == "register" ? 1 : 0);
    EXPECT_EQ(m_deregister->runs, std::string(c.service) == "deregister" ? 1 : 0);
  }
}

TEST_F(SetTest, NoLogLineShowsACredential) {
  setSettings("RequestStatus", "Pending");
  EXPECT_EQ(run({{"BASELINEURI", "https://admin:s3cret@depot/b.iso"},
                 {"BXOUSERNAME", "admin"},
                 {"BXOPASSWORD", "pa55word"},
                 {"BXOCERTIFICATE", "/root/client-key.pem"}}),
            0);
  EXPECT_EQ(setting("UriBaseline"), "https://admin:s3cret@depot/b.iso");
  for (const char *secret : {"s3cret", "pa55word", "client-key"}) {
    EXPECT_FALSE(logHas(secret)) << secret;
    EXPECT_FALSE(printed(secret)) << secret;
  }
  EXPECT_TRUE(logHas("Setting BXOPASSWORD"));
}

class StagingMoveTest : public SetTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetTest::SetUp());
    removeTree(rooted("/opt/srv"));
    makeDirs(rooted("/opt/srv"));
    stageTree(kOld);
    // Staged by the program, so its own to remove.
    ASSERT_TRUE(vantis::markStagingFolder(QString::fromLatin1(kOld)));
    setRoot("StagingDirectory", QString::fromLatin1(kOld));
    setRoot("OperationRequestor", "OS Administrator");
  }
  static constexpr const char *kOld = "/opt/srv/stage-a";
  static constexpr const char *kNew = "/opt/srv/stage-b";
};

TEST_F(StagingMoveTest, WhileStagedTheTreeMovesAndThePreviousFolderGoes) {
  setSettings("RequestStatus", "Staged");
  EXPECT_EQ(run({{"STAGINGDIRECTORY", kNew}}), 0) << m_output;
  EXPECT_EQ(readFile(rooted(kNew) + "/comp-1.vodiv"), "component");
  EXPECT_EQ(readFile(rooted(kNew) + "/x64/oskel_bin_x64"), "engine");
  EXPECT_FALSE(fileExists(rooted(kOld)));
  EXPECT_EQ(rootMember("StagingDirectory"), kNew);
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "StagingDirectory"), kNew);
  EXPECT_TRUE(
      printed("Staged components moved to /opt/srv/stage-b\nSet StagingDirectory: /opt/srv/stage-b\n"));
  EXPECT_TRUE(printed("Previous staging directory /opt/srv/stage-a deleted"));
  EXPECT_TRUE(backupWritten());
}

TEST_F(StagingMoveTest, WhileIdleThePreviousFolderGoesWithoutACopy) {
  EXPECT_EQ(run({{"STAGINGDIRECTORY", kNew}}), 0) << m_output;
  EXPECT_TRUE(fileExists(rooted(kNew)));
  EXPECT_FALSE(fileExists(rooted(kNew) + "/comp-1.vodiv"));
  EXPECT_FALSE(fileExists(rooted(kOld)));
  EXPECT_FALSE(printed("Staged components moved"));
  EXPECT_EQ(rootMember("StagingDirectory"), kNew);
}

TEST_F(StagingMoveTest, FoldersThatCannotTakeTheMove) {
  struct Case {
    const char *name;
    std::function<void()> seed;
    std::string folder;
    bool import;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"a non-empty folder", [] { writeFile(rooted(kNew) + "/other.txt", "x"); }, kNew, false,
       "Failed to set StagingDirectory: Target directory is not empty\n", 0},
      // Hidden entries are not counted.
      {"only hidden entries", [] { writeFile(rooted(kNew) + "/.keep", ""); }, kNew, false, "", 0},
      {"a folder whose parent is missing", [] {}, "/opt/srv/missing/stage", false,
       "Failed to set StagingDirectory: Target directory could not be created\n", 0},
      {"a folder inside the current one", [] {}, std::string(kOld) + "/inner", false,
       "Failed to set StagingDirectory: Target directory cannot be inside the current staging directory\n",
       0},
      {"a folder holding the work folder, from a settings file", [] {}, "/var/tmp", true,
       "Failed to set StagingDirectory: Target directory is not a safe staging folder\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(rooted(kNew));
    ::unlink(backupPath().c_str());
    c.seed();
    EXPECT_EQ(run({{"STAGINGDIRECTORY", c.folder}}, c.import), c.result) << m_output;
    if (!c.text.empty()) {
      EXPECT_TRUE(printed(c.text)) << m_output;
      EXPECT_EQ(rootMember("StagingDirectory"), kOld);
      EXPECT_TRUE(fileExists(rooted(kOld) + "/comp-1.vodiv"));
      // Nothing was stored, yet the backup matches what is.
      EXPECT_TRUE(backupWritten());
    } else {
      EXPECT_EQ(rootMember("StagingDirectory"), kNew);
      setRoot("StagingDirectory", QString::fromLatin1(kOld));
      stageTree(kOld);
    }
  }
}

// Hidden entries do not make the folder refused, but they are not the
// program's: the clearing takes hidden entries too, so such a folder is never
// marked and stays whole; a folder found empty is marked and cleared.
TEST_F(StagingMoveTest, OnlyAFolderFoundWhollyEmptyBecomesTheProgramsToClear) {
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hidden entries" : "empty");
    removeTree(rooted(kNew));
    makeDirs(rooted(kNew));
    if (hidden) writeFile(rooted(kNew) + "/.profile", "mine");
    EXPECT_EQ(run({{"STAGINGDIRECTORY", kNew}}), 0) << m_output;
    EXPECT_EQ(rootMember("StagingDirectory"), kNew);
    EXPECT_EQ(vantis::isMarkedStagingFolder(QString::fromLatin1(kNew)), !hidden);
    EXPECT_EQ(vantis::clearStagingFolder(QString::fromLatin1(kNew)) == vantis::StagingRemoval::Done, !hidden);
    EXPECT_EQ(fileExists(rooted(kNew) + "/.profile"), hidden);
    setRoot("StagingDirectory", QString::fromLatin1(kOld));
  }
}

TEST_F(StagingMoveTest, TheSameFolderInOtherCaseIsRewrittenAsStored) {
  const int putsBefore = journalCount("PUT " + vantis::test::kRootUri + " ");
  EXPECT_EQ(run({{"STAGINGDIRECTORY", "/OPT/SRV/Stage-A"}}), 0) << m_output;
  EXPECT_TRUE(printed("Set StagingDirectory: /OPT/SRV/Stage-A\n"));
  EXPECT_EQ(rootMember("StagingDirectory"), kOld);
  EXPECT_EQ(journalCount("PUT " + vantis::test::kRootUri + " "), putsBefore + 1);
  EXPECT_TRUE(fileExists(rooted(kOld) + "/comp-1.vodiv"));
  EXPECT_FALSE(printed("deleted"));
}

// A second STAGINGDIRECTORY record in the same command must not make the
// folder the root ends up naming the "previous" one that is removed.
TEST_F(StagingMoveTest, TheFolderTheRootNamesAtTheEndIsNeverRemoved) {
  struct Case {
    const char *name;
    SetRecords records;
    int result;
  };
  const Case cases[] = {
      {"the new folder named twice", {{"STAGINGDIRECTORY", kNew}, {"STAGINGDIRECTORY", kNew}}, 0},
      {"a second move that fails",
       {{"STAGINGDIRECTORY", kNew}, {"STAGINGDIRECTORY", "/opt/srv/missing/stage"}},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(rooted(kNew));
    stageTree(kOld);
    // Staged by the program, so its own to remove.
    ASSERT_TRUE(vantis::markStagingFolder(QString::fromLatin1(kOld)));
    setRoot("StagingDirectory", QString::fromLatin1(kOld));
    setSettings("RequestStatus", "Staged");
    EXPECT_EQ(run(c.records), c.result) << m_output;
    EXPECT_EQ(rootMember("StagingDirectory"), kNew);
    ASSERT_TRUE(fileExists(rooted(kNew) + "/comp-1.vodiv"));
    EXPECT_EQ(readFile(rooted(kNew) + "/comp-1.vodiv"), "component");
    EXPECT_FALSE(fileExists(rooted(kOld)));
    EXPECT_TRUE(printed("Previous staging directory /opt/srv/stage-a deleted")) << m_output;
    EXPECT_FALSE(printed("Previous staging directory /opt/srv/stage-b deleted")) << m_output;
  }
}

TEST_F(StagingMoveTest, APreviousFolderThatHoldsTheProgramsFoldersIsKept) {
  // The work folder itself, as a settings file of an older version could name it.
  storeStagingFolderAsIs("/var/tmp/vantis");
  EXPECT_EQ(run({{"STAGINGDIRECTORY", kNew}}), 0) << m_output;
  EXPECT_EQ(rootMember("StagingDirectory"), kNew);
  EXPECT_TRUE(printed("Failed to remove previous staging directory /var/tmp/vantis"));
  EXPECT_TRUE(fileExists(m_work + "/test.log"));
  EXPECT_TRUE(
      logHas("Previous staging directory /var/tmp/vantis is not a safe folder to remove; it is kept"));
}

TEST_F(StagingMoveTest, APreviousFolderInUseByTheServiceIsKept) {
  // The service's pass holds its work lock while it downloads into the
  // folder and installs from it; a settings file may move the folder then.
  // The lock files lie beside the program's folder.
  makeDirs(rooted("/opt/vantis/bin"));
  const QString binDir = CGlobal::g_vantisBinDir.path();
  CGlobal::g_vantisBinDir.setPath(QString::fromStdString(rooted("/opt/vantis/bin")));
  const vantis::test::LockHolder service(
      CGlobal::instanceLockPath(CGlobal::SERVICE_WORK_INSTANCE).toStdString());
  ASSERT_TRUE(service.held());
  EXPECT_EQ(run({{"STAGINGDIRECTORY", kNew}}), 0) << m_output;
  EXPECT_EQ(rootMember("StagingDirectory"), kNew);
  EXPECT_EQ(readFile(rooted(kOld) + "/comp-1.vodiv"), "component");
  EXPECT_TRUE(logHas(
      "Previous staging directory /opt/srv/stage-a is kept: the service is installing a queued update"));
}

// The same records through the command line and through an import: a
// refusal stays the result only when no data set was written after it, and
// the backup is written exactly when the result is 0.
TEST_F(SetTest, ResultAndBackupAgreeOnTheCommandLineAndInAnImport) {
  struct Case {
    const char *name;
    const char *state;
    SetRecords records;
    int priorRefusal;  // refused credentials, as the dispatch hands them over
    int result;
  };
  const Case cases[] = {
      {"a refused record", "Staging", {{"FORCE", "ALL"}}, 0, 15},
      {"an invalid baseline", "Idle", {{"BASELINEURI", "ftp://depot/b.iso"}}, 0, 16},
      {"a record that stores nothing", "Idle", {{"STAGINGDIRECTORY", "/opt/srv/missing/stage"}}, 0, 0},
      {"a stored record", "Idle", {{"POLLINGINTERVALINMINUTES", "30"}}, 0, 0},
      {"a refused record beside a stored one",
       "Staging",
       {{"STAGERETRYCOUNT", "3"}, {"FORCE", "ALL"}, {"POLLINGINTERVALINMINUTES", "45"}},
       0,
       0},
      {"a stored record before a refused one",
       "Staging",
       {{"POLLINGINTERVALINMINUTES", "40"}, {"FORCE", "ALL"}},
       0,
       0},
      {"an invalid baseline beside a stored one",
       "Idle",
       {{"BASELINEURI", "ftp://depot/b.iso"}, {"POLLINGINTERVALINMINUTES", "45"}},
       0,
       0},
      {"refused credentials alone", "Idle", {}, 1, 1},
      {"refused credentials and a record that stores nothing",
       "Idle",
       {{"STAGINGDIRECTORY", "/opt/srv/missing/stage"}},
       1,
       1},
      {"refused credentials beside a stored record", "Idle", {{"POLLINGINTERVALINMINUTES", "45"}}, 1, 0},
  };
  for (const Case &c : cases) {
    for (const bool import : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (import ? " (import)" : " (command line)"));
      freshStart();
      setSettings("RequestStatus", QString::fromLatin1(c.state));
      ::unlink(backupPath().c_str());
      EXPECT_EQ(run(c.records, import, c.priorRefusal), c.result) << m_output;
      EXPECT_EQ(backupWritten(), c.result == 0);
    }
  }
  // The stored key is stored, and the backup says so.
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "45");
  EXPECT_NE(readFile(backupPath()).find("[<POLLINGINTERVALINMINUTES>]\n45"), std::string::npos);
}

// A refusal handed over before a run belongs to that run only.
TEST_F(SetTest, APriorRefusalIsNotKeptForTheNextRun) {
  const QSharedPointer<CSetCommandExecutor> set = executor({}, true);
  set->setPriorRefusal(1);
  EXPECT_EQ(set->execute(), 1);
  EXPECT_EQ(set->execute(), 0);
}

// The local settings file cannot grow past a limit and the controller
// refuses the settings: the settings write fails.
TEST_F(SetTest, AFailedSettingsWriteStopsTheRun) {
  removeTree(rooted("/opt/srv"));
  stageTree("/opt/srv/stage-a");
  setRoot("StagingDirectory", "/opt/srv/stage-a");
  setRoot("Mode", "OnDemand");
  ASSERT_EQ(facade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 5), 0);
  // A limit that the settings file passes and the backup does not.
  ASSERT_EQ(vantis::test::backupExporter(facade())->execute(), 0);
  const std::size_t backupSize = readFile(backupPath()).size();
  ::unlink(backupPath().c_str());
  const std::size_t settingsSize = readFile(localPath(vantis::test::kLocalSettings)).size();
  ASSERT_LT(backupSize + 100, settingsSize);
  ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=10 method=PUT path=" + vantis::test::kSettingsUri));

  struct sigaction quiet = {};
  struct sigaction saved = {};
  quiet.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &quiet, &saved);
  struct rlimit before = {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const struct rlimit limit = {settingsSize - 50, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const int result = run({{"POLLINGINTERVALINMINUTES", "30"},
                          {"MODE", "AutoDeploy"},
                          {"STAGINGDIRECTORY", "/opt/srv/stage-b"},
                          {"SAVELOGS", "false"}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));

  EXPECT_NE(result, 0);
  EXPECT_TRUE(printed("Failed to write into VANTIS settings namespace"));
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "PollingIntervalInMinutes"), "5");
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "Mode"), "OnDemand");
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "5");
  EXPECT_EQ(m_register->runs, 0);
  EXPECT_FALSE(backupWritten());
  // The previous folder goes only once the root names the new one.
  EXPECT_TRUE(fileExists(rooted("/opt/srv/stage-a/comp-1.vodiv")));
}

}  // namespace
