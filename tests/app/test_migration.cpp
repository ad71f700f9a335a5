// Migration of the stored controller credentials from an earlier version, at
// installation and at start-up, in a temporary root: version folders, the
// version file, earlier stores, the data-set file and the key file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <algorithm>
#include <string>

#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "CMigrationSequence.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

// Maps a path as the program names it to its place below the path root, so a test writes and
// checks the same file that the migration reaches through its own rooted path.
std::string rooted(const char *path) {
  return vantis::rootedPath(std::string(path));
}

// Kept without the root; each use passes it through rooted() first.
const std::string kDataSetFile = "/etc/config/vantis/CVANTISBxoDetails.json";

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type: a plain file's 0100600 becomes 0600. A missing path gives 0, so a check for 0600
// also fails when the file was never written.
mode_t modeOf(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Every test starts without a data-set file, key file or store in place. The installer flow,
// migrateDB, looks for version folders in m_install, while the start-up flow, migrateDBESXi, looks
// in m_engine, so a test has to put its folders on the side it runs.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    removeTree(rooted("/etc/config/vantis"));
    removeTree(rooted("/var/tmp/vantis"));
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    // Read only after setTempDir has succeeded, since that call settles which folder the global
    // names.
    m_engine = CGlobal::g_engineTmpDir.absolutePath().toStdString();
    // The program's folder lies outside the path root; the version folders
    // beside it, which the program writes, lie below the root.
    const std::string program = m_dir.path() + "/install";
    makeDirs(program + "/bin");
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(program + "/bin"));
    m_install = vantis::rootedPath(program);
    // Equal paths would mean that no path root is in effect, and the version folders would not be
    // where the tests look for them.
    ASSERT_NE(m_install, program);
  }
  void TearDown() override {
    // The pool and the folder global outlive the fixture, so a store name or program folder left
    // here would carry over into the next test of the same process.
    CDBConnectionPool::getInstance().reset();
    CGlobal::g_vantisBinDir = QDir();
  }

  // A store file of the credentials class holding one record (or none).
  static void storeWithRecord(const std::string &file, const char *user, const char *version,
                              bool withRecord = true) {
    // Everything before the last slash is the folder: ".../2_6_0_0/vantis.pdb" gives
    // ".../2_6_0_0".
    makeDirs(file.substr(0, file.rfind('/')));
    // The pool's file name decides which store createTable and save work on, so it is set before
    // either. A failed ASSERT below leaves only this helper; the calling test runs on, with the
    // pool still naming this file.
    CDBConnectionPool::getInstance().setFileName(QString::fromStdString(file));
    ASSERT_TRUE(CHIntent::getRegisteredClass("CVANTISBxoDetails")->createTable());
    if (withRecord) {
      HSharedPtr record(CHIntent::factory("CVANTISBxoDetails", false));
      record->amm("username", user);
      record->amm("vantisversionDB", version);
      ASSERT_GT(record->save(-1, QString()), 0);
    }
    // The migration must choose its store by itself, so the pool may not still name the one just
    // written.
    CDBConnectionPool::getInstance().reset();
  }

  // The data-set file's record: its user and version, or "none".
  static std::string dataSet() {
    bool found = false;
    const HSharedPtr record = CHIntent::findJson("CVANTISBxoDetails", found);
    if (!found) return "none";
    bool ok = false;
    return record->gs("username", ok).toStdString() + "@" + record->gs("vantisversionDB", ok).toStdString();
  }

  TempDir m_dir{"vantis-migration"};
  std::string m_engine;
  std::string m_install;
};

}  // namespace

// ---- Versions and folders ----

