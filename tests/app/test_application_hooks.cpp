// The application object's provider and settings hooks: the local files
// made from the shipped initial values, the version tables and the choice
// of the settings backup that a provider migration imports.

#include <QDir>
#include <QFileInfo>

#include "ApplicationTestSupport.h"
#include "Constants.h"
#include "app/CCommandExecutorFactory.h"
#include "commands/CCommandExecutor.h"

using namespace vantis::test;

namespace {

// Runs the application object against a simulated controller and real files, and judges each call
// by its result, the controller's records, the local files, the request journal and the log. The
// migration tests share one path: set the user's settings, make the provider look older with
// prepareOlderProvider, call migrateProvider, then check removals, registrations and what became
// of the backup files. Journal and log gather over a whole test, so a check that counts requests
// or expects a message to be absent depends on when they were last cleared. The last tests call
// the static hooks directly with the same facade and adapters.
class ApplicationHooksTest : public ApplicationTest {
 protected:
  // Rewrites one member of a shipped initial-value file beside the program.
  void editSchema(const std::string &file, const char *member, const std::string &jsonValue) {
    const std::string path = m_schemas + "/" + file;
    HSharedPtr record = CHIntent::toHIntentFromJson(QString::fromStdString(readFile(path)));
    ASSERT_FALSE(record.isNull()) << path;
    // A bare 17 or "Staged" is no JSON object, so the value is wrapped as {"v":17} and the parser
    // settles its type. The caller must therefore pass the quotes of a text along with it.
    HSharedPtr value = CHIntent::toHIntentFromJson(QString::fromStdString("{\"v\":" + jsonValue + "}"));
    ASSERT_FALSE(value.isNull());
    // The old member goes first, so the rewritten file holds the name once, with the new value.
    record->removeMember(QString::fromLatin1(member));
    // Only a text is told apart; anything else is read with gi. The helper thus serves texts and
    // whole numbers: "17" takes the lower branch, "\"Staged\"" this one.
    if (value->type(QStringLiteral("v")) == QMetaType::QString) {
      bool found = false;
      record->amm(QString::fromLatin1(member), value->gs(QStringLiteral("v"), found));
    } else {
      bool found = false;
      record->amm(QString::fromLatin1(member), value->gi(QStringLiteral("v"), found));
    }
    writeFile(path, record->toJsonFromHIntent().toStdString());
  }
  // The name backup_cfg.dat exists in two places: here in the engine folder m_work, and in
  // m_folder as the regular backup. The tests tell the picked one by its full path.
  std::string engineFile(const std::string &name) const { return m_work + "/" + name; }
  std::string regularBackup() const { return m_folder + "/backup_cfg.dat"; }
  std::string installerBackup() const { return m_folder + "/backup_cfg_installing.dat"; }

