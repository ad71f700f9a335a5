// The REST client over the BLOB store against the simulated controller
// (bxo-sim as a child process): replies inline and through the reply BLOB,
// requests through a request BLOB, REST sessions, HTTP error statuses, the
// redirect, the resource store's verbs and ETags, and malformed replies that
// the simulator sends in place of its own, each refused without harm.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../sim/BxoSimHarness.h"
#include "Clock.h"
#include "MalformedHttpReplies.h"
#include "TestSupport.h"
#include "qorvasrv/redfish.h"

using vantis::test::BxoSimHarness;
using vantis::test::ScopedEnv;

namespace {

// A JSON document of roughly `size` bytes.
std::string bigDocument(std::size_t size, char fill = 'x') {
  return "{\"Name\":\"big\",\"Data\":\"" + std::string(size, fill) + "\"}";
}

int countJournal(const BxoSimHarness &sim, const std::string &sub) {
  int n = 0;
  for (const std::string &line : sim.journal())
    if (BxoSimHarness::jsonField(line, "command") == "284" && BxoSimHarness::jsonField(line, "sub") == sub)
      ++n;
  return n;
}

std::string errorMessageId(const std::string &body) {
  const auto at = body.find("\"MessageId\":\"");
  if (at == std::string::npos) return std::string();
  const auto start = at + 13;
  return body.substr(start, body.find('"', start) - start);
}

class RestClientTest : public ::testing::Test {
 protected:
  void startWith(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--generation", "4"});
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_EQ(PaskInitialize(nullptr), 0);
    m_initialized = true;
    m_channel = std::make_unique<PASK::Channel>(0);
    ASSERT_EQ(m_channel->lastResult, 0);
    m_client = std::make_unique<redfish::Client>();
    ASSERT_EQ(m_client->UseLocalServer(m_channel.get()), 0);
  }
  void TearDown() override {
    m_client.reset();
    m_channel.reset();
    if (m_initialized) PaskTerminate();
    // A clean exit: the controller neither crashed nor leaked on what it was sent.
    if (m_sim) {
      EXPECT_TRUE(m_sim->stop()) << m_sim->log();
    }
  }
  int get(const std::string &path, redfish::Response &response) {
    return client().Transaction("GET", path.c_str(), nullptr, nullptr, 0, &response);
  }
  int send(const char *method, const std::string &path, const std::string &body, redfish::Response &response,
           const qorvasrv::HttpHeaders *headers = nullptr) {
    return client().Transaction(method, path.c_str(), headers, body.empty() ? nullptr : body.data(),
                                body.size(), &response);
  }
  bool seed(const std::string &path, const std::string &document) {
    return sim().controlOk("rest-put " + BxoSimHarness::percentEncode(path) + " " +
                           BxoSimHarness::hex(document));
  }
  std::string stored(const std::string &path) {
    const std::string reply = sim().control("rest-get " + BxoSimHarness::percentEncode(path));
    const auto blank = reply.rfind(' ');
    return reply.rfind("ok ", 0) == 0 ? BxoSimHarness::unhex(reply.substr(blank + 1))
                                      : "(missing: " + reply + ")";
  }
  std::string lastRequest() { return BxoSimHarness::unhex(sim().control("rest-last-request").substr(3)); }
  redfish::Client &client() { return *m_client; }
  BxoSimHarness &sim() { return *m_sim; }

  ScopedEnv m_scale{"VANTIS_TIME_SCALE", "100"};
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<PASK::Channel> m_channel;
  std::unique_ptr<redfish::Client> m_client;
  bool m_initialized = false;
};

TEST_F(RestClientTest, SmallReplyComesInlineLargeReplyThroughTheReplyBlob) {
  startWith();
  const std::string small = "{\"Id\":\"1\",\"Name\":\"small\"}";
  const std::string large = bigDocument(50000);
  ASSERT_TRUE(seed("/redfish/v1/Things/Small/", small));
  ASSERT_TRUE(seed("/redfish/v1/Things/Large/", large));

  redfish::Response response;
  ASSERT_EQ(get("/redfish/v1/things/small", response), 0);  // case and trailing '/' do not matter
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, small);
  EXPECT_FALSE(response.headers.GetHeader("ETag").empty());
  EXPECT_EQ(countJournal(sim(), "3"), 0);  // no reply BLOB was read

