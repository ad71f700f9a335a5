// The local store's request logic: schedule words, the local schedule, the
// schedule decision from the infrastructure manager's request (its
// controller-time row against bxo-sim's clock), the installation options,
// the operation requestor and the copies of the manager's request.

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>
#include <string>
#include <vector>

#include "LocalStoreTestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using vantis::test::canonical;
using vantis::test::LocalStoreFixture;

// The QString constants go to the store and CHIntent calls, while the seed, member, exists, text
// and record helpers are given the same names as plain literals, so a renamed data set has to
// change in both places.
const QString kRoot = QStringLiteral("CVANTISData");
const QString kSettings = QStringLiteral("CVANTISSettingsData");
const QString kManager = QStringLiteral("CTOLVData");
const char kDateTimeUri[] = "/redfish/v1/Managers/1/DateTime/";
// The manager's scheduled time in UTC. managerRequest uses it by default, and the controller clock
// test sets its clock relative to it, so both sides of the comparison come from one value.
const char kScheduled[] = "2027-03-01T12:00:00Z";

// A local schedule whose values the manager's request doesn't use: Recurrence 3, DateTime "D",
// option "O" and an empty ScheduleStatus. A value that turns up in a result thus shows where it
// came from, and any status write is visible. The etag "old" and isWriteSynced false show whether
// the bookkeeping was touched.
const char kSettingsWithSchedule[] =
    R"({"RequestStatus":"Idle","Schedule":{"DateTime":"D","Recurrence":3,"ScheduleType":"Once",)"
    R"("ScheduleStatus":"","ScheduleOptions":"O"},"etag":"old","isWriteSynced":false})";

// The manager's request with one install state, via-mode, message keys and schedule option.
std::string managerRequest(const std::string &state, const std::string &mode, const std::vector<std::string> &ids,
                           const std::string &option, const std::string &dateTime = kScheduled) {
  // The comma goes before an entry only when the list already holds one, so {"K1",""} becomes
  // {"MessageID":"K1"},{"MessageID":""} and an empty vector leaves an empty array. An empty ID
  // still makes an entry.
  std::string list;
  for (const std::string &id : ids) list += (list.empty() ? "" : ",") + std::string(R"({"MessageID":")") + id + "\"}";
  // The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
  // AdditionalMessageIDs occurs twice on purpose: the list inside InstallState holds the caller's
  // ids, the one at the top level holds only "Own", which lets the copy test tell which of them
  // was taken. That test also finds and replaces exact substrings of this text, so its spacing
  // matters.
  return R"({"BaselineUri":"https://h/b.iso","InstallType":"FirmwareOnly","EnableBxoQueuedUpdates":true,)"
         R"("InstallState":{"State":")" +
         state + R"(","MessageID":"M1","InstallOrStageOccurredViaMode":")" + mode +
         R"(","AdditionalMessageIDs":[)" + list + R"(]},"InstallSchedule":{"DateTime":")" + dateTime +
         R"(","ScheduleOptions":")" + option + R"("},"AdditionalMessageIDs":[{"MessageID":"Own"}]})";
}

// A null record yields "<null>", so a comparison fails with readable text instead of dereferencing
// a null pointer. The found flag is dropped: a caller can't tell a missing member from one that
// holds what gs returns for it.
std::string field(const HSharedPtr &record, const char *name) {
  bool found = false;
  return record.isNull() ? std::string("<null>") : record->gs(name, found).toStdString();
}

}  // namespace

// Adds log reading to the store fixture. The cached state shows only the final outcome, while the
// log also shows intermediate status writes, so the decision tests check both.
class LocalStoreScheduleTest : public LocalStoreFixture {
 protected:
  // The status words that setScheduleState logged since the mark, in order.
  std::vector<std::string> statusWordsSince(std::size_t mark) const {
    std::vector<std::string> words;
    const std::string all = m_log.text();
    const std::string key = "Schedule status set = ";
    for (auto at = all.find(key, mark); at != std::string::npos; at = all.find(key, at + 1)) {
      const auto start = at + key.size();
      words.push_back(all.substr(start, all.find(". retCode=", start) - start));
    }
    return words;
  }
  // The current length of the log serves as the mark, since text appended later starts at or after
  // this offset.
  std::size_t logMark() const { return m_log.text().size(); }
};

