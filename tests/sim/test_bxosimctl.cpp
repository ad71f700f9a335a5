// bxo-simctl against a running bxo-sim: a request and its printed reply,
// documents taken from and written into files, the exit status of an
// "error" reply, and a simulator that is not there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BxoSimHarness.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

class SimCtlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_sim.start()) << m_sim.log(); }
  vantis::test::ChildResult ctl(std::vector<std::string> words) {
    words.insert(words.begin(), {vantis::test::simBinDir() + "/bxo-simctl", "--root", m_sim.root()});
    return runProgram(words);
  }
  std::string file(const std::string &name) const { return m_dir.file(name); }

  BxoSimHarness m_sim;
  vantis::test::TempDir m_dir{"simctl"};
};

}  // namespace

TEST_F(SimCtlTest, RequestAndReply) {
  const auto ping = ctl({"ping"});
  EXPECT_EQ(ping.exitCode, 0);
  EXPECT_EQ(ping.output, "ok\n");
  // Words are joined into one request line.
  const auto clock = ctl({"clock-set", "2026-03-01T10:00:00Z"});
  EXPECT_EQ(clock.exitCode, 0) << clock.output;
  EXPECT_NE(m_sim.control("rest-get /redfish/v1/Managers/1/DateTime/"), "");

  const auto refused = ctl({"no-such-verb", "x"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output.rfind("error", 0), 0u) << refused.output;
}

TEST_F(SimCtlTest, DocumentsFromAndIntoFiles) {
  const std::string item = "{\"@odata.id\":\"/redfish/v1/UpdateService/UpdateTaskQueue/1/\",\"State\":\"Pending\"}";
  writeFile(file("item.json"), item);
  const auto put = ctl({"rest-put", "/redfish/v1/UpdateService/UpdateTaskQueue/1/", "@" + file("item.json")});
  ASSERT_EQ(put.exitCode, 0) << put.output;
  EXPECT_EQ(put.output.rfind("ok etag=", 0), 0u);
  const std::string stored = m_sim.control("rest-get /redfish/v1/UpdateService/UpdateTaskQueue/1/");
  EXPECT_EQ(BxoSimHarness::unhex(stored.substr(stored.rfind(' ') + 1)), item);

  const auto get =
      ctl({"--out", file("back.json"), "rest-get", "/redfish/v1/UpdateService/UpdateTaskQueue/1/"});
  ASSERT_EQ(get.exitCode, 0) << get.output;
  EXPECT_EQ(get.output.rfind("ok etag=", 0), 0u);
  EXPECT_EQ(get.output.find(BxoSimHarness::hex(item)), std::string::npos);
  EXPECT_EQ(readFile(file("back.json")), item);

  // A missing document: the error reply, no file.
  const auto missing = ctl({"--out", file("none.json"), "rest-get", "/redfish/v1/nothing/"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(vantis::test::fileExists(file("none.json")));
  // A file that cannot be read is a usage failure; nothing is sent.
  EXPECT_EQ(ctl({"rest-put", "/redfish/v1/x/", "@" + file("absent.json")}).exitCode, 2);
  // "@@" stands for a word that begins with "@".
  EXPECT_EQ(ctl({"clock-set", "@@noon"}).exitCode, 0);
}

TEST_F(SimCtlTest, NoSimulator) {
  ASSERT_TRUE(m_sim.stop());
  const auto result = ctl({"ping"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("no reply from"), std::string::npos) << result.output;
  EXPECT_EQ(runProgram({vantis::test::simBinDir() + "/bxo-simctl"}).exitCode, 2);
}
