// The controller-queue executor's server reset and its test whether the
// reset has happened, over the facade stack, bxo-sim and the fake esxcli
// (its uptime gives the host's boot time; its reboot is only recorded): who
// may reset, the manager's short wait, the reboot step's own checks skipped
// for a reset task, and the recorded boot time against the host's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QSharedPointer>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "Clock.h"
#include "QueuedExecutorTestSupport.h"
#include "deploy/CRebootCommandExecutor.h"

using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::writeFile;

namespace {

// The path as the settings hold it. On disk the directory lies under the test's root, so SetUp
// creates the rooted path but stores this one.
const char *const kStaging = "/opt/vantis/tmp/staging";
// The form in which LastBootUptime is recorded. It has whole seconds and no time zone, so
// comparisons with a live clock need some slack.
const QString kFormat = QStringLiteral("yyyyMMddhhmmss");

// Fixture names are the command's words joined by underscores. ".out" holds what the command
// prints and ".rc" its exit code; a number before ".out" picks a single call.
std::string esxcliFixture(const std::string &name) {
  return vantis::rootedPath("/fake/esxcli/" + name);
}

// The fake's recorded calls that begin with the words.
int esxcliCalls(const std::string &words) {
  const std::string path = esxcliFixture("calls.log");
  // The log is missing until the fake is first called after freshHost(), and that counts as no
  // calls.
  if (!vantis::test::fileExists(path)) return 0;
  std::istringstream lines(readFile(path));
  int n = 0;
  // rfind with position 0 tests for a prefix only, so a call counts whatever arguments follow the
  // words.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(words, 0) == 0) ++n;
  return n;
}
// The words are separated by tabs, as in the fake's log. A reboot that the host refuses is counted
// too, since the fake records the call and not its success.
int reboots() {
  return esxcliCalls("system\tshutdown\treboot");
}
int uptimeReads() {
  return esxcliCalls("system\tstats\tuptime\tget");
}

// Whether the recorded boot time is the host's (now - uptime) at some moment of [from, to].
bool bootTimeRecordedWithin(const std::string &recorded, qint64 uptimeSeconds, const QDateTime &from,
                            const QDateTime &to) {
  // An empty record or "None" does not parse and gives false. The second of slack on each side
  // covers the fractions that the format drops. With an uptime of 3600 and a run from 12:00:00.4
  // to 12:00:01.0, times from 10:59:59.4 to 11:00:02.0 pass, so a boot at 11:00:00.4 recorded as
  // 11:00:00 is accepted.
  const QDateTime boot = QDateTime::fromString(QString::fromStdString(recorded), kFormat);
  return boot.isValid() && boot >= from.addSecs(-uptimeSeconds - 1) && boot <= to.addSecs(-uptimeSeconds + 1);
}

// Adds a fake host to the queued-executor fixture: tests write the fake's answers as files, run
// the executor, then read back the calls, the local documents and the controller's copy.
class QueuedResetTest : public vantis::test::QueuedExecutorTest {
 protected:
  void SetUp() override {
    // The base fixture has to be up first, as the settings written below go through it; a fatal
    // failure there ends this set-up as well.
    ASSERT_NO_FATAL_FAILURE(QueuedExecutorTest::SetUp());
    makeDirs(vantis::rootedPath(std::string(kStaging)));
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
    freshHost();
  }
  // No fixtures, no calls, no counts: the fake's healthy host with an hour of uptime.
  static void freshHost() {
    // Removing the whole directory also drops calls.log and any numbered answers, so one case's
    // counts and uptimes cannot reach the next.
    removeTree(esxcliFixture(""));
    makeDirs(esxcliFixture(""));
  }
  // Writes the uptime in microseconds, as esxcli prints it. Call 0 sets the general answer,
  // another number the answer to that call alone: uptimeSeconds(7200, 2) puts 7200000000 in
  // system_stats_uptime_get.2.out.
  static void uptimeSeconds(qint64 seconds, int call = 0) {
    const std::string name = call == 0 ? "system_stats_uptime_get.out"
                                       : "system_stats_uptime_get." + std::to_string(call) + ".out";
    writeFile(esxcliFixture(name), std::to_string(seconds) + "000000\n");
  }
  std::string rootText(const char *member) const { return localText(vantis::test::kLocalRoot, member); }
  std::string settingsText(const char *member) const {
    return localText(vantis::test::kLocalSettings, member);
  }
  // Reads the controller's copy, where settingsText() reads the local document. Checking both
  // shows that a value was written on each side.
  std::string remoteSettings(const char *member) const {
    return remoteText(vantis::test::kSettingsUri, member);
  }
  // The assertion returns from this helper only; the calling test goes on, with the failure
  // recorded.
  void setRebootAction(const char *action) {
    ASSERT_EQ(
        facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"),
                            vantis::test::record(std::string("{\"Action\":\"") + action +
                                                 "\",\"DelaySeconds\":60,\"RebootMessage\":\"Reset\"}")),
        0);
  }
};

}  // namespace

