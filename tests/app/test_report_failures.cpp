// What the report printer does when its surroundings fail: a report file
// that cannot be opened, the REST lock not taken, a controller query that
// fails, a message registry that is missing or broken.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ReportTestSupport.h"

using namespace vantis::test;

namespace {

const std::string kCertificateLogin = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
const std::string kDateTime = "/redfish/v1/Managers/1/DateTime/";

class ReportFailureTest : public ReportTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReportTest::SetUp());
    writeRoot("Gandro", "ondemand");
    writeLocal("CVANTISSettingsData", R"({"RequestStatus":"Idle"})");
  }
  static std::string line(const char *label, const char *value) {
    return CQORVAToolsReport::formatReportLine(label, value).toStdString() + "\n";
  }
  void writeRegistry(const std::string &bytes) { writeFile(m_schemas + "/VANTISRegistryEN_Redfish.json", bytes); }
};

}  // namespace

TEST_F(ReportFailureTest, ReportFileInAMissingFolderDropsEveryLine) {
  const std::string path = m_work + "/no-such-folder/vantis_deploy_results.txt";
  m_log.stop();
  LogCapture log("report");
  StdoutCapture out;
  {
    CQORVAToolsReport report(facade(), QString::fromStdString(path), true);
    report.printResults(false);
  }
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(fileExists(path));
  std::vector<std::string> errors;
  bool ranToTheEnd = false;
  for (const LogEntry &entry : log.take()) {
    if (entry.type == "ERROR") errors.push_back(entry.message);
    // The certificate-login query is the report's last step.
    if (entry.message.find("isCertificateLoginEnabled") != std::string::npos) ranToTheEnd = true;
  }
  ASSERT_EQ(errors.size(), 1u);
  // The entry's message joins its wrapped pieces, which the log trims.
  EXPECT_TRUE(vantis::test::unwrappedHolds(errors[0], "Failed to open " + path + " for writing")) << errors[0];
  EXPECT_TRUE(ranToTheEnd);
}

TEST_F(ReportFailureTest, SecurityLineIsEmptyWhenTheRestLockIsNotTaken) {
  // A link at the lock file's place: the REST client refuses to open it.
  const std::string lock = m_work + "/bxorest.lock";
  ::unlink(lock.c_str());
  ASSERT_EQ(::symlink((m_work + "/elsewhere").c_str(), lock.c_str()), 0);
  build();
  const std::string report = consoleReport();
  EXPECT_NE(report.find(line("Bxo Security Mode", "")), std::string::npos) << report;
  EXPECT_TRUE(logHas("Unable to lock bxorest.lock"));
}

TEST_F(ReportFailureTest, FailedCertificateLoginReadLeavesBothLinesEmpty) {
  status("500 count=20 path=" + kCertificateLogin);
  const std::string report = consoleReport();
  EXPECT_NE(report.find(line("Bxo Security Mode", "Production")), std::string::npos) << report;
  EXPECT_NE(report.find(line("Bxo CAC Smartcard Authentication", "")), std::string::npos) << report;
  EXPECT_NE(report.find(line("Bxo CAC Strict Mode", "")), std::string::npos) << report;
}

TEST_F(ReportFailureTest, UnreadableControllerClockCountsAsDueNow) {
  writeLocal("CVANTISSettingsData", R"({"RequestStatus":"Scheduled",)"
                                    R"("Schedule":{"DateTime":"2026-03-01T11:00:00Z","ScheduleStatus":"waiting"}})");
  const std::string passed =
      "waiting (0 minutes have passed since the scheduled time, schedule will be executed in next polling interval)";
  // A clock text that is no date-time.
  ASSERT_TRUE(m_sim->controlOk("clock-set soon"));
  std::string report = consoleReport();
  EXPECT_NE(report.find(line("Scheduled Status", passed.c_str())), std::string::npos) << report;
  EXPECT_NE(report.find(line("Current Bxo Time in UTC", "soon")), std::string::npos) << report;

  // No clock at all: the line is left out.
  status("500 count=1000 path=" + kDateTime);
  report = consoleReport();
  EXPECT_NE(report.find(line("Scheduled Status", passed.c_str())), std::string::npos) << report;
  EXPECT_EQ(report.find("Current Bxo Time in UTC"), std::string::npos) << report;
  EXPECT_TRUE(logHas("Unable to query current Bxo time from DB"));
}

TEST_F(ReportFailureTest, BrokenRegistryGivesAnEmptyTextAndSaysWhy) {
  const std::string path = m_schemas + "/VANTISRegistryEN_Redfish.json";
  const std::string huge = R"({"Messages":{},"Padding":")" + std::string(17 << 20, ' ') + "\"}";
  struct Case {
    const char *name;
    const char *bytes;  // nullptr: no file
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", nullptr, "Reading Contents from file " + path + " failed"},
      {"no JSON", "{\"Messages\": ", "Could not convert JSON content from " + path + " to HIntent"},
      {"no Messages", R"({"Id":"VANTISRegistry"})", "File " + path + " does not contain 'Messages' section"},
      {"no entry for the key", R"({"Messages":{"Other":{"Message":"m","Resolution":"r"}}})",
       "File " + path + " does not contain InsufficientDiskSpaceDetail code"},
      {"too large to read whole", huge.c_str(),
       "The file " + path + " is larger than 16777216 bytes; it is not read"},
  };
  writeLocal("CVANTISSettingsData", R"({"RequestStatus":"InstallFailed","MessageID":"InsufficientDiskSpaceDetail"})");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.bytes != nullptr) writeRegistry(c.bytes);
    m_log.stop();
    LogCapture log("registry");
    CQORVAToolsReport report(facade(), QString(), false);
    EXPECT_EQ(report.getResolutionForMessageID("InsufficientDiskSpaceDetail", true, false), QString());
    const std::vector<std::string> errors = log.takeLines("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], LogCapture::line("ERROR", c.error));
    // The user-action line stays empty.
    const std::string printed = consoleReport();
    EXPECT_NE(printed.find(line("User Action Needed", "")), std::string::npos) << printed;
  }

  // A whole registry: the resolution, with the message first on request,
  // the message alone where the resolution is "None".
  writeRegistry(R"({"Messages":{"A":{"Message":"Disk full. ","Resolution":"Free space."},)"
                R"("B":{"Message":"Done.","Resolution":"none"}}})");
  CQORVAToolsReport report(facade(), QString(), false);
  EXPECT_EQ(report.getResolutionForMessageID("A", false, false), "Free space.");
  EXPECT_EQ(report.getResolutionForMessageID("A", true, false), "Disk full. Free space.");
  EXPECT_EQ(report.getResolutionForMessageID("B", true, false), "Done.");
  EXPECT_EQ(report.getResolutionForMessageID("B", false, false), "none");
}
