// The update-manager driver's runs against the stand-in update manager as a
// separate process and bxo-sim: what the child receives (arguments, root
// variable, folder, the decrypted instructions), the version gates, the TPM
// decision, the exit codes, a run past its limit, progress through the
// watcher, an untrusted folder; and the update manager's files and the
// bundle's XML file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "OskelAdapterTestSupport.h"
#include "records/CVANTISInstallationOptions.h"

namespace {

using vantis::test::kSettingsUri;
using vantis::test::OskelAdapterTest;
using vantis::test::readFile;
using vantis::test::writeFile;

// The same pair goes into the simulator's account, the facade and the expected target block, so
// one change here keeps the three in step. The password is also searched for in the log, so it
// must stay a text that no harmless log line would contain.
const char kUser[] = "oskeluser";
const char kPassword[] = "S3cret-pw!";

// With the defaults a run gets no option lines. configure() sends directDeploy, ignoreWarnings and
// tpmByPass to the settings and the other four flags to the installation options record.
struct Options {
  bool directDeploy = false, ignoreWarnings = false, firmwareOnly = false, softwareOnly = false,
       rewrite = false, downgrade = false, tpmByPass = false;
  const char *requestor = "OS Administrator";
};

// WithoutPassword is a user name with a null password. The driver must then leave out the target
// block just as it does when both are missing.
enum class Credentials { Absent, Complete, WithoutPassword };

// One row of the table in WhatTheChildReceives: the state to set up, then what the child must have
// received. The last field has a default, so rows for the branded layout can leave it out.
struct RunCase {
  const char *name;
  const char *operation;  // "Stage", "Deploy" or "Verify"
  const char *version;
  bool tpm;
  Options options;
  Credentials credentials;
  std::vector<std::string> arguments;  // after the program, before "-inputfileenc" and the file
  std::vector<std::string> lines;      // the input's lines; "%S" the source, "%D" the folder
  bool debranded = false;
};

// Fills in the paths known only at run time. It replaces the first "%S" and then the first "%D",
// two characters each, so with source "/src" the line "SOURCEPATH=%S" becomes "SOURCEPATH=/src". A
// line without a mark comes back unchanged.
std::string expand(std::string line, const std::string &source, const std::string &dir) {
  // The first element has to name its pair type: the compiler takes the list's element type from
  // it, and the bare braces of the second element could not supply one.
  for (const auto &[mark, value] : {std::pair<std::string, std::string>{"%S", source}, {"%D", dir}}) {
    const auto at = line.find(mark);
    if (at != std::string::npos) line.replace(at, 2, value);
  }
  return line;
}

// Stage and verify rows expect this whole block. Deploy rows expect at most the ONFAILEDDEPENDENCY
// line out of it, and that one only where directDeploy is set.
const std::vector<std::string> kReportLines{"DRYRUN=YES", "COMBINED_REPORT=YES",
                                            "ONFAILEDDEPENDENCY=OMITCOMPONENT", "REPORTDIR=%D"};

// Joins blocks in the order given, which matters because the child's input is compared as one
// text. Empty strings are kept and stand for blank lines.
std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kHead{"SILENT=YES", "SOURCEPATH=%S"};
// The leading empty string is the blank line that separates the block from the options. The log
// check in WhatTheChildReceives also relies on it, as the place where the options end.
const std::vector<std::string> kTargets{"",
                                        "[TARGETS]",
                                        "HOST=localhost",
                                        "USECURRENTCREDENTIAL=YES",
                                        std::string("BXO_USERNAME=") + kUser,
                                        std::string("BXO_PASSWORD=") + kPassword,
                                        "[END]"};

class OskelRunsTest : public OskelAdapterTest {
 protected:
  // Writes all the flags on each call, false ones too, so a row in a loop does not inherit options
  // from the row before. A failed ASSERT leaves only this helper; the calling test goes on.
  void configure(const Options &o) {
    setSetting("DirectDeploy", o.directDeploy);
    setSetting("IgnoreWarnings", o.ignoreWarnings);
    setSetting("TpmByPassFlag", o.tpmByPass);
    CVANTISInstallationOptions options;
    options.amm("SoftwareOnly", o.softwareOnly);
    options.amm("FirmwareOnly", o.firmwareOnly);
    options.amm("Rewrite", o.rewrite);
    options.amm("Downgrade", o.downgrade);
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"),
                                  HSharedPtr(options.clone())),
              0);
    setRootText("OperationRequestor", o.requestor);
  }
  // The account is registered with the simulator for each kind, so the kinds differ only in what
  // the facade holds. Absent stores null strings, which clears what an earlier row left there.
  void credentials(Credentials kind) {
    ASSERT_TRUE(m_sim->controlOk(std::string("rest-account ") + kUser + " " + kPassword));
    if (kind == Credentials::Complete) facade().setBxoCredentials(kUser, kPassword);
    if (kind == Credentials::WithoutPassword) facade().setBxoCredentials(kUser, QString());
    if (kind == Credentials::Absent) facade().setBxoCredentials(QString(), QString());
  }
  // A stage or verify run built from the driver's operations, as the report
  // side builds them; a deploy is the driver's own.
  int run(CQORVAOSKELAdapter &driver, const std::string &operation, const std::string &dir) {
    if (operation == "Deploy") return driver.install();
    const QString word = QString::fromStdString(operation);
    const bool stage = operation == "Stage";
    const QString file = QString::fromStdString(dir) + (stage ? QStringLiteral("/stageinputfile.txt")
                                                              : QStringLiteral("/verifyinputfile.txt"));
    QStringList arguments;
    QString input;
    // This has to come before the contents and the argument list are built: depending on the
    // version, the TPM decision is either an argument ahead of "-overridedb" or the first line of
    // the input.
    driver.updateTPMFlag(arguments, input);
    // Appends rather than assigns, since the input may already hold the TPMBYPASS line.
    input += driver.prepareInputFileContents(word);
    QString key;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns an
    // int. The key starts empty, is passed in here and is then handed to the run below, so that
    // the child can decrypt the file.
    EXPECT_EQ(driver.createEncryptedInputFile(input, file, key), 0);
    driver.getCommandArgList(arguments, file, word);
    // The limits are in milliseconds: ten minutes for a stage, one hour for a verify. The source
    // is passed for a stage alone, and the child then sees it in its root variable.
    return driver.runQORVAOSKEL(arguments, stage ? 600000 : 3600000, key,
                                stage ? QString::fromStdString(m_source) : QString());
  }
};

