// STATUS in the controller-queue mode, over the facade stack and bxo-sim:
// the status report followed by the inventory of the controller's update
// task queue and component repository, byte for byte against the goldens
// in fixtures/queue_status (VANTIS_UPDATE_GOLDEN=1 writes them afresh).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReportTestSupport.h"
#include "config/COstrelStatusCommandExecutor.h"

using namespace vantis::test;

namespace {

const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";
const std::string kHeading = "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n";

// A queue item; `updatableBy` is JSON (a text or a list).
std::string queued(const std::string &command, const std::string &file, const std::string &state,
                   const std::string &updatableBy, const std::string &name) {
  return "{\"Command\":\"" + command + "\",\"Filename\":\"" + file + "\",\"State\":\"" + state +
         "\",\"UpdatableBy\":" + updatableBy + ",\"Name\":\"" + name + "\"}";
}

// A repository record; an empty `activates` leaves the member out.
std::string component(const std::string &file, const std::string &version, const std::string &activates) {
  return "{\"Filename\":\"" + file + "\",\"Version\":\"" + version + "\",\"Criticality\":\"Recommended\"" +
         (activates.empty() ? std::string() : ",\"Activates\":\"" + activates + "\"") + "}";
}

class QueueStatusTest : public ReportTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReportTest::SetUp());
    freshStart();
    ASSERT_EQ(facade().setBool("Settings", "EnableBxoQueuedUpdates", true), 0);
    ASSERT_EQ(facade().setString("Settings", "UriBaseline", "x"), 0);
    // The fresh start emptied the controller's store of its built-in documents too.
    put("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
        R"({"CertificateLoginEnabled":false,"StrictCACModeEnabled":false})");
    seed({queued("ApplyUpdate", "nic.fwpkg", "Pending", "[\"Bmc\"]", "NIC firmware")}, {});
    ASSERT_EQ(facade().checkUpdateMode(), 86) << m_log.text();
    writeRoot("OS Administrator", "autodeploy");
    writeLocal(
        "CVANTISSettingsData",
        R"({"RequestStatus":"Idle","EnableBxoQueuedUpdates":true,"UriBaseline":"http://repo.example/b.iso"})");
  }
  // The queue and the repository hold exactly these items, in this order.
  void seed(const std::vector<std::string> &tasks, const std::vector<std::string> &components) {
    for (const std::string *path : {&kQueue, &kRepository}) m_sim->control("rest-delete " + *path);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const std::string item = kQueue + std::to_string(i + 1) + "/";
      put(item, "{\"@odata.id\":\"" + item + "\"," + tasks[i].substr(1));
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
      const std::string item = kRepository + std::to_string(i + 1) + "/";
      put(item, "{\"@odata.id\":\"" + item + "\"," + components[i].substr(1));
    }
  }
  // One run: its result and everything it printed.
  int run(std::string &printed) {
    COstrelStatusCommandExecutor executor(false, false, facade(), false, true);
    StdoutCapture out;
    const int result = executor.execute();
    printed = withoutRoot(out.text());
    return result;
  }
  // The inventory part of the output, from its heading on.
  static std::string inventory(const std::string &printed) {
    const auto at = printed.find(kHeading);
    return at == std::string::npos ? "<no inventory heading>\n" + printed : printed.substr(at);
  }
  static std::string golden(const std::string &name, const std::string &actual) {
    return goldenFile("tests/app/fixtures/queue_status/" + name + ".txt", actual);
  }
};

}  // namespace

// The whole output: the report's status lines (which end there in this
// mode), then the queue's inventory.
TEST_F(QueueStatusTest, ReportThenQueueInventory) {
  seed({queued("ResetServer", "", "Pending", "[]", "Reset"),
        queued("ApplyUpdate", "nic.fwpkg", "Pending", "[\"RuntimeAgent\",\"Bmc\"]", "NIC firmware")},
       {component("nic.fwpkg", "7.2", "AfterReboot")});
  std::string printed;
  EXPECT_EQ(run(printed), 0);
  EXPECT_EQ(printed, golden("reset_beside_apply_update", printed)) << printed;
  EXPECT_TRUE(logHas("Number of entries in the task queue is 2"));
  EXPECT_TRUE(logHas("Number of entries in the component repository is 1"));
}

TEST_F(QueueStatusTest, InventoryOfTheQueue) {
  struct Case {
    const char *golden;
    std::vector<std::string> tasks;
    std::vector<std::string> components;
  };
  const std::vector<Case> cases = {
      {"empty_queue", {}, {component("nic.fwpkg", "7.2", "AfterReboot")}},
      // Both blocks show the later task's name, state and updaters.
      {"two_tasks_one_file_name",
       {queued("ApplyUpdate", "agent.rpm", "Pending", "[\"Uefi\"]", "Agent (first)"),
        queued("applyupdate", "agent.rpm", "Complete", "[\"RuntimeAgent\"]", "Agent (second)")},
       {component("agent.rpm", "2.1", "Immediately")}},
      // The repository's other component only logs; the queued one has no repository values.
      {"component_not_in_repository",
       {queued("ApplyUpdate", "missing.rpm", "Pending", "[\"RuntimeAgent\"]", "Missing")},
       {component("other.rpm", "1.0", "AfterReboot")}},
      // A plain text counts like a one-element list; the word is matched exactly.
      {"updatable_by_text_and_case",
       {queued("ApplyUpdate", "a.rpm", "Pending", "\"RuntimeAgent\"", "A"),
        queued("ApplyUpdate", "b.rpm", "Pending", "\"runtimeagent\"", "B"),
        queued("ApplyUpdate", "c.fwpkg", "Pending", "[\"Bmc\",\"Uefi\",\"uefi\"]", "C")},
       {}},
      // "Immediately" in any case activates at once; another value or none needs a reboot.
      {"activates_immediately_beside_others",
       {queued("ApplyUpdate", "now.rpm", "Pending", "[\"RuntimeAgent\"]", "Now"),
        queued("ApplyUpdate", "later.fwpkg", "Pending", "[\"Bmc\"]", "Later"),
        queued("ApplyUpdate", "unsaid.fwpkg", "Pending", "[\"Bmc\"]", "Unsaid")},
       {component("now.rpm", "3.0", "immediately"), component("later.fwpkg", "1.1", "OnReset"),
        component("unsaid.fwpkg", "0.9", "")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    seed(c.tasks, c.components);
    std::string printed;
    EXPECT_EQ(run(printed), 0);
    EXPECT_EQ(inventory(printed), golden(c.golden, inventory(printed)));
  }
  EXPECT_TRUE(logHas("Component other.rpm of the component repository is not in the task queue"));
}

// A queue that cannot be read shows zero counts; the repository then
// matches nothing. The command still succeeds.
TEST_F(QueueStatusTest, FailedQueueReadShowsZeroCounts) {
  seed({queued("ApplyUpdate", "nic.fwpkg", "Pending", "[\"Bmc\"]", "NIC firmware")},
       {component("nic.fwpkg", "7.2", "AfterReboot")});
  status("500 count=10 method=GET path=" + kQueue);
  std::string printed;
  EXPECT_EQ(run(printed), 0);
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  EXPECT_EQ(inventory(printed), golden("failed_queue_read", inventory(printed)));
  EXPECT_FALSE(logHas("Number of entries in the task queue is"));
}
