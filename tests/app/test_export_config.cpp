// The settings file writer over the facade stack and bxo-sim: the three
// forms as byte-exact files from seeded data sets, the console block, the
// version rule, the value forms, credentials in the baseline address, and
// the failures that must leave an older file whole.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "app/CCommandExecutorFactory.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CSettingsFileReader.h"
#include "records/CQORVAToolsSystemInventoryNS.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

const char *const kStaging = "/var/tmp/vantis/stagingdirectory";
const char *const kInventoryFile = "ExportedSystemInventoryData.json";

HSharedPtr nested(std::initializer_list<std::pair<const char *, QVariant>> members) {
  HSharedPtr record = HSharedPtr::create();
  for (const auto &member : members) {
    const QString name = QLatin1String(member.first);
    if (member.second.type() == QVariant::Bool)
      record->amm(name, member.second.toBool());
    else if (member.second.type() == QVariant::Int)
      record->amm(name, member.second.toInt());
    else
      record->amm(name, member.second.toString());
  }
  return record;
}

class ExportConfigTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    CGlobal::g_vantisBinDir = QDir(QString::fromStdString(m_appDir));
    m_staging = vantis::rootedPath(std::string(kStaging));
    makeDirs(m_staging);
    m_path = vantis::rootedPath(std::string("/srv/export/settings.dat"));
    makeDirs(vantis::rootedPath(std::string("/srv/export")));
    seed(false);
  }
  void TearDown() override {
    CGlobal::g_vantisBinDir = QDir(QString());
    ExecutorStackTest::TearDown();
  }
  // The root and settings data sets with a value of its own in every
  // member the file carries, and an inventory with one component.
  void seed(bool selfUpdate) {
    CQORVAToolsNS root = facade().getQORVAToolsNS();
    root.amm("IsSelfUpdate", selfUpdate);
    root.amm("VANTISCompName", "vantis-2.9.1.vodiv");
    root.amm("SelfUpdateStatus", "Pending");
    root.amm("OperationRequestor", "OS Administrator");
    root.amm("QORVAOSKELPID", 4242);
    root.amm("Verify", "autoVerify");
    root.amm("StagingDirectory", kStaging);
    root.amm("PollingIntervalInMinutes", 15);
    root.amm("Mode", "autodeploy");
    root.amm("ServiceVersion", "2.9.0.0");
    ASSERT_EQ(facade().setQORVAToolsNS(root), 0);

    CQORVAToolsSettingsNS settings = facade().getQORVAToolsSettingsNS();
    settings.amm("RequestStatus", "Staged");
    settings.amm("UriBaselineVersion", "2026.03.0");
    settings.amm("UriBaseline", "https://admin:s3cr@t@depot.example/bundles/base.iso");
    settings.amm("InstallOrStageOccurredViaMode", "StagedInOnDemandMode");
    settings.amm("UpdateSubOperationAllowed", "Stage");
    settings.amm("DirectDeploy", false);
    settings.amm(
        "InstallationOptions",
        nested({{"Downgrade", false}, {"FirmwareOnly", true}, {"Rewrite", true}, {"SoftwareOnly", false}}),
        false);
    settings.amm(
        "RebootOptions",
        nested({{"Action", "IfNeeded"}, {"DelaySeconds", 120}, {"RebootMessage", "Firmware update"}}), false);
    settings.amm("OptionalComponents", nested({{"ZARN", false}, {"SNMP", true}, {"WBEM", true}}), false);
    settings.amm("SaveLogs", true);
    settings.amm("TpmByPassFlag", false);
    settings.amm("StageRetryCount", 3);
    settings.amm("EnableBxoQueuedUpdates", false);
    settings.amm("RebootAllowed", true);
    ASSERT_EQ(facade().setQORVAToolsSettingsNS(settings), 0);
    // A whole write keeps the local copy's own IgnoreWarnings.
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, "IgnoreWarnings", true), 0);

    CQORVAToolsSystemInventoryNS inventory;
    inventory.amm("Type", "vantis.1.0.0");
    inventory.amm("@odata.type", "#vantis.1.0.0.vantis");
    inventory.amm("NodeStatus", "Success");
    inventory.amm("ComponentCount", 1);
    HIntentList components{nested({{"ComponentFileName", "cp045678.vodiv"},
                                   {"ComponentName", "Network adapter driver"},
                                   {"DeploymentResult", "Success"},
                                   {"InstalledVersion", "4.2.0"}})};
    inventory.amm("ComponentInventory", components, false);
    inventory.amm("FailedDependencyComponents", HIntentList(), false);
    ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(inventory), 0);
  }
  // The local copy of a data set rewritten by the change (as a damaged or
  // older copy would read).
  template <typename Change>
  void changeLocal(const char *name, Change change) {
    HSharedPtr record = local(name);
    ASSERT_FALSE(record.isNull());
    change(*record);
    writeFile(localPath(name), record->toJsonFromHIntent().toStdString());
  }
  // Runs an export with stdout captured; its result.
  int run(const std::string &path, bool suppress = false, bool full = false, bool quiet = false) {
    HSharedPtr parameter = HSharedPtr::create();
    parameter->amm("parameter_name", "FILENAME");
    parameter->amm("parameter_value", QString::fromStdString(path));
    vantis::test::StdoutCapture out;
    CExportConfigCommandExecutor exporter(false, quiet, suppress, facade(), {parameter}, full);
    const int result = exporter.execute();
    m_output = vantis::test::withoutRoot(out.text());
    return result;
  }
  // A backup as the factory builds it, which must print nothing; the file
  // written at the fixed path.
  std::string backup(bool firstOutputFlag, bool suppress, const char *name, bool full, const char *path) {
    vantis::test::StdoutCapture out;
    const auto exporter = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
        firstOutputFlag, suppress, QString::fromLatin1(name), facade(), full);
    EXPECT_EQ(exporter->execute(), 0) << name;
    EXPECT_EQ(out.text(), "") << name;
    const std::string file = vantis::rootedPath(std::string(path));
    return fileExists(file) ? readFile(file) : std::string("<no file>");
  }
  std::string exported() const { return fileExists(m_path) ? readFile(m_path) : std::string("<no file>"); }
  std::string inventoryPath() const { return m_staging + "/" + kInventoryFile; }
  // The key words of the file, in order.
  static std::vector<std::string> keys(const std::string &text) {
    std::vector<std::string> out;
    static const QRegularExpression name(QStringLiteral("^\\[<(.*)>\\]$"),
                                         QRegularExpression::MultilineOption);
    auto it = name.globalMatch(QString::fromStdString(text));
    while (it.hasNext()) out.push_back(it.next().captured(1).toStdString());
    return out;
  }
  // The value line that follows the key's name line, "<absent>" without one.
  static std::string value(const std::string &text, const std::string &key) {
    const std::string line = "[<" + key + ">]\n";
    const auto at = text.find(line);
    if (at == std::string::npos) return "<absent>";
    const auto start = at + line.size();
    return text.substr(start, text.find('\n', start) - start);
  }
  static std::string golden(const std::string &name, const std::string &actual) {
    return vantis::test::goldenFile("tests/app/fixtures/settings/" + name, actual);
  }

  std::string m_staging;
  std::string m_path;
  std::string m_output;
};

}  // namespace

