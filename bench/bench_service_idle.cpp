// The idle cost of the service: the real `vantis /svc` on a simulated
// controller with an empty task queue, in real time (no time scale). Once
// its first automatic pass is done, its CPU share and resident memory are
// measured over a window beside a sleeping process, and set against the
// goals: 0.1 % of one core and 20 MB.
//
//   bench_service_idle [SECONDS]     (the window, 60 by default)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kCpuGoalPercent = 0.1;
const double kRssGoalMb = 20.0;
// What the first pass logs when it finds nothing to do.
const char kFirstPassDone[] = "No action needed";

pid_t spawn(const std::vector<std::string> &words) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char *> argv;
  std::vector<std::string> copy = words;
  for (std::string &word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::freopen("/dev/null", "w", stdout);
  execvp(argv[0], argv.data());
  _exit(127);
}

// CPU time of the process in nanoseconds (the scheduler's account, finer
// than the clock ticks of /proc/PID/stat); -1 when gone.
long long cpuNanoseconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
  long long onCpu = -1;
  if (!(file >> onCpu)) return -1;
  return onCpu;
}

// A memory figure of /proc/PID/status in kB ("VmRSS", "RssAnon" ...); -1
// when gone.
long long statusKb(pid_t pid, const std::string &key) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line))
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  return -1;
}

// The proportional share of the resident memory in kB (shared pages
// divided among the processes that map them); -1 when unknown.
long long pssKb(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(file, line))
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
  return -1;
}

bool fileHas(const std::string &path, const std::string &text) {
  std::ifstream file(path);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

struct Figures {
  double cpuPercent = 0;
  double maxRssMb = 0;
  // At the end of the window: the private (anonymous) and the file-backed
  // part of the resident memory.
  double anonMb = 0;
  double fileMb = 0;
  double pssMb = 0;
};

// Samples both processes once a second over the window.
bool measure(pid_t service, pid_t reference, int seconds, Figures &serviceFigures,
             Figures &referenceFigures) {
  const pid_t pids[2] = {service, reference};
  Figures *figures[2] = {&serviceFigures, &referenceFigures};
  long long startNs[2];
  long long maxRss[2] = {0, 0};
  for (int p = 0; p < 2; ++p) startNs[p] = cpuNanoseconds(pids[p]);
  const auto start = Clock::now();
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int p = 0; p < 2; ++p) maxRss[p] = std::max(maxRss[p], statusKb(pids[p], "VmRSS"));
  }
  const double elapsedNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  for (int p = 0; p < 2; ++p) {
    const long long endNs = cpuNanoseconds(pids[p]);
    if (startNs[p] < 0 || endNs < 0) return false;
    figures[p]->cpuPercent = 100.0 * static_cast<double>(endNs - startNs[p]) / elapsedNs;
    figures[p]->maxRssMb = maxRss[p] / 1024.0;
    figures[p]->anonMb = statusKb(pids[p], "RssAnon") / 1024.0;
    figures[p]->fileMb = statusKb(pids[p], "RssFile") / 1024.0;
    figures[p]->pssMb = pssKb(pids[p]) / 1024.0;
  }
  return true;
}

// Stops the service with its signal; SIGKILL after 30 s.
int stopService(pid_t pid) {
  kill(pid, SIGUSR1);
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 60;
  if (argc > 1) {
    char *end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || value < 1 || value > 3600) {
      std::fprintf(stderr, "usage: %s [SECONDS]  (1 to 3600)\n", argv[0]);
      return 2;
    }
    seconds = static_cast<int>(value);
  }
  // Real time: the service's 5-second ticks as on a host.
  unsetenv("VANTIS_TIME_SCALE");
  const std::string simBin = std::string(VANTIS_BINARY_DIR) + "/sim/bin";
  const std::string path = simBin + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  BenchSimulator sim(std::filesystem::temp_directory_path().string(), {}, true);
  if (!sim.ready()) {
    std::fprintf(stderr, "bxo-sim did not start\n");
    return 1;
  }
  std::filesystem::create_directories(sim.root() + "/var/run");
  const std::string program = std::string(VANTIS_BINARY_DIR) + "/src/vantis";
  const pid_t service = spawn({program, "/svc"});
  const pid_t reference = spawn({"sleep", std::to_string(seconds + 120)});

  // The first pass reads and registers everything; the window starts after it.
  const std::string log = sim.root() + "/var/tmp/vantis/vantisservice_1.log";
  const auto passStart = Clock::now();
  while (!fileHas(log, kFirstPassDone)) {
    if (Clock::now() - passStart > std::chrono::minutes(3) || waitpid(service, nullptr, WNOHANG) == service) {
      std::fprintf(stderr, "the service did not finish its first pass (log %s)\n", log.c_str());
      kill(reference, SIGKILL);
      waitpid(reference, nullptr, 0);
      stopService(service);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double passSeconds = std::chrono::duration<double>(Clock::now() - passStart).count();
  std::printf("first pass done after %.1f s; measuring %d s\n", passSeconds, seconds);
  std::fflush(stdout);

  Figures serviceFigures;
  Figures referenceFigures;
  const bool measured = measure(service, reference, seconds, serviceFigures, referenceFigures);
  kill(reference, SIGKILL);
  waitpid(reference, nullptr, 0);
  const int serviceStatus = stopService(service);
  if (!measured) {
    std::fprintf(stderr, "a process ended during the window\n");
    return 1;
  }

  std::printf(
      "vantis /svc idle: CPU %.4f %% of a core, max RSS %.1f MB (%.1f MB private, %.1f MB of files, "
      "proportional %.1f MB; service exit status %d)\n",
      serviceFigures.cpuPercent, serviceFigures.maxRssMb, serviceFigures.anonMb, serviceFigures.fileMb,
      serviceFigures.pssMb, serviceStatus);
  std::printf(
      "sleep:            CPU %.4f %% of a core, max RSS %.1f MB (%.1f MB private, %.1f MB of files, "
      "proportional %.1f MB)\n",
      referenceFigures.cpuPercent, referenceFigures.maxRssMb, referenceFigures.anonMb,
      referenceFigures.fileMb, referenceFigures.pssMb);
  // The goal is read against the whole resident size, shared pages included.
  std::printf("goals: CPU %.1f %% -> %s; RSS %.0f MB -> %s\n", kCpuGoalPercent,
              serviceFigures.cpuPercent <= kCpuGoalPercent ? "met" : "missed", kRssGoalMb,
              serviceFigures.maxRssMb <= kRssGoalMb ? "met" : "missed");
  if (referenceFigures.maxRssMb > 0)
    std::printf("vantis / sleep RSS: %.1f\n", serviceFigures.maxRssMb / referenceFigures.maxRssMb);
  return 0;
}
