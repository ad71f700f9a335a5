// The SET key tables and the checks of setting values: what each check
// accepts, how it normalises, what it prints and what it logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QSet>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "PathRoot.h"
#include "StagingFolderRule.h"
#include "TestSupport.h"
#include "commands/CCommand.h"
#include "records/CVANTISData.h"

using vantis::test::LogCapture;
using vantis::test::StdoutCapture;

namespace {

const std::string kRange2to1440 = "Invalid options: Value given is out of range (2-1440)";
const std::string kRange60to3600 = "Invalid options: Value given is out of range (60-3600)";
const std::string kTrueFalse = "Invalid options: Supported values are true or false";
const std::string kForceWords =
    "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None";
const std::string kOptionalWords = "Invalid options: Supported values are SNMP, ZARN, WBEM, or None";
const std::string kBaseline =
    "Invalid options: Baselineuri value must start with http/https and end with .iso";
const std::string kUnsafeStaging =
    "Invalid options: Staging directory must be an absolute folder at least two levels deep outside the "
    "system folders and the program's own folders";

struct ValueCase {
  int keyId;
  std::string value;
  bool quiet;
  bool accepted;
  std::string after;    // the value after the call
  std::string message;  // printed (unless quiet) and logged on refusal; "" for none
};

void runValueCases(const std::vector<ValueCase> &cases) {
  LogCapture log("setvalues");
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.keyId) + " '" + c.value + "' quiet=" + std::to_string(c.quiet));
    QString value = QString::fromStdString(c.value);
    StdoutCapture console;
    const bool accepted = CCommand::validateValuesSetCommandParam(c.keyId, value, c.quiet);
    const std::string printed = console.text();
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(value.toStdString(), c.after);
    EXPECT_EQ(printed, c.message.empty() || c.quiet ? "" : c.message + "\n");
    std::vector<std::string> expectedLog;
    if (!c.message.empty()) expectedLog.push_back(LogCapture::line("INFO", c.message));
    EXPECT_EQ(log.takeLines(), expectedLog);
  }
}

}  // namespace

TEST(SetKeyTables, EveryIdBelongsToExactlyOneKeyOfOneTable) {
  CCommand::KeyTable publicKeys{{"STALE", 99}};
  CCommand::KeyTable internalKeys{{"STALE", 98}};
  CCommand::initSetCommandParamHash(publicKeys, internalKeys);
  EXPECT_EQ(publicKeys.size(), 19);
  EXPECT_EQ(internalKeys.size(), 10);
  QSet<int> ids;
  for (const CCommand::KeyTable *table : {&publicKeys, &internalKeys}) {
    for (auto it = table->begin(); it != table->end(); ++it) {
      EXPECT_EQ(it.key(), it.key().toUpper());
      ids.insert(it.value());
    }
  }
  EXPECT_EQ(ids.size(), 29);
  for (int id = 1; id <= 29; ++id) EXPECT_TRUE(ids.contains(id)) << id;

  const std::vector<std::pair<const char *, int>> publicRows = {{"POLLINGINTERVALINMINUTES", 1},
                                                                {"MODE", 2},
                                                                {"STAGINGDIRECTORY", 3},
                                                                {"FORCE", 4},
                                                                {"IGNOREWARNINGS", 5},
                                                                {"OPTIONALCOMPONENTS", 6},
                                                                {"ACTION", 7},
                                                                {"REBOOTMESSAGE", 8},
                                                                {"REBOOTDELAY", 9},
                                                                {"BASELINEURI", 10},
                                                                {"SAVELOGS", 11},
                                                                {"STAGERETRYCOUNT", 12},
                                                                {"TPMBYPASSFLAG", 13},
                                                                {"INSTALLSTAGEOCCURREDMODE", 21},
                                                                {"REBOOTALLOWED", 23},
                                                                {"ENABLEBXOQUEUEDUPDATES", 24},
                                                                {"BXOUSERNAME", 25},
                                                                {"BXOPASSWORD", 26},
                                                                {"BXOCERTIFICATE", 28}};
  for (const auto &[key, id] : publicRows) EXPECT_EQ(publicKeys.value(key, -1), id) << key;
  const std::vector<std::pair<const char *, int>> internalRows = {
      {"OPERATIONREQUESTOR", 14},       {"ISSELFUPDATE", 15},  {"SELFUPDATESTATUS", 16},
      {"VANTISCOMPNAME", 17},           {"QORVAOSKELPID", 18}, {"REQUESTSTATUS", 19},
      {"BASELINEVERSION", 20},          {"VERIFY", 22},        {"DIRECTDEPLOY", 27},
      {"UPDATESUBOPERATIONALLOWED", 29}};
  for (const auto &[key, id] : internalRows) EXPECT_EQ(internalKeys.value(key, -1), id) << key;
}

