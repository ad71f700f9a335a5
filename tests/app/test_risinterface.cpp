// The controller data-set store against bxo-sim: loading once per use,
// typed reads and their throws, writes only of changed values, a failed
// write that puts the previous value back, whole sets, the controller's
// clock, the schedule state and the update mode.

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

using vantis::test::validRoot;
using vantis::test::validSettings;
// The paths are bound by reference to the shared test constants, so the fixture's records and the
// counters below use one spelling. kQueue ends in a slash because seedQueue appends the entry
// number straight to it.
const std::string &kRoot = vantis::test::kRootUri;
const std::string &kSettings = vantis::test::kSettingsUri;
const std::string &kInventory = vantis::test::kInventoryUri;
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kClock = "/redfish/v1/Managers/1/DateTime/";


// Each test gets its own simulator, adapter and store. Tests change the controller's side with
// put, putRecord and status, call the store, then check both the requests counted and the record
// the simulator now holds. A record put this way doesn't reach a data set the store has already
// cached until unInitialize drops it.
class RISInterfaceTest : public vantis::test::DataSetTest {
 protected:
  void SetUp() override {
    // The waits for the simulator's replies (30 s on the scaled clock, 3 s
    // here) must outlast a loaded machine's delays: a write whose reply came
    // too late is sent again, and these tests count the requests.
    ASSERT_NO_FATAL_FAILURE(startSimulator("10"));
    ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
    make(true);
  }
  // The store was built on a reference to the adapter, so it must go first, and both go before the
  // base class takes down what they talk to.
  void TearDown() override {
    m_store.reset();
    m_adapter.reset();
    DataSetTest::TearDown();
  }
  // Replaces both objects, which gives the test an empty cache. The old store is destroyed before
  // its adapter, and any reference returned by an earlier call dangles afterwards, so callers must
  // take the new one.
  CRISInterface &make(bool serak10, bool special = false) {
    m_store.reset();
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), special, serak10);
    m_store = std::make_unique<CRISInterface>(*m_adapter, special);
    return *m_store;
  }
  CRISInterface &store() { return *m_store; }
  // Entries are numbered from 1 in the order given: {"Complete", "Pending"} becomes .../1/ and
  // .../2/. That order matters to the update mode, and an empty vector leaves the queue without
  // entries.
  void seedQueue(const std::vector<std::string> &states) {
    for (std::size_t i = 0; i < states.size(); ++i)
      put(kQueue + std::to_string(i + 1) + "/",
          "{\"@odata.id\":\"" + kQueue + std::to_string(i + 1) + "/\",\"Name\":\"t\",\"State\":\"" + states[i] +
              "\",\"UpdatableBy\":[\"RuntimeAgent\"]}");
  }
  // Turns a throw into a comparable text. A call that doesn't throw yields "no exception", which
  // matches none of the expected messages, and an exception not derived from std::runtime_error
  // passes through and fails the test.
  std::string message(const std::function<void()> &call) {
    try {
      call();
    } catch (const std::runtime_error &error) {
      return error.what();
    }
    return "no exception";
  }

  std::unique_ptr<CRISAdapter> m_adapter;
  std::unique_ptr<CRISInterface> m_store;
  // Handed to the store and adapter calls that want an etag; no test here checks its value.
  QString m_etag;
};

}  // namespace

