#pragma once
// Another process that holds a lock file with a whole-file write lock, as a
// second instance of the program would, or with an exclusive flock, as
// another process talking to the controller would, until the holder is
// released or destroyed. The child only opens, locks and waits on a pipe
// (nothing that could stop on a lock another thread held at the fork); it
// ends with the holder.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace vantis {
namespace test {

class LockHolder {
 public:
  enum class Kind { WholeFileRecord, Flock };

  explicit LockHolder(const std::string &path, Kind kind = Kind::WholeFileRecord) {
    int ready[2];
    // Close-on-exec: a program that the test starts meanwhile and that
    // outlives it (a mount's server) would keep the release pipe open.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      ::close(ready[0]);
      ::close(m_release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      const char answer = (fd >= 0 && takeLock(fd, kind)) ? 'y' : 'n';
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
  ~LockHolder() { release(); }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  // Whether the child got the lock.
  bool held() const { return m_held; }

  // Lets the lock go: returns once the child has ended.
  void release() {
    if (m_release[1] >= 0) ::close(m_release[1]);
    m_release[1] = -1;
    if (m_child <= 0) return;
    int status = 0;
    while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
    }
    m_child = -1;
  }

 private:
  static bool takeLock(int fd, Kind kind) {
    if (kind == Kind::Flock) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct flock whole;
    std::memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole) == 0;
  }

  pid_t m_child = -1;
  int m_release[2] = {-1, -1};
  bool m_held = false;
};

// Lets a lock go from a thread of its own once `seen` holds (checked every
// 10 ms, for at most 30 s), so that a call that must wait for the lock is
// seen waiting before it can go on, however slow the machine. done() turns
// true before the lock goes: a call that returns while it is false did not
// wait.
class ReleaseOnceSeen {
 public:
  ReleaseOnceSeen(std::function<bool()> seen, std::function<void()> release)
      : m_thread([this, seen = std::move(seen), release = std::move(release)]() {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!seen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          m_done = true;
          release();
        }) {}
  ~ReleaseOnceSeen() { m_thread.join(); }
  ReleaseOnceSeen(const ReleaseOnceSeen &) = delete;
  ReleaseOnceSeen &operator=(const ReleaseOnceSeen &) = delete;

  bool done() const { return m_done; }

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// A lock that another process holds until `seen` holds (see ReleaseOnceSeen).
class HeldUntilSeen {
 public:
  HeldUntilSeen(const std::string &path, LockHolder::Kind kind, std::function<bool()> seen)
      : m_holder(path, kind), m_release(std::move(seen), [this]() { m_holder.release(); }) {}

  bool held() const { return m_holder.held(); }
  bool released() const { return m_release.done(); }

 private:
  LockHolder m_holder;
  ReleaseOnceSeen m_release;
};

}  // namespace test
}  // namespace vantis
