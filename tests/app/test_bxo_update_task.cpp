// Items of the controller's update task queue read, changed and downloaded
// against bxo-sim: the records the reads make, the component's retries, the
// PATCH and the repository download.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "records/CBXOTaskQueueNS.h"
#include "service/CBXOUpdateTask.h"

using vantis::test::BxoSimHarness;

namespace {

// Runs the update task object against a simulated controller: a test stores records by path, makes
// a call, and compares the returned record or the stored document with exact JSON. Request counts
// and the journal show how often and in what order the controller was asked. SetUp starts the
// simulator before it makes the adapter and the task that use it, and TearDown undoes this in
// reverse. Counts and log run on within a test, so a later check either clears them first or
// includes the earlier ones.
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";
// Built from the constants above, which works because namespace-scope constants of one file are
// initialized in the order they are defined. Moving this line above kQueue would use a string not
// yet constructed.
const std::string kItem = kQueue + "7/";
const std::string kComponent = kRepository + "3/";

class BXOUpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "1000", 1);
    m_work = vantis::rootedPath(std::string("/var/tmp/vantis"));
    // The folder must exist before the log capture creates its file in it.
    vantis::test::makeDirs(m_work);
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work));
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
    m_task = std::make_unique<CBXOUpdateTask>(*m_adapter);
  }
  void TearDown() override {
    // The task was made from the adapter, and the adapter talks to the simulator, so each goes
    // before what it depends on. The log is stopped last and can still take their messages.
    m_task.reset();
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  void put(const std::string &path, const std::string &json) {
    ASSERT_TRUE(vantis::test::restPut(*m_sim, path, json)) << path;
  }
  // The options narrow the count, for instance to one path. An empty text counts the requests to
  // any path.
  int count(const std::string &options) const { return vantis::test::restCount(*m_sim, options); }
  // The REST requests in the packet journal, by their request lines.
  std::vector<std::string> journalRequests() const {
    std::vector<std::string> requests;
    for (const std::string &line : m_sim->journal()) {
      const std::string detail = BxoSimHarness::jsonField(line, "detail");
      // rfind with position 0 tests whether the line begins with the text. Other journal entries
      // are skipped, so the sizes the tests compare cover GET and PATCH alone.
      if (detail.rfind("GET ", 0) == 0 || detail.rfind("PATCH ", 0) == 0) requests.push_back(detail);
    }
    return requests;
  }
  std::string storedDocument(const std::string &path) const {
    const std::string reply = m_sim->control("rest-get " + path);
    const auto blank = reply.rfind(' ');
    // The document is the hex text after the last blank: a reply that ends in 7b7d gives {}. The
    // check for "ok " also guarantees that a blank was found; any other reply gives an empty
    // string.
    return reply.rfind("ok ", 0) == 0 ? BxoSimHarness::unhex(reply.substr(blank + 1)) : std::string();
  }

  std::string m_work;
  vantis::test::MainLogCapture m_log;
  // Members are destroyed from the last to the first, so even without TearDown the task would go
  // before the adapter and the adapter before the simulator.
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
  std::unique_ptr<CBXOUpdateTask> m_task;
};

std::string itemJson(const std::string &members) {
  // The comma is written only when members follow. With none the record is just its @odata.id and
  // still valid JSON.
  return "{\"@odata.id\":\"" + kItem + "\"" + (members.empty() ? "" : "," + members) + "}";
}
std::string componentJson(const std::string &members) {
  return "{\"@odata.id\":\"" + kComponent + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// One row of the table: what the controller holds and the exact record that must come out. An
// empty component means that none is stored, and componentReads then says that none is asked for.
struct ItemCase {
  const char *what;
  std::string item;       // members after @odata.id
  std::string component;  // members after @odata.id; none stored when empty
  std::string expected;   // the item record as JSON
  int componentReads;     // GETs of the component path
};

const std::string kLink = "\"Component\":\"" + kComponent + "\"";
// The record's id is the letter T and the item's path; a component's id is made the same way with
// C.
const std::string kIds = "\"id\":\"T" + kItem + "\"";
const std::string kUri = "\"uri\":\"" + kItem + "\"";

}  // namespace

