// IMPORTCONFIG over the facade stack and bxo-sim, with the real set
// executor and backup exporter (the service steps recorded): the
// permission table, a file applied whole or not at all, the quiet backup
// restore, the system-inventory restore and credentials kept out of the log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <string>
#include <vector>

#include "SetTestSupport.h"
#include "commands/CCommandLineParser.h"
#include "config/CImportConfigCommandExecutor.h"
#include "config/CImportConfigFromKEDROCommandExecutor.h"
#include "records/CQORVAToolsSystemInventoryNS.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

const char *const kStaging = "/var/tmp/vantis/stagingdirectory";

class ImportConfigTest : public vantis::test::SetExecutorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetExecutorTest::SetUp());
    m_folder = vantis::rootedPath(std::string("/srv/settings"));
    makeDirs(m_folder);
    makeDirs(vantis::rootedPath(std::string(kStaging)));
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
    setSettings("RequestStatus", QStringLiteral("Idle"));
  }
  std::string file(const std::string &name, const std::string &text) {
    const std::string path = m_folder + "/" + name;
    writeFile(path, text);
    return path;
  }
  // One import with the console captured; `quiet` as a backup restore.
  int import(const std::string &path, bool quiet = false, bool everything = false, bool special = false) {
    HSharedPtr name = HSharedPtr::create();
    name->amm("parameter_name", "FILENAME");
    name->amm("parameter_value", QString::fromStdString(path));
    CImportConfigCommandExecutor importer(false, quiet, facade(), {name}, importSet(quiet), everything,
                                          special);
    vantis::test::StdoutCapture out;
    const int result = importer.execute();
    m_output = vantis::test::withoutRoot(out.text());
    return result;
  }
  // The set executor of an import (quiet as the factory builds it for the
  // backup restores and the bundle), with recording service steps.
  QSharedPointer<CCommandExecutor> importSet(bool quiet) {
    const QSharedPointer<CSetCommandExecutor> loud = executor({}, true);  // also makes the recording steps
    if (!quiet) return loud;
    return QSharedPointer<CSetCommandExecutor>::create(false, true, facade(), HIntentList(), m_register,
                                                       m_deregister, vantis::test::backupExporter(facade()),
                                                       QStringLiteral("/opt/vantis/bin/vantis"), true);
  }
  // Every byte the data sets hold, locally and on the controller.
  std::string snapshot() const {
    std::string all;
    for (const char *name :
         {vantis::test::kLocalRoot, vantis::test::kLocalSettings, vantis::test::kLocalInventory})
      all += fileExists(localPath(name)) ? readFile(localPath(name)) : std::string("<none>");
    for (const std::string &uri :
         {vantis::test::kRootUri, vantis::test::kSettingsUri, vantis::test::kInventoryUri})
      all += m_sim->control("rest-get " + uri);
    return all;
  }
  std::string m_folder;
};

}  // namespace

TEST_F(ImportConfigTest, PermissionTable) {
  struct Case {
    const char *state;
    bool selfUpdate;
    const char *mode;
    bool special;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Idle", false, "AutoDeploy", true, true},
      {"pending", false, "AutoDeploy", true, true},
      {"StageFailed", false, "AutoDeploy", true, true},
      {"InstalledPendingReboot", false, "AutoDeploy", true, true},
      {"ActivateFailed", false, "AutoDeploy", true, true},
      {"Installing", true, "AutoDeploy", true, true},
      {"staged", true, "AutoDeploy", true, true},
      {"Scheduled", false, "AutoDeploy", false, false},
      {"Installing", false, "AutoDeploy", false, false},
      {"Installing", false, "Offline", false, true},
      {"Installing", false, "Offline", true, false},
      {"staging", false, "Offline", false, true},
      {"Staging", false, "Offline", true, false},
      {"Staging", true, "AutoDeploy", false, false},
      {"Whatever", false, "AutoDeploy", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.selfUpdate ? " self update" : "") + " " + c.mode +
                 (c.special ? " special" : ""));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setSettings("OperationMode", QString::fromLatin1(c.mode));
    setRootFlag("IsSelfUpdate", c.selfUpdate);
    const std::string path = file("ok.dat", "[<POLLINGINTERVALINMINUTES>]\n45\n");
    const int result = import(path, false, false, c.special);
    EXPECT_EQ(result == 1, !c.allowed);
    EXPECT_EQ(
        printed("Current deploy status is " + std::string(c.state) + ". ImportConfig command is not allowed"),
        !c.allowed)
        << m_output;
  }
}

