// The update-manager driver after a deploy and after activation: the
// install details the stand-in writes read into the inventory, the
// activation results, the removal of execution details, the gathering of
// logs with the stand-in's script and the program's own, the mapping file
// and the deploy-results data set, and the offline hand-over through the
// gatherer the driver installs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "OskelAdapterTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace {

using vantis::test::binaryDir;
using vantis::test::OskelAdapterTest;
using vantis::test::readFile;
using vantis::test::writeFile;

// Returns a visible marker for a member that does not exist, so that failed comparisons tell a
// missing value from an empty one.
std::string textOf(const CHIntent &record, const char *name) {
  bool found = false;
  const QString value = record.gs(QLatin1String(name), found);
  return found ? value.toStdString() : std::string("<absent>");
}

// A null result leaves the DeploymentResult member out altogether, which is not the same as
// storing an empty result.
HSharedPtr staged(const char *file, const char *type, const char *result = nullptr) {
  HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
  record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(file));
  record->amm(QStringLiteral("ComponentType"), QString::fromLatin1(type));
  if (result != nullptr) record->amm(QStringLiteral("DeploymentResult"), QString::fromLatin1(result));
  return record;
}

// "file=result" of each component record, in order.
std::vector<std::string> results(const CHIntent &inventory) {
  std::vector<std::string> out;
  bool found = false;
  for (const HSharedPtr &r : inventory.ghl(QStringLiteral("ComponentInventory"), found))
    out.push_back(textOf(*r, "ComponentFileName") + "=" + textOf(*r, "DeploymentResult"));
  return out;
}

// The program folder and the temporary folder are reached through CGlobal, so the tests steer the
// driver by setting those two paths and not by arguments. A test that moves the program must
// change m_program and g_vantisBinDir together: the helper installs into the one, the driver looks
// in the other.
class OskelResultsTest : public OskelAdapterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OskelAdapterTest::SetUp());
    if (HasFatalFailure()) return;
    m_program = vantis::rootedPath(std::string("/opt/vantis/bin"));
    vantis::test::makeDirs(m_program);
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(m_program));
    CGlobal::g_tmpDir.setPath(QString::fromStdString(m_work));
  }
  // The paths are global to the process and would otherwise still point into this test's folders
  // when the next test starts. They are cleared before the base class takes down its own part.
  void TearDown() override {
    CGlobal::g_vantisBinDir.setPath(QString());
    CGlobal::g_tmpDir.setPath(QString());
    OskelAdapterTest::TearDown();
  }
  // The program's own script beside the program, as the build puts it.
  void installOwnScript() {
    const std::string target = m_program + "/gatherlogs.sh";
    writeFile(target, readFile(binaryDir() + "/src/gatherlogs.sh"));
    // The mode makes the copy executable and gives write permission to the owner alone. A failed
    // assertion here leaves only this helper; the calling test continues.
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  }
  // Returns the recorded runs of the update manager's script in order. A missing call log means no
  // calls. The program's own script leaves no entry here, and so an unchanged count can prove that
  // the other script was not run.
  std::vector<std::string> gatherCalls() const {
    std::vector<std::string> calls;
    const std::string log = vantis::test::fileExists(fixtures() + "/calls.log")
                                ? readFile(fixtures() + "/calls.log")
                                : std::string();
    std::size_t start = 0;
    // Goes through the log line by line and keeps those starting with the 13 characters of
    // "gatherlogs.sh". A last line without a line break would not be looked at.
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      if (log.compare(start, 13, "gatherlogs.sh") == 0) calls.push_back(log.substr(start, end - start));
    return calls;
  }
  std::string m_program;
};

