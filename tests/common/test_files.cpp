// Whole-file reads and writes, file copies and removal, folder trees (copy,
// removal, clearing, sizes), a mounted bundle read under its scope, free
// space and the delimiter helpers, on real folders made in the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstdlib>
#include <string>

#include "BundleScope.h"
#include "CGlobal.h"
#include "MainLogCapture.h"
#include "TestSupport.h"

using vantis::BundleScope;
using vantis::test::fileExists;
using vantis::test::MainLogCapture;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::ScopedEnv;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

QString q(const std::string &s) {
  return QString::fromStdString(s);
}

mode_t modeOf(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void makeLink(const std::string &target, const std::string &link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// ---- Whole files ----

TEST(WholeFiles, WriteThenReadKeepsUtf8TextUpToFirstNul) {
  TempDir dir;
  const QString path = q(dir.file("a.json"));
  QString text = QString::fromUtf8("{\"name\": \"Grüße ✓\"}");
  ASSERT_TRUE(CGlobal::writeToFile(text + QChar(0) + QStringLiteral("tail"), path));
  EXPECT_EQ(readFile(dir.file("a.json")), "{\"name\": \"Grüße ✓\"}");
  QString back;
  ASSERT_TRUE(CGlobal::readFromFile(back, path));
  EXPECT_EQ(back, text);

  ASSERT_TRUE(CGlobal::writeToFile(QStringLiteral("short"), path));
  EXPECT_EQ(readFile(dir.file("a.json")), "short");
}

TEST(WholeFiles, ReadOfMissingFileFailsAndKeepsOutput) {
  TempDir dir;
  QString text = QStringLiteral("kept");
  EXPECT_FALSE(CGlobal::readFromFile(text, q(dir.file("missing"))));
  EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST(WholeFiles, SecretFileIsOwnerOnlyAndOverExistingFileToo) {
  TempDir dir;
  const std::string path = dir.file("secret.json");
  ASSERT_TRUE(CGlobal::writeToFile(QStringLiteral("s1"), q(path), true));
  EXPECT_EQ(modeOf(path), 0600u);
  writeFile(dir.file("open.json"), "old");
  chmod(dir.file("open.json").c_str(), 0644);
  ASSERT_TRUE(CGlobal::writeToFile(QStringLiteral("s2"), q(dir.file("open.json")), true));
  EXPECT_EQ(modeOf(dir.file("open.json")), 0600u);
  EXPECT_EQ(readFile(dir.file("open.json")), "s2");
  // An ordinary write keeps the modes of the file it replaces.
  ASSERT_TRUE(CGlobal::writeToFile(QStringLiteral("s3"), q(path)));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(WholeFiles, FailedWriteLeavesOldFileWholeAndReportsIt) {
  // A text larger than the file's buffer, and one that fits in it (whose
  // short write shows only when the buffer is flushed).
  const struct {
    int size;
    rlim_t limit;
  } cases[] = {{100000, 4096}, {200, 64}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string path = dir.file("data.json");
    writeFile(path, "old content");
    // A file-size limit makes the write fail the way a full disk would.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = CGlobal::writeToFile(QString(c.size, QLatin1Char('x')), q(path));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(QDir(q(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"data.json"});
  }
}

TEST(WholeFiles, WriteIntoMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(CGlobal::writeToFile(QStringLiteral("x"), q(dir.file("no/such/file"))));
}

TEST(LinuxFile, AppendsSimplifiedNonEmptyLines) {
  TempDir dir;
  writeFile(dir.file("f"), "  one   two \n\n\t\nthree\r\nlast");
  QStringList lines{QStringLiteral("before")};
  EXPECT_EQ(CGlobal::readLinuxFile(q(dir.file("f")), lines), 0);
  EXPECT_EQ(lines, (QStringList{"before", "one two", "three", "last"}));
}

// Kernel files report a size of 0 and still have lines to read.
TEST(LinuxFile, KernelFileWithoutAKnownSizeIsRead) {
  QStringList lines;
  ASSERT_EQ(CGlobal::readLinuxFile(QStringLiteral("/proc/self/status"), lines), 0);
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Name: "))) << lines.first().toStdString();
}

TEST(LinuxFile, MissingOrBlankFileIsAFailure) {
  TempDir dir;
  writeFile(dir.file("blank"), " \n\t\n");
  QStringList lines;
  EXPECT_EQ(CGlobal::readLinuxFile(q(dir.file("blank")), lines), 1);
  EXPECT_EQ(CGlobal::readLinuxFile(q(dir.file("missing")), lines), 1);
  EXPECT_TRUE(lines.isEmpty());
}

TEST(BinaryFile, WholeFileWithOneExtraZeroByte) {
  TempDir dir;
  const std::string bytes("PK\x03\x04\x00\xff binary", 13);
  writeFile(dir.file("s.zip"), bytes);
  char *buffer = nullptr;
  int length = -1;
  ASSERT_EQ(CGlobal::readFromZipFile(q(dir.file("s.zip")), &buffer, length), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 13);
  EXPECT_EQ(std::string(buffer, length), bytes);
  EXPECT_EQ(buffer[length], '\0');
  std::free(buffer);
}

TEST(BinaryFile, EmptyOrMissingFileGivesNoBuffer) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  for (const char *name : {"empty", "missing"}) {
    char *buffer = nullptr;
    int length = 7;
    EXPECT_EQ(CGlobal::readFromZipFile(q(dir.file(name)), &buffer, length), 1) << name;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 7);
  }
}

// ---- Single files ----

TEST(CopyFile, NeverOverwritesUnlessAskedAndThenReplacesWhole) {
  ScopedEnv fast("VANTIS_TIME_SCALE", "1000");
  TempDir dir;
  writeFile(dir.file("src"), "new");
  chmod(dir.file("src").c_str(), 0600);
  writeFile(dir.file("dst"), "old");
  EXPECT_FALSE(CGlobal::copyFile(q(dir.file("src")), q(dir.file("dst")), false));
  EXPECT_EQ(readFile(dir.file("dst")), "old");
  EXPECT_TRUE(CGlobal::copyFile(q(dir.file("src")), q(dir.file("dst")), true));
  EXPECT_EQ(readFile(dir.file("dst")), "new");
  EXPECT_EQ(modeOf(dir.file("dst")), 0600u);
  EXPECT_TRUE(CGlobal::copyFile(q(dir.file("src")), q(dir.file("fresh")), false));
  EXPECT_EQ(readFile(dir.file("fresh")), "new");
  EXPECT_FALSE(CGlobal::copyFile(q(dir.file("missing")), q(dir.file("x")), true));
  EXPECT_EQ(QDir(q(dir.path())).entryList(QDir::Files | QDir::Hidden), (QStringList{"dst", "fresh", "src"}));
}

// Kernel files report no size; their content must still be copied.
TEST(CopyFile, FileWithoutAKnownSize) {
  TempDir dir;
  ASSERT_TRUE(CGlobal::copyFile(QStringLiteral("/proc/self/status"), q(dir.file("status")), false));
  EXPECT_NE(readFile(dir.file("status")).find("Pid:"), std::string::npos);
}

TEST(DeleteFile, RemovesFilesAndLinksButNeverLinkTargets) {
  TempDir dir;
  writeFile(dir.file("target"), "keep");
  makeLink(dir.file("target"), dir.file("link"));
  makeLink(dir.file("nowhere"), dir.file("dangling"));
  writeFile(dir.file("readonly"), "x");
  chmod(dir.file("readonly").c_str(), 0400);

  EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("link"))));
  EXPECT_FALSE(fileExists(dir.file("link")));
  EXPECT_EQ(readFile(dir.file("target")), "keep");
  EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("dangling"))));
  EXPECT_FALSE(fileExists(dir.file("dangling")));
  EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("readonly"))));
  EXPECT_FALSE(fileExists(dir.file("readonly")));
  EXPECT_TRUE(CGlobal::deleteFile(q(dir.file("never-there"))));
  EXPECT_FALSE(CGlobal::deleteFile(QString()));
}

