// The stand-in update manager as a separate process: input files made by the
// program's own key class decode to what was encrypted, every breach of its
// contract gives 254 with the reason recorded, and its reports read with the
// program's XML reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CHIntent.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "datalink/CCryptoInterfaceLinux.h"

using vantis::test::binaryDir;
using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

// The exit code stays -1 when the process could not be started, ran out of time or crashed, so a
// broken run matches none of the codes the tests expect (0, 1, 254, 255).
struct FakeRun {
  int exitCode = -1;
  std::string output;
};

QString rootPath(const QString &absolute) {
  return vantis::rootedPath(absolute);
}

// The nested record at the path of element names; null when one is missing.
HSharedPtr at(HSharedPtr record, std::initializer_list<const char *> path) {
  for (const char *name : path) {
    // A null record handed in comes back null, so calls can be chained and one isNull check covers
    // the whole path. An empty path gives the record itself.
    if (record.isNull()) break;
    bool ok = false;
    record = record->gh(QLatin1String(name), ok);
    if (!ok) return HSharedPtr();
  }
  return record;
}

// The installation folder m_dir is named after the running test, but the fixture folder, the log
// folder and the source folder have fixed names shared by all the tests here. SetUp therefore
// clears the first two before each test.
class OskelFakeTest : public ::testing::Test {
 protected:
  // Runs once before the first test, since writeInput needs the crypto library functions in place.
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }

  void SetUp() override {
    m_dir = rootPath(QStringLiteral("/opt/oskel-") +
                     QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    m_source = rootPath(QStringLiteral("/media/bundle"));
    QDir().mkpath(m_source);
    // Some tests expect exactly one execution-details file here, so those of earlier tests have to
    // go.
    QDir(rootPath(QStringLiteral("/var/log/oskel"))).removeRecursively();
    // Removes the scenario, the numbered run records and calls.log. A scenario left behind would
    // steer the next test's runs.
    QDir(fixtures()).removeRecursively();
    // These two files are the whole content of the source folder. Reports that list its components
    // are checked against a count of two, so adding a file here changes those expectations.
    writeFile((m_source + QStringLiteral("/a.dcexe")).toStdString(), "firmware");
    writeFile((m_source + QStringLiteral("/b.rpm")).toStdString(), "package");
    layOut(m_dir, false);
  }

  // A failed ASSERT returns from this function only. Called as the last step of SetUp, it still
  // keeps the test body from running, because gtest skips the body after a fatal failure in SetUp.
  static void layOut(const QString &dir, bool debranded) {
    std::vector<std::string> argv{"sh", binaryDir() + "/sim/oskel/lay-out.sh", dir.toStdString()};
    if (debranded) argv.push_back("--debranded");
    const auto result = runProgram(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }

  QString fixtures() const { return rootPath(QStringLiteral("/fake/oskel")); }
  // The edition decides only the file name. The folder is whatever m_dir holds now, so a test that
  // changes m_dir also changes which program is started.
  QString executable(bool debranded = false) const {
    return m_dir +
           (debranded ? QStringLiteral("/x64/oskel_bin_x64") : QStringLiteral("/x64/qorvaoskel_bin_x64"));
  }

  // Encrypts the text into the input file as the driver does; the key comes back.
  QString writeInput(const QString &name, const QString &text) {
    // The session key is generated anew on each call and belongs to the file written by that call.
    // Writing the same name again makes the key returned earlier useless. The checks are EXPECT,
    // as ASSERT cannot be used in a function that returns a value.
    CCryptoInterfaceLinux crypto(16);
    EXPECT_EQ(crypto.generateKey(CCryptoInterface::SESSION_KEY), 0);
    QString cipher, key;
    EXPECT_EQ(crypto.encrypt(text, cipher), 0);
    EXPECT_EQ(crypto.exportKey(CCryptoInterface::SESSION_KEY, key, false), 0);
    EXPECT_TRUE(CGlobal::writeToFile(cipher, m_dir + QLatin1Char('/') + name));
    return key;
  }

  // The text has no newline at its end, so callers append further lines with a leading one. Both
  // values go into a single arg call, which replaces the markers in one pass, so a percent sign in
  // the first path is not taken for a marker.
  QString stageText(const QString &sourcePath) const {
    return QStringLiteral(
               "SILENT=YES\nSOURCEPATH=%1\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
               "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=%2")
        .arg(sourcePath, m_dir);
  }

  // An empty rootValue leaves the root variable unset, which is how verify and deploy runs are
  // made. With withRoot false the child also loses VANTIS_ROOT. rootVariable is given only to set
  // the other edition's variable on purpose.
  FakeRun run(const QStringList &arguments, const QByteArray &input, const QString &rootValue = QString(),
              bool debranded = false, bool withRoot = true, QString rootVariable = QString()) {
    if (rootVariable.isEmpty())
      rootVariable = debranded ? QStringLiteral("OSKEL_ROOT") : QStringLiteral("QORVAOSKEL_ROOT");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both names are removed first, so a value inherited from the shell can neither satisfy nor
    // break the contract. At most the one inserted below reaches the child.
    env.remove(QStringLiteral("QORVAOSKEL_ROOT"));
    env.remove(QStringLiteral("OSKEL_ROOT"));
    if (!rootValue.isEmpty()) env.insert(rootVariable, rootValue);
    if (!withRoot) env.remove(QStringLiteral("VANTIS_ROOT"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir + QStringLiteral("/x64"));
    // Error output is merged into the captured text, so the search for leaked secrets covers both
    // streams.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable(debranded), arguments);
    FakeRun result;
    if (!process.waitForStarted(30000)) return result;
    process.write(input);
    // Closing the channel gives the child end of file after the input. Without it, a child reading
    // to the end would wait until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) return result;
    // After a crash exitCode() means nothing, so the result is set to -1 instead.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll().toStdString();
    return result;
  }

  // Encrypts the text and runs the branded stage command on it. The key travels as one line on
  // standard input, not as an argument. An empty rootValue makes a stage without its root
  // variable.
  FakeRun stage(const QString &text, const QString &rootValue) {
    const QString key = writeInput(QStringLiteral("stageinputfile.txt"), text);
    return run({QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"),
                m_dir + QStringLiteral("/stageinputfile.txt")},
               key.toLatin1() + '\n', rootValue);
  }

  // The folder of the newest run record.
  QString lastRun() const {
    // Run folders are compared as numbers, because in name order "10" would come before "9". Names
    // that are not numbers count as 0, and with no runs at all the path ends in runs/0.
    int newest = 0;
    for (const QString &name :
         QDir(fixtures() + QStringLiteral("/runs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      newest = std::max(newest, name.toInt());
    return fixtures() + QStringLiteral("/runs/") + QString::number(newest);
  }
  // A missing or malformed result gives an empty object, whose values read as empty strings and
  // zeros. Tests that expect a certain reason then fail instead of crashing.
  QJsonObject lastResult() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readFile((lastRun() + "/result").toStdString())))
        .object();
  }

  QString m_dir;
  QString m_source;
};

// Texts of every filler length: the recorded input is exactly what was
// encrypted, and a valid stage text of each length runs.
TEST_F(OskelFakeTest, InputsOfTheKeyClassDecodeToTheSameText) {
  // The lengths lie at and around the 16-byte cipher block: empty, one short of a block, exactly
  // one, and one over.
  for (const int length : {0, 15, 16, 17}) {
    SCOPED_TRACE(length);
    const QString text(length, u'k');
    const FakeRun result = stage(text, m_source);
    // The run is refused, yet its record must still hold the decoded text. This tests the decoding
    // apart from the grammar.
    EXPECT_EQ(result.exitCode, 254) << result.output;  // not the input grammar
    EXPECT_EQ(readFile((lastRun() + "/input").toStdString()), text.toStdString());
  }
  // SOURCEPATH chosen so that the whole text ends at each filler length.
  const int base = stageText(m_source).size() + 1;
  for (const int remainder : {0, 1, 15}) {
    SCOPED_TRACE(remainder);
    // In C++ the remainder of a negative number is negative or zero, so 16 is added before the
    // second modulo. With base % 16 = 5 and remainder 0, -5 becomes 11, and 5 + 11 = 16 leaves 0.
    // With remainder 1, -4 becomes 12, and 17 leaves 1.
    const int k = ((remainder - base) % 16 + 16) % 16;
    // When k is 0 the folder name would be empty and the path would end in a slash. Sixteen
    // letters keep the same remainder. The folder itself is not created, and the dry run is still
    // expected to succeed.
    const QString source = m_source + QLatin1Char('/') + QString(k == 0 ? 16 : k, u'd');
    const QString text = stageText(source);
    ASSERT_EQ(text.size() % 16, remainder);
    const FakeRun result = stage(text, source);
    EXPECT_EQ(result.exitCode, 0) << result.output << readFile((lastRun() + "/result").toStdString());
    EXPECT_EQ(readFile((lastRun() + "/input").toStdString()), text.toStdString());
    struct stat info;
    ASSERT_EQ(stat((lastRun() + "/input").toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits. The record holds the decrypted input, which may contain a
    // password, so only its owner may read it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(OskelFakeTest, BreachesOfTheContractGiveBadParameter) {
  const QString text = stageText(m_source);
  const QString path = m_dir + QStringLiteral("/stageinputfile.txt");
  const QStringList stageArgs{QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"), path};

  // A wrong key.
  writeInput(QStringLiteral("stageinputfile.txt"), text);
  // Decrypting with the wrong key gives noise, and which filler check fails first depends on that
  // noise. Either reason is therefore accepted.
  EXPECT_EQ(run(stageArgs, QByteArray(32, '5') + '\n', m_source).exitCode, 254);
  EXPECT_TRUE(lastResult().value("reason").toString().contains("leading block") ||
              lastResult().value("reason").toString().contains("filler"));

  // Spoilt padding: a plaintext whose trailing filler disagrees with its
  // leading block, encrypted by the openssl command line.
  const std::string key(32, 'a');
  // The leading block repeats the number of filler bytes sixteen times, here 3. The same value is
  // expected in the filler at the end.
  std::string plain(16, '\x03');
  plain += "SILENT=YES\nSOURCEPATH=/x\nDRYRUN=YES\nCOMBINE";
  // Leaves room for exactly three filler bytes before a block boundary. The block and the text
  // make 16 + 43 = 59 bytes; (59 + 3 + 15) / 16 = 4 blocks are 64 bytes, less 3 is 61, so resize
  // appends two zero bytes. The filler then completes 64, with its last byte 2 instead of 3.
  plain.resize(((plain.size() + 3 + 15) / 16) * 16 - 3);
  plain += "\x03\x03\x02";
  ASSERT_EQ(plain.size() % 16, 0u);
  const std::string plainFile = (m_dir + "/plain.bin").toStdString();
  writeFile(plainFile, plain);
  // The plaintext is already whole blocks, so -nopad stops openssl from adding padding of its own,
  // which would hide the spoilt filler. The 32 letters of the key are read as hex digits, giving
  // the 16 bytes AES-128 needs.
  const auto enc = runProgram({"openssl", "enc", "-aes-128-cbc", "-K", key, "-iv", std::string(32, '0'),
                               "-nopad", "-in", plainFile, "-out", plainFile + ".enc"});
  ASSERT_EQ(enc.exitCode, 0) << enc.output;
  // The input file carries the ciphertext as hex text, not as raw bytes.
  ASSERT_TRUE(CGlobal::writeToFile(QByteArray::fromStdString(readFile(plainFile + ".enc")).toHex(), path));
  EXPECT_EQ(run(stageArgs, QByteArray::fromStdString(key) + '\n', m_source).exitCode, 254);
  EXPECT_EQ(lastResult().value("reason").toString(),
            QStringLiteral("trailing filler does not match the leading block"));

  // A stage without its root variable, or with another value.
  EXPECT_EQ(stage(text, QString()).exitCode, 254);
  EXPECT_EQ(lastResult().value("reason").toString(), QStringLiteral("stage run without QORVAOSKEL_ROOT"));
  // In the stage runs that succeed, the root variable equals SOURCEPATH. Here it is set but names
  // another folder.
  EXPECT_EQ(stage(text, QStringLiteral("/elsewhere")).exitCode, 254);

  // Arguments, key line and lines out of the agent's grammar.
  const QString verifyKey = writeInput(QStringLiteral("verifyinputfile.txt"), text);
  const QString verifyPath = m_dir + QStringLiteral("/verifyinputfile.txt");
  struct Case {
    QStringList arguments;
    QByteArray input;
  };
  // Each entry departs in one respect from a verify call: an extra argument, a stage option with
  // the verify file, the key in upper case, a key line without its newline, and a file that was
  // never written.
  const std::vector<Case> cases{
      {{QStringLiteral("-inputfileenc"), verifyPath, QStringLiteral("-x")}, verifyKey.toLatin1() + '\n'},
      {{QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"), verifyPath},
       verifyKey.toLatin1() + '\n'},
      {{QStringLiteral("-inputfileenc"), verifyPath}, verifyKey.toUpper().toLatin1() + '\n'},
      {{QStringLiteral("-inputfileenc"), verifyPath}, verifyKey.toLatin1()},
      {{QStringLiteral("-inputfileenc"), m_dir + QStringLiteral("/other.txt")}, verifyKey.toLatin1() + '\n'},
  };
  for (const Case &c : cases) {
    // The trace shows only the arguments, so the upper-case key and the missing newline read alike
    // in a failure message.
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(run(c.arguments, c.input).exitCode, 254);
  }
  writeInput(QStringLiteral("stageinputfile.txt"), QStringLiteral("SILENT=YES\nSOURCEPATH=%1").arg(m_source));
  // Standard input is empty, so there is no key line at all.
  EXPECT_EQ(run(stageArgs, QByteArray(), m_source).exitCode, 254);
  // A dry run that does not ask for the combined report or name its folder is refused, even though
  // the key and the root variable are right.
  const QString missingReport = QStringLiteral("SILENT=YES\nSOURCEPATH=%1\nDRYRUN=YES").arg(m_source);
  EXPECT_EQ(stage(missingReport, m_source).exitCode, 254);
  // The two options exclude each other, so giving both is a breach.
  EXPECT_EQ(stage(text + QStringLiteral("\nROMONLY=YES\nSOFTWAREONLY=YES"), m_source).exitCode, 254);
  // This block ends after HOST. The one accepted in VersionQueryAndRunRecord goes on with
  // credentials and closes with [END].
  EXPECT_EQ(stage(text + QStringLiteral("\n\n[TARGETS]\nHOST=localhost"), m_source).exitCode, 254);
}

// A fault of the stand-in itself (a scenario it cannot follow, a fixture
// folder it cannot make) is a general failure: never exit 1, which the
// driver reads as a success with a reboot required.
TEST_F(OskelFakeTest, ItsOwnFaultsAreGeneralFailures) {
  const QString path = m_dir + QStringLiteral("/verifyinputfile.txt");
  // In turn: a component without its filename, an exit code given as text, and a verify entry that
  // is an array instead of an object. The call itself keeps to the contract, so the failure has to
  // come from the scenario.
  const char *scenarios[] = {
      R"({"verify": {"needs_install": [{"name": "no file name"}]}})",
      R"({"verify": {"exit": "one"}})",
      R"({"verify": ["not", "an", "object"]})",
  };
  for (const char *scenario : scenarios) {
    SCOPED_TRACE(scenario);
    writeFile((fixtures() + "/scenario.json").toStdString(), scenario);
    // The input is written afresh for each scenario, and the run must use the key that came with
    // it.
    const QString key = writeInput(QStringLiteral("verifyinputfile.txt"), stageText(m_source));
    const FakeRun result = run({QStringLiteral("-inputfileenc"), path}, key.toLatin1() + '\n');
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_EQ(lastResult().value("exit").toInt(), 255);
    EXPECT_FALSE(lastResult().value("reason").toString().isEmpty());
  }
  const std::string notAFolder = (fixtures() + "/plain-file").toStdString();
  writeFile(notAFolder, "x");
  // A folder cannot be made below a plain file. The variable is set in this process, and run()
  // copies the environment to the child. Only the exit code is checked, as there is no folder to
  // hold a record.
  const vantis::test::ScopedEnv fakeDir("VANTIS_FAKE_DIR", notAFolder);
  EXPECT_EQ(run({QStringLiteral("-v")}, QByteArray()).exitCode, 255);
}

// A test root reached through a symbolic link: the paths the agent sends,
// already under the root as it spells it, are used as they are, not put
// under the root a second time.
TEST_F(OskelFakeTest, PathsUnderARootSpeltThroughALinkStayWhereTheyAre) {
  const std::string root = vantis::pathRoot();
  const vantis::test::TempDir linkDir("vantis-oskel-link");
  const std::string link = linkDir.file("root");
  ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
  // Swaps the leading root of a path for the link: with root /r and link /l/root, /r/opt/x becomes
  // /l/root/opt/x. The argument must already lie under the root.
  const auto spelt = [&](const QString &rooted) {
    return QString::fromStdString(link) + rooted.mid(static_cast<int>(root.size()));
  };
  const QString dir = m_dir;
  // From here the input file, REPORTDIR, the program path and the working directory are all spelt
  // through the link, because the helpers build them from m_dir. The old spelling is kept in dir.
  m_dir = spelt(dir);
  const QString key = writeInput(QStringLiteral("stageinputfile.txt"), stageText(spelt(m_source)));
  const vantis::test::ScopedEnv viaLink("VANTIS_ROOT", link);
  const FakeRun result = run({QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"),
                              m_dir + QStringLiteral("/stageinputfile.txt")},
                             key.toLatin1() + '\n', spelt(m_source));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  bool ok = false;
  // Read through the direct spelling, which shows that the report landed in the real folder and
  // not under a doubled root.
  const HSharedPtr report =
      CHIntent::toHIntentFromNormalXMLFile(dir + QStringLiteral("/QORVAOSKEL_Combined_Report_1.xml"));
  ASSERT_FALSE(report.isNull());
  const HSharedPtr needs = at(report, {"updatetobeappliedreport", "system", "needs_install"});
  ASSERT_FALSE(needs.isNull()) << "the components of the source folder were not found";
  EXPECT_EQ(needs->ghl(QStringLiteral("component"), ok).size(), 2);
}

TEST_F(OskelFakeTest, RefusesToRunWithoutTheTestRoot) {
  // The last argument takes VANTIS_ROOT away from the child. The refusal counts as a general
  // failure, 255, and not as a breach of the contract, 254.
  EXPECT_EQ(run({QStringLiteral("-v")}, QByteArray(), QString(), false, false).exitCode, 255);
}

TEST_F(OskelFakeTest, VersionQueryAndRunRecord) {
  FakeRun result = run({QStringLiteral("-v")}, QByteArray());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Oskel 8.1.0\n");
  // The scenario is read on each run, so writing it between two runs changes the answer of the
  // second. Without one, the default version above is printed.
  writeFile((fixtures() + "/scenario.json").toStdString(), R"({"version": "Update tool Oskel 7.4.2"})");
  result = run({QStringLiteral("-v")}, QByteArray());
  EXPECT_EQ(result.output, "Update tool Oskel 7.4.2\n");

  // A full stage run with credentials: its record, and no secret printed.
  const QString text =
      stageText(m_source) + QStringLiteral(
                                "\nREWRITE=YES\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\n"
                                "BXO_USERNAME=admin\nBXO_PASSWORD=s3cret-pw\n[END]");
  const QString key = writeInput(QStringLiteral("stageinputfile.txt"), text);
  result = run({QStringLiteral("-tpmbypass"), QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"),
                m_dir + QStringLiteral("/stageinputfile.txt")},
               key.toLatin1() + '\n', m_source);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Neither the password from the input nor the key from standard input may appear in the output,
  // which includes the error stream.
  EXPECT_EQ(result.output.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(result.output.find(key.toStdString()), std::string::npos);
  const QJsonArray argv =
      QJsonDocument::fromJson(QByteArray::fromStdString(readFile((lastRun() + "/argv").toStdString())))
          .array();
  // The record holds the bare program name, although the process was started by its full path.
  EXPECT_EQ(argv.at(0).toString(), QStringLiteral("qorvaoskel_bin_x64"));
  EXPECT_EQ(argv.at(1).toString(), QStringLiteral("-tpmbypass"));
  const QJsonObject env =
      QJsonDocument::fromJson(QByteArray::fromStdString(readFile((lastRun() + "/env").toStdString())))
          .object();
  EXPECT_EQ(env.value("QORVAOSKEL_ROOT").toString(), m_source);
  // isNull is true for a JSON null but not for a missing entry, so the record has to list the
  // unset variable explicitly as null.
  EXPECT_TRUE(env.value("OSKEL_ROOT").isNull());
  EXPECT_EQ(readFile((lastRun() + "/cwd").toStdString()), (m_dir + "/x64\n").toStdString());
  const std::string calls = readFile((fixtures() + "/calls.log").toStdString());
  EXPECT_NE(calls.find("qorvaoskel_bin_x64\t-tpmbypass\t-overridedb\t-inputfileenc\t"), std::string::npos);
}

// The reports of a stage and a deploy, read with the program's own reader.
TEST_F(OskelFakeTest, ReportsReadWithTheRecordReader) {
  // The stage part has no exit code, so the run ends with the default 0. The deploy part is used
  // only by the second run, further down.
  writeFile((fixtures() + "/scenario.json").toStdString(), R"({
    "stage": {"needs_install": [{"filename": "a.dcexe", "name": "A firmware", "reboot_required": "Yes"}],
              "failed_dependencies": [{"filename": "x.rpm", "name": "X", "version": "2", "reason": "needs Y"}],
              "combined_reports": 2,
              "execution_details": {"status_code": "Reg.1.0.DeploymentCompleted", "status_args": "a.dcexe,b.rpm",
                                    "baseline_status": "Reg.1.0.BaselineInProgress"}},
    "deploy": {"exit": 1}})");
  ASSERT_EQ(stage(stageText(m_source), m_source).exitCode, 0);
  bool ok = false;
  const HSharedPtr report =
      CHIntent::toHIntentFromNormalXMLFile(m_dir + QStringLiteral("/QORVAOSKEL_Combined_Report_1.xml"));
  ASSERT_FALSE(report.isNull());
  EXPECT_TRUE(QFile::exists(m_dir + QStringLiteral("/QORVAOSKEL_Combined_Report_2.xml")));
  const HSharedPtr system = at(report, {"updatetobeappliedreport", "system"});
  ASSERT_FALSE(system.isNull());
  const HSharedPtr needed = at(system, {"needs_install", "component"});
  ASSERT_FALSE(needed.isNull());
  EXPECT_EQ(needed->gs(QStringLiteral("filename"), ok), QStringLiteral("a.dcexe"));
  EXPECT_EQ(needed->gs(QStringLiteral("name"), ok), QStringLiteral("A firmware"));
  EXPECT_EQ(needed->gs(QStringLiteral("installedversion"), ok), QStringLiteral("1.0"));
  EXPECT_EQ(needed->gs(QStringLiteral("reboot_required"), ok), QStringLiteral("Yes"));
  // The scenario does not state this flag; it comes with the failed dependency listed there.
  EXPECT_EQ(system->gs(QStringLiteral("has_failed_dependencies"), ok), QStringLiteral("true"));
  const HSharedPtr reasons =
      at(report, {"faileddependencyreport", "system", "component", "failed_dependencies_list"});
  ASSERT_FALSE(reasons.isNull());
  EXPECT_EQ(reasons->gs(QStringLiteral("failed_dependency"), ok), QStringLiteral("needs Y"));

  const QStringList details = QDir(rootPath(QStringLiteral("/var/log/oskel")))
                                  .entryList({QStringLiteral("OSKEL_Execution_Details*.xml")}, QDir::Files);
  // Must hold before first() is called on the list, and relies on SetUp having emptied the log
  // folder.
  ASSERT_EQ(details.size(), 1);
  const HSharedPtr execution =
      CHIntent::toHIntentFromNormalXMLFile(rootPath(QStringLiteral("/var/log/oskel/")) + details.first());
  ASSERT_FALSE(execution.isNull());
  const HSharedPtr node = at(execution, {"noderesults", "node"});
  ASSERT_FALSE(node.isNull());
  EXPECT_EQ(node->gs(QStringLiteral("status_code"), ok), QStringLiteral("Reg.1.0.DeploymentCompleted"));
  EXPECT_EQ(node->gs(QStringLiteral("status_args"), ok), QStringLiteral("a.dcexe,b.rpm"));

  // A deploy: no root variable, install details in the branded folder.
  const QString deployText =
      QStringLiteral("SILENT=YES\nSOURCEPATH=%1\nONFAILEDDEPENDENCY=OMITCOMPONENT").arg(m_source);
  const QString key = writeInput(QStringLiteral("deployinputfile.txt"), deployText);
  const FakeRun deploy = run({QStringLiteral("-ignore_warnings"), QStringLiteral("-inputfileenc"),
                              m_dir + QStringLiteral("/deployinputfile.txt")},
                             key.toLatin1() + '\n');
  // Exit 1 comes from the scenario and stands for success with a reboot required. The install
  // details have to agree with it: return code 1, success true, and SuccessRebootRequired for the
  // component.
  EXPECT_EQ(deploy.exitCode, 1) << deploy.output;
  const HSharedPtr install = CHIntent::toHIntentFromNormalXMLFile(
      rootPath(QStringLiteral("/var/qorva/log/localhost/QORVAOSKEL_InstallDetails.xml")));
  ASSERT_FALSE(install.isNull());
  EXPECT_EQ(install->gs(QStringLiteral("NodeReturnCode"), ok), QStringLiteral("1"));
  EXPECT_EQ(install->gs(QStringLiteral("IsInstallerSuccess"), ok), QStringLiteral("true"));
  const HSharedPtr results = at(install, {"ComponentResults"});
  ASSERT_FALSE(results.isNull());
  const HIntentList components = results->ghl(QStringLiteral("Component"), ok);
  ASSERT_EQ(components.size(), 2);  // both components of the source folder
  EXPECT_EQ(components[1]->gs(QStringLiteral("ComponentName"), ok), QStringLiteral("b.rpm"));
  EXPECT_EQ(components[0]->gs(QStringLiteral("ComponentReturnCode"), ok),
            QStringLiteral("SuccessRebootRequired"));
  // A deploy with the root variable set breaks the contract.
  EXPECT_EQ(run({QStringLiteral("-inputfileenc"), m_dir + QStringLiteral("/deployinputfile.txt")},
                key.toLatin1() + '\n', m_source)
                .exitCode,
            254);
}

// Progress rewrites come at logical times under the clock scale; the last one stays.
TEST_F(OskelFakeTest, ProgressRewritesTheExecutionDetails) {
  // Set in this process so that the child inherits it through run().
  const vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  writeFile((fixtures() + "/scenario.json").toStdString(), R"({"stage": {"progress": [
      {"after": 30, "status_code": "Reg.1.0.DeploymentCompleted", "status_args": "c1"},
      {"after": 30, "status_code": "Reg.1.0.DeploymentCompleted", "status_args": "c1,c2"}]}})");
  ASSERT_EQ(stage(stageText(m_source), m_source).exitCode, 0);
  const QStringList details = QDir(rootPath(QStringLiteral("/var/log/oskel")))
                                  .entryList({QStringLiteral("OSKEL_Execution_Details*.xml")}, QDir::Files);
  // Progress rewrites the same file, so two updates still leave a single one.
  ASSERT_EQ(details.size(), 1);
  const HSharedPtr node =
      at(CHIntent::toHIntentFromNormalXMLFile(rootPath(QStringLiteral("/var/log/oskel/")) + details.first()),
         {"noderesults", "node"});
  ASSERT_FALSE(node.isNull());
  bool ok = false;
  EXPECT_EQ(node->gs(QStringLiteral("status_args"), ok), QStringLiteral("c1,c2"));
}

TEST_F(OskelFakeTest, DebrandedLayoutAndEdition) {
  const QString dir = m_dir;
  // Moves the helpers over to a second installation; the branded one from SetUp stays in dir for
  // comparison.
  m_dir = rootPath(QStringLiteral("/opt/debranded"));
  layOut(m_dir, true);
  for (const char *name :
       {"gatherlogs.sh", "oskel810_b1.txt", "x64/oskel_bin_x64", "x64/oskel_service_x64",
        "x64/rest/bxorest_pask.so", "x64/rest/redfish.conf", "x64/paskdriver", "x64/zapi_en.qm"})
    EXPECT_TRUE(fileExists((m_dir + "/" + name).toStdString())) << name;
  // The rest folder belongs to the debranded layout only.
  EXPECT_FALSE(fileExists((dir + "/x64/rest").toStdString()));
  // The debranded edition wants its debug-log line and its own root variable.
  const QString text = QStringLiteral("DEBUGLOGDIR=%1/oskeldebuglogdir\n").arg(m_dir) + stageText(m_source);
  const QString key = writeInput(QStringLiteral("stageinputfile.txt"), text);
  const QStringList args{QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"),
                         m_dir + QStringLiteral("/stageinputfile.txt")};
  EXPECT_EQ(run(args, key.toLatin1() + '\n', m_source, true).exitCode, 0);
  EXPECT_TRUE(QFile::exists(m_dir + QStringLiteral("/OSKEL_Combined_Report_1.xml")));
  // run() removes both variables and sets only the branded name here, so the debranded program
  // finds its own one missing although the value is right.
  EXPECT_EQ(
      run(args, key.toLatin1() + '\n', m_source, true, true, QStringLiteral("QORVAOSKEL_ROOT")).exitCode,
      254);
}

TEST_F(OskelFakeTest, GatherlogsPacksAnArchiveOrAnswersFromFixtures) {
  auto result =
      runProgram({m_dir.toStdString() + "/gatherlogs.sh", "--debuglogdir", "/tmp/x", "-vantislogs"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  ASSERT_EQ(result.output.rfind("OSKEL_VANTIS_Logs_", 0), 0u) << result.output;
  // The script prints the archive name relative to the installation folder, followed by a newline
  // that is cut off here.
  const std::string archive = m_dir.toStdString() + "/" + result.output.substr(0, result.output.size() - 1);
  EXPECT_EQ(runProgram({"tar", "-tzf", archive}).output, "gatherlogs.txt\n");
  EXPECT_EQ(runProgram({m_dir.toStdString() + "/gatherlogs.sh", "--bogus"}).exitCode, 254);
  // Once these fixtures exist, the script answers with their text and exit code instead of packing
  // an archive.
  writeFile((fixtures() + "/gatherlogs.out").toStdString(), "no archive today\n");
  writeFile((fixtures() + "/gatherlogs.rc").toStdString(), "3\n");
  result = runProgram({m_dir.toStdString() + "/gatherlogs.sh"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "no archive today\n");
  // The log gathers the calls of the whole test, so the first one is still found here, its
  // arguments separated by tabs.
  EXPECT_NE(readFile((fixtures() + "/calls.log").toStdString())
                .find("gatherlogs.sh\t--debuglogdir\t/tmp/x\t-vantislogs"),
            std::string::npos);
}

}  // namespace