TEST(MigrationVersions, ComparingAndChoosingVersions) {
  CMigrationSequence migration;
  const struct {
    const char *earlier;
    bool allowed;
  } cases[] = {{"2.8.9.9", true},  {"2.9.0.5", false}, {"2.9.0.0", false}, {"2.10.0.0", false},
               {"1.99.0.0", true}, {"2.6", true},      {"x.y", true},      {"3.0.0.0", false}};
  for (const auto &c : cases)
    EXPECT_EQ(migration.migrationAllowed("2.9.0.0", c.earlier), c.allowed) << c.earlier;
  EXPECT_TRUE(migration.isFromVersionLessThan270("2.6.9.9"));
  EXPECT_FALSE(migration.isFromVersionLessThan270("2.7.0.0"));
  EXPECT_TRUE(migration.isFromVersionLessThan270("1.9.0.0"));
  EXPECT_FALSE(migration.isFromVersionLessThan270("3.0.0.0"));
  // Folder names also compare as numbers, so 10 beats 7. In the next check 02_7_0_0 and 2_7_0_0
  // are equal, and the one listed first stays chosen.
  EXPECT_EQ(migration.getHighestVersionDBFile({"2_10_0_0", "2_7_0_0"}), QStringLiteral("2_10_0_0"));
  EXPECT_EQ(migration.getHighestVersionDBFile({"02_7_0_0", "2_7_0_0"}), QStringLiteral("02_7_0_0"));
  // An entry may carry a leading path; the version is taken from its last part and the whole entry
  // is returned.
  EXPECT_EQ(migration.getHighestVersionDBFile({"base/2_6_0_1", "base/2_6_0_0"}),
            QStringLiteral("base/2_6_0_1"));
  // A version of all zeros is never chosen, so the result is empty even though the list is not.
  EXPECT_EQ(migration.getHighestVersionDBFile({"0_0_0_0"}), QString());
}

TEST_F(MigrationTest, OnlyTrustedVersionFoldersWithTheMarkerAreFound) {
  // All of these get the marker, so a folder missing from the result is missing for its name,
  // owner or mode. The names with three parts, five parts or a leading "v" fail on shape; the last
  // two are well formed and are changed below.
  for (const char *name : {"2_7_0_0", "2_10_0_0", "2_7_0", "2_7_0_0_1", "v2_7_0_0", "2_4_0_0", "2_3_0_0"})
    writeFile(m_engine + "/" + name + "/vantis.pdb", "");
  makeDirs(m_engine + "/2_5_0_0");                                     // no marker
  writeFile(m_engine + "/2_6_0_0", "");                                // a plain file
  // Giving a folder to another user needs root, so this test fails under an ordinary account.
  ASSERT_EQ(::chown((m_engine + "/2_4_0_0").c_str(), 1234, 1234), 0);  // another user's
  ASSERT_EQ(::chmod((m_engine + "/2_3_0_0").c_str(), 0777), 0);        // writable by others
  // The link leads to a folder that is itself accepted, so being a link is the only reason to
  // leave it out.
  ASSERT_EQ(::symlink((m_engine + "/2_7_0_0").c_str(), (m_engine + "/2_2_0_0").c_str()), 0);
  CMigrationSequence migration;
  // The list is in text order, where "2_10" comes before "2_7". It says nothing about which
  // version is highest; getHighestVersionDBFile decides that.
  EXPECT_EQ(migration.getDirectoryList(QDir(QString::fromStdString(m_engine)), "vantis.pdb"),
            QStringList({"2_10_0_0", "2_7_0_0"}));
}

TEST_F(MigrationTest, TheVersionFileChoosesTheFolderEvenWithALineEnd) {
  CMigrationSequence migration;
  EXPECT_EQ(migration.getCorrectVersionDBFile({"2_6_0_0", "2_8_0_0"}), QStringLiteral("2_8_0_0"));
  writeFile(m_engine + "/vantisversion.txt", "2.6.0.0\n");
  EXPECT_EQ(migration.getCorrectVersionDBFile({"2_6_0_0", "2_8_0_0"}), QStringLiteral("2_6_0_0"));
  writeFile(m_engine + "/vantisversion.txt", "2.5.0.0");
  EXPECT_EQ(migration.getCorrectVersionDBFile({"2_6_0_0", "2_8_0_0"}), QStringLiteral("2_8_0_0"));
}

// ---- Installer flow ----

TEST_F(MigrationTest, InstallerWithoutEarlierVersionWritesTheDefaultOnce) {
  CMigrationSequence().migrateDB();
  EXPECT_EQ(dataSet(), "@2.9.0.0");
  EXPECT_EQ(modeOf(rooted(kDataSetFile.c_str())), 0600u);
  // This record has no version member, so a second run that stamped it would change the text. The
  // comparison of the whole file shows that it is left exactly as it was.
  const std::string own = "{\"bxoname\":\"localbxo\",\"username\":\"kept\"}";
  writeFile(rooted(kDataSetFile.c_str()), own);
  CMigrationSequence().migrateDB();
  EXPECT_EQ(readFile(rooted(kDataSetFile.c_str())), own);
}

