// The stage executor's free-space rules through the fake df, and its copies
// of the update manager's files and of signature side files from builder
// bundles, as a folder and as an ISO image mounted through the fake mount,
// with the outcomes the controller's settings show.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <string>
#include <vector>

#include "FuseTestSupport.h"
#include "StageTestSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

// Both lists are passed as name filters. The last entry is a wildcard that takes in a versioned
// text file such as qorvaoskel753_b4.txt or, on a debranded bundle, oskel810_b1.txt.
const QStringList kBrandedRequired{"gatherlogs.sh",
                                   "qorvaoncfg",
                                   "qorvaoskel_bin_x64",
                                   "libqorvaoncfg64.so",
                                   "qorvaoskel_drop_table_x64",
                                   "qorvaoskel_migration_x64",
                                   "qorvaoskel_service_x64",
                                   "*oskel*_b*.txt"};
// Differs from the branded list only in the four names that drop the "qorva" prefix. The other
// entries, the wildcard included, are shared.
const QStringList kDebrandedRequired{"gatherlogs.sh",      "qorvaoncfg",           "oskel_bin_x64",
                                     "libqorvaoncfg64.so", "oskel_drop_table_x64", "oskel_migration_x64",
                                     "oskel_service_x64",  "*oskel*_b*.txt"};
// Staged under x64/rest, and only when the copy is called with its flag set. The tests expect the
// owner's execute bit on all four, the .conf files included.
const QStringList kRestTool{"bxorest_pask.so", "bxorest", "bxorest.conf", "redfish.conf"};
const QStringList kRemaining{"zapi_cn.qm", "zapi_en.qm", "zapi_ja.qm", "masterdependency.xml",
                             "platformdependency.xml"};