TEST_F(ExportConfigTest, PublicFormAndConsoleBlock) {
  ASSERT_EQ(run(m_path), 0) << m_log.text();
  const std::string file = exported();
  EXPECT_EQ(file, golden("public.dat", file));
  EXPECT_EQ(keys(file).size(), 14u);
  EXPECT_EQ(keys(file).front(), "FORCE");
  EXPECT_EQ(keys(file).back(), "REBOOTALLOWED");
  EXPECT_EQ(m_output, golden("public_console.txt", m_output));
  EXPECT_EQ(m_output.rfind("Exporting configuration setting to $ROOT/srv/export/settings.dat\n", 0), 0u);
  EXPECT_FALSE(fileExists(inventoryPath()));
}

TEST_F(ExportConfigTest, SelfUpdateFormLeadsWithTheBlockAndWritesTheInventory) {
  seed(true);
  ASSERT_EQ(run(m_path), 0);
  const std::string file = exported();
  EXPECT_EQ(file, golden("self_update.dat", file));
  EXPECT_EQ(file.rfind("[<ISSELFUPDATE>]\ntrue\n", 0), 0u);
  EXPECT_EQ(keys(file).size(), 26u);
  ASSERT_TRUE(fileExists(inventoryPath()));
  const std::string inventory = readFile(inventoryPath());
  EXPECT_EQ(inventory, golden("ExportedSystemInventoryData.json", inventory));
  EXPECT_EQ(inventory.find("\"Type\""), std::string::npos);
  EXPECT_EQ(inventory.find("@odata.type"), std::string::npos);
  EXPECT_TRUE(logHas("Successfully exported system inventory content"));
  // The console shows the common part only, as in the public form.
  EXPECT_EQ(m_output, golden("public_console.txt", m_output));
}

