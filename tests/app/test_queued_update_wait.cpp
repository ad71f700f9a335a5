// The controller-queue executor's wait for an item that another updater
// carries out, against bxo-sim with the item changed or removed while the
// executor polls it: the cumulative flags it leaves, the progress message,
// the shortened wait for a vanished item and the hour's limit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Clock.h"
#include "QueuedExecutorTestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

const std::string kItem = vantis::test::kTaskQueueUri + "4/";
const QString kItemUri = QString::fromStdString(kItem);

class QueuedWaitTest : public vantis::test::QueuedExecutorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(QueuedExecutorTest::SetUp());
    // 30-second polls of 75 ms: the hour's limit is long enough for a loaded
    // machine's requests, the tests short.
    ::setenv("VANTIS_TIME_SCALE", "400", 1);
    put(kItem, "{\"@odata.id\":\"" + kItem +
                   "\",\"Name\":\"Firmware\",\"Filename\":\"fw.bin\",\"State\":\"InProgress\","
                   "\"UpdatableBy\":[\"Bmc\"],\"Command\":\"ApplyUpdate\"}");
    clearCount();
  }
  // After the item's n-th read from now on, the change is made to it (removed without one).
  void afterReads(int n, const std::string &change = std::string()) {
    std::string line = "after-reads " + BxoSimHarness::percentEncode(kItem) + " " + std::to_string(n);
    if (!change.empty()) line += " " + BxoSimHarness::hex(change);
    ASSERT_TRUE(m_sim->controlOk(line)) << line;
  }
  int itemReads() const { return count("method=GET path=" + kItem); }
  // The REST client tries a missing item three times for each poll.
  static constexpr int kTriesOfAMissingItem = 3;
};

}  // namespace

TEST_F(QueuedWaitTest, FinishedItemSetsTheCumulativeFlags) {
  struct Case {
    const char *what;
    const char *change;
    bool failureBefore, rebootBefore;
    bool failureAfter, rebootAfter;
  };
  const Case cases[] = {
      {"reboot required", R"({"State":"Complete","Result":{"MessageId":"SystemResetRequired"}})", false,
       false, false, true},
      {"failed: the reboot is dropped", R"({"State":"Complete","Result":{"MessageId":"UpdateFailed"}})",
       false, true, true, false},
      {"an earlier failure stays, the reboot untouched",
       R"({"State":"Complete","Result":{"MessageId":"SystemResetRequired"}})", true, false, true, false},
      {"success keeps an earlier reboot", R"({"State":"Complete","Result":{"MessageId":"Success"}})", false,
       true, false, true},
      {"expired without a result", R"({"State":"Expired"})", false, false, false, false},
      {"exception", R"({"State":"Exception","Result":{"MessageId":"UpdateInvalidFile"}})", false, false, true,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put(kItem, "{\"@odata.id\":\"" + kItem + "\",\"Filename\":\"fw.bin\",\"State\":\"InProgress\"}");
    clearCount();
    afterReads(2, c.change);
    m_executor->m_cumulativeFailure = c.failureBefore;
    m_executor->m_cumulativeReboot = c.rebootBefore;
    EXPECT_EQ(m_executor->waitForTaskQueueCompletion(kItemUri), 0);
    EXPECT_EQ(itemReads(), 3);
    EXPECT_EQ(m_executor->m_cumulativeFailure, c.failureAfter);
    EXPECT_EQ(m_executor->m_cumulativeReboot, c.rebootAfter);
  }
  EXPECT_EQ(logCount("Component [fw.bin] deployment completed"), std::size(cases));
  EXPECT_FALSE(logHas("Waited for the Bxo task queue"));
}

TEST_F(QueuedWaitTest, EveryTwentiethPollSaysHowLongItWaited) {
  // The 20th read finds it done: 19 sleeps, the counter at 20.
  afterReads(19, R"({"State":"Complete","Result":{"MessageId":"Success"}})");
  EXPECT_EQ(m_executor->waitForTaskQueueCompletion(kItemUri), 0);
  EXPECT_EQ(itemReads(), 20);
  EXPECT_EQ(logCount("Waited for the Bxo task queue for 10 minutes"), 1u);
  EXPECT_EQ(logCount("Waited for the Bxo task queue for "), 1u);
}

TEST_F(QueuedWaitTest, VanishedItemIsAwaitedFiveMinutesMore) {
  afterReads(2);
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(m_executor->waitForTaskQueueCompletion(kItemUri), 1);
  const std::int64_t waited = timer.elapsedMilliseconds();
  // Two polls found it, the first 404 came after two sleeps; then five
  // minutes of polls (fewer when the machine is slow), not the hour.
  EXPECT_GE(waited, 60000 + 300000);
  EXPECT_LT(waited, 3600000);
  const int missingPolls = (itemReads() - 2) / kTriesOfAMissingItem;
  EXPECT_GE(missingPolls, 1);
  EXPECT_LE(missingPolls, 11);
  EXPECT_TRUE(
      logHasMessage("GET command for " + kItem +
                    " failed with return code 404, Task queue URI might have deleted. Please retry the "
                    "operation to update other pending task queue items."));
  EXPECT_FALSE(logHas("not completed within one hour timeout period"));
  EXPECT_FALSE(m_executor->m_cumulativeFailure);
  EXPECT_FALSE(m_executor->m_cumulativeReboot);
}

TEST_F(QueuedWaitTest, ItemThatNeverFinishesIsGivenUpAfterAnHour) {
  ::setenv("VANTIS_TIME_SCALE", "4000", 1);
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(m_executor->waitForTaskQueueCompletion(kItemUri), 1);
  EXPECT_GE(timer.elapsedMilliseconds(), 3600000);
  EXPECT_TRUE(logHasMessage("Component fw.bin not completed within one hour timeout period"));
  EXPECT_FALSE(logHas("failed with return code 404"));
  EXPECT_FALSE(m_executor->m_cumulativeFailure);
}
