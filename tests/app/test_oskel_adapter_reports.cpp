// The update-manager driver's staging and verification reports, written by
// the stand-in update manager from its scenario, read into the inventory;
// the inventory through the facade on bxo-sim; the work-folder check; the
// error code of a failed run from execution-details fixtures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CGlobal.h"
#include "OskelAdapterTestSupport.h"
#include "oskel/OskelBuildData.h"

namespace {

using vantis::test::kInventoryUri;
using vantis::test::OskelAdapterTest;
using vantis::test::readFile;
using vantis::test::writeFile;

// Release 3 of 2.9.0 lies below the installed build 5 that SetUp records, so this package must be
// skipped both when staging and when verifying.
const char kOwnOld[] = "vantis-2.9.0-3.linux.x86_64.rpm";

// Adds the surrounding quotes and nothing else: no character is escaped, so the text must hold no
// quote or backslash if it is to be spliced into scenario JSON.
std::string quoted(const QString &text) {
  return "\"" + text.toStdString() + "\"";
}

// Keeps the order and the duplicates of the list, so comparing with a vector also checks order.
// The found flag is ignored here; a component without a type therefore shows up as an empty string
// and not as a gap. The second argument lets the same helper read types, or the ComponentFileName
// of already converted records.
std::vector<std::string> fileNames(const HIntentList &components, const char *member = "filename") {
  std::vector<std::string> names;
  bool found = false;
  for (const HSharedPtr &c : components) names.push_back(c->gs(QLatin1String(member), found).toStdString());
  return names;
}

// Unlike fileNames, this separates a member that was never written from one written as empty text.
// Expecting "" therefore also proves that the member exists.
std::string member(const CHIntent &record, const char *name) {
  bool found = false;
  const QString value = record.gs(QLatin1String(name), found);
  return found ? value.toStdString() : std::string("<absent>");
}

// Every test here starts with build 5 of 2.9.0 recorded as installed. The expectations about
// skipping or accepting the program's own package rest on that record, so changing it means
// changing those cases too.
class OskelReportsTest : public OskelAdapterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OskelAdapterTest::SetUp());
    if (HasFatalFailure()) return;
    // The rewrite flag belongs to CGlobal and not to an adapter, so it outlives the driver that
    // set it. Without the reset, a decision made in one test could reach the next.
    CGlobal::resetVANTISRewriteFlag();
    // The installed build of the program's own package: 2.9.0, build 5.
    const std::string packages = vantis::rootedPath(std::string("/fake/rpm/packages"));
    vantis::test::makeDirs(packages);
    // The driver takes the number in front of the dot as the build: "5.el8" gives 5, which the log
    // text expected in the rewrite case repeats.
    writeFile(packages + "/vantis", "VERSION=2.9.0\nRELEASE=5.el8\n");
  }
  // The result starts at -1, a code that no case expects, so a value that was never assigned
  // cannot pass for a real outcome.
  struct Staged {
    int result = -1;
    HIntentList applicable;
    bool own = false;
    QString ownFile;
  };
  // Gathers the return code and the three output arguments of one call. The caller keeps the
  // driver, because getInventoryResults must then be asked of the same object: it reports on what
  // this staging run left there.
  Staged stage(CQORVAOSKELAdapter &driver) {
    Staged s;
    s.result = driver.stage(s.applicable, s.own, s.ownFile, 600000);
    return s;
  }
};

