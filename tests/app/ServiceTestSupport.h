#pragma once
// Shared by the tests of the executors that drive the host service manager:
// the real manager in the init-script layout under the path root, and the
// daemon's stand-in started through it.

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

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

// The service as installed and running: the init script in place and the
// daemon's stand-in started through the manager; false when its pid file
// did not appear. The stand-in ends by itself after a minute.
inline bool startServiceStandIn(CQORVAToolsServiceManager &manager) {
  writeFile(serviceScript(), "#!/bin/sh\n");
  const std::string daemon = vantis::rootedPath(std::string("/opt/vantis/bin/vantis"));
  writeFile(daemon, readFile(simBinDir() + "/vantisd-stand-in"));
  ::chmod(daemon.c_str(), 0755);
  writeFile(vantis::rootedPath(std::string("/fake/vantisd-stand-in/lifetime")), "60\n");
  if (manager.startService() != 0) return false;
  return waitForFile(servicePidFile(), true);
}

}  // namespace vantis::test