  // The controller's root written as another version's provider holds it.
  void setProviderType(const std::string &type) {
    HSharedPtr root = stored(kRootUri);
    ASSERT_FALSE(root.isNull());
    // The whole root is read, changed in this one member and written back, so its other members
    // stay as the controller holds them.
    root->removeMember(QStringLiteral("@odata.type"));
    root->amm(QStringLiteral("@odata.type"), QString::fromStdString(type));
    putRecord(kRootUri, *root);
  }
  void setRemote(const QString &ns, const char *member, const QString &value) {
    // A fatal assertion in a helper ends the helper and not the test that called it. A test that
    // must stop on a failed preparation wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(appFacade().setString(ns, QString::fromLatin1(member), value), 0) << member;
  }
  // Provider removals the controller received since the journal was cleared.
  int providerRemovals() const { return journalCount("DELETE /redfish/v1/Providers/"); }
  // The mark stands beside the self-update backup while its import is still owed. A backup without
  // it is not taken up by a run that finds the provider current.
  std::string pendingMark() const { return engineFile("backup_cfg_selfupdate.dat.pending"); }
  // An on-demand user's settings, with the self update of the program pending.
  void prepareUserSettings() {
    // The engine folder outlives a test.
    for (const char *suffix : {"", ".imported", ".pending"})
      removeTree(engineFile(std::string("backup_cfg_selfupdate.dat") + suffix));
    // 33 differs from the other intervals these tests use (7, 9, 10, 17, 30), so finding it later
    // shows that it came from these settings.
    ASSERT_EQ(appFacade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 33), 0);
    // With OnDemand the import can finish with 0 on this host. An automatic mode would need the
    // service registered, which fails here.
    setRemote(QORVATOOLS_NS, "Mode", QStringLiteral("OnDemand"));
    ASSERT_EQ(appFacade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
  }
  // Each value is checked on the controller and in the local file, as an import that reached one
  // side alone would leave the two apart. IsSelfUpdate must be false again, or the next migration
  // would count as a self update.
  void expectUserSettingsBack() {
    bool found = false;
    EXPECT_EQ(stored(kRootUri)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 33);
    EXPECT_EQ(local(kLocalRoot)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 33);
    EXPECT_EQ(remoteText(kRootUri, "Mode"), "OnDemand");
    EXPECT_EQ(localText(kLocalRoot, "Mode"), "OnDemand");
    EXPECT_FALSE(appFacade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
    EXPECT_EQ(remoteText(kRootUri, "IsSelfUpdate"), "false");
  }
  void prepareOlderProvider(const char *serviceVersion) {
    // The version picks the backup and the type decides that a migration is due. With "2.5.0" here
    // the provider is still replaced, since its type says 2_4_1, but the regular backup is chosen.
    setRemote(QORVATOOLS_NS, "ServiceVersion", QString::fromLatin1(serviceVersion));
    setProviderType("#VANTIS.v2_4_1.VANTIS");
    // The application is made after the root has changed, so it starts from the older provider, as
    // a newly started program would.
    makeApplication();
    // Cleared last, so the requests made by the preparation do not count as removals or
    // registrations of the migration.
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    clearCount();
  }
};

TEST_F(ApplicationHooksTest, InitializeDBOnAnEmptyRootMakesTheFilesFromTheShippedValues) {
  // The shipped files are edited before the call, so finding 17 and Staged in the local files
  // shows that the values were read from there and are not built into the program.
  editSchema("VANTIS_Serak10.json", "PollingIntervalInMinutes", "17");
  editSchema("VANTISSettings.json", "RequestStatus", "\"Staged\"");
  // With the whole folder gone, the root, the settings and the inventory all have to be made anew.
  removeTree(m_folder);
  app().initializeDB();

  EXPECT_EQ(localText(kLocalRoot, "Mode"), "autostage");
  const HSharedPtr root = local(kLocalRoot);
  ASSERT_FALSE(root.isNull());
  bool found = false;
  EXPECT_EQ(root->gi(QStringLiteral("PollingIntervalInMinutes"), found), 17);
  // The staging directory is stored with links resolved. Where the work folder is reached through
  // a link, comparing with m_work itself would fail.
  const QString engine = QFileInfo(QString::fromStdString(m_work)).canonicalFilePath();
  EXPECT_EQ(localText(kLocalRoot, "StagingDirectory"), (engine + "/stagingdirectory").toStdString());
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "Staged");
  EXPECT_TRUE(fileExists(localPath(kLocalInventory)));
  EXPECT_TRUE(logHas("The VANTIS DB has been initialized with default Schema values"));
  EXPECT_TRUE(logHas("The VANTIS Settings DB has been initialized with default Schema values"));
  EXPECT_TRUE(logHas("initializing System Inventory Db"));
}

TEST_F(ApplicationHooksTest, InitializeDBLeavesExistingFilesAndPassesOverMissingSchemas) {
  // autodeploy differs from the shipped autostage, so a root file made again from the shipped
  // values would show in the comparison below.
  ASSERT_EQ(app().jsonInterface().setString(kLocalRoot, QStringLiteral("Mode"), QStringLiteral("autodeploy"),
                                            QString(), false),
            0);
  const std::string rootBefore = readFile(localPath(kLocalRoot));
  const std::string settingsBefore = readFile(localPath(kLocalSettings));
  app().initializeDB();
  // The files are compared as whole texts, so a rewrite that changes one member, or just the order
  // of members, fails too.
  EXPECT_EQ(readFile(localPath(kLocalRoot)), rootBefore);
  EXPECT_EQ(readFile(localPath(kLocalSettings)), settingsBefore);
  EXPECT_FALSE(logHas("initialized with default Schema values"));

  // Without the shipped files only the inventory can be made.
  removeTree(m_schemas);
  // Both folders must go: while the local files exist the shipped ones are not needed, and their
  // absence would go unnoticed.
  removeTree(m_folder);
  app().initializeDB();
  EXPECT_FALSE(fileExists(localPath(kLocalRoot)));
  EXPECT_FALSE(fileExists(localPath(kLocalSettings)));
  EXPECT_TRUE(fileExists(localPath(kLocalInventory)));
  EXPECT_TRUE(logHas("Could not get the HIntent content from schema file"));
  // A missing shipped file is logged and passed over. It does not count as a failed
  // initialization, and the inventory is still made after it.
  EXPECT_FALSE(logHas("Failed to initialize DB"));
}

TEST(ApplicationVersionTables, ProviderOlderThan250) {
  struct Case {
    const char *version;
    bool lower;
  };
  // The parts compare as numbers: 2.10.0 is not lower than 2.5.0, though as text "2.1" sorts
  // before "2.5". A suffix such as -12 does not matter. An empty or unreadable version, or a lone
  // "2", counts as lower, while "3.1" is enough to be higher.
  for (const Case &c :
       {Case{"2.4.1", true}, Case{"2.4.9-12", true}, Case{"1.9.9", true}, Case{"", true}, Case{"x.y.z", true},
        Case{"2", true}, Case{"2.5.0", false}, Case{"2.5.0-7", false}, Case{"2.9.0.0", false},
        Case{"3.0.0", false}, Case{"3.1", false}, Case{"2.10.0", false}})
    EXPECT_EQ(CQORVATOOLSApplication::isProviderVANTISLowerThan250(QString::fromLatin1(c.version)), c.lower)
        << c.version;
}

TEST(ApplicationVersionTables, DataFolderNameOfAVersion) {
  struct Case {
    const char *version;
    const char *folder;
  };
  // A name with exactly two underscores gets "_0" added: 2_9_0 becomes 2_9_0_0. Three underscores,
  // one, or dots leave it as it is. The parts are not checked to be numbers, so "__" becomes
  // "___0".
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
  // False means success here, so a caller that reads the result as "loaded" has it the wrong way
  // round.
  EXPECT_FALSE(CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(good), record));
  bool found = false;
  EXPECT_EQ(record.gs(QStringLiteral("Mode"), found), QStringLiteral("autodeploy"));
  // An array and an empty object are valid JSON and still count as failures, as do an empty file
  // and broken text.
  for (const char *text : {"", "[1,2]", "{not json", "{}"}) {
    writeFile(m_work + "/bad.json", text);
    CQORVAToolsNS untouched;
    // The member set beforehand shows that a failed read leaves the caller's record as it was,
    // neither emptied nor partly filled.
    untouched.amm(QStringLiteral("Mode"), QStringLiteral("kept"));
    EXPECT_TRUE(CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(m_work + "/bad.json"),
                                                               untouched))
        << text;
    EXPECT_EQ(untouched.gs(QStringLiteral("Mode"), found), QStringLiteral("kept")) << text;
  }
  CQORVAToolsNS none;
  EXPECT_TRUE(
      CQORVATOOLSApplication::getHIntentFromJSONFile(QString::fromStdString(m_work + "/none.json"), none));
}