// Each row sets options, credentials, TPM and version, runs one operation and compares the child's
// record with the row in full. An extra argument or line fails a row just as a missing one does.
TEST_F(OskelRunsTest, WhatTheChildReceives) {
  // The debranded layout puts this line ahead of the rest. The setting made below holds the plain
  // path, while the line must carry the rooted one.
  const std::string wide =
      "DEBUGLOGDIR=" + vantis::rootedPath(std::string("/var/tmp/vantis/stagingdirectory")) +
      "/oskeldebuglogdir";
  // Both kinds at once cancel out: neither ROMONLY nor SOFTWAREONLY is expected. Stage and deploy
  // rows get FORCEALL, REWRITE and DOWNGRADE from this set, a verify row none of them.
  Options all;
  all.directDeploy = all.ignoreWarnings = all.firmwareOnly = all.softwareOnly = all.rewrite = all.downgrade =
      true;
  Options firmware;
  firmware.firmwareOnly = firmware.rewrite = true;
  Options software;
  software.softwareOnly = software.downgrade = true;
  // With a TPM present, a deploy for the default requestor bypasses it only through this flag; the
  // row "deploy admin TPM not asked" is the counterpart without it.
  Options bypass;
  bypass.tpmByPass = true;
  // This requestor gets the TPM bypass on a deploy without the flag being set.
  Options tollis;
  tollis.requestor = "qorvatollis";
  Options direct;
  direct.directDeploy = true;
  direct.rewrite = true;
  // The rows show the three forms of the TPM bypass: "-tpmbypass" at 7.4, "-ignore_tpm" at 7.5 and
  // the line TPMBYPASS=YES from 8.1. They also show that complete credentials give a target block
  // at 8.1 and 8.2 but not at 7.4.
  const RunCase cases[] = {
      {"stage 7.4 no TPM",
       "Stage",
       "Oskel 7.4.0",
       false,
       {},
       Credentials::Complete,
       {"-overridedb"},
       lines({kHead, kReportLines})},
      {"stage 7.4 TPM",
       "Stage",
       "Oskel 7.4.0",
       true,
       firmware,
       Credentials::Absent,
       {"-tpmbypass", "-overridedb"},
       lines({kHead, kReportLines, {"ROMONLY=YES", "REWRITE=YES"}})},
      {"stage 7.5 TPM",
       "Stage",
       "Oskel 7.5.2",
       true,
       all,
       Credentials::Absent,
       {"-ignore_tpm", "-overridedb"},
       lines({kHead, kReportLines, {"FORCEALL=YES", "REWRITE=YES", "DOWNGRADE=YES"}})},
      {"stage 8.1 TPM credentials",
       "Stage",
       "Oskel 8.1.0",
       true,
       software,
       Credentials::Complete,
       {"-overridedb"},
       lines({{"TPMBYPASS=YES"}, kHead, kReportLines, {"SOFTWAREONLY=YES", "DOWNGRADE=YES"}, kTargets})},
      {"verify 8.1 without password",
       "Verify",
       "Oskel 8.1.0",
       false,
       firmware,
       Credentials::WithoutPassword,
       {},
       lines({kHead, kReportLines, {"ROMONLY=YES"}})},
      {"verify both kinds",
       "Verify",
       "Oskel 8.2.0",
       true,
       all,
       Credentials::Complete,
       {},
       lines({{"TPMBYPASS=YES"}, kHead, kReportLines, kTargets})},
      {"deploy 7.4 direct",
       "Deploy",
       "Oskel 7.4.0",
       false,
       direct,
       Credentials::Absent,
       {},
       lines({kHead, {"ONFAILEDDEPENDENCY=OMITCOMPONENT", "REWRITE=YES"}})},
      {"deploy admin TPM not asked", "Deploy", "Oskel 7.4.0", true, {}, Credentials::Absent, {}, kHead},
      {"deploy bypass flag",
       "Deploy",
       "Oskel 7.4.0",
       true,
       bypass,
       Credentials::Absent,
       {"-tpmbypass"},
       kHead},
      {"deploy tollis 8.1",
       "Deploy",
       "Oskel 8.1.3",
       true,
       tollis,
       Credentials::Complete,
       {},
       lines({{"TPMBYPASS=YES"}, kHead, kTargets})},
      {"deploy all options",
       "Deploy",
       "Oskel 7.5.0",
       false,
       all,
       Credentials::Absent,
       {"-ignore_warnings"},
       lines({kHead, {"ONFAILEDDEPENDENCY=OMITCOMPONENT", "FORCEALL=YES", "REWRITE=YES", "DOWNGRADE=YES"}})},
      {"debranded stage",
       "Stage",
       "Oskel 8.1.0",
       false,
       {},
       Credentials::Absent,
       {"-overridedb"},
       lines({{wide}, kHead, kReportLines}),
       true},
  };
  setRootText("StagingDirectory", "/var/tmp/vantis/stagingdirectory");
  const std::string debrandedDir = vantis::rootedPath(std::string("/var/tmp/vantis/debranded"));
  // The folder has a fixed name and other tests change files in it, so it is laid out afresh.
  vantis::test::removeTree(debrandedDir);
  layOut(debrandedDir, true);
  // Checks that the two layouts are told apart before the rows depend on it.
  ASSERT_TRUE(CQORVAOSKELAdapter::isOSKELDebranded(QString::fromStdString(debrandedDir)));
  ASSERT_FALSE(CQORVAOSKELAdapter::isOSKELDebranded(QString::fromStdString(m_dir)));

  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.debranded ? debrandedDir : m_dir;
    const std::string program = c.debranded ? "oskel_bin_x64" : "qorvaoskel_bin_x64";
    configure(c.options);
    credentials(c.credentials);
    tpm(c.tpm);
    scenario(std::string("{\"version\":\"") + c.version + "\"}");
    auto driver = adapter(c.debranded, false, dir);
    // Reads the version from the scenario just written. Without this call the driver would have no
    // version to choose the TPM form and the target block by.
    ASSERT_EQ(driver->checkQORVAOSKELVersion(), 0);
    // Taken after the version check, so that the log searches below see the text of this run and
    // not that of earlier rows.
    const std::size_t logStart = logText().size();
    // A deploy's own file goes first; the old one must not be read.
    writeFile(dir + "/deployinputfile.txt", "old");
    // The result 2 is what the driver makes of the child's exit code 0, which the next line
    // confirms.
    EXPECT_EQ(run(*driver, c.operation, dir), 2);
    EXPECT_EQ(lastExit(), 0) << readFile(lastRun() + "/result");

    const std::string file = dir + "/" +
                             (std::string(c.operation) == "Stage"    ? "stageinputfile.txt"
                              : std::string(c.operation) == "Verify" ? "verifyinputfile.txt"
                                                                     : "deployinputfile.txt");
    // The program appears by its bare name, and "-inputfileenc" with its file must come last,
    // after the row's own arguments.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.insert(argv.end(), {"-inputfileenc", file});
    EXPECT_EQ(lastArgv(), argv);
    EXPECT_EQ(readFile(lastRun() + "/cwd"), dir + "/x64\n");
    const std::string root = std::string(c.debranded ? "OSKEL_ROOT=" : "QORVAOSKEL_ROOT=") + m_source;
    // For a deploy or verify the record must be empty, which shows that the variable is not set at
    // all.
    EXPECT_EQ(lastRootVariables(), std::string(c.operation) == "Stage" ? root : std::string());
    QStringList expected;
    for (const std::string &line : c.lines) expected << QString::fromStdString(expand(line, m_source, dir));
    // Compares the decrypted text exactly, including the order of lines and the absence of a line
    // end after the last one.
    EXPECT_EQ(lastInput(), expected.join('\n').toStdString());

    // On disk the instructions are hexadecimal cipher text only; the log
    // holds the options but never the target block, the password or a key.
    const std::string onDisk = readFile(file);
    // One or more groups of 32 lower-case hexadecimal digits, 16 bytes to a group. An empty file
    // fails, and so does readable text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{32})+$"))
                    .match(QString::fromStdString(onDisk))
                    .hasMatch());
    const std::string log = logText().substr(logStart);
    // The options as the child got them (without the TPM line, which comes
    // before the options are built), line ends and blanks aside.
    std::string options = "OSKEL input file content is ";
    for (const QString &line : expected) {
      // The first blank line opens the target block. The search text must end there, because the
      // log may not hold what follows.
      if (line.isEmpty()) break;
      if (line != QLatin1String("TPMBYPASS=YES")) options += line.toStdString();
    }
    EXPECT_NE(log.find(compact(options)), std::string::npos) << options;
    // Searched for in rows without a target block as well, where a hit would be just as wrong.
    for (const char *secret : {"[TARGETS]", "BXO_PASSWORD", kPassword})
      EXPECT_EQ(log.find(compact(secret)), std::string::npos) << secret;
    // Catches a key or a piece of the file's cipher text that reached the log in hexadecimal form.
    EXPECT_FALSE(
        QRegularExpression(QStringLiteral("[0-9a-f]{32}")).match(QString::fromStdString(log)).hasMatch());
    if (std::string(c.operation) == "Deploy") {
      // The log gives the converted result, so a child that exited with 0 is logged as 2.
      EXPECT_NE(log.find(compact("OSKEL completed return code : 2")), std::string::npos);
    }
  }
}

