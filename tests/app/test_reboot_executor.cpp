// ACTIVATE and the chains' reboot step over the facade stack, bxo-sim and
// the fake esxcli: the guard by request state, mode and sub-operation, the
// reboot actions, the reboot's arguments and output file, a refused reboot
// outside maintenance mode, the audit event and the prompt.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/BxoSimHarness.h"
#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "deploy/CRebootCommandExecutor.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// Runs the reboot executor against a simulated controller and a fake esxcli, and judges a run by
// its return code, the stored request state and message, the captured output and the fake's
// recorded calls. reset() puts back an activation that is due, a case changes single values, run()
// executes and reboots() filters the recorded calls. Settings, fixture files and the call log are
// shared between the cases of a test, so the loops reset first. The return codes here are 34 for
// an accepted reboot, 1 when none was attempted and 56 for a refused one.
const char *const kStaging = "/opt/vantis/tmp/staging";

// Disk access goes through here; the settings store the staging folder unrooted.
std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

// The fake's recorded calls, each as its argument list.
std::vector<std::vector<std::string>> esxcliCalls() {
  std::vector<std::vector<std::string>> calls;
  const std::string path = rooted("/fake/esxcli/calls.log");
  // reset() deletes the log, so a missing file means no call since then, not an error.
  if (!fileExists(path)) return calls;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> args;
    std::string arg;
    for (const char c : line) {
      // Tabs separate the arguments, so a reboot message with spaces and quotes stays one element.
      if (c == '\t') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg.push_back(c);
      }
    }
    // The last argument has no tab behind it; without this line a call of system, shutdown, reboot
    // would come back with two elements and reboots() would miss it.
    args.push_back(arg);
    calls.push_back(args);
  }
  return calls;
}

// Keeps the full argument list of a match, so that a test can check the delay and the message too.
// The size test comes first because shorter calls may be logged.
std::vector<std::vector<std::string>> reboots() {
  std::vector<std::vector<std::string>> out;
  for (const auto &call : esxcliCalls())
    if (call.size() >= 3 && call[0] == "system" && call[1] == "shutdown" && call[2] == "reboot")
      out.push_back(call);
  return out;
}

// The host's boot time minus `seconds`, as the deploy records it.
QString bootTimeBefore(int seconds) {
  // The fake's uptime is one hour.
  return QDateTime::currentDateTime().addSecs(-3600 - seconds).toString(QStringLiteral("yyyyMMddhhmmss"));
}

class RebootTest : public vantis::test::ExecutorStackTest {
 protected:
  // The base class brings up the stack that setRoot() and reset() write to, so it goes first. The
  // folders must exist before fixture() or the executor puts files there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    makeDirs(rooted(kStaging));
    makeDirs(rooted("/fake/esxcli"));
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
    reset();
  }
  // An activation that is due: a deployed request, no reboot since.
  void reset() {
    // Fixture files are not touched here: a .rc or .out file written for one case stays for the
    // next unless the test removes it.
    setSettings("RequestStatus", QStringLiteral("InstalledPendingReboot"));
    setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
    // A marker: finding Before after a run shows that the message was left alone.
    setSettings("MessageID", QStringLiteral("Before"));
    setRoot("Mode", QStringLiteral("OnDemand"));
    setRoot("OperationRequestor", QStringLiteral("Someone"));
    // Later than the host's boot: no reboot since.
    setRoot("LastBootUptime", bootTimeBefore(-600));
    setOptions("{\"Action\":\"Always\",\"DelaySeconds\":60,\"RebootMessage\":\"Updates\"}");
    ::unlink(rooted("/fake/esxcli/calls.log").c_str());
  }
  // Replaces RebootOptions as a whole. The ASSERT leaves only this function, so after a failed
  // store the caller goes on, with the test already marked as failed.
  void setOptions(const std::string &json) {
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"),
                                  CHIntent::toHIntentFromJson(QString::fromStdString(json))),
              0);
  }
  // The fake finds its answers by command: system_shutdown_reboot.rc holds the exit code,
  // system_shutdown_reboot.out the text to print.
  void fixture(const std::string &name, const std::string &content) {
    writeFile(rooted("/fake/esxcli/" + name), content);
  }
  // A new executor for every run, so state carries over only through the stack. The output is
  // copied to m_output for printed() while the capture is still alive.
  int run(bool prompt = false, bool queueMode = false, bool override = false) {
    vantis::test::StdoutCapture out;
    CRebootCommandExecutor reboot(false, false, facade(), prompt, queueMode);
    if (override) reboot.setOverrideFlag(true);
    const int result = reboot.execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  std::string remote(const char *member) const { return remoteText(vantis::test::kSettingsUri, member); }
  std::string m_output;
};

}  // namespace