// The driver has two ways to bring a deploy report into the inventory. With direct deploy, or for
// the requestor gandro, the records are built anew from the report; otherwise the report is merged
// into the staged records, which keep their number and order.
TEST_F(OskelResultsTest, DeployResults) {
  struct Case {
    const char *name;
    std::string deploy;  // the stand-in's deploy step
    bool directDeploy;
    const char *requestor;
    int run, result;
    const char *nodeStatus;
    bool reboot;
    int componentCount;  // -1: not written
    std::vector<std::string> components;
    std::vector<std::string> failed;
  };
  const char *twoStaged = "[\"a.dcexe\",\"b.rpm\"]";
  // In "merge" the report's three entries give the count 3 although four records stay. The second
  // a.dcexe overrides the first, so Later wins; B.RPM does not match b.rpm, because this
  // comparison heeds case, and b.rpm is marked as not selected, as is c.zip. When rebuilding, two
  // entries of one name remain two records. A component enters the failed list without a success
  // flag, even when its own return code reads Success. Without a node code the install still
  // returned 2, but the update gives 1 and Unknown.
  const Case cases[] = {
      {"rebuild by direct deploy",
       std::string("{\"install_details\":") + twoStaged + "}",
       true,
       "OS Administrator",
       2,
       2,
       "Success",
       false,
       2,
       {"a.dcexe=Success", "b.rpm=Success"},
       {}},
      {"rebuild for gandro, reboot, two of one name",
       "{\"exit\":1,\"install_details\":[\"a.dcexe\",{\"filename\":\"a.dcexe\",\"ComponentReturnCode\":"
       "\"Again\"}]}",
       false,
       "gandro",
       3,
       3,
       "SuccessRebootRequired",
       true,
       2,
       {"a.dcexe=SuccessRebootRequired", "a.dcexe=Again"},
       {}},
      // Staged: a.dcexe, b.rpm, the own package and c.zip; the report has a
      // later a.dcexe, B.RPM in other letters and no c.zip.
      {"merge",
       "{\"exit\":3,\"install_details\":[\"a.dcexe\",\"B.RPM\",{\"filename\":\"a.dcexe\","
       "\"ComponentReturnCode\":\"Later\"}]}",
       false,
       "OS Administrator",
       4,
       4,
       "UptoDate",
       false,
       3,
       {"a.dcexe=Later", "b.rpm=ComponentNotSelectedForDeploy", "vantis-own.rpm=Staged",
        "c.zip=ComponentNotSelectedForDeploy"},
       {}},
      {"no success flag",
       "{\"install_details\":[{\"filename\":\"a.dcexe\",\"IsComponentSuccess\":null}]}",
       true,
       "OS Administrator",
       2,
       2,
       "Success",
       false,
       1,
       {"a.dcexe=Success"},
       {"a.dcexe"}},
      {"failed to run",
       "{\"exit\":253,\"install_details\":[\"a.dcexe\"]}",
       true,
       "OS Administrator",
       7,
       7,
       "FailedToRunComponent",
       false,
       1,
       {"a.dcexe=Success"},
       {"a.dcexe"}},
      {"no node code",
       "{\"omit\":[\"NodeReturnCode\"],\"install_details\":[\"a.dcexe\"]}",
       true,
       "OS Administrator",
       2,
       1,
       "Unknown",
       false,
       1,
       {"a.dcexe=Success"},
       {}},
      // Without a count and without results nothing is published as count.
      {"no count, no results",
       "{\"omit\":[\"ComponentCount\",\"ComponentResults\"]}",
       false,
       "OS Administrator",
       2,
       2,
       "Success",
       false,
       -1,
       {"a.dcexe=Staged", "b.rpm=Staged", "vantis-own.rpm=Staged", "c.zip=Staged"},
       {}},
  };
  // The capitals differ from the staged vantis-own.rpm on purpose: the own package is recognised
  // regardless of case and keeps its Staged result in the merge, while other files absent from the
  // report are marked as not selected.
  setRootText("VANTISCompName", "VANTIS-OWN.rpm");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setSetting("DirectDeploy", c.directDeploy);
    setRootText("OperationRequestor", c.requestor);
    scenario("{\"deploy\":" + c.deploy + "}");
    auto driver = adapter();
    // The install details come into being during this call. If it ended differently, the checks
    // below would judge a report that does not fit the case.
    ASSERT_EQ(driver->install(), c.run);

    CQORVAToolsSystemInventoryNS inventory;
    // The same four records go into every case, whatever the report says. A rebuild has to replace
    // them; a merge has to keep them.
    inventory.amm(
        QStringLiteral("ComponentInventory"),
        HIntentList{staged("a.dcexe", "Firmware", "Staged"), staged("b.rpm", "Software", "Staged"),
                    staged("vantis-own.rpm", "Software", "Staged"), staged("c.zip", "Firmware", "Staged")},
        false);
    // The counts start above zero so that a rebuild, which expects firmware 0, shows that it
    // overwrote the earlier 2. No total is set beforehand, so a total found later was written by
    // the update.
    inventory.amm(QStringLiteral("FirmwareComponentCount"), 2);
    inventory.amm(QStringLiteral("SoftwareAndDriverComponentCount"), 1);
    EXPECT_EQ(driver->updateDeployResults(inventory), c.result);
    EXPECT_EQ(textOf(inventory, "NodeStatus"), c.nodeStatus);
    bool found = false;
    EXPECT_EQ(inventory.gb(QStringLiteral("RebootRequiredAfterDeploy"), found), c.reboot);
    const int count = inventory.gi(QStringLiteral("ComponentCount"), found);
    EXPECT_EQ(found ? count : -1, c.componentCount);
    EXPECT_EQ(results(inventory), c.components);
    const QStringList failed = inventory.gsl(QStringLiteral("FailedComponents"), found);
    std::vector<std::string> failedNames;
    for (const QString &name : failed) failedNames.push_back(name.toStdString());
    EXPECT_EQ(failedNames, c.failed);
    // Repeats the driver's condition for a rebuild. A change to that choice must be made here as
    // well, or these checks will run for merged records.
    if (c.directDeploy || std::string(c.requestor) == "gandro") {
      // Rebuilt records: no type or baseline version, versions from the report.
      const HIntentList records = inventory.ghl(QStringLiteral("ComponentInventory"), found);
      ASSERT_FALSE(records.isEmpty());
      // The report carries no component type, so the rebuilt record has the member but with empty
      // text, even for a.dcexe, which was staged as Firmware.
      EXPECT_EQ(textOf(*records[0], "ComponentType"), "");
      EXPECT_EQ(textOf(*records[0], "RebootRequired"), c.reboot ? "Yes" : "No");
      EXPECT_EQ(textOf(*records[0], "PreviousInstalledVersion"), "1.0");
      EXPECT_EQ(inventory.gi(QStringLiteral("FirmwareComponentCount"), found), 0);
      EXPECT_TRUE(inventory.hasMember(QStringLiteral("HasFailedDependencies")));
    }
    // A merged record is a mixture: start time and size come from the report, while the type
    // survives from staging.
    if (std::string(c.name) == "merge") {
      const HIntentList records = inventory.ghl(QStringLiteral("ComponentInventory"), found);
      EXPECT_EQ(textOf(*records[0], "ComponentStartTime"), "2024-01-01T10:00:00");
      EXPECT_EQ(textOf(*records[0], "ComponentSize"), "1024");
      EXPECT_EQ(textOf(*records[0], "ComponentType"), "Firmware");
    }
  }
}

