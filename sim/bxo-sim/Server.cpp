/*
 * Serves every simulated node as a packet socket and the control requests as lines on a stream
 * socket. After start has bound the listeners, run polls them, gives each accepted connection a
 * thread of its own, and joins the finished ones on every turn. Listeners and the worker list are
 * touched by the thread in run alone, so they need no lock; a worker reports its end through its
 * done flag. Stopping wakes delayed replies, removes the sockets, then shuts down and joins the
 * remaining workers.
 */
#include "Server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "Clock.h"
#include "SimSocketIo.h"

namespace bxosim {

namespace {

constexpr std::size_t kReceiveBuffer = 65536;
constexpr std::size_t kMaxControlLine = 256u * 1024u * 1024u;
// Also bounds how long poll sleeps before finished workers are collected, and so how soon an
// exclusive node can listen again.
constexpr int kReapIntervalMs = 100;

bool fillAddress(const std::string &path, sockaddr_un &address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path as long as the field is refused too, because the terminating NUL needs the last byte.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string directoryOf(const std::string &path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

Server::Server(Controller &controller, Control &control) : m_controller(controller), m_control(control) {}

Server::~Server() {
  // The worker threads use this object, so they must have ended before its members go.
  reapWorkers(true);
  for (Listener &listener : m_listeners)
    if (listener.fd >= 0) ::close(listener.fd);
}

// The socket is bound under a temporary name and renamed into place, so a
// client that stats the node path sees either the old node or the new one,
// never a gap.
bool Server::bindListener(Listener &listener, int type, std::string &error) {
  const std::string temporary = listener.path + ".new";
  sockaddr_un address{};
  if (!fillAddress(temporary, address)) {
    error = "socket path too long: " + listener.path + " (with its temporary name \".new\", " +
            std::to_string(temporary.size()) + " bytes; a socket address holds " +
            std::to_string(sizeof address.sun_path - 1) + "): use a shorter root";
    return false;
  }
  // The rename below would silently replace an ordinary file. lstat doesn't follow links, so a
  // symbolic link at this path is refused as well.
  struct stat existing {};
  if (::lstat(listener.path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    error = "refusing to replace " + listener.path + ": it is not a socket";
    return false;
  }
  if (!makeDirectories(directoryOf(listener.path))) {
    error = "cannot create the folder of " + listener.path + ": " + std::strerror(errno);
    return false;
  }
  ::unlink(temporary.c_str());
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  // Listening begins before the rename, so a client that finds the final name can connect at once.
  // The first call that fails skips the rest and leaves its errno for the message.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 || ::rename(temporary.c_str(), listener.path.c_str()) != 0) {
    error = "cannot listen on " + listener.path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  listener.fd = fd;
  return true;
}

bool Server::start(std::string &error) {
  const SimConfig &config = m_controller.config();
  for (int node = 0; node < config.nodeCount; ++node)
    m_listeners.push_back(Listener{-1, node, config.nodePath(node)});
  // Node -1 marks the control listener; accept and reapWorkers tell it from the device nodes by
  // that.
  m_listeners.push_back(Listener{-1, -1, config.controlSocketPath()});
  for (Listener &listener : m_listeners) {
    // A SOCK_SEQPACKET socket keeps packet borders, so one recv gives one packet; the control
    // socket is a byte stream that serveControl splits into lines.
    if (!bindListener(listener, listener.node < 0 ? SOCK_STREAM : SOCK_SEQPACKET, error)) return false;
  }
  return true;
}

void Server::accept(Listener &listener) {
  const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto worker = std::make_unique<Worker>();
  worker->fd = fd;
  worker->node = listener.node;
  worker->id = m_nextConnectionId++;
  // The worker lives on the heap, so this reference stays valid when its pointer moves into the
  // list and when the list grows.
  Worker &started = *worker;
  // With exclusive nodes, a held node refuses further connections, as an
  // exclusively opened device does; it listens again when the channel ends.
  if (listener.node >= 0 && m_controller.config().exclusiveNodes) {
    ::close(listener.fd);
    // The value -1 makes run leave this listener out of its poll, and tells reapWorkers which one
    // to bind again.
    listener.fd = -1;
  }
  if (listener.node < 0)
    started.thread = std::thread([this, &started] { serveControl(started); });
  else
    started.thread = std::thread([this, &started] { servePackets(started); });
  m_workers.push_back(std::move(worker));
}

// Returns false when the server stops during the wait, and the caller then drops the reply. The
// test of m_stopping also covers a stop that came before the wait began.
bool Server::waitDelay(std::int64_t logicalMs) {
  std::unique_lock<std::mutex> lock(m_stopMutex);
  return !m_stopSignal.wait_for(lock, std::chrono::milliseconds(vantis::realMilliseconds(logicalMs)),
                                [this] { return m_stopping.load(); });
}

void Server::servePackets(Worker &worker) {
  // Keys and session belong to this one connection: the context only borrows the pointer, and the
  // object goes when the loop ends.
  const std::unique_ptr<ChannelSecurity> security = m_controller.newChannelSecurity();
  ChannelContext context;
  context.connectionId = worker.id;
  context.node = worker.node;
  context.replyBit = m_controller.config().replyBit;
  context.security = security.get();
  Bytes buffer(kReceiveBuffer);
  while (!m_stopping) {
    // MSG_TRUNC reports the packet's real size even when it exceeds the buffer.
    const ssize_t arrived = ::recv(worker.fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (arrived < 0 && errno == EINTR) continue;
    if (arrived <= 0) break;  // the peer closed the channel (or died)
    // For a packet of 70000 bytes, 65536 are kept, but handle is also given the real size and can
    // tell that the packet was cut.
    const std::size_t kept = std::min(static_cast<std::size_t>(arrived), buffer.size());
    Delivery delivery =
        m_controller.handle(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept)),
                            static_cast<std::size_t>(arrived), context);
    if (delivery.delayMs > 0 && !waitDelay(delivery.delayMs)) break;
    bool sent = true;
    // After a failed send the remaining packets are skipped. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a signal that would end the process.
    for (const Bytes &packet : delivery.packets)
      sent = sent && ::send(worker.fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0;
    if (!sent || delivery.closeChannel) break;
  }
  ::shutdown(worker.fd, SHUT_RDWR);
  // Set last, as reapWorkers joins the thread once it sees this. The descriptor is closed there
  // and not here, so its number can't be reused while the worker is still listed.
  worker.done = true;
}

// A chunk may end inside a line or hold several: "rest-cl" followed by "ear\nrest-sessions\n" runs
// rest-clear and then rest-sessions, answered in that order.
void Server::serveControl(Worker &worker) {
  std::string pending;
  char chunk[65536];
  while (!m_stopping) {
    const ssize_t count = ::recv(worker.fd, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t end = 0;
    bool open = true;
    while (open && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      open = vantis::sim::sendAll(worker.fd, m_control.execute(line) + "\n");
    }
    if (!open) break;
    // Complete lines have been taken out by now, so the limit applies to an unfinished line only.
    if (pending.size() > kMaxControlLine) {
      vantis::sim::sendAll(worker.fd, "error request line too long\n");
      break;
    }
  }
  ::shutdown(worker.fd, SHUT_RDWR);
  worker.done = true;
}

void Server::reapWorkers(bool all) {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    Worker &worker = **it;
    if (!all && !worker.done) {
      ++it;
      continue;
    }
    // A worker blocked in recv wakes when its socket is shut down.
    if (!worker.done) ::shutdown(worker.fd, SHUT_RDWR);
    if (worker.thread.joinable()) worker.thread.join();
    ::close(worker.fd);
    const int node = worker.node;
    it = m_workers.erase(it);
    // When everything is being stopped, binding again would bring back a node that removeSockets
    // has just deleted.
    if (all || node < 0 || !m_controller.config().exclusiveNodes) continue;
    for (Listener &listener : m_listeners) {
      std::string error;
      if (listener.node == node && listener.fd < 0 && !bindListener(listener, SOCK_SEQPACKET, error))
        std::cerr << "bxo-sim: " << error << std::endl;
    }
  }
}

// The path is unlinked even when the descriptor is already -1, since a held exclusive node keeps
// its path while its listener is closed.
void Server::removeSockets() {
  for (Listener &listener : m_listeners) {
    if (listener.fd >= 0) ::close(listener.fd);
    listener.fd = -1;
    ::unlink(listener.path.c_str());
  }
}

void Server::run(int stopFd) {
  std::vector<pollfd> polled;
  std::vector<Listener *> owners;
  while (true) {
    // Both lists are rebuilt on each turn because exclusive listeners close and reopen. They run
    // in parallel, with the stop descriptor at index 0 and no owner there.
    polled.assign(1, pollfd{stopFd, POLLIN, 0});
    owners.assign(1, nullptr);
    for (Listener &listener : m_listeners) {
      if (listener.fd < 0) continue;
      polled.push_back(pollfd{listener.fd, POLLIN, 0});
      owners.push_back(&listener);
    }
    const int ready = ::poll(polled.data(), polled.size(), kReapIntervalMs);
    if (ready < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) break;
    for (std::size_t i = 1; ready > 0 && i < polled.size(); ++i)
      if ((polled[i].revents & POLLIN) != 0 && owners[i]->fd == polled[i].fd) accept(*owners[i]);
    reapWorkers(false);
  }
  {
    // Taking the lock keeps the change from falling between waitDelay's test of the flag and its
    // sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_stopping = true;
  }
  m_stopSignal.notify_all();
  // The sockets go first, so that no new client can connect while the workers are being joined.
  removeSockets();
  reapWorkers(true);
}

}  // namespace bxosim
