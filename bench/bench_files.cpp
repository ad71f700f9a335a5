// Folder copy against `cp -r` and unzip against `unzip -q`, on the same data
// in one run; prints the ratio of the program's time to the tool's.
//
// Data: a tree of 4 folders x 100 files of 64 KiB (25 MiB, compressible),
// and a zip of it made by the zip tool. Everything lives in a temporary
// folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CGlobal.h"

extern char **environ;

namespace {

struct Data {
  std::string root;
  std::string tree;
  std::string zip;
};
Data g_data;

// Runs a program found on PATH and waits for it; its exit status or -1.
int runTool(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeData(const std::string &root) {
  std::mt19937 random(42);
  const std::string words[] = {"firmware ", "component ", "baseline ", "staging ", "0x1F2E ", "driver "};
  g_data.root = root;
  g_data.tree = root + "/tree";
  g_data.zip = root + "/tree.zip";
  for (int d = 0; d < 4; ++d) {
    const std::string folder = g_data.tree + "/folder" + std::to_string(d);
    if (!QDir().mkpath(QString::fromStdString(folder))) return false;
    for (int f = 0; f < 100; ++f) {
      std::string content;
      while (content.size() < 64 * 1024) content += words[random() % 6];
      std::ofstream(folder + "/file" + std::to_string(f) + ".bin", std::ios::binary) << content;
    }
  }
  return runTool({"sh", "-c", "cd '" + g_data.tree + "' && zip -qr '" + g_data.zip + "' ."}) == 0;
}

// Removes the output of the previous iteration outside the timed part.
void clearOutput(benchmark::State &state, const std::string &path) {
  state.PauseTiming();
  runTool({"rm", "-rf", path});
  state.ResumeTiming();
}

void BM_CopyFolder(benchmark::State &state) {
  const std::string out = g_data.root + "/copy-ours";
  for (auto _ : state) {
    clearOutput(state, out);
    if (!CGlobal::copyFolder(QString::fromStdString(g_data.tree), QString::fromStdString(out), {"*"}, true,
                             false, false, {}, 0))
      state.SkipWithError("copyFolder failed");
  }
}

void BM_CpR(benchmark::State &state) {
  const std::string out = g_data.root + "/copy-cp";
  for (auto _ : state) {
    clearOutput(state, out);
    if (runTool({"cp", "-r", g_data.tree, out}) != 0) state.SkipWithError("cp -r failed");
  }
}

void BM_UnzipComponent(benchmark::State &state) {
  const std::string out = g_data.root + "/unzip-ours";
  for (auto _ : state) {
    clearOutput(state, out);
    if (CGlobal::unzipComponent(QString::fromStdString(g_data.zip), QString::fromStdString(out)) != 0)
      state.SkipWithError("unzipComponent failed");
  }
}

void BM_UnzipQ(benchmark::State &state) {
  const std::string out = g_data.root + "/unzip-tool";
  for (auto _ : state) {
    clearOutput(state, out);
    if (runTool({"unzip", "-q", "-o", g_data.zip, "-d", out}) != 0) state.SkipWithError("unzip -q failed");
  }
}

BENCHMARK(BM_CopyFolder)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpR)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipComponent)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipQ)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the mean real time of every run besides printing it as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        m_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const char *label, const std::string &ours, const std::string &reference) const {
    const auto a = m_seconds.find(ours);
    const auto b = m_seconds.find(reference);
    if (a == m_seconds.end() || b == m_seconds.end() || b->second <= 0) return;
    std::printf("%-24s %.2f  (%.1f ms against %.1f ms)\n", label, a->second / b->second, a->second * 1e3,
                b->second * 1e3);
  }

 private:
  std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/vantis-bench-files-XXXXXX"));
  if (!temp.isValid() || !makeData(temp.path().toStdString())) {
    std::fprintf(stderr, "could not prepare the benchmark data\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio of time (program / tool; below 1 is faster):\n");
  reporter.printRatio("copyFolder / cp -r", "BM_CopyFolder/real_time", "BM_CpR/real_time");
  reporter.printRatio("unzipComponent / unzip -q", "BM_UnzipComponent/real_time", "BM_UnzipQ/real_time");
  return 0;
}