// Both ways of having no usable report give the code 1 and must not alter the inventory, so that a
// failed read does not wipe out what staging recorded.
TEST_F(OskelResultsTest, MissingOrUnreadableReportLeavesTheRecord) {
  const std::string path = CQORVAOSKELAdapter::getPathToInstallDetailsXML(false).toStdString();
  // The cast gives both list entries the same type; a bare nullptr beside a string literal would
  // leave the loop's list type undeducible. The text breaks off inside an element and is therefore
  // not well-formed XML.
  for (const char *content : {static_cast<const char *>(nullptr), "<installdetails><NodeReturnCode>"}) {
    SCOPED_TRACE(content == nullptr ? "missing" : "unreadable");
    vantis::test::removeTree(path);
    if (content != nullptr) {
      vantis::test::makeDirs(path.substr(0, path.rfind('/')));
      writeFile(path, content);
    }
    CQORVAToolsSystemInventoryNS inventory;
    inventory.amm(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    // Comparing the complete JSON text also catches members that were added or reordered, not
    // merely a changed node status.
    const QString before = inventory.toJsonFromHIntent();
    EXPECT_EQ(adapter()->updateDeployResults(inventory), 1);
    EXPECT_EQ(inventory.toJsonFromHIntent(), before);
  }
  EXPECT_TRUE(logged("file does not exists."));
  EXPECT_TRUE(logged("Error in reading the file " + path));
}

// Activation turns results that still ask for a reboot into Success, unless the last verification
// of the same driver still lists the component. The code is 0 when something was turned and 1 when
// there was nothing to turn.
TEST_F(OskelResultsTest, ActivationResults) {
  // Assigns file names by position, so at most three results can be passed.
  const auto inventoryOf = [](std::initializer_list<const char *> results) {
    CQORVAToolsSystemInventoryNS inventory;
    HIntentList records;
    const char *names[] = {"a.dcexe", "b.rpm", "c.zip"};
    int n = 0;
    for (const char *result : results) records.append(staged(names[n++], "Firmware", result));
    inventory.amm(QStringLiteral("ComponentInventory"), records, false);
    return inventory;
  };
  struct Case {
    const char *name;
    bool special, flag;
    std::initializer_list<const char *> before;
    int result;
    std::vector<std::string> after;
  };
  // Both spellings of a pending reboot are accepted, the single word and the sentence in mixed
  // letters. Failed remains Failed. The last case sets neither switch, yet still succeeds: a fresh
  // driver has no verification result that could hold the component back.
  const Case cases[] = {
      {"flag, reboot results",
       false,
       true,
       {"SuccessRebootRequired", "success, REBOOT required to activate new version", "Failed"},
       0,
       {"a.dcexe=Success", "b.rpm=Success", "c.zip=Failed"}},
      {"special, none to activate",
       true,
       false,
       {"Success", "Failed"},
       1,
       {"a.dcexe=Success", "b.rpm=Failed"}},
      {"neither, fresh adapter", false, false, {"SuccessRebootRequired"}, 0, {"a.dcexe=Success"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CQORVAToolsSystemInventoryNS inventory = inventoryOf(c.before);
    EXPECT_EQ(adapter(false, c.special)->updateActivationResults(inventory, c.flag), c.result);
    EXPECT_EQ(results(inventory), c.after);
    // The node status becomes Success in all cases, including the one that returns 1 and keeps a
    // failed component.
    EXPECT_EQ(textOf(inventory, "NodeStatus"), "Success");
  }
  // An inventory with no component list counts as nothing to activate, but its node status is
  // written nevertheless.
  CQORVAToolsSystemInventoryNS empty;
  EXPECT_EQ(adapter()->updateActivationResults(empty, true), 1);
  EXPECT_EQ(textOf(empty, "NodeStatus"), "Success");

  // A component the verification still finds keeps its reboot need.
  scenario("{\"verify\":{\"needs_install\":[\"a.dcexe\",\"c.zip\"]}}");
  auto driver = adapter();
  HIntentList applicable;
  // The names found here stay in the driver, so the update below must use this same object. c.zip
  // is also among them but has no record in the inventory and has no effect.
  ASSERT_EQ(driver->verify(applicable), 74);
  CQORVAToolsSystemInventoryNS inventory = inventoryOf({"SuccessRebootRequired", "SuccessRebootRequired"});
  // One of the two records can be turned, and that is enough for 0, although a.dcexe keeps its
  // need for a reboot.
  EXPECT_EQ(driver->updateActivationResults(inventory, false), 0);
  EXPECT_EQ(results(inventory), (std::vector<std::string>{"a.dcexe=SuccessRebootRequired", "b.rpm=Success"}));
}

// A folder named like a details file stands for an entry that cannot be deleted as a file. It
// makes the call return 1, but the two real files are gone afterwards, so one failure does not end
// the clean-up.
TEST_F(OskelResultsTest, RemovingExecutionDetails) {
  const std::string folder = vantis::rootedPath(std::string("/var/log/oskel"));
  vantis::test::removeTree(folder);
  vantis::test::makeDirs(folder + "/OSKEL_Execution_Details_dir.xml");
  writeFile(folder + "/OSKEL_Execution_Details_1.xml", "<a/>");
  writeFile(folder + "/OSKEL_Execution_Details_2.xml", "<a/>");
  writeFile(folder + "/other.xml", "<a/>");
  EXPECT_EQ(adapter()->removeExecutionDetailsXMLs(), 1);
  EXPECT_FALSE(vantis::test::fileExists(folder + "/OSKEL_Execution_Details_1.xml"));
  EXPECT_FALSE(vantis::test::fileExists(folder + "/OSKEL_Execution_Details_2.xml"));
  EXPECT_TRUE(vantis::test::fileExists(folder + "/other.xml"));
  ::rmdir((folder + "/OSKEL_Execution_Details_dir.xml").c_str());
  // With the folder out of the way no matching name is left, and finding nothing to delete counts
  // as success.
  EXPECT_EQ(adapter()->removeExecutionDetailsXMLs(), 0);
}

// Goes through the choice of script in three steps: the update manager's script preferred, no
// script to be had, and the program's own script. The archive lies in the folder of whichever
// script ran, which tells the two apart.
TEST_F(OskelResultsTest, GatheringWithEitherScript) {
  const QString dir = QString::fromStdString(m_dir);
  QString archive;
  // The update manager's script, preferred: its folder holds the archive.
  ASSERT_TRUE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, false, dir, archive, false, true));
  // Only the fixed beginning can be compared, since the rest of the name varies. A slash, the six
  // letters of Deploy and the 19 characters of "_OSKEL_VANTIS_Logs_" make 26.
  EXPECT_EQ(archive.left(dir.size() + 26).toStdString(), m_dir + "/Deploy_OSKEL_VANTIS_Logs_");
  EXPECT_TRUE(vantis::test::fileExists(archive.toStdString()));
  ASSERT_EQ(gatherCalls().size(), 1u);
  // The script gets the oskel folder below the temporary path that SetUp assigned, not the folder
  // of the archive.
  EXPECT_EQ(gatherCalls()[0], "gatherlogs.sh\t--debuglogdir\t" + m_work + "/oskel");

  // No own script and the update manager's not preferred: nothing runs.
  EXPECT_FALSE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Stage"), false, false, dir, archive, true, false));
  EXPECT_TRUE(logged("Unable to collect logs ; gatherlogs file doesn't exist"));
  // The count is still that of the first gathering, so the refused call did not fall back on the
  // update manager's script although it was there.
  EXPECT_EQ(gatherCalls().size(), 1u);

  // The program's own script: the program's and the update manager's logs.
  installOwnScript();
  vantis::test::makeDirs(vantis::rootedPath(std::string("/var/log/oskel")));
  writeFile(vantis::rootedPath(std::string("/var/log/oskel/oskel.log")), "manager log");
  // A temporary folder that is gone has no canonical path.
  CGlobal::g_tmpDir.setPath(QString::fromStdString(m_work + "/gone"));
  ASSERT_TRUE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Verify"), false, false, dir, archive, true, true));
  EXPECT_EQ(archive.left(m_program.size() + 26).toStdString(), m_program + "/Verify_OSKEL_VANTIS_Logs_");
  // As the temporary path cannot be resolved, the folder passed by the caller takes its place and
  // gets the same "/oskel" suffix.
  EXPECT_TRUE(logged("TEMP path is empty passing " + m_dir + " as debuglogdir to gatherlog"));
  EXPECT_TRUE(logged("--debuglogdir " + m_dir + "/oskel -vantislogs"));
  // The archive is opened to prove that it holds the update manager's log as well as the
  // program's; a file of the right name could still lack either.
  const auto listing = vantis::test::runProgram({"tar", "-tzf", archive.toStdString()});
  ASSERT_EQ(listing.exitCode, 0) << listing.output;
  for (const char *entry : {"gatherlogs.txt", "var/log/oskel/oskel.log", "var/tmp/vantis/test.log"})
    EXPECT_NE(listing.output.find(entry), std::string::npos) << entry << "\n" << listing.output;
  EXPECT_EQ(gatherCalls().size(), 1u) << "the update manager's script was not run";
}

// A program outside the path root: its script's archive lies at the same
// place below the root, and nothing is written beside the program.
TEST_F(OskelResultsTest, ArchiveOfTheOwnScriptLiesBelowThePathRoot) {
  const vantis::test::TempDir outside("vantis-program");
  const std::string program = outside.path() + "/bin";
  const std::string below = vantis::rootedPath(program);
  // The test is meaningful only if the mapping changes the path. Were the folder already inside
  // the root, both places would be the same.
  ASSERT_NE(below, program) << "the folder must lie outside the test's path root";
  vantis::test::makeDirs(program);
  // The helper installs to m_program, so it has to be redirected before the script is copied.
  m_program = program;
  installOwnScript();
  CGlobal::g_vantisBinDir.setPath(QString::fromStdString(program));
  QString archive;
  ASSERT_TRUE(CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Stage"), false, false,
                                             QString::fromStdString(m_dir), archive, true, false));
  // "Stage" has five letters, one fewer than Deploy or Verify, hence 25 characters here and not
  // 26.
  EXPECT_EQ(archive.left(below.size() + 25).toStdString(), below + "/Stage_OSKEL_VANTIS_Logs_");
  EXPECT_TRUE(vantis::test::fileExists(archive.toStdString()));
  // Apart from the script itself the program's folder must stay empty, which also rules out a copy
  // of the archive left behind.
  EXPECT_EQ(QDir(QString::fromStdString(program)).entryList(QDir::Files), QStringList{"gatherlogs.sh"});
}

