// The host service manager against the daemon's stand-in (a real detached
// process that writes and deletes the pid file), the real cp and rm under
// the path root and the fake systemctl; and the shipped init script run
// against the same stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "service/CQORVAToolsLinuxServiceManager.h"

extern char **environ;

namespace {

using vantis::test::fileExists;
using vantis::test::processIsAlive;
using vantis::test::readFile;
using vantis::test::writeFile;

// Waits on the wall clock (the stand-in sleeps in real seconds).
bool waitFor(const std::function<bool()> &condition, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A child of this test, killed and reaped when the object goes. Once
// reaped its pid is free for any other process, so it is signalled no more.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    if (posix_spawnp(&m_pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) m_pid = -1;
  }
  ~Child() {
    if (m_pid <= 0 || m_reaped) return;
    ::kill(m_pid, SIGKILL);
    reap();
  }
  void reap() {
    int status = 0;
    if (m_pid > 0 && !m_reaped) m_reaped = ::waitpid(m_pid, &status, 0) == m_pid;
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
};

class ServiceManager : public CQORVAToolsLinuxServiceManager {
 public:
  explicit ServiceManager(bool systemd) : CQORVAToolsLinuxServiceManager(nullptr), m_systemd(systemd) {}
  bool checkLinuxOSVersion() override { return m_systemd; }

 private:
  bool m_systemd;
};

// Each test has a path root of its own, so that pid files, installed
// scripts and the fakes' records never meet.
class ServiceManagerTest : public testing::Test {
 protected:
  ServiceManagerTest() : m_root("vantis-svc"), m_env("VANTIS_ROOT", m_root.path()) {}
  ~ServiceManagerTest() override {
    // A stand-in left by a failed test is stopped the way the service is.
    const std::string pidText = fileExists(pidFile()) ? readFile(pidFile()) : std::string();
    const long long pid = std::atoll(pidText.c_str());
    const std::string text = vantis::test::processCommandLine(pid);
    if (pid > 0 && text.find(daemon()) != std::string::npos) ::kill(static_cast<pid_t>(pid), SIGUSR1);
  }

  std::string path(const std::string &absolute) const { return m_root.path() + absolute; }
  std::string pidFile() const { return path("/var/run/vantisd.pid"); }
  std::string daemon() const { return path("/opt/vantis/bin/vantis"); }

  void shipServiceFiles() {
    writeFile(path("/opt/vantis/scripts/vantisd"), readFile(vantis::test::sourceDir() + "/scripts/vantisd"));
    writeFile(path("/opt/vantis/scripts/vantis.service"),
              readFile(vantis::test::sourceDir() + "/scripts/vantis.service"));
  }
  void installStandIn(int pidDelaySeconds = 0) {
    writeFile(daemon(), readFile(vantis::test::simBinDir() + "/vantisd-stand-in"));
    ::chmod(daemon().c_str(), 0755);
    if (pidDelaySeconds > 0)
      writeFile(path("/fake/vantisd-stand-in/pid-delay"), std::to_string(pidDelaySeconds) + "\n");
  }
  void installInitScript() { writeFile(path("/etc/init.d/vantisd"), "#!/bin/sh\n"); }
  void writePidFile(const std::string &text) { writeFile(pidFile(), text); }
  std::string systemctlCalls() const {
    const std::string log = path("/fake/systemctl/calls.log");
    return fileExists(log) ? readFile(log) : std::string();
  }
  long long pidOfPidFile() const { return std::atoll(readFile(pidFile()).c_str()); }