TEST_F(MigrationTest, InstallerCarriesTheRecordOfAStoreBelow270) {
  storeWithRecord(m_install + "/2_6_0_0/vantis.pdb", "olduser", "2.6.0.0");
  storeWithRecord(m_install + "/2_5_0_0/vantis.pdb", "older", "2.5.0.0");
  CMigrationSequence().migrateDB();
  EXPECT_EQ(dataSet(), "olduser@2.9.0.0");
  EXPECT_TRUE(fileExists(m_install + "/2_9_0_0"));
  EXPECT_FALSE(fileExists(m_install + "/2_6_0_0"));
  EXPECT_FALSE(fileExists(m_install + "/2_5_0_0"));
  EXPECT_TRUE(CDBConnectionPool::getInstance().getFileName().isEmpty());
}

TEST_F(MigrationTest, InstallerFrom270OrLaterStampsTheDataSetFile) {
  writeFile(m_install + "/2_8_0_0/CVANTISBxoDetails.json", "{\"bxoname\":\"localbxo\"}");
  CMigrationSequence().migrateDB();
  EXPECT_EQ(dataSet(), "none");  // nothing to stamp: nothing written, folders kept
  EXPECT_TRUE(fileExists(m_install + "/2_8_0_0"));

  writeFile(rooted(kDataSetFile.c_str()),
            "{\"bxoname\":\"localbxo\",\"username\":\"u\",\"vantisversionDB\":\"2.8.0.0\"}");
  makeDirs(m_install + "/2_9_0_0");
  CMigrationSequence().migrateDB();
  EXPECT_EQ(dataSet(), "u@2.9.0.0");
  // The stamped record is also written into the current version's folder, with the same owner-only
  // mode as the data-set file.
  EXPECT_EQ(modeOf(m_install + "/2_9_0_0/CVANTISBxoDetails.json"), 0600u);
  EXPECT_FALSE(fileExists(m_install + "/2_8_0_0"));
}

TEST_F(MigrationTest, InstallerNeverMigratesFromANewerOrTheSameVersion) {
  // The 2_10_0_0 folder is still there in the second pass, so that pass sees a newer version and
  // the same version side by side.
  for (const char *folder : {"/2_10_0_0/vantis.pdb", "/2_9_0_0/vantis.pdb"}) {
    storeWithRecord(m_install + folder, "newer", "2.10.0.0");
    CMigrationSequence().migrateDB();
    EXPECT_EQ(dataSet(), "none");
    EXPECT_TRUE(fileExists(m_install + folder));
  }
}

// ---- Start-up flow ----

TEST_F(MigrationTest, StartupWithADataSetFileOnlyStampsIt) {
  writeFile(rooted(kDataSetFile.c_str()),
            "{\"bxoname\":\"localbxo\",\"username\":\"u\",\"vantisversionDB\":\"2.8.0.0\"}");
  // The store holds a different user, so "u" in the result shows that the data-set file won and
  // only its version changed. The folder also keeps its name, without the "_old" of a migrated
  // one.
  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "olduser", "2.8.0.0");
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "u@2.9.0.0");
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0"));
}

TEST_F(MigrationTest, StartupCarriesTheRecordAndItsKeyFromAVersionFolder) {
  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "olduser", "2.8.0.0");
  writeFile(m_engine + "/2_8_0_0/vantis_aes", "new-key");
  const std::string keyFile = rooted("/etc/config/vantis/vantis_aes");
  // An older key with a wider mode is already in place, so the checks cover replacing its content
  // and narrowing 0644 to 0600, not just creating a file.
  writeFile(keyFile, "old-key");
  ::chmod(keyFile.c_str(), 0644);
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "olduser@2.9.0.0");
  EXPECT_EQ(readFile(keyFile), "new-key");
  EXPECT_EQ(modeOf(keyFile), 0600u);
  // Start-up renames a migrated folder with "_old" and keeps its store, whereas the installer
  // removes the folder.
  EXPECT_FALSE(fileExists(m_engine + "/2_8_0_0"));
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0_old/vantis.pdb"));
  // Every later start finds the data-set file and stops there.
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "olduser@2.9.0.0");
}

TEST_F(MigrationTest, AFailedKeyCopyLeavesTheOldKeyFile) {
  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "olduser", "2.8.0.0");
  makeDirs(m_engine + "/2_8_0_0/vantis_aes");  // cannot be read as a file
  const std::string keyFile = rooted("/etc/config/vantis/vantis_aes");
  writeFile(keyFile, "old-key");
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(readFile(keyFile), "old-key");
  // A key that cannot be copied does not hold back the record.
  EXPECT_EQ(dataSet(), "olduser@2.9.0.0");
  // QDir::Hidden brings names with a leading dot into the list, so a temporary file named that way
  // would show up too.
  EXPECT_EQ(QDir(QString::fromStdString(rooted("/etc/config/vantis"))).entryList(QDir::Files | QDir::Hidden),
            QStringList({"CVANTISBxoDetails.json", "vantis_aes"}));  // no temporary file left
}

