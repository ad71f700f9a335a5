#pragma once
// Starts the simulated controller (bxo-sim) for a test and drives it.
//
//   vantis::test::BxoSimHarness sim;           // the test's own VANTIS_ROOT
//   ASSERT_TRUE(sim.start()) << sim.log();     // waits until its nodes listen
//   sim.seedBlob("tmp", "KEY", bytes);
//   sim.injectFault("drop count=1 command=0x011C");
//   ... run the code under test against sim.nodePath(0) ...
//   for (const std::string &line : sim.journal()) ... BxoSimHarness::jsonField(line, "command") ...
//   sim.stop();                                // also done by the destructor
//
// The control requests are those of sim/bxo-sim/README.md. Header-only, so
// the tests of every area can include it.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PathRoot.h"
#include "SimSocketIo.h"
#include "TestSupport.h"

namespace vantis::test {

class BxoSimHarness {
 public:
  // `root` empty: the test process's own path root (VANTIS_ROOT), which is
  // where the code under test looks for the device nodes.
  explicit BxoSimHarness(std::vector<std::string> extraArgs = {}, std::string root = {})
      : m_root(root.empty() ? vantis::pathRoot() : root), m_extraArgs(std::move(extraArgs)) {}
  ~BxoSimHarness() { stop(); }
  BxoSimHarness(const BxoSimHarness &) = delete;
  BxoSimHarness &operator=(const BxoSimHarness &) = delete;

  const std::string &root() const { return m_root; }
  std::string stateDir() const { return m_root + "/bxo-sim"; }
  std::string nodePath(int node) const {
    char name[64];
    std::snprintf(name, sizeof name, "/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb%d", node);
    return m_root + name;
  }
  std::string controlPath() const { return stateDir() + "/control.sock"; }
  std::string journalPath() const { return stateDir() + "/journal.jsonl"; }
  std::string eventsPath() const { return stateDir() + "/events.jsonl"; }
  std::string repositoryDir() const { return stateDir() + "/repository"; }
  std::string logPath() const { return m_root + "/bxo-sim.log"; }
  pid_t pid() const { return m_pid; }
  bool isRunning() const { return m_pid > 0; }

  // Starts bxo-sim and waits until its sockets listen. `freshState` first
  // removes what an earlier run kept (BLOBs, repository, journal, events).
  // Waits run in real time, independent of the test's time scale: they wait
  // for another process, not for the logic under test.
  bool start(bool freshState = true, int readyTimeoutMs = 60000) {
    if (m_pid > 0 || m_root.empty()) return false;
    if (freshState) removeTree(stateDir());
    std::vector<std::string> args = {simBinDir() + "/bxo-sim", "--root", m_root, "--state", stateDir()};
    args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int logFd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) return false;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(logFd, STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(logFd);
    if (m_pid < 0) {
      m_pid = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    const std::string expected = std::to_string(m_pid) + "\n";
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_lastExitStatus = status;
        return false;
      }
      if (fileExists(stateDir() + "/ready") && readFileQuietly(stateDir() + "/ready") == expected)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return false;
  }

  // SIGTERM, then waits for the exit; true when it ended with status 0.
  bool stop(int timeoutMs = 30000) {
    if (m_pid <= 0) return true;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      status = -1;
    }
    m_pid = -1;
    m_lastExitStatus = status;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Stops and starts again on the same state.
  bool restart() { return stop() && start(false); }
  int lastExitStatus() const { return m_lastExitStatus; }

  // What the simulator printed (all runs on this root).
  std::string log() const { return readFileQuietly(logPath()); }

  // One control request; the reply line without its line end, or "" when
  // the control socket could not be used.
  std::string control(const std::string &line) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = controlPath();
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (path.size() < sizeof address.sun_path) {
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
          vantis::sim::sendAll(fd, line + "\n"))
        reply = receiveLine(fd);
    }
    ::close(fd);
    return reply;
  }
  bool controlOk(const std::string &line) const { return control(line).rfind("ok", 0) == 0; }

  bool seedBlob(const std::string &ns, const std::string &key, const std::string &bytes) const {
    return controlOk("blob-put " + percentEncode(ns) + " " + percentEncode(key) + " " + hex(bytes));
  }
  bool seedRepositoryFile(const std::string &name, const std::string &bytes) const {
    return controlOk("repo-put " + percentEncode(name) + " " + hex(bytes));
  }
  // "KIND [count=N] [service=N] [command=N] [sub=N] [node=N] [param=N] [key=K]"
  bool injectFault(const std::string &spec) const { return controlOk("fault " + spec); }

  // The packet journal and the event-log records, one JSON object a line.
  std::vector<std::string> journal() const { return lines(journalPath()); }
  std::vector<std::string> events() const { return lines(eventsPath()); }

  // The value of a member of one flat JSON line: a string's text (escapes
  // decoded) or a number's or literal's text; "" when the member is missing.
  static std::string jsonField(const std::string &line, const std::string &key) {
    const std::string tag = "\"" + key + "\":";
    const auto found = line.find(tag);
    if (found == std::string::npos) return std::string();
    std::size_t i = found + tag.size();
    if (i >= line.size() || line[i] != '"') {
      const auto end = line.find_first_of(",}", i);
      return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        value.push_back(line[i]);
      } else if (line[i + 1] == 'u' && i + 5 < line.size()) {
        value.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 4), nullptr, 16)));
        i += 5;
      } else {
        value.push_back(line[++i]);
      }
    }
    return value;
  }

  static std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
      text.push_back(digits[byte >> 4]);
      text.push_back(digits[byte & 0x0F]);
    }
    return text;
  }
  static std::string unhex(const std::string &text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  static std::string percentEncode(const std::string &text) {
    std::string out;
    for (const unsigned char byte : text) {
      if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
        out += escaped;
      } else {
        out.push_back(static_cast<char>(byte));
      }
    }
    return out;
  }

 private:
  static std::string readFileQuietly(const std::string &path) {
    try {
      return readFile(path);
    } catch (...) {
      return std::string();
    }
  }
  // The whole lines of a file up to its first zero byte: the journal of a
  // running or killed simulator ends in unused zeros, and a line being
  // written reads as zeros until it is whole.
  static std::vector<std::string> lines(const std::string &path) {
    std::vector<std::string> result;
    std::string text = readFileQuietly(path);
    text.resize(std::min(text.size(), text.find('\0')));
    std::size_t start = 0, end = 0;
    while ((end = text.find('\n', start)) != std::string::npos) {
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  static std::string receiveLine(int fd) {
    std::string reply;
    char chunk[65536];
    while (reply.find('\n') == std::string::npos) {
      const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return std::string();
      reply.append(chunk, static_cast<std::size_t>(count));
    }
    return reply.substr(0, reply.find('\n'));
  }

  std::string m_root;
  std::vector<std::string> m_extraArgs;
  pid_t m_pid = -1;
  int m_lastExitStatus = 0;
};

}  // namespace vantis::test
