// The direct component installer through the fake esxcli, vmware and rpm and
// the fake component program, on zips made in the test: the three routes,
// retries, removals, what is left on disk, and the component logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QSharedPointer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "Constants.h"
#include "DataLinkTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "service/CInstall.h"

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

QString q(const std::string &text) {
  return QString::fromStdString(text);
}
std::string s(const QString &text) {
  return text.toStdString();
}

// The fakes' folders and the paths expected from the installer are both built with this, so they
// meet below the same root.
std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

// The bytes may be a zip themselves; the nested components are made by passing one makeZip()
// result as an entry of the next.
struct Entry {
  std::string name;
  std::string bytes;
};

// A zip of the entries, all at the top of the archive (zip -j).
std::string makeZip(const std::vector<Entry> &entries) {
  vantis::test::TempDir work("vantis-zip");
  std::vector<std::string> argv{"zip", "-qj", work.file("out.zip")};
  for (const Entry &e : entries) {
    // Entries are first written as files below "in/", and -j then drops that folder. Two entries
    // of one name would overwrite each other here, so names must differ.
    writeFile(work.file("in/" + e.name), e.bytes);
    argv.push_back(work.file("in/" + e.name));
  }
  const vantis::test::ChildResult made = vantis::test::runProgram(argv);
  // A failing zip program is reported with its output, but the helper goes on and the caller gets
  // whatever can be read.
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return readFile(work.file("out.zip"));
}

// Differs from notABundle() in having an index.xml at its top. The tests rely on this one being
// installed as a bundle and on the other being opened as one more level of packing.
std::string offlineBundle() {
  return makeZip({{"index.xml", "<vendor/>"}, {"vib.vib", "payload"}});
}
std::string notABundle() {
  return makeZip({{"readme.txt", "no index"}});
}
// Returned as bytes so that it can be packed under any component name. The name it runs under
// selects its fixtures, such as component/cp1.vmexe64.rc for the exit code.
std::string fakeComponent() {
  return readFile(vantis::test::simBinDir() + "/fake-component");
}

// Lines of a fake's call record, the tabs between arguments made blanks.
std::vector<std::string> calls(const std::string &tool) {
  const std::string path = rooted("/fake/" + tool + "/calls.log");
  std::vector<std::string> lines;
  // A tool that was never started has no record, which counts as no calls.
  if (!fileExists(path)) return lines;
  std::string line;
  for (const char c : readFile(path)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      // After this an argument with a blank inside looks like two arguments, so expected lines are
      // written with single blanks throughout.
      line.push_back(c == '\t' ? ' ' : c);
    }
  }
  return lines;
}

// Hidden entries are included, since a leftover such as ".zip" would otherwise go unnoticed. A
// folder that does not exist also gives an empty set, so an empty result alone does not show that
// it is there.
std::set<std::string> listing(const std::string &folder) {
  std::set<std::string> names;
  for (const QString &name :
       QDir(q(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    names.insert(s(name));
  return names;
}

// Holds one installer and the folders it works in. A test lays down fixtures and a download, calls
// the installer, and then reads the fakes' call records, the log and the folders.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // A host of its own for each case: fixtures, folders and the process flag.
  void reset() {
    // The log file lies in the work folder below /var, so capturing ends before that tree is
    // removed and starts again once the folder has been made anew.
    m_log.stop();
    for (const char *folder : {"/fake", "/var", "/opt", "/usr"}) vantis::test::removeTree(rooted(folder));
    m_work = rooted("/var/tmp/vantis");
    m_staging = m_work + "/stagingdirectory";
    vantis::test::makeDirs(m_staging);
    // Both values are static and outlive a test. A software bundle that asks for a reboot clears
    // the install flag, and without this line later firmware cases would be turned away.
    CGlobal::g_engineTmpDir.setPath(q(m_work));
    CGlobal::g_isVmwInstallAllowed = true;
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));
  }
  void hostVersion(const std::string &version) {
    // This is what the fake answers to "vmware -v". A test that leaves the call out has no version
    // text from here, since reset() removed the earlier one.
    fixture("vmware/v.out", "VMware ESXi " + version + " build-1\n");
  }
  // The log wraps long entries at a blank; checks ignore blanks and line ends.
  ::testing::AssertionResult logged(const std::string &line) const {
    // The same squeezing is applied to the log and to the wanted text, so a wrap at any blank does
    // no harm. The whole log since the last reset() is searched, so an earlier call in the same
    // test can satisfy the check too.
    const auto squeezed = [](std::string text) {
      text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
                 text.end());
      return text;
    };
    if (squeezed(m_log.text()).find(squeezed(line)) != std::string::npos)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not logged: " << line;
  }
  // The entry on a file of the staging folder, without parameters.
  int deployFromStaging(const char *file) {
    QString log, messageId;
    long long pid = 0;
    // The last argument is the component's size as the caller states it, here 1 and thus far below
    // the limit at which a temporary folder is passed on.
    return m_install.deployVMwareComponent(q(m_staging), QString::fromLatin1(file), {}, false, log, messageId,
                                           pid, 0, 1);
  }
  // The name selects the call: esxcli/software_component_apply.out answers each apply,
  // software_component_apply.1.out just the first, and a ".rc" file gives the exit code instead of
  // the output.
  void fixture(const std::string &relative, const std::string &bytes) {
    writeFile(rooted("/fake/" + relative), bytes);
  }

  std::string m_work;
  std::string m_staging;
  vantis::test::MainLogCapture m_log;
  // One object serves the whole test and is not renewed by reset(), so each scenario also runs on
  // an installer that has already handled the ones before it.
  CInstall m_install;
};