// The index into the three arrays is the numeric state. 0 and 9 lie outside the named states 1 to
// 8 and read as Idle, yet the cache keeps the raw number, as the getScheduleState check shows.
TEST_F(LocalStoreScheduleTest, ScheduleWords) {
  const char *words[] = {"Idle", "Idle", "Pending", "CouldNotHonor", "WaitingForStageAndDeploy",
                         "WaitingForRetryStageAndDeploy", "WaitingForDeploy", "ScheduleDeployInProgress",
                         "Completed", "Idle"};
  // Several states share one status word: 2, 4, 5 and 6 all give "Waiting". The status can't be
  // turned back into a state, which is why the decision rows further down list both.
  const char *status[] = {"Idle", "Idle", "Waiting", "Missed", "Waiting", "Waiting", "Waiting", "In Progress",
                          "Completed", "Idle"};
  // A schedule request is open in the waiting states 2, 4, 5 and 6 and while deploying (7). Missed
  // (3) and Completed (8) are closed, just like the idle values.
  const bool request[] = {false, false, true, false, true, true, true, true, false, false};
  for (int state = 0; state <= 9; ++state) {
    SCOPED_TRACE(state);
    EXPECT_EQ(CJSONInterface::getScheduleStateString(state).toStdString(), words[state]);
    // No settings file: only the cached state changes.
    m_store->setScheduleState(state);
    EXPECT_EQ(m_store->getScheduleState(), state);
    EXPECT_EQ(m_store->getScheduleStatus().toStdString(), status[state]);
    EXPECT_EQ(m_store->isScheduleRequest(), request[state]);
  }
  // State 3 tried to write "Missed" with no schedule to hold it. The failure is logged, and the
  // attempt must not create the settings file.
  EXPECT_TRUE(logHas("Schedule is null in VANTIS settings unable to set status = Missed."));
  EXPECT_FALSE(exists("CVANTISSettingsData"));
}

