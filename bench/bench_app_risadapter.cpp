// Controller calls of two processes through CRISAdapter (the inter-process
// lock, the session, the attempt loop) against bare redfish::Client
// transactions on one open channel, both on a simulated controller of
// generation 4 (plain channels). Prints the median and 99th-percentile lock
// wait against the median call time, the calls per second of both sides and
// their ratio.
//
//   bench_app_risadapter [N]     (N GETs per process, 300 by default)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "qorvasrv/redfish.h"

namespace {

using Clock = std::chrono::steady_clock;
// A plain resource outside the provider areas, which the simulator serves only
// for a registered provider: the figures are of the call path, not the data.
const char kUri[] = "/redfish/v1/Systems/1/Bench/";

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }


// One process's N calls; writes "wait call" pairs (microseconds) to the fd.
void runCalls(int n, int fd) {
  CRISAdapter rest(QStringLiteral("/opt/vantis/bin"), false, true);
  QByteArray output;
  QString etag;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (rest.lockQORVAREST() != 0) _exit(2);
    const auto t1 = Clock::now();
    // Granted again at once to the holder; the call's own unlock releases it.
    const RetCode result = rest.runRedfishLib(RESTGET, kUri, output, QString(), etag);
    const auto t2 = Clock::now();
    if (result != 0) _exit(3);
    double sample[2] = {microseconds(t1 - t0), microseconds(t2 - t1)};
    if (write(fd, sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) _exit(4);
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  BenchSimulator simulator("/tmp", {"--generation", "4"}, true);
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  const std::string work = simulator.root() + "/var/tmp/vantis";
  std::filesystem::create_directories(work);
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(work));
  {
    CRISAdapter seed(QStringLiteral("/opt/vantis/bin"), false, true);
    QByteArray output;
    QString etag;
    if (seed.runRedfishLib(RESTPUT, kUri, output, QStringLiteral("{\"bench\":true}"), etag) != 0) {
      std::fprintf(stderr, "could not seed %s\n", kUri);
      return 1;
    }
  }

  // Two processes at once through the program's client.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const auto start = Clock::now();
  pid_t children[2];
  for (pid_t &child : children) {
    child = fork();
    if (child == 0) {
      close(fds[0]);
      runCalls(n, fds[1]);
      _exit(0);
    }
  }
  close(fds[1]);
  std::vector<double> waits, calls;
  double sample[2];
  while (read(fds[0], sample, sizeof sample) == static_cast<ssize_t>(sizeof sample)) {
    waits.push_back(sample[0]);
    calls.push_back(sample[1]);
  }
  bool childrenOk = true;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    childrenOk = childrenOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double adapterSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!childrenOk || calls.size() != static_cast<std::size_t>(2 * n)) {
    std::fprintf(stderr, "a process failed its calls (%zu of %d done)\n", calls.size(), 2 * n);
    return 1;
  }

  // Reference: bare transactions on one open channel, one process.
  PaskInitialize(nullptr);
  PASK::Channel channel(0);
  redfish::Client client;
  client.UseLocalServer(&channel);
  redfish::Response response;
  const auto referenceStart = Clock::now();
  for (int i = 0; i < 2 * n; ++i) {
    if (client.Transaction("GET", kUri, nullptr, nullptr, 0, &response) != 0) {
      std::fprintf(stderr, "reference transaction failed\n");
      return 1;
    }
  }
  const double referenceSeconds = std::chrono::duration<double>(Clock::now() - referenceStart).count();
  channel.Close();
  PaskTerminate();

  const double adapterRate = 2 * n / adapterSeconds;
  const double referenceRate = 2 * n / referenceSeconds;
  std::printf("%d GETs in each of 2 processes through CRISAdapter\n", n);
  std::printf("lock wait: median %.1f us, p99 %.1f us; call: median %.1f us\n", percentile(waits, 0.5),
              percentile(waits, 0.99), percentile(calls, 0.5));
  std::printf("CRISAdapter, 2 processes: %.0f calls/s; redfish::Client::Transaction, one channel: %.0f calls/s\n",
              adapterRate, referenceRate);
  std::printf("CRISAdapter / Transaction calls per second: %.2f (1 is as fast)\n", adapterRate / referenceRate);
  return 0;
}