TEST(SetValueChecks, NumbersAreCheckedAgainstTheirRanges) {
  runValueCases({
      {1, "1", false, false, "1", kRange2to1440},
      {1, "2", false, true, "2", ""},
      {1, "1440", false, true, "1440", ""},
      {1, "1441", false, false, "1441", kRange2to1440},
      {1, "often", false, false, "often", kRange2to1440},  // reads as 0
      {1, "1", true, false, "1", kRange2to1440},           // quiet: logged, not printed
      {9, "59", false, false, "59", kRange60to3600},
      {9, "60", false, true, "60", ""},
      {9, "3600", false, true, "3600", ""},
      {9, "3601", false, false, "3601", kRange60to3600},
      {12, "0", false, true, "0", ""},
      {12, "10", false, true, "10", ""},
      {12, "11", false, false, "11", "Invalid options: Value given is out of range (0-10)"},
      {12, "twice", false, true, "twice", ""},  // reads as 0, which is in range
  });
}

TEST(SetValueChecks, WordListsIgnoreCase) {
  const std::string modes =
      "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
  const std::string actions =
      "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
  runValueCases({
      {2, "autoStage", false, true, "autoStage", ""},
      {2, "AutoDeployReboot", false, true, "AutoDeployReboot", ""},
      {2, "automatic", false, false, "automatic", modes},
      {5, "True", false, true, "True", ""},
      {5, "maybe", false, false, "maybe", kTrueFalse},
      {11, "fAlSe", false, true, "fAlSe", ""},
      {13, "yes", false, false, "yes", kTrueFalse},
      {24, "FALSE", false, true, "FALSE", ""},
      {24, "", true, false, "", kTrueFalse},
      {7, "IfNeeded", false, true, "IfNeeded", ""},
      {7, "YES", false, true, "YES", ""},
      {7, "never", false, true, "never", ""},
      {7, "later", false, false, "later", actions},
      {6, "snmp,Wbem", false, true, "snmp,Wbem", ""},
      {6, "NONE", false, true, "NONE", ""},
      {6, "snmp,ftp", false, false, "snmp,ftp", kOptionalWords},
      {6, "zarn,", false, false, "zarn,", kOptionalWords},
      {21, "", false, true, "", ""},
      {21, "stagedInAutoBxoQueuedMode", false, true, "stagedInAutoBxoQueuedMode", ""},
      {21, "StagedSomehow", false, false, "StagedSomehow", ""},  // refused without a word
  });
}

TEST(SetValueChecks, ForceAndRebootAllowedAreNormalisedOnlyOnAcceptance) {
  runValueCases({
      {4, "firmware,All", false, true, "ALL", ""},
      {4, "Downgrade,rewrite", false, true, "Downgrade,rewrite", ""},
      {4, "software", false, true, "software", ""},
      {4, "downgrade,,all", false, false, "downgrade,,all", kForceWords},
      {4, "all,bogus", false, false, "all,bogus", kForceWords},
      {23, "yes", false, true, "True", ""},
      {23, "No", false, true, "False", ""},
      {23, "true", false, true, "true", ""},
      {23, "FALSE", false, true, "FALSE", ""},
      {23, "sure", false, false, "sure", kTrueFalse},
  });
}

