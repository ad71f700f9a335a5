// STATUS outside the controller-queue modes, over the facade stack and
// bxo-sim: the status report, the server-settings display of the
// infrastructure manager's request (byte for byte against the goldens in
// fixtures/status, VANTIS_UPDATE_GOLDEN=1 writes them afresh) with its
// result, and the high-security display with and without an install set on
// the virtual floppy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReportTestSupport.h"
#include "config/CStatusCommandExecutor.h"

using namespace vantis::test;

namespace {

const char kInstallStateMissing[] =
    "{\"ApplianceUri\":\"https://appliance.example/\",\"InstallType\":\"Full\"}";

// The infrastructure manager's baseline settings with this install state.
std::string managerSettings(const std::string &state,
                            const std::string &baselineUri = "http://repo.example/b.iso",
                            bool force = false) {
  return "{\"InstallState\":{\"State\":\"" + state + "\"},\"BaselineUri\":\"" + baselineUri +
         "\",\"ForceInstall\":" + (force ? "true" : "false") +
         ",\"ApplianceUri\":\"https://appliance.example/\",\"InstallType\":\"FirmwareOnly\"}";
}

// One configure task of the infrastructure manager's task settings.
std::string task(const std::string &type, const std::string &state) {
  return "{\"Properties\":{\"BaselineSettings\":{\"Type\":\"" + type +
         "\",\"Order\":1,\"ProgramName\":\"/ns/a.zip\",\"SourceUri\":\"http://repo.example/f.img\"},"
         "\"TaskResults\":{\"TaskState\":\"" +
         state + "\",\"MessageID\":\"\"}}}";
}

class StatusCommandTest : public ReportTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReportTest::SetUp());
    ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  }
  void seedTasks(const std::vector<std::string> &tasks) {
    std::string list;
    for (const std::string &t : tasks) list += (list.empty() ? "" : ",") + t;
    put(kManagerTasksUri, "{\"TaskSettings\":[" + list + "]}");
  }
  // One run of the executor: its result and what it printed.
  int run(bool serverSettings, std::string &printed, bool specialEnvironment = false) {
    CStatusCommandExecutor executor(false, false, facade(), specialEnvironment, serverSettings);
    StdoutCapture out;
    const int result = executor.execute();
    printed = withoutRoot(out.text());
    return result;
  }
  // The controller in another security state, with a new stack over it.
  void restartInSecurityState(const std::string &state) {
    teardownStack();
    m_sim = std::make_unique<BxoSimHarness>(
        std::vector<std::string>{"--generation", "5", "--security-state", state});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    build();
  }
  // The fake mount's listing: one usb line for the floppy folder (relative
  // to the root) when it is given.
  void floppyAt(const std::string &folder) {
    std::string table = "/dev/sda1 on " + vantis::rootedPath(std::string("/boot")) + " type ext4 (rw)\n";
    if (!folder.empty()) {
      makeDirs(vantis::rootedPath(folder));
      table += "/dev/sdb on " + vantis::rootedPath(folder) + " type vfat (rw,usb)\n";
    }
    writeFile(vantis::rootedPath(std::string("/fake/mount/table")), table);
  }
};

}  // namespace

// Without "serversettings" the answer is the status report, whatever it shows.
TEST_F(StatusCommandTest, WithoutServerSettingsPrintsTheStatusReport) {
  writeRoot("OS Administrator", "ondemand");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Idle","UriBaseline":"","EnableBxoQueuedUpdates":false})");
  const std::string report = consoleReport();
  std::string printed;
  EXPECT_EQ(run(false, printed), 0);
  EXPECT_EQ(printed, report);
  EXPECT_EQ(printed, golden("idle_administrator", printed));

  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"InstallFailed","MessageID":"InsufficientDiskSpaceDetail"})");
  EXPECT_EQ(run(false, printed), 0) << printed;
  EXPECT_NE(printed.find("Deploy:InstallFailed"), std::string::npos) << printed;
}

