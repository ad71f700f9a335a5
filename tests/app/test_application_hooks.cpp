// The application object's provider and settings hooks: the local files
// made from the shipped initial values, the version tables and the choice
// of the settings backup that a provider migration imports.

#include <QDir>
#include <QFileInfo>

#include "ApplicationTestSupport.h"
#include "Constants.h"

using namespace vantis::test;

namespace {

class ApplicationHooksTest : public ApplicationTest {
 protected:
  // Rewrites one member of a shipped initial-value file beside the program.
  void editSchema(const std::string &file, const char *member, const std::string &jsonValue) {
    const std::string path = m_schemas + "/" + file;
    HSharedPtr record = CHIntent::toHIntentFromJson(QString::fromStdString(readFile(path)));
    ASSERT_FALSE(record.isNull()) << path;
    HSharedPtr value = CHIntent::toHIntentFromJson(QString::fromStdString("{\"v\":" + jsonValue + "}"));
    ASSERT_FALSE(value.isNull());
    record->removeMember(QString::fromLatin1(member));
    if (value->type(QStringLiteral("v")) == QMetaType::QString) {
      bool found = false;
      record->amm(QString::fromLatin1(member), value->gs(QStringLiteral("v"), found));
    } else {
      bool found = false;
      record->amm(QString::fromLatin1(member), value->gi(QStringLiteral("v"), found));
    }
    writeFile(path, record->toJsonFromHIntent().toStdString());
  }
  std::string engineFile(const std::string &name) const { return m_work + "/" + name; }
  std::string regularBackup() const { return m_folder + "/backup_cfg.dat"; }
};

TEST_F(ApplicationHooksTest, InitializeDBOnAnEmptyRootMakesTheFilesFromTheShippedValues) {
  editSchema("VANTIS_Serak10.json", "PollingIntervalInMinutes", "17");
  editSchema("VANTISSettings.json", "RequestStatus", "\"Staged\"");
  removeTree(m_folder);
  app().initializeDB();

  EXPECT_EQ(localText(kLocalRoot, "Mode"), "autostage");
  const HSharedPtr root = local(kLocalRoot);
  ASSERT_FALSE(root.isNull());
  bool found = false;
  EXPECT_EQ(root->gi(QStringLiteral("PollingIntervalInMinutes"), found), 17);
  const QString engine = QFileInfo(QString::fromStdString(m_work)).canonicalFilePath();
  EXPECT_EQ(localText(kLocalRoot, "StagingDirectory"), (engine + "/stagingdirectory").toStdString());
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "Staged");
  EXPECT_TRUE(fileExists(localPath(kLocalInventory)));
  EXPECT_TRUE(logHas("The VANTIS DB has been initialized with default Schema values"));
  EXPECT_TRUE(logHas("The VANTIS Settings DB has been initialized with default Schema values"));
  EXPECT_TRUE(logHas("initializing System Inventory Db"));
}

TEST_F(ApplicationHooksTest, InitializeDBLeavesExistingFilesAndPassesOverMissingSchemas) {
  ASSERT_EQ(app().jsonInterface().setString(kLocalRoot, QStringLiteral("Mode"), QStringLiteral("autodeploy"),
                                            QString(), false),
            0);
  const std::string rootBefore = readFile(localPath(kLocalRoot));
  const std::string settingsBefore = readFile(localPath(kLocalSettings));
  app().initializeDB();
  EXPECT_EQ(readFile(localPath(kLocalRoot)), rootBefore);
  EXPECT_EQ(readFile(localPath(kLocalSettings)), settingsBefore);
  EXPECT_FALSE(logHas("initialized with default Schema values"));

  // Without the shipped files only the inventory can be made.
  removeTree(m_schemas);
  removeTree(m_folder);
  app().initializeDB();
  EXPECT_FALSE(fileExists(localPath(kLocalRoot)));
  EXPECT_FALSE(fileExists(localPath(kLocalSettings)));
  EXPECT_TRUE(fileExists(localPath(kLocalInventory)));
  EXPECT_TRUE(logHas("Could not get the HIntent content from schema file"));
  EXPECT_FALSE(logHas("Failed to initialize DB"));
}