// The common part of the fake esxcli's answer to a successful apply. The line naming the installed
// bundle follows it, so tests append that for their own file.
const std::string kSuccessBlock =
    "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: false\n";

// Rows are filled by position, so a field moved or inserted shifts the values behind it. Fields up
// to prepare set the scene; those from result on are what is expected.
struct Scenario {
  const char *what;
  // The version selects the commands: 7.0.3 uses "software component", 6.7.0 uses "software vib".
  // With no version to be had the VIB commands are used as well.
  std::string hostVersion;  // empty: "vmware -v" fails
  // A function rather than finished bytes, so the zip is made when its row runs.
  std::function<std::string()> makeComponent;
  // With no parameters the program is started with "-s -f"; parameters given replace these.
  // "--no-sig-check" never reaches the program: for a firmware bundle it goes to esxcli while "-x"
  // goes to the program, and for a software bundle both go to esxcli.
  std::vector<std::string> parameters;
  // Handed over as a number, not measured from the small test zip. The limit is 100 * 1024 * 1024
  // = 104857600 and is exclusive: that size adds nothing, and 104857601 puts "--tmp=" with the
  // extraction folder before the other arguments.
  long long size;
  std::map<std::string, std::string> fixtures;  // below the fake folder
  // Runs on the fresh work folder before the installer is called, which lets a row put an obstacle
  // in its way.
  std::function<void(const std::string &work)> prepare;
  // The return value and the message are separate results and need not agree. A firmware program
  // ending with 1 gives 1 and "SystemResetRequired", while a software bundle failing with status 7
  // gives 0 and "UpdateFailed".
  int result;
  std::string messageId;
  int attempts;
  std::vector<std::string> esxcli;        // {S} stands for the extraction folder
  std::vector<std::string> programCalls;  // {R} for the path root, {S} for the extraction folder
  std::string consoleLog;                 // in the work folder
  // The default lets rows without a log text end at consoleLog.
  std::string logLine = std::string();    // {W} for the work folder
};

std::string expand(std::string text, const std::string &extraction) {
  // Replaces until no placeholder is left, so a path that itself contained "{S}" or "{R}" would
  // keep the loop going for ever.
  for (std::size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, extraction);
  for (std::size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, vantis::pathRoot());
  return text;
}

}  // namespace