TEST_F(BXOUpdateTaskTest, ItemAndComponentMembersFollowTheirRules) {
  // A state is matched in any case, cOmPlEtE giving 3; an unknown one gives 0 and a missing one no
  // member at all. The timeout is always written: -5 or none gives 0, the text "12" gives 12. A
  // wait becomes a text, 30 giving "30", and is dropped when negative or no number. In the
  // component's UpdatableBy, bmc turns into BXO and RuntimeAgent into OSKEL/VANTIS, while the item
  // and Targets keep their words. The size 3000000000 does not fit a signed 32-bit number.
  const std::vector<ItemCase> cases = {
      {"every key, state in mixed case, lists renamed on the component only, 64-bit size",
       "\"Name\":\"Apply\",\"Filename\":\"fw_VMw.zip\",\"ExecutionTimeoutMinutes\":30,\"State\":\"cOmPlEtE\","
       "\"UpdatableBy\":[\"bmc\",\"RuntimeAgent\",\"Uefi\"],\"Command\":\"ApplyUpdate\",\"Created\":\"c\","
       "\"Modified\":\"m\",\"StartAfter\":\"s\",\"ResultLog\":\"r\",\"Result\":{\"MessageId\":\"Success\"},"
       "\"CurrentTime\":\"t\",\"Expire\":\"e\",\"WaitTimeSeconds\":30,\"Unnamed\":\"dropped\"," +
           kLink,
       "\"Name\":\"FW\",\"Filename\":\"fw_VMw.zip\",\"Version\":\"1.2\",\"Locked\":true,\"ComponentType\":"
       "\"Fw\","
       "\"ComponentUri\":\"/repository/fw_VMw.zip\",\"Activates\":\"afterreboot\","
       "\"UpdatableBy\":[\"bmc\",\"RuntimeAgent\",\"Uefi\"],\"Criticality\":\"Critical\","
       "\"SizeBytes\":3000000000,\"DeviceClass\":\"d\",\"Targets\":[\"t1\",\"t2\"],"
       "\"ExecutionParameters\":\"-s -f\",\"Configuration\":\"e30=\",\"Unnamed\":1",
       "{" + kIds +
           ",\"name\":\"Apply\",\"Filename\":\"fw_VMw.zip\",\"executiontimeoutminutes\":30,\"state\":3,"
           "\"updatableby\":[\"bmc\",\"RuntimeAgent\",\"Uefi\"],\"command\":\"ApplyUpdate\"," +
           kUri +
           ",\"date\":\"c\",\"modified\":\"m\",\"scheduledatetime\":\"s\",\"resultlog\":\"r\","
           "\"result\":{\"MessageId\":\"Success\"},\"CurrentTime\":\"t\",\"StartAfter\":\"s\",\"Expire\":"
           "\"e\","
           "\"waittimeseconds\":\"30\",\"component\":{\"id\":\"C" +
           kComponent +
           "\",\"name\":\"FW\",\"filename\":\"fw_VMw.zip\",\"version\":\"1.2\",\"locked\":true,"
           "\"componenttype\":\"Fw\",\"componenturi\":\"/repository/fw_VMw.zip\",\"activates\":2,"
           "\"updatableby\":[\"BXO\",\"OSKEL/VANTIS\",\"Uefi\"],\"citicality\":3,\"sizebytes\":3000000000,"
           "\"deviceguid\":\"d\",\"targetguids\":[\"t1\",\"t2\"],\"executionparameters\":\"-s -f\","
           "\"configuration\":\"e30=\"}}",
       1},
      {"unknown state, timeout 0, single texts as lists, wait as a text, no parameters or configuration",
       "\"State\":\"Done\",\"ExecutionTimeoutMinutes\":0,\"UpdatableBy\":\"RuntimeAgent\","
       "\"WaitTimeSeconds\":\"30\"," +
           kLink,
       "\"UpdatableBy\":\"RuntimeAgent\",\"Targets\":\"RuntimeAgent\",\"Activates\":\"Never\"",
       "{" + kIds + ",\"executiontimeoutminutes\":0,\"state\":0,\"updatableby\":[\"RuntimeAgent\"]," + kUri +
           ",\"waittimeseconds\":\"30\",\"component\":{\"id\":\"C" + kComponent +
           "\",\"activates\":0,\"updatableby\":[\"OSKEL/VANTIS\"],\"targetguids\":[\"RuntimeAgent\"],"
           "\"executionparameters\":\"\"}}",
       1},
      {"no state, negative timeout, negative wait, empty component link: one GET",
       "\"ExecutionTimeoutMinutes\":-5,\"WaitTimeSeconds\":-1,\"Component\":\"\"", "",
       "{" + kIds + ",\"executiontimeoutminutes\":0," + kUri + "}", 0},
      {"no timeout, a wait that is no number, no component link: one GET", "\"WaitTimeSeconds\":\"x\"", "",
       "{" + kIds + ",\"executiontimeoutminutes\":0," + kUri + "}", 0},
      {"empty texts and lists are not written; an empty ExecutionParameters is",
       "\"Name\":\"\",\"UpdatableBy\":[],\"ExecutionTimeoutMinutes\":\"12\"," + kLink,
       "\"Name\":\"\",\"UpdatableBy\":[],\"ExecutionParameters\":\"\",\"SizeBytes\":\"5\"",
       "{" + kIds + ",\"executiontimeoutminutes\":12," + kUri + ",\"component\":{\"id\":\"C" + kComponent +
           "\",\"sizebytes\":5,\"executionparameters\":\"\"}}",
       1},
  };
  for (const ItemCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The component of the row before must go, or a row that stores none could still read one.
    ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    put(kItem, itemJson(c.item));
    if (!c.component.empty()) put(kComponent, componentJson(c.component));
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    // Journal and counters are cleared after the records are stored, so just the requests of the
    // call itself are compared.
    ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
    HSharedPtr item = HSharedPtr::create();
    // A member left from an earlier use must not survive: the call has to hand back a new record,
    // not add to the one passed in.
    item->amm(QStringLiteral("stale"), QStringLiteral("gone"));
    ASSERT_EQ(m_task->getUpdateTaskQueueItem(QString::fromStdString(kItem), item), 0);
    ASSERT_FALSE(item.isNull());
    // The texts are compared whole, so the order of the members counts as well as their values. A
    // new member in the record needs its place in the table.
    EXPECT_EQ(item->toJsonFromHIntent().toStdString(), c.expected);
    EXPECT_EQ(count("path=" + kComponent), c.componentReads);
    const std::vector<std::string> requests = journalRequests();
    // One GET for the item and one for each expected component read; a repeated or additional
    // request would make the size differ.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(1 + c.componentReads));
    // The item has to be read first, since the path of the component is known only from its link.
    EXPECT_EQ(requests.front().rfind("GET " + kItem + " HTTP/1.1", 0), 0u) << requests.front();
  }
}