// The state is matched without regard to case. AutoDeploy with Stage or Reboot holds the reboot
// back, each with its own message; AutoDeployReboot with Reboot passes, and so does OnDemand with
// Stage. Queue mode takes even a Staged request in AutoDeploy but depends on the requestor: os
// administrator passes, Someone does not. The override passes where state and mode would both
// refuse.
TEST_F(RebootTest, Guard) {
  struct Case {
    const char *name;
    const char *state;
    const char *mode;
    const char *subOperation;
    // Compared with a host that has been up for 3600 s. bootTimeBefore(-600) is 3000 s ago, after
    // the host's boot, so no reboot is seen; bootTimeBefore(30) is 3630 s ago, before it, so one
    // is. An empty or malformed time counts as no reboot.
    QString lastBoot;
    bool queueMode;
    const char *requestor;
    bool override;
    int result;
    const char *stateAfter;
    const char *messageAfter;  // a part of the stored MessageID
    const char *text;          // printed, or ""
  };
  const char *const detected = "Reboot detected. Use -verify command to move the state to activated";
  const Case cases[] = {
      {"staged", "Staged", "OnDemand", "Ignore", bootTimeBefore(-600), false, "Someone", false, 1, "Staged",
       "Before", "Current deploy status is Staged. Activation cannot be performed."},
      {"lower case", "installedpendingreboot", "OnDemand", "Stage", bootTimeBefore(-600), false, "Someone",
       false, 34, "Activating", "Success", "System is going to be rebooted in 10 seconds"},
      {"auto stage", "InstalledPendingReboot", "AutoDeploy", "Stage", bootTimeBefore(-600), false, "Someone",
       false, 1, "InstalledPendingReboot", "WaitingForUpdateManagerInstruction", ""},
      {"auto reboot", "InstalledPendingReboot", "AutoDeploy", "Reboot", bootTimeBefore(-600), false,
       "Someone", false, 1, "InstalledPendingReboot", "HigherVANTISModeIsNeeded", ""},
      {"autoreboot", "InstalledPendingReboot", "AutoDeployReboot", "Reboot", bootTimeBefore(-600), false,
       "Someone", false, 34, "Activating", "Success", ""},
      {"ignore", "InstalledPendingReboot", "AutoDeploy", "Ignore", bootTimeBefore(-600), false, "Someone",
       false, 34, "Activating", "Success", ""},
      {"queue", "Staged", "AutoDeploy", "Stage", bootTimeBefore(-600), true, "os administrator", false, 34,
       "Staged", "Before", ""},
      {"queue other", "Staged", "OnDemand", "Ignore", bootTimeBefore(-600), true, "Someone", false, 1,
       "Staged", "Before", ""},
      {"override", "Staged", "AutoDeploy", "Stage", bootTimeBefore(-600), false, "Someone", true, 34,
       "Activating", "Success", ""},
      {"rebooted", "InstalledPendingReboot", "OnDemand", "Ignore", bootTimeBefore(30), false, "Someone",
       false, 1, "InstalledPendingReboot", "Before", detected},
      {"no boot time", "InstalledPendingReboot", "OnDemand", "Ignore", QString(), false, "Someone", false, 34,
       "Activating", "Success", ""},
      {"bad boot time", "InstalledPendingReboot", "OnDemand", "Ignore", QStringLiteral("2024-01-01 10:00"),
       false, "Someone", false, 34, "Activating", "Success", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setRoot("Mode", QString::fromLatin1(c.mode));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    setRoot("LastBootUptime", c.lastBoot);
    setRoot("OperationRequestor", QString::fromLatin1(c.requestor));
    EXPECT_EQ(run(false, c.queueMode, c.override), c.result) << m_output;
    EXPECT_EQ(remote("RequestStatus"), c.stateAfter);
    // Searched as a part, since a stored id can have a prefix, as in VANTIS.2.9.0.Success.
    EXPECT_NE(remote("MessageID").find(c.messageAfter), std::string::npos) << remote("MessageID");
    if (*c.text != '\0') {
      EXPECT_TRUE(printed(c.text)) << m_output;
    }
    // Checked for refusals too: a guard that returned 1 but still called esxcli would fail here.
    EXPECT_EQ(reboots().size(), c.result == 34 ? 1U : 0U);
    if (c.result == 34) {
      // Queue mode publishes the same two messages although it leaves the stored state at Staged.
      EXPECT_EQ(remoteMessages(), (std::vector<std::string>{published(123), "#10"}));
    }
  }
}

TEST_F(RebootTest, UnreadableHostBootTimeCountsAsNoReboot) {
  // Three hours ago (3600 + 7200 s) against one hour of uptime: with a readable uptime this would
  // be a detected reboot and return 1.
  setRoot("LastBootUptime", bootTimeBefore(7200));
  fixture("system_stats_uptime_get.rc", "1");
  EXPECT_EQ(run(), 34) << m_output;
  EXPECT_NE(m_log.text().find("Cannot tell whether the host rebooted"), std::string::npos);
  EXPECT_EQ(reboots().size(), 1U);
}

// Actions are matched exactly: Always reboots, always does not. Any other value here, the empty
// one included, returns 1 and leaves the request pending for a manual reboot.
TEST_F(RebootTest, Actions) {
  struct Case {
    const char *options;
    bool reboots;
  };
  const Case cases[] = {
      {"{\"Action\":\"Always\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", true},
      {"{\"Action\":\"IfNeeded\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", true},
      {"{\"Action\":\"Yes\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", true},
      {"{\"Action\":\"No\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", true},
      {"{\"Action\":\"Never\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", false},
      {"{\"Action\":\"always\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", false},
      {"{\"Action\":\"\",\"DelaySeconds\":60,\"RebootMessage\":\"m\"}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    reset();
    setOptions(c.options);
    EXPECT_EQ(run(), c.reboots ? 34 : 1) << m_output;
    EXPECT_EQ(printed("Manual reboot is required as Operation requestor requested a manual reboot"),
              !c.reboots);
    EXPECT_EQ(remote("RequestStatus"), c.reboots ? "Activating" : "InstalledPendingReboot");
    EXPECT_EQ(reboots().size(), c.reboots ? 1U : 0U);
  }
}

// The delay passed on is 10 although the options ask for 3600. The message arrives as one argument
// with its quotes intact, and what esxcli prints ends up in the staging folder.
TEST_F(RebootTest, RebootArgumentsAndOutput) {
  setOptions(
      "{\"Action\":\"Always\",\"DelaySeconds\":3600,\"RebootMessage\":\"Going \\\"down\\\" it's 'now'\"}");
  fixture("system_shutdown_reboot.out", "accepted\n");
  EXPECT_EQ(run(), 34) << m_output;
  // Fatal, because the next check reads the first element.
  ASSERT_EQ(reboots().size(), 1U);
  EXPECT_EQ(reboots()[0], (std::vector<std::string>{"system", "shutdown", "reboot", "-d", "10", "-r",
                                                    "Going \"down\" it's 'now'"}));
  EXPECT_EQ(readFile(rooted(std::string(kStaging) + "/vantissystemreboot.log")), "accepted\n");
}

// The return code is 56 in both modes, but the stored result differs. Outside queue mode the
// request becomes ActivateFailed with RebootError, even when maintenance mode is disabled; in
// queue mode it stays pending and keeps the maintenance mode message.
TEST_F(RebootTest, RefusedReboot) {
  struct Case {
    bool disabled;
    bool queueMode;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.disabled) + std::to_string(c.queueMode));
    reset();
    // With the requestor from reset(), Someone, queue mode would return 1 before trying the
    // reboot.
    if (c.queueMode) setRoot("OperationRequestor", QStringLiteral("OS Administrator"));
    ::unlink(rooted("/fake/esxcli/system_maintenanceMode_get.out").c_str());
    fixture("system_shutdown_reboot.rc", "1");
    // Only written when wanted; the removal above keeps the first case's Disabled from reaching
    // the second.
    if (c.disabled) fixture("system_maintenanceMode_get.out", "Maintenance Mode: Disabled\n");
    EXPECT_EQ(run(false, c.queueMode), 56) << m_output;
    EXPECT_TRUE(printed("Reboot Failed"));
    const std::string message = remote("MessageID");
    if (c.queueMode) {
      EXPECT_EQ(remote("RequestStatus"), "InstalledPendingReboot");
      EXPECT_NE(message.find("SystemNotInMaintenanceMode"), std::string::npos) << message;
    } else {
      EXPECT_EQ(remote("RequestStatus"), "ActivateFailed");
      EXPECT_NE(message.find("RebootError"), std::string::npos) << message;
    }
    const std::string log = m_log.text();
    EXPECT_EQ(log.find("Failed to patch Maintenance mode information") == std::string::npos, true);
    EXPECT_EQ(fileExists(rooted(std::string(kStaging) + "/vantismaintenancemode.log")), true);
    if (!c.disabled) {
      EXPECT_EQ(message.find("SystemNotInMaintenanceMode"), std::string::npos);
    }
  }
}

