// Start-up of the global logger for each run mode, the choice and rotation of
// the numbered log files, and the offline-log hand-over point.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// A file of 9,999,999 bytes (kFull - 1) is still appended to, and one of 10,000,000 or more makes
// the logger take the next number. The limit is written out here, so a change of it in the logger
// needs the same change here.
constexpr off_t kFull = 10000000;

// readdir gives names in no fixed order, so they are sorted to allow a plain comparison. The order
// is by bytes: "vantis_10.log" comes before "vantis_9.log", and expected lists must follow that. A
// folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> folderNames(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tests share one fixed folder below the path root and the static state of CGlobal, so each
// must start from an empty folder and leave no logger behind. Two processes with the same root
// would delete each other's files.
class LoggerStartupTest : public testing::Test {
 protected:
  void SetUp() override { resetFolder(); }
  // An empty root-only engine folder.
  void resetFolder() {
    m_folder = vantis::rootedPath(std::string("/var/tmp/vantis"));
    vantis::test::removeTree(m_folder);
    vantis::test::makeDirs(m_folder);
    chmod(m_folder.c_str(), 0700);
  }
  void TearDown() override {
    // The logger is static and outlives a test. Since a second start keeps an existing logger, one
    // left here would make the next test write to the old file.
    CGlobal::unInitializeVANTISLogger();
    CGlobal::isAuto = false;
  }

  // A log file of the given size (sparse, so that a full one costs nothing).
  void makeLog(const std::string &name, off_t size) {
    // The one byte only creates the file; truncate then sets the exact size. An ASSERT failing in
    // this helper leaves the helper, not the test that called it.
    writeFile(m_folder + "/" + name, "x");
    ASSERT_EQ(truncate((m_folder + "/" + name).c_str(), size), 0);
  }

  // Choosing may delete older files but does not create the chosen one, which is why the
  // empty-folder rows expect "vantis_1.log" as the answer and still nothing in the folder.
  std::string choose(const std::string &base) {
    return CGlobal::getLogFileNameAndDoCleanup(QString::fromStdString(m_folder), QString::fromStdString(base))
        .toStdString();
  }

  // The work folder has to be set before the logger starts, because the log path is built from it.
  // This skips the folder checks that setAppSettings makes.
  void startLogger(const char *base) {
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_folder));
    CGlobal::initializeVANTISLogger(QString::fromLatin1(base));
  }

  std::string m_folder;
};

// The files are given by name and size as they stand before the call. The remaining names are the
// whole sorted listing afterwards, so a chosen file that does not exist yet is not among them.
struct RotationCase {
  const char *name;
  const char *base;
  std::vector<std::pair<std::string, off_t>> files;
  std::string chosen;
  std::vector<std::string> remaining;
};

TEST_F(LoggerStartupTest, ChoosesAndRotatesTheNumberedFiles) {
  // The highest number alone decides, and older files are deleted only when a new number is taken.
  // With files 1 to 3 of 10 bytes and file 4 of 10,000,005, number 5 is chosen and only file 4
  // stays. With file 2 at 9,999,999 bytes, it is reused and file 1 stays too.
  const std::vector<RotationCase> cases = {
      {"empty folder, on demand", "vantis", {}, "vantis_1.log", {}},
      {"empty folder, service", "vantisservice", {}, "vantisservice_1.log", {}},
      {"newest just under the limit is reused",
       "vantis",
       {{"vantis_1.log", 2000000}, {"vantis_2.log", kFull - 1}},
       "vantis_2.log",
       {"vantis_1.log", "vantis_2.log"}},
      {"newest just at the limit: next number, the full one stays",
       "vantis",
       {{"vantis_1.log", 2000000}, {"vantis_2.log", kFull}},
       "vantis_3.log",
       {"vantis_2.log"}},
      {"several older files are deleted",
       "vantisservice",
       {{"vantisservice_1.log", 10},
        {"vantisservice_2.log", 10},
        {"vantisservice_3.log", 10},
        {"vantisservice_4.log", kFull + 5}},
       "vantisservice_5.log",
       {"vantisservice_4.log"}},
      {"numeric order, not text order",
       "vantis",
       {{"vantis_9.log", kFull}, {"vantis_10.log", 100}},
       "vantis_10.log",
       {"vantis_10.log", "vantis_9.log"}},
      {"a name without a number is never deleted",
       "vantis",
       {{"vantis_old.log", 5}, {"vantis_1.log", 1}, {"vantis_2.log", kFull}},
       "vantis_3.log",
       {"vantis_2.log", "vantis_old.log"}},
      {"the families leave each other alone",
       "vantis",
       {{"vantisservice_1.log", 1}, {"vantisservice_2.log", kFull}, {"vantis_1.log", kFull}},
       "vantis_2.log",
       {"vantis_1.log", "vantisservice_1.log", "vantisservice_2.log"}},
      {"only other files",
       "vantis",
       {{"vantisservice_3.log", 1}, {"other.txt", 1}},
       "vantis_1.log",
       {"other.txt", "vantisservice_3.log"}},
  };
  for (const RotationCase &c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each row has to clear away the files of the row
    // before.
    resetFolder();
    for (const auto &file : c.files) makeLog(file.first, file.second);
    EXPECT_EQ(choose(c.base), m_folder + "/" + c.chosen);
    EXPECT_EQ(folderNames(m_folder), c.remaining);
  }
}