TEST_F(BXOUpdateTaskTest, EnumerationTexts) {
  EXPECT_EQ(CBXOUpdateTask::getStringFromTaskState(CBXOUpdateTask::TaskException).toStdString(), "Exception");
  // Values outside the enumeration, above and below, give the text for unknown, so a lookup must
  // check its range at both ends.
  EXPECT_EQ(CBXOUpdateTask::getStringFromTaskState(static_cast<CBXOUpdateTask::eTaskState>(7)).toStdString(),
            "Unknown");
  EXPECT_EQ(CBXOUpdateTask::getStringFromTaskState(static_cast<CBXOUpdateTask::eTaskState>(-1)).toStdString(),
            "Unknown");
  // Texts are matched without regard to case, and an empty one gives the unknown state.
  EXPECT_EQ(CBXOUpdateTask::getaTaskStateFromString("iNpRoGrEsS"), CBXOUpdateTask::TaskInProgress);
  EXPECT_EQ(CBXOUpdateTask::getaTaskStateFromString("Unknown"), CBXOUpdateTask::TaskUnknown);
  EXPECT_EQ(CBXOUpdateTask::getaTaskStateFromString(""), CBXOUpdateTask::TaskUnknown);
  // This text begins with a small letter, unlike the "Unknown" of the task states; a comparison
  // with regard to case must keep them apart.
  EXPECT_EQ(m_task->getStringFromeActivates(CBXOUpdateTask::ActivatesUnknown).toStdString(), "unknown");
  EXPECT_EQ(m_task->getStringFromeActivates(CBXOUpdateTask::ActivatesAfterHardPowerCycle).toStdString(),
            "AfterHardPowerCycle");
  EXPECT_EQ(m_task->geteActivateFromString("IMMEDIATELY"), CBXOUpdateTask::ActivatesImmediately);
  EXPECT_EQ(m_task->getCriticalityFromString(""), CBXOUpdateTask::CriticalityUnknown);
  EXPECT_EQ(m_task->getCriticalityFromString("recommended"), CBXOUpdateTask::CriticalityRecommended);
  EXPECT_EQ(m_task->getStringFromeCriticality(static_cast<CBXOUpdateTask::eCriticality>(4)).toStdString(),
            "unknown");
  // Both delete calls give 1, the same result as a call made without a REST client.
  EXPECT_EQ(m_task->deleteUpdateTaskQueue(), 1);
  EXPECT_EQ(m_task->deleteUpdateTaskQueueItem(), 1);
}