TEST(DeleteFile, FailedRemovalLeavesModesAlone) {
  TempDir dir;
  makeDirs(dir.file("sub"));
  chmod(dir.file("sub").c_str(), 0700);
  EXPECT_FALSE(CGlobal::deleteFile(q(dir.file("sub"))));  // a folder is not a file
  EXPECT_EQ(modeOf(dir.file("sub")), 0700u);
}

// ---- Removing and clearing trees ----

// A tree with nested and empty folders, a hidden file deep down when asked,
// and links to a file and a folder outside it.
void makeTree(const TempDir &dir, bool withHidden) {
  writeFile(dir.file("outside/file"), "outside");
  writeFile(dir.file("outside/folder/inner"), "inner");
  writeFile(dir.file("tree/a.txt"), "a");
  writeFile(dir.file("tree/B/c.txt"), "c");
  writeFile(dir.file("tree/B/d/e.txt"), "e");
  makeDirs(dir.file("tree/empty"));
  makeLink(dir.file("outside/file"), dir.file("tree/link-to-file"));
  makeLink(dir.file("outside/folder"), dir.file("tree/B/link-to-folder"));
  if (withHidden) writeFile(dir.file("tree/B/d/.hidden"), "h");
}

TEST(RemoveFolder, RemovesTreeAndLinksButNotWhatLinksPointAt) {
  TempDir dir;
  makeTree(dir, false);
  EXPECT_TRUE(CGlobal::removeFolder(q(dir.file("tree"))));
  EXPECT_FALSE(fileExists(dir.file("tree")));
  EXPECT_EQ(readFile(dir.file("outside/file")), "outside");
  EXPECT_EQ(readFile(dir.file("outside/folder/inner")), "inner");
}