TEST_F(LocalStoreScheduleTest, LocalScheduleStatusTimeAndOption) {
  EXPECT_EQ(m_store->getScheduleTime(), "");
  EXPECT_EQ(m_store->getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime");
  // A settings file without a Schedule member gives the same default option as no file at all.
  seed("CVANTISSettingsData", R"({"RequestStatus":"Idle"})");
  EXPECT_EQ(m_store->getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime");

  // The schedule must be stored before the state is set, because setScheduleState writes the
  // status word into an existing Schedule.
  seed("CVANTISSettingsData", kSettingsWithSchedule);
  m_store->setScheduleState(ScheduleState::ScheduleDeployInProgress);
  const HSharedPtr schedule = m_store->getHIntent(kSettings, "Schedule");
  // Only ScheduleStatus differs from the seeded schedule. The member order is part of the
  // comparison, so the write has to replace the value in place.
  EXPECT_EQ(schedule->toJsonFromHIntent().toStdString(),
            R"({"DateTime":"D","Recurrence":3,"ScheduleType":"Once","ScheduleStatus":"In Progress",)"
            R"("ScheduleOptions":"O"})");
  EXPECT_TRUE(logHas("Schedule status set = In Progress. retCode=0"));
  // A status write is local: the sync flag and the etag keep their seeded values.
  EXPECT_FALSE(m_store->getBool(kSettings, "isWriteSynced"));
  EXPECT_EQ(member("CVANTISSettingsData", "etag"), "old");
  EXPECT_EQ(m_store->getScheduleTime(), "D");
  EXPECT_TRUE(logHas("Schedule time read from DB = D."));
  EXPECT_EQ(m_store->getScheduleOption(), "O");
}

// ---------------------------------------------------------------------------
// The schedule decision, one row per case

struct ScheduleRow {
  // Also becomes the test name suffix, so it must be unique and contain only characters that gtest
  // accepts in names.
  const char *name;
  // Used twice: as InstallState.State in the manager's file and as the state argument of
  // setScheduleInfo.
  const char *state;
  const char *mode;
  // Message keys for the list inside InstallState, not for the top-level list.
  std::vector<std::string> ids;
  const char *option;
  bool selfUpdate;
  std::vector<std::string> words;  // the status words written, in order
  int expected;                    // the cached state afterwards (0: unchanged)
};

// gtest finds this overload through the argument's namespace, so it must stay in the same one as
// ScheduleRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ScheduleRow &row, std::ostream *out) { *out << row.name; }

// WithParamInterface is added to the existing fixture because TestWithParam would bring in a
// second ::testing::Test base.
class ScheduleDecisionTest : public LocalStoreScheduleTest, public ::testing::WithParamInterface<ScheduleRow> {};

// Seeds the three data sets the decision draws on, runs it once and checks the cached state, the
// words written on the way and the record handed back.
TEST_P(ScheduleDecisionTest, DecidesAndFillsTheSchedule) {
  const ScheduleRow &row = GetParam();
  seed("CTOLVData", managerRequest(row.state, row.mode, row.ids, row.option));
  seed("CVANTISSettingsData", kSettingsWithSchedule);
  seed("CVANTISData", std::string(R"({"IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") + "}");
  // A state that no row gives, so that "unchanged" shows.
  const int before = 9;
  m_store->setScheduleState(before);
  // The mark has to follow setScheduleState. With a schedule in the settings, that call logs a
  // status word of its own ("Idle" for state 9), which would otherwise head each row's list.
  const std::size_t mark = logMark();

  HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
  m_store->setScheduleInfo(row.state, schedule);

  // 0 stands for "no decision": the cached 9 must survive. This works because no row ends in state
  // 0 or 9.
  EXPECT_EQ(m_store->getScheduleState(), row.expected == 0 ? before : row.expected);
  EXPECT_EQ(statusWordsSince(mark), row.words);
  // DateTime and ScheduleOptions come from the manager's request, the option in its original
  // spelling ("stagealongwithdeploy" stays lower case). Recurrence is 1, not the local 3, so
  // nothing is carried over from the stored schedule. For an undecided row the status is that of
  // state 9, "Idle".
  EXPECT_EQ(schedule->toJsonFromHIntent().toStdString(),
            std::string(R"({"DateTime":")") + kScheduled + R"(","ScheduleOptions":")" + row.option +
                R"(","ScheduleType":"","Recurrence":1,"ScheduledDelayedDateTime":"","ScheduleStatus":")" +
                m_store->getScheduleStatus().toStdString() + "\"}");
  EXPECT_TRUE(logHas(std::string("Schedule info available with Datetime=") + kScheduled +
                     " and ScheduleOption=" + row.option + "."));
}

const char kAlong[] = "StageAlongWithDeploy";
const char kRetryAtDeploy[] = "StageImmediatelyAndRetryAtDeployTime";
const char kStaged[] = "StagedInAutoMode";
const char kDeployed[] = "DeployedInAutoMode";
const std::string kMissed = "ScheduleMissed";
const std::string kRetry = "RetryStageAtScheduleTime";

// Expected numbers index the words in ScheduleWords. State, mode, option and message key match
// without regard to case. Some rows fix precedence: InstallFailedDeployedAuto carries the missed
// key but still ends Completed, and PendingRebootMissed carries both keys but writes only Missed.
// ScheduledRetryAndMissed differs: it writes Waiting, then Missed, and ends in 3. Staged in auto
// mode with the retry-at-deploy option is absent, because its result depends on the controller's
// clock; ControllerClockTest covers it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScheduleDecisionTest,
    ::testing::Values(
        ScheduleRow{"PendingAlong", "Pending", "", {}, kAlong, false, {"Waiting"}, 4},
        ScheduleRow{"PendingLowerCase", "pending", "", {}, "stagealongwithdeploy", false, {"Waiting"}, 4},
        ScheduleRow{"PendingOther", "Pending", "", {}, "StageImmediately", false, {"Waiting"}, 2},
        ScheduleRow{"StagedAutoAlong", "Staging", kStaged, {}, kAlong, false, {"In Progress"}, 7},
        ScheduleRow{"StagedAutoOther", "Staged", "stagedinautomode", {}, "StageImmediately", false, {"Waiting"}, 6},
        ScheduleRow{"StagedManualAlong", "staged", "", {}, kAlong, false, {"Waiting"}, 4},
        ScheduleRow{"StagingManualOther", "Staging", "", {}, kRetryAtDeploy, false, {"Waiting"}, 6},
        ScheduleRow{"StageFailedAutoImmediately", "StageFailed", kStaged, {}, "StageImmediately", false, {"Missed"}, 3},
        ScheduleRow{"StageFailedAutoOther", "StageFailed", kStaged, {}, kAlong, false, {"Completed"}, 8},
        ScheduleRow{"StageFailedManual", "StageFailed", "", {}, "StageImmediately", false, {}, 0},
        ScheduleRow{"ScheduledRetryAndMissed", "Scheduled", "", {kRetry, kMissed}, kAlong, false,
                    {"Waiting", "Missed"}, 3},
        ScheduleRow{"ScheduledMissed", "Scheduled", "", {"schedulemissed"}, kAlong, false, {"Missed"}, 3},
        ScheduleRow{"ScheduledRetry", "Scheduled", "", {kRetry}, kAlong, false, {"Waiting", "Waiting"}, 6},
        ScheduleRow{"Scheduled", "Scheduled", "", {"Other"}, kAlong, false, {"Waiting"}, 6},
        ScheduleRow{"InstallingDeployedAuto", "Installing", kDeployed, {}, kAlong, false, {"In Progress"}, 7},
        ScheduleRow{"InstallingSelfUpdate", "Installing", "", {}, kAlong, true, {"In Progress"}, 7},
        ScheduleRow{"Installing", "Installing", kStaged, {}, kAlong, false, {}, 0},
        ScheduleRow{"InstallFailedDeployedAuto", "InstallFailed", kDeployed, {kMissed}, kAlong, false,
                    {"Completed"}, 8},
        ScheduleRow{"ActivatedSelfUpdate", "Activated", "", {}, kAlong, true, {"Completed"}, 8},
        ScheduleRow{"PendingRebootMissed", "InstalledPendingReboot", "", {kMissed, kRetry}, kAlong, false,
                    {"Missed"}, 3},
        ScheduleRow{"ActivatingRetry", "Activating", "", {kRetry}, kAlong, false, {"Waiting"}, 5},
        ScheduleRow{"ActivateFailedAlong", "ActivateFailed", "", {}, kAlong, false, {"Waiting"}, 4},
        ScheduleRow{"InstallFailedOther", "InstallFailed", "", {}, kRetryAtDeploy, false, {"Waiting"}, 6},
        ScheduleRow{"ScheduleFailed", "ScheduleFailed", "", {}, kAlong, false, {"Missed"}, 3},
        ScheduleRow{"OtherWord", "Uninitialized", "", {}, kAlong, false, {"Idle"}, 1}),
    [](const ::testing::TestParamInfo<ScheduleRow> &info) { return std::string(info.param.name); });

TEST_F(LocalStoreScheduleTest, NoDecisionWithoutARequestOrItsDateTime) {
  // No settings file exists yet, so this changes the cache alone.
  m_store->setScheduleState(ScheduleState::WaitingForDeploy);
  HSharedPtr schedule;
  // A null pointer is allowed: the call creates the record. Without a manager file it gets empty
  // strings, and its status comes from the cached state 6, which stays as it was.
  m_store->setScheduleInfo("Pending", schedule);
  ASSERT_FALSE(schedule.isNull());
  EXPECT_EQ(schedule->toJsonFromHIntent().toStdString(),
            R"({"DateTime":"","ScheduleOptions":"","ScheduleType":"","Recurrence":1,"ScheduledDelayedDateTime":"",)"
            R"("ScheduleStatus":"Waiting"})");
  EXPECT_EQ(m_store->getScheduleState(), ScheduleState::WaitingForDeploy);

  seed("CTOLVData", R"({"InstallState":{"State":"Pending"},"InstallSchedule":{"ScheduleOptions":"X"}})");
  seed("CVANTISSettingsData", kSettingsWithSchedule);
  const std::size_t mark = logMark();
  m_store->setScheduleInfo("Pending", schedule);
  // A request whose InstallSchedule lacks DateTime resets the cache from 6 to Idle. The returned
  // record says "Idle", but the stored schedule keeps its empty status because the reset bypasses
  // the status write.
  EXPECT_EQ(m_store->getScheduleState(), ScheduleState::Idle);
  EXPECT_TRUE(statusWordsSince(mark).empty()) << "reset without a write";
  EXPECT_TRUE(logHas("Schedule State reset to  Idle"));
  EXPECT_EQ(field(schedule, "ScheduleStatus"), "Idle");
  EXPECT_EQ(field(m_store->getHIntent(kSettings, "Schedule"), "ScheduleStatus"), "");
}

// ---------------------------------------------------------------------------
// The controller's clock

class ControllerClockTest : public LocalStoreScheduleTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function, so the macro is needed to
    // stop here before the simulator starts.
    ASSERT_NO_FATAL_FAILURE(LocalStoreScheduleTest::SetUp());
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
  }
  void TearDown() override {
    // The base goes first, so the simulator is still running while the store and its client are
    // torn down.
    LocalStoreScheduleTest::TearDown();
    m_sim.reset();
  }
  // The ISO text contains colons, for example 2026-12-24T10:30:05Z, so it is percent-encoded
  // before it becomes part of the control command. The time should be in UTC to carry the final Z.
  void setClock(const QDateTime &time) {
    ASSERT_TRUE(m_sim->controlOk("clock-set " +
                                 BxoSimHarness::percentEncode(time.toString(Qt::ISODate).toStdString())));
  }
  std::unique_ptr<BxoSimHarness> m_sim;
};