TEST_F(BXOUpdateTaskTest, ComponentReadsAreRetriedFiveTimes) {
  put(kItem, itemJson("\"Name\":\"Apply\",\"State\":\"Pending\"," + kLink));
  put(kComponent, componentJson("\"Name\":\"FW\""));
  const std::string base = "Component URI [" + kComponent + "] is unavailable, retry count ";

  // Every read fails, each after the REST client's own three attempts.
  ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=15 path=" + kComponent));
  // The sum is five reads of three attempts each, 15 GETs. The count of refusals is exactly that,
  // so a sixth read would get an answer and the result would not be 18.
  HSharedPtr item;
  EXPECT_EQ(m_task->getUpdateTaskQueueItem(QString::fromStdString(kItem), item), 18);
  EXPECT_EQ(count("path=" + kComponent), 15);
  // Four waits lie between five reads, and the logged total grows by 5 with each: 5, 10, 15, 20.
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(m_log.count(base + std::to_string(n) + ", total waited time=" + std::to_string(5 * n)), 1u)
        << n;
  // No message follows the fifth read, since there is no further retry to announce.
  EXPECT_EQ(m_log.count(base), 4u);
  ASSERT_FALSE(item.isNull());
  // The item's own members are handed back although the result is an error; only the component is
  // missing. A caller must look at the result to know that the record is incomplete.
  EXPECT_EQ(item->toJsonFromHIntent().toStdString(),
            "{" + kIds + ",\"name\":\"Apply\",\"executiontimeoutminutes\":0,\"state\":1," + kUri + "}");

  // The third read answers.
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  // Six refusals use up two reads of three attempts, and the seventh GET is answered.
  ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=6 path=" + kComponent));
  EXPECT_EQ(m_task->getUpdateTaskQueueItem(QString::fromStdString(kItem), item), 0);
  EXPECT_EQ(count("path=" + kComponent), 7);
  // The log was not cleared, so this is the four messages of the first part and two more from this
  // one.
  EXPECT_EQ(m_log.count(base), 6u);
  bool found = false;
  const HSharedPtr component = item->gh("component", found);
  ASSERT_TRUE(found && !component.isNull());
  EXPECT_EQ(component->gs("name", found).toStdString(), "FW");
}

