// Work folders under the test's path root, the versioned data folder, the
// small path helpers and the removal of the update manager's work folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <cstdlib>
#include <string>

#include "CGlobal.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

QString q(const std::string &s) {
  return QString::fromStdString(s);
}
// VANTIS_ROOT must be set before these tests run, because a std::string cannot be built from the
// null pointer getenv would return.
std::string root() {
  return std::getenv("VANTIS_ROOT");
}

// lstat looks at a link itself, not at its target. The mask drops the file type but keeps the
// special bits along with the permissions. A missing path gives 0, which matches none of the
// expected modes.
mode_t modeOf(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each test starts without a work folder and with the folder statics unset.
class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    vantis::test::removeTree(root() + "/var/tmp/vantis");
    CGlobal::g_engineTmpDir.setPath(QString());
    CGlobal::g_tmpDir.setPath(QString());
    CGlobal::g_oldQORVAVANTISDir.setPath(QString());
  }
  std::string workFolder() const { return root() + "/var/tmp/vantis"; }
};

TEST_F(WorkFolders, DefaultWorkFolderIsCreatedOwnerOnly) {
  // An empty argument asks for the default folder. The call also fills both folder statics with
  // the same path and sets the old installation's folder.
  ASSERT_TRUE(CGlobal::setTempDir(QString()));
  EXPECT_EQ(CGlobal::g_engineTmpDir.path(), q(workFolder()));
  EXPECT_EQ(CGlobal::g_tmpDir.path(), q(workFolder()));
  EXPECT_EQ(CGlobal::g_oldQORVAVANTISDir.path(), q(root() + "/opt/qorva/qorvavantis"));
  EXPECT_EQ(modeOf(workFolder()), 0700u);
  // An existing trusted folder is used as it is.
  chmod(workFolder().c_str(), 0755);
  // Mode 0755 lets others read but not write, which is enough to be accepted; the mode is not
  // tightened to 0700.
  EXPECT_TRUE(CGlobal::setTempDir(QString()));
  EXPECT_EQ(modeOf(workFolder()), 0755u);
}

TEST_F(WorkFolders, BaseFolderGivesItsOwnWorkFolder) {
  TempDir base;
  // Neither "deep" nor "base" exists yet, so the whole chain has to be made, with "vantis" added
  // at its end.
  ASSERT_TRUE(CGlobal::setTempDir(q(base.file("deep/base"))));
  EXPECT_EQ(CGlobal::g_engineTmpDir.path(), q(base.file("deep/base/vantis")));
  EXPECT_EQ(modeOf(base.file("deep/base/vantis")), 0700u);
  EXPECT_FALSE(fileExists(workFolder()));
}

TEST_F(WorkFolders, UncreatableBaseFallsBackToTheDefault) {
  TempDir base;
  // A regular file in the middle of a path makes creating a folder fail even for root, whereas a
  // permission would not stop root.
  writeFile(base.file("file"), "not a folder");
  testing::internal::CaptureStdout();
  // The result is kept and checked after the capture ends, since an ASSERT that returned earlier
  // would leave stdout captured. Falling back still counts as success.
  const bool ok = CGlobal::setTempDir(q(base.file("file/sub")));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_NE(printed.find("ERROR :: Not able to create the VANTIS directory in \n"), std::string::npos)
      << printed;
  EXPECT_EQ(CGlobal::g_engineTmpDir.path(), q(workFolder()));
}