// Checks how the version is picked out of the program's output and which result it leads to: 49
// below 7.4, and 108 for an 8.0 in security state 4 with the flag set. With the flag off or in
// state 3, 8.0 passes.
TEST_F(OskelRunsTest, VersionGates) {
  struct Case {
    const char *output;
    bool serak10;
    int expected;
    const char *version;
  };
  // Rows are grouped by state because the simulator takes the state as a start argument and needs
  // a restart to change it.
  struct StateRows {
    const char *state;
    std::vector<Case> rows;
  };
  // In the first row the number after the product name counts, not the 2.1 before it. A bare
  // "7.4.1" is accepted too. "Oskel 8" and "Oskel 7" have no minor number and give an empty
  // version, yet the first still leads to 108 and the second to 49.
  const StateRows table[] = {
      {"3",
       {{"Build tools 2.1 - Oskel 7.4.0 (release)", true, 0, "7.4"},
        {"Oskel 7.3.9", false, 49, "7.3"},
        {"7.4.1", false, 0, "7.4"},
        {"no product here 7.4", false, 49, "no product here 7.4"},
        {"Oskel 8.0.1", true, 0, "8.0"}}},
      {"4",
       {{"Oskel 8", true, 108, ""},
        {"Oskel 8.0.0", true, 108, "8.0"},
        {"Oskel 8.0.0", false, 0, "8.0"},
        {"Oskel 8.1.0.12", true, 0, "8.1"},
        {"Oskel 7", true, 49, ""}}},
  };
  for (const StateRows &rows : table) {
    // Replaces the running simulator, so build() has to follow before an adapter is made.
    m_sim = std::make_unique<vantis::test::BxoSimHarness>(
        std::vector<std::string>{"--generation", "5", "--security-state", rows.state});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    build();
    for (const Case &c : rows.rows) {
      SCOPED_TRACE(std::string(rows.state) + " " + c.output);
      CGlobal::g_isSerak10orHigher = c.serak10;
      scenario(std::string("{\"version\":\"") + c.output + "\"}");
      auto driver = adapter();
      EXPECT_EQ(driver->checkQORVAOSKELVersion(), c.expected);
      EXPECT_EQ(driver->oskelVersion().toStdString(), c.version);
    }
  }
  // The flag is global to the process. It is put back here so that later tests do not depend on
  // which row came last.
  CGlobal::g_isSerak10orHigher = true;

  // A query that never answers is killed at its limit (300 s on the clock).
  ::setenv("VANTIS_TIME_SCALE", "3000", 1);
  scenario("{\"version_hang\":true}");
  EXPECT_EQ(adapter()->checkQORVAOSKELVersion(), 46);
  const std::string debranded = vantis::rootedPath(std::string("/var/tmp/vantis/debranded"));
  layOut(debranded, true);
  // The same hanging query gives 101 for the debranded layout where the branded one gives 46.
  EXPECT_EQ(adapter(true, false, debranded)->checkQORVAOSKELVersion(), 101);
}

