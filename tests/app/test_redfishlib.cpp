// The REST session over the channel, against bxo-sim: status and library
// code mapping, ETags, session renewal, provider-id header, BLOB commands
// and the controller queries.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "../qorvasrv/TestPki.h"
#include "DataLinkTestSupport.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "CRedfishLib.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

std::string hexOf(const std::string &text) { return BxoSimHarness::hex(text); }

class RedfishLibTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_log.start(vantis::rootedPath(std::string("/var/log/redfishlib-test.log")))); }
  void TearDown() override {
    m_session.reset();
    m_log.stop();
  }
  void startSim(std::vector<std::string> args = {"--generation", "4"}) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  }
  CRedfishLib &session(const QString &user = QString(), const QString &password = QString(), bool serak10 = true,
                       const QString &cert = QString(), const QString &key = QString()) {
    m_session = std::make_unique<CRedfishLib>(user, password, serak10, cert, key, QString());
    return *m_session;
  }
  std::string log() const { return m_log.text(); }
  std::size_t closes() const { return m_log.count("Channel close return code"); }
  int count(const std::string &options = std::string()) const { return vantis::test::restCount(*m_sim, options); }
  std::string lastRequest() const { return vantis::test::lastRestRequest(*m_sim); }
  void put(const std::string &path, const std::string &json) { ASSERT_TRUE(vantis::test::restPut(*m_sim, path, json)); }

  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRedfishLib> m_session;
};

const char kUri[] = "/redfish/v1/systems/1/qorvavantis/";
std::string rawReply(const std::string &status, const std::string &headers, const std::string &body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST_F(RedfishLibTest, StatusTableAndETags) {
  startSim();
  CRedfishLib &lib = session();
  struct Case {
    const char *name;
    std::string control;  // sets up the next reply
    const char *verb;
    int expected;
    std::string output;   // expected output ("*" any)
    std::string etag;
  };
  const Case cases[] = {
      {"array to GET", "rest-raw-reply " + hexOf(rawReply("200 OK", "", "[1,2]")), "rawget", 23, "[1,2]", ""},
      {"array to POST", "rest-raw-reply " + hexOf(rawReply("200 OK", "", "[1,2]")), "rawpost", 0, "[1,2]", ""},
      {"204", "rest-raw-reply " + hexOf("HTTP/1.1 204 No Content\r\nETag: W/\"7\"\r\n\r\n"), "rawpatch", 20, "", "7"},
      {"202", "rest-status 202", "rawpatch", 32, "*", ""},
      {"412", "rest-status 412", "rawput", 17, "*", ""},
      {"415", "rest-status 415", "rawpost", 99, "*", ""},
      {"500", "rest-status 500", "rawdelete", 18, "*", ""},
      {"404", "rest-status 404", "rawget", 72, "*", ""},
      {"400", "rest-status 400", "rawget", 21, "*", ""},
      {"lower-case etag unquoted", "rest-raw-reply " + hexOf(rawReply("200 OK", "etag: abc\r\n", "{}")), "rawget", 0, "{}", "abc"},
      {"name only begins with ETag", "rest-raw-reply " + hexOf(rawReply("200 OK", "ETagX: \"no\"\r\n", "{}")), "rawget", 0, "{}", ""},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(m_sim->controlOk(c.control)) << c.name;
    QByteArray output("stale");
    QString etag("stale");
    EXPECT_EQ(lib.executeRedfishCall(c.verb, kUri, "{}", output, etag), c.expected) << c.name;
    if (c.output != "*") {
      EXPECT_EQ(output.toStdString(), c.output) << c.name;
    }
    EXPECT_EQ(etag.toStdString(), c.etag) << c.name;
  }
  // A failed transfer: 1, no ETag, the earlier output kept.
  ASSERT_TRUE(m_sim->injectFault("status count=1 command=0x011C sub=7 param=100"));
  QByteArray output("earlier");
  QString etag("x");
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 1);
  EXPECT_EQ(output.toStdString(), "earlier");
  EXPECT_TRUE(etag.isEmpty());
  // Unknown verb.
  EXPECT_EQ(lib.executeRedfishCall("rawfrob", kUri, "", output, etag), 1);
}