// A folder planted by someone else, one that others can write, or a link in
// its place is never used.
TEST_F(WorkFolders, UntrustedWorkFolderIsRefused) {
  TempDir base;
  TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), base.file("vantis").c_str()), 0);
  testing::internal::CaptureStdout();
  // A link in place of the work folder rules out only this base; the default folder is taken
  // instead and the call succeeds.
  const bool fellBack = CGlobal::setTempDir(q(base.path()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fellBack);
  EXPECT_EQ(CGlobal::g_engineTmpDir.path(), q(workFolder()));

  const struct passwd *nobody = getpwnam("nobody");
  struct Case {
    mode_t mode;
    bool chownToNobody;
  };
  // The rows are a folder all can write, one its group can write, and one with the right mode but
  // another owner.
  const Case cases[] = {{0777, false}, {0770, false}, {0700, true}};
  for (const Case &c : cases) {
    // Only root can give a folder away, and the account must exist, so the owner row is skipped
    // elsewhere.
    if (c.chownToNobody && (nobody == nullptr || geteuid() != 0)) continue;
    makeDirs(workFolder());
    chmod(workFolder().c_str(), c.mode);
    if (c.chownToNobody) {
      ASSERT_EQ(chown(workFolder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    testing::internal::CaptureStdout();
    const bool used = CGlobal::setTempDir(QString());
    const std::string printed = testing::internal::GetCapturedStdout();
    // The mode is printed in decimal on failure: 511 for 0777, 504 for 0770 and 448 for 0700.
    EXPECT_FALSE(used) << c.mode;
    EXPECT_NE(printed.find("is not a folder owned by this user"), std::string::npos) << printed;
    // When the default is refused too, the static is left at the parent folder, so callers have to
    // go by the returned false and not by the path.
    EXPECT_EQ(CGlobal::g_engineTmpDir.path(), q(root() + "/var/tmp"));
    // The path must be free again for the next row, and after the last one for the regular file
    // put there below.
    vantis::test::removeTree(workFolder());
  }
  // A regular file in its place.
  writeFile(workFolder(), "x");
  testing::internal::CaptureStdout();
  const bool usedFile = CGlobal::setTempDir(QString());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(usedFile);
}

TEST(Paths, FixedFoldersAreUnderThePathRoot) {
  QString path;
  EXPECT_TRUE(CGlobal::getTempPath(path));
  EXPECT_EQ(path, q(root() + "/tmp"));
  // Two of these calls give the same path, so it is cleared in between; otherwise a call that
  // wrote nothing would pass.
  path.clear();
  EXPECT_TRUE(CGlobal::getQORVAOSKELTempDir(path));
  EXPECT_EQ(path, q(root() + "/tmp"));
  path.clear();
  EXPECT_TRUE(CGlobal::getTempDir(path));
  EXPECT_EQ(path, q(root() + "/var/tmp/vantis"));
  // This one has no output argument and puts its answer in the static.
  EXPECT_TRUE(CGlobal::getOldQORVAVANTISDir());
  EXPECT_EQ(CGlobal::g_oldQORVAVANTISDir.path(), q(root() + "/opt/qorva/qorvavantis"));
  path = QStringLiteral("kept");
  EXPECT_FALSE(CGlobal::getAppDataStagingDirPath(path));
  EXPECT_EQ(path, QStringLiteral("kept"));
}

// What the program writes beside its folder lies at the same place below
// the path root (its folder made there), so that runs of one build under
// different roots never share it; without a root it lies beside the folder.
TEST(Paths, WrittenBesideTheProgramFolder) {
  TempDir dir;
  makeDirs(dir.file("bin"));
  const QDir saved = CGlobal::g_vantisBinDir;
  CGlobal::g_vantisBinDir.setPath(q(dir.file("bin")));
  // With a root of /r and a folder /tmp/x, this is /r/tmp/x, and "../schemas/Sequence.json" seen
  // from bin becomes /r/tmp/x/schemas/Sequence.json. If the folder were already below the root,
  // both paths would be equal and the checks would prove nothing.
  const std::string below = vantis::rootedPath(dir.path());
  ASSERT_NE(below, dir.path()) << "the folder must lie outside the test's path root";

  EXPECT_EQ(CGlobal::writtenBesideProgram(QStringLiteral("../schemas/Sequence.json")),
            q(below + "/schemas/Sequence.json"));
  // Asking for the path also creates the parent folder, and only below the root.
  EXPECT_TRUE(QDir(q(below + "/schemas")).exists());
  EXPECT_FALSE(fileExists(dir.file("schemas")));
  // The second argument replaces the program folder as the starting point. This call also makes
  // the "other" folder that is used further down.
  EXPECT_EQ(CGlobal::writtenBesideProgram(QStringLiteral("Payload.txt"), q(dir.file("other"))),
            q(below + "/other/Payload.txt"));
  // A folder already below the root is not moved again.
  EXPECT_EQ(CGlobal::writtenBesideProgram(QStringLiteral("a.txt"), q(below + "/bin")),
            q(below + "/bin/a.txt"));

  EXPECT_EQ(CGlobal::setJsonFilesPath(), 0);
  EXPECT_TRUE(QDir(q(below + "/2_9_0_0")).exists());
  EXPECT_FALSE(fileExists(dir.file("2_9_0_0")));
  EXPECT_EQ(CGlobal::setJsonFilesPath(), 0);  // an existing folder is fine
  // With the program folder at other/bin, the versioned folder would have to be other/2_9_0_0,
  // where a regular file now stands, so the call reports 1.
  writeFile(below + "/other/2_9_0_0", "a file in the way");
  CGlobal::g_vantisBinDir.setPath(q(dir.file("other/bin")));
  EXPECT_EQ(CGlobal::setJsonFilesPath(), 1);

  // The root is unset in a child process because the later tests still read it from the
  // environment.
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("VANTIS_ROOT");
    CGlobal::g_vantisBinDir.setPath(q(dir.file("bin")));
    // The order matters: the path is asked for first, then "schemas" must still be absent, since
    // without a root no folder is made for it. Only then is the versioned folder created and
    // looked for. The outcome travels back as the exit status, and _exit keeps the child from
    // running the rest of the test program.
    const bool beside = CGlobal::writtenBesideProgram(QStringLiteral("../schemas/Sequence.json")) ==
                            q(dir.file("schemas/Sequence.json")) &&
                        !fileExists(dir.file("schemas")) && CGlobal::setJsonFilesPath() == 0 &&
                        fileExists(dir.file("2_9_0_0"));
    ::_exit(beside ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here too, not just one that exits with 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "without a root the files are not beside the folder";
  CGlobal::g_vantisBinDir = saved;
}

TEST(Paths, LastComponentOfAnAddress) {
  // The answer is what follows the last slash: nothing if the text ends in one, the whole text if
  // it has none.
  const std::pair<const char *, const char *> cases[] = {
      {"https://host/share/bundles/Bundle-2024.iso", "Bundle-2024.iso"},
      {"nfs://host/path/", ""},
      {"Bundle.iso", "Bundle.iso"},
      {"", ""},
      {"/", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CGlobal::extractKEDROPathFromURI(QString::fromUtf8(c.first)), QString::fromUtf8(c.second))
        << c.first;
}

TEST(Paths, TheOneVmexeOfAFolder) {
  struct Case {
    std::vector<std::string> files;
    int rc;
    const char *name;
  };
  // Exactly one regular file must match. The ending counts in all lower or all upper case but not
  // mixed, and .vmexe64 is not taken for .vmexe. In all other cases the result is 1 and the name
  // stays as it was.
  const Case cases[] = {
      {{"x.VMEXE", "notes.txt"}, 0, "x.VMEXE"}, {{"fw.vmexe", "fw.vmexe64"}, 0, "fw.vmexe"},
      {{"a.vmexe", "b.vmexe"}, 1, "unchanged"}, {{"mixed.VmExe"}, 1, "unchanged"},
      {{"dir.vmexe/"}, 1, "unchanged"},         {{}, 1, "unchanged"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    for (const std::string &f : c.files) {
      if (f.back() == '/')
        makeDirs(dir.file(f));
      else
        writeFile(dir.file(f), "x");
    }
    QString name = QStringLiteral("unchanged");
    EXPECT_EQ(CGlobal::getvmexeName(q(dir.path()), name), c.rc) << c.files.size();
    EXPECT_EQ(name, QString::fromUtf8(c.name));
  }
}

// VANTIS_ROOT must name a folder of the tests' own, because its tmp folder is deleted whole before
// and after each test. An empty value would make that the machine's /tmp.
class OskelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    vantis::test::removeTree(tmp());
    makeDirs(tmp());
  }
  void TearDown() override { vantis::test::removeTree(tmp()); }
  static std::string tmp() { return root() + "/tmp"; }
};

TEST_F(OskelFolder, AbsentFolderIsFine) {
  EXPECT_TRUE(CGlobal::removeQorvaoskelDir(true));
  EXPECT_TRUE(CGlobal::removeQorvaoskelDir(false));
}

TEST_F(OskelFolder, RemovesTreeButNotWhatItsLinksPointAt) {
  TempDir outside;
  writeFile(outside.file("keep"), "keep");
  writeFile(tmp() + "/QORVAOSKEL/localhost/log.txt", "log");
  // One link leads to a folder and sits a level down, the other leads to a file. Removal has to
  // delete the links themselves; following either would destroy "keep".
  ASSERT_EQ(symlink(outside.path().c_str(), (tmp() + "/QORVAOSKEL/localhost/out").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("keep").c_str(), (tmp() + "/QORVAOSKEL/keep").c_str()), 0);
  EXPECT_TRUE(CGlobal::removeQorvaoskelDir(false));
  EXPECT_FALSE(fileExists(tmp() + "/QORVAOSKEL"));
  EXPECT_EQ(readFile(outside.file("keep")), "keep");
}

TEST_F(OskelFolder, LinkOrForeignFolderInItsPlaceIsRefused) {
  TempDir outside;
  writeFile(outside.file("keep"), "keep");
  ASSERT_EQ(symlink(outside.path().c_str(), (tmp() + "/QORVAOSKEL").c_str()), 0);
  EXPECT_FALSE(CGlobal::removeQorvaoskelDir(true));
  EXPECT_EQ(readFile(outside.file("keep")), "keep");
  // The link must go first, or the file written next would land in the folder it points at.
  ASSERT_EQ(unlink((tmp() + "/QORVAOSKEL").c_str()), 0);

  const struct passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr || geteuid() != 0) return;
  writeFile(tmp() + "/QORVAOSKEL/file", "theirs");
  // Only the folder changes owner and not the file in it, so the refusal rests on the owner of the
  // top folder.
  ASSERT_EQ(chown((tmp() + "/QORVAOSKEL").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_FALSE(CGlobal::removeQorvaoskelDir(true));
  EXPECT_EQ(readFile(tmp() + "/QORVAOSKEL/file"), "theirs");
}

TEST_F(OskelFolder, OtherLetterCaseIsLeftAlone) {
  writeFile(tmp() + "/qorvaoskel/file", "x");
  // The exact name is absent, so the call succeeds as it does for a missing folder.
  EXPECT_TRUE(CGlobal::removeQorvaoskelDir(true));
  EXPECT_EQ(readFile(tmp() + "/qorvaoskel/file"), "x");
}

}  // namespace
