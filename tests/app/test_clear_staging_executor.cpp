// CLEARSTAGING and the chains' clear-staging step over the facade stack and
// bxo-sim: which request states allow it, the clearing itself with links
// inside the folder, the old installation's folder replaced, a missing
// folder, and folders that must never be cleared however they arrive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "StagingFolderMark.h"
#include "commands/CClearStagingDirectoryCommandExecutor.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::writeFile;

namespace {

class ClearStagingTest : public vantis::test::ExecutorStackTest {
 protected:
  void TearDown() override {
    CGlobal::g_oldQORVAVANTISDir.setPath(QString());
    ExecutorStackTest::TearDown();
  }
  // Runs the executor with stdout captured; its result.
  int run(bool allowWhenStaged = false, bool allowAlways = false) {
    vantis::test::StdoutCapture out;
    CClearStagingDirectoryCommandExecutor clear(false, false, facade(), allowWhenStaged, allowAlways);
    const int result = clear.execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  // A folder holding a file, a hidden file and a subfolder with a file.
  static void fill(const std::string &folder) {
    makeDirs(folder + "/sub");
    writeFile(folder + "/a.zip", "a");
    writeFile(folder + "/.hidden", "h");
    writeFile(folder + "/sub/b.zip", "b");
  }
  static bool isEmptyFolder(const std::string &folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !fileExists(folder + "/a.zip") &&
           !fileExists(folder + "/.hidden") && !fileExists(folder + "/sub");
  }
  std::string m_output;
};

}  // namespace

TEST_F(ClearStagingTest, RequestStatesThatAllowIt) {
  // Allowed per (allow when staged, allow always): FF, TF, FT, TT.
  struct Case {
    const char *state;
    const char *allowed;
  };
  const Case cases[] = {
      {"Idle", "1111"},    {"StageFailed", "1111"}, {"Whatever", "1111"},
      {"Staging", "0011"}, {"installing", "0011"},  {"INSTALLEDPENDINGREBOOT", "0011"},
      {"Staged", "0111"},  {"staged", "0111"},
  };
  for (const Case &c : cases) {
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(std::string(c.state) + " flags " + std::to_string(flags));
      vantis::test::StdoutCapture out;
      CClearStagingDirectoryCommandExecutor clear(false, false, facade(), (flags & 1) != 0, (flags & 2) != 0);
      const bool allowed = c.allowed[flags] == '1';
      EXPECT_EQ(clear.isCommandAllowed(), allowed);
      const std::string refusal = "Current deploy status is " + std::string(c.state) +
                                  ". Staging directory cannot be cleared in this state";
      EXPECT_EQ(out.text().find(refusal) != std::string::npos, !allowed);
    }
  }
  // A refused clearing leaves the folder as it was.
  const std::string folder = rooted(facade().getString(QORVATOOLS_NS, "StagingDirectory").toStdString());
  fill(folder);
  setSettings("RequestStatus", QStringLiteral("staged"));
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(fileExists(folder + "/sub/b.zip"));
}

