// The report line and the rules of the "User Action Needed" line, over the
// facade stack with local data-set files and the fake ps as service probe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReportTestSupport.h"

using namespace vantis::test;

namespace {

// The expected texts stand here in full instead of being taken from the program, so a changed
// word, blank or quotation mark in the program's wording fails the row that expects it.
const std::string kOffline =
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and \"deployreboot\" "
    "commands are not allowed.";
const std::string kIdleKnown =
    "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is onDemand, "
    "execute any command to update the status";
const std::string kIdleUnknown =
    "To perform the firmware updates import the server to Tollis or use Gandro. If imported into Tollis create a "
    "server profile with a firmware baseline and apply the profile to the server.";
const std::string kNotRunning =
    "Currently VANTIS Service is not running, VANTIS service must be running at the scheduled time for deployment to "
    "happen.";
const std::string kScheduleTollis =
    "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot before "
    "schedule time.";
const std::string kScheduleOther =
    "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeploy/AutoDeployReboot "
    "before schedule time.";
const std::string kOskel =
    "An instance of OSKEL is found to be running. Stage/Deploy operation cannot be performed when OSKEL is running.";
const std::string kExecuteStage =
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
const std::string kWaitingForUser =
    "The update state is waiting for a user triggered action. Provide further instructions from Management Appliance "
    "to allow the update to proceed.";
const std::string kNotSufficient =
    "The current mode of VANTIS is not sufficient to proceed with update. Upgrade the VANTIS mode to proceed.";
const std::string kExecuteDeploy = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
const std::string kExecuteActivate =
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";
// A marker that is no real answer. The loop below puts it into the text before the call, so
// finding it afterwards proves that the call wrote nothing; an empty string could not be told from
// a text that was cleared.
const std::string kUnchanged = "<unchanged>";
// The presence of this ID among the additional messages is how the rows tell the program that the
// update manager is running.
const std::string kOskelId = "VANTIS.2.9.0.OskelRunningInstanceFound";

struct Message {
  std::string id;
  std::vector<std::string> args;
};

// One row of the table: the inputs, spread over two data-set files and the service probe, then the
// expected text and return code. The rows are filled by position, so a field added in the middle
// shifts the values after it, and neighbouring strings would still compile.
struct Rule {
  const char *name;
  const char *state;
  const char *mode;
  const char *subOperation;
  const char *requestor;
  const char *operationMode;
  const char *scheduleStatus;  // "" for no schedule record
  // Written to the root data set even when empty, unlike the schedule status.
  const char *verify;
  bool serviceRunning;
  std::vector<Message> messages;
  const char *messageId;  // the request's own key
  // Handed both to the reading of the fields and to the rule itself. It lets an offline request go
  // on to the rows of its state instead of ending with the offline text.
  bool marrik;
  // The expected text, or kUnchanged where the call must leave the caller's text alone.
  std::string text;
  // 0 also covers a state without a rule, so the code alone does not say that a text was written.
  // 1 is expected where a failed state cannot be explained.
  int result;
};

// Builds the AdditionalMessageIDs array by hand. One message A with the arguments x and y gives
// [{"MessageID":"A","MessageArgs":["x","y"]}], and an empty list gives []. Nothing is escaped, so
// IDs and arguments in the table must not hold quotation marks or backslashes.
std::string messagesJson(const std::vector<Message> &messages) {
  std::string json = "[";
  for (const Message &m : messages) {
    // The text starts as the one character "[", so a size above 1 means that an object has been
    // written and a comma is due.
    if (json.size() > 1) json += ",";
    json += "{\"MessageID\":\"" + m.id + "\",\"MessageArgs\":[";
    // The first argument opens with a quotation mark, later ones with a comma and a quotation
    // mark. Without arguments the brackets stay empty, which is still a valid list.
    for (std::size_t i = 0; i < m.args.size(); ++i) json += (i ? ",\"" : "\"") + m.args[i] + "\"";
    json += "]}";
  }
  return json + "]";
}

class UserActionTest : public ReportTest {};

}  // namespace

