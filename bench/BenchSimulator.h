#pragma once
// One bxo-sim for a whole benchmark run, on a private path root made in
// `folder`: started as a child, ready once it wrote its ready file, stopped
// and its root removed at the end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

class BenchSimulator {
 public:
  // `options` go to the simulator after its root and state folder; with
  // `useAsRoot` this process takes the private root as its VANTIS_ROOT.
  BenchSimulator(const std::string &folder, const std::vector<std::string> &options, bool useAsRoot) {
    std::string pattern = folder + "/bench-sim-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_root = pattern;
    if (useAsRoot) setenv("VANTIS_ROOT", m_root.c_str(), 1);
    const std::string program = std::string(VANTIS_BINARY_DIR) + "/sim/bin/bxo-sim";
    const std::string state = m_root + "/bxo-sim";
    std::vector<std::string> words = {program, "--root", m_root, "--state", state};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    const std::string ready = state + "/ready";
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_ready = std::filesystem::exists(ready);
  }
  ~BenchSimulator() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  BenchSimulator(const BenchSimulator &) = delete;
  BenchSimulator &operator=(const BenchSimulator &) = delete;

  bool ready() const { return m_ready; }
  const std::string &root() const { return m_root; }

 private:
  std::string m_root;
  pid_t m_pid = -1;
  bool m_ready = false;
};