// Each row runs the whole way from the download to the clean-up. The name inside the component
// picks the route: an ending "_VMw.zip" leads to the firmware route, another bundle to the
// software route, and a ".vmexe64" is started directly.
TEST_F(InstallTest, ScenariosThroughTheEntry) {
  // Firmware takes three steps: apply the bundle, run the program it lays out, remove the bundle
  // again. The removal is expected even when the program fails or is not started, because the
  // bundle is only the program's carrier.
  const auto firmware = [] { return makeZip({{"X_VMw.zip", offlineBundle()}}); };
  const auto software = [] { return makeZip({{"drv.zip", offlineBundle()}}); };
  const auto executable = [] { return makeZip({{"cp1.vmexe64", fakeComponent()}}); };
  // An empty std::function would throw when called, so rows without preparation name this one.
  const auto none = [](const std::string &) {};
  // Put in apply.out it answers each attempt, so the bundle is applied twice, nothing is removed
  // between, and the second failure is final.
  const std::string statusSeven = "[InstallationError]\n Error: the depot is broken\n";
  // The name behind the last colon, "Y_2.0", is what has to be removed before the second attempt.
  // As the text sits in apply.1.out, that second apply gets the normal answer and the row ends in
  // "Success" after two attempts.
  const std::string downgrade =
      "[ComponentDowngradeError]\n Downgrade of a Component is not supported. Impacted Components in this "
      "transaction: Y_2.0\n";
  const std::vector<Scenario> scenarios = {
      {"firmware bundle, program exit 1, ESXi 7: component removal",
       "7.0.3",
       firmware,
       {},
       10,
       {{"component/Execute_Component.rc", "1"}},
       none,
       1,
       "SystemResetRequired",
       1,
       {"software sources vib list -d {S}/X_VMw.zip", "software component apply -d {S}/X_VMw.zip",
        "software component remove -n Drosk-Component-X"},
       {"Execute_Component {R}/opt/Drosk_Component/X -s -f"},
       "X_VMw.log"},
      {"firmware bundle, program exit 1, ESXi 6.7: VIB removal",
       "6.7.0",
       firmware,
       {},
       10,
       {{"component/Execute_Component.rc", "1"}},
       none,
       1,
       "SystemResetRequired",
       1,
       {"software sources vib list -d {S}/X_VMw.zip", "software vib install -d {S}/X_VMw.zip",
        "software vib remove -n X"},
       {"Execute_Component {R}/opt/Drosk_Component/X -s -f"},
       "X_VMw.log"},
      {"upper-case suffix: firmware route, suffix kept, no folder laid out (127)",
       "7.0.3",
       [] {
         // The route is found without regard to case, but the endings are cut off only in their
         // usual spelling. So the removal names "Drosk-Component-X_VMW.ZIP", the log becomes
         // "X_VMW.ZIPlog", no bundle check is made, and with no program to start the result is
         // 127.
         return makeZip({{"X_VMW.ZIP", offlineBundle()}});
       },
       {},
       10,
       {},
       none,
       127,
       "UpdateFailed",
       1,
       {"software component apply -d {S}/X_VMW.ZIP",
        "software component remove -n Drosk-Component-X_VMW.ZIP"},
       {},
       "X_VMW.ZIPlog"},
      {"software bundle, status 7 twice",
       "7.0.3",
       software,
       {},
       10,
       {{"esxcli/software_component_apply.out", statusSeven}},
       none,
       0,
       "UpdateFailed",
       2,
       {"software sources vib list -d {S}/drv.zip", "software component apply -d {S}/drv.zip",
        "software component apply -d {S}/drv.zip"},
       {},
       "drv.log"},
      {"software bundle, downgrade refused, then installed",
       "7.0.3",
       software,
       {},
       10,
       {{"esxcli/software_component_apply.1.out", downgrade}},
       none,
       0,
       "Success",
       2,
       {"software sources vib list -d {S}/drv.zip", "software component apply -d {S}/drv.zip",
        "software component remove -n Y_2.0", "software component apply -d {S}/drv.zip"},
       {},
       "drv.log"},
      {"--no-sig-check on a firmware bundle goes to esxcli only",
       "7.0.3",
       firmware,
       {"--no-sig-check", "-x"},
       10,
       {},
       none,
       0,
       "Success",
       1,
       {"software sources vib list -d {S}/X_VMw.zip",
        "software component apply --no-sig-check -d {S}/X_VMw.zip",
        "software component remove -n Drosk-Component-X"},
       {"Execute_Component {R}/opt/Drosk_Component/X -x"},
       "X_VMw.log",
       "esxcli does not check the signature of X_VMw.zip"},
      {"--no-sig-check on a software bundle goes to esxcli with the others",
       "7.0.3",
       software,
       {"--no-sig-check", "-x"},
       10,
       {},
       none,
       0,
       "Success",
       1,
       {"software sources vib list -d {S}/drv.zip",
        "software component apply --no-sig-check -x -d {S}/drv.zip"},
       {},
       "drv.log"},
      {"--no-sig-check on an executable component is dropped",
       "7.0.3",
       executable,
       {"--no-sig-check", "-x"},
       10,
       {},
       none,
       0,
       "Success",
       1,
       {},
       {"cp1.vmexe64 {S} -x"},
       "cp1_vmexe64.log"},
      {"100 MiB exactly: no temporary folder",
       "7.0.3",
       executable,
       {},
       104857600,
       {{"component/cp1.vmexe64.rc", "2"}},
       none,
       2,
       "AlreadyUpToDate",
       1,
       {},
       {"cp1.vmexe64 {S} -s -f"},
       "cp1_vmexe64.log"},
      {"one byte more: the temporary folder first",
       "7.0.3",
       executable,
       {},
       104857601,
       {},
       none,
       0,
       "Success",
       1,
       {},
       {"cp1.vmexe64 {S} --tmp={S} -s -f"},
       "cp1_vmexe64.log"},
      {"vmware -v failing: the VIB commands",
       "",
       firmware,
       {},
       10,
       {{"vmware/v.rc", "1"}},
       none,
       0,
       "Success",
       1,
       {"software sources vib list -d {S}/X_VMw.zip", "software vib install -d {S}/X_VMw.zip",
        "software vib remove -n X"},
       {"Execute_Component {R}/opt/Drosk_Component/X -s -f"},
       "X_VMw.log"},
      {"console log unreadable: no program, the removal still runs",
       "7.0.3",
       firmware,
       {},
       10,
       {},
       [](const std::string &work) { vantis::test::makeDirs(work + "/X_VMw.log"); },
       96,
       "UpdateFailed",
       1,
       {"software sources vib list -d {S}/X_VMw.zip", "software component apply -d {S}/X_VMw.zip",
        "software component remove -n Drosk-Component-X"},
       {},
       "",
       "Unable to read from console log file : [{W}/X_VMw.log]"},
      {"metadata.zip beside a bundle is ignored",
       "7.0.3",
       [] {
         // The ignored zip is listed first and is no bundle. Were it considered, it would show up
         // as a "vib list" call of its own.
         return makeZip({{"metadata.zip", notABundle()}, {"drv.zip", offlineBundle()}});
       },
       {},
       10,
       {},
       none,
       0,
       "Success",
       1,
       {"software sources vib list -d {S}/drv.zip", "software component apply -d {S}/drv.zip"},
       {},
       "drv.log"},
  };

  // The steps in this loop depend on their order: reset() wipes what fixture() and prepare write,
  // and the component has to be in place before the call.
  for (const Scenario &c : scenarios) {
    SCOPED_TRACE(c.what);
    reset();
    // Left out for an empty version, so that only the failing exit code from the row's fixtures
    // answers "vmware -v".
    if (!c.hostVersion.empty()) hostVersion(c.hostVersion);
    for (const auto &f : c.fixtures) fixture(f.first, f.second);
    c.prepare(m_work);
    writeFile(m_staging + "/comp.zip", c.makeComponent());
    QString log = QStringLiteral("untouched");
    // A value the installer does not use, so a route that forgets to set the message is noticed.
    QString messageId = QStringLiteral("untouched");
    long long pid = 0;
    const int result = m_install.deployVMwareComponent(
        q(m_staging), QStringLiteral("comp.zip"),
        [&c] {
          QStringList list;
          for (const std::string &p : c.parameters) list << q(p);
          return list;
        }(),
        false, log, messageId, pid, 0, c.size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s(messageId), c.messageId);
    // The number of attempts is seen only in the log; it counts tries of the install and not
    // esxcli calls, of which a single try makes several.
    EXPECT_TRUE(logged("had been attempted to install " + std::to_string(c.attempts) + " time(s)"));

    // A component is unpacked into a folder named after it without ".zip", so comp.zip goes to
    // "comp" in the staging folder.
    const std::string extraction = m_staging + "/comp";
    std::vector<std::string> esxcli;
    for (const std::string &line : calls("esxcli")) esxcli.push_back(line);
    std::vector<std::string> expected;
    for (const std::string &line : c.esxcli) expected.push_back(expand(line, extraction));
    // The whole list is compared in order, so a superfluous check, retry or removal fails the row
    // just as a missing one does.
    EXPECT_EQ(esxcli, expected);
    expected.clear();
    for (const std::string &line : c.programCalls) expected.push_back(expand(line, extraction));
    // Programs of all names write to one record, and an empty expectation therefore means that
    // none was started.
    EXPECT_EQ(calls("component"), expected);
    // The row with the unreadable log leaves this empty: prepare has put a folder at that path, so
    // its existence would say nothing about a log.
    if (!c.consoleLog.empty()) {
      EXPECT_TRUE(fileExists(m_work + "/" + c.consoleLog)) << c.consoleLog;
    }

    if (!c.logLine.empty()) {
      std::string line = c.logLine;
      if (line.find("{W}") != std::string::npos) line.replace(line.find("{W}"), 3, m_work);
      EXPECT_TRUE(logged(line));
    }
    // The download, its extraction and the firmware folders are gone.
    EXPECT_EQ(listing(m_staging), std::set<std::string>{});
    EXPECT_FALSE(fileExists(rooted("/opt/Drosk_Component")));
  }
}