TEST_F(RISInterfaceTest, LoadsOncePerUseAndWritesOnlyChangedScalars) {
  CQORVAToolsNS root = validRoot();
  root.amm("Count", 5);
  root.amm("Ratio", 0.5);
  putRecord(kRoot, root);
  // Counting starts after the record is in place, so the totals below are the store's own
  // requests.
  clearCount();
  bool found = false;
  const QString mode = root.gs("Mode", found);
  EXPECT_EQ(store().getString(QORVATOOLS_NS, "Mode", m_etag), mode);
  EXPECT_EQ(store().getInteger(QORVATOOLS_NS, "Count", m_etag), 5);
  EXPECT_EQ(store().getBool(QORVATOOLS_NS, "IsSelfUpdate", m_etag), false);
  EXPECT_EQ(store().getNumber(QORVATOOLS_NS, "Ratio", m_etag), 0.5);
  // Four typed reads share one GET because the first loads the whole data set into the cache. The
  // counter isn't cleared before the check after unInitialize, so the one reload there brings the
  // total to 2.
  EXPECT_EQ(count("method=GET path=" + kRoot), 1);
  store().unInitialize(QORVATOOLS_NS);
  EXPECT_EQ(store().getInteger(QORVATOOLS_NS, "Count", m_etag), 5);
  EXPECT_EQ(count("method=GET path=" + kRoot), 2);

  // Unchanged values and the getters' sentinels of missing members send
  // nothing and leave the member missing; a NaN always goes.
  struct Case {
    const char *what;
    std::function<RetCode()> write;
    const char *member;
    // Number of PATCH requests the write must cause, to whatever path, as the filter names only
    // the method.
    int patches;
  };
  CRISInterface &s = store();
  // The rows run in order against one cache and are not independent: "new int" stands last because
  // "same int" needs Count to be 5 still. NaN compares unequal even to itself, so the second NaN
  // write is sent just like the first.
  const Case cases[] = {
      {"same text", [&] { return s.setString(QORVATOOLS_NS, "Mode", mode, m_etag); }, "Mode", 0},
      {"same int", [&] { return s.setInteger(QORVATOOLS_NS, "Count", 5, m_etag); }, "Count", 0},
      {"same double", [&] { return s.setNumber(QORVATOOLS_NS, "Ratio", 0.5, m_etag); }, "Ratio", 0},
      {"same bool", [&] { return s.setBool(QORVATOOLS_NS, "IsSelfUpdate", false, m_etag); }, "IsSelfUpdate", 0},
      {"empty text, missing", [&] { return s.setString(QORVATOOLS_NS, "NoText", "", m_etag); }, "NoText", 0},
      {"int sentinel, missing", [&] { return s.setInteger(QORVATOOLS_NS, "NoInt", -3276890, m_etag); }, "NoInt", 0},
      {"double sentinel, missing", [&] { return s.setNumber(QORVATOOLS_NS, "NoDouble", -65335.0, m_etag); },
       "NoDouble", 0},
      {"false, missing", [&] { return s.setBool(QORVATOOLS_NS, "NoBool", false, m_etag); }, "NoBool", 0},
      {"NaN", [&] { return s.setNumber(QORVATOOLS_NS, "Ratio", std::nan(""), m_etag); }, "Ratio", 1},
      {"NaN again", [&] { return s.setNumber(QORVATOOLS_NS, "Ratio", std::nan(""), m_etag); }, "Ratio", 1},
      {"new int", [&] { return s.setInteger(QORVATOOLS_NS, "Count", 6, m_etag); }, "Count", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clearCount();
    c.write();
    EXPECT_EQ(count("method=PATCH"), c.patches);
    // The label steers this check: only rows whose text contains "missing" are tested for the
    // member staying absent. Rewording such a label would silently drop the check.
    if (c.patches == 0 && std::string(c.what).find("missing") != std::string::npos) {
      EXPECT_FALSE(store().selectNSObject(QORVATOOLS_NS).hasMember(c.member));
    }
  }
  EXPECT_EQ(stored(kRoot)->gi("Count", found), 6);
  // A record member always goes, even unchanged.
  put(kSettings, validSettings().toJsonFromHIntent().toStdString());
  // The settings were just put behind the store's back; dropping the cached set makes the next
  // read fetch them.
  store().unInitialize(QORVATOOLS_SETTINGS_NS);
  const HSharedPtr schedule = store().getHIntent(QORVATOOLS_SETTINGS_NS, "Schedule", m_etag);
  ASSERT_FALSE(schedule.isNull());
  clearCount();
  EXPECT_EQ(store().setHIntent(QORVATOOLS_SETTINGS_NS, "Schedule", schedule, m_etag), 0);
  EXPECT_EQ(count("method=PATCH path=" + kSettings), 1);
  // The inventory goes whole, the manager's task settings as a whole PATCH.
  put(kInventory, "{\"NodeStatus\":\"a\"}");
  put("/redfish/v1/systems/1/qorvaserversettings/tasksettings/", "{\"TaskSettings\":[],\"x\":1}");
  clearCount();
  EXPECT_EQ(store().setString(QORVATOOLS_SYSTEM_INVENTORY_NS, "NodeStatus", "b", m_etag), 0);
  EXPECT_EQ(store().setInteger(OS_TOLVTASKSETTINGS_NS, "x", 2, m_etag), 0);
  EXPECT_EQ(count("method=PUT path=" + kInventory), 1);
  EXPECT_EQ(count("method=PATCH path=/redfish/v1/systems/1/qorvaserversettings/tasksettings/"), 1);
}

TEST_F(RISInterfaceTest, ThrowsForMistypedAndMissingMembers) {
  putRecord(kRoot, validRoot());
  // Mode holds text and PollingIntervalInMinutes a number, so each is read with the wrong getter.
  // A named member that is absent gives the same type mismatch text, not a message of its own.
  EXPECT_EQ(message([&] { store().getInteger(QORVATOOLS_NS, "Mode", m_etag); }),
            "Type mismatch when reading field Mode from Bxo");
  EXPECT_EQ(message([&] { store().getString(QORVATOOLS_NS, "PollingIntervalInMinutes", m_etag); }),
            "Type mismatch when reading field PollingIntervalInMinutes from Bxo");
  EXPECT_EQ(message([&] { store().getString(QORVATOOLS_NS, "Missing", m_etag); }),
            "Type mismatch when reading field Missing from Bxo");
  // Only the empty name gives the "is missing" message here; the two spaces in the expected text
  // are the ones on either side of that empty name.
  EXPECT_EQ(message([&] { store().getBool(QORVATOOLS_NS, "", m_etag); }), "Field  is missing while reading from Bxo");
  // Unlike the scalar getters, the record and list getters don't throw for an absent member: they
  // give a null pointer and an empty list, so callers have to test for null.
  EXPECT_TRUE(store().getHIntent(QORVATOOLS_NS, "Missing", m_etag).isNull());
  EXPECT_TRUE(store().getHIntentList(QORVATOOLS_NS, "Missing", m_etag).isEmpty());
  // A failed load gives the defaults.
  status("500 count=3 method=GET path=" + kSettings);
  // The three 500 replies use up all attempts of one load. With no data set loaded the getter
  // returns an empty text and doesn't throw, although it throws for a member missing from a loaded
  // set.
  EXPECT_EQ(store().getString(QORVATOOLS_SETTINGS_NS, "RequestStatus", m_etag), "");
  // Unknown data sets load and write nothing.
  clearCount();
  EXPECT_EQ(store().setString(QORVATOOLS_DEPLOY_RESULTS_NS, "x", "y", m_etag), 0);
  EXPECT_EQ(store().initialize(QORVATOOLS_DEPLOY_RESULTS_NS, m_etag, false), 0);
  EXPECT_EQ(count(), 0);
  // With the last argument true, one GET still goes to the task queue even though the name matches
  // no data set.
  EXPECT_EQ(store().initialize("NoSuchSet", m_etag, true), 0);
  EXPECT_EQ(count("method=GET path=/redfish/v1/updateService/updatetaskqueue/"), 1);
}

// A write that failed on every attempt leaves the cache as the controller
// has it, so the same write made later still reaches the controller.
TEST_F(RISInterfaceTest, FailedWritePutsThePreviousValueBack) {
  putRecord(kSettings, validSettings());
  // This read fills the cache with "Idle", the value the failed write below has to restore.
  EXPECT_EQ(store().getString(QORVATOOLS_SETTINGS_NS, "RequestStatus", m_etag), "Idle");
  status("500 count=3 method=PATCH path=" + kSettings);
  // 18 is the result of a write whose three attempts all failed. The next read must show the old
  // value again, not the one that never arrived.
  EXPECT_EQ(store().setString(QORVATOOLS_SETTINGS_NS, "RequestStatus", "Pending", m_etag), 18);
  EXPECT_EQ(store().getString(QORVATOOLS_SETTINGS_NS, "RequestStatus", m_etag), "Idle");
  status("500 count=3 method=PATCH path=" + kSettings);
  EXPECT_EQ(store().setString(QORVATOOLS_SETTINGS_NS, "NewMember", "x", m_etag), 18);
  // A member that didn't exist before has no old value to restore, so putting things back means
  // removing it from the cache.
  EXPECT_FALSE(store().selectNSObject(QORVATOOLS_SETTINGS_NS).hasMember("NewMember"));
  clearCount();
  EXPECT_EQ(store().setString(QORVATOOLS_SETTINGS_NS, "RequestStatus", "Pending", m_etag), 0);
  // This is what the restoring is for. Had the cache kept "Pending" after the failure, this write
  // would look unchanged, send no PATCH and leave the controller on "Idle".
  EXPECT_EQ(count("method=PATCH"), 1);
  bool found = false;
  EXPECT_EQ(stored(kSettings)->gs("RequestStatus", found), "Pending");
}

TEST_F(RISInterfaceTest, NoContentMakesTheInitialWrite) {
  // Root and settings are created from what the cache holds; the inventory
  // from its defaults; the task settings count as failed.
  EXPECT_EQ(store().setQORVAToolsNS(validRoot(), m_etag), 0);
  // These two calls fill the cache as well as the controller. After rest-clear empties the
  // simulator, the cached copies are the only source from which the root and settings can be
  // created again.
  EXPECT_EQ(store().setQORVAToolsSettingsNS(validSettings(), m_etag), 0);
  ASSERT_TRUE(m_sim->controlOk("rest-clear"));
  ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  clearCount();
  for (const QString &name : {QORVATOOLS_NS, QORVATOOLS_SETTINGS_NS, QORVATOOLS_SYSTEM_INVENTORY_NS})
    EXPECT_EQ(store().initialize(name, m_etag, false), 0) << name.toStdString();
  // One PUT for each of the three sets; the inventory was never cached, so its record comes from
  // defaults.
  EXPECT_EQ(count("method=PUT"), 3);
  EXPECT_FALSE(stored(kInventory).isNull());
  clearCount();
  // The value 5 comes from validRoot through the cache, and the zero count below shows that
  // creating the set also left it loaded.
  EXPECT_EQ(store().getInteger(QORVATOOLS_NS, "PollingIntervalInMinutes", m_etag), 5);
  EXPECT_EQ(count(), 0);
  // 20 is the result for a data set the controller doesn't have, and this one is not created: no
  // PUT follows.
  EXPECT_EQ(store().initialize(QORVATOOLS_TASKSETTINGS_NS, m_etag, false), 20);
  EXPECT_EQ(count("method=PUT"), 0);

  // Whole-set reads: the inventory after a failed load returns 1 and keeps
  // the caller's record; the root copies whatever the cache holds.
  make(true);
  status("500 count=3 method=GET path=" + kInventory);
  CQORVAToolsSystemInventoryNS inventory;
  inventory.amm("Marker", 1);
  // Both whole-set reads return 1 after a failed load, so the result alone doesn't tell whether
  // the caller's record was kept. The Marker member does: it survives here and is gone after the
  // root read below.
  EXPECT_EQ(store().getQORVAToolsSystemInventoryNS(inventory, m_etag, false), 1);
  EXPECT_TRUE(inventory.hasMember("Marker"));
  status("500 count=3 method=GET path=" + kRoot);
  CQORVAToolsNS root;
  root.amm("Marker", 1);
  EXPECT_EQ(store().getQORVAToolsNS(root, m_etag, false), 1);
  EXPECT_FALSE(root.hasMember("Marker"));
}

TEST_F(RISInterfaceTest, ClockGivesUpAfterThreeTries) {
  ASSERT_TRUE(m_sim->controlOk("clock-set 2026-05-01T10:00:00Z"));
  EXPECT_EQ(store().getBxoCurrentTime(m_etag), "2026-05-01T10:00:00Z");
  // Nine failures are needed because the store tries three times and each try makes three
  // attempts, 3 x 3 = 9. With fewer, a later attempt would get the time.
  status("500 count=9 path=" + kClock);
  clearCount();
  EXPECT_EQ(store().getBxoCurrentTime(m_etag), "");
  EXPECT_EQ(count("path=" + kClock), 9);
  // The retry message appears after the first and second try only; the third logs that it gives
  // up, hence 2 and not 3.
  EXPECT_EQ(m_log.count("was unsuccessful to get the current Bxo DateTime, will retry after 10 seconds again."), 2u);
  EXPECT_TRUE(m_log.contains("Try # 3 was unsuccessful to get the current Bxo DateTime, unable get"));
}

namespace {

// One row describes an install state as the operating system's settings would report it, and the
// schedule state expected from it. The member order is the order of the initialisers in the table
// at the bottom, so a new member must be added to every row there.
struct ScheduleRow {
  // Used twice: as the state word passed to setScheduleInfo and as State inside the InstallState
  // record.
  const char *word;
  const char *options;
  const char *viaMode;
  std::vector<std::string> ids;
  bool selfUpdate;
  // Positive values lie in the past. With the clock at 10:00:00, 60 gives a schedule of 09:59:00
  // and 0 gives the clock's own time.
  int secondsBefore;  // scheduled time before the controller's clock
  int state;          // 0: unchanged
};

// Shown in the test's name list instead of the row's bytes.
void PrintTo(const ScheduleRow &row, std::ostream *out) {
  *out << row.word << "/" << row.options << "/" << row.viaMode << "/" << row.secondsBefore << "s";
}

class ScheduleInfoTest : public RISInterfaceTest, public ::testing::WithParamInterface<ScheduleRow> {};

std::string messageId(int code) {
  QString id;
  CGlobal::getRedfishMessageID(code, id);
  return id.toStdString();
}

}  // namespace

// Builds the settings record from the row, runs setScheduleInfo once, then checks the state, the
// number of writes, the record handed back and the one on the controller.
TEST_P(ScheduleInfoTest, Row) {
  const ScheduleRow &row = GetParam();
  CQORVAToolsNS root = validRoot();
  root.amm("IsSelfUpdate", row.selfUpdate);
  putRecord(kRoot, root);
  putRecord(kSettings, validSettings());
  // The controller's clock is set to a fixed UTC time, and the scheduled time is derived from the
  // same value, so the distance between them doesn't depend on the host's date or zone.
  const QDateTime controllerNow = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
  ASSERT_TRUE(m_sim->controlOk("clock-set " + controllerNow.toString(Qt::ISODate).toStdString()));

  COperatingSystemSettingsNS os;
  auto installState = HSharedPtr::create();
  installState->amm("State", QString::fromLatin1(row.word));
  installState->amm("InstallOrStageOccurredViaMode", QString::fromLatin1(row.viaMode));
  HIntentList ids;
  for (const std::string &id : row.ids) {
    auto entry = HSharedPtr::create();
    entry->amm("MessageID", QString::fromStdString(id));
    ids.append(entry);
  }
  installState->amm("AdditionalMessageIDs", ids, true);
  os.amm("InstallState", installState, true);
  auto installSchedule = HSharedPtr::create();
  const QString when = controllerNow.addSecs(-row.secondsBefore).toString(Qt::ISODate);
  installSchedule->amm("DateTime", when);
  installSchedule->amm("ScheduleOptions", QString::fromLatin1(row.options));
  os.amm("InstallSchedule", installSchedule, true);

  // Read before the call, because rows with state 0 expect exactly this value afterwards and no
  // PATCH.
  const int before = store().getScheduleState();
  HSharedPtr schedule = HSharedPtr::create();
  clearCount();
  store().setScheduleInfo(QString::fromLatin1(row.word), os, schedule, m_etag);
  const int expected = row.state == 0 ? before : row.state;
  EXPECT_EQ(store().getScheduleState(), expected);
  EXPECT_EQ(count("method=PATCH path=" + kSettings), row.state == 0 ? 0 : 1);
  bool found = false;
  // The caller's record is filled from the install schedule in every row, including those that
  // leave the state alone; its ScheduleStatus is then the text of the state that was kept.
  EXPECT_EQ(schedule->gs("DateTime", found), when);
  EXPECT_EQ(schedule->gs("ScheduleOptions", found), row.options);
  EXPECT_EQ(schedule->gi("Recurrence", found), 1);
  EXPECT_EQ(schedule->gs("ScheduleStatus", found), store().getScheduleStatus());
  if (row.state != 0) {
    EXPECT_EQ(stored(kSettings)->gh("Schedule", found)->gs("ScheduleStatus", found), store().getScheduleStatus());
  }
}

// Neighbouring rows differ in one deciding input. For "Pending" the option picks 4 or 2, and the
// lower-case word is accepted too. "Staged" with the retry option turns from 6 to 7 between 59 and
// 60 seconds past the scheduled time. "Installing" changes nothing unless the mode is
// DeployedInAutoMode or the update is a self-update. With "Scheduled", a message ID selects 3 or 5
// in place of 6.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, ScheduleInfoTest,
    ::testing::Values(
        ScheduleRow{"pending", "StageAlongWithDeploy", "", {}, false, 0, 4},
        ScheduleRow{"Pending", "StageImmediately", "", {}, false, 0, 2},
        ScheduleRow{"Staged", "StageAlongWithDeploy", "StagedInAutoMode", {}, false, 0, 7},
        ScheduleRow{"Staged", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, false, 59, 6},
        ScheduleRow{"Staged", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, false, 60, 7},
        ScheduleRow{"Staging", "StageImmediately", "stagedinautomode", {}, false, 3600, 6},
        ScheduleRow{"Staging", "StageAlongWithDeploy", "", {}, false, 0, 4},
        ScheduleRow{"Staged", "StageImmediately", "", {}, false, 0, 6},
        ScheduleRow{"StageFailed", "StageImmediately", "StagedInAutoMode", {}, false, 0, 3},
        ScheduleRow{"StageFailed", "StageAlongWithDeploy", "StagedInAutoMode", {}, false, 0, 8},
        ScheduleRow{"StageFailed", "StageImmediately", "", {}, false, 0, 0},
        ScheduleRow{"Scheduled", "", "", {"VANTIS.2.9.0.ScheduleMissed"}, false, 0, 3},
        ScheduleRow{"Scheduled", "", "", {"VANTIS.2.9.0.RetryStageAtScheduleTime"}, false, 0, 5},
        ScheduleRow{"Scheduled", "", "", {}, false, 0, 6},
        ScheduleRow{"Installing", "", "DeployedInAutoMode", {}, false, 0, 7},
        ScheduleRow{"Installing", "", "", {}, true, 0, 7},
        ScheduleRow{"Installing", "", "", {}, false, 0, 0},
        ScheduleRow{"Activated", "", "DeployedInAutoMode", {}, false, 0, 8},
        ScheduleRow{"InstallFailed", "", "", {}, true, 0, 8},
        ScheduleRow{"InstalledPendingReboot", "", "", {"VANTIS.2.9.0.ScheduleMissed"}, false, 0, 3},
        ScheduleRow{"Activating", "", "", {"VANTIS.2.9.0.RetryStageAtScheduleTime"}, false, 0, 5},
        ScheduleRow{"ActivateFailed", "StageAlongWithDeploy", "", {}, false, 0, 4},
        ScheduleRow{"Activated", "StageImmediately", "", {}, false, 0, 6},
        ScheduleRow{"ScheduleFailed", "", "", {}, false, 0, 3},
        ScheduleRow{"Uninitialized", "", "", {}, false, 0, 1}));

