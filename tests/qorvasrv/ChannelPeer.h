#pragma once
// A scripted controller for the channel tests: listening SOCK_SEQPACKET
// sockets at the channel's device node paths under the test's path root,
// served by one thread that hands every received packet to the test's
// script and sends back what the script answers.
//
// Written from the packet layout alone (its own byte handling, nothing from
// the library), so that a layout mistake in the library is not mirrored here.
//
// The channel's security layer asks the controller's status (sequence
// 0xFF01) on a temporary channel before the first channel is made; the peer
// answers that itself as a controller that does not offer channel security,
// and leaves it out of the script, the request list and the counters.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PathRoot.h"
#include "TestSupport.h"

namespace chantest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t le16(const Bytes &b, std::size_t at) {
  return at + 1 < b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
inline std::uint32_t le32(const Bytes &b, std::size_t at) {
  return at + 3 < b.size() ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                                        (static_cast<std::uint32_t>(b[at + 3]) << 24))
                           : 0;
}
inline void put16(Bytes &b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void put32(Bytes &b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A request packet: header fields, then a zeroed payload.
inline Bytes makePacket(std::uint16_t length, std::uint16_t sequence, std::uint16_t command,
                        std::uint8_t service = 0) {
  Bytes p(length < 8 ? 8 : length, 0);
  put16(p, 0, length);
  put16(p, 2, sequence);
  put16(p, 4, command);
  p[6] = service;
  return p;
}

// The reply to a request: same sequence and command (bit 15 set, as a real
// controller may), `length` bytes, a status word at byte 8 when it fits.
inline Bytes replyTo(const Bytes &request, std::uint16_t length, std::uint32_t status = 0) {
  Bytes r(length, 0);
  put16(r, 0, length);
  put16(r, 2, le16(request, 2));
  put16(r, 4, le16(request, 4) | 0x8000);
  if (r.size() > 6 && request.size() > 6) r[6] = request[6];
  if (length >= 12) put32(r, 8, status);
  return r;
}

inline Bytes errorReplyTo(const Bytes &request, std::uint16_t length, std::uint32_t code) {
  Bytes r = replyTo(request, length);
  put16(r, 4, 0xFFFF);
  if (length >= 12) put32(r, 8, code);
  return r;
}

// What the script does with one request.
struct Action {
  std::vector<Bytes> replies;  // sent in order (each one packet)
  bool close = false;          // then close the connection
  bool stopReading = false;    // leave the connection open but never read it again
};

// The script: the request and the number of the connection it came on.
using Script = std::function<Action(const Bytes &request, int connection)>;

// Answers a ping like the controller; anything else gets a 12-byte reply with status 0.
inline Action defaultAnswer(const Bytes &request, int) {
  if (le16(request, 4) == 0x0FFF) return {{replyTo(request, 16)}};
  return {{replyTo(request, 12)}};
}

inline std::string nodePath(int n) {
  char name[96];
  std::snprintf(name, sizeof(name), "/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb%d", n);
  return vantis::rootedPath(name);
}

inline sockaddr_un nodeAddress(int n) {
  const std::string path = nodePath(n);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof(a.sun_path)) throw std::runtime_error("node path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// A node whose socket file exists with nobody listening: connecting is
// refused, as for a device held by another process.
inline void makeBusyNode(int n) {
  const std::string path = nodePath(n);
  vantis::test::makeDirs(path.substr(0, path.rfind('/')));
  ::unlink(path.c_str());
  const sockaddr_un a = nodeAddress(n);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0)
    throw std::runtime_error("cannot bind " + path);
  ::close(fd);
}

inline void removeNode(int n) {
  ::unlink(nodePath(n).c_str());
}

class ScriptedPeer {
 public:
  explicit ScriptedPeer(int nodes = 1, Script script = defaultAnswer) : m_script(std::move(script)) {
    if (pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    for (int n = 0; n < nodes; ++n) {
      const std::string path = nodePath(n);
      vantis::test::makeDirs(path.substr(0, path.rfind('/')));
      ::unlink(path.c_str());
      const sockaddr_un a = nodeAddress(n);
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen at " + path);
      m_listeners.push_back(fd);
    }
    m_thread = std::thread([this] { serve(); });
  }

  ~ScriptedPeer() { stop(); }

  // Stops serving: every connection and listener is closed, the nodes removed.
  void stop() {
    if (!m_thread.joinable()) return;
    const char c = 'x';
    (void)!::write(m_wake[1], &c, 1);
    m_thread.join();
    for (auto &conn : m_connections) ::close(conn.fd);
    m_connections.clear();
    for (std::size_t n = 0; n < m_listeners.size(); ++n) {
      ::close(m_listeners[n]);
      removeNode(static_cast<int>(n));
    }
    ::close(m_wake[0]);
    ::close(m_wake[1]);
  }

  void setScript(Script script) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_script = std::move(script);
  }

  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
  }
  // Connections that carried requests for the script, and those of them the host closed.
  int acceptedConnections() const { return m_accepted.load(); }
  int closedByHost() const { return m_closedByHost.load(); }

 private:
  struct Connection {
    int fd;
    int number;  // -1 until it carries a request for the script
    bool reading;
  };

  static bool isSecurityStatusQuery(const Bytes &p) { return le16(p, 2) == 0xFF01 && le16(p, 4) == 0x0002; }

  // A generation-4 controller (kind byte 4 means generation 2 here too):
  // no channel security either way.
  static Bytes securityStatusReply(const Bytes &request) {
    Bytes r = replyTo(request, 100);
    r[17] = 2;
    r[16] = 30;
    r[68] = 4;
    r[71] = 4;
    r[72] = 3;
    return r;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({m_wake[0], POLLIN, 0});
      for (int fd : m_listeners) fds.push_back({fd, POLLIN, 0});
      for (const auto &c : m_connections)
        fds.push_back({c.fd, static_cast<short>(c.reading ? POLLIN : 0), 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!(fds[1 + i].revents & POLLIN)) continue;
        const int fd = accept4(m_listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) m_connections.push_back({fd, -1, true});
      }
      const std::size_t first = 1 + m_listeners.size();
      std::vector<int> gone;
      for (std::size_t i = first; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Connection &conn = m_connections[i - first];
        if (!serveOne(conn)) gone.push_back(conn.fd);
      }
      for (int fd : gone) {
        ::close(fd);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
          if (it->fd == fd) {
            m_connections.erase(it);
            break;
          }
        }
      }
    }
  }

  // False when the connection ends.
  bool serveOne(Connection &conn) {
    if (!conn.reading) return false;  // only a hang-up wakes a stalled connection
    Bytes packet(8192);
    const ssize_t n = ::recv(conn.fd, packet.data(), packet.size(), 0);
    if (n <= 0) {
      if (conn.number >= 0) m_closedByHost.fetch_add(1);
      return false;
    }
    packet.resize(static_cast<std::size_t>(n));
    if (isSecurityStatusQuery(packet)) {
      const Bytes reply = securityStatusReply(packet);
      ::send(conn.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      return true;
    }
    if (conn.number < 0) conn.number = m_accepted.fetch_add(1);
    Action action;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_requests.push_back(packet);
      action = m_script(packet, conn.number);
    }
    for (const auto &reply : action.replies) ::send(conn.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (action.stopReading) conn.reading = false;
    return !action.close;
  }

  Script m_script;
  std::mutex m_mutex;
  std::vector<Bytes> m_requests;
  std::vector<int> m_listeners;
  std::vector<Connection> m_connections;
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_closedByHost{0};
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace chantest