TEST_F(ApplicationHooksTest, MigrationBackupChoiceFollowsTheVersionTable) {
  const auto choice = [](const char *version, bool selfUpdate = false) {
    return CQORVATOOLSApplication::migrationBackupFile(QString::fromLatin1(version), selfUpdate).toStdString();
  };
  // A backup in the engine folder is returned with links resolved, while the regular one comes
  // back as m_folder spells it. The expected paths follow that difference.
  const std::string canonicalWork =
      QFileInfo(QString::fromStdString(m_work)).canonicalFilePath().toStdString();
  // No engine-folder backups: the regular one whatever the version.
  for (const char *version : {"2.4.1", "2.5.0", ""}) EXPECT_EQ(choice(version), regularBackup()) << version;

  writeFile(engineFile("backup_cfg.dat"), "[<Mode>]\nautostage\n");
  // The engine folder's backup needs both an existing file and a version below 2.5.0. The empty
  // version counts as lower, so it gets this file too, and 2.5.0 keeps the regular one.
  EXPECT_EQ(choice("2.4.1"), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice(""), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice("2.5.0"), regularBackup());
  EXPECT_TRUE(logHas("Provider version is lower than 250"));

  // A self-update backup wins over both while its self update is in
  // progress; left from an earlier one, it is passed over.
  writeFile(engineFile("backup_cfg_selfupdate.dat"), "[<Mode>]\nautostage\n");
  // During a self update the version no longer matters: even 2.5.0, which passes over the engine
  // folder's regular file, gets the self-update backup.
  for (const char *version : {"2.4.1", "2.5.0", ""})
    EXPECT_EQ(choice(version, true), canonicalWork + "/backup_cfg_selfupdate.dat") << version;
  EXPECT_EQ(choice("2.4.1"), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice(""), canonicalWork + "/backup_cfg.dat");
  EXPECT_EQ(choice("2.5.0"), regularBackup());
}