  vantis::test::TempDir m_root;
  vantis::test::ScopedEnv m_env;
};

struct LayoutCase {
  const char *name;
  const char *version;
  bool systemd;
};

TEST(ServiceLayout, SystemdOnlyForNewerRedHatAndSuse) {
  const LayoutCase cases[] = {
      {"VMware ESXi", "7.0.3", false},  {"VMware ESXi", "8", false},
      {"Red Hat Linux", "6.10", false}, {"Red Hat Linux", "6.99", false},
      {"Red Hat Linux", "7.0", true},   {"Red Hat Linux", "7", true},
      {"Red Hat Linux", "9.2", true},   {"red hat linux", "8", false},
      {"Red Hat Linux", "abc", false},  {"Red Hat Linux", "", false},
      {"Red Hat Linux", "-8", false},   {"Red Hat Linux", "inf", false},
      {"Red Hat Linux", "nan", false},  {"Red Hat Linux", "7.0.3", false},
      {"SUSE Linux", "12.5", false},    {"SUSE Linux", "14.9", false},
      {"SUSE Linux", "15", true},       {"SUSE Linux", "15.1", true},
      {"SUSE LINUX", "15", false},      {"Red Hat Enterprise Linux", "8", false},
  };
  for (const LayoutCase &c : cases)
    EXPECT_EQ(CQORVAToolsLinuxServiceManager::isSystemdLayout(QString::fromUtf8(c.name),
                                                              QString::fromUtf8(c.version)),
              c.systemd)
        << c.name << " " << c.version;
  // This host's details come from the fake "vmware -v": VMware ESXi.
  CQORVAToolsLinuxServiceManager manager(nullptr);
  EXPECT_FALSE(manager.checkLinuxOSVersion());
}

TEST_F(ServiceManagerTest, StatusFollowsScriptPidFileAndOwnRequests) {
  ServiceManager manager(false);
  EXPECT_EQ(manager.getServiceStatus(), 11);
  writePidFile("12345\n");
  EXPECT_EQ(manager.getServiceStatus(), 11) << "the script is tested first";
  installInitScript();
  EXPECT_EQ(manager.getServiceStatus(), 9);
  ::unlink(pidFile().c_str());
  EXPECT_EQ(manager.getServiceStatus(), 10);
  // The systemd layout looks at its own install place.
  EXPECT_EQ(ServiceManager(true).getServiceStatus(), 11);
}

TEST_F(ServiceManagerTest, StartThenStopTheDaemon) {
  installInitScript();
  installStandIn(2);
  ServiceManager starter(false);
  ASSERT_EQ(starter.startService(), 0);
  // The stand-in waits two seconds before its pid file appears.
  EXPECT_EQ(starter.getServiceStatus(), 13);
  EXPECT_EQ(ServiceManager(false).getServiceStatus(), 10) << "another instance did not ask for the start";
  ASSERT_TRUE(waitFor([&] { return fileExists(pidFile()); }));
  EXPECT_EQ(starter.getServiceStatus(), 9);
  const long long pid = pidOfPidFile();
  ASSERT_TRUE(processIsAlive(pid));

  ASSERT_EQ(starter.stopService(), 0);
  ASSERT_TRUE(waitFor([&] { return !fileExists(pidFile()) && !processIsAlive(pid); }));
  EXPECT_EQ(starter.getServiceStatus(), 13) << "the instance that started it still has its start flag";
  EXPECT_EQ(ServiceManager(false).getServiceStatus(), 10);
  EXPECT_EQ(starter.stopService(), 1) << "no pid file";
}

TEST_F(ServiceManagerTest, StopRequestPendingWhileThePidFileStays) {
  installInitScript();
  installStandIn();
  ServiceManager stopper(false);
  ASSERT_EQ(stopper.startService(), 0);
  ASSERT_TRUE(waitFor([&] { return fileExists(pidFile()); }));
  const long long pid = pidOfPidFile();
  // Held still, the daemon cannot act on the signal yet: its pid file stays.
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  ASSERT_EQ(stopper.stopService(), 0);
  EXPECT_EQ(stopper.getServiceStatus(), 14);
  EXPECT_EQ(ServiceManager(false).getServiceStatus(), 9);
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_TRUE(waitFor([&] { return !fileExists(pidFile()) && !processIsAlive(pid); }));
  EXPECT_EQ(stopper.getServiceStatus(), 13);
}

TEST_F(ServiceManagerTest, StartFailsWithoutTheExecutable) {
  installInitScript();
  ServiceManager manager(false);
  EXPECT_EQ(manager.startService(), 1);
  EXPECT_EQ(manager.getServiceStatus(), 10);
}

TEST_F(ServiceManagerTest, PidFilesThatNameNoDaemonSendNothing) {
  installInitScript();
  Child sleeper({"sleep", "60"});
  ASSERT_GT(sleeper.pid(), 0);
  Child finished({"true"});
  finished.reap();
  const std::string dead = std::to_string(finished.pid());

  const std::string contents[] = {
      "0", "-1", "abc", "1099511627776", "", " 12x", "+5", dead, std::to_string(sleeper.pid()) + "\n"};
  for (const std::string &text : contents) {
    writePidFile(text);
    ServiceManager manager(false);
    EXPECT_EQ(manager.stopService(), 1) << "[" << text << "]";
    EXPECT_EQ(manager.getServiceStatus(), 9) << "no stop request after [" << text << "]";
  }
  // A pid file that cannot be read (a folder in its place).
  ::unlink(pidFile().c_str());
  ASSERT_EQ(::mkdir(pidFile().c_str(), 0700), 0);
  EXPECT_EQ(ServiceManager(false).stopService(), 1);

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(processIsAlive(sleeper.pid())) << "sleep got a signal";
}

TEST_F(ServiceManagerTest, InitScriptInstallAndUninstall) {
  ServiceManager manager(false);
  vantis::test::makeDirs(path("/etc/init.d"));
  EXPECT_EQ(manager.installService(QStringLiteral("/opt/vantis/bin/vantis")), 1) << "nothing shipped";
  shipServiceFiles();
  EXPECT_EQ(manager.installService(QStringLiteral("whatever")), 0);
  EXPECT_EQ(readFile(path("/etc/init.d/vantisd")), readFile(path("/opt/vantis/scripts/vantisd")));
  EXPECT_EQ(manager.installService(QString()), 0) << "installed again over itself";
  EXPECT_EQ(manager.getServiceStatus(), 10);

  const char *links[] = {"/etc/rc.d/rc3.d/S99vantisd", "/etc/rc.d/rc5.d/S99vantisd",
                         "/etc/rc.d/rc6.d/K15vantisd"};
  for (const char *link : links) writeFile(path(link), "link\n");
  EXPECT_EQ(manager.unInstallService(), 0);
  EXPECT_FALSE(fileExists(path("/etc/init.d/vantisd")));
  for (const char *link : links) EXPECT_FALSE(fileExists(path(link))) << link;
  EXPECT_EQ(manager.getServiceStatus(), 11);

  // Nothing installed: nothing removed, the run-level links included.
  for (const char *link : links) writeFile(path(link), "link\n");
  EXPECT_EQ(manager.unInstallService(), 0);
  for (const char *link : links) EXPECT_TRUE(fileExists(path(link))) << link;
  EXPECT_EQ(systemctlCalls(), "");
}

TEST_F(ServiceManagerTest, InitScriptInstallFailsWhenTheCopyFails) {
  shipServiceFiles();  // no /etc/init.d to copy into
  EXPECT_EQ(ServiceManager(false).installService(QString()), 1);
}

TEST_F(ServiceManagerTest, SystemdInstallAndUninstall) {
  ServiceManager manager(true);
  vantis::test::makeDirs(path("/usr/lib/systemd"));
  writeFile(path("/opt/vantis/scripts/vantisd"), "#!/bin/sh\n");
  EXPECT_EQ(manager.installService(QString()), 1) << "the unit is not shipped";
  EXPECT_EQ(systemctlCalls(), "");

  shipServiceFiles();
  EXPECT_EQ(manager.installService(QStringLiteral("ignored")), 0);
  const std::string unit = path("/usr/lib/systemd/system/vantis.service");
  EXPECT_EQ(readFile(unit), readFile(path("/opt/vantis/scripts/vantis.service")));
  EXPECT_EQ(readFile(path("/usr/lib/systemd/scripts/vantisd")),
            readFile(path("/opt/vantis/scripts/vantisd")));
  EXPECT_EQ(systemctlCalls(), "enable\t" + unit + "\n");
  EXPECT_EQ(manager.getServiceStatus(), 10);

  EXPECT_EQ(manager.unInstallService(), 0);
  EXPECT_FALSE(fileExists(unit));
  EXPECT_FALSE(fileExists(path("/usr/lib/systemd/scripts/vantisd")));
  // Nothing installed: the disable still runs.
  EXPECT_EQ(manager.unInstallService(), 0);
  EXPECT_EQ(systemctlCalls(), "enable\t" + unit + "\ndisable\t" + unit + "\ndisable\t" + unit + "\n");
}

// The folders the install makes hold what the host runs as root at every
// start: even under umask 0 nobody else may write them.
TEST_F(ServiceManagerTest, SystemdFoldersAreClosedToOthersUnderAnyUmask) {
  vantis::test::makeDirs(path("/usr/lib/systemd"));
  shipServiceFiles();
  const mode_t saved = ::umask(0);
  const int result = ServiceManager(true).installService(QString());
  ::umask(saved);
  ASSERT_EQ(result, 0);
  for (const char *folder : {"/usr/lib/systemd/scripts", "/usr/lib/systemd/system"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path(folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 022, 0U) << folder << " mode " << std::oct << (info.st_mode & 07777);
  }
}

TEST_F(ServiceManagerTest, SystemdInstallFailsWhenTheFoldersCannotBeMade) {
  shipServiceFiles();  // no /usr/lib/systemd: the one-level folders cannot be made
  EXPECT_EQ(ServiceManager(true).installService(QString()), 1);
}

TEST_F(ServiceManagerTest, ShippedInitScriptStartsReportsAndStops) {
  installStandIn();
  const std::string script = vantis::test::sourceDir() + "/scripts/vantisd";
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "status"}).exitCode, 3);
  const auto started = vantis::test::runProgram({"sh", script, "start"});
  ASSERT_EQ(started.exitCode, 0) << started.output;
  ASSERT_TRUE(fileExists(pidFile()));
  const long long pid = pidOfPidFile();
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "status"}).exitCode, 0);

  const auto stopped = vantis::test::runProgram({"sh", script, "stop"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
  EXPECT_FALSE(fileExists(pidFile()));
  EXPECT_TRUE(waitFor([&] { return !processIsAlive(pid); }));
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "status"}).exitCode, 3);

  // A pid file naming another process: nothing is signalled.
  Child sleeper({"sleep", "60"});
  writePidFile(std::to_string(sleeper.pid()) + "\n");
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "stop"}).exitCode, 1);
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "status"}).exitCode, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(processIsAlive(sleeper.pid()));
}

