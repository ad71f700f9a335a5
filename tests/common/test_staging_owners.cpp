// What may own the staging folder: a live installer found by the command
// line of a real child process, and the folders above the folder, judged on
// disk under the test's path root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>
#include <vector>

#include "PathRoot.h"
#include "StagingFolderOwners.h"
#include "TestSupport.h"

using vantis::test::makeDirs;
using vantis::test::removeTree;
using vantis::test::writeFile;

namespace {

const char kStaging[] = "/tmp/vantis/stagingdirectory";

std::string onDisk(const std::string &hostPath) {
  return vantis::rootedPath(hostPath);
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

// A child with the given real and effective user ids that waits on its
// standard input; `program` is what it runs, `arguments` its whole command
// line, `folder` its working folder.
class ForkedChild {
 public:
  ForkedChild(uid_t real, uid_t effective, const std::string &program,
              const std::vector<std::string> &arguments, const std::string &folder = "/") {
    int input[2];
    if (::pipe(input) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      std::vector<char *> argv;
      for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
      argv.push_back(nullptr);
      if (::chdir(folder.c_str()) == 0 && ::setresuid(real, effective, effective) == 0)
        ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    m_input = input[1];
  }
  ~ForkedChild() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0) ::close(m_input);
  }
  ForkedChild(const ForkedChild &) = delete;
  ForkedChild &operator=(const ForkedChild &) = delete;
  long long pid() const { return m_pid; }
  // Waits until the child runs `program` (it has passed its exec).
  bool waitForExec(const std::string &program) const {
    const std::string real = QFileInfo(QString::fromStdString(program)).canonicalFilePath().toStdString();
    for (int tries = 0; tries < 3000; ++tries) {
      char target[4096];
      const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
      const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
      if (size > 0 && std::string(target, size) == real) return true;
      ::usleep(10000);
    }
    return false;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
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

TEST_F(LiveInstaller, ProcessOfAnotherUserIsNoInstaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  struct Case {
    const char *what;
    uid_t real;
    uid_t effective;
    bool found;
  };
  // Any user may name the folder on a command line; a set-user-id program
  // keeps its caller's real id.
  const Case cases[] = {
      {"another user", 65534, 65534, false},
      {"set-user-id program of another user", 65534, 0, false},
      {"root", 0, 0, true},
  };
  for (const Case &c : cases) {
    const ForkedChild child(c.real, c.effective, "/bin/cat",
                            {"cat", "-", onDisk(std::string(kStaging) + "/x")});
    ASSERT_TRUE(child.waitForExec("/bin/cat")) << c.what;
    EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), c.found ? child.pid() : 0) << c.what;
  }
}

TEST_F(LiveInstaller, ProgramOfTheFolderIsFoundWhateverItsCommandLine) {
  // A program of the folder started by a relative name from the folder, and
  // the folder reached through a link.
  const std::string program = onDisk(std::string(kStaging) + "/x64/manager-bin");
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/cat"), q(program)));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(onDisk(kStaging).c_str(), onDisk("/tmp/staging-link").c_str()), 0);
  const ForkedChild child(::getuid(), ::geteuid(), program, {"./manager-bin", "-"},
                          onDisk(std::string(kStaging) + "/x64"));
  ASSERT_TRUE(child.waitForExec(program));
  EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), child.pid());
  EXPECT_EQ(vantis::findLiveInstaller(QStringLiteral("/tmp/staging-link")), child.pid());
}

TEST_F(LiveInstaller, ManagerServiceCountsOnlyFromBelowThePathRoot) {
  // Another root's service is another test's.
  struct Case {
    std::string service;
    bool found;
  };
  const Case cases[] = {
      {onDisk("/opt/manager/qorvaoskel_service_x64"), true},
      {"/elsewhere/oskel_service_x64", false},
  };
  for (const Case &c : cases) {
    const ForkedChild child(::getuid(), ::geteuid(), "/bin/cat", {c.service, "-"});
    ASSERT_TRUE(child.waitForExec("/bin/cat")) << c.service;
    EXPECT_EQ(vantis::findLiveInstaller(QLatin1String(kStaging)), c.found ? child.pid() : 0) << c.service;
  }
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
  // A link of another user could be made to lead elsewhere.
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(onDisk("/tmp/vantis").c_str(), 65534, 65534), 0);
    EXPECT_EQ(vantis::untrustedFolderAbove(QLatin1String(kStaging)), QStringLiteral("/tmp/vantis"));
  }
  removeTree(onDisk("/open"));
}

}  // namespace