// ---------------------------------------------------------------------------
// Provider migration

TEST_F(ApplicationHooksTest, CurrentProviderIsLeftAloneAndRegisteredAgainOnlyOffline) {
  // The rest of the test needs a provider that is already current; otherwise migrateProvider would
  // replace it and the counts below would mean something else.
  ASSERT_NE(remoteText(kRootUri, "@odata.type").find("2_9_0"), std::string::npos);
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  clearCount();
  // The result is 1 when the provider is left alone. It says nothing about a new registration,
  // which is why the journal is looked at as well.
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_EQ(providerRemovals(), 0);
  EXPECT_EQ(registrations(), 0);
  EXPECT_TRUE(
      logHas("The provider type from RIS is #VANTIS.v2_9_0.VANTIS and the qorvavantisversion is 2_9_0"));

  // Both spellings must act as offline. The journal is cleared on each pass, so each expects one
  // registration and not a running total.
  for (const char *offline : {"Offline", "offline"}) {
    setRemote(QORVATOOLS_SETTINGS_NS, "OperationMode", QString::fromLatin1(offline));
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    EXPECT_EQ(app().migrateProvider(true), 1) << offline;
    EXPECT_EQ(registrations(), 1) << offline;
  }
  EXPECT_EQ(providerRemovals(), 0);
}

TEST_F(ApplicationHooksTest, CurrentProviderIsNotRegisteredAgainOfflineInTheManagedVariant) {
  setRemote(QORVATOOLS_SETTINGS_NS, "OperationMode", QStringLiteral("Offline"));
  // The offline setting is the one that causes a registration in the test before. Only the
  // argument true differs, so the missing registration is due to the variant.
  makeApplication(true);
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_EQ(registrations(), 0);
}

