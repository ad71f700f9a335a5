// The controller data-set records: what each class is at construction, how
// it copies and converts, and the validity rules of the root, settings and
// infrastructure-manager task-settings records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CaptureSupport.h"
#include "records/CBXOTaskQueueNS.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsDeployResultNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTOLVTaskSettingsNS.h"
#include "records/CTaskSettingsNS.h"
#include "records/CVANTISData.h"
#include "records/CVANTISSettingsData.h"

using vantis::test::LogCapture;
using vantis::test::StdoutCapture;

namespace {

std::string info(const std::string &message) {
  return LogCapture::line("INFO", message);
}
std::string warn(const std::string &message) {
  return LogCapture::line("WARN", message);
}
std::string error(const std::string &message) {
  return LogCapture::line("ERROR", message);
}

// One rule case: how the record is changed from a valid one, and what the
// rule then says, prints and logs.
struct RuleCase {
  const char *name;
  std::function<void(CHIntent &)> change;
  bool valid;
  std::vector<std::string> log;
  std::string console;
};

template <typename Record>
void runRuleCases(const Record &valid, const std::vector<RuleCase> &cases) {
  LogCapture log("rules");
  for (const RuleCase &c : cases) {
    SCOPED_TRACE(c.name);
    Record record(valid);
    c.change(record);
    const QString before = record.toJsonFromHIntent();
    StdoutCapture console;
    const bool result = record.isValid();
    const std::string printed = console.text();
    EXPECT_EQ(result, c.valid);
    EXPECT_EQ(log.takeLines(), c.log);
    EXPECT_EQ(printed, c.console);
    EXPECT_EQ(record.toJsonFromHIntent(), before);  // a rule never repairs
  }
}

CQORVAToolsNS validRoot() {
  return CQORVAToolsNS(CVANTISData());
}

CQORVAToolsSettingsNS validSettings() {
  return CQORVAToolsSettingsNS(CVANTISSettingsData());
}

HSharedPtr rebootOptions(CHIntent &settings) {
  bool ok = false;
  return settings.gh("RebootOptions", ok);
}

// One task of the infrastructure manager, complete unless changed.
HSharedPtr task(const QString &type, const QString &state) {
  auto baseline = HSharedPtr::create();
  baseline->amm("Type", type);
  baseline->amm("ProgramName", "biosconfig");
  baseline->amm("Order", 1);
  auto results = HSharedPtr::create();
  results->amm("TaskState", state);
  auto properties = HSharedPtr::create();
  properties->amm("BaselineSettings", baseline, false);
  properties->amm("TaskResults", results, false);
  auto entry = HSharedPtr::create();
  entry->amm("Properties", properties, false);
  return entry;
}

CTOLVTaskSettingsNS taskSettings(const HIntentList &entries) {
  CTOLVTaskSettingsNS record;
  record.amm("TaskSettings", entries, false);
  return record;
}

}  // namespace

TEST(DataSetRecords, EachClassIsAnEmptyRecordNamedAfterItself) {
  const std::vector<std::pair<const char *, std::function<CHIntent *()>>> classes = {
      {"CQORVAToolsNS", [] { return new CQORVAToolsNS; }},
      {"CQORVAToolsSettingsNS", [] { return new CQORVAToolsSettingsNS; }},
      {"CQORVAToolsDeployResultNS", [] { return new CQORVAToolsDeployResultNS; }},
      {"COperatingSystemSettingsNS", [] { return new COperatingSystemSettingsNS; }},
      {"CTaskSettingsNS", [] { return new CTaskSettingsNS; }},
      {"CTOLVTaskSettingsNS", [] { return new CTOLVTaskSettingsNS; }},
      {"CBXOTaskQueueNS", [] { return new CBXOTaskQueueNS; }},
      {"CQORVAToolsSystemInventoryNS", [] { return new CQORVAToolsSystemInventoryNS; }},
  };
  for (const auto &[name, make] : classes) {
    SCOPED_TRACE(name);
    std::unique_ptr<CHIntent> record(make());
    EXPECT_EQ(record->getName(), QString(name));
    EXPECT_FALSE(record->isActiveRecord());
    EXPECT_FALSE(CHIntent::isClassRegistered(name));
    const QStringList expected = QString(name) == "CQORVAToolsSystemInventoryNS"
                                     ? QStringList{"@odata.id", "@odata.context"}
                                     : QStringList{};
    EXPECT_EQ(record->getMemberList(), expected);

    // clone keeps what changed and the class; instance starts afresh.
    record->amm("Extra", "value");
    std::unique_ptr<CHIntent> copy(record->clone());
    std::unique_ptr<CHIntent> fresh(record->instance());
    EXPECT_EQ(typeid(*copy), typeid(*record));
    EXPECT_EQ(typeid(*fresh), typeid(*record));
    EXPECT_TRUE(copy->hasMember("Extra"));
    EXPECT_EQ(fresh->getMemberList(), expected);
  }
  bool ok = false;
  const CQORVAToolsSystemInventoryNS inventory;
  EXPECT_EQ(inventory.gs("@odata.id", ok), "/redfish/v1/Systems/1/qorvavantis/systeminventory/");
  EXPECT_EQ(inventory.gs("@odata.context", ok), "/redfish/v1/$metadata#vantis.vantis/");
}

