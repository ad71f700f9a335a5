// DEPLOY "offlinehighsecurity": the install-set format as a table of texts,
// and runs over the facade stack, bxo-sim's event log, the fake mount's
// table with a virtual floppy on a USB line and the offline boot medium
// under the path root: the refusal outside the special environment, a
// complete run (copy filters, order, waits, a missing component, names that
// are no plain file names), the second package folder, the failures and a
// second run on a staging folder that still holds the first run's files.

#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "config/CHighSecurityOfflineDeployCommandExecutor.h"
#include "config/InstallSetEntry.h"

using vantis::test::fileExists;
using vantis::test::writeFile;

namespace {

// One step object with these members (JSON text, without the braces).
std::string step(const std::string &members) {
  return "{" + members + "}";
}
// Ends in a comma, so at least one more member must follow it. With "Filename" and
// "ExecutionParameters" added, these two members are what gets a step into the list.
const std::string kTaken = "\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\"],";
// The file argument goes in as raw JSON, so a caller writes the quotes of a string itself. That
// lets the table pass the bare number 7 as a file name.
std::string takenStep(const std::string &file, const std::string &more = "\"ExecutionParameters\":\"-s\"") {
  return step(kTaken + "\"Filename\":" + file + "," + more);
}
std::string sequence(const std::vector<std::string> &steps) {
  std::string text = "{\"Sequence\":[";
  // The comma goes before each step but the first. The steps are not checked, so a case can slip
  // in a plain string where an object belongs.
  for (std::size_t i = 0; i < steps.size(); ++i) text += (i > 0 ? "," : "") + steps[i];
  return text + "]}";
}
// The entries as "file|parameters|wait".
std::vector<std::string> described(const QList<InstallSetEntry> &entries) {
  // Order and repeats are kept, and a null QString gives the same empty text as an empty one, as
  // in "first||0".
  std::vector<std::string> out;
  for (const InstallSetEntry &e : entries)
    out.push_back(e.fileName.toStdString() + "|" + e.executionParameters.toStdString() + "|" +
                  std::to_string(e.waitTimeSeconds));
  return out;
}

// A test lays out the floppy and the boot medium as files, runs the executor, then judges it by
// the staging folder and the log. The return value is 1 in every run here, complete or failed, so
// it cannot tell the two apart.
class OfflineDeployTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function. Without this wrapper
    // the next line would go on to use a simulator that may not be there.
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
    m_floppy = rooted("/media/usb1");
    m_staging = rooted("/var/tmp/vantis/stagingdirectory");
  }
  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  // The host's mount table with the floppy on a USB line, holding this install set.
  void insertFloppy(const std::string &installSet, const char *name = "installset.json") {
    // Both lines are needed: /boot stands for a mount that must not be taken for the floppy, and
    // "usb" among the options of the second line marks the one that must.
    writeFile(rooted("/fake/mount/table"), "/dev/sda1 on " + rooted("/boot") +
                                               " type ext4 (rw)\n/dev/sdb on " + m_floppy +
                                               " type vfat (rw,usb)\n");
    writeFile(m_floppy + "/" + name, installSet);
  }
  // Component files of the bundle in this folder of the boot medium.
  static void bundle(const std::string &folder, const std::vector<std::string> &files) {
    // Each file's content carries its own name. The folder is relative to /mnt/boot, and the tests
    // use "packages" and "qorva/swpackages".
    for (const std::string &file : files)
      writeFile(rooted("/mnt/boot/" + folder + "/" + file), file + " bytes\n");
  }
  int run(bool specialEnvironment = true) {
    // Each run gets a new executor, so a second run meets the first one's work only through what
    // is left on disk.
    CHighSecurityOfflineDeployCommandExecutor deploy(false, false, facade(), specialEnvironment);
    return deploy.execute();
  }
  std::vector<std::string> staged() const {
    std::vector<std::string> names;
    // Sorted by name, so expected lists are alphabetical and not in deployment order. A missing
    // folder gives an empty list, which the failure cases rely on.
    for (const QString &name : QDir(QString::fromStdString(m_staging)).entryList(QDir::Files, QDir::Name))
      names.push_back(name.toStdString());
    return names;
  }
  // The deploy entries of the log, in order.
  std::vector<std::string> deployed() const {
    std::vector<std::string> out;
    const std::string log = m_log.text();
    const std::string head = "Deploying component (";
    // The inner find locates ") with parameters (", whose 19 characters are skipped to search for
    // the closing bracket. An entry thus comes out as "a.zip) with parameters (x)", with the last
    // bracket kept. Parameters holding a ")" would be cut there, so the tests use none.
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1))
      out.push_back(log.substr(
          at + head.size(), log.find(")", log.find(") with parameters (", at) + 19) - at - head.size() + 1));
    return out;
  }

  std::string m_floppy;
  std::string m_staging;
};

}  // namespace

