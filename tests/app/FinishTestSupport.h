#pragma once
// Shared by the tests of the deploy-finish and recovery steps: real child
// processes that stand in for an update manager an earlier process left
// running, reaped as soon as they end so that their ids stop answering,
// and a step of the program killed in a forked child at a chosen point.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vantis::test {

// `sleep SECONDS` as a child of the test. A reaper collects it once it has
// ended (a zombie would still answer the signal-0 test); the destructor
// kills it when it still runs. Reaping and killing share a lock, so that a
// reused process id is never signalled.
class SleepingChild {
 public:
  explicit SleepingChild(const std::string &seconds) {
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execlp("sleep", "sleep", seconds.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    m_reaper = std::thread([this] { reap(); });
  }
  ~SleepingChild() {
    end();
    m_reaper.join();
  }
  // Kills the child unless it has ended already; the reaper collects it.
  void end() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reaped && m_pid > 0) ::kill(m_pid, SIGKILL);
  }
  SleepingChild(const SleepingChild &) = delete;
  SleepingChild &operator=(const SleepingChild &) = delete;
  pid_t pid() const { return m_pid; }

 private:
  void reap() {
    while (m_pid > 0) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
          m_reaped = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t m_pid = -1;
  bool m_reaped = false;
  std::mutex m_mutex;
  std::thread m_reaper;
};

// Waits (wall clock, up to two minutes) until `ready` holds, then ends the
// child: an update manager that ends on an event of the code under test,
// not after a time that a loaded machine may exceed.
template <typename Ready>
std::thread endChildWhen(SleepingChild &child, Ready ready) {
  return std::thread([&child, ready]() mutable {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ready() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    child.end();
  });
}

// Waits (wall clock, up to two minutes) until `ready` holds, then kills the
// child's process group (the child called setpgid(0, 0)); a child that
// ended by itself first is only reaped. The child's wait status.
template <typename Ready>
int killChildWhen(pid_t child, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (!ready() && std::chrono::steady_clock::now() < end) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(-child, SIGKILL);
  ::waitpid(child, &status, 0);
  return status;
}

}  // namespace vantis::test