TEST(DataSetRecords, ConvertingCopiesAnyRecordDeeplyKeepingItsNameAndMembers) {
  CVANTISSettingsData local;
  rebootOptions(local)->amm("DelaySeconds", 120);
  CQORVAToolsSettingsNS settings(local);
  EXPECT_EQ(settings.getName(), "CVANTISSettingsData");
  EXPECT_EQ(settings.getMemberList(), local.getMemberList());
  rebootOptions(settings)->amm("DelaySeconds", 900);
  bool ok = false;
  EXPECT_EQ(rebootOptions(local)->gi("DelaySeconds", ok), 120);

  const CTaskSettingsNS tasks(CQORVAToolsDeployResultNS{});
  EXPECT_EQ(tasks.getName(), "CQORVAToolsDeployResultNS");
  EXPECT_TRUE(tasks.isValid());
  EXPECT_TRUE(CTaskSettingsNS().isValid());
  EXPECT_EQ(CTOLVTaskSettingsNS(CQORVAToolsNS{}).getName(), "CQORVAToolsNS");

  CBXOTaskQueueNS queue;
  CBXOTaskQueueNS read;
  read.amm("Members@odata.count", 2LL);
  queue = read;
  EXPECT_EQ(queue.gll("Members@odata.count", ok), 2);
  EXPECT_EQ(queue.getName(), "CBXOTaskQueueNS");
}

TEST(RootRule, ChecksEveryMemberAndLogsEachProblem) {
  const std::string modeMessage =
      "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
  const std::string stagingMessage =
      "Invalid options: Staging directory must be an absolute folder at least two levels deep outside the "
      "system folders and the program's own folders";
  runRuleCases(
      validRoot(),
      {
          {"defaults", [](CHIntent &) {}, true, {}, ""},
          {"interval 1",
           [](CHIntent &r) { r.amm("PollingIntervalInMinutes", 1); },
           false,
           {info("PollingIntervalInMinutes value 1 is invalid")},
           ""},
          {"interval 2", [](CHIntent &r) { r.amm("PollingIntervalInMinutes", 2); }, true, {}, ""},
          {"interval 1440", [](CHIntent &r) { r.amm("PollingIntervalInMinutes", 1440); }, true, {}, ""},
          {"interval 1441",
           [](CHIntent &r) { r.amm("PollingIntervalInMinutes", 1441); },
           false,
           {info("PollingIntervalInMinutes value 1441 is invalid")},
           ""},
          {"interval as text",
           [](CHIntent &r) {
             r.removeMember("PollingIntervalInMinutes");
             r.amm("PollingIntervalInMinutes", "30");
           },
           true,
           {},
           ""},
          {"mode in lower case", [](CHIntent &r) { r.amm("Mode", "autodeployreboot"); }, true, {}, ""},
          {"unknown mode",
           [](CHIntent &r) { r.amm("Mode", "manual"); },
           false,
           {info(modeMessage), info("Mode value manual is invalid")},
           modeMessage + "\n"},
          {"system folder as staging folder",
           [](CHIntent &r) { r.amm("StagingDirectory", "/etc"); },
           false,
           {info(stagingMessage), info("Staging directory value /etc is invalid")},
           stagingMessage + "\n"},
          {"requestor in lower case",
           [](CHIntent &r) { r.amm("OperationRequestor", "os administrator"); },
           true,
           {},
           ""},
          {"unknown requestor",
           [](CHIntent &r) { r.amm("OperationRequestor", "Someone"); },
           false,
           {error("OperationRequestor value Someone is invalid")},
           ""},
          {"mode and staging folder missing",
           [](CHIntent &r) {
             r.removeMember("Mode");
             r.removeMember("StagingDirectory");
           },
           false,
           {info("Unable to find Staging directory in vantis settings namespace"),
            info("Unable to find mode in vantis namespace")},
           ""},
          {"everything missing",
           [](CHIntent &r) { r.clearHIntent(); },
           false,
           {info("Unable to find polling interval in vantis settings namespace"),
            info("Unable to find Staging directory in vantis settings namespace"),
            info("Unable to find mode in vantis namespace"),
            error("Unable to find OperationRequestor in qorvavantis namespace")},
           ""},
      });
}

