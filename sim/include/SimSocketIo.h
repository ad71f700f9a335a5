#pragma once
// The one way the stand-ins and their test harness write a text to a
// socket: all of it, retried after a signal, never raising SIGPIPE.

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace vantis::sim {

inline bool sendAll(int fd, const std::string &text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace vantis::sim
