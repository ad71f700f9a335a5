#pragma once
// Shared by the tests of the executors that drive the host service manager:
// the real manager in the init-script layout under the path root, and the
// daemon's stand-in started through it.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PathRoot.h"
#include "TestSupport.h"
#include "service/CQORVAToolsLinuxServiceManager.h"

namespace vantis::test {

// The init-script layout, whatever the test machine is.
class InitScriptServiceManager : public CQORVAToolsLinuxServiceManager {
 public:
  InitScriptServiceManager() : CQORVAToolsLinuxServiceManager(nullptr) {}
  bool checkLinuxOSVersion() override { return false; }
};

// The init-script manager that records its calls and whether the lock file
// (when one is named) was held by someone else while it sent a stop.
class RecordingServiceManager : public InitScriptServiceManager {
 public:
  explicit RecordingServiceManager(std::string lockFile = std::string()) : m_lockFile(std::move(lockFile)) {}
  int getServiceStatus() override {
    calls.push_back("status");
    return InitScriptServiceManager::getServiceStatus();
  }
  int startService() override {
    calls.push_back("start");
    return InitScriptServiceManager::startService();
  }
  int stopService() override {
    calls.push_back("stop");
    lockHeldAtStop = !m_lockFile.empty() && isLockedElsewhere(m_lockFile);
    return InitScriptServiceManager::stopService();
  }
  static bool isLockedElsewhere(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }
  std::vector<std::string> calls;
  bool lockHeldAtStop = false;

 private:
  std::string m_lockFile;
};

inline std::string servicePidFile() {
  return vantis::rootedPath(std::string("/var/run/vantisd.pid"));
}
inline std::string serviceScript() {
  return vantis::rootedPath(std::string("/etc/init.d/vantisd"));
}

// Waits on the wall clock (the stand-in runs in real seconds) until the
// file exists (or is gone); false after 30 s.
inline bool waitForFile(const std::string &path, bool present) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fileExists(path) != present) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The service as installed and stopped: the init script in place and the
// daemon's stand-in as the program, which ends by itself after a minute.
inline void installServiceStandIn() {
  writeFile(serviceScript(), "#!/bin/sh\n");
  const std::string daemon = vantis::rootedPath(std::string("/opt/vantis/bin/vantis"));
  writeFile(daemon, readFile(simBinDir() + "/vantisd-stand-in"));
  ::chmod(daemon.c_str(), 0755);
  writeFile(vantis::rootedPath(std::string("/fake/vantisd-stand-in/lifetime")), "60\n");
}

// The service as installed and running: the daemon's stand-in started
// through the manager; false when its pid file did not appear.
inline bool startServiceStandIn(CQORVAToolsServiceManager &manager) {
  installServiceStandIn();
  if (manager.startService() != 0) return false;
  return waitForFile(servicePidFile(), true);
}

// Ends the stand-in the test started, by the pid of its pid file (killed:
// it may be set to ignore the stop signal), and removes the file.
inline void endServiceStandIn() {
  const std::string text = fileExists(servicePidFile()) ? readFile(servicePidFile()) : std::string();
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::unlink(servicePidFile().c_str());
}

// Answers as scripted and records the calls, for outcomes the host's
// manager cannot be made to give in a test.
class ScriptedServiceManager : public CQORVAToolsServiceManager {
 public:
  ScriptedServiceManager(int status, int stopResult, int removeResult)
      : m_status(status), m_stopResult(stopResult), m_removeResult(removeResult) {}
  int getServiceStatus() override { return record("status", m_status); }
  int startService() override { return record("start", 1); }
  int stopService() override { return record("stop", m_stopResult); }
  int installService(QString) override { return record("install", 1); }
  int unInstallService() override { return record("uninstall", m_removeResult); }
  std::vector<std::string> calls;

 private:
  int record(const char *call, int result) {
    calls.push_back(call);
    return result;
  }
  int m_status;
  int m_stopResult;
  int m_removeResult;
};

}  // namespace vantis::test
