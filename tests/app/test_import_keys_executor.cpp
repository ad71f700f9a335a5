// IMPORTKEYS over the facade stack and bxo-sim (the request state comes from
// the controller's settings), the fake rpm (its key ring a folder of the
// test, its --import reading real key blocks with gpg) and the host's tar:
// the key folder of the parameters, the refusals, what the console shows and
// what the record file of trusted key packages holds afterwards.
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "KnownKeys.h"
#include "PathRoot.h"
#include "commands/CCommand.h"
#include "oskel/CImportKeysCommandExecutor.h"
#include "oskel/CSecurityUtilityLinux.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

// printed() looks for these texts as substrings. The failure messages share an opening but differ
// after it, so each must stay complete: cut to "has failed." a check for one would pass on
// another.
const std::string kSucceeded = "The Import of the public keys has been successfully done.";
const std::string kFailed = "The Import of public keys has failed. Check Logs for more details.";
const std::string kMalformed =
    "The Import of public keys has failed. The command was not structured correctly.";
const std::string kInstalling = "The Import of public keys has failed since the status is Installing.";

// Each test fills a key folder, runs the command and then compares four traces: m_output, the log,
// the fake rpm's call record and the record file. Paths go through rooted(), so they stay below
// the path root.
class ImportKeysExecutorTest : public vantis::test::ExecutorStackTest {
 protected:
  // A failed base set-up ends here instead of running on a half-built stack. Removing the whole
  // fake rpm folder empties the key ring and the call record together, so rpmCalls() covers one
  // test only.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    vantis::test::removeTree(rooted("/fake/rpm"));
    // An installed program has its record file; the first read adds the fixed entries.
    writeFile(record(), "");
  }

  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  static std::string record() { return rooted("/opt/vantis/.GPGimportkeys"); }
  static std::string ring() { return rooted("/fake/rpm/keys"); }
  // The id is expected in lower case, unlike the upper-case fixture file names. The ending is
  // fixed, so this helper suits only keys whose installed name ends that way.
  static std::string keyPackage(const std::string &id8) { return "gpg-pubkey-" + id8 + "-6b2fd218"; }
  static std::string fixture(const std::string &name) {
    return vantis::test::sourceDir() + "/tests/app/fixtures/openpgp/" + name;
  }
  static std::string keyFolder(const std::string &name) {
    const std::string dir = rooted("/keys/" + name);
    makeDirs(dir);
    return dir;
  }
  // The fixture is found by id8 while the target name is free, which lets a test give a real key
  // an unusual file name such as "02D33629.PUB".
  static void copyKey(const std::string &id8, const std::string &folder, const std::string &name) {
    writeFile(folder + "/" + name, readFile(fixture(id8 + ".pub")));
  }
  static std::string rpmCalls() {
    // No call record reads as an empty one, so a check that something was not called also holds
    // when rpm was never started.
    const std::string log = rooted("/fake/rpm/calls.log");
    return fileExists(log) ? readFile(log) : std::string();
  }
  // The record file's entries in order.
  static std::vector<std::string> recorded() {
    std::vector<std::string> entries;
    // Empty parts are skipped, so a closing ";" adds no entry. Order, duplicates and blanks are
    // kept: a key recorded twice, or with a blank beside it, makes the comparison fail.
    for (const QString &entry : QString::fromStdString(readFile(record())).split(';', Qt::SkipEmptyParts))
      entries.push_back(entry.toStdString());
    return entries;
  }
  // The fixed entries come first and the new ones behind them. The result is compared as a vector,
  // so the arguments must be in the order in which the keys are recorded.
  static std::vector<std::string> fixedEntriesAnd(const std::vector<std::string> &more) {
    std::vector<std::string> entries;
    for (const char *name : vantis::kKnownKeyPackages) entries.emplace_back(name);
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  }

  // The parameter records as the command line makes them.
  HIntentList parameters(const std::string &text) {
    CCommand command(22, QStringLiteral("IMPORTKEYS"), QString::fromStdString(text), facade());
    // A refusal is reported with the text but does not stop the helper, which still goes on to
    // read the command's records.
    EXPECT_TRUE(command.validateParameterAndValues()) << text;
    bool found = false;
    const HSharedPtr record = command.getCommandHIntent()->gh(QStringLiteral("parameters"), found);
    // Without a "parameters" record the result is an empty list, so the executor then runs without
    // a folder.
    return record.isNull() ? HIntentList() : record->ghl(QStringLiteral("parameter"), found);
  }
  // Runs the command with stdout captured; its result.
  int run(const HIntentList &records, bool quiet = false) {
    // Each run gets an executor and verifier of its own. What a second run knows of the first
    // comes from the disk, the fake rpm or the shared controller.
    CImportKeysCommandExecutor executor(quiet, false, facade(), *m_controller,
                                        QSharedPointer<CSecurityUtilityLinux>::create(), records);
    // Capturing starts after construction, so m_output holds only what appears from execute() on.
    // It is replaced by each run, so printed() speaks of the latest one.
    vantis::test::StdoutCapture out;
    const int result = executor.execute();
    m_output = out.text();
    return result;
  }
  int run(const std::string &text) { return run(parameters(text)); }
  ::testing::AssertionResult printed(const std::string &text) const {
    if (m_output.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not in the output:\n" << m_output;
  }

  std::string m_output;
};

