/*
 * Gives a descriptor one owner at a time: moves hand it over and leave -1 behind, and a negative
 * value means there is nothing to close.
 */
#pragma once
// A file descriptor closed on every way out of a scope.

#include <unistd.h>

#include <utility>

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ~ScopedFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ScopedFd(const ScopedFd &) = delete;
  ScopedFd &operator=(const ScopedFd &) = delete;
  ScopedFd(ScopedFd &&other) noexcept : m_fd(other.release()) {}
  ScopedFd &operator=(ScopedFd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    // Resetting to the descriptor already held keeps it open.
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};
