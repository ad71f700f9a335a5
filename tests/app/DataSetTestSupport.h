#pragma once
// Shared by the tests of the provider's data sets: their resource paths,
// valid root and settings records, and a fixture that runs bxo-sim with the
// main log captured and the simulator's stores at hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DataLinkTestSupport.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "PathRoot.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CVANTISData.h"
#include "records/CVANTISSettingsData.h"

namespace vantis::test {

const std::string kRootUri = "/redfish/v1/systems/1/qorvavantis/";
const std::string kSettingsUri = kRootUri + "settings/";
const std::string kTaskSettingsUri = kRootUri + "tasksettings/";
const std::string kInventoryUri = kRootUri + "systeminventory/";
const std::string kBaselineUri = "/redfish/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings/";
const std::string kManagerTasksUri = "/redfish/v1/systems/1/qorvaserversettings/tasksettings/";

// Records that pass their validity rules: the local data sets' defaults.
inline CQORVAToolsNS validRoot() { return CQORVAToolsNS(CVANTISData()); }
inline CQORVAToolsSettingsNS validSettings() { return CQORVAToolsSettingsNS(CVANTISSettingsData()); }

class DataSetTest : public ::testing::Test {
 protected:
  // `timeScale`: the clock's divisor for the tests of the fixture.
  void startSimulator(const char *timeScale) {
    ::setenv("VANTIS_TIME_SCALE", timeScale, 1);
    m_work = vantis::rootedPath(std::string("/var/tmp/vantis"));
    makeDirs(m_work);
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work));
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
  }
  void TearDown() override {
    m_sim.reset();
    m_log.stop();
  }
  int count(const std::string &options = std::string()) const { return restCount(*m_sim, options); }
  void clearCount() { ASSERT_TRUE(m_sim->controlOk("rest-count-clear")); }
  void status(const std::string &rule) { ASSERT_TRUE(m_sim->controlOk("rest-status " + rule)) << rule; }
  void put(const std::string &path, const std::string &json) { ASSERT_TRUE(restPut(*m_sim, path, json)); }
  void putRecord(const std::string &path, const CHIntent &record) {
    put(path, record.toJsonFromHIntent().toStdString());
  }
  // The stored document, or "" when there is none.
  std::string storedText(const std::string &path) const {
    const std::string reply = m_sim->control("rest-get " + path);
    if (reply.rfind("ok ", 0) != 0) return std::string();
    return BxoSimHarness::unhex(reply.substr(reply.rfind(' ') + 1));
  }
  HSharedPtr stored(const std::string &path) const {
    return CHIntent::toHIntentFromJson(QString::fromStdString(storedText(path)));
  }

  std::string m_work;
  MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
};

}  // namespace vantis::test