// The verifier is checked in the constructor, so the missing one is noticed before execute() could
// use it.
TEST_F(ImportKeysExecutorTest, NullVerifierThrows) {
  EXPECT_THROW(CImportKeysCommandExecutor(false, false, facade(), *m_controller, nullptr, HIntentList()),
               std::runtime_error);
}

TEST_F(ImportKeysExecutorTest, AnArchiveOfTwoKeysIsImportedOnceAndRecorded) {
  const std::string folder = keyFolder("archive");
  const std::string packing = keyFolder("packing");
  copyKey("0D6C1989", packing, "0D6C1989.pub");
  copyKey("39DF5968", packing, "39DF5968.pub");
  // With -C the archive holds bare file names, so the keys unpack straight into the key folder,
  // where the import paths below expect them.
  ASSERT_EQ(
      runProgram({"tar", "-czf", folder + "/keys.tar.gz", "-C", packing, "0D6C1989.pub", "39DF5968.pub"})
          .exitCode,
      0);

  EXPECT_EQ(run("dir=" + folder), 0);
  EXPECT_TRUE(printed(kSucceeded));
  EXPECT_TRUE(logHas("Successfully unzipped the keys.tar.gz file"));
  // Each entry as rpm names the installed key, with nothing around it.
  EXPECT_EQ(recorded(), fixedEntriesAnd({keyPackage("0d6c1989"), keyPackage("39df5968")}));
  // Searches the raw file and so covers the fixed entries too, not just the two new ones.
  EXPECT_EQ(readFile(record()).find(' '), std::string::npos);

  // Again: both are found installed and recorded by their lower-case ids.
  EXPECT_EQ(run("dir=" + folder), 0);
  EXPECT_TRUE(printed(kSucceeded));
  EXPECT_TRUE(logHas("Removed the key=[0D6C1989.pub] from the list"));
  EXPECT_TRUE(logHas("Removed the key=[39DF5968.pub] from the list"));
  EXPECT_TRUE(logHas("Found no new keys to import from the input set of public keys"));
  EXPECT_EQ(recorded(), fixedEntriesAnd({keyPackage("0d6c1989"), keyPackage("39df5968")}));
  const std::string calls = rpmCalls();
  // The call record spans both runs. Equal first and last positions mean there is no second import
  // of that path.
  EXPECT_EQ(calls.find("--import\t" + folder + "/0D6C1989.pub"),
            calls.rfind("--import\t" + folder + "/0D6C1989.pub"));
}

