#include "TlsListener.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bxosim {
namespace {

constexpr std::size_t kMaxHeaderBlock = 65536;
constexpr std::size_t kMaxBody = 64u << 20;

SSL_CTX *context(void *p) {
  return static_cast<SSL_CTX *>(p);
}

// Reads until the header block's empty line, then the Content-Length body;
// false at the end of the stream or on a malformed request.
bool readRequest(SSL *ssl, std::string &pending, std::string &request) {
  std::size_t end;
  char buffer[16384];
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeaderBlock) return false;
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t length = 0;
  const std::string head = pending.substr(0, end + 2);
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t next = head.find("\r\n", line);
    const std::string text = head.substr(line, next - line);
    if (text.size() > 15 && strncasecmp(text.c_str(), "Content-Length:", 15) == 0) {
      errno = 0;
      char *stop = nullptr;
      const unsigned long long value = std::strtoull(text.c_str() + 15, &stop, 10);
      if (errno != 0 || stop == text.c_str() + 15 || value > kMaxBody) return false;
      length = static_cast<std::size_t>(value);
    }
    line = next + 2;
  }
  while (pending.size() < end + 4 + length) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  request = pending.substr(0, end + 4 + length);
  pending.erase(0, end + 4 + length);
  return true;
}

bool wantsKeepAlive(const std::string &request) {
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t next = head.find("\r\n", line);
    const std::string text = head.substr(line, next - line);
    if (strncasecmp(text.c_str(), "Connection:", 11) == 0) {
      std::size_t value = 11;
      while (value < text.size() && text[value] == ' ') ++value;
      return strcasecmp(text.c_str() + value, "keep-alive") == 0;
    }
    line = next + 2;
  }
  return false;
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
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return "error cannot listen";
  }
  m_context = ctx;
  m_listenFd = fd;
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
  if (acceptThread.joinable()) acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    reapFinished();
    if (m_stopping) {
      ::close(fd);
      return;
    }
    m_connections.emplace_back();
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
    while (!m_stopping && readRequest(ssl, pending, request)) {
      const bool keepAlive = wantsKeepAlive(request);
      std::string reply = m_rest.serve(request, channel);
      const std::size_t firstLine = reply.find("\r\n");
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
