// The executor base over the facade stack and bxo-sim: the outcome writer's
// table of request states and codes against what the controller's settings
// and the local copy hold afterwards, the ten additional message records,
// the push to the infrastructure manager with its conflict, and how user
// messages reach the console and the log.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "FailingWritesSupport.h"
#include "LocalWriteFailures.h"
#include "commands/CCommandExecutor.h"

using Strings = std::vector<std::string>;
using vantis::test::kSettingsUri;

namespace {

// The base as an executor that adds nothing of its own.
class ProbeExecutor : public CCommandExecutor {
 public:
  using CCommandExecutor::CCommandExecutor;
  // Only execute is overridden here, so isCommandAllowed stays the base's own, which throws
  // std::runtime_error, as UserMessages checks at its end.
  int execute() override { return 0; }
};

// Supplies the outcome tests with a bare executor and a seeded inventory. The tests drive the
// executor through the facade and then read the controller and the local copy separately, so a
// value that reached only one side shows up.
class OutcomeTest : public vantis::test::ExecutorStackTest {
 protected:
  // Both flags go straight to the executor's constructor. OutcomeTable passes its automatic column
  // as the first, and UserMessages shows that either one keeps a message off the console while it
  // is still logged.
  ProbeExecutor probe(bool first = false, bool second = false) {
    return ProbeExecutor(first, second, facade());
  }
  // Writes the failed-dependency flag and its component list. An empty name gives a component with
  // a version but no ComponentFileName, so the names a.zip, empty and b.zip must come out as the
  // arguments a.zip,b.zip with no gap. It returns void because the ASSERT macro inside needs that,
  // and a failure there leaves only this helper, not the calling test.
  void seedInventory(bool failed, const QStringList &names) {
    HIntentList components;
    for (const QString &name : names) {
      HSharedPtr component = HSharedPtr::create();
      if (!name.isEmpty()) component->amm(QStringLiteral("ComponentFileName"), name);
      component->amm(QStringLiteral("Version"), QStringLiteral("1.0"));
      components.append(component);
    }
    facade().setBool(QORVATOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("HasFailedDependencies"), failed);
    facade().setHIntentList(QORVATOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("FailedDependencyComponents"),
                            components);
    // Reads the flag back, so that a row expecting no dependency message cannot pass merely
    // because the seeding failed.
    ASSERT_EQ(facade().getBool(QORVATOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("HasFailedDependencies")),
              failed);
  }
};

}  // namespace