TEST_F(RedfishLibTest, UnauthorizedRenewsOnceAndRepeats) {
  startSim();
  put(kUri, "{\"a\":1}");
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  ASSERT_TRUE(m_sim->controlOk("rest-status 401 count=2"));
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 22);
  EXPECT_EQ(count("method=GET"), 2);

  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  ASSERT_TRUE(m_sim->controlOk("rest-status 401 count=1"));
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
  EXPECT_EQ(output.toStdString(), "{\"a\":1}");
  EXPECT_FALSE(etag.isEmpty());
  EXPECT_EQ(count("method=GET path=" + std::string(kUri)), 2);

  // Access denied without any credentials: returned at once, no renewal.
  const std::size_t before = closes();
  ASSERT_TRUE(m_sim->injectFault("denied count=1 command=0x011C sub=7"));
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 125);
  EXPECT_EQ(closes(), before);
}

// A channel that refuses every transaction is not used on: without
// credentials to renew, the third refusal in a row closes it, a new one is
// opened (logged with the reason) and the call is repeated on it.
TEST_F(RedfishLibTest, AChannelRefusingTransactionsInARowIsReplaced) {
  startSim();
  put(kUri, "{\"a\":1}");
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  const char kReason[] =
      "The channel to Bxo refused 3 transactions in a row; closing it and opening a new one";
  // Two refusals, a transaction carried, two more: the count starts again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m_sim->injectFault("denied count=2 command=0x011C sub=7"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 125);
    EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
  }
  EXPECT_EQ(m_log.count(kReason), 0u);

  const std::size_t before = closes();
  ASSERT_TRUE(m_sim->injectFault("denied count=3 command=0x011C sub=7"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 125);
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0) << "repeated on the new channel";
  EXPECT_EQ(output.toStdString(), "{\"a\":1}");
  EXPECT_EQ(m_log.count(kReason), 1u);
  EXPECT_GT(closes(), before);
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
}

TEST_F(RedfishLibTest, ProviderHeaderOnWritesOnlyAndLegacyFlag) {
  startSim();
  put(kUri, "{}");
  {
    CRedfishLib &lib = session();
    QByteArray output;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
    EXPECT_EQ(lastRequest().find("X-DRAL-RIS-PROVIDER-ID"), std::string::npos);
    EXPECT_NE(lastRequest().find("OData-Version"), std::string::npos);
    for (const char *verb : {"rawpatch", "rawput", "rawpost", "rawdelete"}) {
      lib.executeRedfishCall(verb, kUri, "{\"b\":2}", output, etag);
      EXPECT_NE(lastRequest().find("X-DRAL-RIS-PROVIDER-ID: VANTIS-PROVIDER\r\n"), std::string::npos) << verb;
    }
    // A gzip PUT whose body is not gzip: the service answers 415.
    const char notGzip[] = "{\"plain\":true}";
    EXPECT_EQ(lib.executeUpdateGZip("/redfish/v1/schemastore/en/VANTIS.v2_9_0.json/", notGzip, sizeof notGzip - 1, true),
              99);
    EXPECT_NE(lastRequest().find("X-DRAL-RIS-PROVIDER-ID: VANTIS-PROVIDER\r\n"), std::string::npos);
    EXPECT_NE(lastRequest().find("Content-Encoding: gzip\r\n"), std::string::npos);
  }
  CRedfishLib &legacy = session(QString(), QString(), false);
  QByteArray output;
  QString etag;
  put("/rest/v1/systems/1/qorvavantis", "{}");
  legacy.executeRedfishCall("rawpatch", "/rest/v1/systems/1/qorvavantis", "{\"c\":3}", output, etag);
  EXPECT_NE(lastRequest().find("X-DRAL-RIS-PROVIDER-ID: QORVAVANTIS-PROVIDER\r\n"), std::string::npos);
  EXPECT_EQ(lastRequest().find("OData-Version"), std::string::npos);
}

