// The REST client's network transport against the simulated controller's
// REST service over TLS: the session login against the controller's
// account, requests with the session token, and the logout.

#include <gtest/gtest.h>

#include "../sim/BxoSimHarness.h"
#include "TestPki.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/redfishNetwork.h"

namespace {

using vantis::test::BxoSimHarness;

// Runs each test against its own simulator with fresh certificates. The trust settings are shared
// by the whole process, so SetUp points them at the test CA and TearDown puts the defaults back.
class NetworkSimTest : public ::testing::Test {
 protected:
  // The order matters: the certificates must exist before tls-listen names their files, and the
  // simulator must run before it takes control commands. A failed ASSERT here makes GoogleTest
  // skip the test body, though TearDown still runs.
  void SetUp() override {
    vantis::test::TestPki pki(m_certificates.path());
    ASSERT_EQ(pki.MakeCa("ca"), "");
    ASSERT_EQ(pki.MakeServerCertificate("bxo", "ca"), "");
    ASSERT_TRUE(m_sim.start()) << m_sim.log();
    // The control line is percent-encoded: %22 is a double quote, so the password is s3cret"q, as
    // the login below gives it.
    ASSERT_TRUE(m_sim.controlOk("rest-account admin s3cret%22q"));
    ASSERT_TRUE(m_sim.controlOk("rest-auth on"));
    const std::string reply =
        m_sim.control("tls-listen " + BxoSimHarness::percentEncode(pki.file("bxo.pem")) + " " +
                      BxoSimHarness::percentEncode(pki.file("bxo.key")));
    // Calling rfind with position 0 tests for a prefix. The prefix is 8 characters long, so
    // substr(8) leaves the port: "ok port=4433" would give "4433".
    ASSERT_EQ(reply.rfind("ok port=", 0), 0u) << reply;
    m_address = "https://127.0.0.1:" + reply.substr(8);
    qorvasrv::TlsTrustSettings trust;
    trust.caFile = pki.file("ca.pem");
    qorvasrv::SetTlsTrustSettings(trust);
  }
  void TearDown() override { qorvasrv::SetTlsTrustSettings(qorvasrv::TlsTrustSettings()); }

  // Declared before the simulator and so destroyed after it, which keeps the directory in place
  // while the simulator may use the files.
  vantis::test::TempDir m_certificates{"vantis-sim-tls"};
  BxoSimHarness m_sim;
  std::string m_address;
};

TEST_F(NetworkSimTest, SessionLoginRequestsAndLogout) {
  const std::string resource = "{\"Id\":\"1\",\"Name\":\"Task\"}";
  // Sent as hex so that the quotes of the JSON text need no escaping in the control line.
  ASSERT_TRUE(m_sim.controlOk("rest-put /redfish/v1/Tasks/1 " + BxoSimHarness::hex(resource)));
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(m_address.c_str()), QORVASRV_OK);

  redfish::Response response;
  // The same request succeeds after the login, so this 401 shows that the session token makes the
  // difference.
  EXPECT_EQ(client.Transaction("GET", "/redfish/v1/Tasks/1", nullptr, nullptr, 0, &response),
            QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 401);

  ASSERT_EQ(client.Login("admin", "s3cret\"q"), QORVASRV_OK);
  EXPECT_TRUE(client.HasSessionToken());
  EXPECT_FALSE(client.GetSessionLocation().empty());
  EXPECT_EQ(m_sim.control("rest-sessions"), "ok 1");

  ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Tasks/1", nullptr, nullptr, 0, &response), QORVASRV_OK);
  EXPECT_EQ(response.body, resource);
  EXPECT_FALSE(response.headers.GetHeader("ETag").empty());
  const std::string patch = "{\"Name\":\"Renamed\"}";
  EXPECT_EQ(
      client.Transaction("PATCH", "/redfish/v1/Tasks/1", nullptr, patch.data(), patch.size(), &response),
      QORVASRV_OK);
  ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Tasks/1", nullptr, nullptr, 0, &response), QORVASRV_OK);
  EXPECT_NE(response.body.find("Renamed"), ustl::npos);  // the body's own not-found position

  EXPECT_EQ(client.Logout(), QORVASRV_OK);
  EXPECT_FALSE(client.HasSessionToken());
  // Counted on the controller's side, so a logout that merely forgot the token would be noticed.
  EXPECT_EQ(m_sim.control("rest-sessions"), "ok 0");
}

// The session count confirms that the refused login left nothing behind on the controller either.
TEST_F(NetworkSimTest, WrongPasswordIsRefused) {
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(m_address.c_str()), QORVASRV_OK);
  EXPECT_EQ(client.Login("admin", "wrong"), QORVASRV_E_HTTP_ERROR);
  EXPECT_FALSE(client.HasSessionToken());
  EXPECT_EQ(m_sim.control("rest-sessions"), "ok 0");
}

}  // namespace