// Label and value each have a width of 40: the label is filled with dots, the value with blanks,
// and ": " stands between them. "Mode of Operation" has 17 characters and gets 23 dots; "ondemand"
// has 8 and gets 32 blanks.
TEST_F(UserActionTest, ReportLineFillsToFortyAndNeverCuts) {
  struct Case {
    QString label, value;
    std::string line;
  };
  // Five characters over the width, to show that a long value is printed whole and gets no
  // filling.
  const std::string fortyFive(45, 'v');
  // The rows cover a normal pair, two empty strings, a label and a value over the width, and a
  // label of blanks. The 30 blanks count as label text, so just 10 dots follow them.
  const std::vector<Case> cases = {
      {"Mode of Operation", "ondemand",
       "Mode of Operation.......................: ondemand" + std::string(32, ' ')},
      {"", "", std::string(40, '.') + ": " + std::string(40, ' ')},
      {QString(45, 'L'), "x", std::string(45, 'L') + ": x" + std::string(39, ' ')},
      {"Mode of Operation", QString::fromStdString(fortyFive), "Mode of Operation.......................: " + fortyFive},
      {QString(30, ' '), "libfoo.so", std::string(30, ' ') + std::string(10, '.') + ": libfoo.so" + std::string(31, ' ')},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CQORVAToolsReport::formatReportLine(c.label, c.value).toStdString(), c.line) << c.line;

  // The printed form: one line each, a line of 20 hyphens first on request.
  const std::string path = m_work + "/lines.txt";
  {
    // The block around the report ends its life before the file is read, so the check does not
    // depend on when the report writes out its lines.
    CQORVAToolsReport report(facade(), QString::fromStdString(path), true);
    // The last argument asks for the line of hyphens; the second call passes false and gets none.
    report.displayOneLine("Task Status", "Deploy:Idle", true);
    report.displayOneLine("Baseline URI", "", false);
  }
  // The layout was checked against literal text above, so the expected lines may be built with the
  // same function here. What is tested now is the hyphen line, the order and the line ends.
  EXPECT_EQ(readFile(path), "--------------------\n" +
                                CQORVAToolsReport::formatReportLine("Task Status", "Deploy:Idle").toStdString() +
                                "\n" + CQORVAToolsReport::formatReportLine("Baseline URI", "").toStdString() + "\n");
}