TEST(RemoveFolder, HiddenEntryKeepsItsFolderAndFails) {
  TempDir dir;
  makeTree(dir, true);
  EXPECT_FALSE(CGlobal::removeFolder(q(dir.file("tree"))));
  EXPECT_EQ(readFile(dir.file("tree/B/d/.hidden")), "h");
  EXPECT_FALSE(fileExists(dir.file("tree/B/d/e.txt")));
  // Files of the top folder went before the subfolder failed.
  EXPECT_FALSE(fileExists(dir.file("tree/a.txt")));
}

TEST(RemoveFolder, RefusesLinkAsTopFolderAndMissingFolder) {
  TempDir dir;
  makeTree(dir, false);
  makeLink(dir.file("tree"), dir.file("top-link"));
  EXPECT_FALSE(CGlobal::removeFolder(q(dir.file("top-link"))));
  EXPECT_TRUE(fileExists(dir.file("top-link")));
  EXPECT_EQ(readFile(dir.file("tree/B/d/e.txt")), "e");
  EXPECT_FALSE(CGlobal::removeFolder(q(dir.file("missing"))));
  EXPECT_FALSE(CGlobal::removeFolder(q(dir.file("tree/a.txt"))));
}

TEST(ClearFolder, EmptiesFolderHiddenEntriesIncluded) {
  TempDir dir;
  makeTree(dir, true);
  writeFile(dir.file("tree/.top-hidden"), "h");
  EXPECT_TRUE(CGlobal::clearFolder(q(dir.file("tree") + "/")));
  EXPECT_TRUE(QDir(q(dir.file("tree"))).exists());
  EXPECT_TRUE(
      QDir(q(dir.file("tree"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(readFile(dir.file("outside/folder/inner")), "inner");
}

TEST(ClearFolder, MissingFolderIsNotCreated) {
  TempDir dir;
  EXPECT_FALSE(CGlobal::clearFolder(q(dir.file("missing"))));
  EXPECT_FALSE(fileExists(dir.file("missing")));
}

// ---- Folder copies ----

class CopyFolder : public ::testing::Test {
 protected:
  void SetUp() override { CGlobal::g_timer = QTime(); }
  QString src(const std::string &rel = "") const { return q(m_dir.file("src" + rel)); }
  QString dst(const std::string &rel = "") const { return q(m_dir.file("dst" + rel)); }
  std::string dstFile(const std::string &rel) const { return m_dir.file("dst/" + rel); }
  QStringList dstEntries(const std::string &rel = "") const {
    return QDir(q(m_dir.file("dst" + rel))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
  }
  TempDir m_dir;
};

TEST_F(CopyFolder, CopiesNestedAndEmptyFoldersRecursively) {
  writeFile(m_dir.file("src/a.txt"), "a");
  writeFile(m_dir.file("src/sub/b.bin"), "b");
  writeFile(m_dir.file("src/sub/deeper/c.txt"), "c");
  writeFile(m_dir.file("src/.hidden"), "h");
  makeDirs(m_dir.file("src/empty"));
  ASSERT_TRUE(CGlobal::copyFolder(src(), dst(), {"*"}, true, false, false, {}, 0));
  EXPECT_EQ(dstEntries(), (QStringList{"a.txt", "empty", "sub"}));
  EXPECT_EQ(readFile(dstFile("sub/deeper/c.txt")), "c");
  EXPECT_EQ(readFile(dstFile("sub/b.bin")), "b");
  EXPECT_TRUE(dstEntries("/empty").isEmpty());
  EXPECT_EQ(readFile(m_dir.file("src/a.txt")), "a");
}

TEST_F(CopyFolder, NameFiltersWithoutRecursion) {
  writeFile(m_dir.file("src/a.txt"), "a");
  writeFile(m_dir.file("src/b.bin"), "b");
  writeFile(m_dir.file("src/sub/c.txt"), "c");
  ASSERT_TRUE(CGlobal::copyFolder(src(), dst(), {"*.txt"}, false, false, false, {}, 0));
  EXPECT_EQ(dstEntries(), QStringList{"a.txt"});
  // A level without matching files is fine, with or without recursion.
  EXPECT_TRUE(CGlobal::copyFolder(src(), dst("2"), {"*.none"}, false, false, false, {}, 0));
}

TEST_F(CopyFolder, ExclusionIgnoresCaseAndAppliesToTopLevelOnly) {
  writeFile(m_dir.file("src/keep.txt"), "k");
  writeFile(m_dir.file("src/Skip.TXT"), "s");
  writeFile(m_dir.file("src/sub/skip.txt"), "s2");
  ASSERT_TRUE(CGlobal::copyFolder(src(), dst(), {"*"}, true, false, false, {"skip.txt"}, 0));
  EXPECT_EQ(dstEntries(), (QStringList{"keep.txt", "sub"}));
  EXPECT_EQ(readFile(dstFile("sub/skip.txt")), "s2");
}

TEST_F(CopyFolder, ExistingTargetFailsAfterCopyingTheFilesBeforeIt) {
  for (const char *name : {"1.txt", "2.txt", "3.txt"})
    writeFile(m_dir.file(std::string("src/") + name), name);
  writeFile(dstFile("2.txt"), "old");
  EXPECT_FALSE(CGlobal::copyFolder(src(), dst(), {"*"}, false, false, false, {}, 0));
  EXPECT_EQ(readFile(dstFile("1.txt")), "1.txt");
  EXPECT_EQ(readFile(dstFile("2.txt")), "old");
  EXPECT_FALSE(fileExists(dstFile("3.txt")));
}

TEST_F(CopyFolder, MoveWithOwnerExecute) {
  writeFile(m_dir.file("src/tool"), "#!/bin/sh\n");
  chmod(m_dir.file("src/tool").c_str(), 0644);
  ASSERT_TRUE(CGlobal::copyFolder(src(), dst(), {"*"}, false, true, true, {}, 0));
  EXPECT_FALSE(fileExists(m_dir.file("src/tool")));
  EXPECT_EQ(modeOf(dstFile("tool")), 0755u);
}

// Copies get fixed modes whatever the source carries: a bundle's open files
// must not stay open to other users once root stages them.
TEST_F(CopyFolder, CopiesGetFixedModesClosedToOthers) {
  struct Case {
    const char *name;
    mode_t source;
    mode_t plain;       // the copy as it is
    mode_t executable;  // the copy marked executable
  };
  const Case cases[] = {{"open.txt", 0666, 0644, 0755},
                        {"open-tool", 0777, 0755, 0755},
                        {"private.txt", 0600, 0600, 0711},
                        {"group-read.txt", 0640, 0640, 0751},
                        {"group.txt", 0664, 0644, 0755}};
  for (const Case &c : cases) {
    writeFile(m_dir.file(std::string("src/sub/") + c.name), c.name);
    ASSERT_EQ(::chmod(m_dir.file(std::string("src/sub/") + c.name).c_str(), c.source), 0);
  }
  ASSERT_EQ(::chmod(m_dir.file("src/sub").c_str(), 0777), 0);
  for (const bool executable : {false, true}) {
    const std::string target = m_dir.file(executable ? "dst-x" : "dst-plain");
    ASSERT_TRUE(CGlobal::copyFolder(src(), q(target), {}, true, executable, false, {}, 0));
    EXPECT_EQ(modeOf(target + "/sub"), 0755u);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? " executable" : " plain"));
      EXPECT_EQ(modeOf(target + "/sub/" + c.name), executable ? c.executable : c.plain);
    }
  }
  // A single staged file gets the same modes; a plain copy keeps the source's.
  ASSERT_TRUE(CGlobal::copyStagedFile(src("/sub/open.txt"), q(m_dir.file("staged")), false));
  EXPECT_EQ(modeOf(m_dir.file("staged")), 0644u);
  ASSERT_TRUE(CGlobal::copyStagedFile(src("/sub/open-tool"), q(m_dir.file("staged")), true));
  EXPECT_EQ(modeOf(m_dir.file("staged")), 0755u);
  ASSERT_TRUE(CGlobal::copyFile(src("/sub/private.txt"), q(m_dir.file("kept")), false));
  EXPECT_EQ(modeOf(m_dir.file("kept")), 0600u);
}

// A link in a bundle may lead to a host file that only root may read: the
// staged copy, made by root, must not hand it to every user.
TEST_F(CopyFolder, StagedCopyThroughALinkStaysAsClosedAsItsTarget) {
  writeFile(m_dir.file("host/secret"), "hash");
  ASSERT_EQ(::chmod(m_dir.file("host/secret").c_str(), 0600), 0);
  makeDirs(m_dir.file("src"));
  makeLink(m_dir.file("host/secret"), m_dir.file("src/shadow"));
  ASSERT_TRUE(CGlobal::copyFolder(src(), dst(), {}, false, false, false, {}, 0));
  EXPECT_EQ(modeOf(dstFile("shadow")), 0600u);
  ASSERT_TRUE(CGlobal::copyStagedFile(src("/shadow"), q(m_dir.file("single")), false));
  EXPECT_EQ(modeOf(m_dir.file("single")), 0600u);
}

// A FIFO would hold the stage until some writer came, a device (or a link to
// one) would feed it without end: only regular files are staged, at once.
TEST_F(CopyFolder, StagedCopyRefusesWhatIsNoRegularFile) {
  ScopedEnv scale("VANTIS_TIME_SCALE", "1000000");
  makeDirs(m_dir.file("src"));
  ASSERT_EQ(::mkfifo(m_dir.file("src/fifo").c_str(), 0644), 0);
  makeLink("/dev/zero", m_dir.file("src/zero"));
  for (const char *name : {"fifo", "zero"}) {
    SCOPED_TRACE(name);
    const std::string target = m_dir.file(std::string("staged-") + name);
    for (const bool overwrite : {false, true}) {
      EXPECT_FALSE(CGlobal::copyStagedFile(src(std::string("/") + name), q(target), overwrite));
      EXPECT_FALSE(fileExists(target));
    }
  }
}

TEST_F(CopyFolder, MissingSourceOrDestinationParentFails) {
  EXPECT_FALSE(CGlobal::copyFolder(src("-missing"), dst(), {"*"}, true, false, false, {}, 0));
  writeFile(m_dir.file("src/a"), "a");
  EXPECT_FALSE(CGlobal::copyFolder(src(), dst("/no/parent"), {"*"}, true, false, false, {}, 0));
}

// The time limit is checked at every tenth file and every tenth subfolder
// against the staging stop-watch, which the caller started.
TEST_F(CopyFolder, TimeLimitEndsCopyAtTheTenthItem) {
  for (int i = 0; i < 25; ++i) writeFile(m_dir.file("src/f" + std::to_string(100 + i)), "x");
  for (int i = 0; i < 12; ++i) writeFile(m_dir.file("src/d" + std::to_string(100 + i) + "/x"), "x");
  CGlobal::g_timer = QTime::currentTime().addSecs(-10);

  struct Case {
    int timeoutMs;
    bool recursive;
    int files;
    int folders;
  };
  const Case cases[] = {
      {5000, false, 10, 0},    // expired: stops after ten files
      {0, true, 25, 12},       // no limit
      {600000, true, 25, 12},  // within the limit
  };
  int run = 0;
  for (const Case &c : cases) {
    const QString target = dst(std::to_string(run++));
    const bool ok = CGlobal::copyFolder(src(), target, {"*"}, c.recursive, false, false, {}, c.timeoutMs);
    EXPECT_TRUE(ok) << c.timeoutMs;
    EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), c.files) << c.timeoutMs;
    EXPECT_EQ(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), c.folders) << c.timeoutMs;
  }

  // Subfolders get their own count: with nine files the file loop never
  // checks, the subfolder loop stops after ten.
  TempDir other;
  for (int i = 0; i < 9; ++i) writeFile(other.file("src/f" + std::to_string(i)), "x");
  for (int i = 0; i < 12; ++i) writeFile(other.file("src/d" + std::to_string(100 + i) + "/x"), "x");
  const QString target = q(other.file("dst"));
  EXPECT_TRUE(CGlobal::copyFolder(q(other.file("src")), target, {"*"}, true, false, false, {}, 5000));
  EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 9);
  EXPECT_EQ(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 10);
}