// The negative codes appear a second time as 252 to 255 because a process passes on only the low
// eight bits of its exit status: -1 arrives as 255, -4 as 252. Codes outside the table, such as 2
// and 7, share the result 1 with CommandFailed but have the status "Unknown".
TEST_F(OskelRunsTest, ExitCodes) {
  struct Case {
    int exitCode, result;
    const char *status;
  };
  const Case cases[] = {
      {0, 2, "Success"},         {1, 3, "SuccessRebootRequired"}, {3, 4, "UptoDate"},
      {-1, 5, "GeneralFailure"}, {255, 5, "GeneralFailure"},      {-2, 6, "BadParameter"},
      {254, 6, "BadParameter"},  {-3, 7, "FailedToRunComponent"}, {253, 7, "FailedToRunComponent"},
      {-4, 1, "CommandFailed"},  {252, 1, "CommandFailed"},       {2, 1, "Unknown"},
      {7, 1, "Unknown"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exitCode);
    EXPECT_EQ(CQORVAOSKELAdapter::validateCommandResponse(c.exitCode), c.result);
    EXPECT_EQ(CQORVAOSKELAdapter::convertToRISNodeStatus(c.exitCode).toStdString(), c.status);
  }
  // Through the child: its exit status is what the table maps.
  for (const Case &c : {Case{1, 3, ""}, Case{254, 6, ""}, Case{2, 1, ""}}) {
    SCOPED_TRACE(c.exitCode);
    scenario("{\"deploy\":{\"exit\":" + std::to_string(c.exitCode) + "}}");
    EXPECT_EQ(adapter()->install(), c.result);
    EXPECT_EQ(lastExit(), c.exitCode);
  }
}

