// The legacy REST tool path against the fake tool: the output table, the
// runs and their retry, the session the tool reuses and its deletion on
// bxo-sim, and that no credential or token reaches the tool's command line,
// its call record or the log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include <memory>
#include <string>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

// The password and token are also the strings that expectNoSecrets searches for, so they must not
// occur by chance in a path or log line.
const char kUser[] = "tooluser";
const char kPassword[] = "T00l-Secret-pw";
const char kToken[] = "fake-session-token";

// The adapter runs a wrapper script at the tool's usual place under the path root. The fake behind
// it answers from m_fixtures and leaves its call and stdin records there for the tests to read.
class LegacyRestToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "1000", 1);
    // A fatal assertion here ends SetUp and skips the test body, but TearDown still runs, which is
    // why it only resets pointers that may be null.
    ASSERT_FALSE(vantis::test::prepareWorkFolder(m_log).empty());
    m_fixtures = vantis::rootedPath(std::string("/fake/bxorest"));
    vantis::test::makeDirs(m_fixtures);
    // The tool at its fixed place runs the fake.
    const std::string tool = vantis::rootedPath(std::string("/opt/vantis/rest/usr/sbin/bxorest"));
    vantis::test::makeDirs(tool.substr(0, tool.rfind('/')));
    // Quoting $@ passes each argument on unchanged, and exec makes the fake's exit status the
    // tool's own.
    vantis::test::writeFile(tool, "#!/bin/sh\nexec '" + vantis::test::simBinDir() + "/bxorest' \"$@\"\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    m_appDir = vantis::rootedPath(std::string("/opt/vantis/bin"));
    vantis::test::makeDirs(m_appDir);
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    // Built last, once the tool, its folder and the simulator are in place.
    m_adapter = std::make_unique<CRISAdapter>(QString::fromStdString(m_appDir), false, true);
  }
  // The adapter goes first, while the simulator still runs, and the log capture stops last, so it
  // covers the end of both.
  void TearDown() override {
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  // The key is the verb, an underscore and the path with its slashes turned to underscores: rawget
  // on /redfish/v1/x/ reads rawget__redfish_v1_x_.out. The login run reads session.out. One answer
  // serves repeated runs, so a retry gets the same output.
  void answer(const std::string &key, const std::string &output) {
    vantis::test::writeFile(m_fixtures + "/" + key + ".out", output);
  }
  // A file that does not exist yet gives no lines, so counts start at 0 before the first run. Text
  // after the last newline is dropped.
  std::vector<std::string> lines(const char *file) const {
    std::vector<std::string> all;
    const std::string text = vantis::test::fileExists(m_fixtures + "/" + file)
                                 ? vantis::test::readFile(m_fixtures + "/" + file)
                                 : std::string();
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      all.push_back(text.substr(at, end - at));
    return all;
  }
  // The request runs, without the session POSTs.
  std::vector<std::string> requests() const {
    // A session POST is a rawpost whose line also names a JsonPayload file; both must match for
    // the line to be left out.
    std::vector<std::string> found;
    for (const std::string &line : lines("calls.log"))
      if (line.find("\trawpost\t") == std::string::npos || line.find("JsonPayload") == std::string::npos)
        found.push_back(line);
    return found;
  }
  // Every recorded line is either a request or a session POST, so the difference is the number of
  // logins so far.
  std::size_t sessionPosts() const { return lines("calls.log").size() - requests().size(); }
  // Covers all runs up to this point, so it belongs at the end of a test that has run the tool at
  // least once.
  void expectNoSecrets() const {
    const std::string calls = vantis::test::readFile(m_fixtures + "/calls.log");
    for (const std::string &secret : {std::string(kPassword), std::string(kToken)}) {
      EXPECT_EQ(calls.find(secret), std::string::npos) << secret;
      EXPECT_FALSE(m_log.contains(secret)) << secret;
    }
    // Arguments are recorded with tabs between them, so this pattern is the password option
    // followed by a value.
    EXPECT_EQ(calls.find("-p\t"), std::string::npos);
    EXPECT_EQ(calls.find("--sessionid"), std::string::npos);
    EXPECT_TRUE(QDir(QString::fromStdString(m_appDir)).entryList({"JsonPayload*"}, QDir::Files).isEmpty())
        << "payload files are removed";
  }

  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
  std::string m_fixtures, m_appDir;
};

}  // namespace

