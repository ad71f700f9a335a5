// A large BLOB written and read with the channel library, against a raw
// SOCK_SEQPACKET ping-pong of the same number of packets of the same size
// between two threads of this process. The library runs three times:
// - through the simulated controller (a process of its own, with its store
//   on disk and its packet journal);
// - through a second simulator whose state folder is on tmpfs (/dev/shm),
//   where its BLOB files and journal cost no disk file system work, so that
//   the simulator's own share shows beside the file system's;
// - against a minimal peer in this process: a thread serving a device node
//   of a private path root from a BLOB store in memory, which answers each
//   request with as little work as a controller can do.
//
// The controller is of generation 4, so the channel stays plain and the
// packets are the same as the reference's. The first ratio is what the whole
// road costs per packet over the bare socket; the last is the library's own
// share (command layer, exchange, sequence checks, time-out waits).
// Prints the ratios last.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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
double g_tmpfsBlobSeconds = 0;
double g_peerSeconds = 0;
double g_rawSeconds = 0;

// The device node the library opens first, under a path root.
std::string nodePath(const std::string &root, int node) {
  return root + "/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb" + std::to_string(node);
}

// A fresh private path root in `folder`; empty when it cannot be made.
std::string makeRoot(const std::string &folder = "/tmp") {
  std::string pattern = folder + "/bench-q-blob-XXXXXX";
  return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

// One simulator on a private path root for the whole run.
class Simulator {
 public:
  explicit Simulator(const std::string &folder) {
    m_root = makeRoot(folder);
    if (m_root.empty()) return;
    const std::string program = std::string(VANTIS_BINARY_DIR) + "/sim/bin/bxo-sim";
    const std::string state = m_root + "/bxo-sim";
    m_pid = fork();
    if (m_pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(program.c_str(), program.c_str(), "--root", m_root.c_str(), "--state", state.c_str(), "--nodes",
            "2", "--generation", "4", static_cast<char *>(nullptr));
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
  const std::string &root() const { return m_root; }

 private:
  std::string m_root;
  pid_t m_pid = -1;
  bool m_ready = false;
};

Simulator *g_simulator = nullptr;
Simulator *g_tmpfsSimulator = nullptr;  // null when there is no tmpfs

std::uint32_t le32(const std::uint8_t *at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
void put16(std::uint8_t *at, std::uint32_t value) {
  at[0] = value & 0xFF;
  at[1] = (value >> 8) & 0xFF;
}
void put32(std::uint8_t *at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (value >> (8 * i)) & 0xFF;
}

// The minimal peer: listens at node 0 of its own path root and serves every
// connection from a thread of its own, answering the BLOB sub-commands from
// memory and the channel's status query as a generation-4 controller (so the
// channel stays plain). Written from the packet layout, nothing shared with
// the library or the simulator.
class MinimalPeer {
 public:
  MinimalPeer() : m_root(makeRoot()) {
    if (m_root.empty()) return;
    const std::string path = nodePath(m_root, 0);
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_listener < 0 ||
        bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(m_listener, 8) != 0)
      return;
    m_acceptor = std::thread([this] { acceptAll(); });
    m_ready = true;
  }
  ~MinimalPeer() {
    if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const int fd : m_connections) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &server : m_servers) server.join();
    for (const int fd : m_connections) close(fd);
    if (m_listener >= 0) close(m_listener);
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  bool ready() const { return m_ready; }
  const std::string &root() const { return m_root; }

 private:
  void acceptAll() {
    for (;;) {
      const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // shut down
      std::lock_guard<std::mutex> lock(m_mutex);
      m_connections.push_back(fd);
      m_servers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::vector<std::uint8_t> request(8192), reply(4096);
    for (;;) {
      const ssize_t got = recv(fd, request.data(), request.size(), 0);
      if (got < 8) return;
      const std::size_t size = answer(request.data(), static_cast<std::size_t>(got), reply.data());
      if (send(fd, reply.data(), size, MSG_NOSIGNAL) < 0) return;
    }
  }

  // Fills the reply to one request; its size.
  std::size_t answer(const std::uint8_t *request, std::size_t size, std::uint8_t *reply) {
    const std::uint32_t sequence = request[2] | request[3] << 8;
    const std::uint32_t command = request[4] | request[5] << 8;
    std::size_t length = 12;
    std::memset(reply, 0, 16);
    if (command == 0x0002) {
      // Status: firmware 2.30, kind 4, generation 4, production.
      length = 100;
      std::memset(reply, 0, length);
      reply[16] = 30;
      reply[17] = 2;
      reply[68] = 4;
      reply[71] = 4;
      reply[72] = 3;
    } else if (command == 0x011C && size >= 60) {
      length = blob(request, size, reply);
    }
    put16(reply, static_cast<std::uint32_t>(length));
    put16(reply + 2, sequence);
    put16(reply + 4, command | 0x8000);
    reply[6] = request[6];
    return length;
  }

  std::size_t blob(const std::uint8_t *request, std::size_t size, std::uint8_t *reply) {
    const std::string name(reinterpret_cast<const char *>(request + 12),
                           strnlen(reinterpret_cast<const char *>(request + 12), 16));
    const std::string key(reinterpret_cast<const char *>(request + 28),
                          strnlen(reinterpret_cast<const char *>(request + 28), 32));
    const std::string id = name + ":" + key;
    std::vector<std::uint8_t> *stored = nullptr;
    if (const auto found = m_blobs.find(id); found != m_blobs.end()) stored = &found->second;
    switch (request[8]) {
      case 1:  // create
        m_blobs[id].clear();
        return 12;
      case 2: {  // write
        const std::uint32_t offset = le32(request + 124);
        const std::uint32_t length = le32(request + 128);
        if (stored == nullptr || length > 3820 || 196 + length > size || offset > stored->size()) break;
        if (stored->size() < offset + length) stored->resize(offset + length);
        std::memcpy(stored->data() + offset, request + 196, length);
        return 12;
      }
      case 3:  // get information: the length and the default header's ETag
        if (stored == nullptr) break;
        std::memset(reply + 12, 0, 4 + 368);
        put32(reply + 12, static_cast<std::uint32_t>(stored->size()));
        std::memcpy(reply + 16 + 100, "00000000", 8);
        return 16 + 368;
      case 4: {  // read
        const std::uint32_t offset = le32(request + 60);
        if (stored == nullptr || offset > stored->size()) break;
        const std::size_t count = std::min<std::size_t>({le32(request + 64), 3820, stored->size() - offset});
        put32(reply + 12, static_cast<std::uint32_t>(count));
        std::memcpy(reply + 16, stored->data() + offset, count);
        return 16 + count;
      }
      case 5:  // delete
        if (stored == nullptr) break;
        m_blobs.erase(id);
        return 12;
      default:
        return 12;
    }
    put32(reply + 8, 204);  // not found, or a request the store refuses
    return 12;
  }

  std::string m_root;
  int m_listener = -1;
  bool m_ready = false;
  std::thread m_acceptor;
  std::mutex m_mutex;  // the connection list; the store is used by one channel at a time
  std::vector<int> m_connections;
  std::vector<std::thread> m_servers;
  std::map<std::string, std::vector<std::uint8_t>> m_blobs;
};

MinimalPeer *g_peer = nullptr;

// The BLOB round (create, write, read back, delete) through the library on
// the controller found under `root`; the wall time of one round.
double blobRounds(benchmark::State &state, const std::string &root) {
  setenv("VANTIS_ROOT", root.c_str(), 1);
  const std::string data(kBlobBytes, 'b');
  PaskInitialize(nullptr);
  double seconds = 0;
  {
    PASK::Channel channel(0);
    ustl::vector<std::uint8_t> back;
    // The device is opened (with its settling pauses) before the clock
    // starts: the figure is the cost per exchange, not of opening a channel.
    if (PaskReset(channel.handle) != 0)
      state.SkipWithError("the channel does not open");  // the loop is skipped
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
    if (state.iterations() > 0) seconds = elapsed.count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBlobBytes));
    state.counters["exchanges"] = static_cast<double>(kExchanges);
    channel.Close();
  }
  PaskTerminate();
  return seconds;
}

void BM_BlobWriteReadThroughSimulator(benchmark::State &state) {
  g_blobSeconds = blobRounds(state, g_simulator->root());
}

void BM_BlobWriteReadThroughSimulatorOnTmpfs(benchmark::State &state) {
  if (g_tmpfsSimulator == nullptr) {
    state.SkipWithError("no tmpfs at /dev/shm");
    return;
  }
  g_tmpfsBlobSeconds = blobRounds(state, g_tmpfsSimulator->root());
}

void BM_BlobWriteReadMinimalPeer(benchmark::State &state) {
  g_peerSeconds = blobRounds(state, g_peer->root());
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

BENCHMARK(BM_BlobWriteReadThroughSimulator)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BlobWriteReadThroughSimulatorOnTmpfs)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_BlobWriteReadMinimalPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawSeqpacketPingPong)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Simulator simulator("/tmp");
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  MinimalPeer peer;
  if (!peer.ready()) {
    std::fprintf(stderr, "the minimal peer cannot listen\n");
    return 1;
  }
  g_simulator = &simulator;
  struct stat shm {};
  std::unique_ptr<Simulator> tmpfsSimulator;
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode))
    tmpfsSimulator = std::make_unique<Simulator>("/dev/shm");
  if (tmpfsSimulator && tmpfsSimulator->ready()) g_tmpfsSimulator = tmpfsSimulator.get();
  g_peer = &peer;
  benchmark::RunSpecifiedBenchmarks();
  if (g_rawSeconds > 0) {
    std::printf("\n%zu exchanges per iteration: %.1f us per raw round trip\n", kExchanges,
                g_rawSeconds * 1e6 / kExchanges);
    if (g_blobSeconds > 0)
      std::printf(
          "BLOB through the simulator / raw SOCK_SEQPACKET ping-pong: %.2f (%.1f us per exchange; below 1 is "
          "faster)\n",
          g_blobSeconds / g_rawSeconds, g_blobSeconds * 1e6 / kExchanges);
    if (g_tmpfsBlobSeconds > 0)
      std::printf(
          "BLOB through the simulator, state on tmpfs / raw SOCK_SEQPACKET ping-pong: %.2f (%.1f us per "
          "exchange)\n",
          g_tmpfsBlobSeconds / g_rawSeconds, g_tmpfsBlobSeconds * 1e6 / kExchanges);
    if (g_peerSeconds > 0)
      std::printf(
          "BLOB against the minimal peer / raw SOCK_SEQPACKET ping-pong: %.2f (%.1f us per exchange; below 1 "
          "is faster)\n",
          g_peerSeconds / g_rawSeconds, g_peerSeconds * 1e6 / kExchanges);
  }
  g_simulator = nullptr;
  g_tmpfsSimulator = nullptr;
  g_peer = nullptr;
  benchmark::Shutdown();
  return 0;
}