TEST_F(ControllerClockTest, GetBxoTimeReadsTheDateTimeResourceOnce) {
  setClock(QDateTime(QDate(2026, 12, 24), QTime(10, 30, 5), Qt::UTC));
  // Cleared after the clock is set, so that only the read below is counted.
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  QString etag;
  EXPECT_EQ(m_rest->getBxoTime(etag).toStdString(), "2026-12-24T10:30:05Z");
  // A total of one request, together with one GET on the DateTime resource, rules out any other
  // traffic such as a retry or a lookup.
  EXPECT_EQ(vantis::test::restCount(*m_sim), 1);
  EXPECT_EQ(vantis::test::restCount(*m_sim, std::string("method=GET path=") + kDateTimeUri), 1);
  EXPECT_FALSE(etag.isEmpty());

  // A successful reply without a DateTime member: the result is empty, but this doesn't count as a
  // failed read, so nothing is logged.
  const std::string noTime = R"({"DateTimeLocalOffset":"+00:00"})";
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " +
                               BxoSimHarness::hex("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                  std::to_string(noTime.size()) + "\r\n\r\n" + noTime)));
  EXPECT_EQ(m_rest->getBxoTime(etag).toStdString(), "");
  // This check must come before the resource is deleted, since the next read logs this very
  // message and the log keeps it.
  EXPECT_FALSE(logHas("Unable to get BXO Time at this moment."));

  ASSERT_TRUE(m_sim->controlOk(std::string("rest-delete ") + kDateTimeUri));
  EXPECT_EQ(m_rest->getBxoTime(etag).toStdString(), "");
  EXPECT_TRUE(logHas("Unable to get BXO Time at this moment."));
}

// "Staged" automatically with the option to stage now and retry at deploy
// time: in progress once the schedule lies a whole minute behind the
// controller's clock.
TEST_F(ControllerClockTest, StagedRowComparesWithTheControllersClock) {
  const QDateTime scheduled = QDateTime::fromString(kScheduled, Qt::ISODate);
  struct Row {
    int secondsPast;
    int expected;
  };
  // Seconds past 12:00:00 against the resulting state. At 12:00:59 the difference is still zero
  // whole minutes and the state is 6; at 12:01:00 it is one minute and the state becomes 7. A
  // clock 30 seconds early also waits.
  const Row rows[] = {{-30, 6}, {0, 6}, {59, 6}, {60, 7}, {3600, 7}};
  seed("CTOLVData", managerRequest("Staged", kStaged, {}, kRetryAtDeploy));
  seed("CVANTISSettingsData", kSettingsWithSchedule);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.secondsPast);
    setClock(scheduled.addSecs(row.secondsPast));
    HSharedPtr schedule;
    m_store->setScheduleInfo("Staged", schedule);
    EXPECT_EQ(m_store->getScheduleState(), row.expected);
  }

  // An unknown controller time never starts the deploy early.
  ASSERT_TRUE(m_sim->controlOk(std::string("rest-delete ") + kDateTimeUri));
  HSharedPtr schedule;
  m_store->setScheduleInfo("Staged", schedule);
  // The last row left 7 in the cache, so 6 here shows that the decision was made afresh and fell
  // back to waiting.
  EXPECT_EQ(m_store->getScheduleState(), ScheduleState::WaitingForDeploy);
  EXPECT_TRUE(logHas("Unable to compare the scheduled time"));
}