// Each row resets both sides to known values, makes one setStatusAndMessageID call and compares
// the controller and the local copy with the same expectations. Rows share one fixture, so
// whatever a row can change has to be set again before the next.
TEST_F(OutcomeTest, OutcomeTable) {
  // The fields down to subOperation are the inputs, and the rest is what both sides must hold
  // after the call. The value Before in an expectation means that the call must leave that member
  // untouched.
  struct Case {
    const char *what;
    const char *state;
    RetCode code;
    // Additional codes handed in by the caller. They come ahead of the dependency message: 35 with
    // failed dependencies gives the record for 35 first and then the one for 111.
    QList<RetCode> extra;
    bool automatic;
    // Suppresses the 111 record in the Activated row but not in the InstallFailed one, where the
    // failed dependencies are reported regardless.
    bool skipDependencies;
    bool failedDependencies;
    const char *mode;
    const char *subOperation;
    // Afterwards:
    std::string messageId;
    const char *requestStatus;
    const char *subOperationAfter;
    const char *viaMode;
    // Holds the records that carry an ID, then #10 for the full length of the list including its
    // empty records. The single entry <absent> means that the controller has no such member at
    // all.
    Strings additional;  // on the controller; the local copy holds the same
  };
  // The record expected for failed dependencies: the published ID of code 111, with the names of
  // the seeded components that have one as its arguments.
  const std::string p111 = published(111) + "|a.zip,b.zip";
  // Several rows differ in one input to pin down a condition. Code 82 is added for a missed
  // schedule with AutoDeploy and Stage, or AutoDeployReboot and StageDeploy, but not for
  // AutoDeploy with StageDeploy. Letter case matters for the mode record: Staging sets
  // StagedInOnDemandMode while staging leaves Before, although installfailed and schedulefailed
  // behave like their capitalised forms. Code 1 has no message key, so the status falls to Idle,
  // the message ID stays and even the extra code 35 is dropped.
  const std::vector<Case> cases = {
      {"staged",
       "Staged",
       34,
       {},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       "Success",
       "Staged",
       "Stage",
       "Before",
       {"<absent>"}},
      {"install failed, failed dependencies",
       "InstallFailed",
       7,
       {},
       false,
       false,
       true,
       "OnDemand",
       "Stage",
       "ComponentFailedToDeploy",
       "InstallFailed",
       "Ignore",
       "Before",
       {p111, "#10"}},
      {"a code given and failed dependencies",
       "InstallFailed",
       7,
       {35},
       false,
       false,
       true,
       "OnDemand",
       "Stage",
       "ComponentFailedToDeploy",
       "InstallFailed",
       "Ignore",
       "Before",
       {published(35), p111, "#10"}},
      {"activated, dependencies skipped",
       "Activated",
       34,
       {},
       false,
       true,
       true,
       "OnDemand",
       "Stage",
       "Success",
       "Activated",
       "Ignore",
       "DeployedInOnDemandMode",
       {"<absent>"}},
      {"install failed, the skip flag changes nothing",
       "installfailed",
       7,
       {},
       false,
       true,
       true,
       "OnDemand",
       "Stage",
       "ComponentFailedToDeploy",
       "installfailed",
       "Ignore",
       "Before",
       {p111, "#10"}},
      {"missed schedule in AutoDeploy",
       "ScheduleFailed",
       64,
       {},
       true,
       false,
       false,
       "AutoDeploy",
       "Stage",
       convertRetCodeToMessageID(64).toStdString(),
       "ScheduleFailed",
       "Ignore",
       "Before",
       {published(82), "#10"}},
      {"missed schedule in AutoDeployReboot",
       "schedulefailed",
       64,
       {},
       true,
       false,
       false,
       "autodeployreboot",
       "StageDeploy",
       convertRetCodeToMessageID(64).toStdString(),
       "schedulefailed",
       "Ignore",
       "Before",
       {published(82), "#10"}},
      {"missed schedule in OnDemand",
       "ScheduleFailed",
       64,
       {},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       convertRetCodeToMessageID(64).toStdString(),
       "ScheduleFailed",
       "Ignore",
       "Before",
       {"<absent>"}},
      {"missed schedule, deploy word in AutoDeploy",
       "ScheduleFailed",
       64,
       {},
       true,
       false,
       false,
       "AutoDeploy",
       "StageDeploy",
       convertRetCodeToMessageID(64).toStdString(),
       "ScheduleFailed",
       "Ignore",
       "Before",
       {"<absent>"}},
      {"staging in the automatic run",
       "Staging",
       118,
       {},
       true,
       false,
       false,
       "AutoStage",
       "Stage",
       "LaunchOSKELStaging",
       "Staging",
       "Stage",
       "StagedInAutoMode",
       {"<absent>"}},
      {"staging on demand",
       "Staging",
       118,
       {},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       "LaunchOSKELStaging",
       "Staging",
       "Stage",
       "StagedInOnDemandMode",
       {"<absent>"}},
      {"staging in lower case",
       "staging",
       118,
       {},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       "LaunchOSKELStaging",
       "staging",
       "Stage",
       "Before",
       {"<absent>"}},
      {"installing in the automatic run",
       "Installing",
       119,
       {},
       true,
       false,
       false,
       "AutoDeploy",
       "Stage",
       "LaunchOSKELInstall",
       "Installing",
       "Stage",
       "DeployedInAutoMode",
       {"<absent>"}},
      {"no key, final state",
       "StageFailed",
       1,
       {35},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       "Before",
       "Idle",
       "Ignore",
       "Before",
       {"<absent>"}},
      {"no key, state in progress",
       "Staging",
       1,
       {},
       false,
       false,
       false,
       "OnDemand",
       "Stage",
       "Before",
       "Idle",
       "Stage",
       "Before",
       {"<absent>"}},
  };
  // A leftover record put in the list before every row. Without it, a row expecting <absent> could
  // not tell a list that was removed from one that was never there.
  HSharedPtr stale = HSharedPtr::create();
  stale->amm(QStringLiteral("MessageID"), QStringLiteral("VANTIS.2.9.0.Stale"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from Idle and Before makes a member the call wrote distinguishable from one it
    // skipped, and keeps the previous row's outcome from satisfying this one.
    setSettings("RequestStatus", QStringLiteral("Idle"));
    setSettings("MessageID", QStringLiteral("Before"));
    setSettings("InstallOrStageOccurredViaMode", QStringLiteral("Before"));
    setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.subOperation));
    setRoot("Mode", QString::fromLatin1(c.mode));
    ASSERT_EQ(facade().setHIntentList(QORVATOOLS_SETTINGS_NS, "AdditionalMessageIDs", {stale}), 0);
    seedInventory(c.failedDependencies, {"a.zip", "", "b.zip"});

    ProbeExecutor executor = probe(c.automatic);
    // The call reports failure only for code 1, the code without a message key. Even then it has
    // written the Idle status, which the checks below look for.
    EXPECT_EQ(executor.setStatusAndMessageID(c.state, c.code, c.extra, c.skipDependencies, {}, {}, QString()),
              c.code == 1 ? 1 : 0);
    for (const bool remote : {true, false}) {
      SCOPED_TRACE(remote ? "controller" : "local copy");
      // Reads the same member from either side, so that one set of expectations covers both. The
      // controller is addressed by URI and the local copy by its file's name.
      auto text = [&](const char *member) {
        return remote ? remoteText(kSettingsUri, member) : localText("CVANTISSettingsData", member);
      };
      EXPECT_EQ(text("MessageID"), c.messageId);
      EXPECT_EQ(text("RequestStatus"), c.requestStatus);
      EXPECT_EQ(text("UpdateSubOperationAllowed"), c.subOperationAfter);
      EXPECT_EQ(text("InstallOrStageOccurredViaMode"), c.viaMode);
    }
    EXPECT_EQ(remoteMessages(), c.additional);
    // The two sides show a cleared list differently: the controller lacks the member, while the
    // local copy reads as an empty list. The expectation is translated for that one case and is
    // otherwise identical.
    const Strings localExpected = c.additional == Strings{"<absent>"} ? Strings{} : c.additional;
    EXPECT_EQ(localMessages(), localExpected);
  }
}