TEST(SettingsRule, ChecksEveryMemberAndLogsEachProblem) {
  const std::string baselineMessage =
      "Invalid options: Baselineuri value must start with http/https and end with .iso";
  const std::string lengthMessage =
      "Invalid options: Maximum allowed length for rebootmessage is 256 characters";
  const QString longest(256, 'm');
  runRuleCases(
      validSettings(),
      {
          {"defaults", [](CHIntent &) {}, true, {}, ""},
          {"baseline none in lower case", [](CHIntent &r) { r.amm("UriBaseline", "none"); }, true, {}, ""},
          {"baseline in capitals",
           [](CHIntent &r) { r.amm("UriBaseline", "HTTPS://DEPOT/SPP.ISO"); },
           true,
           {},
           ""},
          {"ftp baseline with credentials is logged masked",
           [](CHIntent &r) { r.amm("UriBaseline", "ftp://admin:s3cret@depot/spp.iso"); },
           false,
           {info(baselineMessage), info("Baseline uri value ftp://<********>depot/spp.iso is invalid")},
           baselineMessage + "\n"},
          {"web baseline with credentials and a query is logged masked",
           [](CHIntent &r) { r.amm("AdditionalBaseline", "https://admin:s3cret@depot/spp.iso?x=1"); },
           false,
           {info(baselineMessage), info("the masked uri is : https://<********>depot/spp.iso?x=1"),
            info("Additional Baseline uri value https://<********>depot/spp.iso?x=1 is invalid")},
           baselineMessage + "\n"},
          {"request state idle", [](CHIntent &r) { r.amm("RequestStatus", "idle"); }, true, {}, ""},
          {"request state in lower case",
           [](CHIntent &r) { r.amm("RequestStatus", "stagefailed"); },
           true,
           {},
           ""},
          {"unknown request state",
           [](CHIntent &r) { r.amm("RequestStatus", "Done"); },
           false,
           {info("Request Status value Done is invalid")},
           ""},
          {"operation mode", [](CHIntent &r) { r.amm("OperationMode", "offline"); }, true, {}, ""},
          {"unknown operation mode",
           [](CHIntent &r) { r.amm("OperationMode", "Hybrid"); },
           false,
           {info("Operation Mode value Hybrid is invalid")},
           ""},
          {"delay 59",
           [](CHIntent &r) { rebootOptions(r)->amm("DelaySeconds", 59); },
           false,
           {info("Reboot delay value 59 is invalid")},
           ""},
          {"delay 60", [](CHIntent &r) { rebootOptions(r)->amm("DelaySeconds", 60); }, true, {}, ""},
          {"delay 3600", [](CHIntent &r) { rebootOptions(r)->amm("DelaySeconds", 3600); }, true, {}, ""},
          {"delay 3601",
           [](CHIntent &r) { rebootOptions(r)->amm("DelaySeconds", 3601); },
           false,
           {info("Reboot delay value 3601 is invalid")},
           ""},
          {"message of 256",
           [&](CHIntent &r) { rebootOptions(r)->amm("RebootMessage", longest); },
           true,
           {},
           ""},
          {"message of 257",
           [&](CHIntent &r) { rebootOptions(r)->amm("RebootMessage", longest + "m"); },
           false,
           {info(lengthMessage),
            info("Reboot message value " + (longest + "m").toStdString() + " is invalid")},
           lengthMessage + "\n"},
          {"action in lower case",
           [](CHIntent &r) { rebootOptions(r)->amm("Action", "ifneeded"); },
           true,
           {},
           ""},
          {"unknown action",
           [](CHIntent &r) { rebootOptions(r)->amm("Action", "Later"); },
           false,
           {info("Reboot action value Later is invalid")},
           ""},
          {"reboot options missing",
           [](CHIntent &r) {
             r.removeMember("RebootOptions");
             r.removeMember("RebootAllowed");
           },
           false,
           {info("Unable to find reboot options in vantis settings namespace"),
            info("Unable to find reboot allowed flag in vantis settings namespace")},
           ""},
          {"reboot option members missing",
           [](CHIntent &r) {
             rebootOptions(r)->clearHIntent();
             r.removeMember("OperationMode");
           },
           false,
           {info("Unable to find Operation Mode in vantis settings namespace"),
            info("Unable to find reboot delay in vantis settings namespace"),
            info("Unable to find reboot message in vantis settings namespace"),
            info("Unable to find reboot action in vantis settings namespace")},
           ""},
      });
}