// ---------------------------------------------------------------------------
// Installation options, requestor, request fields

TEST_F(LocalStoreScheduleTest, InstallForceType) {
  // ForceInstall sets Rewrite and Downgrade for the firmware types and for FirmwareAndOSDrivers,
  // but not for SoftwareOnly. FirmwareOnly follows the install type even without force, whereas
  // FirmwareAndOSDrivers sets both "only" options when forced and neither otherwise. The types
  // match without regard to case.
  struct Row {
    const char *force;  // "" leaves ForceInstall out
    const char *type;
    bool rewrite, downgrade, firmwareOnly, softwareOnly;
  };
  const Row rows[] = {
      {"true", "FirmwareOnly", true, true, true, false},
      {"true", "firmwareonlyoffline", true, true, true, false},
      {"true", "FirmwareAndOSDrivers", true, true, true, true},
      {"true", "SoftwareOnly", false, false, false, false},
      {"false", "FIRMWAREONLYOFFLINE", false, false, true, false},
      {"", "FirmwareOnly", false, false, true, false},
      {"false", "FirmwareAndOSDrivers", false, false, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.force) + " " + row.type);
    // The force word is inserted without quotes, so it becomes a JSON boolean. An empty word drops
    // the member altogether, which must act like false.
    seed("CTOLVData", std::string(R"({"InstallType":")") + row.type + "\"" +
                          (*row.force ? std::string(R"(,"ForceInstall":)") + row.force : std::string()) + "}");
    // All four options start as true, so each expected false proves that the call wrote it rather
    // than left it alone.
    HSharedPtr options = CHIntent::toHIntentFromJson(
        R"({"Downgrade":true,"FirmwareOnly":true,"Rewrite":true,"SoftwareOnly":true})");
    EXPECT_EQ(m_store->setInstallForceType(options), 0);
    bool found = false;
    EXPECT_EQ(options->gb("Rewrite", found), row.rewrite);
    EXPECT_EQ(options->gb("Downgrade", found), row.downgrade);
    EXPECT_EQ(options->gb("FirmwareOnly", found), row.firmwareOnly);
    EXPECT_EQ(options->gb("SoftwareOnly", found), row.softwareOnly);
  }
  // With no manager file and a null pointer, the call still succeeds and creates the record with
  // all four options false.
  CHIntent::deleteJsonFile(kManager);
  HSharedPtr options;
  EXPECT_EQ(m_store->setInstallForceType(options), 0);
  EXPECT_EQ(options->toJsonFromHIntent().toStdString(),
            R"({"Rewrite":false,"Downgrade":false,"FirmwareOnly":false,"SoftwareOnly":false})");
}

