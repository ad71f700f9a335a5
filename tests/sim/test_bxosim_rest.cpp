// The simulated controller's REST service as a Redfish client sees it, over
// HTTPS on 127.0.0.1: raw request texts on one TLS connection, a table of
// what each must answer (open service root, Basic credentials, the 401
// header, live collections, merge PATCH, actions, HEAD, 405 with Allow,
// OData-Version, query options), and the connection rules (keep-alive by
// default, Connection: close, HTTP/1.0, chunked bodies).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SimHttpsService.h"

using vantis::test::BxoSimHarness;
using vantis::test::SimHttpsService;

namespace {

struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool complete = false;
  bool hasHeader(const std::string &line) const {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
  }
  std::string header(const std::string &name) const {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// One TLS connection to the service, verified against the test CA.
class HttpsConnection {
 public:
  HttpsConnection(const std::string &port, const std::string &caFile) {
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr || SSL_CTX_load_verify_locations(m_context, caFile.c_str(), nullptr) != 1)
      return;
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{20, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return;
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    m_open = SSL_connect(m_ssl) == 1;
  }
  ~HttpsConnection() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
    if (m_fd >= 0) ::close(m_fd);
    SSL_CTX_free(m_context);
  }
  bool isOpen() const { return m_open; }

  bool send(const std::string &text) {
    std::size_t done = 0;
    while (m_open && done < text.size()) {
      const int written = SSL_write(m_ssl, text.data() + done, static_cast<int>(text.size() - done));
      if (written <= 0) m_open = false;
      done += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    return m_open;
  }

  // One reply; a HEAD or 204 reply has no body whatever its Content-Length.
  Reply receive(bool headRequest = false) {
    Reply reply;
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) return reply;
    reply.head = m_pending.substr(0, end + 2);
    m_pending.erase(0, end + 4);
    reply.status = std::atoi(reply.head.substr(9, 3).c_str());
    const std::string length = reply.header("Content-Length");
    const std::size_t size = headRequest || reply.status == 204 || length.empty() ? 0 : std::stoul(length);
    while (m_pending.size() < size)
      if (!readMore()) return reply;
    reply.body = m_pending.substr(0, size);
    m_pending.erase(0, size);
    reply.complete = true;
    return reply;
  }

  // Whether the service ended the connection (no further bytes, end of stream).
  bool closedByPeer() { return m_pending.empty() && !readMore(); }

 private:
  bool readMore() {
    char buffer[16384];
    const int got = m_open ? SSL_read(m_ssl, buffer, sizeof buffer) : 0;
    if (got <= 0) {
      m_open = false;
      return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  SSL_CTX *m_context = nullptr;
  SSL *m_ssl = nullptr;
  int m_fd = -1;
  bool m_open = false;
  std::string m_pending;
};

std::string request(const std::string &method, const std::string &path, const std::string &headers = {},
                    const std::string &body = {}, const std::string &version = "HTTP/1.1") {
  std::string text = method + " " + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + headers;
  if (!body.empty())
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// Basic credentials of the service's account (admin, s3cret:pw) and a wrong pair.
const std::string kBasic = "Authorization: Basic YWRtaW46czNjcmV0OnB3\r\n";
const std::string kWrongBasic = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";

class BxoSimRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_service.start(), "");
    ASSERT_TRUE(m_service.seed(
        "/redfish/v1/",
        R"({"@odata.id":"/redfish/v1/","Name":"Root","Systems":{"@odata.id":"/redfish/v1/Systems/"}})"));
    ASSERT_TRUE(m_service.seed("/redfish/v1/odata/", R"({"value":[]})"));
    ASSERT_TRUE(m_service.seed("/redfish/v1/Systems/",
                               R"({"@odata.id":"/redfish/v1/Systems/","Name":"Systems","Members":[]})"));
    ASSERT_TRUE(m_service.seed("/redfish/v1/Systems/1/", kSystem));
    ASSERT_TRUE(
        m_service.seed("/redfish/v1/Chassis/",
                       R"({"Name":"Chassis","Members@odata.count":1,"Members":[{"@odata.id":"/gone"}]})"));
  }
  std::unique_ptr<HttpsConnection> connect() {
    auto connection = std::make_unique<HttpsConnection>(m_service.port(), m_service.caFile());
    EXPECT_TRUE(connection->isOpen());
    return connection;
  }
  Reply exchange(HttpsConnection &connection, const std::string &text) {
    EXPECT_TRUE(connection.send(text));
    return connection.receive(text.rfind("HEAD ", 0) == 0);
  }
  // The simulator ends cleanly: no crash, and no leak in a sanitizer build.
  void TearDown() override { EXPECT_TRUE(m_service.sim().stop()) << m_service.sim().log(); }

  static constexpr const char *kSystem =
      R"({"@odata.id":"/redfish/v1/Systems/1","Id":"1","Boot":{"BootSourceOverrideEnabled":"Disabled","BootSourceOverrideTarget":"None"},"Tags":[1,2]})";
  SimHttpsService m_service;
};

TEST_F(BxoSimRestTest, RequestsGetTheAnswersOfARedfishService) {
  struct Row {
    const char *name;
    std::string text;
    int status;
    std::string headerLine;  // a header line the reply must carry, or empty
    std::string body;        // a text the body must hold, or empty
  };
  const Row rows[] = {
      {"versions are open", request("GET", "/redfish"), 200, "", R"({"v1":"/redfish/v1/"})"},
      {"service root is open", request("GET", "/redfish/v1/"), 200, "", R"("Name":"Root")"},
      {"odata document is open", request("GET", "/redfish/v1/odata"), 200, "", "value"},
      {"root HEAD is open", request("HEAD", "/redfish/v1"), 200, "Content-Type: application/json", ""},
      {"other resources need a session", request("GET", "/redfish/v1/Systems/1"), 401,
       "WWW-Authenticate: Basic realm=\"bxo-sim\"", "Base.1.0.NoValidSession"},
      {"wrong Basic credentials", request("GET", "/redfish/v1/Systems/1", kWrongBasic), 401,
       "WWW-Authenticate: Basic realm=\"bxo-sim\"", ""},
      {"refused login",
       request("POST", "/redfish/v1/SessionService/Sessions", "", R"({"UserName":"admin","Password":"x"})"),
       401, "WWW-Authenticate: Basic realm=\"bxo-sim\"", ""},
      {"Basic that is not base64", request("GET", "/redfish/v1/Systems/1", "Authorization: Basic !!!!\r\n"),
       401, "", ""},
      {"writes to the open root need one too", request("PATCH", "/redfish/v1/", "", R"({"Name":"x"})"), 401,
       "", ""},
      {"Basic credentials of the account", request("GET", "/redfish/v1/Systems/1", kBasic), 200, "",
       R"("Tags":[1,2])"},
      {"collection lists the documents below it", request("GET", "/redfish/v1/Systems/", kBasic), 200, "",
       R"({"@odata.id":"/redfish/v1/Systems/","Name":"Systems","Members@odata.count":1,"Members":[{"@odata.id":"/redfish/v1/Systems/1"}]})"},
      {"empty seeded collection reads empty", request("GET", "/redfish/v1/Chassis", kBasic), 200, "",
       R"({"Name":"Chassis","Members@odata.count":0,"Members":[]})"},
      {"expanded collection", request("GET", "/redfish/v1/Systems?$expand=.", kBasic), 200, "",
       std::string(R"("Members":[)") + kSystem + "]"},
      {"merge PATCH keeps nested siblings",
       request("PATCH", "/redfish/v1/Systems/1/", kBasic,
               R"({"Boot":{"BootSourceOverrideTarget":"Pxe"},"Tags":[3]})"),
       200, "",
       R"("Boot":{"BootSourceOverrideEnabled":"Disabled","BootSourceOverrideTarget":"Pxe"},"Tags":[3])"},
      {"action POST stores nothing",
       request("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset", kBasic, R"({"ResetType":"On"})"),
       204, "", ""},
      {"action GET", request("GET", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset", kBasic), 405,
       "Allow: POST", ""},
      {"HEAD as GET without body", request("HEAD", "/redfish/v1/Systems/1", kBasic), 200,
       "Content-Type: application/json", ""},
      {"PATCH of a collection", request("PATCH", "/redfish/v1/Systems", kBasic, R"({"Name":"x"})"), 405,
       "Allow: GET, HEAD, POST, PUT, DELETE", "Base.1.0.ActionNotSupported"},
      {"unknown method", request("OPTIONS", "/redfish/v1/Systems/1", kBasic), 405,
       "Allow: GET, HEAD, POST, PUT, PATCH, DELETE", ""},
      {"session collection", request("DELETE", "/redfish/v1/SessionService/Sessions", kBasic), 405,
       "Allow: GET, HEAD, POST", ""},
      {"PATCH of a session", request("PATCH", "/redfish/v1/SessionService/Sessions/9", kBasic, R"({"a":1})"),
       404, "", "Base.1.0.ResourceMissingAtURI"},
      {"OData-Version 5.0", request("GET", "/redfish/v1/Systems/1", kBasic + "OData-Version: 5.0\r\n"), 412,
       "", "Base.1.0.PreconditionFailed"},
      {"OData-Version 4.0", request("GET", "/redfish/v1/Systems/1", kBasic + "OData-Version: 4.0\r\n"), 200,
       "", ""},
      {"$top is not served", request("GET", "/redfish/v1/Systems?$top=1", kBasic), 501, "",
       "Base.1.0.QueryNotSupported"},
      {"keep-alive by default", request("GET", "/redfish", kBasic), 200, "Connection: Keep-Alive", ""},
  };
  auto connection = connect();
  for (const Row &row : rows) {
    const Reply reply = exchange(*connection, row.text);
    ASSERT_TRUE(reply.complete) << row.name;
    EXPECT_EQ(reply.status, row.status) << row.name << "\n" << reply.head << reply.body;
    EXPECT_TRUE(reply.hasHeader("OData-Version: 4.0")) << row.name;
    if (!row.headerLine.empty()) {
      EXPECT_TRUE(reply.hasHeader(row.headerLine)) << row.name << "\n" << reply.head;
    }
    if (!row.body.empty()) {
      EXPECT_NE(reply.body.find(row.body), std::string::npos) << row.name << "\n" << reply.body;
    }
    if (row.text.rfind("HEAD ", 0) == 0) {
      EXPECT_NE(reply.header("Content-Length"), "0") << row.name;
      EXPECT_FALSE(reply.header("ETag").empty()) << row.name;
    }
  }
  // Every request above went on the one connection: HEAD sent no body, and
  // nothing closed it.
  EXPECT_TRUE(connection->isOpen());
  EXPECT_EQ(
      m_service.stored("/redfish/v1/Systems/1/"),
      R"({"@odata.id":"/redfish/v1/Systems/1","Id":"1","Boot":{"BootSourceOverrideEnabled":"Disabled","BootSourceOverrideTarget":"Pxe"},"Tags":[3]})");
  EXPECT_EQ(m_service.stored("/redfish/v1/Systems/1/Actions/ComputerSystem.Reset").rfind("(missing", 0), 0u);
}

TEST_F(BxoSimRestTest, SessionsAndPostedMembersShowInTheirCollections) {
  auto connection = connect();
  Reply reply = exchange(*connection, request("POST", "/redfish/v1/SessionService/Sessions", "",
                                              R"({"UserName":"admin","Password":"s3cret:pw"})"));
  ASSERT_EQ(reply.status, 201) << reply.head << reply.body;
  EXPECT_EQ(reply.header("Location"), "/redfish/v1/SessionService/Sessions/1/");
  EXPECT_EQ(
      reply.body,
      R"({"@odata.id":"/redfish/v1/SessionService/Sessions/1/","@odata.type":"#Session.v1_0_0.Session","Id":"1","Name":"User Session","UserName":"admin"})");
  const std::string token = "X-Auth-Token: " + reply.header("X-Auth-Token") + "\r\n";

  reply = exchange(*connection, request("GET", "/redfish/v1/SessionService/Sessions/", token));
  EXPECT_EQ(
      reply.body,
      R"({"@odata.id":"/redfish/v1/SessionService/Sessions/","@odata.type":"#SessionCollection.SessionCollection","Name":"Session Collection","Members@odata.count":1,"Members":[{"@odata.id":"/redfish/v1/SessionService/Sessions/1/"}]})");
  reply = exchange(*connection, request("POST", "/redfish/v1/Chassis/", token, R"({"Name":"one"})"));
  ASSERT_EQ(reply.status, 201);
  EXPECT_EQ(reply.header("Location"), "/redfish/v1/Chassis/1/");
  reply = exchange(*connection, request("GET", "/redfish/v1/chassis", token));
  EXPECT_NE(reply.body.find(R"("Members@odata.count":1,"Members":[{"@odata.id":"/redfish/v1/Chassis/1/"}])"),
            std::string::npos)
      << reply.body;

  reply =
      exchange(*connection, request("PATCH", "/redfish/v1/SessionService/Sessions/1", token, R"({"a":1})"));
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.header("Allow"), "GET, HEAD, DELETE");
  reply = exchange(*connection, request("DELETE", "/redfish/v1/SessionService/Sessions/1/", token));
  EXPECT_EQ(reply.status, 204);
  reply = exchange(*connection, request("GET", "/redfish/v1/chassis", token));
  EXPECT_EQ(reply.status, 401);
  EXPECT_TRUE(reply.hasHeader("WWW-Authenticate: Basic realm=\"bxo-sim\""));
}

TEST_F(BxoSimRestTest, ConnectionsCloseAsHttpVersionAndRequestSay) {
  struct Case {
    const char *name;
    std::string text;
    bool staysOpen;
  };
  const Case cases[] = {
      {"HTTP/1.1 default", request("GET", "/redfish"), true},
      {"HTTP/1.1 close", request("GET", "/redfish", "Connection: close\r\n"), false},
      {"HTTP/1.0 default", request("GET", "/redfish", "", "", "HTTP/1.0"), false},
      {"HTTP/1.0 keep-alive", request("GET", "/redfish", "Connection: Keep-Alive\r\n", "", "HTTP/1.0"), true},
      {"malformed request", "GET /redfish HTTP/1.1\r\nno colon here\r\n\r\n", false},
  };
  for (const Case &c : cases) {
    auto connection = connect();
    const Reply reply = exchange(*connection, c.text);
    ASSERT_TRUE(reply.complete) << c.name;
    EXPECT_EQ(reply.status, c.staysOpen || c.text.find("no colon") == std::string::npos ? 200 : 400)
        << c.name;
    EXPECT_TRUE(reply.hasHeader(c.staysOpen ? "Connection: Keep-Alive" : "Connection: close")) << c.name;
    if (c.staysOpen) {
      EXPECT_EQ(exchange(*connection, request("GET", "/redfish")).status, 200) << c.name;
    } else {
      EXPECT_TRUE(connection->closedByPeer()) << c.name;
    }
  }
}

TEST_F(BxoSimRestTest, ChunkedBodiesAreDecoded) {
  auto connection = connect();
  const std::string head = "PUT /redfish/v1/Things/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kBasic +
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sent in two writes, the second chunk with an extension, then a trailer.
  ASSERT_TRUE(connection->send(head + "8\r\n{\"Name\":\r\n"));
  const Reply reply = exchange(*connection, "6;ext=1\r\n\"one\"}\r\n0\r\nX-Trailer: 1\r\n\r\n");
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(m_service.stored("/redfish/v1/Things/1/"), R"({"Name":"one"})");
  EXPECT_EQ(exchange(*connection, request("GET", "/redfish/v1/Things/1", kBasic)).body, R"({"Name":"one"})");

  // A chunk size that is not hex is refused and the connection ends.
  const Reply bad = exchange(*connection, head + "zz\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(connection->closedByPeer());
}

}  // namespace

// The writes kept for tests: in order, with their bodies, filtered by a path
// prefix in any case, without the login (which carries a password).
TEST_F(BxoSimRestTest, WritesAreKeptInOrderWithoutLogins) {
  auto connection = connect();
  Reply reply = exchange(*connection, request("POST", "/redfish/v1/SessionService/Sessions", "",
                                              R"({"UserName":"admin","Password":"s3cret:pw"})"));
  ASSERT_EQ(reply.status, 201) << reply.head << reply.body;
  const std::string token = "X-Auth-Token: " + reply.header("X-Auth-Token") + "\r\n";
  BxoSimHarness &sim = m_service.sim();
  ASSERT_EQ(exchange(*connection, request("PUT", "/redfish/v1/Chassis/1/", token, R"({"Name":"a"})")).status,
            201);
  ASSERT_EQ(exchange(*connection, request("GET", "/redfish/v1/Chassis/1/", token)).status, 200);
  ASSERT_EQ(exchange(*connection, request("PATCH", "/redfish/v1/Chassis/1", token, R"({"Name":"b"})")).status,
            200);
  ASSERT_EQ(exchange(*connection, request("PUT", "/redfish/v1/Other/", token, R"({"x":"\"q\""})")).status,
            201);
  ASSERT_EQ(exchange(*connection, request("DELETE", "/redfish/v1/Chassis/1/", token)).status, 204);
  const auto writes = [&sim](const std::string &prefix) {
    const std::string answer = sim.control("rest-writes" + (prefix.empty() ? "" : " " + prefix));
    return answer.rfind("ok", 0) == 0 ? BxoSimHarness::unhex(answer.substr(3)) : "error: " + answer;
  };
  EXPECT_EQ(writes(""),
            "{\"method\":\"PUT\",\"path\":\"/redfish/v1/Chassis/1/\",\"body\":\"{\\\"Name\\\":\\\"a\\\"}\"}\n"
            "{\"method\":\"PATCH\",\"path\":\"/redfish/v1/Chassis/1\",\"body\":\"{\\\"Name\\\":\\\"b\\\"}\"}\n"
            "{\"method\":\"PUT\",\"path\":\"/redfish/v1/Other/\",\"body\":"
            "\"{\\\"x\\\":\\\"\\\\\\\"q\\\\\\\"\\\"}\"}\n"
            "{\"method\":\"DELETE\",\"path\":\"/redfish/v1/Chassis/1/\",\"body\":\"\"}\n");
  EXPECT_EQ(writes("/REDFISH/v1/chassis/"),
            "{\"method\":\"PUT\",\"path\":\"/redfish/v1/Chassis/1/\",\"body\":\"{\\\"Name\\\":\\\"a\\\"}\"}\n"
            "{\"method\":\"PATCH\",\"path\":\"/redfish/v1/Chassis/1\",\"body\":\"{\\\"Name\\\":\\\"b\\\"}\"}\n"
            "{\"method\":\"DELETE\",\"path\":\"/redfish/v1/Chassis/1/\",\"body\":\"\"}\n");
  EXPECT_EQ(writes("/redfish/v1/None"), "");
  EXPECT_TRUE(sim.controlOk("rest-writes-clear"));
  EXPECT_EQ(writes(""), "");
  EXPECT_FALSE(sim.controlOk("rest-writes a b"));
}

// An injected status that starts after the first K matching requests: those
// are served, the next N answer the status, then the service is healthy
// again; requests that do not match neither count nor fail.
TEST_F(BxoSimRestTest, InjectedStatusStartsAfterTheFirstMatchingRequests) {
  BxoSimHarness &sim = m_service.sim();
  ASSERT_TRUE(sim.controlOk("rest-status 500 after=2 count=3 method=GET path=/redfish/v1/Systems/1/"));
  auto connection = connect();
  const auto status = [&](const std::string &method, const std::string &path) {
    return exchange(*connection, request(method, path, kBasic)).status;
  };
  EXPECT_EQ(status("GET", "/redfish/v1/Systems/1"), 200);
  EXPECT_EQ(status("HEAD", "/redfish/v1/Systems/1"), 200);  // another method: not counted
  EXPECT_EQ(status("GET", "/redfish/v1/Chassis"), 200);     // another path: not counted
  EXPECT_EQ(status("GET", "/redfish/v1/Systems/1/"), 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status("GET", "/redfish/v1/Systems/1"), 500) << i;
  EXPECT_EQ(status("GET", "/redfish/v1/Systems/1"), 200);

  // A rule still waiting for its start leaves the request to the next rule.
  ASSERT_TRUE(sim.controlOk("rest-status 500 after=1 count=1000000"));
  ASSERT_TRUE(sim.controlOk("rest-status 503 count=1"));
  EXPECT_EQ(status("GET", "/redfish/v1/Chassis"), 503);
  EXPECT_EQ(status("GET", "/redfish/v1/Chassis"), 500);
  EXPECT_EQ(status("GET", "/redfish/v1/Systems/1"), 500);
  ASSERT_TRUE(sim.controlOk("rest-faults-clear"));
  EXPECT_EQ(status("GET", "/redfish/v1/Systems/1"), 200);

  for (const char *bad : {"rest-status 500 after=x", "rest-status 500 after=-1", "rest-status 500 after=2000000"})
    EXPECT_FALSE(sim.controlOk(bad)) << bad;
}