  ASSERT_EQ(get("/redfish/v1/Things/Large/", response), 0);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, large);
  EXPECT_EQ(countJournal(sim(), "3"), 1);
  const int pieces = static_cast<int>((large.size() + 3819) / 3820);  // the reply text is a little longer
  EXPECT_GE(countJournal(sim(), "4"), pieces);
  EXPECT_LE(countJournal(sim(), "4"), pieces + 1);
  EXPECT_EQ(sim().control("blob-list volatile"), "ok");  // the reply BLOB was deleted

  // The largest inline reply on a plain channel is 4076 bytes; one more goes through the BLOB.
  for (const std::size_t size : {std::size_t{4076}, std::size_t{4077}}) {
    const std::size_t bodySize = size - 41;  // the head below is 41 bytes
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
    const std::string reply = start + std::string(bodySize, 'b');
    ASSERT_EQ(reply.size(), size);
    ASSERT_TRUE(sim().controlOk("rest-raw-reply " + BxoSimHarness::hex(reply)));
    const int infosBefore = countJournal(sim(), "3");
    ASSERT_EQ(get("/redfish/v1/Things/Small/", response), 0) << size;
    EXPECT_EQ(response.body, reply.substr(start.size())) << size;
    EXPECT_EQ(countJournal(sim(), "3") - infosBefore, size == 4076 ? 0 : 1) << size;
  }
}

