#pragma once
// Another process that holds a lock file with a whole-file write lock, as a
// second instance of the program would, until the holder is destroyed.
// The child only opens, locks and waits on a pipe (nothing that could stop
// on a lock another thread held at the fork); it ends with the holder.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vantis {
namespace test {

class LockHolder {
 public:
  explicit LockHolder(const std::string &path) {
    int ready[2];
    // Close-on-exec: a program that the test starts meanwhile and that
    // outlives it (a mount's server) would keep the release pipe open.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      ::close(ready[0]);
      ::close(m_release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock;
      std::memset(&lock, 0, sizeof lock);
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char answer = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char byte = 0;
      // Until the holder closes its end (or its process ends).
      while (::read(m_release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(m_release[0]);
    char answer = 0;
    m_held = m_child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (m_release[1] >= 0) ::close(m_release[1]);
    if (m_child <= 0) return;
    int status = 0;
    while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  // Whether the child got the lock.
  bool held() const { return m_held; }

 private:
  pid_t m_child = -1;
  int m_release[2] = {-1, -1};
  bool m_held = false;
};

}  // namespace test
}  // namespace vantis