TEST_F(ImportKeysExecutorTest, KeyFilesAreImportedOneByOne) {
  const std::string folder = keyFolder("mixed");
  copyKey("02D33629", folder, "02D33629.PUB");
  writeFile(folder + "/bad.pub", "not a key\n");
  copyKey("39DF5968", folder, "39DF5968.pub");

  // The unreadable key does not fail the command: the files around it are imported and the result
  // stays 0.
  EXPECT_EQ(run("dir=" + folder), 0);
  EXPECT_TRUE(printed(kSucceeded));
  EXPECT_TRUE(
      logHas("Failed to import the public key=[bad.pub]. Verification of components might have a problem."));
  // ".PUB" stays part of the key id: imported, but no installed key holds that id.
  EXPECT_TRUE(logHas("Import of public key=[02D33629.PUB] has succeeded."));
  EXPECT_TRUE(logHas("The command [rpm -qa | grep 02d33629.pub] did not run correctly."));
  // Ring and record differ here on purpose: the key is installed, but the lookup by "02d33629.pub"
  // finds no package name to record.
  EXPECT_TRUE(fileExists(ring() + "/" + keyPackage("02d33629")));
  EXPECT_EQ(recorded(), fixedEntriesAnd({keyPackage("39df5968")}));
}

TEST_F(ImportKeysExecutorTest, TheLastFolderWins) {
  const std::string first = keyFolder("first");
  const std::string last = keyFolder("last");
  copyKey("0D6C1989", first, "0D6C1989.pub");
  copyKey("39DF5968", last, "39DF5968.pub");

  // The automatic form prints nothing and does the same.
  EXPECT_EQ(run(parameters("dir=" + first + " dir=" + last), true), 0);
  EXPECT_EQ(m_output, std::string());
  EXPECT_EQ(recorded(), fixedEntriesAnd({keyPackage("39df5968")}));
  EXPECT_FALSE(fileExists(ring() + "/" + keyPackage("0d6c1989")));
  // Looks for the folder in the whole call record, not only behind --import, so no rpm call of any
  // kind may have named it.
  EXPECT_EQ(rpmCalls().find(first), std::string::npos);
}

TEST_F(ImportKeysExecutorTest, RefusalsAndFailuresEndWithOne) {
  const std::string keys = keyFolder("keys");
  copyKey("0D6C1989", keys, "0D6C1989.pub");
  const std::string empty = keyFolder("empty");
  HIntentList blank = parameters("dir=" + keys);
  ASSERT_EQ(blank.size(), 1);
  // Taking the value out of a valid record gives a folder parameter without a folder. The other
  // cases call parameters() again, so their records keep their values.
  blank.first()->amm(QStringLiteral("parameter_value"), QString());

  struct Case {
    const char *name;
    HIntentList records;
    const char *requestStatus;
    std::vector<std::string> shown;
  };
  // The request state is refused although the folder holds a usable key, and that refusal prints
  // two messages. The last case has a valid command and state, so only the lack of keys can end
  // it.
  const std::vector<Case> cases{
      {"no folder", blank, "Staged", {kMalformed}},
      {"an update being installed", parameters("dir=" + keys), "installing", {kInstalling, kMalformed}},
      {"a folder without keys", parameters("dir=" + empty), "Staged", {kFailed}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, so that "installing" does not carry over into the case after it.
    setSettings("RequestStatus", QString::fromLatin1(c.requestStatus));
    EXPECT_EQ(run(c.records), 1);
    for (const std::string &text : c.shown) EXPECT_TRUE(printed(text));
    EXPECT_FALSE(printed(kSucceeded));
  }
  EXPECT_TRUE(logHas("No Keys to import. Verification of components might have a problem."));
  // Nothing was imported or recorded.
  EXPECT_EQ(rpmCalls().find("--import"), std::string::npos);
  // The raw text is searched rather than the entries compared, so the check holds whether or not
  // the refused runs added the fixed entries.
  EXPECT_EQ(readFile(record()).find("0d6c1989"), std::string::npos);
}

}  // namespace