TEST_F(OfflineDeployTest, InstallSetFormat) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::string> entries;
  };
  const std::string params = "\"ExecutionParameters\":\"-s\"";
  // A badly typed wait does not cost the step: "30" gives 30 and -1 stays, while "x", 2.5, null, a
  // missing value and 99999999999, too big for 32 bits, give 0. A bad file name drops only its own
  // step, but one non-object in the sequence empties the whole list. The "not JSON" text is a good
  // set with its first five characters cut off.
  const std::vector<Case> cases = {
      {"a taken step",
       sequence({takenStep("\"a.zip\"", params + ",\"WaitTimeSeconds\":30")}),
       {"a.zip|-s|30"}},
      {"Bmc beside RuntimeAgent",
       sequence({step("\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\",\"Bmc\"],\"Filename\":"
                      "\"a.zip\"," +
                      params)}),
       {}},
      {"UpdatableBy a plain string",
       sequence({step("\"Command\":\"ApplyUpdate\",\"UpdatableBy\":\"RuntimeAgent\",\"Filename\":\"a.zip\"," +
                      params)}),
       {}},
      {"UpdatableBy empty",
       sequence({step("\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[],\"Filename\":\"a.zip\"," + params)}),
       {}},
      {"UpdatableBy with an object beside",
       sequence({step("\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\",{}],\"Filename\":"
                      "\"a.zip\"," +
                      params)}),
       {}},
      {"other letter case",
       sequence(
           {step("\"Command\":\"applyUPDATE\",\"UpdatableBy\":[\"runtimeagent\"],\"Filename\":\"a.zip\"," +
                 params)}),
       {"a.zip|-s|0"}},
      {"another command",
       sequence({step("\"Command\":\"Reset\",\"UpdatableBy\":[\"RuntimeAgent\"],\"Filename\":\"a.zip\"," +
                      params)}),
       {}},
      {"no command",
       sequence({step("\"UpdatableBy\":[\"RuntimeAgent\"],\"Filename\":\"a.zip\"," + params)}),
       {}},
      {"no file name", sequence({step(kTaken + params)}), {}},
      {"parameters missing", sequence({step(kTaken + "\"Filename\":\"a.zip\"")}), {}},
      {"parameters empty", sequence({takenStep("\"a.zip\"", "\"ExecutionParameters\":\"\"")}), {"a.zip||0"}},
      {"values read as text", sequence({takenStep("7", "\"ExecutionParameters\":true")}), {"7|true|0"}},
      {"waits",
       sequence({takenStep("\"a\"", params + ",\"WaitTimeSeconds\":\"30\""),
                 takenStep("\"b\"", params + ",\"WaitTimeSeconds\":-1"),
                 takenStep("\"c\"", params + ",\"WaitTimeSeconds\":\"x\""),
                 takenStep("\"d\"", params + ",\"WaitTimeSeconds\":2.5"),
                 takenStep("\"e\"", params + ",\"WaitTimeSeconds\":99999999999"),
                 takenStep("\"f\"", params + ",\"WaitTimeSeconds\":null"), takenStep("\"g\"")}),
       {"a|-s|30", "b|-s|-1", "c|-s|0", "d|-s|0", "e|-s|0", "f|-s|0", "g|-s|0"}},
      {"a file named twice",
       sequence({takenStep("\"a.zip\""), takenStep("\"a.zip\"", "\"ExecutionParameters\":\"x\"")}),
       {"a.zip|-s|0", "a.zip|x|0"}},
      {"names that are no plain file names",
       sequence({takenStep("\"../x\""), takenStep("\"*\""), takenStep("\"a?.zip\""),
                 takenStep("\"[ab].zip\""), takenStep("\"sub/a.zip\""), takenStep("\"a\\\\b\""),
                 takenStep("\".\""), takenStep("\"..\""), takenStep("\"\""), takenStep("\"ok.zip\"")}),
       {"ok.zip|-s|0"}},
      {"sequence with a non-object", sequence({takenStep("\"a.zip\""), takenStep("\"b.zip\""), "\"x\""}), {}},
      {"sequence not an array", "{\"Sequence\":" + takenStep("\"a.zip\"") + "}", {}},
      {"no sequence", "{\"Steps\":[" + takenStep("\"a.zip\"") + "]}", {}},
      {"not JSON", sequence({takenStep("\"a.zip\"")}).substr(5), {}},
      {"an array at the top", "[" + sequence({takenStep("\"a.zip\"")}) + "]", {}},
      {"empty text", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so a lost repeat or a changed order fails too. EXPECT lets the
    // remaining cases run after a mismatch.
    EXPECT_EQ(described(vantis::config::installSetEntriesFromText(QString::fromStdString(c.text))), c.entries)
        << c.text;
  }
  EXPECT_TRUE(logHas("Install set step for the file [../x] passed over: not a plain file name"));
  EXPECT_TRUE(logHas("Install set step for the file [*] passed over: not a plain file name"));

  // Read from a file: appended to what the list holds; nothing from a missing file.
  writeFile(rooted("/var/tmp/set.json"), sequence({takenStep("\"b.zip\"")}));
  // The list starts with an entry so that a reader which cleared it, on success or on a missing
  // file, would be noticed.
  QList<InstallSetEntry> entries{InstallSetEntry{QStringLiteral("first"), QString(), 0}};
  CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(
      QString::fromStdString(rooted("/var/tmp/set.json")), entries);
  CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(
      QString::fromStdString(rooted("/var/tmp/missing.json")), entries);
  EXPECT_EQ(described(entries), (std::vector<std::string>{"first||0", "b.zip|-s|0"}));
}

