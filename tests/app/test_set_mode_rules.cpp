// The set executor's refusals and mode changes over the facade stack and
// bxo-sim: the mode rule for every current mode, requested mode and request
// state with the self-update exception; the service change, the transition
// text, the automatic-mode flag and the audit event in the controller's
// event log; and the per-key refusals with their exact messages.

#include <string>
#include <vector>

#include "SetTestSupport.h"

using vantis::test::SetRecords;

namespace {

const char *const kModes[] = {"OnDemand", "AutoStage", "AutoDeploy", "AutoDeployReboot"};
const char *const kStates[] = {"Idle",
                               "Pending",
                               "Staging",
                               "Staged",
                               "StageFailed",
                               "Installing",
                               "InstalledPendingReboot",
                               "InstallFailed",
                               "Activating",
                               "ActivateFailed",
                               "Activated",
                               "ScheduleFailed",
                               "Scheduled"};

// Which states allow the change, one character per state of kStates: "Y"
// allowed, "." refused.
struct ModeRow {
  const char *current;
  const char *requested;
  const char *allowed;
};
const char kAll[] = "YYYYYYYYYYYYY";
const char kNotBusy[] = "YY.YY.YY.YYYY";
const ModeRow kModeRows[] = {
    {"OnDemand", "OnDemand", kAll},
    {"OnDemand", "AutoStage", kNotBusy},
    {"OnDemand", "AutoDeploy", kNotBusy},
    {"OnDemand", "AutoDeployReboot", kNotBusy},
    {"AutoStage", "OnDemand", "YY.YYYYYYYYYY"},
    {"AutoStage", "AutoStage", kAll},
    {"AutoStage", "AutoDeploy", kAll},
    {"AutoStage", "AutoDeployReboot", kAll},
    {"AutoDeploy", "OnDemand", "YY..Y.YY.YYYY"},
    {"AutoDeploy", "AutoStage", "YY..Y.YY.YYYY"},
    {"AutoDeploy", "AutoDeploy", kAll},
    {"AutoDeploy", "AutoDeployReboot", "YY..Y.YY.YYYY"},
    {"AutoDeployReboot", "OnDemand", "YY..Y..Y.YYYY"},
    {"AutoDeployReboot", "AutoStage", "YY..Y..Y.YYYY"},
    {"AutoDeployReboot", "AutoDeploy", "YY..Y..Y.YYYY"},
    {"AutoDeployReboot", "AutoDeployReboot", kAll},
};

class SetRulesTest : public vantis::test::SetExecutorTest {
 protected:
  // Asks the check alone, with the console captured.
  bool modeAllowed(const char *requested) {
    const QSharedPointer<CSetCommandExecutor> set = executor({}, false);
    vantis::test::StdoutCapture out;
    const bool allowed = set->isModeChangeAllowed(QString::fromLatin1(requested));
    m_output = out.text();
    return allowed;
  }
  // The per-key check of a fresh executor that has already met the records.
  bool keyAllowed(int keyId, const char *value, const SetRecords &before = {}) {
    const QSharedPointer<CSetCommandExecutor> set = executor(before, true);
    if (!before.empty()) {
      vantis::test::StdoutCapture quiet;
      set->execute();
    }
    vantis::test::StdoutCapture out;
    const bool allowed = set->isCommandAllowed(keyId, QString::fromLatin1(value));
    m_output = out.text();
    return allowed;
  }
  // The texts of the audit events in the controller's event log, without
  // the hand-overs of buffered log entries (those start with their category).
  std::vector<std::string> auditEvents() const {
    std::vector<std::string> texts;
    for (const std::string &event : events()) {
      if (event.empty() || event.front() == '\0') continue;
      const std::size_t start = event.find('\0');
      if (start == std::string::npos) continue;
      std::string text = event.substr(start + 1);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      texts.push_back(text);
    }
    return texts;
  }
  // A task-queue entry on the controller, seen by a new stack's update-mode check.
  void queueEntry() {
    put("/redfish/v1/UpdateService/UpdateTaskQueue/1/",
        R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1/","Name":"fw","Filename":"fw.bin",)"
        R"("State":"Pending","Command":"ApplyUpdate","UpdatableBy":["Bmc"]})");
    build();
    facade().checkUpdateMode();
    ASSERT_TRUE(facade().isBxoTaskQueueNonEmpty());
  }
};

TEST_F(SetRulesTest, ModeRuleForEveryModeAndState) {
  for (const bool selfUpdate : {false, true}) {
    setRootFlag("IsSelfUpdate", selfUpdate);
    for (std::size_t s = 0; s < std::size(kStates); ++s) {
      setSettings("RequestStatus", QString::fromLatin1(kStates[s]));
      for (const ModeRow &row : kModeRows) {
        SCOPED_TRACE(std::string(row.current) + " -> " + row.requested + " in " + kStates[s] +
                     (selfUpdate ? " (self update)" : ""));
        setRoot("Mode", QString::fromLatin1(row.current));
        // The program's own update carries any change through its install.
        const bool expected =
            row.allowed[s] == 'Y' || (selfUpdate && std::string(kStates[s]) == "Installing");
        EXPECT_EQ(modeAllowed(row.requested), expected);
        const std::string warning = std::string("Mode cannot be set from ") + row.current + " to " +
                                    row.requested + " in the " + kStates[s] + " state\n";
        EXPECT_EQ(m_output, expected ? "" : warning);
      }
    }
  }
  // Words are compared without regard to case; the warning names them as stored and asked.
  setRootFlag("IsSelfUpdate", false);
  setSettings("RequestStatus", "staging");
  setRoot("Mode", "ondemand");
  EXPECT_TRUE(modeAllowed("ONDEMAND"));
  EXPECT_FALSE(modeAllowed("autostage"));
  EXPECT_EQ(m_output, "Mode cannot be set from ondemand to autostage in the staging state\n");
  // A mode the rule does not know changes only from an idle request.
  setRoot("Mode", "Legacy");
  EXPECT_FALSE(modeAllowed("AutoStage"));
  setSettings("RequestStatus", "Idle");
  EXPECT_TRUE(modeAllowed("AutoStage"));
}

TEST_F(SetRulesTest, ARefusedModeChangeEndsWith15AndStoresNothing) {
  setRoot("Mode", "OnDemand");
  setSettings("RequestStatus", "Staging");
  EXPECT_EQ(run({{"MODE", "AutoStage"}}), 15);
  EXPECT_EQ(m_output, "Mode cannot be set from OnDemand to AutoStage in the Staging state\n");
  EXPECT_EQ(rootMember("Mode"), "OnDemand");
  EXPECT_EQ(m_register->runs, 0);
  EXPECT_TRUE(auditEvents().empty());
}

// Each change from an idle request: the texts, the service step, the
// transition text logged and posted as an audit event, and the
// automatic-mode flag.
TEST_F(SetRulesTest, ModeChangesAndTheServiceTheyAskFor) {
  struct Case {
    const char *current;
    const char *serviceState;
    const char *requested;
    const char *text;        // printed (the root text ends with the message's own line feed)
    const char *service;     // "register", "deregister" or ""
    const char *transition;  // "" for none
    int automatic;           // the flag afterwards; -1 left as it was
  };
  const char kToAuto[] = "VANTIS's mode of operation is changing from OnDemand to Automatic";
  const char kToDemand[] = "VANTIS's mode of operation is changing from Automatic to OnDemand";
  const Case cases[] = {
      {"OnDemand", "Running", "OnDemand", "Mode already set to OnDemand\n", "", "", -1},
      {"OnDemand", "Disabled", "ondemand", "Mode already set to ondemand\n", "", "", -1},
      {"OnDemand", "Disabled", "AutoStage", "Set Mode: AutoStage\nService will be registered and started\n",
       "register", kToAuto, 1},
      {"ondemand", "Running", "autodeploy", "Set Mode: autodeploy\nService will be registered and started\n",
       "register", kToAuto, 1},
      {"OnDemand", "Running", "AutoDeployReboot",
       "Set Mode: AutoDeployReboot\nService will be registered and started\n", "register", kToAuto, 1},
      {"AutoStage", "Running", "OnDemand", "Set Mode: OnDemand\nService will be stopped and unregistered\n",
       "deregister", kToDemand, 0},
      {"AutoDeploy", "Disabled", "OnDemand", "Set Mode: OnDemand\nService will be stopped and unregistered\n",
       "deregister", kToDemand, 0},
      {"AutoDeployReboot", "Running", "ONDEMAND",
       "Set Mode: ONDEMAND\nService will be stopped and unregistered\n", "deregister", kToDemand, 0},
      {"AutoStage", "Running", "AutoStage", "Mode already set to AutoStage\n", "", "", -1},
      {"AutoStage", "Disabled", "autostage", "", "register", "", 1},
      {"AutoDeploy", "Disabled", "AutoDeploy", "", "register", "", 1},
      {"AutoDeployReboot", "Running", "AutoDeployReboot", "Mode already set to AutoDeployReboot\n", "", "",
       -1},
      {"AutoStage", "Running", "AutoDeploy", "Set Mode: AutoDeploy\n\n", "", "", -1},
      {"AutoDeploy", "Running", "AutoDeployReboot", "Set Mode: AutoDeployReboot\n\n", "", "", -1},
      {"AutoDeployReboot", "Running", "AutoStage", "Set Mode: AutoStage\n\n", "", "", -1},
      {"AutoStage", "Disabled", "AutoDeployReboot",
       "Set Mode: AutoDeployReboot\nService will be registered and started\n", "register",
       "VANTIS's mode of operation is changing from AutoStage to AutoDeployReboot", 1},
      {"AutoDeploy", "Disabled", "AutoStage", "Set Mode: AutoStage\nService will be registered and started\n",
       "register", "VANTIS's mode of operation is changing from AutoDeploy to AutoStage", 1},
      {"AutoDeployReboot", "disabled", "AutoDeploy",
       "Set Mode: AutoDeploy\nService will be registered and started\n", "register",
       "VANTIS's mode of operation is changing from AutoDeployReboot to AutoDeploy", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.current) + " (" + c.serviceState + ") -> " + c.requested);
    setRoot("Mode", QString::fromLatin1(c.current));
    setRoot("ServiceState", QString::fromLatin1(c.serviceState));
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    const std::size_t transitionsBefore = logCount("mode of operation is changing");
    for (const bool startAutomatic : {false, true}) {
      CGlobal::isAuto = startAutomatic;
      if (startAutomatic) {
        // Once more from the other flag, back from where the first run left the mode.
        setRoot("Mode", QString::fromLatin1(c.current));
        ASSERT_TRUE(m_sim->controlOk("events-clear"));
      }
      EXPECT_EQ(run({{"MODE", c.requested}}), 0) << m_output;
      EXPECT_EQ(m_output, c.text);
      EXPECT_EQ(m_register->runs, std::string(c.service) == "register" ? 1 : 0);
      EXPECT_EQ(m_deregister->runs, std::string(c.service) == "deregister" ? 1 : 0);
      EXPECT_EQ(CGlobal::isAuto, c.automatic < 0 ? startAutomatic : c.automatic == 1);
      // A mode in force keeps its spelling.
      const bool changed = std::string(c.text).rfind("Set Mode", 0) == 0;
      EXPECT_EQ(rootMember("Mode"), changed ? c.requested : c.current);
      EXPECT_EQ(auditEvents(),
                *c.transition != '\0' ? std::vector<std::string>{c.transition} : std::vector<std::string>{});
    }
    EXPECT_EQ(logCount("mode of operation is changing"), transitionsBefore + (*c.transition != '\0' ? 2 : 0));
  }
  // The transition text is logged with the audit category of the mode change.
  EXPECT_TRUE(logHas("VANTIS's mode of operation is changing from OnDemand to Automatic"));
}

