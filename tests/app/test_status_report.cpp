// The status report on the console, byte for byte against the goldens in
// fixtures/report (VANTIS_UPDATE_GOLDEN=1 writes them afresh), over the
// facade stack with bxo-sim answering the security, certificate-login and
// clock queries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ReportTestSupport.h"

using namespace vantis::test;

namespace {

// Both URIs end in a slash, and the queue test appends "1/" to this one to name its single item,
// giving .../UpdateTaskQueue/1/. Without the slash the item would land outside the collection.
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kCertificateLogin = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";

class StatusReportTest : public ReportTest {
 protected:
  // The actual text goes to golden() as well as into the comparison, because an update run has to
  // write it. Streaming it after the check puts the whole report in the failure message, where a
  // byte difference can be read in context.
  void expectGolden(const std::string &name, bool specialEnvironment = false) {
    const std::string actual = consoleReport(specialEnvironment);
    EXPECT_EQ(actual, golden(name, actual)) << actual;
  }
  // Writes the whole settings document of a scheduled request. The RetryStageAtScheduleTime
  // message marks it as one that retries its stage at that time, which decides whether the
  // inventory is shown. dateTime and status are pasted into the JSON unescaped, so they must not
  // contain quotes or backslashes.
  void writeSchedule(const std::string &dateTime, const std::string &status = "Waiting") {
    writeLocal("CVANTISSettingsData", "{\"RequestStatus\":\"Scheduled\",\"UriBaseline\":\"http://repo.example/b.iso\","
                                      "\"Schedule\":{\"DateTime\":\"" +
                                          dateTime + "\",\"ScheduleStatus\":\"" + status +
                                          "\",\"ScheduleOptions\":\"StageAlongWithDeploy\"},"
                                          "\"AdditionalMessageIDs\":[{\"MessageID\":\"VANTIS.2.9.0."
                                          "RetryStageAtScheduleTime\",\"MessageArgs\":[]}]}");
  }
};

// An awkward inventory on purpose: types in mixed case, one type that is neither software, driver
// nor firmware, absent members and empty versions. The counts agree with the list: 2 software and
// driver entries, 1 firmware entry and the bios entry make 4. The text must start with the brace
// itself, since a test inserts members at index 1.
const char *const kStagedInventory = R"({
  "HasFailedDependencies": false, "HasOmittedComponents": true, "RebootRequiredAfterDeploy": true,
  "ComponentCount": 4, "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 1,
  "ComponentInventory": [
    {"ComponentType": "Software", "ComponentFileName": "agent-2.1.rpm", "ComponentName": "Health agent",
     "DeploymentResult": "Pending", "InstalledVersion": "2.0", "PreviousInstalledVersion": "1.9",
     "RebootRequired": "No", "VersionInBaseline": "2.1"},
    {"ComponentType": "bios", "ComponentFileName": "odd.bin", "ComponentName": "Unknown kind"},
    {"ComponentType": "FIRMWARE", "ComponentFileName": "nic-fw.fwpkg", "ComponentName": "NIC firmware",
     "InstalledVersion": "7.1", "RebootRequired": "Yes", "VersionInBaseline": ""},
    {"ComponentType": "driver", "ComponentFileName": "raid-drv.vib", "ComponentName": "RAID driver",
     "InstalledVersion": "", "RebootRequired": "Yes", "VersionInBaseline": "5.5"}
  ]})";

}  // namespace

// UriBaseline is present but empty here, so the golden fixes what an idle request without a
// baseline prints.
TEST_F(StatusReportTest, IdleRequestOfTheAdministrator) {
  writeRoot("OS Administrator", "ondemand");
  writeLocal("CVANTISSettingsData", R"({"RequestStatus":"Idle","UriBaseline":"","EnableBxoQueuedUpdates":false})");
  expectGolden("idle_administrator");

  // The to-file mode writes the same lines into the file and nothing on the console.
  const std::string path = m_work + "/logs/vantis_deploy_results.txt";
  // The folder is made beforehand, so the report only has to create the file in it.
  makeDirs(m_work + "/logs");
  // The capture starts before the report object exists and is read after it is gone, so output
  // from its constructor or destructor would be caught too.
  StdoutCapture out;
  {
    // The inner block ends the report's life before the file is read back, so whatever is still
    // buffered then has reached the file.
    CQORVAToolsReport report(facade(), QString::fromStdString(path), true);
    report.printResults(false);
  }
  EXPECT_EQ(out.text(), "");
  // The golden of the console run is used again, which ties the two modes together: a line that
  // differs between file and console fails here. The path root is taken out of both arguments
  // because the work folder is not part of the golden.
  EXPECT_EQ(withoutRoot(readFile(path)), golden("idle_administrator", withoutRoot(readFile(path))));
}