// A reboot counts as performed when the host's boot time is more than five seconds later than the
// recorded one. A record that is empty, "None" in any case, or no time at all never counts, and
// neither does a boot time that cannot be read.
TEST_F(QueuedResetTest, RecordedBootTimeAgainstTheHosts) {
  // The uptime stays at two hours while the clock runs, so the boot time worked out from it moves
  // forward during the test.
  uptimeSeconds(7200);
  // The record as text, or the seconds before the host's boot time it is made.
  struct Case {
    const char *what;
    const char *text;
    // Used only where `text` is null. A negative value puts the record after the boot: -600 is ten
    // minutes later.
    int secondsBefore;
    bool performed;
  };
  const Case cases[] = {
      {"empty", "", 0, false},
      {"None", "None", 0, false},
      {"capitals", "NONE", 0, false},
      {"lower case", "none", 0, false},
      {"not a time", "yesterday", 0, false},
      {"exactly the tolerance", nullptr, 5, false},
      {"one second more", nullptr, 6, true},
      {"long before", nullptr, 86400, true},
      {"after the boot", nullptr, -600, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The host's boot time moves on with the clock: a case that straddled a
    // second boundary is repeated.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Restarted on each attempt, so the log checks below see the messages of the attempt that is
      // judged and none from a repeated one.
      restartLog();
      QDateTime before;
      // The boot time is read before and after the call under test. If both give the same second,
      // the executor's own reading in between gave it too, and the difference is exactly
      // `secondsBefore`.
      ASSERT_TRUE(CGlobal::getLastBootTime(before));
      const QString recorded = c.text != nullptr ? QString::fromLatin1(c.text)
                                                 : before.addSecs(-c.secondsBefore).toString(kFormat);
      setRoot("LastBootUptime", recorded);
      const bool performed = m_executor->requiredRebootDetected();
      QDateTime after;
      ASSERT_TRUE(CGlobal::getLastBootTime(after));
      // Comes before the first expectation, so an attempt that straddled a second leaves no
      // failure behind.
      if (before.toString(kFormat) != after.toString(kFormat)) continue;
      EXPECT_EQ(performed, c.performed);
      // The empty text and "None" share one message, while "yesterday" is set but unreadable and
      // has its own, checked below by its first letter.
      const bool notSet =
          c.text != nullptr && (*c.text == '\0' || QString::fromLatin1(c.text).toLower() == "none");
      EXPECT_EQ(logHas("Last reboot time is not set, reboot is not yet performed"), notSet);
      EXPECT_EQ(logHas("Requested reboot is already performed"), c.performed);
      EXPECT_EQ(logHas("Cannot tell whether the host rebooted"), c.text != nullptr && *c.text == 'y');
      if (performed) {
        EXPECT_TRUE(logHas("Recorded last boot time : " + recorded.toStdString()));
        EXPECT_TRUE(logHas("Actual last boot time   : " + before.toString(kFormat).toStdString()));
      }
      break;
    }
  }
  // Without the host's boot time no reboot is taken as done.
  writeFile(esxcliFixture("system_stats_uptime_get.rc"), "1\n");
  // A record from the year 2000 would count as long before the boot if the host's time were known,
  // so the false below is due to the failed reading alone.
  setRoot("LastBootUptime", QStringLiteral("20000101000000"));
  EXPECT_FALSE(m_executor->requiredRebootDetected());
  EXPECT_TRUE(
      logHas("Cannot tell whether the host rebooted since the reset was asked for: recorded boot time "
             "(20000101000000), host boot time (unknown)"));
  // The exit code goes back to 0 so that the command itself succeeds and only its unreadable
  // output is put to the test.
  writeFile(esxcliFixture("system_stats_uptime_get.rc"), "0\n");
  writeFile(esxcliFixture("system_stats_uptime_get.out"), "not a number\n");
  EXPECT_FALSE(m_executor->requiredRebootDetected());
}