// Floppy, install set and package are all in place, so only the false flag can be the cause of the
// refusal.
TEST_F(OfflineDeployTest, OutsideTheSpecialEnvironmentNothingIsTouched) {
  insertFloppy(sequence({takenStep("\"a.zip\"")}));
  bundle("packages", {"a.zip"});
  EXPECT_EQ(run(false), 1);
  EXPECT_TRUE(logHas("This command is not supported; it is supported only in offline mode"));
  // The fake mount's call log must not exist, which shows that the refusal comes before the search
  // for the floppy.
  EXPECT_FALSE(fileExists(rooted("/fake/mount/calls.log"))) << "the floppy was looked for";
  EXPECT_FALSE(fileExists(m_staging));
  EXPECT_TRUE(deployed().empty());
}

TEST_F(OfflineDeployTest, CompleteRunAndASecondOne) {
  // Of the six steps the parser drops "../x" and "*", which leaves a.zip, missing.zip, b.zip and
  // a.zip again. The missing one is logged and the run goes on to b.zip.
  insertFloppy(sequence({takenStep("\"a.zip\"", "\"ExecutionParameters\":\"-f  -s\",\"WaitTimeSeconds\":30"),
                         takenStep("\"missing.zip\""),
                         takenStep("\"b.zip\"", "\"ExecutionParameters\":\"\",\"WaitTimeSeconds\":\"2\""),
                         takenStep("\"a.zip\"", "\"ExecutionParameters\":\"x\""), takenStep("\"../x\""),
                         takenStep("\"*\"")}));
  // No step names other.zip, so it must stay out of the staging folder.
  bundle("packages", {"a.zip", "b.zip", "other.zip"});
  // This is the file "../x" would reach from the package folder. Copied under the same name it
  // would land beside the staging folder, where the check after the run looks.
  writeFile(rooted("/mnt/boot/x"), "outside the package folder\n");
  bundle("qorva/swpackages", {"c.zip"});

  const vantis::ElapsedTimer timer;
  EXPECT_EQ(run(), 1);
  // 30 s after the first a.zip and 2 s after b.zip, given as the text "2", make 32000 ms. The
  // other two steps name no wait.
  EXPECT_GE(timer.elapsedMilliseconds(), 32000) << "the waits after a.zip and b.zip";
  EXPECT_TRUE(logHas("Floppy mounted at " + m_floppy));
  EXPECT_EQ(staged(), (std::vector<std::string>{"a.zip", "b.zip"}));
  EXPECT_FALSE(fileExists(rooted("/var/tmp/vantis/x")));
  EXPECT_TRUE(logHas("Component missing.zip do not exist in the staging directory"));
  // The file a.zip is staged once but deployed twice, each time with its own parameters. The
  // double blank in "-f  -s" must survive.
  EXPECT_EQ(deployed(),
            (std::vector<std::string>{"a.zip) with parameters (-f  -s)", "b.zip) with parameters ()",
                                      "a.zip) with parameters (x)"}));

  // The entries travel with the audit buffers to the controller's event log.
  CGlobal::gp_logger->postLogsToYARRO();
  EXPECT_TRUE(eventHas("Deploying component (a.zip) with parameters (-f  -s)"));
  EXPECT_TRUE(eventHas("Deploying component (b.zip) with parameters ()"));
  EXPECT_TRUE(eventHas("Floppy mounted at"));

  // The first run's files are still staged: nothing is copied or deployed.
  EXPECT_EQ(run(), 1);
  // The count covers both runs, so exactly one means the first run copied without this error and
  // the second stopped at it.
  EXPECT_EQ(logCount("Unable to copy folder"), 1u);
  // These are still the three entries of the first run, as the log is read from its start.
  EXPECT_EQ(deployed().size(), 3u);
}