TEST_F(ImportConfigTest, AppliesTheFileThroughTheSetExecutor) {
  const std::string path =
      file("ok.dat", "# saved\r\n[<pollingIntervalInMinutes>]\r\n45\r\n[<SAVELOGS>]\r\ntrue\r\n");
  EXPECT_EQ(import(path), 0) << m_output;
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "45");
  EXPECT_TRUE(settingFlag("SaveLogs"));
  EXPECT_TRUE(printed("Importing configuration settings"));
  EXPECT_TRUE(printed(
      "Configuration settings imported successfully and will take effect during stage/deploy operation"))
      << m_output;
  EXPECT_TRUE(backupWritten());
  EXPECT_TRUE(logHas("Importing from config file " + path));
}

TEST_F(ImportConfigTest, ABadLineAnywhereAppliesNothing) {
  const std::vector<std::string> bad = {
      "[<POLLINGINTERVALINMINUTES>]\n45\n[<COLOUR>]\nblue\n",
      "[<POLLINGINTERVALINMINUTES>]\n45\n[<  >]\n5\n",
      "[<POLLINGINTERVALINMINUTES>]\n45\n46\n",
      "[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\nsoon\n",
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(text);
    const std::string path = file("bad.dat", text);
    const std::string before = snapshot();
    EXPECT_EQ(import(path), 1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(printed("Error while reading config file $ROOT/srv/settings/bad.dat")) << m_output;
    EXPECT_FALSE(backupWritten());
  }
  // A missing file and a folder.
  EXPECT_EQ(import(m_folder + "/missing.dat"), 1);
  EXPECT_TRUE(printed("Config file $ROOT/srv/settings/missing.dat does not exist in KEDRO")) << m_output;
  EXPECT_EQ(import(m_folder), 1);
  EXPECT_TRUE(printed("Error while reading config file $ROOT/srv/settings")) << m_output;
  EXPECT_TRUE(logHas("File read operation failed"));
}

TEST_F(ImportConfigTest, ARangeFaultPrintsOnlyOnTheCommandLine) {
  const std::string path = file("range.dat", "[<POLLINGINTERVALINMINUTES>]\n1\n");
  EXPECT_EQ(import(path), 1);
  EXPECT_TRUE(printed("Invalid options: Value given is out of range (2-1440)")) << m_output;
  EXPECT_TRUE(printed("Error while reading config file")) << m_output;
  // A backup restore is quiet: the same failure is logged only.
  EXPECT_EQ(import(path, true), 1);
  EXPECT_EQ(m_output, "");
  EXPECT_TRUE(logHas("Parameter value 1 for parameter POLLINGINTERVALINMINUTES is invalid"));
}

TEST_F(ImportConfigTest, RejectedBaselineCredentialsNeverReachTheLog) {
  const std::string path = file("uri.dat", "[<BASELINEURI>]\nhttps://admin:Sekr1t@depot.example/base.img\n");
  EXPECT_EQ(import(path), 1);
  EXPECT_TRUE(logHas("for parameter BASELINEURI is invalid"));
  EXPECT_FALSE(logHas("Sekr1t"));
  EXPECT_FALSE(printed("Sekr1t")) << m_output;
}

// The file's value reaches the set executor as written, so "yes" and "no",
// which the value check takes, must mean what they say.
TEST_F(ImportConfigTest, RebootAllowedYesAndNoFromAFile) {
  for (const auto &[word, expected] : std::vector<std::pair<std::string, bool>>{
           {"YES", true}, {"no", false}, {"yes", true}, {"False", false}}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(import(file("reboot.dat", "[<REBOOTALLOWED>]\n" + word + "\n")), 0) << m_output;
    EXPECT_EQ(settingFlag("RebootAllowed"), expected);
    EXPECT_TRUE(
        printed(std::string("Successfully set reboot allowed flag to : ") + (expected ? "true" : "false")))
        << m_output;
  }
}

// The file carries the baseline masked; restoring it must not put the
// mask in place of the stored address and its login.
TEST_F(ImportConfigTest, AMaskedBaselineKeepsTheStoredLogin) {
  const QString stored = QStringLiteral("https://admin:s3cret@depot.example/bundles/base.iso");
  struct Case {
    const char *name;
    std::string line;
    QString expected;
  };
  const Case cases[] = {
      {"the stored address masked", "https://<********>depot.example/bundles/base.iso", stored},
      {"another address masked", "https://<********>other.example/base.iso",
       QStringLiteral("https://<********>other.example/base.iso")},
      {"an address without a login", "https://depot.example/bundles/new.iso",
       QStringLiteral("https://depot.example/bundles/new.iso")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setSettings("UriBaseline", stored);
    EXPECT_EQ(import(file("uri.dat", "[<BASELINEURI>]\n" + c.line + "\n"), true), 0);
    EXPECT_EQ(setting("UriBaseline"), c.expected.toStdString());
  }
  // A full backup restored as the provider restore does it.
  setSettings("UriBaseline", stored);
  ASSERT_EQ(CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                true, true, QStringLiteral("../config/backup_cfg_installing.dat"), facade(), true)
                ->execute(),
            0);
  const std::string backup = vantis::rootedPath(std::string("/etc/config/vantis/backup_cfg_installing.dat"));
  EXPECT_EQ(readFile(backup).find("s3cret"), std::string::npos);
  EXPECT_EQ(import(backup, true, true), 0);
  EXPECT_EQ(setting("UriBaseline"), stored.toStdString());
  EXPECT_FALSE(logHas("s3cret"));
}

TEST_F(ImportConfigTest, SystemInventoryRestore) {
  const std::string settings = file("ok.dat", "[<POLLINGINTERVALINMINUTES>]\n45\n");
  // Without the file: logged, and the result is the set executor's.
  EXPECT_EQ(import(settings, true, true), 0);
  EXPECT_TRUE(logHas("File " + vantis::rootedPath(std::string(kStaging)) +
                     "/ExportedSystemInventoryData.json does not exists"));
  EXPECT_TRUE(logHas("Failed to import system inventory name space content"));

  writeFile(
      vantis::rootedPath(std::string(kStaging)) + "/ExportedSystemInventoryData.json",
      "{\"Type\":\"vantis.1.0.0\",\"@odata.type\":\"#x\",\"@odata.id\":\"/x\",\"@odata.context\":\"/c\","
      "\"NodeStatus\":\"Restored\",\"ComponentCount\":3}");
  EXPECT_EQ(import(settings, true, true), 0);
  EXPECT_TRUE(logHas("Successfully imported system inventory name space content"));
  // The file's own type and addresses are dropped; the store adds its own.
  const std::string restored = readFile(localPath(vantis::test::kLocalInventory));
  EXPECT_NE(restored.find("\"NodeStatus\":\"Restored\""), std::string::npos) << restored;
  EXPECT_NE(restored.find("\"ComponentCount\":3"), std::string::npos) << restored;
  for (const char *dropped : {"vantis.1.0.0", "\"#x\"", "\"/x\"", "\"/c\""})
    EXPECT_EQ(restored.find(dropped), std::string::npos) << dropped;
  EXPECT_NE(remoteText(vantis::test::kInventoryUri, "NodeStatus"), "Other");
  EXPECT_EQ(remoteText(vantis::test::kInventoryUri, "NodeStatus"), "Restored");
  // Neither asked for nor a self update: the inventory is left alone.
  writeFile(vantis::rootedPath(std::string(kStaging)) + "/ExportedSystemInventoryData.json",
            "{\"NodeStatus\":\"Other\"}");
  EXPECT_EQ(import(settings, true, false), 0);
  EXPECT_EQ(remoteText(vantis::test::kInventoryUri, "NodeStatus"), "Restored");
  // An imported ISSELFUPDATE already counts.
  EXPECT_EQ(import(file("self.dat", "[<ISSELFUPDATE>]\ntrue\n"), true, false), 0);
  EXPECT_EQ(remoteText(vantis::test::kInventoryUri, "NodeStatus"), "Other");
}

// ---- The import from a bundle ----

namespace {

const char *const kDvdUri = "/redfish/v1/Managers/1/VirtualMedia/1/";

// ---- The staging-folder rule through every source ----

// Folders of the host, a home, and folders below them: never the staging
// folder, however the value arrives.
const std::vector<std::string> kRefusedStaging = {
    "/usr/lib",    "/usr/bin",     "/var/lib",      "/var/log",         "/etc/ssh",     "/root/.ssh",
    "/home/alice", "/boot/efi",    "/usr/local",    "/lib64/x",         "/usr/bin/sub", "/var/log/vantis",
    "/etc/ssh/x",  "/root/.ssh/k", "/boot/efi/EFI", "/usr/local/stage", "/lib64/x/y",   "/srv/data",
    "/run/stage",  "/var",         "/home",         "/vmfs/volumes/ds1"};
const std::vector<std::string> kAcceptedStaging = {"/tmp/vantis/stagingdirectory", "/var/tmp/stage",
                                                   "/opt/stage", "/vmfs/volumes/ds1/stage",
                                                   "/home/alice/stage"};

std::string stagingFile(const std::string &folder) {
  return "[<STAGINGDIRECTORY>]\n" + folder + "\n";
}

TEST_F(ImportConfigTest, StagingFolderRuleOnTheCommandLineInAFileAndInABackup) {
  const std::string previous = vantis::rootedPath(std::string(kStaging));
  writeFile(previous + "/staged.rpm", "staged");
  for (const std::string &folder : kRefusedStaging) {
    SCOPED_TRACE(folder);
    {
      CCommandLineParser parser(facade());
      vantis::test::StdoutCapture out;
      EXPECT_FALSE(parser.parseCommandLine(QString::fromStdString("/set stagingdirectory=" + folder)));
    }
    // IMPORTCONFIG, then the quiet restore of a backup.
    EXPECT_NE(import(file("s.dat", stagingFile(folder))), 0);
    EXPECT_NE(import(file("backup_cfg.dat", stagingFile(folder)), true, true), 0);
    // The set executor's own check, as a file's records reach it.
    EXPECT_EQ(run({{"stagingdirectory", folder}}, true), 0);
    EXPECT_TRUE(printed("Failed to set StagingDirectory: Target directory is not a safe staging folder"));
    EXPECT_EQ(rootMember("StagingDirectory"), kStaging);
    EXPECT_EQ(readFile(previous + "/staged.rpm"), "staged");
  }
  for (const std::string &folder : kAcceptedStaging) {
    SCOPED_TRACE(folder);
    makeDirs(vantis::rootedPath(QFileInfo(QString::fromStdString(folder)).path().toStdString()));
    EXPECT_EQ(import(file("s.dat", stagingFile(folder))), 0) << m_output;
    EXPECT_EQ(rootMember("StagingDirectory"), folder);
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
  }
}

// A move removes the previous folder only when the program prepared it: a
// folder a settings file named while it held files keeps them.
TEST_F(ImportConfigTest, AMoveRemovesOnlyAFolderTheProgramPrepared) {
  const std::string old = vantis::rootedPath(std::string("/opt/old"));
  makeDirs(old);
  writeFile(old + "/own.txt", "someone's");
  EXPECT_EQ(import(file("s.dat", stagingFile("/opt/old"))), 0) << m_output;
  EXPECT_EQ(rootMember("StagingDirectory"), "/opt/old");
  // The default folder was the program's: the move removed it.
  EXPECT_FALSE(fileExists(vantis::rootedPath(std::string(kStaging))));

  EXPECT_EQ(run({{"stagingdirectory", "/opt/new"}}), 0);
  EXPECT_TRUE(printed("Previous staging directory /opt/old was not prepared by VANTIS; it is kept"));
  EXPECT_EQ(readFile(old + "/own.txt"), "someone's");
  EXPECT_EQ(rootMember("StagingDirectory"), "/opt/new");

  // Made by the SET itself, so removed by the next move.
  EXPECT_EQ(run({{"stagingdirectory", "/opt/newer"}}), 0);
  EXPECT_TRUE(printed("Previous staging directory /opt/new deleted"));
  EXPECT_FALSE(fileExists(vantis::rootedPath(std::string("/opt/new"))));
}

// The controller's data set: a refused folder is not taken over, and the
// stored one stays.
TEST_F(ImportConfigTest, StagingFolderRuleOnTheControllersDataSet) {
  const auto fromController = [this](const std::string &folder) {
    HSharedPtr root = stored(vantis::test::kRootUri);
    ASSERT_FALSE(root.isNull());
    root->amm("StagingDirectory", QString::fromStdString(folder));
    putRecord(vantis::test::kRootUri, *root);
    facade().syncFromRISToDB(true, false);
  };
  fromController("/opt/stage");
  EXPECT_EQ(rootMember("StagingDirectory"), "/opt/stage");
  for (const std::string &folder : kRefusedStaging) {
    SCOPED_TRACE(folder);
    fromController(folder);
    EXPECT_EQ(rootMember("StagingDirectory"), "/opt/stage");
  }
}

class ImportFromBundleTest : public ImportConfigTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ImportConfigTest::SetUp());
    setRootFlag("IsSelfUpdate", true);
    setSettings("RequestStatus", QStringLiteral("installing"));
    setSettings("UriBaseline", QStringLiteral("http://depot/spp.iso"));
    // The first start cleared every document; a restart stores the
    // controller's managers and virtual media again.
    ASSERT_TRUE(m_sim->restart()) << m_sim->log();
    ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD automount=/media/auto"));
    ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
  }
  void TearDown() override {
    vantis::test::removeTree(vantis::rootedPath(std::string("/media/auto")));
    ImportConfigTest::TearDown();
  }
  // A settings file in the host's mount folder of the DVD.
  void bundle(const std::string &packageFolder, const std::string &text, int build = 3) {
    const std::string conf = vantis::rootedPath("/media/auto/" + packageFolder) + "/qorvavantis-1.0.1-" +
                             std::to_string(build) + ".linux.x86_64_conf";
    makeDirs(conf);
    if (!text.empty()) writeFile(conf + "/vantis_cfg.dat", text);
  }
  int importBundle() {
    CImportConfigFromKEDROCommandExecutor importer(false, true, facade(), *m_rest, *m_controller,
                                                   HIntentList(), importSet(true));
    vantis::test::StdoutCapture out;
    const int result = importer.execute();
    m_output = vantis::test::withoutRoot(out.text());
    return result;
  }
  // The controller writes in order: "insert", "apply" (settings writes), "eject".
  std::vector<std::string> steps() const {
    const std::string reply = m_sim->control("rest-writes");
    const std::string text = BxoSimHarness::unhex(reply.substr(reply.rfind(' ') + 1));
    std::vector<std::string> out;
    bool inserted = false;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         from = end + 1, end = text.find('\n', from)) {
      const std::string line = text.substr(from, end - from);
      const std::string path = BxoSimHarness::jsonField(line, "path");
      if (path == kDvdUri) {
        out.push_back(inserted ? "eject" : "insert");
        inserted = true;
      } else if (path.rfind(vantis::test::kRootUri, 0) == 0 && (out.empty() || out.back() != "apply")) {
        out.push_back("apply");
      }
    }
    return out;
  }
};

}  // namespace