TEST_F(ApplicationHooksTest, OlderProviderIsReplacedAndTheBackupPickedByItsVersion) {
  struct Case {
    const char *serviceVersion;
    bool engineBackup;
    bool lower;
    std::string expectedFile;
  };
  const std::string canonicalWork =
      QFileInfo(QString::fromStdString(m_work)).canonicalFilePath().toStdString();
  // The engine folder's file wins only when it exists and the version is lower or empty. The
  // second row lacks the file and the third has too high a version, so both fall back to the
  // regular backup.
  const Case cases[] = {
      {"2.4.1", true, true, canonicalWork + "/backup_cfg.dat"},
      {"2.4.1", false, true, regularBackup()},
      {"2.5.0", true, false, regularBackup()},
      {"", true, true, canonicalWork + "/backup_cfg.dat"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.serviceVersion) + (c.engineBackup ? " with" : " without") + " engine backup");
    // The file has to be removed in the row without it, because the row before has just written
    // one.
    if (c.engineBackup)
      writeFile(engineFile("backup_cfg.dat"), "[<Mode>]\nautostage\n");
    else
      removeTree(engineFile("backup_cfg.dat"));
    prepareOlderProvider(c.serviceVersion);
    // The log starts afresh for each row. Messages of an earlier row would otherwise satisfy the
    // checks, or break the ones that expect a message to be absent. The capture is stopped before
    // its file is removed.
    m_log.stop();
    removeTree(m_work + "/test.log");
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));

    // The picked backup is imported into the new provider; its mode change
    // needs the host service, which this host cannot register.
    EXPECT_EQ(app().migrateProvider(true), 1);
    EXPECT_EQ(providerRemovals(), 1);
    EXPECT_EQ(registrations(), 1);
    EXPECT_NE(remoteText(kRootUri, "@odata.type").find("2_9_0"), std::string::npos);
    EXPECT_TRUE(logHas("Self Update flag on RIS is 0"));
    EXPECT_TRUE(logHas("Successfully removed VANTIS external Provider"));
    // The message follows the version and not the file found: the second row expects it although
    // the regular backup is picked.
    EXPECT_EQ(logHas("Provider version is lower than 250"), c.lower);
    EXPECT_TRUE(logHas("Settings backup to import: " + c.expectedFile)) << m_log.text();
    EXPECT_TRUE(logHas("Importing from config file " + c.expectedFile));
    EXPECT_FALSE(logHas("Unable to create import command executor object"));
  }
}

TEST_F(ApplicationHooksTest, SelfUpdateMigrationImportsItsOwnBackupAndClearsTheFlag) {
  ASSERT_NO_FATAL_FAILURE(prepareUserSettings());
  // This text gives way to the settings saved during the migration. If it were imported as it
  // stands, the mode would end as autostage and not as OnDemand.
  writeFile(engineFile("backup_cfg_selfupdate.dat"), "[<Mode>]\nautostage\n");
  // The one an earlier self update set aside gives way to this one's.
  writeFile(engineFile("backup_cfg_selfupdate.dat.imported"), "[<Mode>]\nautodeploy\n");
  // By its version alone 2.4.1 would lead to the version table. That its message is absent below
  // shows that the self update is decided first.
  prepareOlderProvider("2.4.1");
  EXPECT_EQ(app().migrateProvider(true), 0) << m_log.text();
  EXPECT_TRUE(logHas("Self Update flag on RIS is 1"));
  // The settings are saved to the self-update backup before the removal
  // and imported; then it is kept for support under a name no migration reads.
  EXPECT_FALSE(logHas("going on without the self-update backup"));
  EXPECT_FALSE(fileExists(engineFile("backup_cfg_selfupdate.dat")));
  EXPECT_FALSE(fileExists(pendingMark()));
  // The interval 33 stands in neither of the two texts written above, so the kept file must be the
  // backup saved by this migration.
  const std::string imported = readFile(engineFile("backup_cfg_selfupdate.dat.imported"));
  EXPECT_NE(imported.find("[<POLLINGINTERVALINMINUTES>]\n33\n"), std::string::npos) << imported;
  EXPECT_EQ(providerRemovals(), 1);
  EXPECT_FALSE(logHas("Provider version is lower than 250"));
  EXPECT_NO_FATAL_FAILURE(expectUserSettingsBack());
  EXPECT_TRUE(logHas("Imported self-update backup kept as "));
}