// The boot medium has no "packages" folder here, so c.zip can only come from the second place. The
// unnamed d.zip stays behind.
TEST_F(OfflineDeployTest, SecondPackageFolder) {
  insertFloppy(sequence({takenStep("\"c.zip\"")}));
  bundle("qorva/swpackages", {"c.zip", "d.zip"});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(staged(), (std::vector<std::string>{"c.zip"}));
  EXPECT_EQ(deployed(), (std::vector<std::string>{"c.zip) with parameters (-s)"}));
}

TEST_F(OfflineDeployTest, Failures) {
  struct Case {
    const char *what;
    bool usbLine;
    const char *floppyFile;  // the file on the floppy, nullptr: none
    std::string content;
    bool packages;
    std::string error;
  };
  const std::string good = sequence({takenStep("\"a.zip\"")});
  // Valid JSON with a step that is not taken. The text is reused in the expected error, since that
  // log entry ends with the file's content.
  const std::string empty = sequence({step("\"Command\":\"Reset\"")});
  // The two name cases stop at different points: other.json is not found at all, while
  // InstallSet.json passes the search and fails when installset.json is read.
  const std::vector<Case> cases = {
      {"no USB mount", false, nullptr, "", true, "Unable to detect floppy mount location"},
      {"no install set on the floppy", true, "other.json", good, true,
       "Could not find the installset.json file in all available mount paths"},
      {"no step taken", true, "installset.json", empty, true,
       "No component found in installset.json or error while parsing file; file content: " + empty},
      {"install set under another letter case", true, "InstallSet.json", good, true,
       "Could not read the file " + vantis::rootedPath(std::string("/media/usb1")) + "/installset.json"},
      {"no package folder", true, "installset.json", good, false, "Unable to copy folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the case before would hide the failure wanted next: an old install set would be
    // found, old packages copied, and a filled staging folder would stop the copy by itself.
    vantis::test::removeTree(rooted("/media"));
    vantis::test::removeTree(rooted("/mnt"));
    vantis::test::removeTree(m_staging);
    if (c.usbLine)
      insertFloppy(c.content, c.floppyFile);
    else
      writeFile(rooted("/fake/mount/table"), "/dev/sda1 on " + rooted("/boot") + " type ext4 (rw)\n");
    if (c.packages) bundle("packages", {"a.zip"});
    // The log grows over the cases, so the error is counted before and after. A rise of exactly
    // one also rules out a double entry.
    const std::size_t before = logCount(c.error);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logCount(c.error), before + 1) << m_log.text();
    EXPECT_TRUE(staged().empty());
  }
  // Checked once after the loop, as the log holds the entries of all five cases.
  EXPECT_TRUE(deployed().empty());
}
