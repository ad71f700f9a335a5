// How the HTTP client reads replies from the stream, against a scripted
// peer on 127.0.0.1 (plain HTTP, so that each reply's bytes are exactly
// the script's): framing by Content-Length and chunks, malformed replies,
// replies cut short, and a peer that never answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "qorvasrv/HTTPNet.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/RetCode.h"

namespace {

using qorvasrv::HttpClient;
using qorvasrv::HttpRequest;
using qorvasrv::HttpResponse;

// Accepts one connection and, for each reply of the script, reads one
// request's header block and writes the reply; then closes.
class ScriptedPeer {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back, so tests
  // running side by side do not collide. The socket is already listening when the constructor
  // returns, so a client may connect before Serve reaches accept. With answer false no thread is
  // started: a connection is completed by the kernel and then stays in the queue, unread.
  explicit ScriptedPeer(std::vector<std::string> replies, bool answer = true)
      : m_replies(std::move(replies)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(m_fd, 1) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
      m_port = ntohs(address.sin_port);
    if (answer) m_thread = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a Serve still blocked in accept, for instance when the client never
  // connected; without it the join would hang. The descriptor is closed only after the join, so
  // its number cannot be reused while the thread may still call accept on it.
  ~ScriptedPeer() {
    shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  // Takes a single connection for the whole script, so a client that reconnects between requests
  // gets no further reply.
  void Serve() {
    const int connection = accept(m_fd, nullptr, nullptr);
    if (connection < 0) return;
    for (const std::string &reply : m_replies) {
      // Reading one byte at a time stops exactly after the blank line, so no byte of a following
      // request is swallowed. A request body would not be skipped, which is why the tests here
      // send only GET.
      std::string request;
      char c;
      while (request.find("\r\n\r\n") == std::string::npos && read(connection, &c, 1) == 1) request += c;
      // An empty reply sends zero bytes, which is no error, so the client sees just the close
      // below. MSG_NOSIGNAL turns a client that has already hung up into a failed send instead of
      // a SIGPIPE that would end the test process.
      if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    // The close gives the client its end of stream, which the cut-short cases depend on: with the
    // connection left open they would wait for the time limit instead.
    close(connection);
  }

  int m_fd = -1;
  // Stays 0 if bind, listen or getsockname fails.
  int m_port = 0;
  std::vector<std::string> m_replies;
  // Its function captures this, so the peer must stay where it was built; the thread member also
  // keeps the class from being copied.
  std::thread m_thread;
};

HttpRequest get(const char *path) {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  return request;
}

// The ASSERT macros return from the enclosing function, so this helper has to be void, and a
// failure here ends the helper but not the calling test. Connect is expected to succeed even for a
// port where nobody listens; SendRequest is what reports a failed connection.
void connectPlain(HttpClient &client, int port) {
  qorvasrv::URL url;
  ASSERT_TRUE(url.Parse(("http://127.0.0.1:" + std::to_string(port)).c_str()));
  ASSERT_EQ(client.Connect(url), QORVASRV_OK);
}

TEST(HttpRepliesTest, FramingTable) {
  // A failing case expects status 0 and an empty body, even where the status line itself was good.
  struct Case {
    const char *name;
    std::string reply;
    int result;
    int status;
    std::string body;
  };
  const std::string keep = "Connection: Keep-Alive\r\n";
  // Chunk sizes are hexadecimal: 1A is 1 * 16 + 10 = 26, so that body is 5 + 26 = 31 bytes, with
  // the chunk extension and the trailer left out. A stream that ends inside the headers is a
  // format error, while one that ends before its first byte or inside the body is an I/O error.
  const Case cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", QORVASRV_OK, 200, "hello"},
      {"no length, no chunks", "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nignored", QORVASRV_OK, 200, ""},
      {"two chunks and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1A\r\n" +
           std::string(26, 'x') + "\r\n0\r\nX-Trailer: t\r\n\r\n",
       QORVASRV_OK, 200, "hello" + std::string(26, 'x')},
      {"HTTP/1.0 status line", "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", QORVASRV_OK, 404,
       "{}"},
      {"LF line ends", "HTTP/1.1 201  Created  \nContent-Length: 1\n\nz", QORVASRV_OK, 201, "z"},
      {"204 ignores its length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", QORVASRV_OK, 204,
       ""},
      {"HTTP/2 status line", "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT, 0,
       ""},
      {"status out of range", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT,
       0, ""},
      {"status not a number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT,
       0, ""},
      {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"header with empty name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"header line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", QORVASRV_E_IO_ERROR, 0, ""},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       QORVASRV_E_IO_ERROR, 0, ""},
      {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Le", QORVASRV_E_INVALID_DATA_FORMAT, 0, ""},
      {"nothing at all", "", QORVASRV_E_IO_ERROR, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own peer and client, so bytes left unread by one reply cannot reach the
    // next. The client is declared later and so is destroyed first.
    ScriptedPeer peer({c.reply});
    HttpClient client;
    connectPlain(client, peer.Port());
    ASSERT_EQ(client.SendRequest(get("/x")), QORVASRV_OK);
    HttpResponse response;
    EXPECT_EQ(client.ReceiveResponse(response), c.result);
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.body, c.body);
    // No "Connection: Keep-Alive" in any of these, or a failure: closed.
    EXPECT_FALSE(client.IsConnectionOpen());
  }
}

// The three spellings of the header value check that it is compared without regard to case. The
// chunked reply stands in the middle because its closing blank line must be consumed too, or it
// would be read as the start of the third reply.
TEST(HttpRepliesTest, KeepAliveRepliesShareTheConnection) {
  ScriptedPeer peer(
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na",
       "HTTP/1.1 200 OK\r\nConnection: KEEP-ALIVE\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nc"});
  HttpClient client;
  connectPlain(client, peer.Port());
  for (const char *expected : {"a", "b", "c"}) {
    ASSERT_EQ(client.SendRequest(get("/x")), QORVASRV_OK);
    HttpResponse response;
    ASSERT_EQ(client.ReceiveResponse(response), QORVASRV_OK);
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(response.statusText, "OK");
    // The peer closes right after its last reply, yet the client still counts the connection as
    // open, since that reply was complete and asked for keep-alive.
    EXPECT_TRUE(client.IsConnectionOpen());
  }
}

TEST(HttpRepliesTest, SilentPeerTimesOut) {
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "600");  // the 60-second limit takes 100 ms
  ScriptedPeer peer({}, false);  // the connection waits in the backlog, never answered
  HttpClient client;
  connectPlain(client, peer.Port());
  // Sending succeeds although nobody accepts, because the kernel finishes the handshake and
  // buffers the request; only the wait for the reply runs into the limit.
  ASSERT_EQ(client.SendRequest(get("/x")), QORVASRV_OK);
  HttpResponse response;
  EXPECT_EQ(client.ReceiveResponse(response), QORVASRV_E_IO_ERROR);
  EXPECT_FALSE(client.IsConnectionOpen());
}

TEST(HttpRepliesTest, ConnectionThatIsNeverAcceptedTimesOut) {
  // A listener whose accept queue is full drops further connection requests,
  // as a host that does not answer would.
  ScriptedPeer peer({}, false);
  std::vector<int> queued;
  std::string failure;
  // The peer listens with a backlog of 1, so the queue is full after a few connections and the
  // next attempt times out. Eight only bounds the loop on a system that never fills the queue.
  for (int i = 0; i < 8; ++i) {
    const int fd = qorvasrv::ConnectTcp("127.0.0.1", peer.Port(), 200, &failure);
    if (fd < 0) break;
    queued.push_back(fd);
  }
  EXPECT_LT(queued.size(), 8u) << "the accept queue never filled";
  EXPECT_EQ(failure, std::strerror(ETIMEDOUT));
  // Set after the queue is full, so the attempts above run without this scale.
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "100");  // the 10-second limit takes 100 ms
  HttpClient client;
  connectPlain(client, peer.Port());
  EXPECT_EQ(client.SendRequest(get("/x")), QORVASRV_E_CANT_CONNECT);
  for (const int fd : queued) close(fd);
}

TEST(HttpRepliesTest, NothingListeningIsACannotConnect) {
  int port = 0;
  {
    // This peer only finds out a free port; once it is destroyed the port has no listener and a
    // connection to it is refused.
    ScriptedPeer closed({}, false);
    port = closed.Port();
  }
  HttpClient client;
  connectPlain(client, port);
  EXPECT_EQ(client.SendRequest(get("/x")), QORVASRV_E_CANT_CONNECT);
  EXPECT_EQ(client.GetLastResult(), QORVASRV_E_CANT_CONNECT);
  // A URL that was never parsed has no host, and Connect itself refuses it.
  qorvasrv::URL noHost;
  EXPECT_EQ(client.Connect(noHost), QORVASRV_E_INVALID_SERVER_NAME);
}

}  // namespace