// The requestor is stored with odd capitals, so a case-sensitive comparison in the report would
// lose the appliance lines and miss the golden.
TEST_F(StatusReportTest, TollisRequestorInAnyCaseShowsTheApplianceLines) {
  writeRoot("qorvaTOLLIS", "autodeploy");
  // The adjacent raw strings join into one JSON document, so the comma at the end of each piece is
  // needed. One optional component is false and two are true, which puts both values into the
  // golden.
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Pending","UriBaseline":"http://repo.example/spp.iso","UriBaselineVersion":"2026.03",)"
             R"("UpdateSubOperationAllowed":"Stage","OptionalComponents":{"ZARN":false,"SNMP":true,"WBEM":true}})");
  writeLocal("CTOLVData", R"({"ApplianceUri":"https://appliance.example/","InstallType":"FirmwareOnly"})");
  // Certificate login is on and strict mode off. The queue test stores the opposite pair, so
  // between them the goldens hold both values of each setting.
  put(kCertificateLogin, R"({"CertificateLoginEnabled":true,"StrictCACModeEnabled":false})");
  expectGolden("tollis_requestor");
}

TEST_F(StatusReportTest, StagedRequestShowsTheStagingView) {
  // The mode "autostage" and the status "staged" are both in lower case, unlike the spelling
  // "Staged" in the queue test.
  writeRoot("Gandro", "autostage");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"staged","UriBaseline":"http://repo.example/spp.iso","UriBaselineVersion":"2026.03",)"
             R"("UpdateSubOperationAllowed":"Stage","InstallationOptions":{"Downgrade":false,"Rewrite":true},)"
             R"("OptionalComponents":{"ZARN":false,"SNMP":false,"WBEM":false}})");
  writeLocal("CSystemInventory", kStagedInventory);
  expectGolden("staged_staging_view");

  // With the installer's outcome known the heading is the short one, and
  // the staging view still leaves the outcome out.
  std::string inventory = kStagedInventory;
  // Index 1 is just behind the opening brace, so the fragment becomes the first members of the
  // object. Its trailing comma is what joins it to "HasFailedDependencies"; without it the
  // document would not parse.
  inventory.insert(1, R"("IsInstallerSuccess": true, "NodeStatus": "Updated",)");
  writeLocal("CSystemInventory", inventory);
  const std::string report = consoleReport();
  // The search text includes the blank lines on both sides, so the short heading has to stand
  // alone; a longer heading or a line directly below it would not match.
  EXPECT_NE(report.find("\n\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("IsInstallerSuccess"), std::string::npos);
  EXPECT_EQ(report.find("NodeStatus"), std::string::npos);
}

// The stored software count is 0 although the list holds a software entry, so the golden also
// fixes what is printed when count and list disagree. The failed dependencies cover a reason
// naming two libraries and an entry with no component name and an empty reason.
TEST_F(StatusReportTest, DeploymentViewWithFailedDependencies) {
  writeRoot("Gandro", "autodeployreboot");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Activated","UriBaseline":"http://repo.example/spp.iso","UriBaselineVersion":"2026.03"})");
  writeLocal("CSystemInventory", R"({
    "IsInstallerSuccess": false, "NodeStatus": "Partially updated", "HasFailedDependencies": true,
    "HasOmittedComponents": false, "RebootRequiredAfterDeploy": false,
    "ComponentCount": 2, "SoftwareAndDriverComponentCount": 0, "FirmwareComponentCount": 1,
    "ComponentInventory": [
      {"ComponentType": "software", "ComponentFileName": "agent-2.1.rpm", "ComponentName": "Health agent",
       "DeploymentResult": "Success", "InstalledVersion": "2.1", "PreviousInstalledVersion": "2.0",
       "RebootRequired": "No", "VersionInBaseline": "2.1"},
      {"ComponentType": "Firmware", "ComponentFileName": "nic-fw.fwpkg", "ComponentName": "NIC firmware",
       "DeploymentResult": "Failed", "InstalledVersion": "7.1", "PreviousInstalledVersion": "7.0",
       "RebootRequired": "Yes", "VersionInBaseline": "7.2"}],
    "FailedDependencyComponents": [
      {"ComponentFileName": "mgmt-tools.rpm", "ComponentName": "Management tools", "VersionInBaseline": "3.0",
       "ReasonForFailedDependency": "libfoo.so.1,libbar.so.2"},
      {"ComponentFileName": "snmp-agent.rpm", "ReasonForFailedDependency": ""}]})");
  expectGolden("deployment_failed_dependencies");
}

