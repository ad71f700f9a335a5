// One `vantis /status` on a host as installed against what it cannot do
// without: a bare start of the same binary (`vantis /help`, which makes no
// REST request) plus as many REST round trips as the status run makes, sent
// with the channel library's REST client over the same simulator on a
// channel opened for the run. The simulator (generation 4, plain channels)
// has the infrastructure manager's data sets and a task queue seeded; the
// host is an on-demand one, its mode set by `vantis /set mode=ondemand` as
// an administrator sets it (a host without the service, so no status run
// tries to register one), and the program's provider registered and its
// data sets filled by a first status run. The simulator counts the REST
// requests of one status run. Prints both times per run and their ratio
// (goal: at most 1.5).
//
//   bench_status [RUNS]     (timed runs of each side, 20 by default)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSimulator.h"
#include "qorvasrv/redfish.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = VANTIS_BINARY_DIR;
const char kRootDataSet[] = "/redfish/v1/systems/1/qorvavantis/";

// Runs the program with the arguments; its exit status (-1 when it did not
// end normally) and, when asked, its standard output.
int run(const std::vector<std::string> &words, std::string *output = nullptr) {
  int fds[2];
  if (output != nullptr && pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int out = output != nullptr ? fds[1] : open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDERR_FILENO);
    dup2(null, STDIN_FILENO);
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (output != nullptr) {
    close(fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
      output->append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One control request to the simulator; its reply line.
std::string control(const std::string &root, const std::vector<std::string> &request) {
  std::vector<std::string> words = {kBin + "/sim/bin/bxo-simctl", "--root", root};
  words.insert(words.end(), request.begin(), request.end());
  std::string reply;
  run(words, &reply);
  return reply;
}

// Stores the document at the path (through a file, as bxo-simctl takes it).
bool seed(const std::string &root, const std::string &path, const std::string &json) {
  const std::string file = root + "/seed.json";
  std::ofstream(file) << json;
  return control(root, {"rest-put", path, "@" + file}).rfind("ok", 0) == 0;
}

template <class Work>
double millisecondsOf(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The reference's REST side of one run: a channel opened as a program run
// opens its session, and the requests of one status run over it.
bool restRoundTrips(int requests) {
  PASK::Channel channel(0);
  redfish::Client client;
  client.UseLocalServer(&channel);
  redfish::Response response;
  bool ok = true;
  for (int k = 0; k < requests; ++k)
    ok = client.Transaction("GET", kRootDataSet, nullptr, nullptr, 0, &response) == 0 && ok;
  channel.Close();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  BenchSimulator simulator("/tmp", {"--generation", "4"}, true);
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  const std::string root = simulator.root();
  const std::string path = kBin + "/sim/bin:" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  std::filesystem::create_directories(root + "/var/run");
  const std::string vantis = kBin + "/src/vantis";

  // The infrastructure manager's data sets and a queued item.
  const bool seeded =
      control(root, {"infra-manager", "on"}).rfind("ok", 0) == 0 &&
      seed(root, "/redfish/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings/",
           R"({"InstallState":{"State":"Uninitialized"},"BaselineUri":"None","ForceInstall":false})") &&
      seed(root, "/redfish/v1/systems/1/qorvaserversettings/tasksettings/", R"({"TaskSettings":[]})") &&
      seed(root, "/redfish/v1/UpdateService/UpdateTaskQueue/1/",
           R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1/","Command":"ApplyUpdate",)"
           R"("Filename":"nic.fwpkg","State":"Pending","UpdatableBy":["Bmc"],"Name":"NIC firmware"})");
  // The administrator's mode, then a first run that registers the provider
  // and fills the program's data sets. The mode change waits a minute for a
  // service to end and the first run retries reads of data sets not yet
  // registered: the scaled clock shortens those waits; the timed runs below
  // keep the real clock.
  setenv("VANTIS_TIME_SCALE", "100", 1);
  const bool installed =
      seeded && run({vantis, "/set", "mode=ondemand"}) == 0 && run({vantis, "/status"}) == 0;
  unsetenv("VANTIS_TIME_SCALE");
  if (!installed) {
    std::fprintf(stderr,
                 "the simulator could not be seeded, or the mode change or the first status run failed\n");
    return 1;
  }
  std::string report;
  run({vantis, "/status"}, &report);
  if (report.find("Mode of Operation") == std::string::npos || report.find("ondemand") == std::string::npos ||
      report.find("Registration failed") != std::string::npos) {
    std::fprintf(stderr, "the host is not an on-demand host as installed:\n%s", report.c_str());
    return 1;
  }
  control(root, {"rest-count-clear"});
  if (run({vantis, "/status"}) != 0) return 1;
  const std::string counted = control(root, {"rest-count"});
  const int requests = counted.rfind("ok ", 0) == 0 ? std::atoi(counted.c_str() + 3) : -1;
  if (requests < 0) {
    std::fprintf(stderr, "no REST count: %s\n", counted.c_str());
    return 1;
  }

  // The sides take turns, so that a load on the machine that comes and goes
  // falls on each alike; each side's time is the median of its runs.
  bool ok = true;
  std::vector<double> statusMs;
  std::vector<double> startMs;
  std::vector<double> restMs;
  PaskInitialize(nullptr);
  for (int i = 0; i < runs; ++i) {
    statusMs.push_back(millisecondsOf([&] { ok = run({vantis, "/status"}) >= 0 && ok; }));
    startMs.push_back(millisecondsOf([&] { ok = run({vantis, "/help"}) >= 0 && ok; }));
    restMs.push_back(millisecondsOf([&] { ok = restRoundTrips(requests) && ok; }));
  }
  PaskTerminate();
  if (!ok) {
    std::fprintf(stderr, "a run or a reference transaction failed\n");
    return 1;
  }

  const double status = median(statusMs);
  const double start = median(startMs);
  const double rest = median(restMs);
  const double reference = start + rest;
  std::printf("REST requests of one `vantis /status`: %d\n", requests);
  std::printf("vantis /status: %.1f ms per run (median of %d)\n", status, runs);
  std::printf("reference: %.1f ms per run (vantis /help %.1f ms + %d REST round trips %.1f ms)\n", reference,
              start, requests, rest);
  std::printf("status / reference: %.2f (goal: at most 1.5)\n", status / reference);
  return 0;
}