TEST_F(RedfishLibTest, LoginFollowsSecurityStateAndNeverLogsSecrets) {
  const std::string users = vantis::rootedPath(std::string("/sim-users"));
  vantis::test::writeFile(users, "admin Sup3rSecret-pw\n");
  for (const char *state : {"4", "3"}) {
    startSim({"--generation", "5", "--security-state", state, "--users", users});
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    session("admin", "Sup3rSecret-pw");
    bool passedUser = false;
    for (const std::string &line : m_sim->journal())
      if (BxoSimHarness::jsonField(line, "detail") == "login: admin") passedUser = true;
    EXPECT_EQ(passedUser, std::string(state) == "4") << "state " << state;
    m_session.reset();
    m_sim->stop();
  }
  EXPECT_NE(log().find("Bxo is in production mode, not passing credentials"), std::string::npos);
  EXPECT_EQ(log().find("Sup3rSecret-pw"), std::string::npos);
}

// A failed write logs its body; an image or baseline address may carry a
// user name and password, and a record may hold a password member.
TEST_F(RedfishLibTest, FailedWriteLogsItsBodyWithoutSecrets) {
  startSim();
  CRedfishLib &lib = session();
  ASSERT_TRUE(m_sim->controlOk("rest-status 400 count=2"));
  const QString body = "{\"Image\":\"http://depot:Im4ge-pw@10.0.0.5/fw.iso\",\"Password\":\"Other-pw\"}";
  for (const char *verb : {"rawpatch", "rawpost"}) {
    QByteArray output;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall(verb, "/redfish/v1/Managers/1/VirtualMedia/2/", body, output, etag), 21)
        << verb;
  }
  EXPECT_EQ(m_log.count("Content provided for the Transaction is"), 2u);
  EXPECT_NE(log().find("10.0.0.5/fw.iso"), std::string::npos) << "the rest of the body stays readable";
  EXPECT_EQ(log().find("Im4ge-pw"), std::string::npos);
  EXPECT_EQ(log().find("Other-pw"), std::string::npos);
}

