#pragma once
// The REST service over HTTPS on 127.0.0.1, for tests of the host's network
// transport: HTTP/1.1 requests arrive on TLS connections, are handed to the
// same REST service that answers the BLOB-store transfers, and their replies
// go back on the connection. A connection stays open as HTTP/1.1 has it
// (until a request says "Connection: close"); HTTP/1.0 requests close it
// unless they ask for keep-alive. Request bodies come framed by
// Content-Length or chunked.
//
// Control requests (words percent-encoded):
//   tls-listen CERTFILE KEYFILE   -> ok port=N   (a free port of 127.0.0.1)
//   tls-stop

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "Control.h"
#include "RestService.h"

namespace bxosim {

class TlsListener {
 public:
  explicit TlsListener(RestService &rest) : m_rest(rest) {}
  ~TlsListener();
  TlsListener(const TlsListener &) = delete;
  TlsListener &operator=(const TlsListener &) = delete;

  void install(Control &control);

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  std::string listen(const std::string &certificate, const std::string &key);
  void stop();
  void acceptLoop();
  void serve(Connection &connection, int id);
  void reapFinished();

  RestService &m_rest;
  std::mutex m_mutex;         // guards everything below
  void *m_context = nullptr;  // the SSL_CTX
  int m_listenFd = -1;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptThread;
  std::list<Connection> m_connections;
  int m_nextId = 1;
};

}  // namespace bxosim