// A line break in a value would add key=value lines of its own: the value
// is refused before the run, which fails as for a bad parameter.
TEST_F(OskelRunsTest, LineBreakInAnInputValueRunsNothing) {
  struct Case {
    // The name the log message must give for the refused value.
    const char *key;
    std::string source, dir, staging, password;
    bool debranded;
    const char *operation;
  };
  const std::string dir = m_dir;
  const std::string source = m_source;
  // Each row spoils one value, with a line feed or a carriage return, and picks a run that uses
  // it: REPORTDIR is written for a stage, DEBUGLOGDIR for the debranded layout. The added text
  // would otherwise become an option or a second HOST line.
  const Case cases[] = {
      {"SOURCEPATH", source + "\nDOWNGRADE=YES", dir, "", kPassword, false, "Deploy"},
      {"SOURCEPATH", source + "\rREWRITE=YES", dir, "", kPassword, false, "Deploy"},
      {"REPORTDIR", source, dir + "\nFORCEALL=YES", "", kPassword, false, "Stage"},
      {"DEBUGLOGDIR", source, dir, "/var/tmp/st\nREWRITE=YES", kPassword, true, "Deploy"},
      {"BXO_PASSWORD", source, dir, "", std::string(kPassword) + "\nHOST=elsewhere", false, "Deploy"},
  };
  scenario("{\"version\":\"Oskel 8.1.0\"}");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(m_sim->controlOk(std::string("rest-account ") + kUser + " " + kPassword));
    facade().setBxoCredentials(kUser, QString::fromStdString(c.password));
    setRootText("StagingDirectory", c.staging);
    // Built directly because the folder and source come from the row.
    CQORVAOSKELAdapter driver(QString::fromStdString(c.dir), QString::fromStdString(c.source), facade(),
                              false, c.debranded);
    // Only the target block depends on the version.
    if (std::string(c.key) == "BXO_PASSWORD") {
      ASSERT_EQ(driver.checkQORVAOSKELVersion(), 0);
    }
    // Both marks are taken after the version query, so neither its log text nor its run counts in
    // the comparisons below.
    const std::size_t logStart = logText().size();
    const int runs = runCount();
    // Empty contents are the sign of a refusal. install() turns it into 6, the result for a bad
    // parameter, and the run count shows that no child was started.
    EXPECT_TRUE(driver.prepareInputFileContents(QString::fromLatin1(c.operation)).isEmpty());
    if (std::string(c.operation) == "Deploy") {
      EXPECT_EQ(driver.install(), 6);
    }
    EXPECT_EQ(runCount(), runs);
    const std::string log = logText().substr(logStart);
    EXPECT_NE(log.find(compact(std::string("The value of ") + c.key +
                               " for the OSKEL input file holds a line "
                               "break")),
              std::string::npos);
    // The refusal names the key but must not repeat the value, which here is part of a password.
    EXPECT_EQ(log.find(compact("HOST=elsewhere")), std::string::npos);
  }
  // The same driver with single-line values runs as before.
  facade().setBxoCredentials(kUser, kPassword);
  setRootText("StagingDirectory", "/var/tmp/vantis/stagingdirectory");
  EXPECT_EQ(adapter()->install(), 2);
}