TEST_F(ImportFromBundleTest, PermissionNeedsASelfUpdateWhileInstalling) {
  struct Case {
    bool selfUpdate;
    const char *state;
    bool allowed;
  };
  for (const Case &c : std::vector<Case>{{true, "INSTALLING", true},
                                         {false, "Installing", false},
                                         {true, "Staged", false},
                                         {true, "Idle", false}}) {
    SCOPED_TRACE(c.state);
    setRootFlag("IsSelfUpdate", c.selfUpdate);
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    CImportConfigFromKEDROCommandExecutor importer(false, true, facade(), *m_rest, *m_controller,
                                                   HIntentList(), importSet(true));
    EXPECT_EQ(importer.isCommandAllowed(), c.allowed);
  }
  // Refused: result 1 and no DVD inserted.
  setRootFlag("IsSelfUpdate", false);
  setSettings("RequestStatus", QStringLiteral("Installing"));
  ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
  EXPECT_EQ(importBundle(), 1);
  EXPECT_EQ(steps(), std::vector<std::string>{});
  EXPECT_TRUE(logHas("Current deploy status is Installing. ImportConfig command is not allowed"));
}

TEST_F(ImportFromBundleTest, InsertApplyEject) {
  bundle("packages", "[<POLLINGINTERVALINMINUTES>]\n45\n");
  EXPECT_EQ(importBundle(), 0);
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "45");
  EXPECT_EQ(steps(), (std::vector<std::string>{"insert", "apply", "eject"}));
  EXPECT_TRUE(logHas("Dismounting ISO"));
  // The executor is quiet: everything went to the log only.
  EXPECT_EQ(m_output, "");
  EXPECT_TRUE(logHas("Configuration settings imported successfully"));
}

