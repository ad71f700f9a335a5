// The controller-queue executor's item operations over the facade stack and
// bxo-sim: who applies an item, the command words, the schedule test against
// the controller's clock, the result an item carries and the small
// conversions.

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "CHIntent.h"
#include "QueuedExecutorTestSupport.h"

using vantis::test::record;
using QueuedItemsTest = vantis::test::QueuedExecutorTest;

// Passes each record to the three predicates that decide who applies an item. One matching entry
// is enough for the agent, even beside Bmc, and "oskel/vantis" counts as the agent too. An entry
// has to match as a whole: "runtimeagent2" does not match. The list's key is written in lower case
// here.
TEST_F(QueuedItemsTest, WhoAppliesAnItem) {
  struct Case {
    const char *json;  // "" for no record
    bool agent;
    // True when UEFI is the sole entry. ["Uefi","Bmc"] therefore gives false here and in bmcOnly
    // as well, and no agent either.
    bool uefiOnly;
    bool bmcOnly;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"{}", false, false, false},
      {R"({"updatableby":["RuntimeAgent"]})", true, false, false},
      {R"({"updatableby":["Bmc","oskel/vantis"]})", true, false, false},
      {R"({"updatableby":["runtimeagent2"]})", false, false, false},
      {R"({"updatableby":["uefi"]})", false, true, false},
      {R"({"updatableby":["Uefi","Bmc"]})", false, false, false},
      {R"({"updatableby":["BMC"]})", false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    // An empty text stands for a null item, "{}" for an item without the member. Both must answer
    // false three times, so the predicates have to accept a null pointer.
    const HSharedPtr item = *c.json == '\0' ? HSharedPtr() : record(c.json);
    EXPECT_EQ(m_executor->updatableByAgent(item), c.agent);
    EXPECT_EQ(m_executor->updatableByUefiOnly(item), c.uefiOnly);
    EXPECT_EQ(m_executor->updatableByBXOOnly(item), c.bmcOnly);
  }
}