TEST_F(ClearStagingTest, ClearsWithoutFollowingLinks) {
  const std::string folder = rooted(facade().getString(QORVATOOLS_NS, "StagingDirectory").toStdString());
  fill(folder);
  const std::string outside = rooted("/srv/keep");
  makeDirs(outside + "/tree");
  writeFile(outside + "/file", "kept");
  writeFile(outside + "/tree/inner", "kept");
  ASSERT_EQ(symlink((outside + "/file").c_str(), (folder + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/tree").c_str(), (folder + "/sub/link-to-tree").c_str()), 0);

  EXPECT_EQ(run(), 0) << m_output;
  EXPECT_TRUE(printed("Cleared Staging directory"));
  EXPECT_TRUE(isEmptyFolder(folder));
  EXPECT_FALSE(fileExists(folder + "/link-to-file"));
  EXPECT_EQ(vantis::test::readFile(outside + "/file"), "kept");
  EXPECT_EQ(vantis::test::readFile(outside + "/tree/inner"), "kept");
}

TEST_F(ClearStagingTest, MissingFolderIsNoFailure) {
  setRoot("StagingDirectory", QStringLiteral("/tmp/vantis/nothere/stagingdirectory"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(
      printed("Clear staging: Staging directory /tmp/vantis/nothere/stagingdirectory does not exist"));
  EXPECT_TRUE(logHas("[ERROR]"));
}

TEST_F(ClearStagingTest, OldInstallationFolderIsReplaced) {
  CGlobal::getOldQORVAVANTISDir();
  const std::string oldFolder = rooted("/opt/qorva/qorvavantis/stagingdirectory");
  fill(oldFolder);
  const std::string newFolder = CGlobal::g_engineTmpDir.filePath(STAGING_DIRECTORY_NAME).toStdString();
  fill(newFolder);
  setRoot("StagingDirectory", QStringLiteral("/OPT/Qorva/QorvaVantis/StagingDirectory"));

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(remoteText(vantis::test::kRootUri, "StagingDirectory"), newFolder);
  EXPECT_EQ(localText("CVANTISData", "StagingDirectory"), newFolder);
  EXPECT_TRUE(isEmptyFolder(newFolder));
  // The old folder itself is neither moved nor cleared.
  EXPECT_TRUE(fileExists(oldFolder + "/sub/b.zip"));
  // The new setting is written before anything is removed.
  const std::string log = m_log.text();
  const auto written = log.find("The new staging directory is: " + newFolder);
  const auto removed = log.find("Directory: " + newFolder + " exists. Deleting it.");
  ASSERT_NE(written, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  EXPECT_LT(written, removed);
}

TEST_F(ClearStagingTest, SystemFoldersAreNeverCleared) {
  const std::string etc = rooted("/etc");
  makeDirs(etc);
  writeFile(etc + "/passwd", "root:x:0:0");

  // From the controller: whatever the synchronisation makes of it, nothing
  // under /etc goes.
  HSharedPtr root = stored(vantis::test::kRootUri);
  ASSERT_FALSE(root.isNull());
  root->amm("StagingDirectory", QStringLiteral("/etc"));
  putRecord(vantis::test::kRootUri, *root);
  facade().syncFromRISToDB(true, false);
  run();
  EXPECT_EQ(vantis::test::readFile(etc + "/passwd"), "root:x:0:0");

  // In the local copy itself, and a link in place of the folder.
  const std::string target = rooted("/srv/target");
  fill(target);
  makeDirs(rooted("/tmp/vantis"));
  ASSERT_EQ(symlink(target.c_str(), rooted("/tmp/vantis/linked").c_str()), 0);
  for (const char *folder :
       {"/etc", "/", "/tmp", "/tmp/vantis/../../etc", "relative/stage", "/tmp/vantis/linked"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(
        m_local->setString("CVANTISData", "StagingDirectory", QString::fromLatin1(folder), QString(), false),
        0);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(printed("Staging directory " + std::string(folder) + " is not a safe folder to clear"));
  }
  EXPECT_EQ(vantis::test::readFile(etc + "/passwd"), "root:x:0:0");
  EXPECT_TRUE(fileExists(target + "/sub/b.zip"));
}

// Only a folder the program prepared is emptied: one named by a setting
// that already held someone's files is left whole with a warning naming it,
// until it bears the program's mark.
TEST_F(ClearStagingTest, OnlyAMarkedFolderIsCleared) {
  const std::string folder = rooted("/opt/stage");
  fill(folder);
  setRoot("StagingDirectory", QStringLiteral("/opt/stage"));
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(printed("Staging directory /opt/stage was not prepared by VANTIS; it is not cleared"));
  EXPECT_TRUE(logHas("[WARN]"));
  EXPECT_TRUE(fileExists(folder + "/sub/b.zip"));
  EXPECT_TRUE(fileExists(folder + "/.hidden"));

  // A mark that is a link, or a folder, is no mark.
  ASSERT_EQ(symlink((folder + "/a.zip").c_str(), (folder + "/" + vantis::kStagingMarkName).c_str()), 0);
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(fileExists(folder + "/sub/b.zip"));
  ASSERT_EQ(unlink((folder + "/" + vantis::kStagingMarkName).c_str()), 0);

  ASSERT_TRUE(vantis::markStagingFolder(QStringLiteral("/opt/stage")));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(printed("Cleared Staging directory"));
  EXPECT_TRUE(isEmptyFolder(folder));
  // Still the program's after the clearing.
  EXPECT_TRUE(vantis::isMarkedStagingFolder(QStringLiteral("/opt/stage")));
  fill(folder);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(isEmptyFolder(folder));
}

// An upgrade keeps the folder configured before marks existed: the first
// run marks it, once, and only when the staging-folder rule allows it.
TEST_F(ClearStagingTest, TheFirstRunAdoptsTheConfiguredFolderOnce) {
  makeDirs(rooted("/etc/config/vantis"));
  ::unlink(rooted("/etc/config/vantis/staging_adopted").c_str());
  const std::string kept = rooted("/opt/kept");
  fill(kept);
  vantis::adoptConfiguredStagingFolder(QStringLiteral("/opt/kept"));
  EXPECT_TRUE(vantis::isMarkedStagingFolder(QStringLiteral("/opt/kept")));
  setRoot("StagingDirectory", QStringLiteral("/opt/kept"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(isEmptyFolder(kept));

  const std::string later = rooted("/opt/later");
  fill(later);
  vantis::adoptConfiguredStagingFolder(QStringLiteral("/opt/later"));
  EXPECT_FALSE(vantis::isMarkedStagingFolder(QStringLiteral("/opt/later")));

  ::unlink(rooted("/etc/config/vantis/staging_adopted").c_str());
  const std::string system = rooted("/usr/bin");
  makeDirs(system);
  vantis::adoptConfiguredStagingFolder(QStringLiteral("/usr/bin"));
  EXPECT_FALSE(fileExists(system + "/" + vantis::kStagingMarkName));
}
