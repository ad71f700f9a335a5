#pragma once
// Shared by the tests of the controller data link: the main log captured in
// a file of the test, and the simulator's REST request counters.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../sim/BxoSimHarness.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace vantis::test {

class MainLogCapture {
 public:
  ~MainLogCapture() { stop(); }
  // Makes the file the process's main log, empty: the tests of one process
  // share its root, and a test must not read the lines of the one before.
  bool start(const std::string &path) {
    m_path = path;
    makeDirs(path.substr(0, path.rfind('/')));
    removeTree(path);
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    if (!m_logger->initialize() ||
        !m_logger->registerLogFile(QString::fromStdString(path), QStringLiteral("VANTIS Log")))
      return false;
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = QString::fromStdString(path);
    return true;
  }
  void stop() {
    if (CGlobal::gp_logger == m_logger.get()) CGlobal::gp_logger = nullptr;
    m_logger.reset();
  }
  // The log wraps long entries; checks look at the text without line ends.
  std::string text() const {
    std::string all = readFile(m_path);
    all.erase(std::remove(all.begin(), all.end(), '\n'), all.end());
    return all;
  }
  // The cut also drops a blank: these compare without blanks, so that the
  // length of the test's root does not matter.
  bool contains(const std::string &what) const { return unwrappedHolds(readFile(m_path), what); }
  std::size_t count(const std::string &what) const { return unwrappedCount(readFile(m_path), what); }

 private:
  std::string m_path;
  std::unique_ptr<CLogger> m_logger;
};

// `rest-count [options]`: the requests received, -1 when the simulator did not answer.
inline int restCount(const BxoSimHarness &sim, const std::string &options = std::string()) {
  const std::string reply = sim.control("rest-count" + (options.empty() ? "" : " " + options));
  return reply.rfind("ok ", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
}

// The whole text of the last request the REST service received.
inline std::string lastRestRequest(const BxoSimHarness &sim) {
  const std::string reply = sim.control("rest-last-request");
  return reply.size() > 3 ? BxoSimHarness::unhex(reply.substr(3)) : std::string();
}

// The engine work folder of the test's root, made and set as the program's;
// the main log is captured in it.
inline std::string prepareWorkFolder(MainLogCapture &log) {
  const std::string work = vantis::rootedPath(std::string("/var/tmp/vantis"));
  makeDirs(work);
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(work));
  return log.start(work + "/test.log") ? work : std::string();
}

// Writes the SMBIOS table at the device node with the TPM status given
// ("1" enabled, "2" disabled, "" no TPM record); true when it was made.
inline bool makeSmbiosImage(const std::string &tpmStatus) {
  const std::string node = vantis::rootedPath(std::string("/vmfs/devices/char/mem/smbios"));
  makeDirs(node.substr(0, node.rfind('/')));
  std::vector<std::string> argv = {simBinDir() + "/make-smbios-image", node};
  if (!tpmStatus.empty()) argv.insert(argv.end(), {"--tpm", tpmStatus});
  return runProgram(argv).exitCode == 0;
}

inline bool restPut(const BxoSimHarness &sim, const std::string &path, const std::string &json) {
  return sim.controlOk("rest-put " + path + " " + BxoSimHarness::hex(json));
}

// A provider that lists the program's resource areas in both resource sets, so
// the simulator serves documents seeded below them; tests of the REST calls
// themselves need no registration.
inline bool listTestProvider(const BxoSimHarness &sim) {
  return restPut(sim, "/redfish/v1/Providers/TEST/",
                 "{\"Resources\":[{\"href\":\"/redfish/v1/systems/1/qorvavantis/\"},"
                 "{\"href\":\"/redfish/v1/systems/1/qorvaserversettings/\"},"
                 "{\"href\":\"/rest/v1/systems/1/qorvavantis\"},"
                 "{\"href\":\"/rest/v1/systems/1/qorvaserversettings\"}]}");
}

}  // namespace vantis::test