// The limit must end the child and still let the driver finish in order, with the watcher stopped
// and a result logged.
TEST_F(OskelRunsTest, DeployPastItsLimitIsKilledAndTheWatcherStillJoined) {
  // One hour in the special environment: about a second here.
  ::setenv("VANTIS_TIME_SCALE", "3600", 1);
  scenario("{\"deploy\":{\"hang\":true}}");
  EXPECT_EQ(adapter(false, true)->install(), 1);
  // The log shows the unscaled limit in milliseconds, 3600000 for one hour, although the test
  // waits about a second.
  EXPECT_TRUE(logged("Timeout occurred = 3600000"));
  EXPECT_TRUE(logged("Stopped File Watcher"));
  EXPECT_TRUE(logged("OSKEL completed return code : 1"));
  // Killed before it could finish its record.
  EXPECT_FALSE(vantis::test::fileExists(lastRun() + "/result"));
}

// Follows a status from the child's progress file through the watcher into the stored settings.
TEST_F(OskelRunsTest, ProgressOfADeployReachesTheSettings) {
  scenario(
      "{\"deploy\":{\"execution_details\":{\"status_code\":\"Reg.1.0.DeploymentStarted\"},"
      "\"progress\":[{\"after\":25,\"status_code\":\"Reg.1.0.DeploymentInProgress\"},"
      "{\"after\":25,\"status_code\":\"Reg.1.0.DeploymentCompleted\",\"status_args\":\"a.dcexe,b.rpm\"}]}}");
  EXPECT_EQ(adapter()->install(), 2);
  const HSharedPtr settings = stored(kSettingsUri);
  ASSERT_FALSE(settings.isNull());
  bool found = false;
  const HIntentList ids = settings->ghl(QStringLiteral("AdditionalMessageIDs"), found);
  // Stops the test on an empty list, since the next lines read its first entry.
  ASSERT_FALSE(ids.isEmpty());
  // The stored message has its own ID and is not a copy of the child's status code, which appears
  // in the log instead. The arguments are the child's, split at the comma: "a.dcexe,b.rpm" becomes
  // two.
  EXPECT_EQ(ids[0]->gs(QStringLiteral("MessageID"), found).toStdString(),
            "Reg.1.0.ComponentDeploymentInProgress");
  EXPECT_EQ(ids[0]->gsl(QStringLiteral("MessageArgs"), found), (QStringList{"a.dcexe", "b.rpm"}));
  EXPECT_TRUE(logged("OSKEL Granular status update Node Status Code is  Reg.1.0.DeploymentCompleted"));
}