TEST_F(CopyFolder, TimeScaleStretchesTheStopWatch) {
  for (int i = 0; i < 20; ++i) writeFile(m_dir.file("src/f" + std::to_string(100 + i)), "x");
  CGlobal::g_timer = QTime::currentTime().addSecs(-2);
  ScopedEnv slow("VANTIS_TIME_SCALE", "3600");  // two real seconds stand for two hours
  EXPECT_TRUE(CGlobal::copyFolder(src(), dst(), {"*"}, false, false, false, {}, 3600 * 1000));
  EXPECT_EQ(dstEntries().size(), 10);
}

// ---- Sizes and free space ----

TEST(FolderSize, AddsMatchingEntriesOfAllLevels) {
  TempDir dir;
  writeFile(dir.file("top/a.bin"), std::string(100, 'a'));
  writeFile(dir.file("top/b.txt"), std::string(1000, 'b'));
  writeFile(dir.file("top/sub/c.bin"), std::string(10, 'c'));
  writeFile(dir.file("top/sub/deep/d.bin"), std::string(1, 'd'));
  writeFile(dir.file("top/.hidden.bin"), std::string(5000, 'h'));
  unsigned long long total = 7;
  CGlobal::getQORVAOSKELFilesSize(q(dir.file("top")), {"*.bin"}, total);
  EXPECT_EQ(total, 7u + 100u + 10u + 1u);
  CGlobal::getQORVAOSKELFilesSize(q(dir.file("missing")), {"*"}, total);
  EXPECT_EQ(total, 118u);
}