// Three failures of a script that does start: it reports an unusable archive name, reports none,
// or does not finish. The caller gets false in each.
TEST_F(OskelResultsTest, GatheringFailures) {
  const QString dir = QString::fromStdString(m_dir);
  // A recognisable starting value shows that a failed call leaves the output argument alone.
  QString archive = QStringLiteral("untouched");
  // A name that leaves the folder is never renamed.
  writeFile(fixtures() + "/gatherlogs.out", "packed OSKEL_VANTIS_Logs_1/../../x.tar.gz\n");
  vantis::test::makeDirs(m_dir + "/OSKEL_VANTIS_Logs_1");
  writeFile(m_dir + "/x.tar.gz", "archive");
  EXPECT_FALSE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true, dir, archive, false, false));
  EXPECT_TRUE(logged("Error while locating logs file"));
  EXPECT_EQ(archive.toStdString(), "untouched");
  EXPECT_TRUE(vantis::test::fileExists(m_dir + "/x.tar.gz"));
  // The third argument asks for the archive to be moved to this folder. A failure must come before
  // the folder is created, so no empty one remains.
  EXPECT_FALSE(vantis::test::fileExists(CQORVAOSKELAdapter::logsFolder().toStdString()));
  writeFile(fixtures() + "/gatherlogs.out", "nothing packed\n");
  EXPECT_FALSE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true, dir, archive, false, false));

  // A script that never ends is killed at its limit (300 s on the clock).
  ::setenv("VANTIS_TIME_SCALE", "3000", 1);
  // The sleep of 600 s is longer than the limit of 300 s. With the clock running 3000 times
  // faster, that limit is over after about 0.1 s, so the test does not have to wait for it.
  writeFile(m_dir + "/gatherlogs.sh", "#!/bin/sh\nsleep 600\n");
  EXPECT_FALSE(
      CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true, dir, archive, false, false));
  EXPECT_TRUE(logged("Error while running gatherlogs process"));
}