// The host copy cannot be written: the call fails and the file stays whole;
// a final outcome still reaches the controller, a run's start is put back
// there so that the request stays as both sides held it.
TEST_F(OutcomeTest, AHostCopyThatCannotBeWritten) {
  // The expected values are the controller's only. The local file is compared as a whole instead,
  // since it must not change in any row.
  struct Case {
    const char *state;
    const char *controllerState;
    const char *controllerMessage;
  };
  // Activated is an outcome and stays on the controller with Success. Installing and Staging are
  // starts, so the controller must be back at the Staged and Before that were seeded, although the
  // same code 34 is passed.
  for (const Case &c : {Case{"Activated", "Activated", "Success"}, Case{"Installing", "Staged", "Before"},
                        Case{"Staging", "Staged", "Before"}}) {
    SCOPED_TRACE(c.state);
    setSettings("RequestStatus", QStringLiteral("Staged"));
    setSettings("MessageID", QStringLiteral("Before"));
    // Empties the record of failed writes, so that the search at the end of the row finds only
    // failures caused by this call.
    vantis::takeWriteFailures();
    const std::string before = vantis::test::readFile(localPath("CVANTISSettingsData"));
    ProbeExecutor executor = probe();
    int result = 0;
    {
      // Writes fail only while this object lives. The inner block ends it before the checks and
      // before the next row's seeding, which has to write the local copy again.
      vantis::test::FailingWrites full;
      result = executor.setStatusAndMessageID(c.state, 34, {}, false, {}, {}, QString());
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), c.controllerState);
    EXPECT_EQ(remoteText(kSettingsUri, "MessageID"), c.controllerMessage);
    EXPECT_EQ(vantis::test::readFile(localPath("CVANTISSettingsData")), before);
    EXPECT_TRUE(localSynced("CVANTISSettingsData")) << "an older copy marked unsent would win the next sync";
    // The failed write must also be recorded under the path of the settings copy. Other paths may
    // be in the list as well, so one match is enough.
    bool noted = false;
    for (const vantis::WriteFailure &failure : vantis::takeWriteFailures())
      noted = noted || failure.path.toStdString() == localPath("CVANTISSettingsData");
    EXPECT_TRUE(noted);
  }
}