TEST_F(RestClientTest, LargeRequestTravelsThroughARequestBlob) {
  startWith();
  const std::string document = bigDocument(20000, 'r');
  redfish::Response response;
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/Upload/", document, response), 0);
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, document);
  EXPECT_EQ(stored("/redfish/v1/Things/Upload/"), document);
  EXPECT_EQ(countJournal(sim(), "1"), 1);  // request BLOB created
  const int pieces =
      static_cast<int>((document.size() + 3819) / 3820);  // the request text is a little longer
  EXPECT_GE(countJournal(sim(), "2"), pieces);
  EXPECT_LE(countJournal(sim(), "2"), pieces + 1);
  EXPECT_GE(countJournal(sim(), "5"), 2);  // request and reply BLOBs deleted
  EXPECT_EQ(sim().control("blob-list volatile"), "ok");
  const std::string text = lastRequest();
  EXPECT_EQ(text.rfind("PUT /redfish/v1/Things/Upload/ HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nContent-Length: " + std::to_string(document.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nOData-Version: 4.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nUser-Agent: libqorvasrv/1.7.0.0 (VMware)\r\n"), std::string::npos);
}

TEST_F(RestClientTest, LoginCarriesTheTokenAndLogoutDeletesTheSession) {
  startWith();
  const std::string password = "pa\"ss\\w:rd";
  ASSERT_TRUE(sim().controlOk("rest-account admin " + BxoSimHarness::percentEncode(password)));
  ASSERT_TRUE(sim().controlOk("rest-auth on"));
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));

  redfish::Response response;
  EXPECT_EQ(get("/redfish/v1/Things/1/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 401);

  // A refused login leaves no token, and the caller may try again.
  EXPECT_EQ(client().Login("admin", "wrong"), QORVASRV_E_HTTP_ERROR);
  EXPECT_FALSE(client().HasSessionToken());
  ASSERT_EQ(client().Login("admin", password.c_str()), 0);
  EXPECT_NE(lastRequest().find("\r\n\r\n{\"UserName\":\"admin\",\"Password\":\"pa\\\"ss\\\\w:rd\"}"),
            std::string::npos);
  EXPECT_TRUE(client().HasSessionToken());
  EXPECT_TRUE(client().OwnsSession());
  EXPECT_EQ(client().GetSessionLocation(), "/redfish/v1/SessionService/Sessions/1/");
  EXPECT_EQ(sim().control("rest-sessions"), "ok 1");
  EXPECT_EQ(client().Login("admin", password.c_str()), QORVASRV_E_NOT_SUPPORTED);  // already logged in

  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  EXPECT_NE(lastRequest().find("\r\nX-Auth-Token: "), std::string::npos);

  EXPECT_EQ(client().Logout(), 0);
  EXPECT_FALSE(client().HasSessionToken());
  EXPECT_TRUE(client().GetSessionLocation().empty());
  EXPECT_EQ(sim().control("rest-sessions"), "ok 0");
  EXPECT_EQ(get("/redfish/v1/Things/1/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 401);
  EXPECT_EQ(client().Logout(), 0);  // nothing to end

  // A client that made its session deletes it when it goes away.
  const std::string joined = "admin:" + password;  // split at the first ':'
  ASSERT_EQ(client().Login(joined.c_str()), 0);
  EXPECT_EQ(sim().control("rest-sessions"), "ok 1");
  m_client.reset();
  EXPECT_EQ(sim().control("rest-sessions"), "ok 0");
}

TEST_F(RestClientTest, UnauthorizedRequestLeavesTheReplyAndARenewedSessionWorks) {
  startWith();
  ASSERT_TRUE(sim().controlOk("rest-account admin secret"));
  ASSERT_TRUE(sim().controlOk("rest-auth on"));
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));
  ASSERT_EQ(client().Login("admin", "secret"), 0);

  // The session expires on the controller: 401 with the controller's body.
  ASSERT_TRUE(sim().controlOk("rest-clear"));
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));
  redfish::Response response;
  EXPECT_EQ(get("/redfish/v1/Things/1/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.result, QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 401);
  EXPECT_EQ(errorMessageId(response.body), "Base.1.0.NoValidSession");
  EXPECT_TRUE(client().HasSessionToken());  // the caller decides to renew

  // Renewal as the REST session does it: reset, transport again, login.
  client().Reset();
  EXPECT_FALSE(client().HasTransport());
  EXPECT_EQ(client().Login("admin", "secret"), QORVASRV_E_NOT_CONNECTED);
  ASSERT_EQ(client().UseLocalServer(m_channel.get()), 0);
  ASSERT_EQ(client().Login("admin", "secret"), 0);
  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  EXPECT_EQ(response.body, "{\"Id\":\"1\"}");
}

TEST_F(RestClientTest, EveryHttpErrorStatusGivesTheHttpErrorCodeWithTheReply) {
  startWith();
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));
  for (int status : {300, 400, 401, 403, 404, 405, 409, 412, 415, 500, 501, 503}) {
    ASSERT_TRUE(sim().controlOk("rest-status " + std::to_string(status) + " path=/redfish/v1/Things/1/"));
    redfish::Response response;
    EXPECT_EQ(get("/redfish/v1/Things/1/", response), QORVASRV_E_HTTP_ERROR) << status;
    EXPECT_EQ(client().GetResult(), QORVASRV_E_HTTP_ERROR) << status;
    EXPECT_EQ(response.statusCode, status);
    EXPECT_EQ(errorMessageId(response.body), "Base.1.0.GeneralError") << status;
  }
  // Statuses the service gives by itself.
  struct Case {
    const char *method;
    std::string path, body;
    const char *ifMatch, *contentType;
    int status;
    const char *messageId;
  };
  const Case cases[] = {
      {"GET", "/redfish/v1/Nothing/", "", nullptr, nullptr, 404, "Base.1.0.ResourceMissingAtURI"},
      {"PATCH", "/redfish/v1/Nothing/", "{\"a\":1}", nullptr, nullptr, 404, "Base.1.0.ResourceMissingAtURI"},
      {"DELETE", "/redfish/v1/Nothing/", "", nullptr, nullptr, 404, "Base.1.0.ResourceMissingAtURI"},
      {"PUT", "/redfish/v1/Things/1/", "{\"a\":", nullptr, nullptr, 400, "Base.1.0.MalformedJSON"},
      {"PUT", "/redfish/v1/Things/1/", "[1,2]", nullptr, nullptr, 400, "Base.1.0.MalformedJSON"},
      {"PUT", "/redfish/v1/Things/1/", "{\"a\":1}", nullptr, "text/plain", 415,
       "Base.1.0.UnsupportedMediaType"},
      {"PATCH", "/redfish/v1/Things/1/", "{\"a\":1}", "W/\"999\"", nullptr, 412,
       "Base.1.0.PreconditionFailed"},
      {"OPTIONS", "/redfish/v1/Things/1/", "", nullptr, nullptr, 405, "Base.1.0.ActionNotSupported"},
  };
  for (const Case &c : cases) {
    qorvasrv::HttpHeaders headers;
    if (c.ifMatch) headers.AddHeader("If-Match", c.ifMatch, true);
    if (c.contentType) headers.AddHeader("Content-Type", c.contentType, true);
    redfish::Response response;
    EXPECT_EQ(send(c.method, c.path, c.body, response, &headers), QORVASRV_E_HTTP_ERROR)
        << c.method << " " << c.path;
    EXPECT_EQ(response.statusCode, c.status) << c.method << " " << c.path;
    EXPECT_EQ(errorMessageId(response.body), c.messageId) << c.method << " " << c.path;
  }
  EXPECT_EQ(stored("/redfish/v1/Things/1/"), "{\"Id\":\"1\"}");  // no refused write changed it
}