// Write permission for others bars the update manager's script, whether it is set on the file or
// only on its folder, since a writable folder allows the file to be exchanged.
TEST_F(OskelResultsTest, UntrustedUpdateManagerScriptIsNotRun) {
  const QString dir = QString::fromStdString(m_dir);
  QString archive;
  const std::string script = m_dir + "/gatherlogs.sh";
  vantis::test::makeDirs(vantis::rootedPath(std::string("/var/log/oskel")));
  writeFile(vantis::rootedPath(std::string("/var/log/oskel/oskel.log")), "manager log");
  // One path is opened up at a time, which shows that either is enough on its own.
  for (const std::string &path : {m_dir, script}) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // stat also delivers the file type in the mode; the mask keeps only the permission bits before
    // the one for others is added, so that 0755 becomes 0757.
    ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | S_IWOTH), 0);
    EXPECT_FALSE(
        CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, false, dir, archive, false, false));
    EXPECT_TRUE(logged("The update manager's script " + script + " is not run"));
    EXPECT_TRUE(gatherCalls().empty());
    // The program's own script takes its place.
    installOwnScript();
    ASSERT_TRUE(
        CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, false, dir, archive, true, false));
    EXPECT_EQ(archive.left(m_program.size() + 26).toStdString(), m_program + "/Deploy_OSKEL_VANTIS_Logs_");
    EXPECT_TRUE(gatherCalls().empty());
    // The old mode is put back before the next round. Otherwise the folder would still be writable
    // there and the script's own permission would not be what decides.
    ASSERT_EQ(::chmod(path.c_str(), st.st_mode & 07777), 0);
    // The next round begins by expecting failure, which holds only while there is no own script to
    // take over.
    ASSERT_EQ(::unlink((m_program + "/gatherlogs.sh").c_str()), 0);
  }
}