// The firmware entry is stored ahead of the software entry, so any grouping by type that puts
// software first would change the golden. The firmware entry also lacks its name, previous version
// and baseline version.
TEST_F(StatusReportTest, DirectDeployListsComponentsInStoredOrder) {
  writeRoot("OS Administrator", "ondemand");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"InstalledPendingReboot","DirectDeploy":true,"UriBaseline":"http://repo.example/b.iso"})");
  writeLocal("CSystemInventory", R"({
    "IsInstallerSuccess": true, "NodeStatus": "Updated", "HasFailedDependencies": false,
    "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
    "ComponentInventory": [
      {"ComponentType": "firmware", "ComponentFileName": "nic-fw.fwpkg", "DeploymentResult": "Success",
       "InstalledVersion": "7.2", "RebootRequired": "Yes"},
      {"ComponentType": "software", "ComponentFileName": "agent-2.1.rpm", "ComponentName": "Health agent",
       "DeploymentResult": "Success", "InstalledVersion": "2.1", "PreviousInstalledVersion": "2.0",
       "RebootRequired": "No", "VersionInBaseline": "2.1"}]})");
  expectGolden("direct_deploy");
}

// HasFailedDependencies is true and the list has an entry, yet ComponentCount is 0. The count has
// to win, so x.rpm and liby.so must not appear in the golden.
TEST_F(StatusReportTest, NoComponentsPrintsNeitherListsNorFailedDependencies) {
  writeRoot("OS Administrator", "ondemand");
  writeLocal("CVANTISSettingsData", R"({"RequestStatus":"InstallFailed","MessageID":"InsufficientDiskSpaceDetail"})");
  writeLocal("CSystemInventory", R"({
    "HasFailedDependencies": true, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": false,
    "ComponentCount": 0,
    "FailedDependencyComponents": [{"ComponentFileName": "x.rpm", "ReasonForFailedDependency": "liby.so"}]})");
  expectGolden("no_components_failed_dependencies");
}

TEST_F(StatusReportTest, InstallingShowsTheUpdateManagersProgress) {
  writeRoot("OS Administrator", "ondemand");
  // The message carries five arguments while the registry text below has three placeholders, so
  // the golden shows which arguments fill them.
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Installing","UriBaseline":"http://repo.example/b.iso","UriBaselineVersion":"1.0",)"
             R"("AdditionalMessageIDs":[{"MessageID":"OSKEL.1.0.ComponentDeploymentInProgress",)"
             R"("MessageArgs":["session-7","42","nic-fw.fwpkg","2","5"]}]})");
  // The registry key is the last part of the MessageID, without the "OSKEL.1.0." in front of it.
  writeStagingRegistry(
      R"("ComponentDeploymentInProgress":{"Message":"Deploying %1 (%2 of %3).","Resolution":"None"})");
  writeLocal("CSystemInventory", kStagedInventory);
  expectGolden("installing_progress");
}