TEST_F(ImportFromBundleTest, PackagesWinsOverSwpackages) {
  bundle("packages", "[<POLLINGINTERVALINMINUTES>]\n45\n");
  bundle("qorva/swpackages", "[<POLLINGINTERVALINMINUTES>]\n50\n");
  EXPECT_EQ(importBundle(), 0);
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "45");
  // Only swpackages: that one is used.
  vantis::test::removeTree(vantis::rootedPath(std::string("/media/auto/packages")));
  ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD automount=/media/auto"));
  EXPECT_EQ(importBundle(), 0);
  EXPECT_EQ(rootMember("PollingIntervalInMinutes"), "50");
}

TEST_F(ImportFromBundleTest, NoUsableFileEndsWithZeroAfterTheEject) {
  struct Case {
    const char *name;
    const char *text;  // "" no settings file
    const char *printed;
  };
  for (const Case &c : std::vector<Case>{
           {"no settings file", "", "does not exist in KEDRO"},
           {"an unknown key", "[<POLLINGINTERVALINMINUTES>]\n45\n[<COLOUR>]\nblue\n",
            "Error while reading config file"},
       }) {
    SCOPED_TRACE(c.name);
    vantis::test::removeTree(vantis::rootedPath(std::string("/media/auto")));
    ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD automount=/media/auto"));
    ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
    bundle("packages", c.text);
    const std::string before = rootMember("PollingIntervalInMinutes");
    EXPECT_EQ(importBundle(), 0);
    EXPECT_EQ(rootMember("PollingIntervalInMinutes"), before);
    EXPECT_EQ(steps(), (std::vector<std::string>{"insert", "eject"}));
    EXPECT_TRUE(logHas(c.printed));
  }
  // The full path is named when the configuration folder lacks the file.
  EXPECT_TRUE(logHas("Config file " + vantis::rootedPath(std::string("/media/auto/packages")) +
                     "/qorvavantis-1.0.1-3.linux.x86_64_conf/vantis_cfg.dat does not exist in KEDRO"));
}

