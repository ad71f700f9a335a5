// Redfish clients that this project did not write, run as child processes
// against the simulated controller's REST service over HTTPS on 127.0.0.1:
// Debian's redfishtool and the sushy library (with the system Python). Each
// test is skipped, saying why, when its client is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimHttpsService.h"

using vantis::test::BxoSimHarness;
using vantis::test::ChildResult;
using vantis::test::SimHttpsService;

namespace {

constexpr const char *kRedfishtool = "/usr/bin/redfishtool";
constexpr const char *kSystemPython = "/usr/bin/python3";

// A minimal service: the root with its links, the session service, and one
// system in a collection seeded empty.
const char *const kSeeds[][2] = {
    {"/redfish/v1/",
     R"({"@odata.id":"/redfish/v1/","@odata.type":"#ServiceRoot.v1_5_0.ServiceRoot","Id":"RootService","Name":"Root Service","RedfishVersion":"1.6.0","UUID":"92384634-2938-2342-8820-489239905423","Systems":{"@odata.id":"/redfish/v1/Systems/"},"SessionService":{"@odata.id":"/redfish/v1/SessionService/"},"Links":{"Sessions":{"@odata.id":"/redfish/v1/SessionService/Sessions/"}}})"},
    {"/redfish/v1/SessionService/",
     R"({"@odata.id":"/redfish/v1/SessionService/","@odata.type":"#SessionService.v1_1_0.SessionService","Id":"SessionService","Name":"Session Service","ServiceEnabled":true,"SessionTimeout":300,"Sessions":{"@odata.id":"/redfish/v1/SessionService/Sessions/"}})"},
    {"/redfish/v1/Systems/",
     R"({"@odata.id":"/redfish/v1/Systems/","@odata.type":"#ComputerSystemCollection.ComputerSystemCollection","Name":"Computer System Collection","Members@odata.count":0,"Members":[]})"},
    {"/redfish/v1/Systems/1/",
     R"({"@odata.id":"/redfish/v1/Systems/1/","@odata.type":"#ComputerSystem.v1_10_0.ComputerSystem","Id":"1","Name":"Server","Actions":{"#ComputerSystem.Reset":{"target":"/redfish/v1/Systems/1/Actions/ComputerSystem.Reset","ResetType@Redfish.AllowableValues":["On","ForceOff"]}},"Boot":{"BootSourceOverrideEnabled":"Disabled","BootSourceOverrideTarget":"None","BootSourceOverrideMode":"UEFI","BootSourceOverrideTarget@Redfish.AllowableValues":["None","Pxe","Hdd"]}})"},
};

// Drives sushy's public interface; prints one "name value" line per step.
const char *const kSushyScript = R"(import json, sys
import sushy
from sushy import auth as sushy_auth

url, ca, user, password = sys.argv[1:5]
session_auth = sushy_auth.SessionAuth(user, password)
root = sushy.Sushy(url + '/redfish/v1/', verify=ca, auth=session_auth)
print('version', root.redfish_version)
print('systems', json.dumps(sorted(root.get_system_collection().members_identities)))
first = session_auth.get_session_resource_id()
print('session', first)
system = root.get_system('/redfish/v1/Systems/1/')
system.set_system_boot_options(target=sushy.BOOT_SOURCE_TARGET_PXE, enabled=sushy.BOOT_SOURCE_ENABLED_ONCE)
system.reset_system(sushy.RESET_ON)
print('reset')
# The session ends on the controller's side; the next request must log in again.
root.get_session_service().close_session(first)
system = root.get_system('/redfish/v1/Systems/1/')
print('target', system.boot.target.value)
print('relogin', session_auth.get_session_resource_id())
session_auth.close()
print('done')
)";

class RedfishClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_service.start(), "");
    for (const auto &seed : kSeeds) ASSERT_TRUE(m_service.seed(seed[0], seed[1])) << seed[0];
  }
  // redfishtool with the service's address and account and HTTPS always.
  ChildResult redfishtool(std::vector<std::string> args) {
    std::vector<std::string> argv = {
        kRedfishtool,           "-r", "127.0.0.1:" + m_service.port(), "-S", "Always", "-u",
        SimHttpsService::kUser, "-p", SimHttpsService::kPassword};
    argv.insert(argv.end(), args.begin(), args.end());
    // It never verifies the certificate and warns about that on every request.
    return vantis::test::runProgram(argv, {"PYTHONWARNINGS=ignore"});
  }
  // The simulator ends cleanly: no crash, and no leak in a sanitizer build.
  void TearDown() override { EXPECT_TRUE(m_service.sim().stop()) << m_service.sim().log(); }
  std::string lastRequestLine() {
    const std::string text = BxoSimHarness::unhex(m_service.sim().control("rest-last-request").substr(3));
    return text.substr(0, text.find("\r\n"));
  }
  std::string storedBoot() {
    const std::string document = m_service.stored("/redfish/v1/Systems/1/");
    return document.substr(document.find("\"Boot\""));
  }

  SimHttpsService m_service;
};

TEST_F(RedfishClientsTest, RedfishtoolReadsLogsInListsAndPatches) {
  if (!vantis::test::fileExists(kRedfishtool)) GTEST_SKIP() << kRedfishtool << " is not installed";
  ChildResult result = redfishtool({"versions"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(R"("v1": "/redfish/v1/")"), std::string::npos) << result.output;
  result = redfishtool({"root"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(R"("RedfishVersion": "1.6.0")"), std::string::npos) << result.output;

  // A session made for the command and deleted after it.
  result = redfishtool({"-A", "Session", "Systems", "list"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(R"("@odata.id": "/redfish/v1/Systems/1/")"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(R"("Members@odata.count": 1)"), std::string::npos) << result.output;
  EXPECT_EQ(lastRequestLine(), "DELETE /redfish/v1/SessionService/Sessions/1/ HTTP/1.1");
  EXPECT_EQ(m_service.sim().control("rest-sessions"), "ok 0");

  // Basic credentials; the PATCH carries the ETag of its GET and changes one nested member.
  result = redfishtool({"Systems", "-I", "1", "patch", R"({"Boot":{"BootSourceOverrideTarget":"Pxe"}})"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(
      storedBoot(),
      R"("Boot":{"BootSourceOverrideEnabled":"Disabled","BootSourceOverrideTarget":"Pxe","BootSourceOverrideMode":"UEFI","BootSourceOverrideTarget@Redfish.AllowableValues":["None","Pxe","Hdd"]}})");

  // A wrong password is refused.
  std::vector<std::string> argv = {kRedfishtool,
                                   "-r",
                                   "127.0.0.1:" + m_service.port(),
                                   "-S",
                                   "Always",
                                   "-u",
                                   SimHttpsService::kUser,
                                   "-p",
                                   "wrong",
                                   "Systems",
                                   "list"};
  result = vantis::test::runProgram(argv, {"PYTHONWARNINGS=ignore"});
  EXPECT_NE(result.exitCode, 0) << result.output;
}

TEST_F(RedfishClientsTest, SushyReadsLogsInPatchesAndLogsInAgainAfterItsSessionIsDeleted) {
  const ChildResult probe = vantis::test::runProgram({kSystemPython, "-c", "import sushy"});
  if (probe.exitCode != 0)
    GTEST_SKIP() << "sushy for " << kSystemPython << " is not installed: " << probe.output;
  const vantis::test::TempDir folder("vantis-sushy");
  const std::string script = folder.file("drive_sushy.py");
  vantis::test::writeFile(script, kSushyScript);
  // CA-bundle variables would override the CA the client is given.
  const ChildResult result = vantis::test::runProgram(
      {"env", "-u", "REQUESTS_CA_BUNDLE", "-u", "CURL_CA_BUNDLE", kSystemPython, script, m_service.url(),
       m_service.caFile(), SimHttpsService::kUser, SimHttpsService::kPassword});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const char *line : {"version 1.6.0\n", "systems [\"/redfish/v1/Systems/1\"]\n", "reset\n",
                           "session /redfish/v1/SessionService/Sessions/1/\n", "target Pxe\n",
                           "relogin /redfish/v1/SessionService/Sessions/2/\n", "done\n"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "in:\n" << result.output;
  EXPECT_EQ(
      storedBoot(),
      R"("Boot":{"BootSourceOverrideEnabled":"Once","BootSourceOverrideTarget":"Pxe","BootSourceOverrideMode":"UEFI","BootSourceOverrideTarget@Redfish.AllowableValues":["None","Pxe","Hdd"]}})");
  EXPECT_EQ(m_service.sim().control("rest-sessions"), "ok 0");
}

}  // namespace