// A pid file left by a daemon that died, now naming another process, does
// not pass for the new daemon's: the start waits for the daemon's own (a
// service manager reading the file would otherwise take that process for
// the service).
TEST_F(ServiceManagerTest, ShippedInitScriptStartDoesNotTakeAStalePidFile) {
  installStandIn(1);
  const std::string script = vantis::test::sourceDir() + "/scripts/vantisd";
  Child sleeper({"sleep", "60"});
  writePidFile(std::to_string(sleeper.pid()) + "\n");
  const auto started = vantis::test::runProgram({"sh", script, "start"});
  ASSERT_EQ(started.exitCode, 0) << started.output;
  ASSERT_TRUE(fileExists(pidFile()));
  EXPECT_NE(pidOfPidFile(), sleeper.pid());
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "status"}).exitCode, 0);
  EXPECT_EQ(vantis::test::runProgram({"sh", script, "stop"}).exitCode, 0);
  EXPECT_TRUE(processIsAlive(sleeper.pid()));
}

// Without a test root the stand-in refuses to start: it must never write the
// host's own pid file. Run in a mount namespace with a private /var/run, so
// that even a stand-in that did write would leave the host alone.
TEST_F(ServiceManagerTest, StandInRefusesToRunWithoutATestRoot) {
  // The host's own mount, not the fake on PATH.
  const std::string mountTmpfs = "/bin/mount -t tmpfs none /var/run";
  if (vantis::test::runProgram({"unshare", "-m", "sh", "-c", mountTmpfs}).exitCode != 0)
    GTEST_SKIP() << "no private mount namespace here";
  installStandIn();
  writeFile(path("/fake/vantisd-stand-in/lifetime"), "1\n");
  const std::string probe =
      mountTmpfs + " || exit 2; "
      "env -u VANTIS_ROOT VANTIS_FAKE_DIR=\"$1\" \"$2\" /svc; rc=$?; "
      "[ -e /var/run/vantisd.pid ] && echo wrote; exit $rc";
  const auto result =
      vantis::test::runProgram({"unshare", "-m", "sh", "-c", probe, "sh", path("/fake"), daemon()});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(result.output.find("wrote"), std::string::npos) << result.output;
}

}  // namespace