TEST(SettingsRule, TheRecordKeepsARefusedBaselineAsItWas) {
  LogCapture log("baseline");
  CQORVAToolsSettingsNS settings = validSettings();
  settings.amm("UriBaseline", "http://root:pa55w0rd@depot/spp.img");
  StdoutCapture console;
  EXPECT_FALSE(settings.isValid());
  console.text();
  bool ok = false;
  EXPECT_EQ(settings.gs("UriBaseline", ok), "http://root:pa55w0rd@depot/spp.img");
  EXPECT_EQ(log.text().find("pa55w0rd"), std::string::npos);
}

TEST(TaskSettingsRule, EveryEntryIsChecked) {
  const HSharedPtr pending = task("bios", "Pending");
  auto withoutProperties = HSharedPtr::create();
  withoutProperties->amm("Name", "first");
  auto withoutBaseline = task("bios", "Pending");
  bool ok = false;
  withoutBaseline->gh("Properties", ok)->removeMember("BaselineSettings");
  auto withoutType = task("bios", "Pending");
  withoutType->gh("Properties", ok)->gh("BaselineSettings", ok)->removeMember("Type");
  auto emptyProgram = task("BIOS", "Pending");
  emptyProgram->gh("Properties", ok)->gh("BaselineSettings", ok)->amm("ProgramName", "");
  auto withoutOrder = task("Storage", "Running");
  withoutOrder->gh("Properties", ok)->gh("BaselineSettings", ok)->removeMember("Order");
  auto otherType = task("network", "Idle");
  otherType->gh("Properties", ok)->gh("BaselineSettings", ok)->removeMember("ProgramName");
  otherType->gh("Properties", ok)->gh("BaselineSettings", ok)->removeMember("Order");
  auto withoutResults = task("bios", "Pending");
  withoutResults->gh("Properties", ok)->removeMember("TaskResults");
  auto withoutState = task("bios", "Pending");
  withoutState->gh("Properties", ok)->gh("TaskResults", ok)->removeMember("TaskState");

  const std::string program =
      "Error in ProgramName value  read from qorvaserversettings/tasksettings namespace is invalid";
  struct Case {
    const char *name;
    HIntentList entries;
    bool valid;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, true, {}},
      {"complete entries", {pending, task("storage", "Activated"), task("bios", "Failed")}, true, {}},
      {"first entry without properties, second complete",
       {withoutProperties, pending},
       false,
       {warn("Unable to read Properties from qorvaserversettings/tasksettings namespace")}},
      {"without baseline settings",
       {withoutBaseline},
       false,
       {warn("Unable to read BaselineSettings from qorvaserversettings/tasksettings namespace")}},
      {"without type", {withoutType}, false, {}},
      {"empty program name",
       {emptyProgram},
       false,
       {error(program),
        error("Error in Order value 1 read from qorvaserversettings/tasksettings namespace is invalid")}},
      {"without order",
       {withoutOrder},
       false,
       {error(
           "Error in Order value -3276890 read from qorvaserversettings/tasksettings namespace is invalid")}},
      {"another type skips the program checks", {otherType}, true, {}},
      {"task state in lower case",
       {task("bios", "pending")},
       false,
       {error("TaskSate value pending read from qorvaserversettings/tasksettings namespace is invalid")}},
      {"without task results",
       {withoutResults},
       false,
       {warn("Unable to read TaskResults from qorvaserversettings/tasksettings namespace")}},
      {"without task state",
       {withoutState},
       false,
       {warn("Unable to read TaskSate from qorvaserversettings/tasksettings namespace")}},
  };
  LogCapture log("tasks");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taskSettings(c.entries).isValid(), c.valid);
    EXPECT_EQ(log.takeLines(), c.log);
  }

  EXPECT_FALSE(CTOLVTaskSettingsNS().isValid());
  EXPECT_EQ(log.takeLines(),
            std::vector<std::string>{warn("Unable to read TaskSettings from qorvaserversettings/tasksettings "
                                          "namespace")});
}

TEST(TaskSettingsRule, AnEmptyListReadFromJsonPasses) {
  LogCapture log("tasksjson");
  const HSharedPtr read = CHIntent::toHIntentFromJson(R"({"TaskSettings": [], "Name": "tasks"})");
  ASSERT_FALSE(read.isNull());
  CTOLVTaskSettingsNS fromJson;
  static_cast<CHIntent &>(fromJson) = *read;
  EXPECT_TRUE(fromJson.isValid());
  const HSharedPtr text = CHIntent::toHIntentFromJson(R"({"TaskSettings": ["x"]})");
  ASSERT_FALSE(text.isNull());
  static_cast<CHIntent &>(fromJson) = *text;
  EXPECT_FALSE(fromJson.isValid());
  EXPECT_EQ(log.takeLines().size(), 1u);
}