// A folder that others can write to could have its program replaced, so the driver refuses before
// starting anything: 1 for a deploy, 46 for the version query. The program's own sub-folder is
// checked as well as its parent.
TEST_F(OskelRunsTest, UntrustedFolderRunsNothing) {
  for (const std::string &folder : {m_dir, m_dir + "/x64"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(adapter()->install(), 1);
    EXPECT_EQ(adapter()->checkQORVAOSKELVersion(), 46);
    EXPECT_EQ(runCount(), 0);
    EXPECT_TRUE(logged("The update manager is not run from " + folder));
    // Restored inside the loop so that the second pass tests the sub-folder alone, and so that the
    // last deploy finds both folders acceptable.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  EXPECT_EQ(adapter()->install(), 2);
}

// ---- The update manager's files and the bundle ----

TEST_F(OskelRunsTest, RequiredFiles) {
  EXPECT_EQ(adapter()->compareQORVAOSKELFiles(), 0);
  const std::string debranded = vantis::rootedPath(std::string("/var/tmp/vantis/debranded"));
  layOut(debranded, true);
  // The walk must still find the program under an upper-case name, so names are compared without
  // regard to case.
  ASSERT_EQ(::rename((debranded + "/x64/oskel_bin_x64").c_str(), (debranded + "/x64/OSKEL_BIN_X64").c_str()),
            0);
  EXPECT_EQ(adapter(true, false, debranded)->compareQORVAOSKELFiles(), 0);
  ASSERT_EQ(::unlink((debranded + "/gatherlogs.sh").c_str()), 0);
  // Counted rather than searched for, because the complete walks above may already have logged
  // this name.
  const std::size_t before = loggedCount("OSKEL Files : bxorest");
  EXPECT_EQ(adapter(true, false, debranded)->compareQORVAOSKELFiles(), 1);
  EXPECT_EQ(loggedCount("OSKEL Files : bxorest"), before) << "the walk ends at the first missing name";
}

// One driver is used throughout while the file changes under it, so each read has to go back to
// the disk.
TEST_F(OskelRunsTest, BundleXmlFileAndVersion) {
  auto driver = adapter();
  QString version = QStringLiteral("untouched");
  EXPECT_EQ(driver->readKEDROVersion(version), 1);
  EXPECT_EQ(driver->isKEDROValid(QString::fromStdString(m_source)), 1);
  EXPECT_TRUE(logged("Bundle XML file is not found in this ISO; ISO is not a valid KEDRO"));

  // Two candidates with different versions: BP000.xml must be chosen, and its path returned with
  // the spelling it has on disk.
  writeFile(m_source + "/bp001.xml", "<bundle><version value=\"1.0\" revision=\"9\"/></bundle>");
  writeFile(m_source + "/BP000.xml", "<bundle><version value=\"2023.09.0\" revision=\"\"/></bundle>");
  QString path;
  ASSERT_TRUE(driver->getBPXMLFile(QString::fromStdString(m_source), path));
  EXPECT_EQ(path.toStdString(), m_source + "/BP000.xml");
  EXPECT_EQ(driver->isKEDROValid(QString::fromStdString(m_source)), 0);
  EXPECT_EQ(driver->readKEDROVersion(version), 0);
  // An empty revision adds no trailing blank. With revision "1" the two parts are joined by one
  // blank, as the next read shows.
  EXPECT_EQ(version.toStdString(), "2023.09.0");
  writeFile(m_source + "/BP000.xml", "<bundle><version value=\"2023.09.0\" revision=\"1\"/></bundle>");
  EXPECT_EQ(driver->readKEDROVersion(version), 0);
  EXPECT_EQ(version.toStdString(), "2023.09.0 1");
  writeFile(m_source + "/BP000.xml", "<bundle><name>no version</name></bundle>");
  EXPECT_EQ(driver->readKEDROVersion(version), 1);
  EXPECT_TRUE(logged("version field is empty in xml file"));
  // Broken XML fails with a message of its own, distinct from that for a well-formed file without
  // a version.
  writeFile(m_source + "/BP000.xml", "<bundle><version");
  EXPECT_EQ(driver->readKEDROVersion(version), 1);
  EXPECT_TRUE(logged("Failed to read the contents of file"));
}

// A version is a few hundred characters at most; anything longer, a file too
// large to read whole, one that declares entities, or no regular file at all
// is an unreadable version.
TEST_F(OskelRunsTest, BundleVersionBeyondItsBoundsIsUnreadable) {
  const std::string bundleFile = m_source + "/bp000.xml";
  const auto version = [](const std::string &value, const std::string &revision) {
    return "<bundle><version value=\"" + value + "\" revision=\"" + revision + "\"/></bundle>";
  };
  struct Case {
    const char *name;
    std::string content;
    int result;
    std::string log;
  };
  // Limits are tested at their edges: 256 characters pass and 257 fail. The megabyte text, 1048576
  // characters, meets the 1024 limit on any text first. In the large file the version itself is
  // fine, and 17 << 20 = 17825792 bytes of padding take it past 16777216.
  const Case cases[] = {
      {"longest version", version(std::string(256, '7'), std::string(256, '1')), 0, ""},
      {"version too long", version(std::string(257, '7'), "1"), 1, "is longer than 256 characters"},
      {"revision too long", version("2024.01.0", std::string(300, '1')), 1, "is longer than 256 characters"},
      {"a megabyte of version", version(std::string(1 << 20, '7'), "1"), 1,
       "holds a text longer than 1024 characters; it is not read"},
      {"file too large", version("2024.01.0", "1") + "<!--" + std::string(17 << 20, ' ') + "-->", 1,
       "is larger than 16777216 bytes"},
      // Each reference would expand a few bytes into up to thousands of
      // characters; none is expanded, none fetched.
      {"entities declared",
       "<!DOCTYPE bundle [<!ENTITY y \"2024\"><!ENTITY h SYSTEM \"file:///etc/hostname\">]>" +
           version("&y;.01.0", "&h;"),
       1, "declares entities of its own; it is not read"},
  };
  auto driver = adapter();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(bundleFile, c.content);
    QString read = QStringLiteral("untouched");
    EXPECT_EQ(driver->readKEDROVersion(read), c.result);
    if (c.result == 0) {
      // 256 characters of version, one blank and 256 of revision make 513.
      EXPECT_EQ(read.size(), 513);
    } else {
      // A failed read must leave the caller's string as it was.
      EXPECT_EQ(read.toStdString(), "untouched");
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(c.log));
    }
  }
  // A FIFO in its place is not waited on.
  ASSERT_EQ(::unlink(bundleFile.c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(bundleFile.c_str(), 0644), 0);
  QString read;
  EXPECT_EQ(driver->readKEDROVersion(read), 1);
  // The accepted version of 256 sevens may be logged. A run of 300 could only come from the
  // megabyte row.
  EXPECT_FALSE(logText().find(std::string(300, '7')) != std::string::npos) << "the log holds a long version";
}

TEST_F(OskelRunsTest, SideFilesAndInstallDetails) {
  auto driver = adapter();
  QString temporary;
  ASSERT_TRUE(driver->getQorvaoskelDirPath(false, temporary));
  EXPECT_EQ(temporary.toStdString(), vantis::rootedPath(std::string("/tmp/QORVAOSKEL/")));
  const std::string folder = vantis::rootedPath(std::string("/tmp/QORVAOSKEL"));
  // Starts from an empty folder, so that the first call below has nothing to remove and returns
  // false.
  vantis::test::removeTree(folder);
  vantis::test::makeDirs(folder);
  EXPECT_FALSE(driver->removeDbCacheFiles(QString::fromStdString(folder)));
  writeFile(folder + "/x.pdb-wal", "");
  EXPECT_TRUE(driver->removeDbCacheFiles(QString::fromStdString(folder)));
  EXPECT_FALSE(vantis::test::fileExists(folder + "/x.pdb-wal"));
  // The outcome is the last step's: an empty sub-folder after the file.
  vantis::test::makeDirs(folder + "/sub");
  writeFile(folder + "/x.pdb-wal", "");
  // The file is removed although the result is false, so callers cannot read false as "nothing was
  // deleted".
  EXPECT_FALSE(driver->removeDbCacheFiles(QString::fromStdString(folder)));
  EXPECT_FALSE(vantis::test::fileExists(folder + "/x.pdb-wal"));
  writeFile(folder + "/sub/y.pdb-shm", "");
  writeFile(folder + "/keep.pdb", "");
  // Files in sub-folders are removed as well, and the database file itself stays: of the names
  // here only those ending in "-wal" and "-shm" go.
  EXPECT_TRUE(driver->removeDbCacheFiles(QString::fromStdString(folder)));
  EXPECT_FALSE(vantis::test::fileExists(folder + "/sub/y.pdb-shm"));
  EXPECT_TRUE(vantis::test::fileExists(folder + "/keep.pdb"));

  for (const bool debranded : {false, true}) {
    const std::string path = CQORVAOSKELAdapter::getPathToInstallDetailsXML(debranded).toStdString();
    EXPECT_EQ(path, vantis::rootedPath(
                        std::string(debranded ? "/var/log/oskel/localhost/OSKEL_InstallDetails.xml"
                                              : "/var/qorva/log/localhost/QORVAOSKEL_InstallDetails.xml")));
    // Called before the file is written and again after: a missing file is not an error.
    EXPECT_EQ(CQORVAOSKELAdapter::removeInstallDetailsXML(debranded), 0);
    vantis::test::makeDirs(path.substr(0, path.rfind('/')));
    writeFile(path, "<x/>");
    EXPECT_EQ(CQORVAOSKELAdapter::removeInstallDetailsXML(debranded), 0);
    EXPECT_FALSE(vantis::test::fileExists(path));
  }
  EXPECT_FALSE(driver->isQORVAOSKELRunning());
  // The version is passed in, so no version check is needed first. "9.0" shows that two parts are
  // enough.
  EXPECT_TRUE(driver->isOSKEL820OrHigher(QStringLiteral("8.2.0")));
  EXPECT_TRUE(driver->isOSKEL820OrHigher(QStringLiteral("9.0")));
  EXPECT_FALSE(driver->isOSKEL820OrHigher(QStringLiteral("8.1.9")));
}

}  // namespace