TEST_F(ImportFromBundleTest, BusyMediaGives29WithoutAnEject) {
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
  EXPECT_EQ(importBundle(), 29);
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));
  EXPECT_TRUE(logHas("Unable to mount KEDRO because Bxo virtual media is busy"));
  EXPECT_FALSE(logHas("Dismounting ISO"));
}

TEST_F(ImportFromBundleTest, ValueChecksAlwaysPrint) {
  bundle("packages", "[<POLLINGINTERVALINMINUTES>]\n1\n");
  EXPECT_EQ(importBundle(), 0);
  EXPECT_TRUE(printed("Invalid options: Value given is out of range (2-1440)")) << m_output;
  EXPECT_FALSE(printed("Error while reading config file")) << m_output;
}

TEST(ImportFromBundleLayout, SecondMountFolderWhenTheFirstHasNone) {
  const std::string base = vantis::rootedPath(std::string("/layout"));
  makeDirs(base + "/first/docs");
  makeDirs(base + "/second/qorva/swpackages/qorvavantis-1.0.1-9.linux.x86_64_conf");
  makeDirs(base + "/second/qorva/swpackages/other-1.0.1-9.linux.x86_64_conf");
  const QString found = CImportConfigFromKEDROCommandExecutor::findSettingsFile(
      {QString::fromStdString(base + "/first"), QString::fromStdString(base + "/second")});
  EXPECT_EQ(found.toStdString(),
            base + "/second/qorva/swpackages/qorvavantis-1.0.1-9.linux.x86_64_conf/vantis_cfg.dat");
  EXPECT_TRUE(
      CImportConfigFromKEDROCommandExecutor::findSettingsFile({QString::fromStdString(base + "/first")})
          .isEmpty());
}

