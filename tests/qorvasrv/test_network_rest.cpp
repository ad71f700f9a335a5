// The REST client's network transport against a real HTTPS server (nginx
// on 127.0.0.1 with test CAs): the session login over TLS, requests with the
// session token, the logout, and the choice of transport by server name.

#include "NetworkTestFixture.h"
#include "VnicTestRecord.h"
#include "qorvasrv/redfishNetwork.h"

namespace {

using namespace nettest;

// Follows one session from login to logout. The address carries a user name and password on
// purpose: they must not end up in the requests, which the echoed "auth" member checks further
// down.
TEST_F(NetworkTest, SessionLoginRequestsAndLogoutThroughTheRestClient) {
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(
                ("https://ignored:pw@127.0.0.1:" + std::to_string(s_server->TrustedPort())).c_str()),
            QORVASRV_OK);
  // A client with a transport refuses a second server name; Reset has to come first, as
  // ServerNamesChooseTheTransport does it.
  EXPECT_EQ(client.SetServerName("https://other"), QORVASRV_E_NOT_SUPPORTED);
  // The quote in the password must be escaped in the JSON body of the login.
  ASSERT_EQ(client.Login("admin", "secret\"quoted"), QORVASRV_OK);
  EXPECT_TRUE(client.HasSessionToken());
  EXPECT_EQ(client.GetSessionLocation(), "/redfish/v1/SessionService/Sessions/ABC");

  redfish::Response response;
  ASSERT_EQ(
      client.Transaction("GET", "/redfish/v1/SessionService/Sessions/ABC", nullptr, nullptr, 0, &response),
      QORVASRV_OK);
  EXPECT_EQ(member(response.body, "token"), "token-for-test");
  // The length is passed separately and counts the 7 characters of the JSON text without its
  // terminating zero. No headers are given, so the content type checked below is the client's
  // default.
  ASSERT_EQ(client.Transaction("PATCH", "/echo/", nullptr, "{\"A\":1}", 7, &response), QORVASRV_OK);
  EXPECT_EQ(member(response.body, "method"), "PATCH");
  EXPECT_EQ(member(response.body, "type"), "application/json");
  EXPECT_EQ(member(response.body, "auth"), "");  // the address's user name was dropped
  // An HTTP error status is reported as a failure, but the response is still filled in, so the
  // caller can tell a 404 from other errors.
  EXPECT_EQ(client.Transaction("GET", "/dav/missing.json", nullptr, nullptr, 0, &response),
            QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 404);

  EXPECT_EQ(client.Logout(), QORVASRV_OK);
  EXPECT_FALSE(client.HasSessionToken());
}

// The certificate is rejected during the TLS handshake, before any login request could be sent, so
// the result is a connection failure and not an HTTP error. The name is given without a scheme,
// which is accepted as well.
TEST_F(NetworkTest, RestClientAgainstAForeignCertificateIsNotConnected) {
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(("127.0.0.1:" + std::to_string(s_server->ForeignPort())).c_str()),
            QORVASRV_OK);
  EXPECT_EQ(client.Login("admin", "secret"), QORVASRV_E_CANT_CONNECT);
  EXPECT_FALSE(client.HasSessionToken());
}

}  // namespace

namespace {

using namespace nettest;

// The special names are matched without regard to case, as "LOCAL:" and "Pask:" show. A null or
// empty name is a bad parameter, while a port such as 99999, above the largest possible 65535,
// makes the server name invalid.
TEST_F(NetworkTest, ServerNamesChooseTheTransport) {
  {
    redfish::Client client;
    EXPECT_EQ(client.SetServerName(nullptr), QORVASRV_E_INVALID_PARAMETER);
    EXPECT_EQ(client.SetServerName(""), QORVASRV_E_INVALID_PARAMETER);
    EXPECT_EQ(client.SetServerName("https://h:99999/"), QORVASRV_E_INVALID_SERVER_NAME);
    EXPECT_FALSE(client.HasTransport());
    // The refused names above left no transport behind, so this call works without a Reset.
    EXPECT_EQ(client.SetServerName("LOCAL:"), QORVASRV_OK);
    EXPECT_TRUE(client.HasTransport());
    // Needed because a client that has a transport takes no other server name.
    client.Reset();
    EXPECT_EQ(client.SetServerName("Pask:"), QORVASRV_OK);
    EXPECT_TRUE(client.HasTransport());
  }
  // With an empty table there is no host-interface record, so "VNIC:" has no address to resolve
  // to.
  vnictest::loadTable({});
  redfish::Client client;
  EXPECT_EQ(client.SetServerName("VNIC:"), QORVASRV_E_INVALID_SERVER_NAME);
  EXPECT_FALSE(client.HasTransport());
}

TEST_F(NetworkTest, VirtualNicAddressReachesTheServer) {
  vnictest::Protocol protocol;
  protocol.port = static_cast<std::uint16_t>(s_server->TrustedPort());
  ASSERT_TRUE(vnictest::loadTable({vnictest::hostInterface({protocol})}));
  redfish::Client client;
  ASSERT_EQ(client.SetServerName("vnic:"), QORVASRV_OK);
  redfish::Response response;
  ASSERT_EQ(client.Transaction("GET", "/redfish/v1/index.json", nullptr, nullptr, 0, &response), QORVASRV_OK);
  EXPECT_EQ(response.body, "{\"Name\":\"Service root\",\"Id\":\"RootService\"}");
  // The table outlives the client, so it is emptied for the tests that follow.
  vnictest::loadTable({});
}

}  // namespace

namespace {

using namespace nettest;

// The result holds pointers into both strings and owns nothing, so the strings must outlive it.
// Callers therefore keep them in named variables; a temporary would leave the pointers dangling.
// The casts are there only because the structure's fields are not const.
QORVASRV_CREDENTIALS clientCertificate(const std::string &certificate, const std::string &key) {
  QORVASRV_CREDENTIALS credentials;
  credentials.CredentialType = QORVASRV_CREDENTIALS_CERTIFICATE;
  credentials.pszCertificateFile = const_cast<char *>(certificate.c_str());
  credentials.pszPrivateKeyFile = const_cast<char *>(key.c_str());
  return credentials;
}

TEST_F(NetworkTest, CertificateLoginUsesTheTlsClientCertificate) {
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(Address(s_server->TrustedPort()).c_str()), QORVASRV_OK);
  const std::string certificate = s_server->File("client1.pem");
  const std::string key = s_server->File("client1.key");
  const QORVASRV_CREDENTIALS credentials = clientCertificate(certificate, key);
  ASSERT_EQ(client.Login(&credentials), QORVASRV_OK);
  EXPECT_TRUE(client.HasSessionToken());
  // The location's last segment in lower case; its trailing "/" stays.
  EXPECT_EQ(client.GetSessionLocation(), "/redfish/v1/SessionService/Sessions/certabc/");
}

TEST_F(NetworkTest, CertificateLoginWithoutATrustedCertificateFails) {
  redfish::Client client;
  ASSERT_EQ(client.SetServerName(Address(s_server->TrustedPort()).c_str()), QORVASRV_OK);
  // A certificate of CA 2, which the server does not take for clients.
  const std::string certificate = s_server->File("server2.pem");
  const std::string key = s_server->File("server2.key");
  const QORVASRV_CREDENTIALS credentials = clientCertificate(certificate, key);
  // The TLS connection itself is made and the refusal arrives as an HTTP status, unlike the
  // foreign server certificate above, which ends in a failed connection.
  EXPECT_EQ(client.Login(&credentials), QORVASRV_E_HTTP_ERROR);
  EXPECT_FALSE(client.HasSessionToken());
}

}  // namespace
