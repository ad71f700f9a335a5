#pragma once
// The library's HTTP/1.1 client over a NetSocket: one connection to one
// server, opened at the first request and kept while replies say
// "Keep-Alive"; a request and its response alternate strictly. Replies are
// read from the stream: a status line, header lines, then a body framed by
// chunked transfer coding or by Content-Length.
//
// Operations return 0 or a library code (qorvasrv/RetCode.h): -3 malformed
// reply or unsupported scheme, -4 crypto back end missing, -6 no host, -7
// connection or handshake failure, -8 undecodable credentials, -11 not
// connected, -13 socket I/O failure, -20 request and response out of order.
// A failed send or receive closes the connection, so the next request
// reconnects.

#include <cstdint>
#include <memory>

#include "qorvasrv/HTTP.h"
#include "qorvasrv/URL.h"

struct QORVASRV_CREDENTIALS;

namespace qorvasrv {

// The longest status or header line read from a reply (without its line end).
constexpr std::size_t kHttpClientMaxLine = 4095;

class HttpClient {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int UseCredentials(const QORVASRV_CREDENTIALS *credentials) = 0;
    virtual int Connect(const URL &url) = 0;
    virtual int Close() = 0;
    virtual int AddRequestHeader(const char *name, const char *value) = 0;
    virtual int SendRequest(const HttpRequest &request) = 0;
    virtual int ReceiveResponse(HttpResponse &response) = 0;
    virtual bool IsConnectionOpen() const = 0;
  };

  // Loads the crypto back end; without it every operation gives -4.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // Releases the loaded credentials and processes the record into them
  // (null: none). Public-key credentials give the TLS client certificate;
  // user name and password go as Basic authorization; a session token as
  // X-Auth-Token.
  int UseCredentials(const QORVASRV_CREDENTIALS *credentials);
  // Takes the server from the URL ("https" or no scheme: TLS, "http":
  // plain); no traffic yet. A user name in the URL becomes the credentials.
  int Connect(const URL &url);
  int Close();
  // Adds or replaces a header sent with every request.
  int AddRequestHeader(const char *name, const char *value);
  int SendRequest(const HttpRequest &request);
  int ReceiveResponse(HttpResponse &response);

  // True while the connection to the server is open (kept alive).
  bool IsConnectionOpen() const;
  int GetLastResult() const { return m_lastResult; }
  // The network transport records its transaction results here.
  void SetLastResult(int result) { m_lastResult = result; }

 private:
  int Store(int result) { return m_lastResult = result; }

  std::unique_ptr<ImplBase> mp_impl;
  std::int32_t m_lastResult = 0;
};

}  // namespace qorvasrv