TEST_F(RISInterfaceTest, ScheduleStateWordsAndMissingRecords) {
  // Pins the code to the text used in the rows above, so a changed message table shows up here
  // directly.
  EXPECT_EQ(messageId(64), "VANTIS.2.9.0.ScheduleMissed");
  putRecord(kSettings, validSettings());
  COperatingSystemSettingsNS os;
  HSharedPtr schedule = HSharedPtr::create();
  clearCount();
  // The settings record has neither InstallState nor InstallSchedule. The state ends at 1, nothing
  // is sent, and the caller's record gets an empty DateTime and "Idle".
  store().setScheduleInfo("Pending", os, schedule, m_etag);
  EXPECT_EQ(store().getScheduleState(), 1);
  EXPECT_EQ(count("method=PATCH"), 0);
  bool found = false;
  EXPECT_EQ(schedule->gs("DateTime", found), "");
  EXPECT_EQ(schedule->gs("ScheduleStatus", found), "Idle");
  // The rows above expect states 1 to 8; these values lie outside that range and must fall back to
  // "Idle".
  for (int state : {0, 9, -1}) EXPECT_EQ(CRISInterface::getScheduleStateString(state), "Idle");

  put(kSettings, "{\"RequestStatus\":\"Idle\"}");
  store().unInitialize(QORVATOOLS_SETTINGS_NS);
  // Without a Schedule record in the settings the call returns 1, yet the state in memory still
  // becomes 5. A caller can't take a non-zero result to mean that the state is unchanged.
  EXPECT_EQ(store().setScheduleState(5, m_etag), 1);
  EXPECT_EQ(store().getScheduleState(), 5);
  EXPECT_TRUE(m_log.contains("Schedule is null in VANTIS settings unable to set status = Waiting."));
}