TEST_F(StatusCommandTest, ServerSettingsInProduction) {
  struct Case {
    const char *golden;
    std::string settings;
    std::vector<std::string> tasks;
    bool serak10;
    int result;
  };
  const std::vector<Case> cases = {
      {"staged_serak10_pending", managerSettings("Staged"), {}, true, 0},
      {"staged_older_generation", managerSettings("Staged"), {}, false, 1},
      {"installing_serak10_pending", managerSettings("installing"), {}, true, 0},
      {"bios_task_pending", managerSettings("Activated"), {task("BIOS", "Pending")}, true, 0},
      // Types in any case; of two BIOS tasks the later counts; unknown types and
      // entries without a type are passed over.
      {"later_task_of_a_type_counts",
       managerSettings("Activated"),
       {task("bios", "Pending"), task("Storage", "Running"), task("BIOS", "Failed"), task("NIC", "Pending"),
        R"({"Properties":{"BaselineSettings":{"Order":2},"TaskResults":{"TaskState":"Pending"}}})"},
       true,
       1},
      {"storage_pending_credentials_masked",
       managerSettings("Idle", "https://admin:secret@repo.example/b.iso", true),
       {task("STORAGE", "pending")},
       true,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    build(c.serak10);
    writeLocal(kLocalManager, c.settings);
    seedTasks(c.tasks);
    const std::size_t refusalsBefore = logCount("Cannot proceed offline update wit Deploy: ");
    std::string printed;
    EXPECT_EQ(run(true, printed), c.result) << m_log.text();
    EXPECT_EQ(printed, goldenFile("tests/app/fixtures/status/" + std::string(c.golden) + ".txt", printed));
    EXPECT_EQ(printed.find("secret"), std::string::npos);
    EXPECT_EQ(logCount("Cannot proceed offline update wit Deploy: "),
              refusalsBefore + (c.result == 1 ? 1 : 0));
  }
  // The refusal names the three states, deploy first.
  build(true);
  writeLocal(kLocalManager, managerSettings("Activated"));
  seedTasks({task("BIOS", "Failed"), task("STORAGE", "Idle")});
  std::string printed;
  EXPECT_EQ(run(true, printed), 1);
  EXPECT_TRUE(logHas("Cannot proceed offline update wit Deploy: Activated, LocalStorage: Idle, Bios: Failed"))
      << m_log.text();
}

TEST_F(StatusCommandTest, ServerSettingsWithoutInstallStatePrintsNothing) {
  for (const char *settings : {kInstallStateMissing, "{\"InstallState\":\"Staged\"}"}) {
    SCOPED_TRACE(settings);
    writeLocal(kLocalManager, settings);
    seedTasks({task("BIOS", "Pending")});
    const std::size_t before = logCount("Unable to read InstallState from qorvaserversettings namespace");
    std::string printed;
    EXPECT_EQ(run(true, printed), 0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(logCount("Unable to read InstallState from qorvaserversettings namespace"), before + 1);
  }
  // No local copy at all reads the same.
  removeTree(localPath(kLocalManager));
  std::string printed;
  EXPECT_EQ(run(true, printed), 0);
  EXPECT_EQ(printed, "");
}

// States 4, 5 and 6 (high security, FIPS, CNSA) show the same two lines.
TEST_F(StatusCommandTest, ServerSettingsInHigherSecurityStates) {
  for (const std::string state : {"4", "5", "6"}) {
    SCOPED_TRACE("security state " + state);
    restartInSecurityState(state);
    writeLocal(kLocalManager, managerSettings("Activated"));
    struct Case {
      const char *golden;
      std::string floppy;  // "" for no usb mount
      bool installSet;
    };
    const Case cases[] = {
        {"high_security_install_set", "/media/floppy1", true},
        {"high_security_floppy_without_install_set", "/media/floppy2", false},
        {"high_security_no_floppy", "", false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.golden);
      floppyAt(c.floppy);
      if (c.installSet) writeFile(vantis::rootedPath(c.floppy) + "/InstallSet.JSON", "{\"InstallSet\":[]}");
      if (!c.floppy.empty() && !c.installSet)
        writeFile(vantis::rootedPath(c.floppy) + "/readme.txt", "not an install set\n");
      std::string printed;
      EXPECT_EQ(run(true, printed), 0) << m_log.text();
      EXPECT_EQ(printed, goldenFile("tests/app/fixtures/status/" + std::string(c.golden) + ".txt", printed));
    }
  }
}