TEST(FreeSpace, RealDfAgreesWithTheFileSystem) {
  TempDir dir;
  unsigned long long bytes = 0;
  ASSERT_TRUE(CGlobal::getFreeDiskSpace(q(dir.path()), bytes));
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  const double expected = static_cast<double>(fs.f_bavail) * fs.f_frsize;
  EXPECT_GT(bytes, 0u);
  EXPECT_NEAR(static_cast<double>(bytes), expected, expected * 0.05 + 64.0 * 1024 * 1024);
  EXPECT_EQ(bytes % 1024, 0u);
}

// A df of our own on PATH stands for a host with a huge or a broken disk.
TEST(FreeSpace, ReportsMoreThanFourTebibytesAndFailures) {
  TempDir bin;
  const std::string path = std::string(std::getenv("PATH"));
  ScopedEnv onPath("PATH", bin.path() + ":" + path);
  struct Case {
    std::string script;
    bool ok;
    unsigned long long bytes;
  };
  const Case cases[] = {
      {"echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
       "echo '/dev/big 17179869184 8589934592 8589934592 50% /data'\n",
       true, 8589934592ULL * 1024},
      {"echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
       "echo '/dev/x 10 5 notanumber 50% /'\n",
       true, 0},
      {"echo 'df: no such file' >&2\nexit 1\n", false, 42},
      {"exit 0\n", false, 42},
  };
  for (const Case &c : cases) {
    writeFile(bin.file("df"), "#!/bin/sh\n" + c.script);
    chmod(bin.file("df").c_str(), 0755);
    unsigned long long bytes = 42;
    EXPECT_EQ(CGlobal::getFreeDiskSpace(QStringLiteral("/data"), bytes), c.ok) << c.script;
    EXPECT_EQ(bytes, c.bytes) << c.script;
  }
}

