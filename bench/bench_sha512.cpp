// SHA-512 of files: CGlobal::sha512OfFile against `sha512sum` on the same
// 256 MiB (four files of 64 MiB of random bytes) in one run; prints the
// throughput ratio (program / tool; 1 or more is as fast). The files live in
// a temporary folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "RateReporter.h"

// POSIX leaves the declaration of environ to the program; runTool hands it on so that the tool
// starts with this process's environment, PATH included.
extern char **environ;

namespace {

constexpr int kFiles = 4;
// 67,108,864 bytes, a whole multiple of the 1 MiB block in makeFiles, so the write loop ends
// exactly on this size.
constexpr size_t kFileBytes = 64u << 20;
// Filled by makeFiles before the benchmarks run; both sides then read the same list.
std::vector<std::string> g_files;

// Runs a program found on PATH, its output discarded; its exit status or -1.
int runTool(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  // The spawn call wants non-const pointers. They borrow the strings of argv, which outlive the
  // call.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; the tool's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A tool ended by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeFiles(const std::string &folder) {
  // The fixed seed gives the same bytes on each run, so results can be compared.
  std::mt19937_64 generator(42);
  std::vector<unsigned long long> block((1u << 20) / sizeof(unsigned long long));
  for (int f = 0; f < kFiles; ++f) {
    const std::string path = folder + "/data" + std::to_string(f) + ".bin";
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < kFileBytes; written += block.size() * sizeof(block[0])) {
      for (auto &word : block) word = generator();
      out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    // A failed open or write stays recorded in the stream, so the loop itself needs no test.
    if (!out) return false;
    g_files.push_back(path);
  }
  return true;
}

void BM_Sha512OfFile(benchmark::State &state) {
  for (auto _ : state) {
    for (const std::string &file : g_files)
      if (CGlobal::sha512OfFile(QString::fromStdString(file)).size() != 128)
        state.SkipWithError("digest failed");
  }
  // An item is one byte here: each iteration adds 4 * 67,108,864 = 268,435,456, which makes the
  // reported rate bytes per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(kFileBytes));
}

void BM_Sha512sum(benchmark::State &state) {
  std::vector<std::string> argv{"sha512sum"};
  argv.insert(argv.end(), g_files.begin(), g_files.end());
  for (auto _ : state)
    if (runTool(argv) != 0) state.SkipWithError("sha512sum failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(kFileBytes));
}

// Real time is needed because sha512sum works in a child process, whose CPU time this process's
// own clock would miss. These settings also become part of the benchmark's name, which main looks
// up.
BENCHMARK(BM_Sha512OfFile)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha512sum)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (CGlobal::setupCryptoLibraryFunctions() != 0) {
    std::fprintf(stderr, "the crypto library could not be loaded\n");
    return 1;
  }
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/vantis-bench-sha512-XXXXXX"));
  if (!temp.isValid() || !makeFiles(temp.path().toStdString())) {
    std::fprintf(stderr, "could not prepare the benchmark data\n");
    return 1;
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered settings to the letter; a changed MinTime changes them
  // too.
  const double ours = reporter.rate("BM_Sha512OfFile/min_time:2.000/real_time");
  const double tool = reporter.rate("BM_Sha512sum/min_time:2.000/real_time");
  // Without two positive rates there is no ratio, and the division needs a divisor above zero.
  if (ours > 0 && tool > 0)
    std::printf(
        "\nthroughput ratio sha512OfFile / sha512sum: %.2f (%.0f MB/s against %.0f MB/s; goal 0.9 or more)\n",
        ours / tool, ours / 1e6, tool / 1e6);
  return 0;
}