// Moving a new archive into the logs folder also thins it out. Six old ones plus the new one make
// seven, one more than are kept, so the oldest has to go.
TEST_F(OskelResultsTest, MovedArchivesKeepTheSixNewest) {
  const std::string logs = CQORVAOSKELAdapter::logsFolder().toStdString();
  vantis::test::makeDirs(logs);
  const QDateTime now = QDateTime::currentDateTime();
  for (int n = 1; n <= 6; ++n) {
    // Odd numbers get .tar.gz and even ones .zip, so both endings must be counted together for the
    // limit to work out.
    const std::string name =
        logs + "/Deploy_OSKEL_VANTIS_Logs_old" + std::to_string(n) + (n % 2 ? ".tar.gz" : ".zip");
    writeFile(name, "old");
    QFile file(QString::fromStdString(name));
    // Qt sets a file time only on an open file, hence the opening before the call.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The ages run from 1000 s for the first to 6000 s for the sixth, which makes the order
    // unambiguous and old6 the one to be removed.
    ASSERT_TRUE(file.setFileTime(now.addSecs(-1000 * n), QFileDevice::FileModificationTime));
  }
  writeFile(logs + "/unrelated.txt", "kept");
  QString archive;
  ASSERT_TRUE(CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true,
                                             QString::fromStdString(m_dir), archive, false, false));
  // After the move the returned path still names the place where the script left the archive, so
  // only its file name is of use for finding it in the logs folder.
  const QString name = QFileInfo(archive).fileName();
  EXPECT_TRUE(vantis::test::fileExists(logs + "/" + name.toStdString()));
  EXPECT_FALSE(vantis::test::fileExists(archive.toStdString())) << "moved";
  EXPECT_FALSE(vantis::test::fileExists(logs + "/Deploy_OSKEL_VANTIS_Logs_old6.zip")) << "the oldest goes";
  for (int n = 1; n <= 5; ++n)
    EXPECT_TRUE(vantis::test::fileExists(logs + "/Deploy_OSKEL_VANTIS_Logs_old" + std::to_string(n) +
                                         (n % 2 ? ".tar.gz" : ".zip")));
  // The clean-up goes by archive names; other files in the folder neither count towards the six
  // nor get deleted.
  EXPECT_TRUE(vantis::test::fileExists(logs + "/unrelated.txt"));
  EXPECT_TRUE(logged("Gatherlogs copied to " + logs + " directory successfully"));
}