// A refused registration fails the import: the backup keeps its name and
// its pending mark, and the next process, which registers the provider
// afresh and finds it current, imports it before anything else.
TEST_F(ApplicationHooksTest, AFailedSelfUpdateImportIsTakenUpByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(prepareUserSettings());
  prepareOlderProvider("2.5.0");
  // Only POSTs to the providers are refused, so the old provider is still removed. The large count
  // keeps the refusal in force through all retries, until the faults are cleared below.
  status("500 count=100000 method=POST path=/redfish/v1/Providers/");
  EXPECT_NE(app().migrateProvider(true), 0);
  EXPECT_TRUE(logHas("Unable to import settings from backup"));
  EXPECT_TRUE(logHas("it is kept for the next attempt"));
  EXPECT_TRUE(fileExists(engineFile("backup_cfg_selfupdate.dat")));
  EXPECT_TRUE(fileExists(pendingMark()));
  EXPECT_FALSE(fileExists(engineFile("backup_cfg_selfupdate.dat.imported")));

  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  makeApplication();
  // The result is 1 as for a current provider left alone, although this run imports the backup.
  // The log and the renamed file are what show the import.
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_TRUE(logHas("The settings saved by a self-update migration are not imported yet"));
  // The journal still holds the removal of the first run, so a count of one means that the second
  // run removed nothing.
  EXPECT_EQ(providerRemovals(), 1);
  EXPECT_FALSE(fileExists(engineFile("backup_cfg_selfupdate.dat")));
  EXPECT_FALSE(fileExists(pendingMark()));
  EXPECT_TRUE(fileExists(engineFile("backup_cfg_selfupdate.dat.imported")));
  EXPECT_NO_FATAL_FAILURE(expectUserSettingsBack());
}

// An automatic mode's service cannot be registered here (nothing is
// installed under the test's root), so the import fails after its values
// are stored. Importing again would undo whatever changed since, so the
// import ends there; the service is left to the dispatch's own retry.
TEST_F(ApplicationHooksTest, AnImportWhoseValuesAreStoredEndsThoughItsServiceStepFails) {
  ASSERT_NO_FATAL_FAILURE(prepareUserSettings());
  // Replaces the OnDemand set by the preparation. It must happen before the migration, which saves
  // the current settings to the backup.
  setRemote(QORVATOOLS_NS, "Mode", QStringLiteral("autodeploy"));
  prepareOlderProvider("2.5.0");
  EXPECT_NE(app().migrateProvider(true), 0);
  EXPECT_TRUE(logHas("Registration failed")) << m_log.text();
  EXPECT_TRUE(logHas("its values are stored")) << m_log.text();
  // The result is a failure, yet the backup is renamed and its mark is gone, because what counts
  // here is that the values were stored.
  EXPECT_FALSE(fileExists(engineFile("backup_cfg_selfupdate.dat")));
  EXPECT_FALSE(fileExists(pendingMark()));
  EXPECT_TRUE(fileExists(engineFile("backup_cfg_selfupdate.dat.imported")));
  EXPECT_EQ(remoteText(kRootUri, "Mode"), "autodeploy");
  EXPECT_FALSE(appFacade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));

  // The user's own change after that is kept by the next run.
  ASSERT_EQ(appFacade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), 10), 0);
  makeApplication();
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_FALSE(logHas("not imported yet"));
  bool found = false;
  // The backup holds 33. Had the next run imported it again, the user's 10 would be lost.
  EXPECT_EQ(stored(kRootUri)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 10);
}