// A controller that fails every call: a failure outcome is kept in the
// local copy, marked for the next command to publish; a run's start is put
// back there, so that no start is left that no run owns.
TEST_F(OutcomeTest, AnOutcomeTheControllerCannotTake) {
  // Only the local side is listed, because the controller refuses everything during the call. Code
  // 40 is expected to appear as VirtualMediaMountingFailed, whereas the start must leave no trace
  // of code 34.
  struct Case {
    const char *state;
    RetCode code;
    const char *localState;
    const char *localMessage;
  };
  for (const Case &c : {Case{"StageFailed", 40, "StageFailed", "VirtualMediaMountingFailed"},
                        Case{"Installing", 34, "Staged", "Before"}}) {
    SCOPED_TRACE(c.state);
    setSettings("RequestStatus", QStringLiteral("Staged"));
    setSettings("MessageID", QStringLiteral("Before"));
    // The count is set far higher than one outcome needs, so that the fault lasts until it is
    // cleared explicitly and a repeated request cannot slip through.
    ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=1000000"));
    ProbeExecutor executor = probe();
    EXPECT_NE(executor.setStatusAndMessageID(c.state, c.code, {}, false, {}, {}, QString()), 0);
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
    EXPECT_EQ(localText("CVANTISSettingsData", "RequestStatus"), c.localState);
    EXPECT_EQ(localText("CVANTISSettingsData", "MessageID"), c.localMessage);
    // The mark is expected in both rows, even for the start that was put back to Staged: the copy
    // counts as unsent whether or not its values ended up where they began.
    EXPECT_FALSE(localSynced("CVANTISSettingsData"));
    // Clears the unsent mark by hand, so that the next row starts from a copy that counts as
    // agreeing with the controller.
    setSynced("CVANTISSettingsData", true);
  }
}

// The host copy cannot be written and the controller fails too: the outcome
// is kept by neither side, so it is not read back either. The next write
// that succeeds in this process leaves both sides agreeing on what they held.
// One the controller took is read back, also by a copy holding unsent changes.
TEST_F(OutcomeTest, AnOutcomeNeitherSideTookIsNotWrittenLater) {
  setSettings("RequestStatus", QStringLiteral("Staged"));
  // The copy is marked unsent before the outcome is written. This is the harder case for reading
  // back, as the local file still says Staged and claims to be the newer side.
  setSynced("CVANTISSettingsData", false);
  {
    ProbeExecutor executor = probe();
    vantis::test::FailingWrites full;
    EXPECT_NE(executor.setStatusAndMessageID("Activated", 34, {}, false, {}, {}, QString()), 0);
    // The local write failed, so the file cannot be the source of this answer. The facade must
    // return the Activated that the controller accepted, despite the unsent mark.
    EXPECT_EQ(facade().getString(QORVATOOLS_SETTINGS_NS, "RequestStatus").toStdString(), "Activated");
  }
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "Activated");
  // Ends the first half. The second half needs a copy that is not marked unsent before it makes
  // both sides fail.
  setSynced("CVANTISSettingsData", true);

  setSettings("RequestStatus", QStringLiteral("Staged"));
  setSettings("MessageID", QStringLiteral("Before"));
  // This executor is created before the faults begin and lives to the end of the test, so the
  // later reads and the later write happen in the same process with the executor still present.
  ProbeExecutor executor = probe();
  ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=1000000"));
  {
    vantis::test::FailingWrites full;
    EXPECT_NE(executor.setStatusAndMessageID("Activated", 34, {}, false, {}, {}, QString()), 0);
  }
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  vantis::takeWriteFailures();
  // With both sides refusing, the read must give the old Staged. An Activated here would mean that
  // the process still held an outcome which neither side stored.
  EXPECT_EQ(facade().getString(QORVATOOLS_SETTINGS_NS, "RequestStatus").toStdString(), "Staged");

  // An unrelated member is written on purpose. If the lost outcome were still waiting somewhere in
  // the process, this first successful write would carry it along, and the checks below would find
  // Activated or Success instead of Staged and Before.
  ASSERT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "InstallOrStageOccurredViaMode", "Later"), 0);
  for (const bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "controller" : "local copy");
    auto text = [&](const char *member) {
      return remote ? remoteText(kSettingsUri, member) : localText("CVANTISSettingsData", member);
    };
    EXPECT_EQ(text("RequestStatus"), "Staged");
    EXPECT_EQ(text("MessageID"), "Before");
  }
}