// The rows show which part of the output decides. Code 75 gives 110 even beside [200];
// downloadcomp without a return code line gives 32 even with [200]; a rawget answered [200]
// without an object gives 23, while RAWGET gives 0 because that check minds the case of the verb.
TEST(LegacyRestToolOutput, ReturnCodeTable) {
  struct Case {
    const char *verb, *output;
    int expected;
  };
  const Case cases[] = {
      {"rawget", "BXOREST return code: 75\n[200] {}", 110},
      {"qorvagooey", "BXOREST return code: 75", 110},
      {"QorvaGooey", "BXOREST return code: 0\n[500]", 0},
      {"downloadcomp", "BXOREST return code: 3", 32},
      {"downloadcomp", "[200] {}", 32},
      {"rawget", "[200] {\"a\":1}", 0},
      {"rawget", "[200] no object", 23},
      {"RAWGET", "[200] no object", 0},
      {"rawpost", "[201]", 0},
      {"rawpatch", "[412]", 17},
      {"rawget", "[500]", 18},
      {"rawpatch", "[204]", 20},
      {"rawput", "[400] {}", 21},
      {"rawget", "[401]", 22},
      {"rawget", "[404]", 72},
      {"rawput", "[415]", 99},
      {"rawget", "[302] {}", 32},
      {"rawget", "no status {}", 32},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CRISAdapter::validateQORVARESTReturnCode(c.verb, c.output), c.expected) << c.verb << " " << c.output;
}

TEST_F(LegacyRestToolTest, PayloadFileName) {
  // Day and month differ and both need a leading zero, so swapped fields or lost padding would
  // show in the name.
  const QDateTime at(QDate(2021, 3, 5), QTime(14, 7, 9, 250));
  // A process-wide flag that decides only the ending of the name. The test leaves it false.
  CGlobal::isAuto = true;
  EXPECT_EQ(m_adapter->formPayloadFileName(at).toStdString(), m_appDir + "/JsonPayload_05-03-2021_14-07-09-250_service.txt");
  CGlobal::isAuto = false;
  EXPECT_EQ(m_adapter->formPayloadFileName(at).toStdString(), m_appDir + "/JsonPayload_05-03-2021_14-07-09-250_ondemand.txt");
}

// The steps build on each other: the recorded calls add up over the whole test, so each expected
// count includes the runs before it.
TEST_F(LegacyRestToolTest, RunsRetriesAndSessions) {
  m_adapter->setBxoCredentials(kUser, kPassword);
  answer("rawget__redfish_v1_Managers_", "[404] {\"error\":{}}");
  QByteArray output;
  EXPECT_EQ(m_adapter->runQORVAREST("rawget", "/redfish/v1/Managers/", output, false), 72);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(sessionPosts(), 1u) << "a session first, as none was held";
  // A rawget carries no provider id, unlike the rawpatch below. The credentials go through stdin,
  // so the line holds only switches, verb and path.
  EXPECT_EQ(requests()[0], "-v\t--nologo\trawget\t/redfish/v1/Managers/\t--getheaders\t--response\t--service\t--enc\t--stdin");
  // The first run is the login, with credentials but no session id. The last is the rawget, which
  // already carries the session just made.
  EXPECT_EQ(lines("stdin.log").front(), "credentials=yes sessionid=no payload=600");
  EXPECT_EQ(lines("stdin.log").back(), "credentials=yes sessionid=yes");

  // 500 twice: one retry, with -d.
  answer("rawpatch__redfish_v1_x_", "[500] X-Auth-Token: abc123 {}");
  // [500] maps to 18 and is tried once more, which takes the count from 1 to 3. The 404 above was
  // not repeated.
  EXPECT_EQ(m_adapter->runQORVAREST("rawpatch", "/redfish/v1/x/", output, false), 18);
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_EQ(requests()[1].find("\t-d\t"), std::string::npos);
  EXPECT_EQ(requests()[2], "-v\t--nologo\t-d\trawpatch\t/redfish/v1/x/\t--getheaders\t--response\t--service\t"
                           "--providerid=VANTIS-PROVIDER\t--enc\t--stdin");
  EXPECT_EQ(m_log.count("Retrying qorvarest operation"), 1u);
  // Header and value are cut out and the blanks on both sides stay, hence the two spaces.
  EXPECT_TRUE(m_log.contains("Debug output from qorvarest: [500]  {}"));
  EXPECT_FALSE(m_log.contains("abc123"));

  // 75 is final.
  answer("rawput__redfish_v1_y_", "BXOREST return code: 75\n[500]");
  // [500] alone would give 18 and a retry, but the return code is looked at first, so only one run
  // is added.
  EXPECT_EQ(m_adapter->runQORVAREST("rawput", "/redfish/v1/y/", output, false), 110);
  EXPECT_EQ(requests().size(), 4u);

  // An expired session makes a new one after the run.
  answer("rawget__redfish_v1_z_", "[200] {} Current session has expired or is invalid");
  // The run keeps its result of 0; the notice in its output only triggers the new login.
  EXPECT_EQ(m_adapter->runQORVAREST("rawget", "/redfish/v1/z/", output, false), 0);
  EXPECT_EQ(sessionPosts(), 2u);
  EXPECT_TRUE(m_log.contains("AutoLogin is detected. VANTIS will now explicitly login to Bxo"));
  EXPECT_TRUE(m_log.contains("Bxo login successful"));

  // A BLOB command of three words: three arguments, no provider id, no token.
  answer("qorvagooey", "BXOREST return code: 0");
  // With the last argument true, --binfile takes the place of --getheaders, --response and
  // --service, and the session still held is not sent.
  EXPECT_EQ(m_adapter->runQORVAREST("qorvagooey", "--list --namespace tmp", output, true), 0);
  EXPECT_EQ(requests().back(), "-v\t--nologo\tqorvagooey\t--list\t--namespace\ttmp\t--binfile\t--enc\t--stdin");
  EXPECT_EQ(lines("stdin.log").back(), "credentials=yes sessionid=no");
  expectNoSecrets();
}