TEST_F(BXOUpdateTaskTest, MissingItemGivesAnEmptyValidRecord) {
  put(kItem, itemJson("\"Name\":\"Apply\""));
  // Stored and then deleted, so the read meets a path without a record and not a refused request.
  ASSERT_TRUE(m_sim->controlOk("rest-delete " + kItem));
  HSharedPtr item = HSharedPtr::create();
  item->amm(QStringLiteral("name"), QStringLiteral("earlier"));
  // This second pointer keeps the old record alive. Were it freed, a new one could be given the
  // same address and the comparison below would prove nothing.
  const HSharedPtr earlier = item;
  EXPECT_EQ(m_task->getUpdateTaskQueueItem(QString::fromStdString(kItem), item), 72);
  ASSERT_FALSE(item.isNull());
  EXPECT_NE(item.data(), earlier.data());
  // A failed read leaves no trace of the earlier name, so a caller cannot take old members for the
  // item's own.
  EXPECT_TRUE(item->getMemberList().isEmpty());
  EXPECT_EQ(item->getName().toStdString(), "CHIntent");

  // Without a REST client nothing is sent and the record is still valid.
  CBXOUpdateTask detached;
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  EXPECT_EQ(detached.getUpdateTaskQueueItem(QString::fromStdString(kItem), item), 1);
  ASSERT_FALSE(item.isNull());
  EXPECT_EQ(detached.updateUpdateTaskQUeueItem(QString::fromStdString(kItem), item), 1);
  // The empty options count requests to any path, so this covers the read and the change together.
  EXPECT_EQ(count(""), 0);
}

TEST_F(BXOUpdateTaskTest, PatchChangesExactlyTheGivenMembers) {
  // Result holds a second member, Other, that the change does not name. It shows whether the
  // nested object is merged or replaced.
  put(kItem, itemJson("\"Name\":\"Apply\",\"State\":\"InProgress\",\"ResultLog\":\"!VANTIS!\","
                      "\"Result\":{\"MessageId\":\"\",\"Other\":\"kept\"},\"Filename\":\"a.zip\""));
  const HSharedPtr changes = HSharedPtr::create();
  changes->amm(QStringLiteral("State"), CBXOUpdateTask::getStringFromTaskState(CBXOUpdateTask::TaskComplete));
  changes->amm(QStringLiteral("ResultLog"), QStringLiteral("installed\nfine"));
  const HSharedPtr result = HSharedPtr::create();
  result->amm(QStringLiteral("MessageId"), QStringLiteral("Success"));
  changes->amm(QStringLiteral("Result"), result, false);
  ASSERT_EQ(m_task->updateUpdateTaskQUeueItem(QString::fromStdString(kItem), changes), 0);
  // State, ResultLog and the inner MessageId change, while Name, Filename and Result's Other stay,
  // and the members keep their order. The line break of the log is stored escaped as \n.
  EXPECT_EQ(storedDocument(kItem),
            itemJson("\"Name\":\"Apply\",\"State\":\"Complete\",\"ResultLog\":\"installed\\nfine\","
                     "\"Result\":{\"MessageId\":\"Success\",\"Other\":\"kept\"},\"Filename\":\"a.zip\""));

  ASSERT_TRUE(m_sim->controlOk("rest-delete " + kItem));
  // Changing a missing item gives 72, the same result as reading one.
  EXPECT_EQ(m_task->updateUpdateTaskQUeueItem(QString::fromStdString(kItem), changes), 72);
}