// Each case scripts one staging run, checks what stage returns and logs, and then has the same
// driver turn that outcome into an inventory. The return code and the number of applicable
// components are independent: a skipped own package still gives 2 with an empty list.
TEST_F(OskelReportsTest, StagingReports) {
  struct Case {
    const char *name;
    std::string scenario;
    int result;
    std::vector<std::string> applicable;
    std::vector<std::string> types;
    int componentCount, software, firmware;  // -1: the member is not written
    bool own;
    const char *ownFile;
    std::string log;
  };
  // Both versions are above the installed 2.9.0. The two files stay applicable, but the own file
  // name that is handed back is the first one, 3.0.0, and not the highest version.
  const std::string newerOwn =
      "[{\"filename\":\"vantis-3.0.0-1.linux.x86_64.rpm\",\"name\":\"Vantiss agent\",\"version\":\"3.0.0\"},"
      "{\"filename\":\"vantis-3.1.0-1.linux.x86_64.rpm\",\"name\":\"the VANTISS "
      "agent\",\"version\":\"3.1.0\"}]";
  // With a usable report, a run without a scripted exit gives 2, exit 1 gives 3 and exit 3 gives
  // 4, while exit 253 gives 7. Two reports, or a text of 2000 characters against the bound of
  // 1024, give 5. For the own package the build decides when the version is equal: 3 is below 5
  // and is skipped, 7 is above 5 and is taken. In the case with inventory types, a.dcexe turns
  // from Software to Firmware, c.zip counts as software by its own Driver type and d.zip counts
  // only in the total, hence 3, 1 and 1.
  const Case cases[] = {
      {"one component",
       "{\"needs_install\":[\"a.dcexe\"]}",
       2,
       {"a.dcexe"},
       {"Firmware"},
       1,
       0,
       1,
       false,
       "",
       "Reading the report xml file"},
      {"several",
       "{\"exit\":1,\"needs_install\":[\"a.dcexe\",\"b.rpm\"]}",
       3,
       {"a.dcexe", "b.rpm"},
       {"Firmware", "Software"},
       2,
       1,
       1,
       false,
       "",
       "Reading the report xml file"},
      {"two reports",
       "{\"combined_reports\":2}",
       5,
       {},
       {},
       0,
       -1,
       -1,
       false,
       "",
       "There are multiple reports found, Staging will fail."},
      {"no needs_install",
       "{\"exit\":3,\"needs_install\":[]}",
       4,
       {},
       {},
       0,
       -1,
       -1,
       false,
       "",
       "needs to install components is empty in the combined report"},
      {"own package not rewritten",
       std::string("{\"needs_install\":[{\"filename\":\"") + kOwnOld +
           "\",\"name\":\"Vantiss\",\"version\":\"2.9.0\"}]}",
       2,
       {},
       {},
       0,
       -1,
       -1,
       false,
       "",
       std::string("Skipping VANTIS component[") + kOwnOld + "] to block rewrite to lower build number"},
      {"own package rewritten",
       "{\"needs_install\":[{\"filename\":\"vantis-2.9.0-7.linux.x86_64.rpm\",\"name\":\"Vantiss\","
       "\"version\":\"2.9.0\"}]}",
       2,
       {"vantis-2.9.0-7.linux.x86_64.rpm"},
       {"Software"},
       1,
       1,
       0,
       true,
       "vantis-2.9.0-7.linux.x86_64.rpm",
       "Current Component version is 2.9.0 and current Build is 5"},
      {"newer own package",
       "{\"needs_install\":" + newerOwn + "}",
       2,
       {"vantis-3.0.0-1.linux.x86_64.rpm", "vantis-3.1.0-1.linux.x86_64.rpm"},
       {"Software", "Software"},
       2,
       2,
       0,
       true,
       "vantis-3.0.0-1.linux.x86_64.rpm",
       "Reading the report xml file"},
      // Types come from the inventory report; absent from it, a component
      // keeps its own (none when it has none) and counts only by that.
      {"types from the inventory",
       "{\"needs_install\":[{\"filename\":\"a.dcexe\",\"typeofcomponent\":\"Software\"},"
       "{\"filename\":\"c.zip\",\"typeofcomponent\":\"Driver\"},{\"filename\":\"d.zip\",\"typeofcomponent\":"
       "null}],"
       "\"inventory\":[{\"filename\":\"a.dcexe\",\"typeofcomponent\":\"Firmware\"}]}",
       2,
       {"a.dcexe", "c.zip", "d.zip"},
       {"Firmware", "Driver", ""},
       3,
       1,
       1,
       false,
       "",
       "Reading the report xml file"},
      {"a component named twice",
       "{\"needs_install\":[\"a.dcexe\",\"b.rpm\",\"a.dcexe\"]}",
       2,
       {"a.dcexe", "b.rpm"},
       {"Firmware", "Software"},
       2,
       1,
       1,
       false,
       "",
       "The component a.dcexe is named more than once in the combined report; it is staged once"},
      {"a text past the bound",
       "{\"needs_install\":[{\"filename\":\"a.dcexe\",\"name\":\"" + std::string(2000, 'n') + "\"}]}",
       5,
       {},
       {},
       0,
       -1,
       -1,
       false,
       "",
       "holds a text longer than 1024 characters; it is not read"},
      {"the update manager fails",
       "{\"exit\":253}",
       7,
       {},
       {},
       0,
       -1,
       -1,
       false,
       "",
       "OSKEL return code while stage is : 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole table, so the flag has to be cleared again before each case;
    // otherwise the own-package cases would depend on their order.
    CGlobal::resetVANTISRewriteFlag();
    // The work folder is rebuilt from nothing, so that reports written for one case, such as the
    // pair in "two reports", cannot take part in the next.
    vantis::test::removeTree(m_dir);
    layOut(m_dir, false);
    scenario("{\"version\":\"Oskel 7.4.0\",\"stage\":" + c.scenario + "}");
    auto driver = adapter();
    // The log keeps growing through the loop and several cases expect the same message. Searching
    // only the part added after this point ties a message to the case that produced it.
    const std::size_t logStart = logText().size();
    const Staged s = stage(*driver);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(fileNames(s.applicable), c.applicable);
    EXPECT_EQ(fileNames(s.applicable, "typeofcomponent"), c.types);
    EXPECT_EQ(s.own, c.own);
    EXPECT_EQ(s.ownFile.toStdString(), c.ownFile);
    const std::string log = logText().substr(logStart);
    EXPECT_NE(log.find(compact(c.log)), std::string::npos) << c.log;
    // A failed run must end before any report is opened. The message about reading the report is
    // therefore required to be absent, besides the failure being logged.
    if (c.result == 7) {
      EXPECT_EQ(log.find(compact("Reading the report xml file")), std::string::npos);
    }

    CQORVAToolsSystemInventoryNS inventory;
    // This returns 0 even after a staging run that failed or found nothing; the outcome shows in
    // the members that were written.
    EXPECT_EQ(driver->getInventoryResults(inventory), 0);
    bool found = false;
    EXPECT_EQ(inventory.gi(QStringLiteral("ComponentCount"), found), c.componentCount);
    const int software = inventory.gi(QStringLiteral("SoftwareAndDriverComponentCount"), found);
    // A count of zero and a missing count are different results. "one component" expects a written
    // 0 for software, while a run with nothing applicable expects no member, shown as -1.
    EXPECT_EQ(found ? software : -1, c.software);
    const int firmware = inventory.gi(QStringLiteral("FirmwareComponentCount"), found);
    EXPECT_EQ(found ? firmware : -1, c.firmware);
    // Nothing applicable: only the count is written.
    if (c.software < 0) {
      EXPECT_FALSE(inventory.hasMember(QStringLiteral("NodeStatus")));
      EXPECT_FALSE(inventory.hasMember(QStringLiteral("ComponentInventory")));
    }
  }
}

// Follows one staging run with both installable and blocked components from the report through the
// driver's flags and the inventory record to the copy stored on the controller.
TEST_F(OskelReportsTest, InventoryWithFailedDependencies) {
  // The reason comes from the driver's own constant and is put into the scenario in capitals. That
  // x.rpm is still recognised shows that the comparison ignores case.
  const QString reason = vantis::oskel::signatureValidationReason();
  scenario(
      "{\"stage\":{\"exit\":0,\"needs_install\":[{\"filename\":\"a.dcexe\",\"name\":\"A firmware\","
      "\"version\":\"1.1\",\"installedversion\":\"\",\"reboot_required\":\"Required\"}],\"omitted\":true,"
      "\"failed_dependencies\":[{\"filename\":\"x.rpm\",\"name\":\"X\",\"version\":\"2\",\"reason\":" +
      quoted(reason.toUpper()) +
      "},{\"filename\":\"y.rpm\",\"name\":\"Y\",\"version\":\"3\",\"reason\":\"needs z\"}]}}");
  auto driver = adapter();
  ASSERT_EQ(driver->checkQORVAOSKELVersion(), 0);
  const Staged s = stage(*driver);
  ASSERT_EQ(s.result, 2);
  // Staging itself gathers the blocked components and still returns 2 for the one that can be
  // installed; failed dependencies do not change that code.
  EXPECT_TRUE(driver->getFailedDependencyCompFlag());
  EXPECT_EQ(fileNames(driver->getFailedDependencyCompList(), "ComponentFileName"),
            (std::vector<std::string>{"x.rpm", "y.rpm"}));

  CQORVAToolsSystemInventoryNS inventory;
  // With failed dependencies the code is 80, not the 0 of the plain staging cases, and the
  // inventory is filled in all the same.
  EXPECT_EQ(driver->getInventoryResults(inventory), 80);
  bool found = false;
  EXPECT_TRUE(inventory.gb(QStringLiteral("HasFailedDependencies"), found));
  EXPECT_TRUE(inventory.gb(QStringLiteral("HasOmittedComponents"), found));
  EXPECT_TRUE(inventory.gb(QStringLiteral("RebootRequiredAfterDeploy"), found));
  EXPECT_EQ(member(inventory, "NodeStatus"), "ReadyToDeploy");
  const HIntentList failed = inventory.ghl(QStringLiteral("FailedDependencyComponents"), found);
  // The size is asserted before the list is indexed, because an index past the end of a Qt list is
  // not a test failure but undefined behaviour or an abort.
  ASSERT_EQ(failed.size(), 2);
  EXPECT_EQ(member(*failed[1], "ReasonForFailedDependency"), "needs z");
  EXPECT_EQ(member(*failed[1], "VersionInBaseline"), "3");
  const HIntentList verification =
      inventory.ghl(QStringLiteral("FailedDependencyVerificationFailedComponents"), found);
  // Both blocked components are in the general list, but only the one whose reason is the
  // signature text enters this second list; "needs z" keeps y.rpm out.
  ASSERT_EQ(verification.size(), 1);
  EXPECT_EQ(member(*verification[0], "ComponentFileName"), "x.rpm");
  const HIntentList components = inventory.ghl(QStringLiteral("ComponentInventory"), found);
  ASSERT_EQ(components.size(), 1);
  // The report gave an empty installed version, which becomes this fixed word in the record.
  EXPECT_EQ(member(*components[0], "InstalledVersion"), "NotInstalled");
  EXPECT_EQ(member(*components[0], "ComponentName"), "A firmware");

  // Written through the facade, the inventory lands on the controller with
  // its member names, kinds and counts.
  ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(inventory), 0);
  const HSharedPtr remote = stored(kInventoryUri);
  // The pointer is dereferenced from here on, so the test must stop if nothing was stored.
  ASSERT_FALSE(remote.isNull());
  EXPECT_EQ(remote->gi(QStringLiteral("ComponentCount"), found), 1);
  EXPECT_EQ(remote->gi(QStringLiteral("FirmwareComponentCount"), found), 1);
  EXPECT_EQ(remote->gi(QStringLiteral("SoftwareAndDriverComponentCount"), found), 0);
  EXPECT_TRUE(remote->gb(QStringLiteral("RebootRequiredAfterDeploy"), found) && found);
  const HIntentList remoteComponents = remote->ghl(QStringLiteral("ComponentInventory"), found);
  ASSERT_EQ(remoteComponents.size(), 1);
  EXPECT_EQ(remote->ghl(QStringLiteral("FailedDependencyVerificationFailedComponents"), found).size(), 1);
  // The members in the order they were written.
  const std::string text = storedText(kInventoryUri);
  // The raw text is searched because the parsed record would hide two properties: that the count
  // is a bare number without quotes, and that the members of a component follow one another in
  // exactly this order.
  EXPECT_NE(text.find("\"ComponentCount\":1"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"ComponentFileName\":\"a.dcexe\",\"ComponentName\":\"A firmware\",\"ComponentType\":"
                      "\"Firmware\",\"VersionInBaseline\":\"1.1\",\"InstalledVersion\":\"NotInstalled\","
                      "\"RebootRequired\":\"Required\"}"),
            std::string::npos)
      << text;
}