// The bundle's settings file (unsigned, inside the image) names no folder
// of the host either: its value check refuses the file.
TEST_F(ImportFromBundleTest, StagingFolderRule) {
  for (const std::string &folder :
       {std::string("/usr/bin"), std::string("/home/alice"), std::string("/etc/ssh/x")}) {
    SCOPED_TRACE(folder);
    bundle("packages", stagingFile(folder));
    importBundle();
    EXPECT_EQ(rootMember("StagingDirectory"), kStaging);
    EXPECT_TRUE(logHas("Invalid options: Staging directory must be an absolute folder"));
  }
}

// The bundle's settings file is read inside the bundle only and only when of
// a sane size: a link out of the bundle or a file too large imports nothing,
// a link to a file elsewhere in the bundle is read.
TEST_F(ImportFromBundleTest, SettingsFileIsReadInsideTheBundleOnly) {
  const std::string settings = "[<POLLINGINTERVALINMINUTES>]\n45\n";
  const std::string host = file("host.dat", settings);
  const std::string mount = vantis::rootedPath(std::string("/media/auto"));
  const std::string inBundle = mount + "/docs/settings.dat";
  const std::string target = mount + "/packages/qorvavantis-1.0.1-3.linux.x86_64_conf/vantis_cfg.dat";
  struct Case {
    const char *name;
    std::string linkTo;  // empty: the file itself
    std::string text;
    const char *polling;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"a link out of the bundle", host, "", "", "The bundle entry " + target + " is not used"},
      {"a file too large", "", settings + std::string(17 << 20, '\n'), "",
       "is larger than 16777216 bytes or cannot be read; it is not read"},
      {"a link inside the bundle", "../../docs/settings.dat", "", "45", "Configuration settings imported"},
  };
  const std::string before = rootMember("PollingIntervalInMinutes");
  ASSERT_NE(before, "45");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vantis::test::removeTree(mount);
    ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD automount=/media/auto"));
    writeFile(inBundle, settings);
    bundle("packages", c.text);
    if (!c.linkTo.empty()) {
      ASSERT_EQ(::symlink(c.linkTo.c_str(), target.c_str()), 0);
    }
    EXPECT_EQ(importBundle(), 0);
    EXPECT_EQ(rootMember("PollingIntervalInMinutes"), *c.polling ? std::string(c.polling) : before);
    EXPECT_TRUE(logHas(c.logged));
  }
}