TEST_F(BXOUpdateTaskTest, DownloadCopiesTheRepositoryFileAndRefusesOtherNames) {
  std::string bytes;
  // 31 is odd, so the values run through all 256 bytes before they repeat: 0, 31, 62 and so on.
  // Zero bytes and line breaks are among them, and a copy that treated the file as text would
  // differ.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 31) & 0xFF));
  ASSERT_TRUE(m_sim->seedRepositoryFile("fw_VMw.zip", bytes));
  const std::string staging = vantis::rootedPath(std::string("/var/tmp/vantis/stagingdirectory"));
  vantis::test::makeDirs(staging);
  const QString target = QString::fromStdString(staging + "/fw_VMw.zip");
  ASSERT_EQ(m_task->downloadComponent(QStringLiteral("fw_VMw.zip"), target), 0);
  EXPECT_EQ(vantis::test::readFile(staging + "/fw_VMw.zip"), bytes);

  // Cleared after the good download, so the empty journal below speaks for the refused names
  // alone.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  // A name must be a plain file name: empty ones, either kind of slash, "." and ".." are refused,
  // as is an empty target. The last name holds a zero character between a and b, where a C string
  // would end after the a.
  const std::vector<std::pair<QString, QString>> refused = {
      {QString(), target},
      {QStringLiteral("fw_VMw.zip"), QString()},
      {QStringLiteral("../x"), target},
      {QStringLiteral("a/b"), target},
      {QStringLiteral("a\\b"), target},
      {QStringLiteral(".."), target},
      {QStringLiteral("."), target},
      {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), target},
  };
  for (const auto &r : refused)
    EXPECT_EQ(m_task->downloadComponent(r.first, r.second), 1) << r.first.toStdString();
  // The refusal comes before any request, so the controller never sees such a name.
  EXPECT_TRUE(m_sim->journal().empty());

  // A plain name that the repository lacks gives 1 as well. The result alone does not tell a
  // refused name from a failed download.
  EXPECT_EQ(
      m_task->downloadComponent(QStringLiteral("missing.zip"), QString::fromStdString(staging + "/m.zip")),
      1);
}

TEST(BXOTaskQueueNSTest, QueueRecordIsNamedUnregisteredAndCopiesDeeply) {
  CBXOTaskQueueNS queue;
  EXPECT_EQ(queue.getName().toStdString(), "CBXOTaskQueueNS");
  // The name is carried by the record itself; it is not entered in the class registry, so code
  // that looks classes up there will not find it.
  EXPECT_FALSE(CHIntent::isClassRegistered(QStringLiteral("CBXOTaskQueueNS")));
  const HSharedPtr member = HSharedPtr::create();
  member->amm(QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/1/"));
  queue.amm(QStringLiteral("Members"), HIntentList{member}, false);

  const std::unique_ptr<CHIntent> copy(queue.clone());
  // clone is called through the class but returned as CHIntent. The cast shows that the copy has
  // the full type and is not cut down to its base, and unique_ptr takes over the raw pointer.
  ASSERT_NE(dynamic_cast<CBXOTaskQueueNS *>(copy.get()), nullptr);
  EXPECT_EQ(copy->getName().toStdString(), "CBXOTaskQueueNS");
  EXPECT_EQ(copy->toJsonFromHIntent(), queue.toJsonFromHIntent());
  bool found = false;
  // The change is made inside the copy's list. If both records shared the member object, the
  // original's path would change too, which the next check rules out.
  copy->ghl(QStringLiteral("Members"), found)
      .first()
      ->amm(QStringLiteral("@odata.id"), QStringLiteral("changed"));
  EXPECT_EQ(queue.ghl(QStringLiteral("Members"), found)
                .first()
                ->gs(QStringLiteral("@odata.id"), found)
                .toStdString(),
            "/redfish/v1/UpdateService/UpdateTaskQueue/1/");

  const std::unique_ptr<CHIntent> fresh(queue.instance());
  // instance gives a new record of the same class and name but without the members of the one it
  // was called on.
  ASSERT_NE(dynamic_cast<CBXOTaskQueueNS *>(fresh.get()), nullptr);
  EXPECT_EQ(fresh->getName().toStdString(), "CBXOTaskQueueNS");
  EXPECT_TRUE(fresh->getMemberList().isEmpty());
}
