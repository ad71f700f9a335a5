/*
 * Accepts TLS connections on a loopback port, cuts their byte streams into HTTP requests and
 * passes these to the REST service. Control verbs start and stop it: listen() sets up the socket
 * and starts the accept thread, which starts one thread per connection running serve(). Those
 * threads share the connection list under m_mutex and watch m_stopping. stop() wakes them by
 * shutting their sockets down, joins them, and only then releases the listening socket and the TLS
 * context they use.
 */
#include "TlsListener.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "HttpText.h"
#include "Packet.h"

namespace bxosim {
namespace {

constexpr std::size_t kMaxHeaderBlock = 65536;
constexpr std::size_t kMaxBody = 64u << 20;

SSL_CTX *context(void *p) {
  return static_cast<SSL_CTX *>(p);
}

enum class ReadResult { Request, Malformed, Closed };

// A clean close, a broken connection and a TLS error all come back as false; callers treat them
// alike as the end of the stream.
bool readMore(SSL *ssl, std::string &pending) {
  char buffer[16384];
  const int got = SSL_read(ssl, buffer, sizeof buffer);
  if (got <= 0) return false;
  pending.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Reads one request: the header block up to its empty line, then the body
// framed by Content-Length or chunked. A request that cannot be framed is
// handed on as Malformed (what arrived of it), to be answered 400 and the
// connection closed; Closed: the stream ended first.
ReadResult readRequest(SSL *ssl, std::string &pending, std::string &request, HttpRequestText &head) {
  // pending outlives the call: one read may bring the end of one request and the start of the
  // next, and the surplus is where the next call begins.
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeaderBlock) {
      // The bytes that arrived go to the caller. What the swap leaves in pending does not matter,
      // as serve() ends the connection after a Malformed request.
      request.swap(pending);
      return ReadResult::Malformed;
    }
    if (!readMore(ssl, pending)) return ReadResult::Closed;
  }
  std::size_t bodyStart = 0;
  std::string error;
  if (!parseHttpHead(pending.substr(0, end + 4), head, bodyStart, error)) {
    request.swap(pending);
    return ReadResult::Malformed;
  }
  std::size_t length = 0;
  if (head.isChunked()) {
    std::string body;
    ChunkedBody state;
    // Decoding starts again at bodyStart after each read until the last chunk is there. The
    // decoded body is used only to find the end; the request is handed on with its chunks as they
    // arrived.
    while ((state = decodeChunked(pending, bodyStart, kMaxBody, body, length)) == ChunkedBody::Incomplete)
      if (pending.size() - bodyStart > kMaxBody + kMaxHeaderBlock || !readMore(ssl, pending))
        return ReadResult::Closed;
    if (state == ChunkedBody::Bad) {
      request.swap(pending);
      return ReadResult::Malformed;
    }
  } else {
    const auto declared = head.hasHeader("Content-Length") ? parseNumber(head.header("Content-Length"))
                                                           : std::optional<std::uint64_t>(0);
    // No Content-Length means an empty body. A value that is not a number, is above 64 MiB or is
    // written in hexadecimal leaves the end of the body unknown, so the request is refused.
    if (!declared || *declared > kMaxBody || head.header("Content-Length").rfind("0x", 0) == 0) {
      request.swap(pending);
      return ReadResult::Malformed;
    }
    // length counts from the start of pending, head included: a 120-byte head with Content-Length
    // 30 gives 150.
    length = bodyStart + static_cast<std::size_t>(*declared);
    while (pending.size() < length)
      if (!readMore(ssl, pending)) return ReadResult::Closed;
  }
  request = pending.substr(0, length);
  pending.erase(0, length);
  return ReadResult::Request;
}

bool writeAll(SSL *ssl, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const int written = SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done));
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

TlsListener::~TlsListener() {
  stop();
}

