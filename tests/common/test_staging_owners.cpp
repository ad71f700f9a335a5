// What may own the staging folder: a live installer found by the command
// line of a real child process, and the folders above the folder, judged on
// disk under the test's path root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <cstdlib>
#include <string>

#include "StagingFolderOwners.h"
#include "TestSupport.h"

using vantis::test::makeDirs;
using vantis::test::removeTree;
using vantis::test::writeFile;

namespace {

const char kStaging[] = "/tmp/vantis/stagingdirectory";

std::string root() {
  return std::getenv("VANTIS_ROOT");
}
std::string onDisk(const std::string &hostPath) {
  return root() + hostPath;
}
QString q(const std::string &s) {
  return QString::fromStdString(s);
}

// A child that waits on its standard input until it is ended.
class Child {
 public:
  Child(const QString &program, const QStringList &arguments) {
    m_process.start(program, arguments);
    m_started = m_process.waitForStarted(30000);
  }
  ~Child() { end(); }
  bool started() const { return m_started; }
  long long pid() const { return m_process.processId(); }
  void end() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(30000);
  }

 private:
  QProcess m_process;
  bool m_started = false;
};

class LiveInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    removeTree(onDisk("/tmp"));
    makeDirs(onDisk(std::string(kStaging) + "/x64"));
    writeFile(onDisk(std::string(kStaging) + "/x64/manager.sh"), "read line\n");
  }
  static QString staged(const std::string &relative) {
    return q(onDisk(std::string(kStaging) + "/" + relative));
  }
};

TEST_F(LiveInstaller, ProcessNamingAFileInTheFolderIsFoundUntilItEnds) {
  struct Case {
    const char *what;
    QString program;
    QStringList arguments;
  };
  const Case cases[] = {
      // A script run by its interpreter, as the update manager is.
      {"interpreter", QStringLiteral("/bin/sh"), {staged("x64/manager.sh")}},
      // An installer given a bundle file of the folder.
      {"bundle argument", QStringLiteral("/bin/sh"), {"-c", "read line", "esxcli", "-d", staged("drv.zip")}},
  };
  for (const Case &c : cases) {
    Child child(c.program, c.arguments);
    ASSERT_TRUE(child.started()) << c.what;
    // The folder as stored may be the host's name or the mapped one.
    EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), child.pid()) << c.what;
    EXPECT_EQ(vantis::findLiveInstaller(q(onDisk(kStaging))), child.pid()) << c.what;
    child.end();
    EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), 0) << c.what << " after it ended";
  }
}

TEST_F(LiveInstaller, ProcessOutsideTheFolderIsNoInstaller) {
  // The folder's own name and a sibling that shares its prefix name nothing
  // inside it.
  Child child(QStringLiteral("/bin/sh"), {"-c", "read line", "sh", q(onDisk(kStaging)),
                                          q(onDisk(std::string(kStaging) + "2/x64/manager"))});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), 0);
  EXPECT_EQ(vantis::findLiveInstaller(QString()), 0);
}

TEST(LiveInstallerRefusal, NamesThePidAndTheState) {
  EXPECT_EQ(
      vantis::liveInstallerRefusal(4242, QStringLiteral("Installing")),
      QStringLiteral("An update manager started by an earlier run is still running (pid 4242); the request "
                     "stays Installing until it ends."));
}

class FoldersAbove : public ::testing::Test {
 protected:
  void SetUp() override {
    removeTree(onDisk("/tmp"));
    const mode_t old = ::umask(0);
    m_made = vantis::makeFoldersAbove(QLatin1String(kStaging));
    ::umask(old);
  }
  bool m_made = false;
};

TEST_F(FoldersAbove, MadeChainIsClosedWhateverTheUmask) {
  ASSERT_TRUE(m_made);
  for (const char *folder : {"/tmp", "/tmp/vantis"}) {
    struct stat st;
    ASSERT_EQ(::stat(onDisk(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QString());
  EXPECT_EQ(vantis::untrustedFolderAbove(q(onDisk(kStaging))), QString());
}

TEST_F(FoldersAbove, FolderOthersCouldChangeIsNamed) {
  ASSERT_TRUE(m_made);
  struct Case {
    const char *folder;
    mode_t mode;
    const char *expected;  // empty: the chain passes
  };
  const Case cases[] = {
      {"/tmp/vantis", 0777, "/tmp/vantis"},
      {"/tmp/vantis", 0775, "/tmp/vantis"},
      {"/tmp/vantis", 0757, "/tmp/vantis"},
      {"/tmp", 0777, "/tmp"},
      // A sticky folder lets no one rename another's entries.
      {"/tmp", 01777, ""},
  };
  for (const Case &c : cases) {
    const std::string path = onDisk(c.folder);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QLatin1String(c.expected))
        << c.folder << " " << std::oct << c.mode;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QString());
}

TEST_F(FoldersAbove, FolderOfAnotherUserIsNamed) {
  ASSERT_TRUE(m_made);
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::string path = onDisk("/tmp/vantis");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  // Sticky or not: its owner can rename what lies in it.
  for (const mode_t mode : {0755, 01777}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QStringLiteral("/tmp/vantis"))
        << std::oct << mode;
  }
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
}

TEST_F(FoldersAbove, MissingFolderOrFileInTheWayIsLeftToTheFolderCreation) {
  ASSERT_TRUE(m_made);
  removeTree(onDisk("/tmp/vantis"));
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QString());
  writeFile(onDisk("/tmp/vantis"), "a file");
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QString());
  // Whoever could replace it still counts.
  ASSERT_EQ(::chmod(onDisk("/tmp/vantis").c_str(), 0666), 0);
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QStringLiteral("/tmp/vantis"));
  ASSERT_EQ(::chmod(onDisk("/tmp").c_str(), 0777), 0);
  removeTree(onDisk("/tmp/vantis"));
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QStringLiteral("/tmp"));
  ASSERT_EQ(::chmod(onDisk("/tmp").c_str(), 0755), 0);
}

TEST_F(FoldersAbove, LinkIsJudgedWithTheFoldersItLeadsTo) {
  ASSERT_TRUE(m_made);
  // /tmp/vantis leads into a folder below an open one.
  removeTree(onDisk("/tmp/vantis"));
  makeDirs(onDisk("/open/vantis"));
  ASSERT_EQ(::chmod(onDisk("/open").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(onDisk("/open/vantis").c_str(), onDisk("/tmp/vantis").c_str()), 0);
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QStringLiteral("/tmp/vantis"));
  ASSERT_EQ(::chmod(onDisk("/open").c_str(), 0755), 0);
  EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QString());
  removeTree(onDisk("/open"));
}

}  // namespace