TEST_F(RISInterfaceTest, UpdateModes) {
  struct Case {
    const char *what;
    std::vector<std::string> queue;
    bool enabled;
    const char *messageId;
    bool failExpanded;
    int mode;
    // GETs expected for the expanded read alone. The check in the loop adds one for the count
    // read: 0 + 1 for an empty queue, 1 + 1 normally, 3 + 1 when every attempt fails.
    int expandedGets;
  };
  // The first entry that hasn't ended decides: "Pending" after "Complete" gives 86 although
  // "InProgress" follows, and "InProgress" in front gives 88. "Expired" counts as ended like
  // "Complete"; once all have ended, the settings' MessageID separates 87 from 89. With queued
  // updates not enabled the result is 85, but the expanded read is still made.
  const Case cases[] = {
      {"empty queue", {}, true, "", false, 84, 0},
      {"pending after completed", {"Complete", "Pending", "InProgress"}, true, "", false, 86, 1},
      {"in progress first", {"InProgress", "Pending"}, true, "", false, 88, 1},
      {"all ended, reboot pending", {"Complete", "Expired"}, true, "BxoQueuedUpdatePending", false, 87, 1},
      {"all ended", {"Complete"}, true, "bxoqueuedupdatecompleted", false, 89, 1},
      {"not enabled", {"Pending"}, false, "", false, 85, 1},
      {"expanded read fails", {"Pending"}, false, "", true, 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
    CRISInterface &s = make(true);
    CQORVAToolsSettingsNS settings = validSettings();
    settings.amm("EnableBxoQueuedUpdates", c.enabled);
    settings.amm("MessageID", QString::fromLatin1(c.messageId));
    putRecord(kSettings, settings);
    seedQueue(c.queue);
    clearCount();
    if (c.failExpanded) {
      // The count read answers one entry; the expanded read fails on all attempts.
      s.initialize(QORVATOOLS_SETTINGS_NS, m_etag, false);
      // The settings are loaded first so that their GET can't take the raw reply meant for the
      // count read. The reply must claim one entry, since a count of 0 would end the check before
      // the expanded read; that read then meets the three 500s.
      const std::string body = "{\"Members@odata.count\":1,\"Members\":[]}";
      ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " +
                                   BxoSimHarness::hex("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                      std::to_string(body.size()) + "\r\n\r\n" + body)));
      status("500 count=3 method=GET path=" + kQueue);
    }
    EXPECT_EQ(s.checkUpdateMode(), c.mode);
    EXPECT_EQ(s.getUpdateMode(), c.mode);
    EXPECT_EQ(s.isBxoTaskQueueNonEmpty(), !c.queue.empty());
    // Modes 86 to 89 count as this mode; the empty queue (84), not enabled (85) and the failed
    // read (1) don't.
    EXPECT_EQ(s.isOstrelMode(), c.mode >= 86 && c.mode <= 89);
    // The count read goes to the lower-case path, the expanded read to the
    // query; both name the same collection.
    EXPECT_EQ(count("method=GET path=" + kQueue), c.expandedGets + 1);
  }
  // A store whose adapter was made with serak10 false answers 85 straight away, without asking the
  // controller.
  CRISInterface &old = make(false);
  clearCount();
  EXPECT_EQ(old.checkUpdateMode(), 85);
  EXPECT_EQ(count(), 0);
}

TEST_F(RISInterfaceTest, ComponentDownloadsByteForByte) {
  std::string bytes;
  // 7 and 256 have no common factor, so the low byte runs through all 256 values before repeating.
  // The 5000 bytes therefore include zeros, line ends and bytes above 127, which a text conversion
  // or a stop at a zero byte would damage.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string reply = m_sim->control("component-add fw.zip " + BxoSimHarness::hex(bytes) + " " +
                                           BxoSimHarness::hex("{\"Name\":\"Firmware\",\"Version\":\"1.2\"}"));
  ASSERT_EQ(reply.rfind("ok path=", 0), 0u) << reply;
  HSharedPtr repository;
  // This goes straight to the adapter, without the store's cache; the null pointer passed in is
  // replaced by the parsed reply.
  ASSERT_EQ(m_adapter->executeRawGetCommand(EXPANDED_BXO_COMPONENT_QUEUE_QUERY, repository, m_etag), 0);
  bool found = false;
  const HIntentList members = repository->ghl("Members", found);
  // Must stop the test on a wrong size, as the lines below index the first member.
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0]->gs("Filename", found), "fw.zip");
  EXPECT_EQ(members[0]->gll("SizeBytes", found), 5000);
  EXPECT_EQ(members[0]->gs("Version", found), "1.2");
  const std::string target = m_work + "/fw.zip";
  ASSERT_EQ(m_adapter->executeDownloadCommand(members[0]->gs("Filename", found), QString::fromStdString(target), false),
            0);
  EXPECT_EQ(vantis::test::readFile(target), bytes);
}