TEST_F(ExportConfigTest, FullBackupAndSetBackup) {
  // The install-time backup, as the deploy step asks for it: the full form,
  // which holds the stored "false" while no self update runs.
  const std::string full = backup(true, true, "../config/backup_cfg_installing.dat", true,
                                  "/etc/config/vantis/backup_cfg_installing.dat");
  EXPECT_EQ(full, golden("full_backup.dat", full));
  EXPECT_EQ(full.rfind("[<ISSELFUPDATE>]\nfalse\n", 0), 0u);
  EXPECT_TRUE(fileExists(inventoryPath()));

  // The SET backup never holds the block, even during a self update.
  seed(true);
  const std::string publicForm =
      backup(false, true, "backup_cfg.dat", false, "/etc/config/vantis/backup_cfg.dat");
  EXPECT_EQ(publicForm, golden("public.dat", publicForm));
}

TEST_F(ExportConfigTest, VersionRule) {
  struct Case {
    const char *version;
    bool subOperation;
    bool stagingDirectory;
  };
  const Case cases[] = {{"2.5.3", false, true},  {"2.6.0", true, true},   {"3.0.0", true, true},
                        {"2.9.0.0", true, true}, {"2.3.5", false, false}, {"", false, true},
                        {"latest", false, true}, {"2.10.1-7", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    setRoot("ServiceVersion", QString::fromLatin1(c.version));
    ASSERT_EQ(run(m_path, false, true, true), 0);
    const std::string file = exported();
    EXPECT_EQ(value(file, "UPDATESUBOPERATIONALLOWED") != "<absent>", c.subOperation);
    EXPECT_EQ(value(file, "STAGINGDIRECTORY") != "<absent>", c.stagingDirectory);
  }
  EXPECT_TRUE(logHas("major = 2 minor=10 submajor=1"));
  EXPECT_TRUE(logHas("major = 0 minor=0 submajor=0"));
}

TEST_F(ExportConfigTest, ValueForms) {
  // Every force word in order; none set gives "None".
  facade().setHIntent(
      QORVATOOLS_SETTINGS_NS, "InstallationOptions",
      nested({{"Downgrade", true}, {"FirmwareOnly", true}, {"Rewrite", true}, {"SoftwareOnly", true}}));
  facade().setHIntent(QORVATOOLS_SETTINGS_NS, "OptionalComponents",
                      nested({{"ZARN", true}, {"SNMP", false}, {"WBEM", true}}));
  ASSERT_EQ(run(m_path), 0);
  EXPECT_EQ(value(exported(), "FORCE"), "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE");
  EXPECT_EQ(value(exported(), "OPTIONALCOMPONENTS"), "ZARN,WBEM");

  facade().setHIntent(
      QORVATOOLS_SETTINGS_NS, "InstallationOptions",
      nested({{"Downgrade", false}, {"FirmwareOnly", false}, {"Rewrite", false}, {"SoftwareOnly", false}}));
  facade().setHIntent(QORVATOOLS_SETTINGS_NS, "OptionalComponents",
                      nested({{"ZARN", false}, {"SNMP", false}, {"WBEM", false}}));
  facade().setHIntent(QORVATOOLS_SETTINGS_NS, "RebootOptions",
                      nested({{"Action", "Never"}, {"DelaySeconds", 60}, {"RebootMessage", ""}}));
  ASSERT_EQ(run(m_path), 0);
  EXPECT_EQ(value(exported(), "FORCE"), "None");
  EXPECT_EQ(value(exported(), "OPTIONALCOMPONENTS"), "None");
  // An empty message is an empty value line.
  EXPECT_NE(exported().find("[<REBOOTMESSAGE>]\n\n[<REBOOTDELAY>]\n60\n"), std::string::npos);
  EXPECT_NE(m_output.find(CExportConfigCommandExecutor::formConsoleLine("RebootMessage", "").toStdString()),
            std::string::npos);
}

// A stored value with a line break (SET splits only at blanks; the
// controller may hold one too) must neither make the file unreadable nor
// put entries of its own into it.
TEST_F(ExportConfigTest, AValueWithALineBreakStaysOnItsLine) {
  facade().setHIntent(
      QORVATOOLS_SETTINGS_NS, "RebootOptions",
      nested({{"Action", "Never"},
              {"DelaySeconds", 60},
              {"RebootMessage", "Going down\n[<ISSELFUPDATE>]\ntrue\r\n[<REQUESTSTATUS>]\rIdle"}}));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "public");
    ASSERT_EQ(run(m_path, false, full, true), 0);
    const std::string file = exported();
    EXPECT_EQ(keys(file).size(), full ? 26u : 14u);
    HIntentList records;
    ASSERT_TRUE(CSettingsFileReader(true).readConfigFileContents(QString::fromStdString(m_path), records))
        << file;
    std::vector<std::string> read;
    bool found = false;
    for (const HSharedPtr &record : records)
      read.push_back(record->gs("parameter_name", found).toStdString() + "=" +
                     record->gs("parameter_value", found).toStdString());
    EXPECT_EQ(std::count(read.begin(), read.end(),
                         "REBOOTMESSAGE=Going down [<ISSELFUPDATE>] true [<REQUESTSTATUS>] Idle"),
              1);
    EXPECT_EQ(std::count(read.begin(), read.end(), "ISSELFUPDATE=true"), 0);
    EXPECT_EQ(std::count(read.begin(), read.end(), "REQUESTSTATUS=Idle"), 0);
  }
  EXPECT_TRUE(logHas("The value of REBOOTMESSAGE holds a line break; it is written on one line"));
}

