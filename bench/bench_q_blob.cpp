// A large BLOB written and read through the simulated controller with the
// channel library, against a raw SOCK_SEQPACKET ping-pong of the same number
// of packets of the same size between two threads of this process.
//
// The controller is of generation 4, so the channel stays plain and the
// packets are the same as the reference's. The ratio is what the whole road
// costs per packet over the bare socket:
// the library's command layer and exchange (sequence checks, time-out
// polling) and the simulator's own work per request (its store, its packet
// journal). Prints the ratio last.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qorvasrv/TREM.Cmd.BLOB.h"

namespace {

constexpr std::size_t kBlobBytes = 8u << 20;
constexpr std::size_t kPiece = 3820;
constexpr std::size_t kRequestBytes = 4016;  // every BLOB request has this size
constexpr std::size_t kPieces = (kBlobBytes + kPiece - 1) / kPiece;
// Create, the writes, get-information, the reads, delete.
constexpr std::size_t kExchanges = 2 * kPieces + 3;

double g_blobSeconds = 0;
double g_rawSeconds = 0;

// One simulator on a private path root for the whole run.
class Simulator {
 public:
  Simulator() {
    char pattern[] = "/tmp/bench-q-blob-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_root = pattern;
    setenv("VANTIS_ROOT", m_root.c_str(), 1);
    const std::string program = std::string(VANTIS_BINARY_DIR) + "/sim/bin/bxo-sim";
    const std::string state = m_root + "/bxo-sim";
    m_pid = fork();
    if (m_pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(program.c_str(), program.c_str(), "--root", m_root.c_str(), "--state", state.c_str(), "--nodes",
            "2", static_cast<char *>(nullptr));
      _exit(127);
    }
    const std::string ready = state + "/ready";
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_ready = std::filesystem::exists(ready);
  }
  ~Simulator() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  bool ready() const { return m_ready; }

 private:
  std::string m_root;
  pid_t m_pid = -1;
  bool m_ready = false;
};

void BM_BlobWriteReadThroughSimulator(benchmark::State &state) {
  const std::string data(kBlobBytes, 'b');
  PaskInitialize(nullptr);
  PASK::Channel channel(0);
  ustl::vector<std::uint8_t> back;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (Bxo::BLOB::Create(&channel, "tmp", "BENCH") != 0 ||
        Bxo::BLOB::Write(&channel, "tmp", "BENCH", data.data(), data.size()) != 0 ||
        Bxo::BLOB::Read(&channel, "tmp", "BENCH", back) != 0 || back.size() != kBlobBytes ||
        Bxo::BLOB::Delete(&channel, "tmp", "BENCH") != 0) {
      state.SkipWithError("BLOB operation failed");
      break;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0) g_blobSeconds = elapsed.count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBlobBytes));
  state.counters["exchanges"] = static_cast<double>(kExchanges);
  channel.Close();
  PaskTerminate();
}

void BM_RawSeqpacketPingPong(benchmark::State &state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = fds[1]] {
    std::vector<char> buffer(4096);
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0 || send(fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  });
  std::vector<char> request(kRequestBytes, 'r'), reply(4096);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kExchanges; ++i) {
      send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
      recv(fds[0], reply.data(), reply.size(), 0);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0) g_rawSeconds = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["exchanges"] = static_cast<double>(kExchanges);
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  echo.join();
  close(fds[1]);
}

BENCHMARK(BM_BlobWriteReadThroughSimulator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSeqpacketPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Simulator simulator;
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  if (g_blobSeconds > 0 && g_rawSeconds > 0) {
    std::printf("\n%zu exchanges per iteration: %.1f us per BLOB exchange, %.1f us per raw round trip\n",
                kExchanges, g_blobSeconds * 1e6 / kExchanges, g_rawSeconds * 1e6 / kExchanges);
    std::printf("BLOB through the simulator / raw SOCK_SEQPACKET ping-pong: %.2f (below 1 is faster)\n",
                g_blobSeconds / g_rawSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