// Looks at the owner's mode bit itself, not at whether the current user could run the file. A path
// that cannot be read gives false, so a missing file fails the check too.
bool ownerExecutable(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Sets a file's length without writing its data, so hundreds of megabytes cost next to no disk.
// The file is created first because truncate() does not create one. A failed ASSERT here leaves
// only this helper, and the calling test goes on.
void sparseFile(const std::string &path, off_t size) {
  writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

class StageCopiesTest : public vantis::test::StageExecutorTest {
 protected:
  // What a good copy of the required files leaves in the staging folder.
  void expectRequiredFilesStaged(bool debranded) {
    const std::string edition = debranded ? "oskel" : "qorvaoskel";
    // The two plain names are wrapped in std::string because a braced list in a range-for needs
    // one element type; bare literals beside the concatenated strings would not compile.
    for (const std::string &name : {"x64/" + edition + "_bin_x64", "x64/" + edition + "_service_x64",
                                    std::string("x64/qorvaoncfg"), std::string("gatherlogs.sh")}) {
      EXPECT_TRUE(fileExists(stage() + "/" + name)) << name;
      EXPECT_TRUE(ownerExecutable(stage() + "/" + name)) << name;
    }
    EXPECT_TRUE(fileExists(stage() + (debranded ? "/oskel810_b1.txt" : "/qorvaoskel753_b4.txt")));
    // The signed lists land at the top, not in a folder of their own.
    const std::string list = debranded ? "/oskel_aggr_linux64" : "/oskel_linux64";
    EXPECT_TRUE(fileExists(stage() + list + ".hash"));
    EXPECT_TRUE(fileExists(stage() + list + ".compsig"));
    EXPECT_FALSE(fileExists(stage() + "/signature"));
    EXPECT_TRUE(fileExists(stage() + "/OSKELRegistryEN.json"));
    // The zapi_*.qm files belong to the remaining list, so finding one here would mean that the
    // required copy had taken more than its filters allow.
    EXPECT_FALSE(fileExists(stage() + "/x64/zapi_en.qm"));
  }
};

}  // namespace

// Checks each rule just at and just below its limit, with free space given in blocks of 1024
// bytes. The amount needed is reported through the last argument only when a check fails.
TEST_F(StageCopiesTest, FreeSpaceRules) {
  const std::string source = rooted("/bundle/space");
  writeFile(source + "/a.rpm", std::string(1000, 'a'));
  writeFile(source + "/b.dcexe", std::string(24, 'b'));
  writeFile(source + "/x64/tool", std::string(256, 't'));
  // missing.rpm is not in the folder and adds nothing to the sum: 1000 + 24 = 1024 bytes, doubled
  // to 2048.
  const QStringList names{"a.rpm", "b.dcexe", "missing.rpm"};
  CStageCommandExecutor &exec = executor();

  struct Case {
    unsigned long long blocks;
    bool passes;
  };
  // Components: 2 x 1024 bytes = 2 blocks.
  for (const Case &c : {Case{2, true}, Case{1, false}, Case{3, true}}) {
    SCOPED_TRACE(c.blocks);
    setFreeBlocks(c.blocks);
    // 7 is a marker no rule would compute. If it is still there after a pass, the argument was
    // left untouched.
    unsigned long long required = 7;
    EXPECT_EQ(exec.checkFreeSpaceComp(q(source), names, q(stage()), required), c.passes);
    EXPECT_EQ(required, c.passes ? 7ULL : 2048ULL);
    HIntentList records;
    for (const QString &name : names) {
      HSharedPtr record = HSharedPtr::create();
      record->amm(QStringLiteral("filename"), name);
      records.append(record);
    }
    // The same limit has to hold when the names come from the "filename" field of component
    // records instead of a plain list.
    EXPECT_EQ(exec.checkFreeSpaceQorvaoskelComp(q(source), records, q(stage())), c.passes);
  }
  EXPECT_TRUE(logHas("Insufficient available disk space to copy the components; Staging Failed"));

  // The update manager: 2 x 256 bytes + 1,000,000,000 = 976,563 blocks.
  for (const Case &c : {Case{976563, true}, Case{976562, false}}) {
    SCOPED_TRACE(c.blocks);
    setFreeBlocks(c.blocks);
    unsigned long long required = 7;
    // Only x64/tool matches the filter, so the packages beside it do not count. 1,000,000,512
    // bytes are exactly 976,563 blocks, which shows that free space equal to the need is enough.
    EXPECT_EQ(exec.checkFreeSpaceQorvaoskel(q(source), {"tool"}, q(stage()), required), c.passes);
    EXPECT_EQ(required, c.passes ? 7ULL : 1000000512ULL);
  }
  EXPECT_TRUE(logHas("Available disk space is less than required space to copy Oskel"));

  // 600,000,000 bytes of update manager ask for 2,200,000,000 free bytes.
  const std::string big = rooted("/bundle/big");
  // One file lies in x64 and one at the top, so the sum is right only if both places are searched.
  // The total of 2,200,000,000 is also more than a signed 32-bit integer can hold.
  sparseFile(big + "/x64/qorvaoskel_bin_x64", 400000000);
  sparseFile(big + "/gatherlogs.sh", 200000000);
  setFreeBlocks(2148437);  // 2,199,999,488 bytes
  unsigned long long required = 0;
  EXPECT_FALSE(exec.checkFreeSpaceQorvaoskel(q(big), kBrandedRequired, q(stage()), required));
  EXPECT_EQ(required, 2200000000ULL);
  // The need is 2,148,437.5 blocks, so this is the first whole number that covers it:
  // 2,200,000,512 bytes.
  setFreeBlocks(2148438);
  EXPECT_TRUE(exec.checkFreeSpaceQorvaoskel(q(big), kBrandedRequired, q(stage()), required));

  // Free space that cannot be read passes every rule.
  setDfFails();
  // Set again because the failed check above left 2,200,000,000 in it. The marker must then
  // survive both calls that take it.
  required = 7;
  EXPECT_TRUE(exec.checkFreeSpaceQorvaoskel(q(big), kBrandedRequired, q(stage()), required));
  EXPECT_TRUE(exec.checkFreeSpaceComp(q(source), names, q(stage()), required));
  EXPECT_TRUE(exec.checkFreeSpaceQorvaoskelComp(q(source), {}, q(stage())));
  EXPECT_EQ(required, 7ULL);
}

TEST_F(StageCopiesTest, CopiesTheUpdateManagerFromAFolder) {
  // The run's filters are the lists of the update manager in hand.
  EXPECT_EQ(CStageCommandExecutor::oskelRequiredFiles(false), kBrandedRequired);
  // QStringList compares element by element, so the order of the names matters here as well as
  // their spelling. A change to the executor's lists has to be repeated in the constants above.
  EXPECT_EQ(CStageCommandExecutor::oskelRequiredFiles(true), kDebrandedRequired);
  EXPECT_EQ(CStageCommandExecutor::restToolFiles(), kRestTool);
  EXPECT_EQ(CStageCommandExecutor::oskelRemainingFiles(), kRemaining);
  // With both kinds of signature the bundle holds the plain and the aggregate list. The helper
  // checks oskel_linux64 for a branded copy, and the loop after it checks the aggregate pair.
  const std::string source = bundle({"--signature", "both"});
  CStageCommandExecutor &exec = executor();
  vantis::test::StdoutCapture out;
  EXPECT_EQ(exec.copyRequiredFiles(q(source), q(stage()), false, kBrandedRequired, kRestTool), 0);
  EXPECT_NE(out.text().find("Copying Oskel files to " + stage() + "..."), std::string::npos);
  expectRequiredFilesStaged(false);
  for (const char *name : {"/oskel_aggr_linux64.hash", "/oskel_aggr_linux64.compsig"})
    EXPECT_TRUE(fileExists(stage() + name)) << name;
  // The rest tool's names were passed in, but with the flag false they are ignored and no folder
  // is made for them.
  EXPECT_FALSE(fileExists(stage() + "/x64/rest"));
  // The progress message went to the controller.
  EXPECT_EQ(remoteMessages(), (std::vector<std::string>{published(117), "#10"}));
  EXPECT_FALSE(logHas("Copying Oskel message catalogue to staging directory failed"));

  // Runs on the staging folder the required copy has just filled, without clearing it between the
  // two steps.
  EXPECT_EQ(exec.copyRemainingFiles(q(source), q(stage()), false, kRemaining), 0);
  EXPECT_FALSE(fileExists(stage() + "/x64/paskdriver"));
  EXPECT_TRUE(logHas("Copying remaining Oskel files to " + stage()));
}

TEST_F(StageCopiesTest, CopiesTheDebrandedUpdateManagerFromItsIso) {
  const std::string reason = vantis::test::fuseUnusableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string iso = rooted("/bundle/kedro.iso");
  const std::string tree = bundle({"--debranded", "--iso", iso});
  const std::string mountPoint = rooted("/media/kedro");
  makeDirs(mountPoint);
  // Declared before the mount, so its destructor also runs when one of the ASSERTs below leaves
  // the test early.
  vantis::test::UnmountGuard guard{mountPoint};
  const auto mounted = runProgram({"mount", "-o", "loop", iso, mountPoint});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.output;
  const std::string source = mountPoint + "/packages";
  // The mount point exists with or without the image, so this makes sure that the bundle is really
  // visible before anything is copied from it.
  ASSERT_TRUE(fileExists(source + "/x64/oskel_bin_x64"));

  CStageCommandExecutor &exec = executor();
  EXPECT_EQ(exec.copyRequiredFiles(q(source), q(stage()), true, kDebrandedRequired, kRestTool), 0);
  expectRequiredFilesStaged(true);
  for (const QString &name : kRestTool) {
    EXPECT_TRUE(fileExists(stage() + "/x64/rest/" + name.toStdString())) << name.toStdString();
    EXPECT_TRUE(ownerExecutable(stage() + "/x64/rest/" + name.toStdString())) << name.toStdString();
  }
  EXPECT_EQ(exec.copyRemainingFiles(q(source), q(stage()), true, kRemaining), 0);
  EXPECT_TRUE(fileExists(stage() + "/x64/paskdriver/paskdriver.ko"));
  EXPECT_TRUE(ownerExecutable(stage() + "/x64/paskdriver/paskdriver.ko"));
  EXPECT_EQ(runProgram({"umount", mountPoint}).exitCode, 0);
}

TEST_F(StageCopiesTest, MissingRestToolOrChannelDriverFailsTheStage) {
  const std::string source = bundle({"--debranded"});
  vantis::test::removeTree(source + "/x64/rest");
  vantis::test::removeTree(source + "/x64/paskdriver");
  // A known starting status, so that a later StageFailed can only come from the call under test.
  setSettings("RequestStatus", QStringLiteral("Staging"));

  // Without the flag a missing folder is not looked at.
  EXPECT_EQ(executor().copyRequiredFiles(q(source), q(stage()), false, kDebrandedRequired, kRestTool), 0);
  EXPECT_EQ(executor().copyRemainingFiles(q(source), q(stage()), false, kRemaining), 0);
  EXPECT_EQ(requestStatus(), "Staging");

  // The calls above already staged the catalogue. Without an empty folder the catalogue check
  // below would pass on their copy.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  vantis::test::StdoutCapture out;
  EXPECT_EQ(executor().copyRequiredFiles(q(source), q(stage()), true, kDebrandedRequired, kRestTool), 45);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(messageId(), "FileCopyError");
  EXPECT_TRUE(logHas("Copying bxorest files to staging directory failed"));
  // The catalogue is still copied.
  EXPECT_TRUE(fileExists(stage() + "/OSKELRegistryEN.json"));

  // The failed call before left StageFailed behind. Unless it is put back, the status check after
  // the next call would prove nothing.
  setSettings("RequestStatus", QStringLiteral("Staging"));
  EXPECT_EQ(executor().copyRemainingFiles(q(source), q(stage()), true, kRemaining), 45);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_TRUE(logHas("Copying pask driver files to staging directory failed"));
  // Read once after both failing calls, so the one text has to hold both messages.
  const std::string printed = out.text();
  EXPECT_NE(printed.find("bxorest files could not be copied to staging directory; Staging Failed"),
            std::string::npos);
  EXPECT_NE(printed.find("pask drivers could not be copied to staging directory; Staging Failed"),
            std::string::npos);
}

TEST_F(StageCopiesTest, FailuresOfTheUpdateManagerCopy) {
  const std::string source = bundle();
  // A deadline already passed on the stop-watch.
  passStagingDeadline();
  EXPECT_EQ(executor().copyRequiredFiles(q(source), q(stage()), false, kBrandedRequired, kRestTool), 1);
  EXPECT_EQ(executor().copyRemainingFiles(q(source), q(stage()), false, kRemaining), 1);
  // Restarts the stop-watch. Otherwise the calls below would still be past the deadline and would
  // return 1 for that reason, not for the missing folder.
  CGlobal::g_timer = QTime::currentTime();

  // A source without the update manager's folder.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  vantis::test::removeTree(source + "/x64");
  EXPECT_EQ(executor().copyRequiredFiles(q(source), q(stage()), false, kBrandedRequired, kRestTool), 1);

  // A missing catalogue and signature folder only log.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  // A new bundle is needed because the first one has lost its x64 folder, which is a hard failure
  // and would hide the milder case tested here.
  const std::string other = bundle();
  vantis::test::removeTree(other + "/assets");
  EXPECT_EQ(executor().copyRequiredFiles(q(other), q(stage()), false, kBrandedRequired, kRestTool), 0);
  EXPECT_TRUE(logHas("Copying Oskel message catalogue to staging directory failed"));
  EXPECT_FALSE(fileExists(stage() + "/oskel_linux64.hash"));
}

TEST_F(StageCopiesTest, CompsigSideFiles) {
  const std::string source = rooted("/bundle/sides");
  for (const char *name : {"a.compsig", "a-1.x86_64.compsig", "b.compsig", "c.compsig", "a.rpm"})
    writeFile(source + "/" + name, name);
  struct Case {
    QStringList names;
    std::vector<std::string> copied;
  };
  // The name without .rpm is matched as a prefix, so a.rpm brings both a.compsig and
  // a-1.x86_64.compsig. c.RPM brings nothing although c.compsig exists, as the ending is matched
  // by case. A refused name such as ../a.rpm does not stop b.rpm after it.
  const Case cases[] = {
      {{"a.rpm"}, {"a-1.x86_64.compsig", "a.compsig"}},
      {{"x.dcexe", "c.RPM"}, {}},
      {{"../a.rpm", "b.rpm"}, {"b.compsig"}},
      {{}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names.join(',').toStdString());
    vantis::test::removeTree(stage());
    makeDirs(stage());
    // True is expected for every case, also when nothing is copied: having no side files is not a
    // failure.
    EXPECT_TRUE(executor().copyCompsigFiles(q(source), q(stage()), c.names));
    std::vector<std::string> copied;
    // Sorted by name, which puts a-1.x86_64.compsig before a.compsig because "-" sorts before ".".
    // The expected lists are written in that order.
    for (const QString &name : QDir(q(stage())).entryList(QDir::Files, QDir::Name))
      copied.push_back(name.toStdString());
    EXPECT_EQ(copied, c.copied);
  }
  // Checked after the loop, so these show that some case logged each line, not which one.
  EXPECT_TRUE(logHas("No components have compsig files"));
  EXPECT_TRUE(logHas("Component name ../a.rpm is not a plain file name"));
}