// Covers the conversions that need no controller queue: words to commands and back, return codes
// to state texts, the skip decision by state, and the self-update setting.
TEST_F(QueuedItemsTest, CommandWordsStatesAndSelfUpdate) {
  using E = CBXOQueuedUpdateExecutor;
  // Letter case is ignored but spelling is not: "resetserver" is found, while "Apply Update" with
  // its space falls to unknown, as does the empty text.
  const std::vector<std::pair<const char *, E::command>> words = {{"ApplyUpdate", E::ApplyUpdate},
                                                                  {"resetserver", E::ResetServer},
                                                                  {"RESETBMC", E::ResetBmc},
                                                                  {"HardPowerCycle", E::HardPowerCycle},
                                                                  {"wait", E::Wait},
                                                                  {"unknown", E::unknown},
                                                                  {"Apply Update", E::unknown},
                                                                  {"", E::unknown}};
  for (const auto &word : words) EXPECT_EQ(m_executor->getCommandEnumFromString(word.first), word.second);
  // Indexed by the enum's numeric value, so the order here pins the numbers 0 to 5; inserting a
  // command in the middle of the enum breaks the loop below.
  const char *const texts[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait", "unknown"};
  for (int value = 0; value <= 5; ++value)
    EXPECT_EQ(m_executor->getCommandStringFromEnum(static_cast<E::command>(value)).toStdString(),
              texts[value]);
  // Numbers just outside the enum, on either side, give an empty text and not "unknown", which is
  // the text of the valid value 5.
  EXPECT_TRUE(m_executor->getCommandStringFromEnum(static_cast<E::command>(6)).isEmpty());
  EXPECT_TRUE(m_executor->getCommandStringFromEnum(static_cast<E::command>(-1)).isEmpty());

  QString state;
  m_executor->convertRetCodeState(96, state);
  EXPECT_EQ(state.toStdString(), "Exception");
  // `state` still holds "Exception" from the call above, so the first pass also shows that the old
  // text is replaced. 95 and 97 are the direct neighbours of 96 and must not be caught with it.
  for (const RetCode code : {0, 1, 95, 97}) {
    m_executor->convertRetCodeState(code, state);
    EXPECT_EQ(state.toStdString(), "Complete") << code;
  }

  // By state (Unknown, Pending, InProgress, Complete, Expired, Exception,
  // none), with the flag clear and set.
  const std::vector<std::pair<std::string, std::pair<RetCode, RetCode>>> skips = {
      {R"({"state":0})", {1, 1}},
      {R"({"state":1})", {95, 1}},
      {R"({"state":2})", {95, 95}},
      {R"({"state":3})", {0, 0}},
      {R"({"state":4})", {0, 0}},
      {R"({"state":5})", {1, 1}},
      {"{}", {1, 1}},
  };
  // The flag changes the answer for state 1 alone, from 95 to 1. State 2 stays at 95 either way,
  // and an item without a state is answered like state 0.
  for (const auto &skip : skips) {
    EXPECT_EQ(m_executor->skipThisEntry(record(skip.first), false), skip.second.first) << skip.first;
    EXPECT_EQ(m_executor->skipThisEntry(record(skip.first), true), skip.second.second) << skip.first;
  }

  // The same null item is passed before and after the setting is written, so the change from false
  // to true can come from the setting alone.
  EXPECT_FALSE(m_executor->isSelfUpdateSet(HSharedPtr()));
  ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
  EXPECT_TRUE(m_executor->isSelfUpdateSet(HSharedPtr()));
  EXPECT_EQ(m_executor->m_queueState, 1);
}

// The log is cut from the front, so its end survives: 100 'h' and 2048 't' come back as just the
// 2048 't'. Shorter and empty texts pass unchanged.
TEST_F(QueuedItemsTest, ResultLogKeepsTheLast2048Bytes) {
  EXPECT_EQ(m_executor->getCompLogFor2048Bits(QStringLiteral("short log")).toStdString(), "short log");
  EXPECT_TRUE(m_executor->getCompLogFor2048Bits(QString()).isEmpty());
  const QString head(100, QLatin1Char('h'));
  const QString tail(2048, QLatin1Char('t'));
  EXPECT_EQ(m_executor->getCompLogFor2048Bits(head + tail), tail);
  // One Latin-1 byte per character, so a character beyond Latin-1 counts once.
  EXPECT_EQ(m_executor->getCompLogFor2048Bits(head + QString::fromUtf8("\xc3\xa9") + QString(2047, 'x')),
            QString::fromUtf8("\xc3\xa9") + QString(2047, 'x'));
  // A zero byte ends the text.
  QString withZero = QStringLiteral("before");
  // With the zero the text is 12 characters long, far below 2048, so losing "after" is due to the
  // zero and not to the length limit.
  withZero.append(QChar(0));
  withZero.append(QStringLiteral("after"));
  EXPECT_EQ(m_executor->getCompLogFor2048Bits(withZero).toStdString(), "before");
}

// A missing result means nothing has failed, but a result without a MessageId counts as a failure.
// So does an ID outside the accepted ones, such as "UpdateFailed".
TEST_F(QueuedItemsTest, ResultAnItemCarries) {
  struct Case {
    const char *json;
    bool failed;
    // Set for SystemResetRequired in any letter case, also behind a registry prefix such as
    // "UpdateService.1.0."; DeviceResetRequired is accepted as a success but asks for no reboot.
    bool reboot;
  };
  const Case cases[] = {
      {"{}", false, false},
      {R"({"result":{}})", true, false},
      {R"({"result":{"MessageId":"Success"}})", false, false},
      {R"({"result":{"MessageId":"SuccessFeedback"}})", false, false},
      {R"({"result":{"MessageId":"AlreadyUpToDate"}})", false, false},
      {R"({"result":{"MessageId":"FWFlashTPMOverrideEnabled"}})", false, false},
      {R"({"result":{"MessageId":"DeviceResetRequired"}})", false, false},
      {R"({"result":{"MessageId":"systemresetrequired"}})", false, true},
      {R"({"result":{"MessageId":"UpdateService.1.0.SystemResetRequired"}})", false, true},
      {R"({"result":{"MessageId":"UpdateFailed"}})", true, false},
      {R"({"result":{"MessageId":"UpdateInvalidOS"}})", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(m_executor->isComponentUpdateFailed(record(c.json)), c.failed);
    EXPECT_EQ(m_executor->isComponentUpdateRequiresReboot(record(c.json)), c.reboot);
  }
  EXPECT_FALSE(m_executor->isComponentUpdateFailed(HSharedPtr()));
  // The log is not restarted between cases, so the line from the "UpdateFailed" row can still be
  // found after the loop.
  EXPECT_TRUE(logHas("Task Queue Item Contents : [{\"result\":{\"MessageId\":\"UpdateFailed\"}}]"));
}

// The controller's clock is set to noon UTC, and the cases a second to either side of it fix the
// direction of both comparisons. The host's own time must not matter.
TEST_F(QueuedItemsTest, ScheduleAgainstTheControllersClock) {
  ASSERT_TRUE(m_sim->controlOk("clock-set 2026-06-01T12:00:00Z"));
  struct Case {
    const char *start;
    const char *expire;
    // 94 lets the item run, 95 leaves it waiting and 93 means it has expired. Expiry is decided
    // ahead of the start time.
    RetCode result;
  };
  // In the offset rows 13:30+02:00 is 11:30 UTC, before noon: as a start it has passed (94), as an
  // expiry it is over (93). Comparing the bare 13:30 with noon would give 95 and 94 instead.
  const Case cases[] = {
      {"", "", 94},
      {"2026-06-01T11:59:59Z", "", 94},
      {"2026-06-01T12:00:01Z", "", 95},
      {"", "2026-06-01T11:59:59Z", 93},
      {"", "2026-06-01T12:00:01Z", 94},
      {"2026-06-01T11:00:00Z", "2026-06-01T13:00:00Z", 94},
      {"2026-06-01T13:00:00Z", "2026-06-01T14:00:00Z", 95},
      // Expired, although it has not started yet.
      {"2026-06-01T13:00:00Z", "2026-06-01T11:00:00Z", 93},
      // Times with an offset compare as the same instant in UTC.
      {"2026-06-01T13:30:00+02:00", "", 94},
      {"", "2026-06-01T13:30:00+02:00", 93},
      // A schedule that is no date waits; it is neither run nor expired.
      {"next week", "", 95},
      {"", "soon", 95},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.expire);
    HSharedPtr item = HSharedPtr::create();
    // A member is added just when the case has a text for it, so an empty column here means an
    // absent member; the loop without a clock below stores empty texts instead.
    if (*c.start != '\0') item->amm(QStringLiteral("StartAfter"), QString::fromLatin1(c.start));
    if (*c.expire != '\0') item->amm(QStringLiteral("Expire"), QString::fromLatin1(c.expire));
    EXPECT_EQ(m_executor->withinSchedule(item), c.result);
  }
  EXPECT_TRUE(logHas("The item's schedule from (next week) until () is not an ISO 8601 date and time"));

  // Without the controller's clock an item with a schedule waits for a later
  // pass; one without any still runs.
  ASSERT_TRUE(m_sim->controlOk("rest-delete " + vantis::test::kClockUri));
  // The item that ended at 11:00 would be 93 against the noon clock, and the one from 2020 to 2030
  // would be 94. With no time to compare, both wait, so a failed clock read neither runs nor
  // expires a scheduled item.
  const Case unknownTime[] = {
      {"", "", 94},
      {"2026-06-01T13:00:00Z", "", 95},
      {"", "2026-06-01T11:00:00Z", 95},
      {"2020-01-01T00:00:00Z", "2030-01-01T00:00:00Z", 95},
  };
  for (const Case &c : unknownTime) {
    SCOPED_TRACE(std::string("no clock: ") + c.start + " / " + c.expire);
    HSharedPtr item = HSharedPtr::create();
    // Both members are stored even when empty, and the first case still gives 94: an empty text
    // counts as no schedule.
    item->amm(QStringLiteral("StartAfter"), QString::fromLatin1(c.start));
    item->amm(QStringLiteral("Expire"), QString::fromLatin1(c.expire));
    EXPECT_EQ(m_executor->withinSchedule(item), c.result);
  }
  EXPECT_TRUE(
      logHas("The controller's current time () cannot be read; the item scheduled from "
             "(2026-06-01T13:00:00Z) until () waits for the next pass"));
}