TEST_F(SetRulesTest, TheServiceStepsResultIsTheCommandsAndNoBackupFollowsAFailure) {
  setRoot("Mode", "OnDemand");
  m_registerResult = 7;
  EXPECT_EQ(run({{"MODE", "AutoDeploy"}}), 7);
  EXPECT_EQ(m_register->runs, 1);
  EXPECT_EQ(rootMember("Mode"), "AutoDeploy");
  EXPECT_FALSE(backupWritten());
  m_deregisterResult = 0;
  EXPECT_EQ(run({{"MODE", "OnDemand"}}), 0);
  EXPECT_EQ(m_deregister->runs, 1);
  EXPECT_TRUE(backupWritten());
}

struct RefusalCase {
  const char *name;
  int keyId;
  const char *value;
  const char *state;
  const char *requestor;
  SetRecords before;  // records met earlier in the same (imported) list
  bool allowed;
  const char *message;  // printed; "" for none
};

TEST_F(SetRulesTest, PerKeyRefusalsAndTheirMessages) {
  const char kTollis[] =
      "Failed to set Baseline URI: Server is under Tollis control, Baseline URI cannot be changed. Contact "
      "your "
      "Tollis administrator to change baseline\n";
  const SetRecords selfUpdate = {{"ISSELFUPDATE", "true"}};
  const RefusalCase cases[] = {
      {"STAGINGDIRECTORY while Pending", 3, "/srv/s", "Pending", "OS Administrator", {}, true, ""},
      {"STAGINGDIRECTORY while Staged", 3, "/srv/s", "Staged", "OS Administrator", {}, true, ""},
      {"STAGINGDIRECTORY while Activating",
       3,
       "/srv/s",
       "Activating",
       "OS Administrator",
       {},
       false,
       "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be "
       "changed in "
       "this state.\n"},
      {"STAGINGDIRECTORY while Installing",
       3,
       "/srv/s",
       "installing",
       "OS Administrator",
       {},
       false,
       "Failed to set StagingDirectory: Current deploy status is installing. Staging directory cannot be "
       "changed in "
       "this state.\n"},
      {"FORCE while Staging",
       4,
       "ALL",
       "Staging",
       "OS Administrator",
       {},
       false,
       "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"},
      {"FORCE while Installing", 4, "ALL", "Installing", "OS Administrator", {}, true, ""},
      {"OPTIONALCOMPONENTS while Staging",
       6,
       "SNMP",
       "Staging",
       "OS Administrator",
       {},
       false,
       "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging state\n"},
      {"BASELINEURI while Staging",
       10,
       "None",
       "Staging",
       "OS Administrator",
       {},
       false,
       "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
      {"BASELINEURI from Gandro", 10, "None", "Idle", "Gandro", {}, true, ""},
      {"BASELINEURI under Tollis", 10, "None", "Idle", "QORVATollis", {}, false, kTollis},
      {"BASELINEURI under Tollis after ISSELFUPDATE=true", 10, "None", "Idle", "QORVATollis", selfUpdate,
       true, ""},
      {"STAGERETRYCOUNT while Staging", 12, "3", "Staging", "OS Administrator", {}, false, ""},
      {"STAGERETRYCOUNT while Staged", 12, "3", "Staged", "OS Administrator", {}, true, ""},
      {"INSTALLSTAGEOCCURREDMODE while Installing",
       21,
       "None",
       "Installing",
       "OS Administrator",
       {},
       false,
       ""},
      {"INSTALLSTAGEOCCURREDMODE while Staged", 21, "None", "Staged", "OS Administrator", {}, true, ""},
      {"ENABLEBXOQUEUEDUPDATES from the administrator", 24, "true", "Idle", "OS Administrator", {}, true, ""},
      {"ENABLEBXOQUEUEDUPDATES while Pending",
       24,
       "true",
       "Pending",
       "OS Administrator",
       {},
       false,
       "Setting enable Bxo queued update flag is not allowed in state Pending\n"},
      {"ENABLEBXOQUEUEDUPDATES under Tollis",
       24,
       "true",
       "Idle",
       "QORVATollis",
       {},
       false,
       "Setting enable Bxo queued update flag is not allowed when system is under QORVATollis control. "
       "Contact "
       "your Tollis administrator to change the flag\n"},
      {"ENABLEBXOQUEUEDUPDATES from Gandro",
       24,
       "false",
       "Idle",
       "Gandro",
       {},
       false,
       "Setting enable Bxo queued update flag is not allowed in state Idle\n"},
      {"BXOCERTIFICATE", 28, "/root/cert.pem", "Idle", "OS Administrator", {}, false, ""},
      {"key id 0", 0, "x", "Idle", "OS Administrator", {}, false, ""},
      {"key id 30", 30, "x", "Idle", "OS Administrator", {}, false, ""},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setRoot("OperationRequestor", QString::fromLatin1(c.requestor));
    EXPECT_EQ(keyAllowed(c.keyId, c.value, c.before), c.allowed);
    EXPECT_EQ(m_output, c.message);
  }
  // The keys that are never refused, in the busiest state.
  setSettings("RequestStatus", "Staging");
  setRoot("OperationRequestor", "QORVATollis");
  for (const int keyId : {1, 5, 7, 8, 9, 11, 13, 23, 25, 26, 27, 29}) {
    EXPECT_TRUE(keyAllowed(keyId, "x")) << keyId;
    EXPECT_EQ(m_output, "") << keyId;
  }
  // The internal keys open only after ISSELFUPDATE=true.
  for (const int keyId : {14, 15, 16, 17, 18, 19, 20, 22}) {
    EXPECT_FALSE(keyAllowed(keyId, "x")) << keyId;
    EXPECT_TRUE(keyAllowed(keyId, "x", selfUpdate)) << keyId;
  }
  // The refusal of key 21 is logged only.
  EXPECT_TRUE(logHas("Failed to set StageDeployOccuredViaMode"));
}

TEST_F(SetRulesTest, ABaselineWaitsForAnEmptyControllerQueue) {
  queueEntry();
  setSettings("RequestStatus", "Idle");
  EXPECT_TRUE(keyAllowed(10, "None"));
  EXPECT_EQ(m_output, "");
  EXPECT_FALSE(keyAllowed(10, "https://depot/b.iso"));
  EXPECT_EQ(m_output, "Set baselineuri can be set only when Bxo task queue is empty\n");
  // Through the run: refused, nothing stored, the result says so.
  EXPECT_EQ(run({{"BASELINEURI", "https://depot/b.iso"}}), 15);
  EXPECT_EQ(setting("UriBaseline"), "None");
}

TEST_F(SetRulesTest, RequestStateChangedEarlierInTheListDoesNotOpenARefusal) {
  setSettings("RequestStatus", "Staging");
  EXPECT_EQ(run({{"ISSELFUPDATE", "true"}, {"REQUESTSTATUS", "Idle"}, {"FORCE", "ALL"}}, true), 0);
  EXPECT_EQ(setting("RequestStatus"), "Idle");
  EXPECT_TRUE(printed("Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"));
  EXPECT_FALSE(nestedFlag("InstallationOptions", "Downgrade"));
}

TEST_F(SetRulesTest, AValueThatFailsTheBaselineCheckIsRefusedWith16) {
  EXPECT_EQ(run({{"BASELINEURI", "https://depot/b.img"}}), 16);
  EXPECT_EQ(m_output, "Argument value provided is invalid 10\n");
  EXPECT_EQ(setting("UriBaseline"), "None");
  for (const char *value : {"None", "none", "HTTP://d/b.ISO", "https://d/b.iso"})
    EXPECT_TRUE(CSetCommandExecutor::isArgumentsValueValid(10, QString::fromLatin1(value))) << value;
  for (const char *value : {"", "ftp://d/b.iso", "https://d/b.iso.txt", "d/b.iso"})
    EXPECT_FALSE(CSetCommandExecutor::isArgumentsValueValid(10, QString::fromLatin1(value))) << value;
  EXPECT_TRUE(CSetCommandExecutor::isArgumentsValueValid(3, QString()));
}

}  // namespace