TEST_F(RebootTest, AuditEventBeforeTheReboot) {
  for (const bool override : {false, true}) {
    SCOPED_TRACE(override);
    reset();
    EXPECT_EQ(run(false, false, override), 34) << m_output;
    const std::string expected =
        override ? "VANTIS is requesting system reboot in order to perform reset server task"
                 : "VANTIS is requesting system reboot";
    // The plain text is also the beginning of the override's text. Without the override a match
    // therefore counts only if reset server task is absent; with it the longer text is enough.
    bool found = false;
    for (const std::string &line : m_sim->events())
      if (BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data")).find(expected) != std::string::npos)
        found = found || override ||
                BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data")).find("reset server task") ==
                    std::string::npos;
    EXPECT_TRUE(found) << expected;
  }
}

// Only the first line of the answer counts, and yes may stand anywhere in it in either letter
// case: "Oh YES please" goes on, an empty first line aborts even with yes on the second. End of
// input aborts too.
TEST_F(RebootTest, Prompt) {
  struct Case {
    const char *input;  // nullptr: standard input at its end
    int result;
  };
  const Case cases[] = {{"yes\n", 34}, {"Oh YES please\n", 34}, {"no\n", 1}, {"\nyes\n", 1}, {nullptr, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input == nullptr ? "end of input" : c.input);
    reset();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (c.input != nullptr) {
      // The answer fits into the pipe's buffer, so writing it before anyone reads does not block.
      ASSERT_GT(::write(fds[1], c.input, std::string(c.input).size()), 0);
    }
    ::close(fds[1]);
    // Kept for the restore below. The write end is closed by now, which gives the reader its end
    // of input.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // std::cin remembers an earlier end of input and would fail the prompt's read at once.
    std::cin.clear();
    const int result = run(true);
    // What the run left unread goes with the pipe (its writer is closed).
    std::cin.clear();
    // Drains the pipe so that the yes left by the fourth case cannot answer the fifth. It must run
    // before the real standard input is back, or it would swallow that.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    // The drain reached the end of input; the state is cleared once the descriptor is restored.
    std::clearerr(stdin);
    std::cin.clear();
    EXPECT_EQ(result, c.result) << m_output;
    EXPECT_TRUE(printed("Ready to activate need to reboot the server proceed with reboot?[yes/no]:"));
    EXPECT_EQ(printed("Activate aborted"), c.result == 1);
    EXPECT_EQ(remote("RequestStatus"), c.result == 34 ? "Activating" : "InstalledPendingReboot");
    EXPECT_EQ(reboots().size(), c.result == 34 ? 1U : 0U);
  }
}

// The refusal with an infrastructure manager present: the message must arrive in the InstallState
// of the stored baseline.
TEST_F(RebootTest, OutsideMaintenanceModeReachesTheManager) {
  ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  put(vantis::test::kBaselineUri,
      "{\"BaselineUri\":\"http://depot/b.iso\",\"InstallType\":\"FirmwareOnly\","
      "\"EnableBxoQueuedUpdates\":false,\"InstallState\":{\"State\":\"InstalledPendingReboot\","
      "\"MessageID\":\"VANTIS.2.9.0.Success\",\"AdditionalMessageIDs\":[]}}");
  QString etag;
  // Initialized again only now, so that it happens with the manager on and its baseline stored.
  m_controller->unInitialize(OS_SETTINGS_NS);
  ASSERT_EQ(m_controller->initialize(OS_SETTINGS_NS, etag, false), 0);
  // The manager's request in the queue mode: no request state written
  // after the refusal, so the message stays.
  setRoot("OperationRequestor", QStringLiteral("QorvaTollis"));
  fixture("system_shutdown_reboot.rc", "1");
  // The bare word counts as outside maintenance mode, like the longer line in RefusedReboot.
  fixture("system_maintenanceMode_get.out", "Disabled\n");
  EXPECT_EQ(run(false, true), 56) << m_output;
  const HSharedPtr baseline = stored(vantis::test::kBaselineUri);
  ASSERT_FALSE(baseline.isNull());
  bool found = false;
  const HSharedPtr state = baseline->gh(QStringLiteral("InstallState"), found);
  ASSERT_FALSE(state.isNull());
  // The baseline began with a Success id, so this text can only come from the run.
  EXPECT_NE(state->gs(QStringLiteral("MessageID"), found).toStdString().find("SystemNotInMaintenanceMode"),
            std::string::npos);
  EXPECT_EQ(m_log.text().find("Failed to patch Maintenance mode information to Tolv"), std::string::npos);
}