// Compares two views of one verification: the applicable list holds what the report names, while
// needsInstallNames leaves out the SATA driver. Only names in the second view make the run count
// as incomplete.
TEST_F(OskelReportsTest, VerificationReports) {
  struct Case {
    const char *name;
    const char *scenario;
    int result;
    std::vector<std::string> needsInstall;
    std::vector<std::string> applicable;
  };
  // Taken from the driver's own list so that the test follows changes to it. That list must hold
  // at least one name.
  const std::string sata = vantis::oskel::sataDriverNames().at(0).toStdString();
  // These strings have to live as long as the case table, which keeps only the pointers from
  // c_str(). A temporary in their place would leave the pointers dangling.
  const std::string onlySata = "{\"needs_install\":[\"" + sata + "\"]}";
  const std::string several = "{\"needs_install\":[\"a.dcexe\",\"" + sata + "\",\"b.rpm\"]}";
  const std::string own = std::string("{\"needs_install\":[{\"filename\":\"") + kOwnOld +
                          "\",\"name\":\"Vantiss agent\",\"version\":\"2.9.0\"}]}";
  // In "several" the report names three files and the SATA driver drops out, which leaves two
  // names and code 74. With the SATA driver alone nothing is left, so the result is 0 although the
  // applicable list is not empty. A failed run gives 1 and two empty lists.
  const Case cases[] = {
      {"clean", "{}", 0, {}, {}},
      {"one SATA driver", onlySata.c_str(), 0, {}, {sata}},
      {"one other component", "{\"needs_install\":[\"a.dcexe\"]}", 74, {}, {"a.dcexe"}},
      {"several", several.c_str(), 74, {"a.dcexe", "b.rpm"}, {"a.dcexe", sata, "b.rpm"}},
      // The own package that must not be rewritten leaves nothing to install.
      {"own package only", own.c_str(), 0, {}, {}},
      {"the update manager fails", "{\"exit\":252}", 1, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CGlobal::resetVANTISRewriteFlag();
    // A report and a report folder of an earlier run are removed first.
    writeFile(m_dir + "/QORVAOSKEL_Combined_Report_9.xml", "<old/>");
    vantis::test::makeDirs(m_dir + "/QORVAOSKEL_Combined_Report_dir");
    scenario(std::string("{\"verify\":") + c.scenario + "}");
    auto driver = adapter();
    // The list goes in with an entry already present. The cases that expect an empty list, the
    // failed run among them, show that verify discards earlier content before it fills the list.
    HIntentList applicable{HSharedPtr(new CHIntent(QStringLiteral("stale")))};
    EXPECT_EQ(driver->verify(applicable), c.result);
    std::vector<std::string> names;
    for (const QString &n : driver->needsInstallNames()) names.push_back(n.toStdString());
    EXPECT_EQ(names, c.needsInstall);
    EXPECT_EQ(fileNames(applicable), c.applicable);
    // Report number 9 and the folder both fit the report name, so cleaning up must handle a
    // directory as well as a plain file.
    EXPECT_FALSE(vantis::test::fileExists(m_dir + "/QORVAOSKEL_Combined_Report_9.xml"));
    EXPECT_FALSE(vantis::test::fileExists(m_dir + "/QORVAOSKEL_Combined_Report_dir"));
  }
  EXPECT_TRUE(logged("combinedreport folder is removed"));
  EXPECT_TRUE(logged("SATA drivers are present"));
}

// No report is put in the work folder, only in the fallback folder. Both rounds see the same
// files, so the constructor's second argument alone decides whether the component is found.
TEST_F(OskelReportsTest, FallbackReportFolderOfTheSpecialEnvironment) {
  const std::string fallback = vantis::rootedPath(std::string("/tmp/QORVAOSKEL/localhost"));
  vantis::test::makeDirs(fallback);
  writeFile(fallback + "/QORVAOSKEL_Combined_Report_1.xml",
            "<r><updatetobeappliedreport><system><needs_install><component><filename>a.dcexe</filename>"
            "</component></needs_install></system></updatetobeappliedreport></r>");
  for (const bool special : {false, true}) {
    SCOPED_TRACE(special);
    auto driver = adapter(false, special);
    HIntentList applicable;
    bool own = false, nothing = true;
    QString ownFile;
    // The return value is inverted against what one might expect: true means that no report could
    // be read, false that the components were taken over.
    EXPECT_EQ(driver->readComponentsfromXML(applicable, own, ownFile, nothing, false), !special);
    EXPECT_EQ(fileNames(applicable),
              special ? std::vector<std::string>{"a.dcexe"} : std::vector<std::string>{});
  }
  EXPECT_TRUE(logged("The combined report xml file does not exists in " + m_dir));
}

// Feeds the conversion directly with hand-made components, so that missing members can be tested
// without a report. Here true means success, unlike the two neighbouring functions that answer
// true for a problem.
TEST_F(OskelReportsTest, ConversionNeedsOnlyTheFileName) {
  // Creates only the members that are passed in; whatever is left out is truly absent and not
  // empty.
  const auto component = [](std::initializer_list<std::pair<const char *, const char *>> members) {
    HSharedPtr c(new CHIntent(QStringLiteral("component")));
    for (const auto &[name, value] : members) c->amm(QLatin1String(name), QString::fromLatin1(value));
    return c;
  };
  auto driver = adapter();
  HIntentList records;
  // The counters start at -1, so the expected firmware count of 0 proves that the function writes
  // it even when no component is counted there.
  int software = -1, firmware = -1;
  bool reboot = false;
  EXPECT_TRUE(driver->modifyListToInventoryRISFormat(
      {component({{"filename", "a.dcexe"}}),
       component({{"filename", "b.rpm"}, {"typeofcomponent", "DRIVER"}, {"reboot_required", "yes"}})},
      records, software, firmware, reboot));
  ASSERT_EQ(records.size(), 2);
  // A missing name becomes an empty member, not an absent one; only the installed version gets a
  // word of its own as default.
  EXPECT_EQ(member(*records[0], "ComponentName"), "");
  EXPECT_EQ(member(*records[0], "InstalledVersion"), "NotInstalled");
  EXPECT_EQ(member(*records[0], "RebootRequired"), "");
  // "DRIVER" counts as software whatever its letter case. The first component has no type and
  // enters neither counter, although its file name ends in .dcexe.
  EXPECT_EQ(software, 1);
  EXPECT_EQ(firmware, 0);
  EXPECT_TRUE(reboot);
  records.clear();
  // One component without a file name makes the whole call fail, even though the second one is
  // complete.
  EXPECT_FALSE(driver->modifyListToInventoryRISFormat(
      {component({{"name", "no file"}}), component({{"filename", "c.zip"}})}, records, software, firmware,
      reboot));
  // An empty list is a success: there is nothing to convert and nothing that could be missing.
  EXPECT_TRUE(driver->modifyListToInventoryRISFormat({}, records, software, firmware, reboot));
}

// compareComponents answers true for a problem and false when the folder holds everything. An
// inventory without a component list counts as a problem as well.
TEST_F(OskelReportsTest, WorkFolderAgainstTheInventory) {
  auto driver = adapter();
  CQORVAToolsSystemInventoryNS inventory;
  EXPECT_TRUE(driver->compareComponents(inventory, {}));
  EXPECT_TRUE(logged("Failed to read ComponentInventory from systeminventory"));

  HIntentList components;
  for (const char *name : {"a.dcexe", "VANTIS.rpm", "b.rpm"}) {
    HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
    record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
    components.append(record);
  }
  inventory.amm(QStringLiteral("ComponentInventory"), components, false);
  // The inventory says a.dcexe and the file is A.DCEXE, so the later success requires that names
  // are compared without regard to case.
  writeFile(m_dir + "/A.DCEXE", "x");
  writeFile(m_dir + "/b.rpm", "x");
  // VANTIS.rpm does not exist in the folder. The check passes only because the exclusion list
  // names it, again in different letters.
  EXPECT_FALSE(driver->compareComponents(inventory, {QStringLiteral("vantis.RPM")}));
  EXPECT_TRUE(logged("Skipping component since it is present in exclusion list"));
  EXPECT_TRUE(logged("all the components are present in staging directory"));
  ::unlink((m_dir + "/b.rpm").c_str());
  // One missing file is enough for the answer to turn, while the excluded package still does not
  // matter.
  EXPECT_TRUE(driver->compareComponents(inventory, {QStringLiteral("vantis.RPM")}));
  EXPECT_TRUE(logged("one or more components are missing in staging directory"));
}

// The file is searched in two ways: with a start-up error the code comes from the error report,
// otherwise from the node results of localhost. Input that cannot be used gives an empty code.
TEST_F(OskelReportsTest, ErrorCodeOfAFailedRun) {
  struct Case {
    const char *name;
    const char *content;  // nullptr: no file
    const char *code;
    const char *log;
  };
  // In the start-up case a node code is present too, yet A.1.StartFailed is expected, so the
  // start-up branch goes first. Among nodes, "other" is passed over, LocalHost matches in other
  // letters, and of First and Last the later one remains. A later localhost node without an error
  // does not erase A.1.Kept; it only leaves a log entry.
  const Case cases[] = {
      {"no file", nullptr, "", nullptr},
      {"start-up error",
       "<d><startuperror>true</startuperror><errorreport><errorcode>A.1.StartFailed</errorcode></errorreport>"
       "<noderesults><node><name>localhost</name><error><code>A.1.Node</code></error></node></noderesults></"
       "d>",
       "A.1.StartFailed", nullptr},
      {"start-up error without report", "<d><startuperror>true</startuperror></d>", "",
       "<errorreport> element does not exist in file"},
      {"the last localhost node wins",
       "<d><startuperror>false</startuperror><noderesults>"
       "<node><name>localhost</name><error><code>A.1.First</code></error></node>"
       "<node><name>other</name><error><code>A.1.Other</code></error></node>"
       "<node><name>LocalHost</name><error><code>A.1.Last</code></error></node></noderesults></d>",
       "A.1.Last", nullptr},
      {"a node without error",
       "<d><noderesults><node><name>localhost</name><error><code>A.1.Kept</code></error></node>"
       "<node><name>localhost</name></node></noderesults></d>",
       "A.1.Kept", "element does not exist in file"},
      {"one node",
       "<d><noderesults><node><name>localhost</name><error><code>A.1.One</code></error></node>"
       "</noderesults></d>",
       "A.1.One", nullptr},
      {"no node results", "<d><startuperror>false</startuperror></d>", "",
       "<noderesults> element does not exist in file"},
      {"not XML", "this is not <xml", "", "is not xml formatted file."},
  };
  const std::string folder = vantis::rootedPath(std::string("/var/log/oskel"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied each time so that just the file of the current case can supply a code.
    vantis::test::removeTree(folder);
    vantis::test::makeDirs(folder);
    if (c.content != nullptr) writeFile(folder + "/OSKEL_Execution_Details_1.xml", c.content);
    const std::size_t logStart = logText().size();
    EXPECT_EQ(adapter()->getMessageIDFromOSKELExecutionDetailsXML().toStdString(), c.code);
    const std::string log = logText().substr(logStart);
    if (c.content == nullptr) {
      // That no file exists is a normal state: the empty code comes without a log entry that names
      // the file.
      EXPECT_EQ(log.find(compact("OSKEL_Execution_Details")), std::string::npos) << log;
    }
    if (c.log != nullptr) {
      EXPECT_NE(log.find(compact(c.log)), std::string::npos) << c.log;
    }
  }
  EXPECT_TRUE(logged("[WARN]"));
}

}  // namespace