TEST_F(ExportConfigTest, MissingRecords) {
  changeLocal(vantis::test::kLocalSettings, [](CHIntent &settings) {
    settings.removeMember("RebootOptions");
    settings.removeMember("InstallationOptions");
    settings.removeMember("OptionalComponents");
  });
  ASSERT_EQ(run(m_path), 0);
  const std::string file = exported();
  // The reboot entries and their console lines are left out; the lists are empty values.
  for (const char *key : {"ACTION", "REBOOTMESSAGE", "REBOOTDELAY"})
    EXPECT_EQ(value(file, key), "<absent>") << key;
  for (const char *label : {"RebootAction", "RebootMessage", "RebootDelay"})
    EXPECT_EQ(m_output.find(label), std::string::npos) << label;
  EXPECT_EQ(keys(file).size(), 11u);
  EXPECT_EQ(value(file, "FORCE"), "");
  EXPECT_EQ(value(file, "OPTIONALCOMPONENTS"), "");
  EXPECT_TRUE(logHas("Unable to read RebootOptions"));
  EXPECT_TRUE(logHas("Unable to read InstallationOptions"));
  EXPECT_TRUE(logHas("Unable to read OptionalComponents"));
  EXPECT_TRUE(logHas("[ERROR]"));
}

TEST_F(ExportConfigTest, BaselineCredentialsAreMasked) {
  struct Case {
    const char *stored;
    const char *written;
  };
  const Case cases[] = {
      {"https://admin:s3cr@t@depot.example/bundles/base.iso",
       "https://<********>depot.example/bundles/base.iso"},
      {"http://admin:hunter2@10.0.0.5/base.iso", "http://<********>10.0.0.5/base.iso"},
      {"https://depot.example/base.iso", "https://depot.example/base.iso"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    setSettings("UriBaseline", QString::fromLatin1(c.stored));
    ASSERT_EQ(run(m_path, false, true, false), 0);
    EXPECT_EQ(value(exported(), "BASELINEURI"), c.written);
  }
  for (const char *secret : {"s3cr", "hunter2", "admin:"}) {
    EXPECT_EQ(exported().find(secret), std::string::npos) << secret;
    EXPECT_EQ(m_output.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(logHas(secret)) << secret;
  }
  EXPECT_TRUE(logHas("the masked uri is : https://<********>depot.example/bundles/base.iso"));
}

TEST_F(ExportConfigTest, FailuresLeaveTheOlderFileWhole) {
  // A path naming a folder: the error, no console block.
  const std::string folder = vantis::rootedPath(std::string("/srv/export/folder.dat"));
  makeDirs(folder);
  EXPECT_EQ(run(folder), 1);
  EXPECT_EQ(m_output, "Failed to export: Unable to create $ROOT/srv/export/folder.dat file\n");

  // A missing staging folder fails the inventory file only.
  setRoot("StagingDirectory", QStringLiteral("/var/tmp/vantis/gone"));
  EXPECT_EQ(run(m_path, false, true, true), 0);
  EXPECT_TRUE(
      logHas("Staging Directory /var/tmp/vantis/gone does not exists; system inventory export failed"));
  EXPECT_TRUE(logHas("Failed to export system inventory content"));

  // A write cut short by the file-size limit keeps the previous file.
  writeFile(m_path, "[<MODE>]\nondemand\n");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Quiet: the captured console is a file under the same limit.
  const int result = run(m_path, false, false, true);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(exported(), "[<MODE>]\nondemand\n");
  EXPECT_EQ(QDir(QString::fromStdString(vantis::rootedPath(std::string("/srv/export"))))
                .entryList(QDir::Files)
                .size(),
            1);
}

TEST_F(ExportConfigTest, DefaultNameInTheProgramFolder) {
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  ASSERT_EQ(run(std::string()), 0);
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  const QStringList written = QDir(QString::fromStdString(m_appDir))
                                  .entryList({QStringLiteral("VantisConfiguration_*.dat")}, QDir::Files);
  ASSERT_EQ(written.size(), 1);
  const QRegularExpressionMatch match =
      QRegularExpression(
          QStringLiteral("^VantisConfiguration_(\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d)\\.dat$"))
          .match(written.first());
  ASSERT_TRUE(match.hasMatch()) << written.first().toStdString();
  const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("dd-MM-yyyy_hh-mm-ss"));
  EXPECT_TRUE(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after)
      << match.captured(1).toStdString();
  const std::string path = "$ROOT/opt/vantis/bin/" + written.first().toStdString();
  EXPECT_EQ(m_output.rfind("Exporting configuration setting to " + path + "\n", 0), 0u);
  EXPECT_NE(m_output.find("Exported to " + path + " successfully\n"), std::string::npos);
}
