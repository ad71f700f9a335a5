// The simulated controller's change of a document after it was read a number
// of times, as another updater finishes or deletes a queue item while the
// host polls it.
#include <gtest/gtest.h>

#include <string>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "SimRestTest.h"

namespace {

using vantis::test::BxoSimHarness;
using namespace vantis::test::simclient;

const std::string kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/3/";

class BxoSimAfterReadsTest : public SimRestTest {
 protected:
  std::string rule(const std::string &count, const std::string &change = std::string()) const {
    return m_sim.control("after-reads " + BxoSimHarness::percentEncode(kItem) + " " + count +
                         (change.empty() ? "" : " " + BxoSimHarness::hex(change)));
  }
};

TEST_F(BxoSimAfterReadsTest, ItemChangesOnceTheNthReadIsAnsweredAndIsRemovedWithoutAChange) {
  const std::string pending =
      "{\"@odata.id\":\"" + kItem + "\",\"State\":\"InProgress\",\"Result\":{\"A\":1}}";
  ASSERT_TRUE(seed(kItem, pending));
  ASSERT_EQ(rule("2", "{\"State\":\"Complete\",\"Result\":{\"MessageId\":\"Success\"}}"), "ok");
  // Writes do not count; the second read still sees the old document.
  EXPECT_EQ(m_rest->send("PATCH", kItem, "{\"ResultLog\":\"x\"}").status, 200);
  EXPECT_NE(m_rest->get(kItem).body.find("\"InProgress\""), std::string::npos);
  EXPECT_NE(m_rest->get("/redfish/v1/updateservice/updatetaskqueue/3").body.find("\"InProgress\""),
            std::string::npos);
  // Merged as a PATCH merges; the rule is used up.
  const std::string done = "{\"@odata.id\":\"" + kItem +
                           "\",\"State\":\"Complete\",\"Result\":{\"A\":1,\"MessageId\":\"Success\"},"
                           "\"ResultLog\":\"x\"}";
  EXPECT_EQ(m_rest->get(kItem).body, done);
  EXPECT_EQ(m_rest->get(kItem).body, done);

  ASSERT_EQ(rule("1"), "ok");
  EXPECT_EQ(m_rest->get(kItem).status, 200);
  EXPECT_EQ(m_rest->get(kItem).status, 404);

  EXPECT_NE(rule("0").rfind("error", 0), std::string::npos);
  EXPECT_NE(rule("x").rfind("error", 0), std::string::npos);
  EXPECT_NE(rule("1", "[1]").rfind("error", 0), std::string::npos);
}

}  // namespace