TEST_F(RestClientTest, MalformedRepliesFromTheControllerAreRefused) {
  startWith();
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));
  for (const vantis::test::MalformedReply &reply : vantis::test::malformedReplies()) {
    const std::string hex = reply.text.empty() ? "-" : BxoSimHarness::hex(reply.text);
    ASSERT_TRUE(sim().controlOk("rest-raw-reply " + hex)) << reply.name;
    redfish::Response response;
    response.body = "stale";
    EXPECT_EQ(get("/redfish/v1/Things/1/", response), QORVASRV_E_INVALID_DATA_FORMAT) << reply.name;
    EXPECT_EQ(response.result, QORVASRV_E_INVALID_DATA_FORMAT) << reply.name;
    EXPECT_EQ(response.statusCode, 0) << reply.name;
    EXPECT_TRUE(response.body.empty() && response.headers.empty()) << reply.name;
  }
  // The channel and the session are still fine.
  redfish::Response response;
  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  EXPECT_EQ(response.body, "{\"Id\":\"1\"}");
  EXPECT_EQ(sim().control("blob-list volatile"), "ok");
}

TEST_F(RestClientTest, PermanentRedirectToAnAbsoluteUrlIsFollowedOnce) {
  startWith();
  ASSERT_TRUE(seed("/redfish/v1/x/", "{\"Id\":\"x\"}"));
  ASSERT_TRUE(
      sim().controlOk("rest-status 308 path=/redfish/v1/old/ location=https://127.0.0.1/redfish/v1/x/"));
  redfish::Response response;
  ASSERT_EQ(get("/redfish/v1/old/", response), 0);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "{\"Id\":\"x\"}");
  EXPECT_EQ(lastRequest().rfind("GET /redfish/v1/x/ HTTP/1.1\r\n", 0), 0u);

  // A Location holding only the path is not followed.
  ASSERT_TRUE(sim().controlOk("rest-status 308 path=/redfish/v1/old/ location=/redfish/v1/x/"));
  EXPECT_EQ(get("/redfish/v1/old/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 308);
  // Only one redirect: a second 308 is the caller's.
  ASSERT_TRUE(sim().controlOk("rest-status 308 count=2 location=https://127.0.0.1/redfish/v1/x/"));
  EXPECT_EQ(get("/redfish/v1/old/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 308);
}

TEST_F(RestClientTest, BodiesGetLineEndsAndTypeOnlyWhenTheCallerNamedNone) {
  startWith();
  redfish::Response response;
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/1/", "{\n\"a\":1\n}", response), 0);
  std::string text = lastRequest();
  EXPECT_NE(text.find("\r\nContent-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 11), "{\r\n\"a\":1\r\n}");
  EXPECT_EQ(stored("/redfish/v1/Things/1/"), "{\r\n\"a\":1\r\n}");

  qorvasrv::HttpHeaders typed;
  typed.AddHeader("Content-Type", "application/json; charset=utf-8", true);
  typed.AddHeader("Accept", "text/html", true);
  typed.AddHeader("Accept-Encoding", "gzip", true);
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/1/", "{\n\"a\":2\n}", response, &typed), 0);
  text = lastRequest();
  EXPECT_NE(text.find("\r\nContent-Length: 9\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "{\n\"a\":2\n}");
  EXPECT_NE(text.find("\r\nAccept: */*\r\n"), std::string::npos);            // replaced
  EXPECT_NE(text.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos);  // kept
  EXPECT_EQ(text.find("application/json\r\n"), std::string::npos);           // the caller's type only

  // Without OData-Version when asked, with the default headers merged first.
  client().SetOmitODataVersion(true);
  client().DefaultHeaders().AddHeader("X-DRAL-RIS-PROVIDER-ID", "VANTIS-PROVIDER", true);
  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  text = lastRequest();
  EXPECT_EQ(text.find("OData-Version"), std::string::npos);
  EXPECT_NE(text.find("\r\nX-DRAL-RIS-PROVIDER-ID: VANTIS-PROVIDER\r\n"), std::string::npos);
}

TEST_F(RestClientTest, ResourceVerbsKeepMemberOrderAndChangeTheEtag) {
  startWith();
  redfish::Response response;
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/1/", "{\"z\":1,\"b\":{\"x\":1},\"a\":[1]}", response), 0);
  const std::string firstEtag = response.headers.GetHeader("ETag");
  ASSERT_FALSE(firstEtag.empty());

  qorvasrv::HttpHeaders condition;
  condition.AddHeader("If-Match", firstEtag.c_str(), true);
  // A partial update: nested objects merge, the rest keeps its order.
  ASSERT_EQ(send("PATCH", "/redfish/v1/Things/1/", "{\"b\":{\"y\":2},\"c\":null}", response, &condition), 0);
  EXPECT_EQ(response.body, "{\"z\":1,\"b\":{\"x\":1,\"y\":2},\"a\":[1],\"c\":null}");
  EXPECT_NE(response.headers.GetHeader("ETag"), firstEtag);
  // The old ETag no longer matches.
  EXPECT_EQ(send("PATCH", "/redfish/v1/Things/1/", "{\"z\":2}", response, &condition), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 412);

  // POST adds members to a collection, which lists them or expands them.
  ASSERT_EQ(send("POST", "/redfish/v1/Providers/", "{\"Name\":\"one\"}", response), 0);
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.headers.GetHeader("Location"), "/redfish/v1/Providers/1/");
  EXPECT_EQ(response.body, "{\"Name\":\"one\",\"@odata.id\":\"/redfish/v1/Providers/1/\"}");
  ASSERT_EQ(send("POST", "/redfish/v1/Providers/", "{\"Name\":\"two\"}", response), 0);
  EXPECT_EQ(response.headers.GetHeader("Location"), "/redfish/v1/Providers/2/");
  ASSERT_EQ(get("/redfish/v1/Providers/", response), 0);
  EXPECT_EQ(response.body,
            "{\"@odata.id\":\"/redfish/v1/Providers/\",\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":"
            "\"/redfish/v1/Providers/1/\"},{\"@odata.id\":\"/redfish/v1/Providers/2/\"}]}");
  ASSERT_EQ(get("/redfish/v1/Providers/?$expand=.", response), 0);
  // The library's strings say "not found" with their own npos.
  EXPECT_NE(response.body.find("{\"Name\":\"two\",\"@odata.id\":\"/redfish/v1/Providers/2/\"}"), ustl::npos);

  // DELETE answers 204, which is success, and takes what lies below.
  ASSERT_EQ(send("DELETE", "/redfish/v1/Providers/1/", "", response), 0);
  EXPECT_EQ(response.statusCode, 204);
  EXPECT_TRUE(response.body.empty());
  ASSERT_EQ(send("DELETE", "/redfish/v1/Providers/", "", response), 0);
  EXPECT_EQ(get("/redfish/v1/Providers/2/", response), QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.statusCode, 404);

  // The store survives a restart of the controller.
  ASSERT_TRUE(sim().restart());
  EXPECT_EQ(stored("/redfish/v1/Things/1/"), "{\"z\":1,\"b\":{\"x\":1,\"y\":2},\"a\":[1],\"c\":null}");
}

TEST_F(RestClientTest, MisuseIsRefusedWithoutReachingTheController) {
  startWith();
  redfish::Client bare;
  redfish::Response response;
  EXPECT_EQ(bare.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &response),
            QORVASRV_E_NOT_CONNECTED);
  EXPECT_EQ(bare.Login("admin", "x"), QORVASRV_E_NOT_CONNECTED);
  EXPECT_EQ(bare.Logout(), QORVASRV_E_NOT_CONNECTED);
  EXPECT_EQ(bare.UseLocalServer(nullptr), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().UseLocalServer(m_channel.get()), QORVASRV_E_NOT_SUPPORTED);

  const std::size_t before = sim().journal().size();
  const char body[] = "{}";
  EXPECT_EQ(client().Transaction(nullptr, "/x", nullptr, nullptr, 0, &response),
            QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Transaction("GET", "", nullptr, nullptr, 0, &response), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Transaction("PUT", "/x", nullptr, body, 0, &response), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Transaction("PUT", "/x", nullptr, nullptr, 2, &response), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Transaction(nullptr, &response), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Login(static_cast<const QORVASRV_CREDENTIALS *>(nullptr)), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Login("", "x"), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().Login("no-colon"), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(client().UseAuthToken("token", ""), QORVASRV_E_INVALID_PARAMETER);
  EXPECT_EQ(sim().journal().size(), before);

  // An adopted token goes with every request but is not the client's to delete.
  ASSERT_EQ(client().UseAuthToken("adopted-token", nullptr), 0);
  EXPECT_FALSE(client().OwnsSession());
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/1/", "{}", response), 0);
  EXPECT_NE(lastRequest().find("\r\nX-Auth-Token: adopted-token\r\n"), std::string::npos);
  EXPECT_EQ(client().Logout(), QORVASRV_E_NOT_SUPPORTED);  // no location to delete
  EXPECT_FALSE(client().HasSessionToken());
  EXPECT_STREQ(redfish::GetErrorMessage(1), "UNKNOWN");

  // A login reply without a token is a login all the same, with no session held.
  const std::string created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(sim().controlOk("rest-raw-reply " + BxoSimHarness::hex(created)));
  EXPECT_EQ(client().Login("us\"er", "pw"), 0);
  EXPECT_NE(lastRequest().find("{\"UserName\":\"us\\\"er\",\"Password\":\"pw\"}"), std::string::npos);
  EXPECT_FALSE(client().HasSessionToken());
  EXPECT_TRUE(client().GetSessionLocation().empty());
}

// A controller that requires channel security (generation 5, high
// security): the channel logs in with the credentials the client was given,
// and its session token serves as the REST token.
TEST_F(RestClientTest, ChannelLoginUsesTheLatestCredentialsAndItsTokenServesRest) {
  const std::string users = vantis::pathRoot() + "/sim-users";
  vantis::test::writeFile(users, "admin s3cret\n");
  startWith({"--generation", "5", "--security-state", "4", "--users", users});
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));

  // The old password is refused by the channel login.
  EXPECT_EQ(client().Login("admin", "old-password"), QORVASRV_E_ACCESS_DENIED);
  EXPECT_FALSE(client().HasSessionToken());

  // The password changes in the same process; renewal as the REST session
  // does it (client reset, a new channel handle, transport, login) must
  // reach the channel with the new credentials, not the ones it held.
  client().Reset();
  ASSERT_EQ(m_channel->Close(), 0);
  ASSERT_EQ(m_channel->Create(0), 0);
  ASSERT_EQ(client().UseLocalServer(m_channel.get()), 0);
  ASSERT_EQ(client().Login("admin", "s3cret"), 0);
  EXPECT_TRUE(client().HasSessionToken());
  EXPECT_FALSE(client().OwnsSession());  // the channel's session, not a REST one
  EXPECT_EQ(sim().control("rest-sessions"), "ok 0");

  redfish::Response response;
  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  EXPECT_EQ(response.body, "{\"Id\":\"1\"}");
  // Large texts both ways on the encrypted channel, whose packets hold less.
  const std::string large = bigDocument(30000, 's');
  ASSERT_EQ(send("PUT", "/redfish/v1/Things/2/", large, response), 0);
  ASSERT_EQ(get("/redfish/v1/Things/2/", response), 0);
  EXPECT_EQ(response.body, large);
  // A channel-key session has no location: logout only forgets the token.
  EXPECT_EQ(client().Logout(), QORVASRV_E_NOT_SUPPORTED);
  EXPECT_FALSE(client().HasSessionToken());
  EXPECT_TRUE(client().GetSessionLocation().empty());
}

// The channel's session key, as the REST token a request carries.
std::string channelKey(PASK::Channel &channel) {
  char key[64] = {};
  std::uint32_t length = sizeof key;
  if (PaskGetSessionKey(channel.handle, key, &length) != 0) return std::string();
  return std::string(key, length);
}

// A lost reply makes the command layer reset the channel, which logs in
// again under a new session key, and repeat the request: the token taken
// from the channel follows the new key, for that request and the later ones.
TEST_F(RestClientTest, TheChannelTokenFollowsTheChannelAcrossAReset) {
  const std::string users = vantis::pathRoot() + "/sim-users";
  vantis::test::writeFile(users, "admin s3cret\n");
  startWith({"--generation", "5", "--security-state", "4", "--users", users});
  ASSERT_TRUE(seed("/redfish/v1/Things/1/", "{\"Id\":\"1\"}"));
  ASSERT_EQ(client().Login("admin", "s3cret"), 0);
  redfish::Response response;
  ASSERT_EQ(get("/redfish/v1/Things/1/", response), 0);
  const std::string before = channelKey(*m_channel);
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(sim().controlOk("journal-clear"));
  ASSERT_TRUE(sim().injectFault("drop count=1 command=0x011C sub=7"));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(get("/redfish/v1/Things/1/", response), 0);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "{\"Id\":\"1\"}");
  }
  const std::string current = channelKey(*m_channel);
  EXPECT_NE(current, before);
  EXPECT_NE(lastRequest().find("X-Auth-Token: " + current + "\r\n"), std::string::npos) << lastRequest();

  // The lost transfer, then the channel's second login, then the repeat.
  std::vector<std::string> order;
  for (const std::string &line : sim().journal()) {
    const std::string command = BxoSimHarness::jsonField(line, "command");
    if (command == "120" && BxoSimHarness::jsonField(line, "sub") == "0") order.push_back("login");
    if (command == "284" && BxoSimHarness::jsonField(line, "sub") == "7")
      order.push_back(BxoSimHarness::jsonField(line, "fault") == "drop" ? "lost" : "rest");
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"lost", "login", "rest"}));
}

TEST_F(RestClientTest, ControllerFailuresBecomeLibraryCodes) {
  startWith();
  redfish::Response response;
  // The controller refuses the transfer itself: a BLOB-level failure.
  ASSERT_TRUE(sim().injectFault("status count=1 command=0x011C sub=7 param=204"));
  EXPECT_EQ(get("/redfish/v1/", response), QORVASRV_E_FAIL);
  // The controller goes away: a channel error, never success or a parse error.
  ASSERT_TRUE(sim().stop());
  const int result = get("/redfish/v1/", response);
  EXPECT_LT(result, 0);
  EXPECT_NE(result, QORVASRV_E_INVALID_DATA_FORMAT);
  EXPECT_NE(result, QORVASRV_E_HTTP_ERROR);
  EXPECT_EQ(response.result, result);
}

}  // namespace