// The mapping file is written from the staged components and read again after the deploy to supply
// display names that the install details lack. The resulting data set is then stored on the
// controller and fetched once more.
TEST_F(OskelResultsTest, MappingFileAndDeployResultsDataSet) {
  setRootText("StagingDirectory", "/var/tmp/vantis/stagingdirectory");
  auto driver = adapter();
  const std::string mapping = m_dir + "/componentMapping.xml";
  writeFile(mapping, "old content");
  // An empty list is reported as false, but the earlier content is removed even so, which prevents
  // names of an older run from being used.
  EXPECT_FALSE(driver->writeComponentMappingToXML({}));
  EXPECT_EQ(readFile(mapping), "");

  HIntentList components;
  for (const auto &[file, name] :
       {std::pair<const char *, const char *>{"a.dcexe", "A firmware"}, {"b.rpm", "B & co"}}) {
    // The ampersand in the second name has to be escaped in the XML file and restored on reading,
    // so it tests both directions.
    HSharedPtr c(new CHIntent(QStringLiteral("component")));
    c->amm(QStringLiteral("filename"), QString::fromLatin1(file));
    c->amm(QStringLiteral("name"), QString::fromLatin1(name));
    components.append(c);
  }
  ASSERT_TRUE(driver->writeComponentMappingToXML(components));

  // c.zip is deployed but was not in the mapping, so it must appear with an empty display name and
  // not be dropped.
  scenario(
      "{\"deploy\":{\"exit\":1,\"omitted\":true,\"install_details\":[\"a.dcexe\",\"b.rpm\",\"c.zip\"]}}");
  ASSERT_EQ(driver->install(), 3);
  CQORVAToolsDeployResultNS results;
  // The code is the one that install gave for exit 1, read back from the stored details.
  EXPECT_EQ(driver->getDeploymentResults(results), 3);
  bool found = false;
  EXPECT_TRUE(results.gb(QStringLiteral("HasOmittedComponents"), found));
  EXPECT_EQ(results.gi(QStringLiteral("ComponentCount"), found), 3);
  const HIntentList componentResults = results.ghl(QStringLiteral("ComponentResults"), found);
  ASSERT_EQ(componentResults.size(), 3);
  std::vector<std::string> mapped;
  for (const HSharedPtr &r : componentResults)
    mapped.push_back(textOf(*r, "ComponentFile") + "=" + textOf(*r, "ComponentName"));
  EXPECT_EQ(mapped, (std::vector<std::string>{"a.dcexe=A firmware", "b.rpm=B & co", "c.zip="}));

  // The data set through the controller and back.
  QString etag;
  // The first transfer has to succeed before the second is meaningful, since the comparison below
  // uses only what the controller returns.
  ASSERT_EQ(m_rest->putQORVAToolsDeployResultNS(results, etag), 0);
  CQORVAToolsDeployResultNS back;
  ASSERT_EQ(m_rest->getQORVAToolsDeployResultNS(back, etag), 0);
  EXPECT_EQ(back.gi(QStringLiteral("ComponentCount"), found), 3);
  EXPECT_EQ(textOf(back, "NodeStatus"), "Success");
  const HIntentList backResults = back.ghl(QStringLiteral("ComponentResults"), found);
  ASSERT_EQ(backResults.size(), 3);
  EXPECT_EQ(textOf(*backResults[1], "ComponentName"), "B & co");

  // Without a mapping the display names are empty.
  ::unlink(mapping.c_str());
  CQORVAToolsDeployResultNS unmapped;
  // A missing mapping file costs just the display names. The code stays 3 and the loss is noted in
  // the log.
  EXPECT_EQ(driver->getDeploymentResults(unmapped), 3);
  EXPECT_TRUE(logged("Mapping file " + m_dir + " does not exist"));
}