TEST_F(LoggerStartupTest, MissingFolderGivesTheFirstName) {
  const std::string missing = vantis::rootedPath(std::string("/var/tmp/absent"));
  EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(QString::fromStdString(missing), QStringLiteral("vantis")),
            QString::fromStdString(missing + "/vantis_1.log"));
  // Asking for a name must not make the folder as a side effect.
  EXPECT_FALSE(fileExists(missing));
}

TEST_F(LoggerStartupTest, FoldersAndLinksNamedLikeLogsAreNotListed) {
  vantis::test::makeDirs(m_folder + "/vantis_7.log");
  makeLog("target", kFull);
  // Both decoys have higher numbers than the real file. Were the link followed, its full target
  // would push the choice on to number 9; were the folder counted, 7 would beat 2.
  ASSERT_EQ(symlink((m_folder + "/target").c_str(), (m_folder + "/vantis_8.log").c_str()), 0);
  makeLog("vantis_2.log", 10);
  EXPECT_EQ(choose("vantis"), m_folder + "/vantis_2.log");
  EXPECT_EQ(folderNames(m_folder),
            (std::vector<std::string>{"target", "vantis_2.log", "vantis_7.log", "vantis_8.log"}));
}

TEST_F(LoggerStartupTest, ChannelLibraryLogsRotateOnlyInTheService) {
  makeLog("libqorvasrv.debug_1.log", 1);
  makeLog("libqorvasrv.debug_2.log", kFull);
  // The flag is static, so it is cleared first to show that the next call leaves it alone. With
  // isAuto false, file 2 is chosen again although it is full.
  CGlobal::g_isLibqorvasrvLogNameChanged = false;
  EXPECT_EQ(choose("libqorvasrv.debug"), m_folder + "/libqorvasrv.debug_2.log");
  EXPECT_FALSE(CGlobal::g_isLibqorvasrvLogNameChanged);

  // The same files now rotate: file 2 is full, so number 3 is chosen and file 1 is deleted. The
  // change is also recorded in the flag and in the current name, which is kept without its folder.
  CGlobal::isAuto = true;
  EXPECT_EQ(choose("libqorvasrv.debug"), m_folder + "/libqorvasrv.debug_3.log");
  EXPECT_TRUE(CGlobal::g_isLibqorvasrvLogNameChanged);
  EXPECT_EQ(CGlobal::g_currentLibqorvasrvLogName, "libqorvasrv.debug_3.log");
  EXPECT_EQ(folderNames(m_folder), (std::vector<std::string>{"libqorvasrv.debug_2.log"}));
}