TEST_F(StatusReportTest, QueueModeShowsTheFixedTaskTextAndNoInventory) {
  // This must come before the settings and documents below, because it empties the stores they are
  // written to.
  freshStart();
  ASSERT_EQ(facade().setBool("Settings", "EnableBxoQueuedUpdates", true), 0);
  ASSERT_EQ(facade().setString("Settings", "UriBaseline", "x"), 0);
  // The fresh start emptied the controller's store of its built-in documents too.
  put(kCertificateLogin, R"({"CertificateLoginEnabled":false,"StrictCACModeEnabled":true})");
  put(kQueue + "1/", "{\"@odata.id\":\"" + kQueue + "1/\",\"State\":\"Pending\"}");
  // The mode is detected only after the queue is enabled and one Pending item exists; that
  // combination gives 86. Everything the report reads later depends on this result, hence the
  // ASSERT.
  ASSERT_EQ(facade().checkUpdateMode(), 86) << m_log.text();
  writeRoot("OS Administrator", "autodeploy");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Staged","EnableBxoQueuedUpdates":true,"UriBaseline":"http://repo.example/b.iso"})");
  // A full inventory is stored so that its absence from the golden means it was suppressed, not
  // that there was none.
  writeLocal("CSystemInventory", kStagedInventory);
  expectGolden("queue_mode");
  EXPECT_TRUE(logHas("Ostrel Mode : Fetch Bxo task queue directly"));
}

TEST_F(StatusReportTest, WaitingScheduleCountsMinutesOnTheControllersClock) {
  writeRoot("Gandro", "autodeploy");
  serviceRunning(true);
  // A local zone ahead of UTC, so that a time without a zone designator read
  // as local time would be 5 hours off.
  const char *const zone = ::getenv("TZ");
  // The value is copied at once, since the pointer from getenv may no longer be valid after the
  // setenv below.
  const std::string savedZone = zone == nullptr ? std::string() : zone;
  ::setenv("TZ", "VTZ-5", 1);
  ::tzset();
  // The names give the distance from a controller clock at 10:00:00Z: 10:30:00Z is 30 minutes
  // ahead and 09:45:00Z is 15 minutes past. The 59-second case is less than one whole minute, and
  // 15 and 16 minutes past lie on either side of a limit.
  const struct {
    const char *name, *dateTime;
  } cases[] = {
      {"schedule_30_minutes_ahead", "2026-03-01T10:30:00Z"},
      // Without a zone designator the time is UTC.
      {"schedule_59_seconds_ahead", "2026-03-01T10:00:59"},
      {"schedule_15_minutes_past", "2026-03-01T09:45:00Z"},
      {"schedule_16_minutes_past", "2026-03-01T09:44:00Z"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeSchedule(c.dateTime);
    expectGolden(c.name);
  }
  // The zone belongs to the whole process, so later tests would inherit it. An unset TZ is
  // restored by unsetting, because an empty value means UTC and not the system's zone. The checks
  // in the loop are non-fatal, so a mismatch still reaches this point.
  if (zone == nullptr)
    ::unsetenv("TZ");
  else
    ::setenv("TZ", savedZone.c_str(), 1);
  ::tzset();

  // A request that waits to retry its stage at the scheduled time has no
  // staging results to show; any other scheduled request shows them.
  writeLocal("CSystemInventory", kStagedInventory);
  // The settings are still those of the last case, a schedule with the retry message.
  EXPECT_EQ(consoleReport().find("[ INVENTORY REPORT ]"), std::string::npos);
  writeLocal("CVANTISSettingsData", R"({"RequestStatus":"Scheduled","AdditionalMessageIDs":[]})");
  EXPECT_NE(consoleReport().find("[ INVENTORY REPORT ]"), std::string::npos);
}

// The password contains an @ of its own. Masking up to the first @ would leave
// "t!@repo.example/spp.iso" in the report, so the credentials must be taken to end at the last @
// before the host.
TEST_F(StatusReportTest, CredentialsOfTheBaselineUriAreNeverShown) {
  writeRoot("OS Administrator", "ondemand");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Idle","UriBaseline":"https://admin:s3cr@t!@repo.example/spp.iso"})");
  expectGolden("credentials_masked");
  // Only the first part of the password is searched for, so a partly masked URI in the log is
  // found as well.
  EXPECT_FALSE(logHas("s3cr")) << m_log.text();
  EXPECT_FALSE(logHas("admin:")) << m_log.text();
}
