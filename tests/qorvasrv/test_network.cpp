// The network transport against a real HTTPS server (nginx on 127.0.0.1
// with test CAs): requests of every verb, Content-Length and chunked
// bodies, keep-alive and close, and the server certificate check.

#include "NetworkTestFixture.h"

namespace {

using namespace nettest;

// Sends requests with HttpClient to a local server and checks the return code, the parsed reply
// and whether the connection stays open. Connecting only sets the target: the TLS handshake
// happens in the first exchange, so a refused certificate shows up there and not earlier. The
// return code reports on the transport, while HTTP errors such as 404 arrive as a status code in a
// successful exchange. Trust settings belong to the library rather than to one client, and the
// certificate tests change them between exchanges.
TEST_F(NetworkTest, StaticJsonWithContentLength) {
  HttpClient client;
  ConnectTo(client, s_server->TrustedPort());
  HttpResponse response;
  ASSERT_EQ(Exchange(client, "get", "/redfish/v1/index.json", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.statusText, "OK");
  EXPECT_EQ(response.headers.GetHeader("Content-Length"), std::to_string(response.body.size()));
  EXPECT_EQ(response.body.size(), 42u);
  EXPECT_EQ(response.body, "{\"Name\":\"Service root\",\"Id\":\"RootService\"}");
  EXPECT_TRUE(client.IsConnectionOpen());
}

TEST_F(NetworkTest, ChunkedBodyIsReadWholeAndTheConnectionStaysUsable) {
  HttpClient client;
  ConnectTo(client, s_server->TrustedPort());
  HttpResponse response;
  ASSERT_EQ(Exchange(client, "GET", "/chunked/list.json", "", response), QORVASRV_OK);
  EXPECT_EQ(response.headers.GetHeader("Transfer-Encoding"), "chunked");
  // Without a Content-Length the end of the body can only come from the chunks themselves.
  EXPECT_FALSE(response.headers.HasHeader("Content-Length"));
  std::string expected = vantis::test::readFile(s_server->Www("chunked/list.json"));
  // The reply has "Title" wherever the file on disk has "Name", so the expected text gets the same
  // replacement. The search may restart at the same position because "Title" does not contain
  // "Name".
  for (std::size_t at = expected.find("Name"); at != std::string::npos; at = expected.find("Name", at))
    expected.replace(at, 4, "Title");
  EXPECT_EQ(response.body.size(), expected.size());
  EXPECT_EQ(response.body, expected);

  // The last chunk and its empty trailer were consumed: the next reply on
  // the same connection parses.
  HttpResponse next;
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", next), QORVASRV_OK);
  EXPECT_EQ(next.statusCode, 200);
}

TEST_F(NetworkTest, PutGetDeleteOfAResource) {
  HttpClient client;
  ConnectTo(client, s_server->TrustedPort());
  const std::string body = "{\"Setting\":\"on\",\"Bytes\":\"\\u0000\"}";
  HttpResponse response;
  ASSERT_EQ(Exchange(client, "PUT", "/dav/item.json", body, response), QORVASRV_OK);
  // 201 means the PUT created the resource; the stored file must then match the body byte for
  // byte.
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(vantis::test::readFile(s_server->Www("dav/item.json")), body);

  // The same response object is used for all four exchanges, so anything left from an earlier
  // reply would show.
  ASSERT_EQ(Exchange(client, "GET", "/dav/item.json", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, body);

  ASSERT_EQ(Exchange(client, "DELETE", "/dav/item.json", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 204);
  // The GET before filled this body, so the 204 reply must have cleared it.
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(vantis::test::fileExists(s_server->Www("dav/item.json")));

  // The missing resource is still a completed exchange: the call returns QORVASRV_OK and the 404
  // is in statusCode.
  ASSERT_EQ(Exchange(client, "GET", "/dav/item.json", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 404);
}

TEST_F(NetworkTest, PostAndPatchCarryTheirBodyAndHeaders) {
  HttpClient client;
  ConnectTo(client, s_server->TrustedPort());
  // The header is added once to the client and must go out with both requests of the loop.
  ASSERT_EQ(client.AddRequestHeader("Content-Type", "application/json"), QORVASRV_OK);
  for (const char *method : {"POST", "PATCH"}) {
    HttpResponse response;
    ASSERT_EQ(Exchange(client, method, "/echo/", "{\"A\":1}", response), QORVASRV_OK) << method;
    EXPECT_EQ(member(response.body, "method"), method);
    // The body {"A":1} is 7 bytes long, and the server reports the length it was told.
    EXPECT_EQ(member(response.body, "length"), "7");
    EXPECT_EQ(member(response.body, "type"), "application/json");
    EXPECT_EQ(member(response.body, "auth"), "");
  }
}

TEST_F(NetworkTest, KeepAliveReusesTheConnectionAndCloseOpensANewOne) {
  HttpClient client;
  ConnectTo(client, s_server->TrustedPort());
  HttpResponse first, second, closing, after;
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", first), QORVASRV_OK);
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", second), QORVASRV_OK);
  EXPECT_EQ(first.headers.GetHeader("Connection"), "keep-alive");
  // The echo reply names the server's connection, so equal values mean that both requests used the
  // same one.
  EXPECT_EQ(member(first.body, "connection"), member(second.body, "connection"));
  EXPECT_TRUE(client.IsConnectionOpen());

  // This request still travels over the old connection. The client closes it only after reading a
  // reply that says "close".
  ASSERT_EQ(Exchange(client, "GET", "/close/", "", closing), QORVASRV_OK);
  EXPECT_EQ(closing.headers.GetHeader("Connection"), "close");
  EXPECT_EQ(member(closing.body, "connection"), member(first.body, "connection"));
  EXPECT_FALSE(client.IsConnectionOpen());

  // No new connect call is needed: the exchange opens a connection by itself, and the server must
  // report a different one.
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", after), QORVASRV_OK);
  EXPECT_NE(member(after.body, "connection"), member(first.body, "connection"));
}

TEST_F(NetworkTest, RequestAndResponseAlternate) {
  HttpClient client;
  HttpRequest request;
  request.method = "GET";
  request.path = "/echo/";
  // Sending before a target is set is refused, and so is receiving before anything was sent.
  EXPECT_EQ(client.SendRequest(request), QORVASRV_E_NOT_CONNECTED);
  ConnectTo(client, s_server->TrustedPort());
  HttpResponse response;
  EXPECT_EQ(client.ReceiveResponse(response), QORVASRV_E_INVALID_OPERATION);
  ASSERT_EQ(client.SendRequest(request), QORVASRV_OK);
  // A second request is refused while the first reply is outstanding. The refusal does no harm to
  // the first one, whose reply is still received below.
  EXPECT_EQ(client.SendRequest(request), QORVASRV_E_INVALID_OPERATION);
  EXPECT_EQ(client.ReceiveResponse(response), QORVASRV_OK);
}

TEST_F(NetworkTest, UserInTheAddressGoesAsBasicAuthorization) {
  HttpClient client;
  qorvasrv::URL url;
  // The user part splits at its first colon, so "admin:pa:ss" gives the user "admin" and a
  // password that itself contains a colon.
  ASSERT_TRUE(
      url.Parse(("https://admin:pa:ss@127.0.0.1:" + std::to_string(s_server->TrustedPort())).c_str()));
  EXPECT_EQ(url.password, "pa:ss");
  ASSERT_EQ(client.Connect(url), QORVASRV_OK);
  HttpResponse response;
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", response), QORVASRV_OK);
  EXPECT_EQ(member(response.body, "auth"), "Basic YWRtaW46cGE6c3M=");  // admin:pa:ss
}

TEST_F(NetworkTest, ServerCertificateFromAnotherCaIsRefused) {
  HttpClient client;
  ConnectTo(client, s_server->ForeignPort());
  HttpResponse response;
  // The handshake runs inside the exchange, so the refusal is reported here, and no connection may
  // stay open after it.
  EXPECT_EQ(Exchange(client, "GET", "/", "", response), QORVASRV_E_CANT_CONNECT);
  EXPECT_FALSE(client.IsConnectionOpen());
  EXPECT_TRUE(
      logHas("refused: the server certificate failed the check (unable to get local issuer certificate)"));

  // Trusting CA 2 instead lets the same server through.
  qorvasrv::TlsTrustSettings trust;
  trust.caFile = s_server->Ca2();
  // The client stays the same and is not connected again by hand, so new trust settings must take
  // effect at its next connection attempt.
  qorvasrv::SetTlsTrustSettings(trust);
  EXPECT_EQ(Exchange(client, "GET", "/", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 200);
}

TEST_F(NetworkTest, ServerCertificateForAnotherAddressIsRefused) {
  HttpClient client;
  ConnectTo(client, s_server->MisnamedPort());
  HttpResponse response;
  EXPECT_EQ(Exchange(client, "GET", "/", "", response), QORVASRV_E_CANT_CONNECT);
  // The return code is the same as for an unknown issuer. Only the log text shows that the address
  // was the reason here.
  EXPECT_TRUE(logHas("refused: the server certificate failed the check (IP address mismatch)"));
}

TEST_F(NetworkTest, AcceptingUnverifiedCertificatesIsASettingAndIsLogged) {
  qorvasrv::TlsTrustSettings trust;
  // CA 1 did not issue the certificate on the foreign port, so the check still fails there and
  // acceptUnverified decides the outcome.
  trust.caFile = s_server->Ca1();
  trust.acceptUnverified = true;
  qorvasrv::SetTlsTrustSettings(trust);
  // The setting is logged as soon as it is made, before any client connects.
  EXPECT_TRUE(logHas("one that fails the check is accepted with a warning"));
  HttpClient client;
  ConnectTo(client, s_server->ForeignPort());
  HttpResponse response;
  ASSERT_EQ(Exchange(client, "GET", "/", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 200);
  // The accepted connection gets its own log entry with address and port, so the log shows which
  // server failed the check.
  EXPECT_TRUE(logHas("4 TLS connection to 127.0.0.1:" + std::to_string(s_server->ForeignPort()) +
                     " accepted although the server certificate failed the check"));
}

TEST_F(NetworkTest, PlainHttpToATlsPortFailsCleanly) {
  HttpClient client;
  qorvasrv::URL url;
  // The http scheme makes the client speak plain text, although the port expects TLS.
  ASSERT_TRUE(url.Parse(("http://127.0.0.1:" + std::to_string(s_server->TrustedPort())).c_str()));
  ASSERT_EQ(client.Connect(url), QORVASRV_OK);
  HttpResponse response;
  // nginx answers a plain request on a TLS port with a 400 and closes.
  ASSERT_EQ(Exchange(client, "GET", "/echo/", "", response), QORVASRV_OK);
  EXPECT_EQ(response.statusCode, 400);
  EXPECT_FALSE(client.IsConnectionOpen());
  // An unsupported scheme is rejected by Connect itself, unlike the certificate failures, which
  // wait for the first exchange.
  url.scheme = "ftp";
  EXPECT_EQ(client.Connect(url), QORVASRV_E_INVALID_DATA_FORMAT);
}

}  // namespace