// ---- Text between delimiters ----

TEST(Delimiters, KeyBetweenTheSettingsFileMarkers) {
  struct Case {
    const char *text;
    bool found;
    const char *key;
  };
  const Case cases[] = {
      {"[<  PollingIntervalInMinutes >]", true, "PollingIntervalInMinutes"},
      {"[<Key>]", true, "Key"},
      {"[<>]", false, ""},
      {"[<   >]", false, ""},
      {"[<a>]>]", true, "a>]"},
      {"no markers", false, ""},
      {"[<only start", false, ""},
      {">]Key[<", false, ""},  // the end marker before the start marker
      {">][<Key>]", true, ">]Key"},
  };
  const QString start = QStringLiteral("[<");
  const QString end = QStringLiteral(">]");
  for (const Case &c : cases) {
    EXPECT_EQ(CGlobal::checkStringWithinSubstrings(QString::fromUtf8(c.text), start, end), c.found) << c.text;
    EXPECT_EQ(CGlobal::extractStringWithinSubstrings(QString::fromUtf8(c.text), start, end),
              QString::fromUtf8(c.key))
        << c.text;
  }
}

// ---- A mounted bundle, read under its scope ----

const char kHostBytes[] = "HOST-SECRET";

// A host with a root-only file and a private folder, and a bundle whose
// package folder links to both, to the whole host folder, to itself and,
// inside the bundle, to a file and a folder beside it. The bundle is
// reached through a link, as a mount point's path may be.
class BundleTree : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(m_dir.file("host/secret"), kHostBytes);
    ASSERT_EQ(::chmod(m_dir.file("host/secret").c_str(), 0600), 0);
    writeFile(m_dir.file("host/private/key"), kHostBytes);
    ASSERT_EQ(::chmod(m_dir.file("host/private").c_str(), 0700), 0);

    writeFile(pkg("a.rpm"), "A");
    writeFile(m_dir.file("bundle/other/shared.txt"), "S");
    writeFile(pkg("good_conf/x.txt"), "X");
    makeLink(m_dir.file("host/secret"), pkg("expose.rpm"));
    makeLink("../../host/secret", pkg("relative.rpm"));
    makeLink("a.rpm", pkg("inner.rpm"));
    makeLink("../other/shared.txt", pkg("shared.txt"));
    makeLink(m_dir.file("host/private"), pkg("evil_conf"));
    // The host's folder rather than "/": should the confinement ever fail,
    // the test copies a small tree, not the machine.
    makeLink(m_dir.file("host"), pkg("good_conf/hostlink"));
    makeLink("..", pkg("good_conf/up"));
    makeLink("../other", pkg("other_conf"));
    makeLink(m_dir.file("bundle"), m_dir.file("mount"));
  }
  std::string pkg(const std::string &rel) const { return m_dir.file("bundle/packages/" + rel); }
  QString mounted(const std::string &rel = "") const { return q(m_dir.file("mount/packages" + rel)); }
  // Every file below the folder, its bytes checked for the host's.
  bool holdsHostBytes(const std::string &folder) const {
    QDirIterator it(q(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (readFile(it.next().toStdString()).find(kHostBytes) != std::string::npos) return true;
    return false;
  }

  TempDir m_dir;
  MainLogCapture m_log;
  // A refused file copy is tried three times, with pauses that this takes out.
  ScopedEnv m_scale{"VANTIS_TIME_SCALE", "1000000"};
};

TEST_F(BundleTree, FolderCopyStaysInsideAndNamesWhatItRefused) {
  BundleScope scope(q(m_dir.file("mount")), 0);
  const std::string target = m_dir.file("staged");
  ASSERT_TRUE(CGlobal::copyFolder(mounted(), q(target), {}, true, false, false, {}, 0));

  EXPECT_FALSE(holdsHostBytes(target));
  for (const char *refused : {"expose.rpm", "relative.rpm", "evil_conf", "good_conf/hostlink"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(fileExists(target + "/" + refused));
    EXPECT_TRUE(m_log.has(std::string("The bundle entry ") + m_dir.file("mount/packages/") + refused +
                          " is not used: it leads outside the bundle"));
  }
  // Links inside the bundle are followed, also out of the package folder.
  EXPECT_EQ(readFile(target + "/inner.rpm"), "A");
  EXPECT_EQ(readFile(target + "/shared.txt"), "S");
  EXPECT_EQ(readFile(target + "/other_conf/shared.txt"), "S");
  EXPECT_EQ(readFile(target + "/good_conf/x.txt"), "X");
  // The link back to the package folder is not walked again.
  EXPECT_FALSE(fileExists(target + "/good_conf/up"));
  EXPECT_FALSE(scope.isCut());

  // A refused folder given itself is a failed copy, as is a refused file.
  EXPECT_FALSE(
      CGlobal::copyFolder(mounted("/evil_conf"), q(m_dir.file("evil")), {}, true, false, false, {}, 0));
  EXPECT_FALSE(fileExists(m_dir.file("evil/key")));
  EXPECT_FALSE(CGlobal::copyStagedFile(mounted("/expose.rpm"), q(m_dir.file("single")), false));
  EXPECT_FALSE(fileExists(m_dir.file("single")));
  EXPECT_TRUE(CGlobal::copyStagedFile(mounted("/inner.rpm"), q(m_dir.file("single")), false));
  EXPECT_EQ(readFile(m_dir.file("single")), "A");
}

TEST_F(BundleTree, SizeCountLeavesOutWhatLiesOutside) {
  BundleScope scope(q(m_dir.file("mount")), 0);
  unsigned long long total = 0;
  CGlobal::getQORVAOSKELFilesSize(mounted(), {"*.rpm", "*.txt"}, total);
  // a.rpm and the link to it, good_conf/x.txt, the link shared.txt and
  // other/shared.txt through other_conf; "up" is not walked again.
  EXPECT_EQ(total, 5u);
  EXPECT_FALSE(scope.isCut());
}

// A walk past its entry bound or past the staging deadline cuts the scope:
// the walk fails, and so does every later read of the bundle.
TEST_F(BundleTree, WalkEndsAtItsBoundOrTheDeadline) {
  for (int i = 0; i < 100; ++i) writeFile(pkg("many/f" + std::to_string(i)), "f");
  struct Case {
    const char *name;
    long long deadlineMs;
    long long entryLimit;
    bool pastDeadline;
  };
  const Case cases[] = {{"entry bound", 0, 50, false},
                        {"deadline", 5000, BundleScope::kDefaultEntryLimit, true}};
  CGlobal::g_timer = QTime::currentTime().addSecs(-10);
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BundleScope scope(q(m_dir.file("mount")), c.deadlineMs, c.entryLimit);
    unsigned long long total = 0;
    CGlobal::getQORVAOSKELFilesSize(mounted("/many"), {"f*"}, total);
    EXPECT_TRUE(scope.isCut());
    EXPECT_EQ(scope.isPastDeadline(), c.pastDeadline);
    EXPECT_LT(total, 100u);
    const std::string target = m_dir.file("copy" + std::to_string(run++));
    EXPECT_FALSE(CGlobal::copyFolder(mounted(), q(target), {}, true, false, false, {}, 0));
    EXPECT_FALSE(CGlobal::copyStagedFile(mounted("/a.rpm"), q(target + "-single"), false));
    EXPECT_TRUE(m_log.has(scope.cutReason().toStdString()));
  }
  CGlobal::g_timer = QTime();
}

// Paths outside the mount point keep the plain rules while a scope is open.
TEST_F(BundleTree, OnlyPathsBelowTheMountPointAreConfined) {
  BundleScope scope(q(m_dir.file("bundle/packages")), 0);
  EXPECT_EQ(BundleScope::covering(q(m_dir.file("bundle/other/shared.txt"))), nullptr);
  EXPECT_EQ(BundleScope::covering(q(pkg("a.rpm"))), &scope);
  EXPECT_FALSE(BundleScope::admitsPath(q(pkg("shared.txt"))));
  EXPECT_TRUE(BundleScope::admitsPath(q(m_dir.file("host/secret"))));
}

}  // namespace