// The data-set file cannot be written (a folder in its place stops root as
// well): nothing that the next start needs is touched, and that start
// carries the record over.
TEST_F(MigrationTest, AFailedDataSetWriteKeepsTheKeyFileAndTheVersionFolders) {
  const std::string logFolder = rooted("/var/log/vantis-test");
  makeDirs(logFolder);
  ASSERT_EQ(::chmod(logFolder.c_str(), 0700), 0);
  CLogger logger(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
  ASSERT_TRUE(logger.initialize());
  ASSERT_TRUE(
      logger.registerLogFile(QStringLiteral("/var/log/vantis-test/migration.log"), QStringLiteral("Log")));
  // Points the program's global logger at this test's log file for as long as the object lives. It
  // is declared after the logger and so destroyed before it, also when an ASSERT returns early;
  // the global never points at a logger that is gone. The earlier path is saved before the
  // constructor body overwrites it.
  struct UseLogger {
    UseLogger(CLogger &logger) : m_path(CGlobal::g_gLogFilepath) {
      CGlobal::gp_logger = &logger;
      CGlobal::g_gLogFilepath = QStringLiteral("/var/log/vantis-test/migration.log");
    }
    ~UseLogger() {
      CGlobal::gp_logger = nullptr;
      CGlobal::g_gLogFilepath = m_path;
    }
    const QString m_path;
  } useLogger(logger);

  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "olduser", "2.8.0.0");
  writeFile(m_engine + "/2_8_0_0/vantis_aes", "new-key");
  // A second, lower folder shows that a failed write spares every version folder, not only the one
  // whose record was chosen.
  storeWithRecord(m_engine + "/2_7_0_0/vantis.pdb", "older", "2.7.0.0");
  const std::string keyFile = rooted("/etc/config/vantis/vantis_aes");
  writeFile(keyFile, "old-key");
  makeDirs(rooted(kDataSetFile.c_str()));
  CMigrationSequence().migrateDBESXi();
  std::string log = readFile(logFolder + "/migration.log");
  log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());  // long lines are wrapped
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Could not write the credentials record to " + rooted(kDataSetFile.c_str())),
            std::string::npos)
      << log;
  EXPECT_EQ(readFile(keyFile), "old-key");
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0/vantis.pdb"));
  EXPECT_TRUE(fileExists(m_engine + "/2_7_0_0/vantis.pdb"));
  EXPECT_FALSE(fileExists(m_engine + "/2_8_0_0_old"));
  EXPECT_FALSE(fileExists(m_engine + "/2_7_0_0_old"));
  EXPECT_TRUE(CDBConnectionPool::getInstance().getFileName().isEmpty());

  // Clearing the obstacle is the only change before the second run, which therefore works from
  // what the failed run left behind. Both folders then get "_old", though only the record of
  // 2_8_0_0 is carried over.
  removeTree(rooted(kDataSetFile.c_str()));
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "olduser@2.9.0.0");
  EXPECT_EQ(readFile(keyFile), "new-key");
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0_old/vantis.pdb"));
  EXPECT_TRUE(fileExists(m_engine + "/2_7_0_0_old/vantis.pdb"));
}

TEST_F(MigrationTest, StartupWithAVersionFolderWithoutARecordWritesTheDefault) {
  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "", "", false);
  // The key belongs to a record, so without one it is not copied. The folder still counts as dealt
  // with and is renamed.
  writeFile(m_engine + "/2_8_0_0/vantis_aes", "unused");
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "@2.9.0.0");
  EXPECT_FALSE(fileExists(rooted("/etc/config/vantis/vantis_aes")));
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0_old"));
}

TEST_F(MigrationTest, StartupWithTheStoreInPlace) {
  const std::string store = rooted("/etc/config/vantis/vantis.pdb");
  storeWithRecord(store, "inplace", "2.9.0.0");
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "none");  // the same version: nothing to do
  EXPECT_TRUE(fileExists(store));

  removeTree(rooted("/etc/config/vantis"));
  storeWithRecord(store, "inplace", "2.8.0.0");
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "inplace@2.9.0.0");
  // A store in place is removed once its record is in the data-set file, not renamed as a version
  // folder is.
  EXPECT_FALSE(fileExists(store));
}

