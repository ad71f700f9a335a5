/*
 * The server is started and its JSON files are written once per suite; each test then installs the
 * trust settings and log handler, and puts the defaults back afterwards. A test normally calls
 * ConnectTo and then Exchange on the same client. Log messages travel through collectLog into
 * g_log, where logHas searches them, and member picks values out of the JSON that the server
 * returns.
 */
#pragma once
// The fixture of the network tests: one nginx (HttpsTestServer.h) for the
// whole suite with the resources below, CA 1 as the trust anchor, and the
// library's administrator log collected per test.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "HttpsTestServer.h"
#include "qorvasrv/HTTPNet.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/RetCode.h"

namespace nettest {

using qorvasrv::HttpClient;
using qorvasrv::HttpRequest;
using qorvasrv::HttpResponse;

// Locations with "=" match the exact path and win over the /redfish/ prefix, which serves files.
// Rewriting a body with sub_filter changes its length, so nginx drops Content-Length and sends the
// reply chunked. The session path gives out the token on POST, and the ABC path demands that same
// token, so the two strings must stay equal.
inline const char *const kLocations = R"(
    location /redfish/ { }
    location /chunked/ { sub_filter_types *; sub_filter 'Name' 'Title'; sub_filter_once off; }
    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }
    location /echo/ {
      return 200 '{"method":"$request_method","connection":"$connection","length":"$http_content_length","type":"$http_content_type","auth":"$http_authorization"}';
    }
    location /close/ { keepalive_timeout 0; return 200 '{"connection":"$connection"}'; }
    location = /redfish/v1/SessionService/Sessions/ {
      if ($request_method != POST) { return 405; }
      add_header X-Auth-Token "token-for-test";
      add_header Location "https://127.0.0.1/redfish/v1/SessionService/Sessions/ABC";
      return 201 '{"Id":"ABC"}';
    }
    location = /html/login_cert.html {
      if ($ssl_client_verify != SUCCESS) { return 401; }
      add_header X-Auth-Token "cert-token";
      add_header Location "https://127.0.0.1/redfish/v1/SessionService/Sessions/CertABC/";
      return 200 '<html>$ssl_client_s_dn</html>';
    }
    location = /redfish/v1/SessionService/Sessions/ABC {
      if ($http_x_auth_token != "token-for-test") { return 401; }
      if ($request_method = DELETE) { return 204; }
      return 200 '{"Id":"ABC","token":"$http_x_auth_token"}';
    }
)";

// Guards g_log. It is not recursive, so calling logHas while holding it would deadlock.
inline std::mutex g_logLock;
inline std::vector<std::string> g_log;

inline void collectLog(unsigned level, const char *message) {
  const std::lock_guard<std::mutex> lock(g_logLock);
  // Stored as level, blank, message, so a test can search for the level too.
  g_log.push_back(std::to_string(level) + " " + message);
}

// Plain substring search: "3 open" also matches a line that starts with "13 open".
inline bool logHas(const std::string &part) {
  const std::lock_guard<std::mutex> lock(g_logLock);
  for (const std::string &line : g_log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The value of a "name":"value" member of a flat JSON text.
inline std::string member(const std::string &json, const std::string &name) {
  // The key includes the opening quote of the value, so a number or a blank after the colon is not
  // found and gives an empty text, just like a missing member.
  const std::string key = "\"" + name + "\":\"";
  const std::size_t start = json.find(key);
  if (start == std::string::npos) return "";
  const std::size_t end = json.find('"', start + key.size());
  // For {"length":"12"} the key is 10 characters at position 1 and the closing quote is at 13,
  // which leaves 13 - 1 - 10 = 2 characters. An escaped quote would end the value early.
  return json.substr(start + key.size(), end - start - key.size());
}

class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new vantis::test::HttpsTestServer();
    // Only kept here; SetUp asserts on it, so each test fails with the reason instead of running
    // without a server.
    s_startProblem = s_server->Start(kLocations);
    std::string big = "{\"Members\":[";
    // About 83 kB with 4000 occurrences of "Name", each of which the /chunked/ location rewrites.
    for (int i = 0; i < 4000; ++i)
      big += std::string(i == 0 ? "" : ",") + "{\"Name\":\"item " + std::to_string(i) + "\"}";
    big += "]}";
    vantis::test::writeFile(s_server->Www("chunked/list.json"), big);
    vantis::test::writeFile(s_server->Www("redfish/v1/index.json"),
                            "{\"Name\":\"Service root\",\"Id\":\"RootService\"}");
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(s_startProblem, "");
    qorvasrv::TlsTrustSettings trust;
    trust.caFile = s_server->Ca1();
    qorvasrv::SetTlsTrustSettings(trust);
    qorvasrv::SetNetLogHandler(collectLog);
    const std::lock_guard<std::mutex> lock(g_logLock);
    g_log.clear();
  }
  void TearDown() override {
    qorvasrv::SetNetLogHandler(nullptr);
    qorvasrv::SetTlsTrustSettings(qorvasrv::TlsTrustSettings());
  }

  static std::string Address(int port) { return "https://127.0.0.1:" + std::to_string(port); }

  // A failed ASSERT leaves only this helper, so the calling test goes on unless it checks
  // HasFatalFailure().
  static void ConnectTo(HttpClient &client, int port) {
    qorvasrv::URL url;
    ASSERT_TRUE(url.Parse(Address(port).c_str()));
    ASSERT_EQ(client.Connect(url), QORVASRV_OK);
  }

  static int Exchange(HttpClient &client, const char *method, const char *path, const std::string &body,
                      HttpResponse &response) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    const int sent = client.SendRequest(request);
    // After a failed send nothing is received and the response stays as the caller passed it.
    if (sent != QORVASRV_OK) return sent;
    return client.ReceiveResponse(response);
  }

  static inline vantis::test::HttpsTestServer *s_server = nullptr;
  static inline std::string s_startProblem;
};

}  // namespace nettest