TEST_F(RISInterfaceTest, SyncFromRISAndSingleValues) {
  CQORVAToolsNS root = validRoot();
  putRecord(kRoot, root);
  CQORVAToolsSettingsNS settings = validSettings();
  putRecord(kSettings, settings);
  seedQueue({"Pending"});
  clearCount();
  // Each flag selects its own group of data sets. The first costs two GETs, the third reads the
  // task queue once, and the second asks for the infrastructure manager's set.
  EXPECT_EQ(store().syncFromRIS(true, false, false, false, m_etag), 0);
  EXPECT_EQ(count("method=GET"), 2);
  clearCount();
  EXPECT_EQ(store().syncFromRIS(false, false, true, false, m_etag), 0);
  EXPECT_EQ(count("method=GET path=/redfish/v1/updateService/updatetaskqueue/"), 1);
  EXPECT_EQ(store().getInteger(BXO_TASK_QUEUE, "Members@odata.count", m_etag), 1);
  // The infrastructure manager's data set is not there: the read's result.
  EXPECT_EQ(store().syncFromRIS(false, true, false, false, m_etag), 20);
  EXPECT_FALSE(store().checkOSSettingsExists());

  QString mode;
  EXPECT_EQ(store().getOperationMode(mode), 0);
  EXPECT_EQ(mode, "Online");
  root.amm("@odata.type", QStringLiteral("#VANTIS.v2_9_0.VANTIS"));
  putRecord(kRoot, root);
  // The record was changed on the controller only; without dropping the cached root the old type
  // would be read.
  store().unInitialize(QORVATOOLS_NS);
  QString type;
  store().getQORVAVANTISProviderType(type, m_etag);
  EXPECT_EQ(type, "#VANTIS.v2_9_0.VANTIS");

  EXPECT_EQ(store().setLastOperationTime(m_etag), 0);
  bool found = false;
  const QString written = stored(kRoot)->gs("LastOperationTime", found);
  EXPECT_TRUE(QDateTime::fromString(written, Qt::ISODate).isValid()) << written.toStdString();
  // The trailing Z shows that the time is written as UTC, which a valid ISO date alone wouldn't
  // prove.
  EXPECT_TRUE(written.endsWith('Z'));

  // clearNonOstrelMode resets the request.
  putRecord(kSettings, settings);
  store().unInitialize(QORVATOOLS_SETTINGS_NS);
  // Moves the request away from "Idle" first, so that finding "Idle" afterwards proves a reset and
  // not just the starting value.
  store().setString(QORVATOOLS_SETTINGS_NS, "RequestStatus", "Staged", m_etag);
  EXPECT_EQ(store().clearNonOstrelMode(m_etag), 0);
  const HSharedPtr now = stored(kSettings);
  EXPECT_EQ(now->gs("RequestStatus", found), "Idle");
  EXPECT_EQ(now->gs("UriBaseline", found), "None");
  EXPECT_EQ(now->lcount("AdditionalMessageIDs"), 0);
}