TEST(SetValueChecks, TextsBaselinesAndUncheckedKeys) {
  const std::string longest(256, 'm');
  runValueCases({
      {8, longest, false, true, longest, ""},
      {8, longest + "m", false, false, longest + "m",
       "Invalid options: Maximum allowed length for rebootmessage is 256 characters"},
      {8, "", false, true, "", ""},
      {10, "none", false, true, "none", ""},
      {10, "HTTPS://DEPOT.EXAMPLE/BUNDLE.ISO", false, true, "HTTPS://DEPOT.EXAMPLE/BUNDLE.ISO", ""},
      {10, "http://depot/b.iso", false, true, "http://depot/b.iso", ""},
      {10, "https://depot/b.iso?token=1", false, false, "https://depot/b.iso?token=1", kBaseline},
      {10, "ftp://depot/b.iso", false, false, "ftp://depot/b.iso", kBaseline},
      {10, "", false, false, "", kBaseline},
      {26, "any = secret", false, true, "any = secret", ""},  // credentials are not checked here
      {14, "", false, true, "", ""},
      {0, "x", false, true, "x", ""},
      {42, "x", false, true, "x", ""},
  });
}

TEST(SetValueChecks, StagingFoldersMustBeDeepAbsoluteAndOutsideTheSystemFolders) {
  vantis::test::TempDir dir("vantis-staging");
  const std::string good = dir.file("good");
  vantis::test::makeDirs(good);
  ASSERT_EQ(::symlink(good.c_str(), dir.file("link").c_str()), 0);
  // A link met where the path root maps the name is refused as well.
  const std::string rootedLink = vantis::rootedPath(std::string("/opt/stagelink"));
  vantis::test::makeDirs(vantis::rootedPath(std::string("/opt")));
  ASSERT_EQ(::symlink(good.c_str(), rootedLink.c_str()), 0);

  // Links in a folder above the last: to the host's folders, and to a datastore.
  for (const char *folder : {"/usr/lib", "/var/tmp/vantis", "/vmfs/volumes/5f0c-uuid"})
    vantis::test::makeDirs(vantis::rootedPath(std::string(folder)));
  const std::pair<const char *, const char *> links[] = {
      {"/usr", "/opt/uplink"}, {"/var/tmp", "/opt/tmplink"}, {"/vmfs/volumes/5f0c-uuid", "/opt/dslink"}};
  for (const auto &link : links)
    ASSERT_EQ(::symlink(vantis::rootedPath(std::string(link.first)).c_str(),
                        vantis::rootedPath(std::string(link.second)).c_str()),
              0);
  ASSERT_EQ(::symlink(good.c_str(), vantis::rootedPath(std::string("/opt/outlink")).c_str()), 0);

  const std::string rootedDefault = CVANTISData::defaultStagingDirectory().toStdString();
  const std::string empty = "Invalid options: Staging directory path cannot be empty";
  const std::string nulInside("/\0/etc", 6);
  // The program runs from /opt/program/bin here (under the path root).
  CGlobal::g_vantisBinDir.setPath(vantis::rootedPath(QStringLiteral("/opt/program/bin")));
  runValueCases({
      {3, "/", false, false, "/", kUnsafeStaging},
      {3, "/etc", false, false, "/etc", kUnsafeStaging},
      {3, "/etc/", false, false, "/etc/", kUnsafeStaging},
      {3, "//var//./", false, false, "//var//./", kUnsafeStaging},
      {3, "/vmfs/volumes", false, false, "/vmfs/volumes", kUnsafeStaging},
      {3, "/vmfs/volumes/ds1", false, false, "/vmfs/volumes/ds1", kUnsafeStaging},
      {3, "/vmfs/volumes/ds1/staging", false, true, "/vmfs/volumes/ds1/staging", ""},
      {3, "relative/x", false, false, "relative/x", kUnsafeStaging},
      {3, "/a/../etc/x", false, false, "/a/../etc/x", kUnsafeStaging},
      {3, dir.file("link"), false, false, dir.file("link"), kUnsafeStaging},
      {3, dir.file("link") + "/", false, false, dir.file("link") + "/", kUnsafeStaging},
      {3, "/opt/stagelink", false, false, "/opt/stagelink", kUnsafeStaging},
      {3, "/opt/uplink/lib", false, false, "/opt/uplink/lib", kUnsafeStaging},
      {3, "/opt/uplink/lib/new/deeper", false, false, "/opt/uplink/lib/new/deeper", kUnsafeStaging},
      {3, "/opt/tmplink/vantis", false, false, "/opt/tmplink/vantis", kUnsafeStaging},
      {3, "/opt/tmplink/stage", false, true, "/opt/tmplink/stage", ""},
      {3, "/opt/dslink/stage", false, true, "/opt/dslink/stage", ""},
      {3, "/opt/dslink/./", false, false, "/opt/dslink/./", kUnsafeStaging},
      {3, "/opt/outlink/stage", false, false, "/opt/outlink/stage", kUnsafeStaging},
      {3, good, false, true, good, ""},
      {3, "/tmp/vantis/stagingdirectory", false, true, "/tmp/vantis/stagingdirectory", ""},
      {3, "/var/tmp/vantis/stagingdirectory", false, true, "/var/tmp/vantis/stagingdirectory", ""},
      {3, rootedDefault, false, true, rootedDefault, ""},
      {3, "", false, false, "", empty},
      {3, "/etc", true, false, "/etc", kUnsafeStaging},
      // Stored trimmed, so the trimmed folder is what gets cleared.
      {3, "/etc/\t", false, false, "/etc/\t", kUnsafeStaging},
      {3, "/vmfs/volumes ", false, false, "/vmfs/volumes ", kUnsafeStaging},
      {3, dir.file("link") + "\t", false, false, dir.file("link") + "\t", kUnsafeStaging},
      {3, good + "\t", false, true, good + "\t", ""},
      // A file-system call reads the path only up to a NUL: this one names /etc.
      {3, nulInside, false, false, nulInside, kUnsafeStaging},
      // Folders that hold the program's installation, data sets or work folder.
      {3, "/opt/vantis", false, false, "/opt/vantis", kUnsafeStaging},
      {3, "/OPT/Vantis/", false, false, "/OPT/Vantis/", kUnsafeStaging},
      {3, "/opt/vantis/staging", false, true, "/opt/vantis/staging", ""},
      {3, "/etc/config", false, false, "/etc/config", kUnsafeStaging},
      {3, "/etc/config/vantis", false, false, "/etc/config/vantis", kUnsafeStaging},
      {3, "/var/tmp", false, false, "/var/tmp", kUnsafeStaging},
      {3, "/var/tmp/vantis", false, false, "/var/tmp/vantis", kUnsafeStaging},
      {3, "/var/tmp/vantis-other", false, true, "/var/tmp/vantis-other", ""},
      {3, "/opt/program", false, false, "/opt/program", kUnsafeStaging},
      {3, "/opt/program/bin", false, false, "/opt/program/bin", kUnsafeStaging},
      {3, "/opt/program/staging", false, true, "/opt/program/staging", ""},
  });
  // The clearing of the folder asks the same question.
  EXPECT_FALSE(vantis::isSafeStagingFolder(QString::fromStdString(dir.file("link"))));
  EXPECT_TRUE(vantis::isSafeStagingFolder(QStringLiteral("/var/tmp/vantis/stagingdirectory")));
  CGlobal::g_vantisBinDir = QDir();
}

TEST(SetValueChecks, SpecialCheckGrantsOnlyTheSelfUpdateKeys) {
  for (int id = 0; id <= 30; ++id) {
    const bool special = id >= 14 && id <= 22 && id != 21;
    EXPECT_EQ(CCommand::validateValuesSpecialSetCommandParam(id, "v", true, false), special) << id;
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(id, "v", false, true)) << id;
  }
}