// Covers the fixed length of ten from three directions: exactly ten codes, a single code padded
// with empty records, and more candidates than places, where the tail is cut off.
TEST_F(OutcomeTest, TenRecordsWithControllerAndManagerIds) {
  QList<RetCode> codes;
  for (RetCode code : {7, 35, 36, 37, 38, 39, 40, 41, 43, 117}) codes.append(code);
  // Alone, the codes take all ten places; a short list is filled with empty IDs.
  HIntentList records = CCommandExecutor::getAdditionalMessageIdsPtr(codes, {{"x"}}, QString());
  // Arguments are matched to codes by position. The one argument list given belongs to code 7,
  // which therefore reads as its ID with |x, while the last code, 117, has no arguments.
  ASSERT_EQ(records.size(), 10);
  // Confirms what the helper returns for an object without the list, since other tests rely on
  // <absent> to mean exactly that.
  EXPECT_EQ(messages(HSharedPtr::create()), Strings{"<absent>"});
  HSharedPtr holder = HSharedPtr::create();
  holder->amm(QStringLiteral("AdditionalMessageIDs"), records, true);
  Strings all = messages(holder);
  EXPECT_EQ(all.front(), published(7) + "|x");
  EXPECT_EQ(all.at(9), published(117));
  holder->amm(QStringLiteral("AdditionalMessageIDs"),
              CCommandExecutor::getAdditionalMessageIdsPtr({7}, {{}}, QString()), true);
  EXPECT_EQ(messages(holder), (Strings{published(7), "#10"}));

  // The controller's last error and the update manager's ID leave 8 places.
  CRISAdapter::Bxomsgid = QStringLiteral("Base.1.0.InternalError");
  ProbeExecutor executor = probe();
  // Ten codes compete for the places left by two leading IDs, so 7 through 41 fit and the last
  // two, 43 and 117, are dropped. The order is fixed too: the controller's error first, then the
  // manager's ID, then the codes as given.
  EXPECT_EQ(executor.setStatusAndMessageID("InstallFailed", 7, codes, false, {}, {}, "OSKEL.1.0.Failed"), 0);
  Strings expected = {"Base.1.0.InternalError", "OSKEL.1.0.Failed"};
  for (int i = 0; i < 8; ++i) expected.push_back(published(codes.at(i)));
  expected.push_back("#10");
  EXPECT_EQ(remoteMessages(), expected);
  EXPECT_EQ(localMessages(), expected);
  EXPECT_TRUE(logHas("OSKELadditionalMessageID = OSKEL.1.0.Failed"));
}

TEST_F(OutcomeTest, AdditionalMessagesAloneAndGranularMessage) {
  ProbeExecutor executor = probe();
  // The request counts start from zero here, so that the next checks prove the empty list was
  // turned down without any PATCH or PUT being sent.
  clearCount();
  EXPECT_EQ(executor.setAdditionalMessageID({}), 1);
  EXPECT_EQ(count("method=PATCH"), 0);
  EXPECT_EQ(count("method=PUT"), 0);

  EXPECT_EQ(executor.setAdditionalMessageID({35, 36}), 0);
  // Over the empty list of the initial values.
  EXPECT_EQ(remoteMessages(), (Strings{published(35), published(36), "#10"}));

  // A granular message replaces the list rather than adding to it: the records for 35 and 36
  // written just before are gone, and one record followed by empty ones remains.
  executor.setGranularMessage(121, "a.zip,b.zip", true);
  EXPECT_EQ(remoteMessages(), (Strings{published(121) + "|a.zip,b.zip", "#10"}));
  EXPECT_TRUE(logHas("Granular status update  is : " + published(121)));
  executor.setGranularMessage(121, "a.zip,b.zip", false);
  bool found = false;
  // Reads the record itself, because the number of arguments is the point: with false the text
  // must stay one argument, comma included. The null check comes first since value(0) yields a
  // null pointer when the list is empty.
  const HSharedPtr first = stored(kSettingsUri)->ghl("AdditionalMessageIDs", found).value(0);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first->gsl("MessageArgs", found), QStringList{"a.zip,b.zip"});
}