TEST_F(LegacyRestToolTest, SessionAtTheReportedLocationIsDeleted) {
  ASSERT_TRUE(m_sim->controlOk(std::string("rest-account ") + kUser + " " + kPassword));
  QByteArray output;
  QString etag;
  // This login goes straight to the simulator and creates session 1 there, so that the location in
  // the tool's answer below points at a session that exists.
  const HSharedPtr login =
      CHIntent::toHIntentFromJson(QStringLiteral("{\"UserName\":\"%1\",\"Password\":\"%2\"}").arg(kUser, kPassword));
  ASSERT_EQ(m_adapter->performRIScalls("rawpost", "/redfish/v1/SessionService/Sessions/", output, etag, *login), 0);
  ASSERT_EQ(m_sim->control("rest-sessions"), "ok 1");
  answer("session", "[201] {\"x-auth-token\":\"" + std::string(kToken) +
                        "\",\"location\":\"https://127.0.0.1/redfish/v1/SessionService/Sessions/1/\"}");
  EXPECT_EQ(m_adapter->qorvarestPostSessions(), 0);
  EXPECT_TRUE(m_log.contains("Session location is : https://127.0.0.1/redfish/v1/SessionService/Sessions/1/"));
  // 20 is the value the output table gives for [204], so here it means the deletion worked.
  EXPECT_EQ(m_adapter->deleteSession(etag), 20);
  EXPECT_EQ(m_sim->control("rest-sessions"), "ok 0");
  EXPECT_TRUE(m_log.contains("Session deleted succesfully"));

  // A reply without a location keeps no session.
  answer("session", "[201] {\"x-auth-token\":\"" + std::string(kToken) + "\"}");
  // A token alone is not enough: without a location there would be nothing to delete later.
  EXPECT_EQ(m_adapter->qorvarestPostSessions(), 1);
  EXPECT_TRUE(m_log.contains("Session location setting failed"));
  expectNoSecrets();
}

TEST_F(LegacyRestToolTest, MissingToolKeepsTheResult) {
  // Removes the wrapper script made in SetUp, so the command cannot even start.
  ASSERT_TRUE(vantis::test::removeTree(vantis::rootedPath(std::string("/opt/vantis/rest"))));
  QByteArray output;
  EXPECT_EQ(m_adapter->runQORVAREST("rawget", "/redfish/v1/Managers/", output, false), 1);
  EXPECT_TRUE(m_log.contains("Failed to execute qorvarest command"));
  // A tool that did not start is not retried, unlike one that answered [500].
  EXPECT_EQ(m_log.count("Retrying qorvarest operation"), 0u);
}