TEST_F(LocalStoreScheduleTest, OperationRequestor) {
  struct Row {
    const char *name;
    bool managerKnown;      // initialize of the manager's data set has run
    const char *manager;    // the manager's file, nullptr: none
    const char *requestor;  // stored before
    int result;
    const char *after;
  };
  // Pending hands the role to the manager. Uninitialized gives it back to the administrator only
  // if the manager held it; another requestor stays. An unknown manager data set also falls back
  // to the administrator, even though its file says Pending. Other states, or no InstallState,
  // change nothing and still return 0.
  const Row rows[] = {
      {"ManagerNotKnown", false, R"({"InstallState":{"State":"Pending"}})", "qorvatollis", 0, "OS Administrator"},
      {"Pending", true, R"({"InstallState":{"State":"pending"}})", "OS Administrator", 0, "QORVATollis"},
      {"UninitializedByManager", true, R"({"InstallState":{"State":"Uninitialized"}})", "QORVATollis", 0,
       "OS Administrator"},
      {"UninitializedByAdministrator", true, R"({"InstallState":{"State":"Uninitialized"}})", "Gandro", 0, "Gandro"},
      {"OtherState", true, R"({"InstallState":{"State":"Staging"}})", "QORVATollis", 0, "QORVATollis"},
      {"NoInstallState", true, R"({"BaselineUri":""})", "QORVATollis", 0, "QORVATollis"},
      {"NoManagerFile", false, nullptr, "OS Administrator", 1, "OS Administrator"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left behind. The last row depends on this: it seeds no manager
    // file and expects the read to fail with 1.
    m_store->unInitialize(kManager);
    if (row.managerKnown) m_store->initialize(kManager);
    // Seeded after initialize, so that the row's own content is what setOperationRequestor reads.
    if (row.manager != nullptr) seed("CTOLVData", row.manager);
    seed("CVANTISData", std::string(R"({"OperationRequestor":")") + row.requestor +
                            R"(","etag":"old","isWriteSynced":true})");
    EXPECT_EQ(m_store->setOperationRequestor("", true), row.result);
    EXPECT_EQ(member("CVANTISData", "OperationRequestor"), row.after);
    // An empty etag argument leaves the stored etag alone, even in rows where the requestor
    // changes.
    EXPECT_EQ(member("CVANTISData", "etag"), "old");
  }
  EXPECT_TRUE(logHas("Unable to read from qorvaserversettings"));

  // With an etag the root's bookkeeping follows the arguments.
  EXPECT_EQ(m_store->setOperationRequestor("E3", false), 1);
  EXPECT_EQ(member("CVANTISData", "etag"), "E3");
  EXPECT_FALSE(m_store->getBool(kRoot, "isWriteSynced"));
}