void TlsListener::install(Control &control) {
  control.addVerb("tls-listen", [this](const std::vector<std::string> &words) -> std::string {
    if (words.size() != 2) return "error usage: tls-listen CERTFILE KEYFILE";
    const auto certificate = percentDecode(words[0]);
    const auto key = percentDecode(words[1]);
    if (!certificate || !key) return "error bad encoding";
    return listen(*certificate, *key);
  });
  control.addVerb("tls-stop", [this](const std::vector<std::string> &) -> std::string {
    stop();
    return "ok";
  });
}

std::string TlsListener::listen(const std::string &certificate, const std::string &key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_listenFd doubles as the running flag. stop() resets it last, so a new listen is refused
  // until the old threads are gone.
  if (m_listenFd >= 0) return "error already listening";
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return "error cannot load the certificate or key";
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so the kernel picks a free one; getsockname reads it back for the
  // reply.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return "error cannot listen";
  }
  m_context = ctx;
  m_listenFd = fd;
  // An earlier stop() leaves this true, and the new accept thread would end at once if it were not
  // cleared before the start.
  m_stopping = false;
  m_acceptThread = std::thread([this] { acceptLoop(); });
  return "ok port=" + std::to_string(ntohs(address.sin_port));
}

void TlsListener::stop() {
  std::thread acceptThread;
  std::list<Connection> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listenFd < 0) return;
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    for (Connection &connection : m_connections)
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    acceptThread = std::move(m_acceptThread);
  }
  // Joined without the lock, because the accept thread and the ending connection threads need it
  // to finish. Once the accept thread is gone, no connection can be added, so the list taken next
  // is complete.
  if (acceptThread.joinable()) acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // splice moves the list nodes without relocating them, so the references held by running
    // serve() threads stay valid.
    connections.splice(connections.end(), m_connections);
  }
  for (Connection &connection : connections)
    if (connection.thread.joinable()) connection.thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  ::close(m_listenFd);
  m_listenFd = -1;
  SSL_CTX_free(context(m_context));
  m_context = nullptr;
}

// The caller holds m_mutex. done is set under that same lock as the last step of serve(), so these
// joins do not wait for a thread that still needs it.
void TlsListener::reapFinished() {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = m_connections.erase(it);
  }
}

void TlsListener::acceptLoop() {
  while (!m_stopping) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal only interrupts the wait. The shutdown in stop() makes accept4 fail with another
      // error, which ends the loop.
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    reapFinished();
    // stop() may have walked the list between accept4 and the lock. A connection added now would
    // miss its shutdown, and the join could wait on it without end.
    if (m_stopping) {
      ::close(fd);
      return;
    }
    m_connections.emplace_back();
    // The thread keeps this reference, which needs a container whose elements stay put when others
    // are added or erased.
    Connection &connection = m_connections.back();
    connection.fd = fd;
    const int id = m_nextId++;
    connection.thread = std::thread([this, &connection, id] { serve(connection, id); });
  }
}

void TlsListener::serve(Connection &connection, int id) {
  SSL *ssl = SSL_new(context(m_context));
  if (ssl != nullptr && SSL_set_fd(ssl, connection.fd) == 1 && SSL_accept(ssl) == 1) {
    ChannelContext channel;
    channel.connectionId = 100000 + id;  // apart from the channel connections
    std::string pending, request;
    HttpRequestText head;
    for (;;) {
      if (m_stopping) break;
      const ReadResult result = readRequest(ssl, pending, request, head);
      if (result == ReadResult::Closed) break;
      // Only a request that was framed properly may be followed by another; after a malformed one
      // the start of the next is unknown.
      const bool keepAlive = result == ReadResult::Request && head.keepsConnection();
      std::string reply = m_rest.serve(request, channel);
      const std::size_t firstLine = reply.find("\r\n");
      // The header goes right after the status line: for "HTTP/1.1 200 OK" the line end is at 15
      // and the insertion at 17.
      if (firstLine != std::string::npos)
        reply.insert(firstLine + 2, keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n");
      if (!writeAll(ssl, reply) || !keepAlive) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
  // Under the lock, so that stop() never shuts down a number reused since.
  std::lock_guard<std::mutex> lock(m_mutex);
  ::close(connection.fd);
  connection.fd = -1;
  connection.done = true;
}

}  // namespace bxosim