// No adapter is created here: the hand-over calls a gatherer on its own, and the test looks only
// at what reaches the controller.
TEST_F(OskelResultsTest, OfflineHandOverStoresTheGatheredArchive) {
  installOwnScript();
  CGlobal::writeLogsToBlobForOffline(QString::fromStdString(m_program), true, true);
  const std::string count = m_sim->control("blob-get tmp FWU_TAVOSDETAILLOG_NCHUNKS");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // answer begins with "ok".
  ASSERT_EQ(count.rfind("ok", 0), 0u) << count << "\n" << logText();
  const std::string chunk = m_sim->control("blob-get tmp FWU_TAVOSDETAILLOG_CHUNK0");
  ASSERT_EQ(chunk.rfind("ok", 0), 0u) << chunk;
  // The first three characters are the "ok" and its separator; what follows is the chunk in
  // hexadecimal.
  const std::string bytes = vantis::test::BxoSimHarness::unhex(chunk.substr(3));
  // The two bytes below are read by index, so a shorter chunk must end the test first.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f) << "a gzip archive";
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  // The store removes the archive once it is on the controller.
  EXPECT_TRUE(QDir(QString::fromStdString(m_program)).entryList({"Error_OSKEL_VANTIS_Logs_*"}).isEmpty());
}

}  // namespace