TEST_F(LoggerStartupTest, EachRunModeLogsToItsOwnFamily) {
  for (const char *base : {"vantis", "vantisservice"}) {
    SCOPED_TRACE(base);
    startLogger(base);
    ASSERT_NE(CGlobal::gp_logger, nullptr);
    const std::string expected = m_folder + "/" + base + "_1.log";
    EXPECT_EQ(CGlobal::g_gLogFilepath.toStdString(), expected);
    VLOG_INFO(QStringLiteral("started"));
    // The file is read while the logger is still open, so a message must have reached it by the
    // time VLOG_INFO returns.
    const std::string text = readFile(expected);
    // The file must open with a line of 123 asterisks, 124 characters with the line break. A
    // shorter file compares as unequal and fails.
    EXPECT_EQ(text.compare(0, 124, std::string(123, '*') + "\n"), 0);
    EXPECT_NE(text.find("*          VANTIS Log "), std::string::npos);
    EXPECT_NE(text.find(":: started\n\n"), std::string::npos);
    // cleanUp must release the logger, or the second base name would go on logging to the first
    // file.
    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
  }
}

TEST_F(LoggerStartupTest, AnExistingLoggerIsKept) {
  startLogger("vantis");
  CLogger *const first = CGlobal::gp_logger;
  startLogger("vantisservice");
  EXPECT_EQ(CGlobal::gp_logger, first);
  // The pointer alone would not show whether the second start had touched the disk, so the absence
  // of its file is checked as well.
  EXPECT_FALSE(fileExists(m_folder + "/vantisservice_1.log"));
}

TEST_F(LoggerStartupTest, EachServicePassRotatesAndAppendsAHeader) {
  startLogger("vantisservice");
  VLOG_INFO(QStringLiteral("first pass"));
  // Without this the next start would keep the open logger and write no second header.
  CGlobal::unInitializeVANTISLogger();
  startLogger("vantisservice");
  VLOG_INFO(QStringLiteral("second pass"));
  const std::string text = readFile(m_folder + "/vantisservice_1.log");
  // If the second start emptied the file, the first search would give npos, the largest size_t,
  // and the comparison would fail.
  EXPECT_LT(text.find("first pass"), text.find("second pass"));
  size_t boxes = 0;
  for (size_t at = text.find("VANTIS Log"); at != std::string::npos; at = text.find("VANTIS Log", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 2u);

  // A pass that finds the file full moves on to the next number.
  CGlobal::unInitializeVANTISLogger();
  ASSERT_EQ(truncate((m_folder + "/vantisservice_1.log").c_str(), kFull), 0);
  startLogger("vantisservice");
  EXPECT_EQ(CGlobal::g_gLogFilepath.toStdString(), m_folder + "/vantisservice_2.log");
  EXPECT_TRUE(fileExists(m_folder + "/vantisservice_2.log"));
}

TEST_F(LoggerStartupTest, AppSettingsPreparesTheWorkFolderFirst) {
  // SetUp has made the folder, so it is removed to show that setAppSettings creates it before it
  // opens the log.
  vantis::test::removeTree(m_folder);
  CGlobal::setAppSettings(QStringLiteral("vantis"));
  ASSERT_NE(CGlobal::gp_logger, nullptr);
  EXPECT_EQ(CGlobal::g_gLogFilepath.toStdString(), m_folder + "/vantis_1.log");
  EXPECT_TRUE(fileExists(m_folder + "/vantis_1.log"));
}

TEST_F(LoggerStartupTest, NoLoggerWhenTheWorkFolderCannotBePrepared) {
  // A work folder that others can write is not used.
  chmod(m_folder.c_str(), 0777);
  CGlobal::setAppSettings(QStringLiteral("vantis"));
  EXPECT_EQ(CGlobal::gp_logger, nullptr);
}

TEST_F(LoggerStartupTest, OfflineLogsAreReportedAsNotAvailable) {
  startLogger("vantis");
  // The second argument decides whether anything is logged: false leaves the file without the
  // message, true adds a warning. The third is true in both calls.
  CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vantis/bin"), false, true);
  EXPECT_EQ(readFile(m_folder + "/vantis_1.log").find("Offline log collection"), std::string::npos);
  CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vantis/bin"), true, true);
  EXPECT_NE(readFile(m_folder + "/vantis_1.log").find("[WARN] :: "), std::string::npos);
  EXPECT_NE(readFile(m_folder + "/vantis_1.log").find("Offline log collection is not available"),
            std::string::npos);
}

}  // namespace