// The controller's empty array reads as an empty text list and its null as
// the text "null": a typed write of such a member still sends the value
// given, and a null record sends nothing.
TEST_F(RISInterfaceTest, WriteOfAMemberHeldAsAnotherKind) {
  CQORVAToolsSettingsNS settings = validSettings();
  settings.removeMember("AdditionalMessageIDs");
  settings.removeMember("WaitTimeInSeconds");
  std::string text = settings.toJsonFromHIntent().toStdString();
  // The two members are spliced into the text as raw JSON, just before the last brace, which
  // closes the outer object. The leading comma relies on other members standing before them.
  text.insert(text.rfind('}'), ",\"AdditionalMessageIDs\":[],\"WaitTimeInSeconds\":null");
  put(kSettings, text);
  auto entry = HSharedPtr::create();
  entry->amm("MessageID", QStringLiteral("VANTIS.2.9.0.Success"));
  // The cache holds an empty text list under this name. The write must replace it with a list of
  // records and not treat the two as equal or drop the new entries.
  EXPECT_EQ(store().setHIntentList(QORVATOOLS_SETTINGS_NS, "AdditionalMessageIDs", HIntentList{entry}, m_etag), 0);
  EXPECT_EQ(store().setInteger(QORVATOOLS_SETTINGS_NS, "WaitTimeInSeconds", 45, m_etag), 0);
  bool found = false;
  const HSharedPtr now = stored(kSettings);
  const HIntentList ids = now->ghl("AdditionalMessageIDs", found);
  ASSERT_EQ(ids.size(), 1);
  EXPECT_EQ(ids[0]->gs("MessageID", found), "VANTIS.2.9.0.Success");
  EXPECT_EQ(now->gll("WaitTimeInSeconds", found), 45);
  // The line above checks the number on the controller, this one the cache: the former null must
  // now read back as an integer without a type mismatch.
  EXPECT_EQ(store().getInteger(QORVATOOLS_SETTINGS_NS, "WaitTimeInSeconds", m_etag), 45);

  clearCount();
  // A null record is refused with 1 before anything is sent, and the Schedule already in the cache
  // stays as it was.
  EXPECT_EQ(store().setHIntent(QORVATOOLS_SETTINGS_NS, "Schedule", HSharedPtr(), m_etag), 1);
  EXPECT_EQ(count("method=PATCH"), 0);
  EXPECT_FALSE(store().getHIntent(QORVATOOLS_SETTINGS_NS, "Schedule", m_etag).isNull());
}