TEST_F(RedfishLibTest, BlobCommandsAsValuesAndStrictText) {
  startSim();
  CRedfishLib &lib = session();
  ASSERT_TRUE(m_sim->seedBlob("tmp", "A", "1"));
  ASSERT_TRUE(m_sim->seedBlob("tmp", "B", "2"));
  QByteArray output;
  EXPECT_EQ(lib.executeBlobOperation("--list --namespace tmp", output), 0);
  EXPECT_EQ(output.toStdString(), "A\nB\n");

  vantis::test::TempDir dir;
  const std::string tricky = dir.file("my logs -f /etc/passwd.bin");
  vantis::test::writeFile(tricky, "archive-bytes");
  CRedfishLib::BlobCommand write{CRedfishLib::BlobCommand::Write, "tmp", "LOG", QString::fromStdString(tricky)};
  EXPECT_EQ(lib.executeBlobCommand(write, output), 0);
  EXPECT_EQ(m_sim->control("blob-get tmp LOG"), "ok " + hexOf("archive-bytes"));

  const std::string target = dir.file("read back");
  CRedfishLib::BlobCommand read{CRedfishLib::BlobCommand::Read, "tmp", "LOG", QString::fromStdString(target)};
  EXPECT_EQ(lib.executeBlobCommand(read, output), 0);
  EXPECT_EQ(vantis::test::readFile(target), "archive-bytes");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A link planted at the name is not followed.
  const std::string victim = dir.file("victim");
  vantis::test::writeFile(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
  read.localPath = QString::fromStdString(dir.file("link"));
  EXPECT_EQ(lib.executeBlobCommand(read, output), 1);
  EXPECT_EQ(vantis::test::readFile(victim), "keep");

  CRedfishLib::BlobCommand remove{CRedfishLib::BlobCommand::Delete, "tmp", "LOG", QString()};
  EXPECT_EQ(lib.executeBlobCommand(remove, output), 0);
  EXPECT_EQ(m_sim->control("blob-get tmp LOG").rfind("error", 0), 0u);

  // Text commands: exact forms only.
  for (const char *bad : {"--read --key A --namespace tmp", "--read --key A --namespace tmp -f /x -f /y",
                          "--list  --namespace tmp", "--write --key A --namespace tmp -f a b", "--frob tmp",
                          "list tmp"}) {
    output.clear();
    EXPECT_EQ(lib.executeBlobOperation(bad, output), 1) << bad;
  }
  EXPECT_NE(log().find("Cannot read from the blob, one of the argument value is empty"), std::string::npos);
  EXPECT_NE(log().find("is not a valid Blob operation, could not perform."), std::string::npos);
}

TEST_F(RedfishLibTest, FirmwareGenerations) {
  for (const char *generation : {"4", "5", "6"}) {
    startSim({"--generation", generation, "--firmware", "2.30"});
    CRedfishLib &lib = session();
    int gen = 0;
    float version = 0;
    const int result = lib.getBxoFirmwareVersion(gen, version);
    if (std::string(generation) == "6") {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(gen, std::stoi(generation));
      EXPECT_FLOAT_EQ(version, 2.30f);
    }
    m_session.reset();
    m_sim->stop();
  }
}

// The trust settings are read once per process; each case below is its own
// test process under ctest.
namespace {
void writeTrustSettings(const std::string &json) {
  const std::string folder = vantis::rootedPath(std::string("/etc/config/vantis"));
  vantis::test::makeDirs(folder);
  vantis::test::writeFile(folder + "/bxolink.json", json);
  ::chmod((folder + "/bxolink.json").c_str(), 0644);
}
const char kUnvalidated[] = "did not validate and is accepted";
}  // namespace

TEST_F(RedfishLibTest, TrustSelfSignedControllerWarnsOncePerProcess) {
  writeTrustSettings("{\"NetworkCaFile\":\"/etc/ssl/private-ca.pem\"}");
  startSim({"--generation", "5", "--cert-kind", "self-signed"});
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  for (int i = 0; i < 3; ++i) {
    lib.executeRedfishCall("rawget", kUri, "", output, etag);
    lib.executeBlobOperation("--list --namespace tmp", output);  // a channel of its own each time
  }
  EXPECT_EQ(m_log.count(kUnvalidated), 1u) << log();
  EXPECT_NE(log().find("NetworkCaFile=\"/etc/ssl/private-ca.pem\""), std::string::npos);
  // The network transport's own settings line names the file too.
  EXPECT_NE(log().find("checked against the trust anchors /etc/ssl/private-ca.pem"), std::string::npos);
}

TEST_F(RedfishLibTest, TrustRequiredRefusesSelfSignedWithClearError) {
  writeTrustSettings("{\"RequireValidatedControllerCertificate\":true}");
  startSim({"--generation", "5", "--cert-kind", "self-signed"});
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  EXPECT_NE(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
  EXPECT_NE(log().find("RequireValidatedControllerCertificate is set"), std::string::npos) << log();
  EXPECT_EQ(log().find(kUnvalidated), std::string::npos);
  // The console's explanation names the CA files and the settings file.
  const QString advice = CRedfishLib::refusedCertificateMessage();
  EXPECT_TRUE(advice.contains("/etc/bxo-ca.pem or /etc/bmc-ca.pem")) << advice.toStdString();
  EXPECT_TRUE(advice.contains("/etc/config/vantis/bxolink.json")) << advice.toStdString();
}

TEST_F(RedfishLibTest, TrustControllerCaInstalledGivesNoWarning) {
  writeTrustSettings("{\"RequireValidatedControllerCertificate\":true}");
  startSim({"--generation", "5", "--cert-kind", "ca"});
  vantis::test::writeFile(vantis::rootedPath(std::string("/etc/bxo-ca.pem")),
                          vantis::test::readFile(m_sim->stateDir() + "/ca.pem"));
  put(kUri, "{}");
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
  EXPECT_EQ(log().find(kUnvalidated), std::string::npos);
  EXPECT_EQ(log().find("RequireValidatedControllerCertificate is set"), std::string::npos);
  EXPECT_TRUE(CRedfishLib::refusedCertificateMessage().isEmpty());
}

TEST_F(RedfishLibTest, TrustFileWritableByOthersIsIgnored) {
  writeTrustSettings("{\"RequireValidatedControllerCertificate\":true}");
  ::chmod(vantis::rootedPath(std::string("/etc/config/vantis/bxolink.json")).c_str(), 0666);
  startSim({"--generation", "5", "--cert-kind", "self-signed"});
  put(kUri, "{}");
  CRedfishLib &lib = session();
  QByteArray output;
  QString etag;
  EXPECT_EQ(lib.executeRedfishCall("rawget", kUri, "", output, etag), 0);
  EXPECT_NE(log().find("Ignoring"), std::string::npos);
}

TEST_F(RedfishLibTest, CertificateLoginThenPasswordAfterARefusedCertificate) {
  vantis::test::TempDir dir;
  vantis::test::TestPki pki(dir.path());
  ASSERT_EQ(pki.MakeCa("ca"), "");
  ASSERT_EQ(pki.MakeCa("other"), "");
  ASSERT_EQ(pki.MakeCertificate("good", "ca", "/CN=vantis", "extendedKeyUsage=clientAuth\n"), "");
  ASSERT_EQ(pki.MakeCertificate("bad", "other", "/CN=vantis", "extendedKeyUsage=clientAuth\n"), "");
  const std::string users = dir.file("users");
  vantis::test::writeFile(users, "admin Sup3rSecret-pw\n");
  struct Case {
    const char *cert;
    bool certificateAccepted;
    bool passwordLogin;
  };
  for (const Case &c : {Case{"good", true, false}, Case{"bad", false, true}}) {
    SCOPED_TRACE(c.cert);
    startSim({"--generation", "5", "--security-state", "4", "--users", users, "--client-ca", pki.file("ca.pem")});
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    m_session = std::make_unique<CRedfishLib>("admin", "Sup3rSecret-pw", true,
                                              QString::fromStdString(pki.file(std::string(c.cert) + ".pem")),
                                              QString::fromStdString(pki.file(std::string(c.cert) + ".key")),
                                              "Key-Pa55word");
    bool certificateAccepted = false, passwordLogin = false;
    for (const std::string &line : m_sim->journal()) {
      if (BxoSimHarness::jsonField(line, "command") == "330" && BxoSimHarness::jsonField(line, "status") == "0")
        certificateAccepted = true;
      if (BxoSimHarness::jsonField(line, "detail") == "login: admin") passwordLogin = true;
    }
    EXPECT_EQ(certificateAccepted, c.certificateAccepted);
    EXPECT_EQ(passwordLogin, c.passwordLogin);
    m_session.reset();
    m_sim->stop();
  }
  EXPECT_NE(log().find("Passing available Bxo certificate to login"), std::string::npos);
  EXPECT_EQ(log().find("Sup3rSecret-pw"), std::string::npos);
  EXPECT_EQ(log().find("Key-Pa55word"), std::string::npos);
}

// The SMBIOS table is read once per process: one test process per case.
class RedfishLibTpmTest : public RedfishLibTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RedfishLibTpmTest, TpmStateFromTheTable) {
  const std::string status = GetParam();
  ASSERT_TRUE(vantis::test::makeSmbiosImage(status));
  startSim();
  EXPECT_EQ(session().getTPMState(), status == "1" ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(OnOffAbsent, RedfishLibTpmTest, ::testing::Values("1", "2", ""));
