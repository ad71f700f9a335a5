// The inventory report below the status lines: when it is printed at all,
// how components are sorted by type, and what the task status shows in the
// special environment.

#include <gtest/gtest.h>

#include <string>

#include "ReportTestSupport.h"

using namespace vantis::test;

namespace {

class InventoryReportTest : public ReportTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReportTest::SetUp());
    writeRoot("OS Administrator", "ondemand");
    writeLocal("CVANTISSettingsData", R"({"RequestStatus":"Activated"})");
  }
  std::string statusLinesOnly() {
    writeLocal("CSystemInventory", "{}");
    return consoleReport();
  }
};

HSharedPtr component(const char *type, const char *file) {
  HSharedPtr record(new CHIntent());
  if (type != nullptr) record->amm("ComponentType", type);
  record->amm("ComponentFileName", file);
  return record;
}

}  // namespace

TEST_F(InventoryReportTest, NothingBelowTheStatusLinesWithoutInventoryData) {
  const std::string empty = statusLinesOnly();
  EXPECT_EQ(empty.find("INVENTORY"), std::string::npos);
  const std::string last = CQORVAToolsReport::formatReportLine("Bxo CAC Strict Mode", "Off").toStdString() + "\n";
  ASSERT_GE(empty.size(), last.size());
  EXPECT_EQ(empty.substr(empty.size() - last.size()), last);
  EXPECT_TRUE(logHas("Field ComponentCount does not exist in CSystemInventory namespace"));

  // No data-set file at all reads the same.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(localPath("CSystemInventory"))));
  EXPECT_EQ(consoleReport(), empty);

  // The view decides what is examined: the installer's outcome alone is no
  // staging result.
  writeLocal("CSystemInventory", R"({"IsInstallerSuccess":true})");
  CQORVAToolsReport report(facade(), QString(), false);
  EXPECT_FALSE(report.readInventoryReport(CQORVAToolsReport::StagingView));
  EXPECT_TRUE(report.readInventoryReport(CQORVAToolsReport::DeploymentView));
}

TEST_F(InventoryReportTest, ComponentsAreSortedByTypeInAnyCase) {
  CQORVAToolsReport report(facade(), QString(), false);
  HIntentList software;
  HIntentList firmware;
  report.createTypeList({component("Software", "a.rpm"), component("FIRMWARE", "b.fwpkg"), component("bios", "c.bin"),
                         component("driver", "d.vib"), component(nullptr, "e.x")},
                        software, firmware);
  ASSERT_EQ(software.size(), 2);
  ASSERT_EQ(firmware.size(), 1);
  bool found = false;
  EXPECT_EQ(software[0]->gs("ComponentFileName", found), "a.rpm");
  EXPECT_EQ(software[1]->gs("ComponentFileName", found), "d.vib");
  EXPECT_EQ(firmware[0]->gs("ComponentFileName", found), "b.fwpkg");
  // The sorted records carry all seven members, a missing one as "".
  for (const char *member : {"ComponentName", "DeploymentResult", "InstalledVersion", "PreviousInstalledVersion",
                             "RebootRequired", "VersionInBaseline"}) {
    EXPECT_TRUE(firmware[0]->hasMember(member)) << member;
    EXPECT_EQ(firmware[0]->gs(member, found), "") << member;
  }
  EXPECT_FALSE(firmware[0]->hasMember("ComponentType"));
  EXPECT_TRUE(logHas("Component c.bin is not Software or Driver or Firmware"));
  EXPECT_TRUE(logHas("Component e.x is not Software or Driver or Firmware"));
}

TEST_F(InventoryReportTest, ListsArePrintedByTheirCountsNotTheirLengths) {
  writeLocal("CSystemInventory", R"({"IsInstallerSuccess":true,"ComponentCount":2,
    "SoftwareAndDriverComponentCount":1,"FirmwareComponentCount":0,
    "ComponentInventory":[{"ComponentType":"firmware","ComponentFileName":"b.fwpkg"}]})");
  const std::string report = consoleReport();
  // The software count says one, but no software component is there: the
  // title alone; the firmware count says none: no firmware list.
  EXPECT_NE(report.find("\nSOFTWARE AND DRIVER COMPONENTS\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Component 1)"), std::string::npos) << report;
  EXPECT_EQ(report.find("FIRMWARE COMPONENTS"), std::string::npos) << report;
}

TEST_F(InventoryReportTest, SpecialEnvironmentShowsTheConfigureTasks) {
  // The controller serves the task settings of a registered provider only.
  freshStart();
  writeRoot("OS Administrator", "ondemand");
  put(kTaskSettingsUri, R"({"TaskSettings":[
    {"Properties":{"BaselineSettings":{"Type":"bios"},"TaskResults":{"TaskState":"Pending"}}},
    {"Properties":{"BaselineSettings":{"Order":2},"TaskResults":{"TaskState":"Failed"}}},
    {"Properties":{"BaselineSettings":{"Type":"Storage"},"TaskResults":{"TaskState":"Activated"}}},
    {"Properties":{"BaselineSettings":{"Type":"BIOS"},"TaskResults":{"TaskState":"Running"}}}]})");
  writeLocal("CVANTISSettingsData",
             R"({"RequestStatus":"Installing","AdditionalMessageIDs":[{"MessageID":"VANTIS.2.9.0.InsufficientDiskSpaceDetail","MessageArgs":["x"]}]})");
  const std::string special = consoleReport(true);
  EXPECT_NE(special.find(CQORVAToolsReport::formatReportLine(
                             "Task Status", "Bios:Running; LocalStorage:Activated; Deploy:Installing")
                             .toStdString()),
            std::string::npos)
      << special;
  // The progress line belongs to the ordinary environment only.
  EXPECT_EQ(special.find("Current Operation Status"), std::string::npos);

  const std::string ordinary = consoleReport(false);
  EXPECT_NE(ordinary.find(CQORVAToolsReport::formatReportLine(
                              "Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Installing")
                              .toStdString()),
            std::string::npos)
      << ordinary;
  EXPECT_NE(ordinary.find("Current Operation Status................: Insufficient disk space: x"), std::string::npos)
      << ordinary;
}