TEST(ApplicationVersionTables, ProviderOlderThan250) {
  struct Case {
    const char *version;
    bool lower;
  };
  for (const Case &c : {Case{"2.4.1", true}, Case{"2.4.9-12", true}, Case{"1.9.9", true}, Case{"", true},
                        Case{"x.y.z", true}, Case{"2", true}, Case{"2.5.0", false}, Case{"2.5.0-7", false},
                        Case{"2.9.0.0", false}, Case{"3.0.0", false}, Case{"3.1", false}, Case{"2.10.0", false}})
    EXPECT_EQ(CQORVATOOLSApplication::isProviderVANTISLowerThan250(QString::fromLatin1(c.version)), c.lower)
        << c.version;
}

TEST(ApplicationVersionTables, DataFolderNameOfAVersion) {
  struct Case {
    const char *version;
    const char *folder;
  };
  for (const Case &c : {Case{"2_9_0", "2_9_0_0"}, Case{"2_9_0_0", "2_9_0_0"}, Case{"2.9.0", "2.9.0"},
                        Case{"2_9", "2_9"}, Case{"", ""}, Case{"a_b_c", "a_b_c_0"}, Case{"__", "___0"}})
    EXPECT_EQ(CQORVATOOLSApplication::DBVersionNameConvert(QString::fromLatin1(c.version)).toStdString(),
              c.folder)
        << c.version;
}

TEST_F(ApplicationHooksTest, JsonFileIntoARecordReportsFailureAsTrue) {
  const std::string good = m_work + "/good.json";
  writeFile(good, "{\"Mode\":\"autodeploy\",\"PollingIntervalInMinutes\":9}");
  CQORVAToolsNS record;
  EXPECT_FALSE(CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(good), record));
  bool found = false;
  EXPECT_EQ(record.gs(QStringLiteral("Mode"), found), QStringLiteral("autodeploy"));
  for (const char *text : {"", "[1,2]", "{not json", "{}"}) {
    writeFile(m_work + "/bad.json", text);
    CQORVAToolsNS untouched;
    untouched.amm(QStringLiteral("Mode"), QStringLiteral("kept"));
    EXPECT_TRUE(CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(m_work + "/bad.json"),
                                                                untouched))
        << text;
    EXPECT_EQ(untouched.gs(QStringLiteral("Mode"), found), QStringLiteral("kept")) << text;
  }
  CQORVAToolsNS none;
  EXPECT_TRUE(CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(m_work + "/none.json"), none));
}

TEST_F(ApplicationHooksTest, MigrationBackupChoiceFollowsTheVersionTable) {
  const auto choice = [](const char *version) {
    return CQORVATOOLSApplication::migrationBackupFile(QString::fromLatin1(version)).toStdString();
  };
  const std::string canonicalWork = QFileInfo(QString::fromStdString(m_work)).canonicalFilePath().toStdString();
  // No engine-folder backups: the regular one whatever the version.
  for (const char *version : {"2.4.1", "2.5.0", ""}) EXPECT_EQ(choice(version), regularBackup()) << version;

  writeFile(engineFile("backup_cfg.dat"), "[<Mode>]\nautostage\n");
  EXPECT_EQ(choice("2.4.1"), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice(""), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice("2.5.0"), regularBackup());
  EXPECT_TRUE(logHas("Provider version is lower than 250"));

  // A self-update backup wins over both.
  writeFile(engineFile("backup_cfg_selfupdate.dat"), "[<Mode>]\nautostage\n");
  for (const char *version : {"2.4.1", "2.5.0", ""})
    EXPECT_EQ(choice(version), canonicalWork + "/backup_cfg_selfupdate.dat") << version;
}

}  // namespace
