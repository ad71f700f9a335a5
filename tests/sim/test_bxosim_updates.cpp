// The simulated controller's update service seen from a client of its own:
// the update task queue and the component repository, which always exist.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "SimRestTest.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using namespace vantis::test::simclient;

constexpr const char *kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
constexpr const char *kComponents = "/redfish/v1/UpdateService/ComponentRepository/";

class BxoSimUpdatesTest : public SimRestTest {};

TEST_F(BxoSimUpdatesTest, EmptyCollectionsAnswerWithACountOfZeroAlsoAfterTheyWereCleared) {
  for (const std::string path :
       {"/redfish/v1/updateService/updatetaskqueue/", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.",
        "/redfish/v1/UpdateService/ComponentRepository"}) {
    for (int pass = 0; pass < 2; ++pass) {
      const HttpReply reply = m_rest->get(path);
      EXPECT_EQ(reply.status, 200) << path;
      EXPECT_NE(reply.body.find("\"Members@odata.count\":0,\"Members\":[]}"), std::string::npos)
          << path << " " << reply.body;
      EXPECT_FALSE(reply.header("ETag").empty());
      ASSERT_TRUE(m_sim.controlOk("rest-clear"));  // the second pass: nothing stored
    }
  }
}

TEST_F(BxoSimUpdatesTest, QueueItemsAreListedExpandedChangedAndDeleted) {
  const std::string one = std::string(kQueue) + "1/";
  const std::string two = std::string(kQueue) + "2/";
  ASSERT_TRUE(seed(one, "{\"@odata.id\":\"" + one + "\",\"Name\":\"a\",\"State\":\"Complete\"}"));
  ASSERT_TRUE(seed(two, "{\"@odata.id\":\"" + two + "\",\"Name\":\"b\",\"State\":\"Pending\"}"));
  HttpReply reply = m_rest->get("/redfish/v1/updateService/updatetaskqueue/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(
                "\"Name\":\"Update Task Queue\",\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":\"" +
                one + "\"},{\"@odata.id\":\"" + two + "\"}]}"),
            std::string::npos)
      << reply.body;
  reply = m_rest->get(std::string(kQueue) + "?$expand=.");
  EXPECT_NE(
      reply.body.find("\"Members\":[{\"@odata.id\":\"" + one + "\",\"Name\":\"a\",\"State\":\"Complete\"},"),
      std::string::npos)
      << reply.body;

  reply = m_rest->send("PATCH", two,
                       "{\"State\":\"Complete\",\"ResultLog\":\"done\",\"Result\":{\"MessageId\":\"x\"}}");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(m_rest->get(two).body, "{\"@odata.id\":\"" + two +
                                       "\",\"Name\":\"b\",\"State\":\"Complete\",\"ResultLog\":\"done\","
                                       "\"Result\":{\"MessageId\":\"x\"}}");
  EXPECT_EQ(m_rest->send("DELETE", one).status, 204);
  EXPECT_EQ(m_rest->get(one).status, 404);
  EXPECT_EQ(m_rest->send("PATCH", one, "{\"State\":\"Complete\"}").status, 404);
  EXPECT_NE(m_rest->get(kQueue).body.find("\"Members@odata.count\":1,"), std::string::npos);
}

TEST_F(BxoSimUpdatesTest, AddedComponentIsListedWithItsRecordAndDownloadsByItsFilename) {
  std::string file;
  for (int i = 0; i < 5000; ++i) file.push_back(static_cast<char>(i * 7));
  const std::string members = "{\"Name\":\"Firmware\",\"Version\":\"1.2\",\"SizeBytes\":1}";
  const std::string added =
      m_sim.control("component-add fw.bin " + BxoSimHarness::hex(file) + " " + BxoSimHarness::hex(members));
  ASSERT_EQ(added, "ok path=" + std::string(kComponents) + "1/");
  ASSERT_EQ(m_sim.control("component-add plain.bin 00"), "ok path=" + std::string(kComponents) + "2/");

  HttpReply reply = m_rest->get(std::string(kComponents) + "?$expand=.");
  ASSERT_EQ(reply.status, 200);
  // The members given win over the ones made.
  EXPECT_NE(
      reply.body.find("\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":\"" + std::string(kComponents) +
                      "1/\",\"Filename\":\"fw.bin\",\"SizeBytes\":1,\"ComponentUri\":\"/repository/fw.bin\","
                      "\"Name\":\"Firmware\",\"Version\":\"1.2\"},"),
      std::string::npos)
      << reply.body;
  EXPECT_NE(
      m_rest->get(std::string(kComponents) + "2/").body.find("\"Filename\":\"plain.bin\",\"SizeBytes\":1,"),
      std::string::npos);

  std::vector<std::uint32_t> pieces;
  std::uint32_t status = 1;
  EXPECT_EQ(downloadFile(*m_channel, "fw.bin", pieces, status), file);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{2048, 2048, 904}));

  EXPECT_FALSE(m_sim.controlOk("component-add ../x.bin 00"));
  EXPECT_FALSE(m_sim.controlOk("component-add x.bin 00 " + BxoSimHarness::hex("[1]")));
  EXPECT_FALSE(m_sim.controlOk("component-add x.bin zz"));
}

}  // namespace