TEST_F(MigrationTest, AVersionFolderOfAnotherUserIsIgnored) {
  // The folder has the right name, a marker, a record and a key, so its owner is the only reason
  // to pass it over. The start then behaves as if there were no earlier version and leaves the
  // folder under its own name.
  storeWithRecord(m_engine + "/2_8_0_0/vantis.pdb", "planted", "2.8.0.0");
  writeFile(m_engine + "/2_8_0_0/vantis_aes", "planted-key");
  ASSERT_EQ(::chown((m_engine + "/2_8_0_0").c_str(), 1234, 1234), 0);
  CMigrationSequence().migrateDBESXi();
  EXPECT_EQ(dataSet(), "@2.9.0.0");  // the default, not the planted record
  EXPECT_FALSE(fileExists(rooted("/etc/config/vantis/vantis_aes")));
  EXPECT_TRUE(fileExists(m_engine + "/2_8_0_0"));
}

// ---- Table copy from an earlier store ----

TEST_F(MigrationTest, AStoreOfAnEarlierLayoutIsCopiedRowByRowIntoTheCurrentOne) {
  // The earlier layout: a column the current class no longer has, none of
  // the members added since, and no link rows.
  const std::string earlier = m_dir.path() + "/earlier.pdb";
  // Builds the store with the sqlite3 command-line program, which the test machine must have,
  // because createTable would give the current layout. A column is named by its member, "_h_" and
  // its type. The value 5000000000 does not fit in 32 bits, so a narrowed copy would show, and
  // 'it''s' stores a quote that the copy must escape again.
  const auto made = vantis::test::runProgram(
      {"sqlite3", earlier,
       "CREATE TABLE CVANTISBxoDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, "
       "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, "
       "update_at_h_STRING TEXT, bxoname_h_STRING TEXT, username_h_STRING TEXT, providertype_h_LONGLONG "
       "INTEGER, "
       "isread_h_BOOL VARCHAR(6), retired_h_STRING TEXT);"
       "CREATE TABLE CVANTISBxoDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id "
       "INTEGER NOT "
       "NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);"
       "INSERT INTO CVANTISBxoDetails (attachable_id_h_LONGLONG, bxoname_h_STRING, username_h_STRING, "
       "providertype_h_LONGLONG, isread_h_BOOL, retired_h_STRING) VALUES "
       "(-1, 'localbxo', 'first', 5000000000, 'TRUE', 'x'), (-1, 'other', 'it''s', 2, 'FALSE', 'y'),"
       "(-1, 'third', '', 0, 'FALSE', 'z');"});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  CDBConnectionPool::getInstance().setFileName(QString::fromStdString(earlier));
  HIntentList records;
  // Reads from whichever store the pool names at that moment, so the file name is set first.
  EXPECT_TRUE(CMigrationSequence().getDataFromDB(records));
  ASSERT_EQ(records.size(), 3);

  const std::string current = m_dir.path() + "/current.pdb";
  storeWithRecord(current, "", "", false);  // the current layout, empty
  // Set again because storeWithRecord resets the pool when it finishes. Without this, transferData
  // would not write to the current store.
  CDBConnectionPool::getInstance().setFileName(QString::fromStdString(current));
  CMigrationSequence writer;  // shapes the copies by the current table
  writer.m_records = records;
  EXPECT_TRUE(writer.transferData());
  CDBConnectionPool::getInstance().reset();
  // The "retired" column has no place in the current table and is dropped. The added
  // vantisversionDB comes out as nothing between two bars, as in "TRUE||-1"; sqlite3 prints NULL
  // and an empty text alike, so this check does not tell them apart.
  EXPECT_EQ(
      vantis::test::runProgram({"sqlite3", current,
                                "SELECT bxoname_h_STRING, username_h_STRING, providertype_h_LONGLONG, "
                                "isread_h_BOOL, vantisversionDB_h_STRING, attachable_id_h_LONGLONG FROM "
                                "CVANTISBxoDetails ORDER BY h_id_h_LONGLONG"})
          .output,
      "localbxo|first|5000000000|TRUE||-1\nother|it's|2|FALSE||-1\nthird||0|FALSE||-1\n");
}

TEST_F(MigrationTest, ReadingAStoreWithoutTheTableReadsNothing) {
  // No table counts as no records, not as a failure: the result is true and the list stays empty.
  CDBConnectionPool::getInstance().setFileName(QString::fromStdString(m_dir.path() + "/empty.pdb"));
  HIntentList records;
  EXPECT_TRUE(CMigrationSequence().getDataFromDB(records));
  EXPECT_TRUE(records.isEmpty());
  CMigrationSequence writer;
  EXPECT_TRUE(writer.transferData());  // nothing to write
}