// The self-update backup of an earlier self update holds older settings
// than the regular backup: a later migration without a self update keeps
// the current ones.
TEST_F(ApplicationHooksTest, AStaleSelfUpdateBackupIsNotImportedByALaterMigration) {
  // The regular backup says 30 and the stale one 7, so the interval after the migration tells
  // which file was imported.
  writeFile(regularBackup(), "[<POLLINGINTERVALINMINUTES>]\n30\n");
  writeFile(engineFile("backup_cfg_selfupdate.dat"), "[<POLLINGINTERVALINMINUTES>]\n7\n");
  prepareOlderProvider("2.5.0");
  EXPECT_EQ(app().migrateProvider(true), 0) << m_log.text();
  EXPECT_TRUE(logHas("Self Update flag on RIS is 0"));
  EXPECT_TRUE(logHas("Settings backup to import: " + regularBackup()));
  EXPECT_EQ(providerRemovals(), 1);
  bool found = false;
  EXPECT_EQ(local(kLocalRoot)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 30);
  EXPECT_EQ(stored(kRootUri)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 30);
  // The stale file is neither imported nor renamed nor rewritten; it stays as it was for the
  // second run below.
  EXPECT_EQ(readFile(engineFile("backup_cfg_selfupdate.dat")), "[<POLLINGINTERVALINMINUTES>]\n7\n");
  // Without its pending mark it is not taken up once the provider is current either.
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_EQ(stored(kRootUri)->gi(QStringLiteral("PollingIntervalInMinutes"), found), 30);
  EXPECT_EQ(readFile(engineFile("backup_cfg_selfupdate.dat")), "[<POLLINGINTERVALINMINUTES>]\n7\n");
}

TEST_F(ApplicationHooksTest, EmptyProviderTypeAndFailedRemovalStopTheMigration) {
  setProviderType("");
  makeApplication();
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  // Without a type there is no telling whether the provider is older, so the run stops with 1
  // before removing anything.
  EXPECT_EQ(app().migrateProvider(true), 1);
  EXPECT_TRUE(logHas("Could not read provider type from BXO"));
  EXPECT_EQ(providerRemovals(), 0);

  prepareOlderProvider("2.5.0");
  // The refusal covers several DELETEs, so a retry cannot get the removal through.
  status("500 count=10 method=DELETE");
  const RetCode result = app().migrateProvider(true);
  EXPECT_NE(result, 0);
  // 1 is the result for a provider left alone, so a failed removal has to give something else for
  // the caller to tell the two apart.
  EXPECT_NE(result, 1);
  EXPECT_TRUE(logHas("Failed to remove the VANTIS external Provider"));
  EXPECT_FALSE(logHas("Importing settings from backup"));
  // The old provider is still in place after the failed removal, so neither an import nor a new
  // registration may follow.
  EXPECT_EQ(registrations(), 0);
}

// ---------------------------------------------------------------------------
// Internal commands

TEST_F(ApplicationHooksTest, InstallerBackupIsDeletedWhetherOrNotItIsImported) {
  CVANTISMetadataInterface &f = appFacade();
  const auto restore = [this, &f]() {
    return CQORVATOOLSApplication::restoreProvider(true, f, app().risAdapter(), app().risInterface(), false);
  };
  EXPECT_EQ(restore(), 1);

  // The provider exists: nothing is imported.
  writeFile(installerBackup(), "[<Mode>]\nautostage\n");
  // The result is 1 with no backup, with an existing provider and after an import alike. Only the
  // log and the file show which path was taken.
  EXPECT_EQ(restore(), 1);
  EXPECT_FALSE(fileExists(installerBackup()));
  EXPECT_FALSE(logHas("import command executor"));

  // The provider is missing: the backup is imported, then deleted.
  writeFile(installerBackup(), "[<Mode>]\nautostage\n");
  // This empties the controller's records, the provider's root among them, so restoreProvider
  // finds no provider.
  ASSERT_TRUE(m_sim->controlOk("rest-clear"));
  EXPECT_EQ(restore(), 1);
  EXPECT_FALSE(fileExists(installerBackup()));
  EXPECT_TRUE(logHas("Importing from config file"));
  // The import fails and the file is deleted all the same, so the installer's backup gets one
  // attempt.
  EXPECT_TRUE(logHas("Failed to import configuration settings"));
  EXPECT_FALSE(logHas("Unable to create import command executor object"));
}