// Drives the rule through files: each row writes the root and settings data sets, sets the service
// probe, lets a new report read them and then asks for the action text.
TEST_F(UserActionTest, TextFollowsStateModeAndMessages) {
  const std::vector<Message> none;
  const std::vector<Message> oskel = {{kOskelId, {}}};
  // The update manager's registry: its IDs are explained from it.
  writeStagingRegistry(
      "\"StageError\":{\"Message\":\"Stage of %1 failed. \",\"Resolution\":\"Free %2 and retry.\"},"
      "\"QuietError\":{\"Message\":\"Quiet.\",\"Resolution\":\"None\"}");
  // Neighbouring rows mostly differ in one input, which shows what decides the text. A running
  // update manager replaces "None" in the staged autodeploy row, but not in the reboot row. In the
  // failed rows, markers are numbered through Message and Resolution together: with the arguments
  // bios.fwpkg and 4 GB, %1 in the message and %2 in the resolution give "Stage of bios.fwpkg
  // failed. Free 4 GB and retry." A FailedDependencyComponent after another ID does not take its
  // place.
  const std::vector<Rule> rules = {
      {"offline in any case without MARRIK", "Staged", "ondemand", "", "OS Administrator", "offline", "", "", true,
       none, "", false, kOffline, 0},
      {"offline with MARRIK follows the state", "Staged", "ondemand", "", "OS Administrator", "Offline", "", "", true,
       none, "", true, kExecuteDeploy, 0},
      {"state in another case has no rule", "idle", "ondemand", "", "Gandro", "", "", "", true, none, "", false,
       kUnchanged, 0},
      {"no state has no rule", "", "ondemand", "", "Gandro", "", "", "", true, none, "", false, kUnchanged, 0},
      {"idle, known requestor", "Idle", "ondemand", "", "gandro", "", "", "", true, none, "", false, kIdleKnown, 0},
      {"idle, administrator", "Idle", "ondemand", "", "OS Administrator", "", "", "", true, none, "", false,
       kIdleUnknown, 0},
      {"missed schedule takes the plain rows", "Scheduled", "ondemand", "", "Gandro", "", "Missed", "", true, none, "",
       false, kExecuteStage, 0},
      {"waiting, service stopped", "Pending", "autodeploy", "", "Gandro", "", "Waiting", "", false, none, "", false,
       kNotRunning, 0},
      {"waiting, Tollis in autostage", "Pending", "autostage", "", "qorvaTOLLIS", "", "Waiting", "", true, none, "",
       false, kScheduleTollis, 0},
      {"waiting, other requestor in autostage", "Pending", "autostage", "", "Gandro", "", "Waiting", "", true, none, "",
       false, kScheduleOther, 0},
      {"waiting, update manager running", "Scheduled", "AutoDeploy", "", "Gandro", "", "Waiting", "", true, oskel, "",
       false, kOskel, 0},
      {"waiting, nothing to do", "Scheduled", "autodeployreboot", "", "Gandro", "", "Waiting", "", true, none, "",
       false, "None", 0},
      {"pending, appliance must allow", "Pending", "autostage", "Deploy", "Gandro", "", "", "", true, none, "", false,
       kWaitingForUser, 0},
      {"pending, stage allowed", "Pending", "autostage", "Stage", "Gandro", "", "", "", true, none, "", false, "None",
       0},
      {"pending, stage allowed, update manager running", "Pending", "autodeploy", "StageDeploy", "Gandro", "", "", "",
       true, oskel, "", false, kOskel, 0},
      {"staging", "Staging", "ondemand", "", "Gandro", "", "", "", true, none, "", false,
       "Staging is in progress and will take several minutes to complete", 0},
      {"staged, autostage may not deploy", "Staged", "autostage", "StageDeploy", "Gandro", "", "", "", true, none, "",
       false, kNotSufficient, 0},
      {"staged, autostage asked to stage", "Staged", "autostage", "Stage", "Gandro", "", "", "", true, none, "", false,
       kExecuteDeploy, 0},
      {"staged, autodeploy ignored", "Staged", "autodeploy", "Ignore", "Gandro", "", "", "", true, none, "", false,
       "None", 0},
      {"staged, autodeploy ignored, update manager running", "Staged", "autodeploy", "Ignore", "Gandro", "", "", "",
       true, oskel, "", false, kOskel, 0},
      {"staged, autodeploy waits for the appliance", "Staged", "autodeploy", "Stage", "Gandro", "", "", "", true, none,
       "", false, kWaitingForUser, 0},
      {"installing", "Installing", "ondemand", "", "Gandro", "", "", "", true, none, "", false,
       "Deploy is in progress, user needs to wait for the operation to complete", 0},
      {"pending reboot, autodeployreboot waits", "InstalledPendingReboot", "autodeployreboot", "StageDeploy", "Gandro",
       "", "", "", true, none, "", false, kWaitingForUser, 0},
      {"pending reboot, autodeploy may not reboot", "InstalledPendingReboot", "autodeploy", "Reboot", "Gandro", "", "",
       "", true, none, "", false, kNotSufficient, 0},
      {"pending reboot, autodeployreboot may reboot", "InstalledPendingReboot", "autodeployreboot", "Reboot",
       "Gandro", "", "", "", true, oskel, "", false, "None", 0},
      {"pending reboot, on demand", "InstalledPendingReboot", "ondemand", "Ignore", "Gandro", "", "", "", true, none, "",
       false, kExecuteActivate, 0},
      {"activating, automatic verify", "Activating", "ondemand", "", "Gandro", "", "", "autoVerify", true, none, "",
       false, "Verification is automatic, user needs to wait until the state moves to Activated", 0},
      {"activating, verify by hand", "Activating", "ondemand", "", "Gandro", "", "", "noAutoVerify", true, none, "",
       false, "Execute verify command after the system gets rebooted", 0},
      {"activating, auto mode", "Activating", "autostage", "", "Gandro", "", "", "autoVerify", true, none, "", false,
       "None", 0},
      {"activating, autodeploy", "Activating", "autodeploy", "", "Gandro", "", "", "autoVerify", true, none, "",
       false, "None", 0},
      {"activating, autodeployreboot, verify by hand", "Activating", "AutoDeployReboot", "", "Gandro", "", "",
       "noAutoVerify", true, none, "", false, "None", 0},
      {"activated", "Activated", "ondemand", "", "Gandro", "", "", "", true, none, "", false,
       "None. Activation is complete and node is updated with the current baseline", 0},
      {"failed, only Success: the request's own key", "InstallFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"VANTIS.2.9.0.Success", {}}}, "InsufficientDiskSpaceDetail", false, "See the update agent log for details.",
       0},
      {"failed, the later of two IDs with its arguments", "StageFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"OSKEL.1.0.StageError", {"a", "b"}}, {"QORVAVANTIS.2.9.0.InsufficientDiskSpaceDetail", {"/var/tmp needs 2 GB"}}},
       "", false, "Insufficient disk space: /var/tmp needs 2 GBSee the update agent log for details.", 0},
      {"failed, update manager's ID from its registry", "ActivateFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"OSKEL.1.0.StageError", {"bios.fwpkg", "4 GB"}}, {"VANTIS.2.9.0.FailedDependencyComponent", {}}}, "", false,
       "Stage of bios.fwpkg failed. Free 4 GB and retry.", 0},
      // An argument is data: a marker inside it is not filled by a later argument, and an
      // argument beyond the text's markers fills nothing.
      {"failed, arguments holding markers stay as given", "StageFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"OSKEL.1.0.StageError", {"a%2b%20c.rpm", "4 GB", "surplus"}}}, "", false,
       "Stage of a%2b%20c.rpm failed. Free 4 GB and retry.", 0},
      {"failed, resolution None gives the message alone", "ScheduleFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"OSKEL.1.0.QuietError", {}}}, "", false, "Quiet.", 0},
      {"failed, key missing in the registry", "StageFailed", "ondemand", "", "Gandro", "", "", "", true,
       {{"VANTIS.2.9.0.NoSuchKey", {}}}, "", false, kUnchanged, 1},
      {"failed, nothing to explain", "InstallFailed", "ondemand", "", "Gandro", "", "", "", true, none, "", false,
       kUnchanged, 1},
  };
  for (const Rule &r : rules) {
    // Adds the row's name to a failure, since the checks below are the same source lines for the
    // whole table.
    SCOPED_TRACE(r.name);
    // The third argument is appended to the members of the root object, which is why it begins
    // with a comma.
    writeRoot(r.requestor, r.mode, std::string(",\"Verify\":\"") + r.verify + "\"");
    // The object stays open here so that the schedule can still be added; the closing brace comes
    // with the write to the file.
    std::string settings = std::string("{\"RequestStatus\":\"") + r.state + "\",\"UpdateSubOperationAllowed\":\"" +
                           r.subOperation + "\",\"OperationMode\":\"" + r.operationMode + "\",\"MessageID\":\"" +
                           r.messageId + "\",\"AdditionalMessageIDs\":" + messagesJson(r.messages);
    // Looks at the first character: an empty status leaves out the whole Schedule record, which is
    // a different input from a record with an empty status.
    if (*r.scheduleStatus)
      settings += std::string(",\"Schedule\":{\"DateTime\":\"2026-03-01T10:30:00Z\",\"ScheduleStatus\":\"") +
                  r.scheduleStatus + "\"}";
    writeLocal("CVANTISSettingsData", settings + "}");
    // Set in each row, because the probe would otherwise keep the answer of the row before.
    serviceRunning(r.serviceRunning);

    // A new report for each row, so no field read for an earlier row can take part in this one.
    CQORVAToolsReport report(facade(), QString(), false);
    // Must come before the question below, which is given just the flag and the text and so has to
    // find state and mode in what was read.
    report.readStatusFields(r.marrik);
    // Reset in each row, or the text of the row before would pass for an answer.
    QString text = QString::fromStdString(kUnchanged);
    EXPECT_EQ(report.getUserActionNeededFromModeAndState(r.marrik, text), r.result);
    EXPECT_EQ(text.toStdString(), r.text);
    // The status line carries the text only on 0.
    bool found = false;
    // The found flag is not checked, so a missing line and an empty one count as the same.
    const std::string line = report.reportContent()->gs("User Action Needed", found).toStdString();
    // The line is expected to hold the text when the call returned 0 and wrote something. A return
    // of 1, or of 0 without a rule, must leave it empty.
    EXPECT_EQ(line, r.result == 0 && r.text != kUnchanged ? r.text : std::string());
  }
}