TEST_F(LocalStoreScheduleTest, RequestFields) {
  seed("CVANTISSettingsData",
       R"({"RequestStatus":"Pending","MessageID":"M","AdditionalMessageIDs":[{"MessageID":"A"}],)"
       R"("UriBaseline":"https://h/b.iso","UriBaselineVersion":"1.0","etag":"old","isWriteSynced":false})");
  // The reset value differs by field: the status becomes "Idle" and the baseline "None", while the
  // message ID and the version become empty strings. The bookkeeping members stay.
  EXPECT_EQ(m_store->clearNonOstrelMode(), 0);
  EXPECT_EQ(canonical(text("CVANTISSettingsData")),
            canonical(R"({"RequestStatus":"Idle","MessageID":"","AdditionalMessageIDs":[],"UriBaseline":"None",)"
                          R"("UriBaselineVersion":"","etag":"old","isWriteSynced":false})"));

  EXPECT_EQ(m_store->SetAdditionalMessageID("VANTIS.2.9.0.StageFailed", "a,b", true), 0);
  // The list holds just the new ID; the second argument "a,b" doesn't appear in what is read back.
  EXPECT_EQ(m_store->getStringList(kSettings, "AdditionalMessageIDs"), QStringList{"VANTIS.2.9.0.StageFailed"});
  EXPECT_EQ(member("CVANTISSettingsData", "etag"), "old");

  CHIntent::deleteJsonFile(kSettings);
  // Without a settings file the call reports 1 and must not create one.
  EXPECT_EQ(m_store->SetAdditionalMessageID("X", "", false), 1);
  EXPECT_FALSE(exists("CVANTISSettingsData"));

  // The stored time has whole seconds only. A call at 10:00:05.900 stores 10:00:05, which would
  // lie before an exact start time, so the start is moved back by one second.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  m_store->setLastOperationTime();
  const std::string stored = member("CVANTISData", "LastOperationTime");
  const QDateTime time = QDateTime::fromString(QString::fromStdString(stored), Qt::ISODate);
  EXPECT_TRUE(time.isValid()) << stored;
  EXPECT_EQ(stored.back(), 'Z');
  EXPECT_GE(time, before);
  EXPECT_TRUE(logHas("Last Operation Time is set to " + stored));
}

// The steps build on each other: later checks rely on values that earlier copies left in the
// settings, so neither their order nor the seeds between them can change freely.
TEST_F(LocalStoreScheduleTest, CopiesOfTheManagersRequest) {
  // Without either file there is nothing to copy.
  EXPECT_EQ(m_store->syncOStoQORVATools("", false), 1);

  // Gives the settings their initial record, which the first copy then fills in.
  m_store->initialize(kSettings);
  std::string pending = managerRequest("Pending", "", {"K1", ""}, "StageAlongWithDeploy");
  // 29 is the length of the text being replaced, which ends at true. If the text from
  // managerRequest changed, find would return npos and replace would throw.
  pending.replace(pending.find(R"("EnableBxoQueuedUpdates":true)"), 29, R"("EnableBxoQueuedUpdates":false)");
  seed("CTOLVData", pending);
  EXPECT_EQ(m_store->syncOStoQORVATools("E7", false), 0);
  HSharedPtr settings = record("CVANTISSettingsData");
  bool found = false;
  EXPECT_EQ(field(settings, "RequestStatus"), "Pending");
  EXPECT_TRUE(settings->gb("IgnoreWarnings", found));
  EXPECT_EQ(field(settings, "UriBaseline"), "https://h/b.iso");
  // Without the flag, the request's own "M1" is not taken over; the message ID ends up empty.
  EXPECT_EQ(field(settings, "MessageID"), "");
  EXPECT_EQ(field(settings, "InstallOrStageOccurredViaMode"), "");
  // Two entries, so the list came from InstallState ("K1" and the empty ID) and not from the top
  // level, which has one.
  EXPECT_EQ(settings->ghl("AdditionalMessageIDs", found).size(), 2);
  EXPECT_TRUE(settings->gh("InstallationOptions", found)->gb("FirmwareOnly", found));
  EXPECT_EQ(field(settings, "OperationMode"), "Online");
  EXPECT_EQ(field(settings->gh("Schedule", found), "ScheduleStatus"), "Waiting");
  EXPECT_EQ(field(settings->gh("Schedule", found), "DateTime"), kScheduled);
  EXPECT_EQ(field(settings, "etag"), "E7");
  EXPECT_TRUE(settings->gb("EnableBxoQueuedUpdates", found)) << "the manager's false is not copied without the flag";
  EXPECT_TRUE(logHas("Bxo Interface : Set the Operation mode to Online"));

  // With the flag: a request in another state than Uninitialized or Idle is
  // copied, with the manager's own message IDs and its queued-update switch.
  std::string request = managerRequest("Staging", "", {}, "StageImmediately");
  // 28 characters cover the member and its value. The offline type is what turns OperationMode
  // from Online to Offline below.
  request.replace(request.find(R"("InstallType":"FirmwareOnly")"), 28, R"("InstallType":"firmwareonlyoffline")");
  request.replace(request.find(R"("EnableBxoQueuedUpdates":true)"), 29, R"("EnableBxoQueuedUpdates":false)");
  seed("CTOLVData", request);
  EXPECT_EQ(m_store->syncOStoQORVATools("", true), 0);
  settings = record("CVANTISSettingsData");
  EXPECT_EQ(field(settings, "RequestStatus"), "Staging");
  // With the flag the baseline becomes "None" instead of the request's URI, although the request
  // names one.
  EXPECT_EQ(field(settings, "UriBaseline"), "None");
  EXPECT_EQ(field(settings, "MessageID"), "M1");
  const HIntentList ids = settings->ghl("AdditionalMessageIDs", found);
  // Fatal on purpose, because ids[0] is read next. The InstallState list of this request is empty,
  // so the single "Own" entry can only come from the top level.
  ASSERT_EQ(ids.size(), 1);
  EXPECT_EQ(field(ids[0], "MessageID"), "Own");
  EXPECT_EQ(field(settings, "OperationMode"), "Offline");
  EXPECT_FALSE(settings->gb("EnableBxoQueuedUpdates", found));
  // The empty etag argument kept the value from the first copy.
  EXPECT_EQ(field(settings, "etag"), "E7");

  // A state that is not copied still decides the schedule; without an
  // install state only the etag changes.
  seed("CTOLVData", managerRequest("ScheduleFailed", "", {}, "StageAlongWithDeploy"));
  EXPECT_EQ(m_store->syncOStoQORVATools("", false), 0);
  settings = record("CVANTISSettingsData");
  // Still "Staging" from the copy before, while the schedule beside it is already replaced.
  EXPECT_EQ(field(settings, "RequestStatus"), "Staging");
  EXPECT_EQ(field(settings->gh("Schedule", found), "ScheduleOptions"), "StageAlongWithDeploy");
  EXPECT_EQ(field(settings->gh("Schedule", found), "ScheduleStatus"), "Missed");
  seed("CTOLVData", R"({"BaselineUri":"https://h/other.iso"})");
  // Compared as a whole afterwards: with only the etag swapped in the expected text, any other
  // changed member makes the test fail.
  const std::string beforeNoState = canonical(text("CVANTISSettingsData"));
  EXPECT_EQ(m_store->syncOStoQORVATools("E8", true), 0);
  std::string expectedNoState = beforeNoState;
  expectedNoState.replace(expectedNoState.find(R"("etag":"E7")"), 11, R"("etag":"E8")");
  EXPECT_EQ(canonical(text("CVANTISSettingsData")), expectedNoState);

  // The controller-queue copy: the state always, the request fields for
  // Pending, Staging and Staged only.
  seed("CTOLVData", managerRequest("InstallFailed", "", {"K"}, "StageImmediately"));
  EXPECT_EQ(m_store->syncOStoQORVAToolsOstrelMode(""), 0);
  settings = record("CVANTISSettingsData");
  EXPECT_EQ(field(settings, "RequestStatus"), "InstallFailed");
  EXPECT_EQ(field(settings, "MessageID"), "M1") << "left from the previous copy";
  // The previous copy left this false, so true shows that the queued-update switch is copied even
  // for a state whose request fields are not.
  EXPECT_TRUE(settings->gb("EnableBxoQueuedUpdates", found));
  // UriBaseline is already "None" here. A different value is stored first, so that the reset by
  // the next copy can be seen.
  ASSERT_EQ(m_store->setString(kSettings, "UriBaseline", "https://h/local.iso", "", false), 0);
  seed("CTOLVData", managerRequest("staged", "", {"K"}, "StageImmediately"));
  EXPECT_EQ(m_store->syncOStoQORVAToolsOstrelMode(""), 0);
  settings = record("CVANTISSettingsData");
  // The state is recognized in lower case and stored as spelled. The message ID and the list, "M1"
  // and "Own" until now, are emptied rather than filled from the request.
  EXPECT_EQ(field(settings, "RequestStatus"), "staged");
  EXPECT_EQ(field(settings, "MessageID"), "");
  EXPECT_EQ(field(settings, "UriBaseline"), "None");
  EXPECT_EQ(settings->lcount("AdditionalMessageIDs"), 0);
}