TEST_F(InstallTest, LogTextsOfTheRoutes) {
  hostVersion("7.0.3");
  fixture("component/Execute_Component.out", "flashed\n");
  writeFile(m_staging + "/fw.zip", makeZip({{"X_VMw.zip", offlineBundle()}}));
  QString log, messageId;
  long long pid = 0;
  ASSERT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("fw.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            0);
  // The program's own section of the component log.
  EXPECT_EQ(s(log), s(LOG_ENTRY_TAG) + "Execute_Component ran with: -s -f\nflashed\n");
  // esxcli's output, then the program's, in the console log.
  EXPECT_EQ(readFile(m_work + "/X_VMw.log"), kSuccessBlock + "   VIBs Installed: X_VMw.zip\nflashed\n");

  writeFile(m_staging + "/sw.zip", makeZip({{"drv.zip", offlineBundle()}}));
  ASSERT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("sw.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            0);
  // The same variables are used again; the exact comparison after this one would fail if the new
  // text were appended to the firmware log of the call before.
  EXPECT_EQ(s(messageId), "Success");
  // A software bundle has no program, so esxcli's answer is itself the component log, framed by
  // the component's name and the return code.
  EXPECT_EQ(s(log), s(LOG_ENTRY_TAG) + "\nComponent name : drv.zip\n" + kSuccessBlock +
                        "   VIBs Installed: drv.zip\nReturn Code : 0" + s(LOG_END_TAG));

  // A software bundle that needs a reboot keeps firmware bundles out for
  // the rest of the run.
  fixture("esxcli/software_component_apply.out",
          "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: true\n");
  // Written again because the installer removes the download after each call.
  writeFile(m_staging + "/sw.zip", makeZip({{"drv.zip", offlineBundle()}}));
  ASSERT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("sw.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            0);
  // "Reboot Required: true" in esxcli's answer is enough for this message, although the install
  // itself succeeded and returned 0.
  EXPECT_EQ(s(messageId), "SystemResetRequired");
  EXPECT_FALSE(CGlobal::g_isVmwInstallAllowed);
  writeFile(m_staging + "/fw.zip", makeZip({{"X_VMw.zip", offlineBundle()}}));
  // Reset to tell a refusal from a result: the closed flag ends the call with 96 before a message
  // is chosen.
  messageId = QStringLiteral("untouched");
  EXPECT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("fw.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            96);
  EXPECT_EQ(s(messageId), "untouched");
  EXPECT_TRUE(logged("Failed to get the bundle zip from the component fw.zip located at " + m_staging));
}

TEST_F(InstallTest, FirmwareFoldersGoWithTheirHiddenEntries) {
  hostVersion("7.0.3");
  // What esxcli lays out: the program and a hidden file beside it.
  const std::string firmware = rooted("/fake/esxcli/firmware");
  // This folder replaces what the fake esxcli would lay out by itself, which makes it possible to
  // add further files.
  writeFile(firmware + "/Execute_Component", fakeComponent());
  // Only the bytes were copied, so the execute permission has to be given separately for the
  // installer to start the program.
  ASSERT_EQ(::chmod((firmware + "/Execute_Component").c_str(), 0755), 0);
  // A file inside a hidden folder: a removal that lists only visible entries would leave it behind
  // and then fail on the folder that is not empty.
  writeFile(firmware + "/.state/settings", "kept by the program");
  writeFile(m_staging + "/fw.zip", makeZip({{"X_VMw.zip", offlineBundle()}}));
  ASSERT_EQ(deployFromStaging("fw.zip"), 0);
  // Shows that the program was really laid out and started, so the missing folder below is the
  // result of removal and not of an install that never happened.
  EXPECT_EQ(calls("component").size(), 1u);
  EXPECT_FALSE(fileExists(rooted("/opt/Drosk_Component")));
  EXPECT_TRUE(logged("Drosk_Component folder Successfully removed"));
}

TEST_F(InstallTest, RefusedAndUnfoundPackagesTouchNothingOutside) {
  hostVersion("7.0.3");
  // A name that climbs out of the staging folder: nothing is unpacked or removed.
  writeFile(m_work + "/evil.zip", makeZip({{"drv.zip", offlineBundle()}}));
  QString log = QStringLiteral("untouched"), messageId = QStringLiteral("untouched");
  long long pid = 0;
  // These files exist, so the refusal comes from the name and not from a missing download. Without
  // ".zip" the name "...zip" leaves "..", the parent folder, "..zip" leaves ".", the staging
  // folder itself, and ".zip" leaves nothing.
  for (const char *name : {"...zip", "..zip", ".zip", ".zip.zip", "a/b.zip"})
    writeFile(m_staging + "/" + name, "z");
  // Beside the odd file names this covers paths with a slash, an empty name and a bare parent
  // folder. Each has to end with 96 before esxcli is asked.
  for (const char *name : {"../evil.zip", "a/b.zip", "", "..", "...zip", "..zip", ".zip", ".zip.zip"}) {
    EXPECT_EQ(m_install.deployVMwareComponent(q(m_staging), QString::fromLatin1(name), {}, false, log,
                                              messageId, pid, 0, 1),
              96)
        << name;
  }
  // This file lies one level above the staging folder, where "../evil.zip" points. It has to
  // survive both the attempt to install it and the clean-up.
  EXPECT_TRUE(fileExists(m_work + "/evil.zip"));
  EXPECT_TRUE(calls("esxcli").empty());
  EXPECT_EQ(s(log), "untouched");
  // A refused download is left where it is, unlike one that was unpacked and then failed.
  EXPECT_EQ(listing(m_staging), (std::set<std::string>{"...zip", "..zip", ".zip", ".zip.zip", "a"}));
  // Clears the refused files so that the listings below can be compared with an empty set.
  vantis::test::removeTree(m_staging);
  vantis::test::makeDirs(m_staging);

  // A zip inside the component whose folder would be the parent folder.
  writeFile(m_staging + "/up.zip", makeZip({{"...zip", notABundle()}}));
  // The outer name is acceptable, so up.zip itself is unpacked. Its inner zip would get the folder
  // "..", which is the staging folder, so the name check must hold for inner zips too.
  EXPECT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("up.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            96);
  EXPECT_EQ(listing(m_staging), std::set<std::string>{});
  EXPECT_TRUE(fileExists(m_work + "/evil.zip"));
  // Removes the call record with the folder, so the three checks expected below belong to deep.zip
  // alone.
  ASSERT_TRUE(vantis::test::removeTree(rooted("/fake/esxcli")));

  // Four levels of zips that are no bundles: three checks, then refused.
  writeFile(m_staging + "/deep.zip",
            makeZip({{"A.zip", makeZip({{"B.zip", makeZip({{"C.zip", notABundle()}})}})}}));
  EXPECT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("deep.zip"), {}, false, log,
                                            messageId, pid, 0, 1),
            96);
  // Each level is unpacked into a folder inside the one before, which is why the paths grow from
  // deep/A.zip to deep/A/B/C.zip.
  const std::string d = m_staging + "/deep";
  EXPECT_EQ(calls("esxcli"), (std::vector<std::string>{"software sources vib list -d " + d + "/A.zip",
                                                       "software sources vib list -d " + d + "/A/B.zip",
                                                       "software sources vib list -d " + d + "/A/B/C.zip"}));
  // deep.zip, A, B and C make four levels. C.zip is still asked about, and once it proves to be no
  // bundle the limit of three ends the search.
  EXPECT_TRUE(logged("Component deep.zip at location " + m_staging +
                     " has 4 number zip nesting levels, expected zip nesting level is 3"));
  EXPECT_EQ(s(log), "untouched");
  EXPECT_EQ(s(messageId), "untouched");
  // Giving up at the limit has to remove the nested folders as well as the download.
  EXPECT_EQ(listing(m_staging), std::set<std::string>{});
}

TEST_F(InstallTest, ExecutableComponentIsRunInItsFolderAndItsLogKept) {
  hostVersion("6.7.0");
  // Read by the fake when it runs under the name tool.vmexe; the ".vmexe64" beside it has no
  // fixture of its own.
  fixture("component/tool.vmexe.out", "Exit Status: 0\n");
  writeFile(m_staging + "/t.zip",
            makeZip({{"tool.vmexe", fakeComponent()}, {"tool.vmexe64", fakeComponent()}}));
  // Earlier content of the shared component log, there to show that the run adds to the file and
  // hands back only its own part.
  writeFile(rooted(QORVA_LOG_FILE.toStdString()), "older runs\n");
  QString log, messageId;
  long long pid = 0;
  EXPECT_EQ(m_install.deployVMwareComponent(q(m_staging), QStringLiteral("t.zip"), {}, false, log, messageId,
                                            pid, 0, 1),
            0);
  // Below ESXi 7 the ".vmexe" is chosen.
  EXPECT_EQ(calls("component"), std::vector<std::string>{"tool.vmexe " + m_staging + "/t -s -f"});
  // One section in three places: returned to the caller, alone in the component's own log, whose
  // name has "_" for the dot, and appended to the shared log.
  const std::string section = s(LOG_ENTRY_TAG) + "tool.vmexe ran with: -s -f\nExit Status: 0\n";
  EXPECT_EQ(s(log), section);
  EXPECT_EQ(readFile(m_work + "/tool_vmexe.log"), section);
  EXPECT_EQ(readFile(rooted(QORVA_LOG_FILE.toStdString())), "older runs\n" + section);
}

TEST_F(InstallTest, ComponentLogSections) {
  const std::string componentLog = rooted(QORVA_LOG_FILE.toStdString());
  // Without a log file the answer is the fixed text alone: the return code 3 is not added even
  // though it is asked for.
  EXPECT_EQ(s(m_install.getCompUpdateLog(3, true)), s(NO_LOG_TAG));

  writeFile(componentLog, "no tag at all\n");
  // A log without the entry tag counts as one section as a whole and gets the tag in front. The
  // second argument decides whether the return code line follows.
  EXPECT_EQ(s(m_install.getCompUpdateLog(3, true)), s(LOG_ENTRY_TAG) + "no tag at all\nReturn Code:\t3\n");
  EXPECT_EQ(s(m_install.getCompUpdateLog(3, false)), s(LOG_ENTRY_TAG) + "no tag at all\n");

  // Text before the tag belongs to an earlier run, so "first" must not come back.
  std::string controls = "first" + s(LOG_ENTRY_TAG) + "a";
  // Adds the control characters 1 to 31. Zero is replaced by 1, so no null character gets into the
  // text, and 127 is appended after the loop.
  for (int c = 0; c < 32; ++c) controls.push_back(static_cast<char>(c == 0 ? 1 : c));
  controls +=
      "\x7f"
      "z";
  writeFile(componentLog, controls);
  // Read in text mode, which drops carriage returns before the filter runs.
  EXPECT_EQ(s(m_install.getCompUpdateLog(0, false)), s(LOG_ENTRY_TAG) + "a\b\t\n\vz");

  // The entry tag appended; a package program's log gets a source header.
  ASSERT_FALSE(m_install.configureComponentLog(QStringLiteral("fw.RPM")));
  // The text behind "Log Date: " changes with each run, so the comparison stops there.
  EXPECT_NE(readFile(componentLog).find(s(LOG_ENTRY_TAG) + "\n\nSource:   fw.RPM\nLog Date: "),
            std::string::npos);
  vantis::test::removeTree(rooted("/var/qorva"));
  ASSERT_FALSE(m_install.configureComponentLog(QStringLiteral("a.zip")));
  // The folder had just been removed, so the call has to create it again. A zip gets the bare tag
  // without the header of a package.
  EXPECT_EQ(readFile(componentLog), s(LOG_ENTRY_TAG));
  vantis::test::removeTree(rooted("/var/qorva"));
  vantis::test::makeDirs(componentLog);  // a folder where the file should be
  EXPECT_TRUE(m_install.configureComponentLog(QStringLiteral("a.zip")));
  EXPECT_TRUE(logged("Unable to open/create file " + componentLog + "."));
}

TEST_F(InstallTest, ComponentsOwnLogFiles) {
  ASSERT_FALSE(
      m_install.generateComponentLogFile(QStringLiteral("driver.zip.zip"), QStringLiteral("text one")));
  // Both ".zip" endings are cut off, so "driver.zip.zip" and "driver.zip" lead to the same
  // driver.log.
  EXPECT_EQ(readFile(m_work + "/localhost/driver.log"), "text one");
  ASSERT_FALSE(m_install.generateComponentLogFile(QStringLiteral("driver.zip"), QStringLiteral("text two")));
  // The file is replaced and not extended; as both names share it, the later text is the one that
  // remains.
  EXPECT_EQ(readFile(m_work + "/localhost/driver.log"), "text two");
  ASSERT_FALSE(m_install.generateComponentLogFile(QStringLiteral("tool.vmexe"), QStringLiteral("t")));
  // Endings other than ".zip" stay in the name and ".log" is added behind them.
  EXPECT_TRUE(fileExists(m_work + "/localhost/tool.vmexe.log"));
  // A name from the controller that would leave the folder.
  EXPECT_TRUE(m_install.generateComponentLogFile(QStringLiteral("../../x"), QStringLiteral("t")));
  EXPECT_FALSE(fileExists(rooted("/var/x.log")));
  EXPECT_TRUE(logged("Not able to open component log file ["));
}

TEST_F(InstallTest, RebootValueOfInstalledPackages) {
  const std::string folder = rooted(COMPONENT_XML_DIR_PATH.toStdString()) + "pkg";
  const auto xml = [&folder](const std::string &text) { writeFile(folder + "/component.xml", text); };
  // The value is changed only when a usable one is found, so "before" tells a search without
  // result from one that succeeded.
  QString value = QStringLiteral("before");
  m_install.parseComponentXml(q(folder), value);
  EXPECT_EQ(s(value), "before");
  EXPECT_TRUE(logged("Failed to open component.xml file"));

  // The "no" stands outside the installation element and has to be passed over. The value is
  // accepted at any depth inside it, here below "step", and is handed back as written, with its
  // capital.
  xml("<c><product_version><other><reboot_required value=\"no\"/></other><installation><x/>"
      "<step><reboot_required value=\"Yes\"/></step></installation></product_version></c>");
  m_install.parseComponentXml(q(folder), value);
  EXPECT_EQ(s(value), "Yes");
  value = QStringLiteral("before");
  xml("<c><product_version><installation><reboot_required value=\"\"/></installation></product_version></c>");
  m_install.parseComponentXml(q(folder), value);
  EXPECT_EQ(s(value), "before");
  EXPECT_TRUE(logged("reboot value is empty in component.xml"));
  // The first product_version closes at once without content, and the "yes" in the second one is
  // then not picked up.
  xml("<c><product_version/><product_version><installation><reboot_required value=\"yes\"/>"
      "</installation></product_version></c>");
  m_install.parseComponentXml(q(folder), value);
  EXPECT_EQ(s(value), "before") << "an end element before product_version opens stops the search";

  // The package's name from "rpm -qpi", its metadata folder, the value.
  xml("<c><product_version><installation><reboot_required "
      "value=\"YES\"/></installation></product_version></c>");
  const std::string package = m_work + "/p.rpm";
  // The fake's fixture key: the arguments joined by "_", other characters made "_".
  std::string fixtureKey = "qpi_" + package;
  // A path such as /var/p.rpm turns into "qpi__var_p.rpm". The cast is needed because isalnum() is
  // undefined for negative char values.
  for (char &ch : fixtureKey)
    if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-') ch = '_';
  fixture("rpm/" + fixtureKey + ".out", "Name        : pkg\nVersion     : 1\n");
  // "YES" counts as yes, so the comparison ignores case, although parseComponentXml() leaves the
  // spelling alone.
  EXPECT_TRUE(m_install.readRebootValFromXml(q(package)));
  EXPECT_FALSE(fileExists(m_work + "/p.log"));
  // The package's name becomes part of the path to its metadata, so one that climbs out of that
  // folder gives false.
  fixture("rpm/" + fixtureKey + ".out", "Name        : ../pkg\n");
  EXPECT_FALSE(m_install.readRebootValFromXml(q(package)));
  // The output file of the step before is still in place, and the log text below shows that the
  // failing exit code ended this attempt.
  fixture("rpm/" + fixtureKey + ".rc", "1");
  EXPECT_FALSE(m_install.readRebootValFromXml(q(package)));
  EXPECT_TRUE(logged("rpm -qpi command execution failed"));
}

// The program is looked for in the package's file list, taken from "rpm -qlp" on the fake, so no
// package has to exist.
TEST_F(InstallTest, SetupProgramOfFirmwarePackages) {
  struct Case {
    std::string listing;
    bool failed;
    std::string name, path;
  };
  // In each listing the last line that fits is the one expected: "/b/setup" and not "/a/setup",
  // while "/a/setup2" does not count. A file with something before the dot is reported by its
  // ending alone, ".setup" for x.setup, with the full path beside it. Blanks around a line are cut
  // off.
  const std::vector<Case> cases = {
      {"/a/x.qorvasetup\n/a/qorvasetup\n/a/x.setup\n/a/setup\n/a/setup2\n/b/setup\n", false, "setup",
       "/b/setup"},
      {"/a/x.qorvasetup\n/a/qorvasetup\n/a/x.setup\n", false, ".setup", "/a/x.setup"},
      {"/a/x.qorvasetup\n  /a/qorvasetup  \n", false, "qorvasetup", "/a/qorvasetup"},
      {"/a/x.qorvasetup\n", false, ".qorvasetup", "/a/x.qorvasetup"},
      {"/a/readme\n", true, "", ""},
  };
  for (const Case &c : cases) {
    fixture("rpm/qlp_fw.rpm.out", c.listing);
    QString name, path;
    // True means that no setup program was found; name and path then stay empty.
    EXPECT_EQ(m_install.getFWRPMEntryPoint(QStringLiteral("fw.rpm"), name, path), c.failed) << c.listing;
    EXPECT_EQ(s(name), c.name);
    EXPECT_EQ(s(path), c.path);
  }
}

TEST_F(InstallTest, ResultMaps) {
  CInstall::commonExitStatus out = CInstall::COMMON_SUCCESS;
  // The codes 0, 1 and 2 map to themselves and others to -1, negative ones included. The variable
  // carries over from row to row, so an unknown code has to overwrite the value left by the one
  // before.
  for (const auto &row :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, -1}, {100, -1}, {-1, -1}}) {
    m_install.mapESXiReturnCode(row.first, out);
    EXPECT_EQ(out, row.second) << row.first;
  }
  // Numbers are cast to the enum types because the maps have to cope with any exit code of a
  // program, named in the enum or not.
  EXPECT_EQ(s(m_install.mapReturnCode(static_cast<CInstall::eCompExitStatus>(2), out)), "AlreadyUpToDate");
  EXPECT_EQ(out, CInstall::COMMON_UP_TO_DATE);
  EXPECT_EQ(s(m_install.mapReturnCode(static_cast<CInstall::eCompExitStatus>(5), out)), "UpdateFailed");
  EXPECT_EQ(out, CInstall::COMMON_FAILED);
  // The same number means different things in the two maps: 2 is "AlreadyUpToDate" for a component
  // but a needed reboot for a software package, so the right map has to be chosen for the kind.
  EXPECT_EQ(s(m_install.mapReturnCodeSWRPM(static_cast<CInstall::eCompExitStatusSwRpm>(2), out)),
            "SystemResetRequired");
  EXPECT_EQ(out, CInstall::COMMON_REBOOT);
  EXPECT_EQ(s(m_install.mapReturnCodeSWRPM(static_cast<CInstall::eCompExitStatusSwRpm>(1), out)),
            "UpdateFailed");

  // Exit codes are read from a real finished process. The wait is needed because QProcess has no
  // valid exit code before the process has ended.
  const auto finished = [](int code) {
    QSharedPointer<QProcess> process = QSharedPointer<QProcess>::create();
    process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit %1").arg(code)});
    process->waitForFinished(30000);
    return process;
  };
  bool reboot = false;
  // With a failing code the reboot flag is set although the message says the update failed, so
  // callers have to look at the two separately.
  EXPECT_EQ(s(m_install.getReturnCode(finished(7), out, reboot, false, QFileInfo())), "UpdateFailed");
  EXPECT_TRUE(reboot);
  // The package's flag file turns a success into a reboot need, once.
  writeFile(rooted(RPM_REBOOT_REQUIRED_FLAG.toStdString()), "");
  // The call before left it true; cleared so that the next check shows what that call does.
  reboot = false;
  // An exit code of 0 would be a plain success; the flag file alone changes the message. The need
  // is told by the message only, the reboot variable stays false, and the file is removed so that
  // a later package does not inherit it.
  EXPECT_EQ(s(m_install.getReturnCode(finished(0), out, reboot, true, QFileInfo())), "SystemResetRequired");
  EXPECT_FALSE(reboot);
  EXPECT_FALSE(fileExists(rooted(RPM_REBOOT_REQUIRED_FLAG.toStdString())));
  EXPECT_EQ(s(m_install.getReturnCode(finished(1), out, reboot, true, QFileInfo())), "UpdateFailed");
  EXPECT_TRUE(reboot);
  // Set to a known value to show that a missing process gives the failure text without touching
  // the status.
  out = CInstall::COMMON_SUCCESS;
  EXPECT_EQ(s(m_install.getReturnCode(QSharedPointer<QProcess>(), out, reboot, true, QFileInfo())),
            "UpdateFailed");
  EXPECT_EQ(out, CInstall::COMMON_SUCCESS);
}