// Runs the same call twice against the manager's settings. The first finds them as they were last
// read and succeeds. The second finds them changed since, and must end the request instead of
// overwriting the newer one.
TEST_F(OutcomeTest, PushReportsAChangedManagerRequest) {
  ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  // The percent sign stands in for the state and is the only one in the text, which is why
  // withState can replace the first it finds. It works on a copy, so the template serves all three
  // states.
  const std::string baseline =
      "{\"BaselineUri\":\"http://depot/b.iso\",\"InstallType\":\"FirmwareOnly\","
      "\"EnableBxoQueuedUpdates\":false,\"InstallState\":{\"State\":\"%\","
      "\"MessageID\":\"VANTIS.2.9.0.Success\",\"AdditionalMessageIDs\":[]}}";
  auto withState = [&](const std::string &state) {
    std::string text = baseline;
    return text.replace(text.find('%'), 1, state);
  };
  put(vantis::test::kBaselineUri, withState("Installing"));
  setRoot("OperationRequestor", QStringLiteral("QorvaTollis"));
  setSettings("RequestStatus", QStringLiteral("Installing"));
  QString etag;
  // Drops the settings held by the controller object and reads them again, so that what it holds
  // matches the Installing just put into the simulator.
  m_controller->unInitialize(OS_SETTINGS_NS);
  ASSERT_EQ(m_controller->initialize(OS_SETTINGS_NS, etag, false), 0);

  // Unchanged, the state reaches the manager's copy.
  {
    ProbeExecutor executor = probe();
    EXPECT_EQ(executor.setStatusAndMessageID("Installing", 119, {}, false, {}, {}, QString()), 0);
  }
  // The manager asks anew meanwhile: the request in progress is given up.
  put(vantis::test::kBaselineUri, withState("Pending"));
  // Only Pending is read in. The Uninitialized put afterwards is not, so the object holds Pending
  // while the simulator answers Uninitialized, and that difference is what the next call has to
  // notice.
  m_controller->unInitialize(OS_SETTINGS_NS);
  ASSERT_EQ(m_controller->initialize(OS_SETTINGS_NS, etag, false), 0);
  put(vantis::test::kBaselineUri, withState("Uninitialized"));
  vantis::test::StdoutCapture out;
  {
    ProbeExecutor executor = probe();
    // The return value 17 marks the conflict. The Installing passed in must not survive it: both
    // sides end at InstallFailed.
    EXPECT_EQ(executor.setStatusAndMessageID("Installing", 119, {}, false, {}, {}, QString()), 17);
  }
  EXPECT_NE(out.text().find("Operation request was changed unexpectedly while processing previous request"),
            std::string::npos);
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "InstallFailed");
  // The local copy is refreshed from the controller after the push.
  EXPECT_EQ(localText("CVANTISSettingsData", "RequestStatus"), "InstallFailed");
}

TEST_F(OutcomeTest, UserMessages) {
  // The two flags are the executor's constructor flags, and printed and logged say where the
  // message must appear. An empty logged text means that the log must not grow at all.
  struct Case {
    const char *text;
    bool first;
    bool second;
    CCommandExecutor::MsgType kind;
    bool printed;
    const char *logged;  // "" : not logged
  };
  const Case cases[] = {
      {"", false, false, CCommandExecutor::MSG_ERROR, false, ""},
      {"  shown   and\tlogged ", false, false, CCommandExecutor::MSG_INFO, true, "[INFO]"},
      {"automatic run", true, false, CCommandExecutor::MSG_ERROR, false, "[ERROR]"},
      {"imported quietly", false, true, CCommandExecutor::MSG_WARNING, false, "[WARN]"},
      {"console only", false, false, CCommandExecutor::MSG_CONSOLE_ONLY, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The expected text has its outer blanks removed and inner runs of whitespace reduced to one
    // space, so the second row must come out as "shown and logged" in both places.
    const std::string shown = QString::fromLatin1(c.text).simplified().toStdString();
    // For a message that must not be logged there is no level to search for, so a bare bracket is
    // counted instead, which would catch an entry of whatever level.
    const std::string marker = *c.logged != 0 ? std::string(c.logged) : std::string("[");
    // Counts are compared with those taken beforehand because the log already holds entries from
    // the setup and from earlier rows. An empty text is not searched for, as it would match
    // everywhere.
    const std::size_t before = shown.empty() ? 0 : logCount(shown);
    const std::size_t markersBefore = logCount(marker);
    vantis::test::StdoutCapture out;
    ProbeExecutor executor = probe(c.first, c.second);
    executor.printUserMessage(c.text, true, true, c.kind, 0);
    // Compares the whole captured output, not just a part of it, so that a prefix, a second line
    // or a missing line end would also fail.
    EXPECT_EQ(out.text(), c.printed ? shown + "\n" : std::string());
    if (*c.logged != 0) {
      EXPECT_EQ(logCount(shown), before + 1);
      EXPECT_EQ(logCount(marker), markersBefore + 1);
    } else {
      EXPECT_EQ(logCount(marker), markersBefore);
    }
  }
  ProbeExecutor executor = probe();
  EXPECT_THROW(executor.isCommandAllowed(), std::runtime_error);
}