TEST_F(ApplicationHooksTest, QueuedDeployFinishRunsOnlyInTheQueuedMode) {
  CVANTISMetadataInterface &f = appFacade();
  const auto finish = [this, &f](bool queued) {
    return CQORVATOOLSApplication::deployFinishForOstrel(queued, f, app().risAdapter(), app().risInterface(),
                                                         false, QStringLiteral("0"));
  };
  // Outside the queued mode no executor is created, and the call returns 1 without a queue pass.
  EXPECT_EQ(finish(false), 1);
  EXPECT_TRUE(logHas("bxoqueuedupdate command executor object creation failed"));
  EXPECT_FALSE(logHas("bxoqueuedupdate object creation successful"));

  // Queued: the queue pass over the (empty) queue gives the result.
  CCommandExecutorFactory factory(f, app().risAdapter(), app().risInterface(), false, false, false, true);
  // The record carries the same return code "0" that finish passes, so both passes start from
  // equal input.
  HSharedPtr returnCode(new CHIntent());
  returnCode->amm(QStringLiteral("parameter_name"), QStringLiteral("vantisreturncode"));
  returnCode->amm(QStringLiteral("parameter_value"), QStringLiteral("0"));
  QSharedPointer<CCommandExecutor> pass;
  ASSERT_EQ(factory.create(25, HIntentList{returnCode}, pass, false), 1);
  // The expected result is taken from a pass built directly by the factory instead of being
  // written as a number. The queue is empty, so this first pass leaves the second the same work.
  const int passResult = pass->execute();
  EXPECT_EQ(finish(true), passResult);
  EXPECT_TRUE(logHas("bxoqueuedupdate object creation successful"));
}

// The service registration runs SET with the one record MODE=autostage; a
// backup restore runs the file through IMPORTCONFIG and its set executor.
TEST_F(ApplicationHooksTest, ServiceRegistrationRunsSetAndARestoreRunsTheImport) {
  CVANTISMetadataInterface &f = appFacade();
  // The mode is moved away from autostage first; otherwise the check after registerService would
  // hold without any write.
  setRemote(QORVATOOLS_NS, "Mode", QStringLiteral("autodeploy"));
  CQORVATOOLSApplication::registerService(f, app().risAdapter(), app().risInterface(), false, false);
  EXPECT_TRUE(logHas("command object is created successfully"));
  EXPECT_TRUE(logHas("Set Mode: autostage"));
  EXPECT_EQ(remoteText(kRootUri, "Mode"), "autostage");
  setRemote(QORVATOOLS_NS, "Mode", QStringLiteral("autodeploy"));

  const std::string file = m_work + "/settings.dat";
  writeFile(file, "[<Mode>]\nautostage\n");
  // 1 means that the import failed, here at its mode change. The log lines below show that the
  // file was read and the executor ran before that.
  EXPECT_EQ(CQORVATOOLSApplication::importSettingsFromBackup(
                true, f, app().risAdapter(), app().risInterface(), false, QString::fromStdString(file), true),
            1);
  // The set executor ran the file; the mode change failed on its service registration.
  EXPECT_TRUE(logHas("Importing from config file " + file));
  EXPECT_TRUE(logHas("Registration failed"));
  EXPECT_TRUE(logHas("Failed to import configuration settings"));
  EXPECT_FALSE(logHas("Unable to create import command executor object"));
}

}  // namespace