// Each case prepares the host, the settings and the controller, runs resetServer() once, then
// checks its result, the reboot calls, the message ID on both sides, the log and the recorded boot
// time.
TEST_F(QueuedResetTest, ResetByWhoAsksAndWhatTheRebootStepSays) {
  // Readable writes no fixture and relies on the fake's own hour of uptime; ChangesOnSecondRead
  // answers one hour and then two, which tells the two readings apart.
  enum Uptime { Readable, Unreadable, ChangesOnSecondRead };
  struct Case {
    const char *what;
    Uptime uptime;
    // Given to the executor when it is built, while `override` is the argument of resetServer().
    // With neither the request is refused; `override` alone is enough to go on.
    bool rebootAllowed;
    bool override;
    const char *requestor;
    const char *requestStatus;
    // An automatic deploy that may only stage: the reboot step's own checks refuse (82).
    bool stageOnlyMode;
    const char *action;
    bool rebootRefused;
    // 34 goes with a reboot that the host accepted, 56 with one it refused, and 1 with a request
    // that ended before the host was asked.
    RetCode result;
    int reboots;
    // 87 appears together with the message ID for a required reboot, in the administrator's cases
    // whose boot time could be read. The managers' cases leave 1, even when the reboot goes ahead.
    RetCode queueState;
    std::string messageId;  // the settings' MessageID afterwards
    std::vector<const char *> messages;
    bool waits;  // for the manager's 30 seconds
    // The request's state that the manager wrote to the controller alone ("": none).
    const char *managerStatus = "";
  };
  const char *const notAllowed = "Reset server request is not processed by VANTIS";
  const char *const howToAllow =
      "Set the vantis service mode to autodeployreboot using command vantis -set mode=autodeployreboot or "
      "issue vantis -deployreboot ondemand command";
  const std::string rebootRequired = "BxoQueuedUpdateRebootRequired";
  // clang-format off
  const Case cases[] = {
      {"boot time unreadable", Unreadable, true, true, "OS Administrator", "Idle", false, "Always", false,
       1, 0, 1, "Before",
       {"Reset server request is not processed by VANTIS as server uptime is empty or cannot be read"}, false},
      {"no reboot allowed and no override", ChangesOnSecondRead, false, false, "OS Administrator", "Idle", false,
       "Always", false,
       1, 0, 87, rebootRequired, {notAllowed, howToAllow}, false},
      {"own administrator", Readable, true, false, "OS Administrator", "Idle", false, "Always", false,
       34, 1, 87, rebootRequired,
       {"Processing reset server request", "System is going to be rebooted in 10 seconds"}, false},
      {"manager in lower case, pending reboot in lower case", Readable, true, false, "gandro",
       "installedpendingreboot", false, "IfNeeded", false,
       34, 1, 1, "Before",
       {"Operation requestor is gandro and state is installedpendingreboot continue processing reset server "
        "request"}, false},
      {"manager whose request is elsewhere", Readable, true, false, "QORVATollis", "Staged", false, "Always", false,
       1, 0, 1, "RebootCouldNotBeHonored",
       {"Current state is Staged, VANTIS will Wait for 30 seconds for the state to be moved to "
        "InstalledPendingReboot by Tollis.",
        "Operation requestor is QORVATollis and state is Staged, could not honor the reset server request",
        "Manually reboot the server or set the vantis service mode to autodeployreboot using command vantis -set "
        "mode=autodeployreboot or issue vantis -deployreboot ondemand command once the state is changed to "
        "InstalledPendingReboot by Tollis"}, true},
      {"manager moves its request on the controller meanwhile", Readable, true, false, "QORVATollis", "Staged",
       false, "Always", false,
       34, 1, 1, "Before",
       {"Current state is Staged, VANTIS will Wait for 30 seconds",
        "Operation requestor is QORVATollis and state is InstalledPendingReboot continue processing reset server "
        "request"}, true, "InstalledPendingReboot"},
      {"manager's request pending, the reboot step's own checks refuse", Readable, true, false, "Gandro",
       "InstalledPendingReboot", true, "Always", false,
       1, 0, 1, convertRetCodeToMessageID(82).toStdString(),
       {"Operation requestor is Gandro and state is InstalledPendingReboot continue processing reset server "
        "request"}, false},
      {"reset task: the reboot step's checks skipped", Readable, false, true, "Gandro", "InstalledPendingReboot",
       true, "Always", false,
       34, 1, 1, "Before",
       {"Overriding the present VANTIS settings to perform reboot action due to reset server task",
        "System is going to be rebooted in 10 seconds"}, false},
      {"reset task, the host refuses the reboot", Readable, false, true, "OS Administrator", "Idle", false,
       "Always", true,
       56, 1, 87, rebootRequired, {"Processing reset server request", "Reboot Failed"}, false},
      {"reset task, the administrator never wants a reboot", Readable, false, true, "OS Administrator", "Idle",
       false, "Never", false,
       1, 0, 87, rebootRequired, {"Manual reboot is required as Operation requestor requested a manual reboot"},
       false},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before the fixtures below, which it would otherwise delete, and sets the count of
    // reboots back to zero.
    freshHost();
    // The boot time is needed before anything else: this case has both permission and override,
    // yet it ends without a reboot and without the overriding message.
    if (c.uptime == Unreadable) writeFile(esxcliFixture("system_stats_uptime_get.rc"), "1\n");
    if (c.uptime == ChangesOnSecondRead) {
      uptimeSeconds(3600, 1);
      uptimeSeconds(7200, 2);
    }
    if (c.rebootRefused) writeFile(esxcliFixture("system_shutdown_reboot.rc"), "1\n");
    setRoot("OperationRequestor", QString::fromLatin1(c.requestor));
    // A known old value, so a later check can tell a boot time written by the reset from one left
    // over. Where the uptime is unreadable, the reset replaces it with an empty text.
    setRoot("LastBootUptime", QStringLiteral("None"));
    // AutoDeploy together with Stage is what makes the reboot step's own checks refuse with 82;
    // the other cases use a pair that passes them. The override is expected to get past that
    // refusal.
    setRoot("Mode", c.stageOnlyMode ? QStringLiteral("AutoDeploy") : QStringLiteral("OnDemand"));
    setSettings("UpdateSubOperationAllowed",
                c.stageOnlyMode ? QStringLiteral("Stage") : QStringLiteral("Ignore"));
    setSettings("RequestStatus", QString::fromLatin1(c.requestStatus));
    // A marker: where a case expects "Before" afterwards, the reset must not have written a
    // message ID.
    setSettings("MessageID", QStringLiteral("Before"));
    setRebootAction(c.action);
    // Changes the state in the controller's stored text only, so the local document still says
    // Staged. The executor therefore begins its wait and can learn of the new state only by
    // reading the controller again.
    if (*c.managerStatus != '\0') {
      std::string settings = storedText(vantis::test::kSettingsUri);
      const std::string old = std::string("\"RequestStatus\":\"") + c.requestStatus + "\"";
      // Depends on the settings above having been stored, spelled without spaces. It also guards
      // the replace below, which throws when given npos as its position.
      ASSERT_NE(settings.find(old), std::string::npos);
      settings.replace(settings.find(old), old.size(),
                       std::string("\"RequestStatus\":\"") + c.managerStatus + "\"");
      put(vantis::test::kSettingsUri, settings);
    }
    // Done after the preparations, so the messages checked below come from building and running
    // the executor.
    restartLog();

    // The reboot step as the queued chains build it: automatic, no prompt, for the queue.
    const auto reboot = QSharedPointer<CRebootCommandExecutor>::create(true, false, facade(), false, true);
    // Built anew for each case, because the permission is fixed at construction and the queue
    // state is read from the object afterwards.
    vantis::test::QueuedExecutor executor(facade(), *m_rest, reboot, c.rebootAllowed);
    // Slow enough a clock that the requests around the wait cannot make up its 30 seconds.
    ::setenv("VANTIS_TIME_SCALE", c.waits ? "30" : "100", 1);
    // Started after the time scale is set and read before it is put back, so the whole measurement
    // runs at one scale.
    const vantis::ElapsedTimer timer;
    // `from` and `to` enclose the reset in wall-clock time; the recorded boot time must equal the
    // clock less the uptime at some moment between them.
    const QDateTime from = QDateTime::currentDateTime();
    EXPECT_EQ(executor.resetServer(c.override), c.result);
    const QDateTime to = QDateTime::currentDateTime();
    const std::int64_t elapsed = timer.elapsedMilliseconds();
    ::setenv("VANTIS_TIME_SCALE", "100", 1);

    EXPECT_EQ(reboots(), c.reboots);
    EXPECT_EQ(executor.m_queueState, c.queueState);
    // The message ID has to agree locally and on the controller, also where it is still the
    // marker.
    EXPECT_EQ(settingsText("MessageID"), c.messageId);
    EXPECT_EQ(remoteSettings("MessageID"), c.messageId);
    // The request's state is left as it was, or as the manager set it.
    EXPECT_EQ(settingsText("RequestStatus"), *c.managerStatus != '\0' ? c.managerStatus : c.requestStatus);
    for (const char *message : c.messages) EXPECT_TRUE(logHasMessage(message)) << message;
    // Checked in both directions: a case that should not wait must not log the wait either.
    EXPECT_EQ(logHas("VANTIS will Wait for 30 seconds"), c.waits);
    if (c.waits) {
      EXPECT_GE(elapsed, 30000);
    }
    // The reboot step is told before it runs.
    EXPECT_EQ(logHas("Overriding the present VANTIS settings"), c.override && c.uptime != Unreadable);
    EXPECT_FALSE(logHas("Communication to Bxo failed"));

    // What is left in LastBootUptime depends on how the uptime could be read. A failed reading is
    // not tried again, hence the single call.
    if (c.uptime == Unreadable) {
      EXPECT_EQ(rootText("LastBootUptime"), "");
      EXPECT_EQ(uptimeReads(), 1);
    } else if (c.uptime == ChangesOnSecondRead) {
      // Read and written twice: the second reading is the one kept.
      EXPECT_EQ(uptimeReads(), 2);
      // The window is only seconds wide, so the first reading's boot time, an hour later than the
      // second's, cannot pass here.
      EXPECT_TRUE(bootTimeRecordedWithin(rootText("LastBootUptime"), 7200, from, to))
          << rootText("LastBootUptime");
    } else {
      EXPECT_TRUE(bootTimeRecordedWithin(rootText("LastBootUptime"), 3600, from, to))
          << rootText("LastBootUptime");
    }
  }
}

// The fixture's own executor has no reboot step. Even the override cannot replace it: the result
// is 1 and the host is never asked to reboot.
TEST_F(QueuedResetTest, ResetWithoutARebootStepIsRefused) {
  EXPECT_EQ(m_executor->resetServer(true), 1);
  EXPECT_EQ(reboots(), 0);
  EXPECT_TRUE(logHas("Reset server request cannot be processed: this command has no reboot step"));
}
