// Entries per second of the file logger against a plain write(2) loop of the
// same bytes to the same kind of file, from one and from two threads. The
// ratio says what formatting (time text, wrapping, UTF-8) and the lock cost on
// top of the system call that every entry makes anyway.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "CLogger.h"
#include "RateReporter.h"

namespace {

struct Setup {
  std::string folder;
  QString logPath;
  std::unique_ptr<CLogger> logger;
  QString message;
  QByteArray entryBytes;  // one formatted entry, as the logger wrote it
  int plainFd = -1;
};

Setup g_setup;

// A typical entry: a message of about one line with a path in it.
const char kMessage[] =
    "Copying component /var/tmp/vantis/stagingdirectory/packages/cp045678.zip to the staging folder";

bool prepare() {
  char pattern[] = "/tmp/bench-logger-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  g_setup.folder = pattern;
  g_setup.logPath = QString::fromStdString(g_setup.folder + "/vantis_1.log");
  g_setup.message = QString::fromLatin1(kMessage);
  g_setup.logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
  g_setup.logger->initialize();
  if (!g_setup.logger->registerLogFile(g_setup.logPath, QStringLiteral("VANTIS Log"))) return false;

  // Learn the bytes of one entry from what the logger writes.
  QFile log(g_setup.logPath);
  if (!log.open(QIODevice::ReadOnly)) return false;
  const qint64 headerSize = log.size();
  g_setup.logger->postLog(g_setup.logPath, CLogger::INFO, QByteArrayLiteral(__FILE__), __LINE__,
                          g_setup.message);
  log.seek(headerSize);
  g_setup.entryBytes = log.readAll();

  const std::string plainPath = g_setup.folder + "/plain.log";
  g_setup.plainFd = ::open(plainPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return g_setup.plainFd >= 0 && !g_setup.entryBytes.isEmpty();
}

void cleanUp() {
  g_setup.logger.reset();
  if (g_setup.plainFd >= 0) ::close(g_setup.plainFd);
  ::unlink((g_setup.folder + "/plain.log").c_str());
  ::unlink((g_setup.folder + "/vantis_1.log").c_str());
  ::rmdir(g_setup.folder.c_str());
}

void BM_LoggerEntry(benchmark::State &state) {
  for (auto _ : state) {
    g_setup.logger->postLog(g_setup.logPath, CLogger::INFO, QByteArrayLiteral(__FILE__), __LINE__,
                            g_setup.message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * g_setup.entryBytes.size());
}

void BM_PlainWrite(benchmark::State &state) {
  const char *data = g_setup.entryBytes.constData();
  const size_t size = static_cast<size_t>(g_setup.entryBytes.size());
  for (auto _ : state) {
    if (::write(g_setup.plainFd, data, size) != static_cast<ssize_t>(size))
      state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * g_setup.entryBytes.size());
}

BENCHMARK(BM_LoggerEntry)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(2)->UseRealTime();


}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!prepare()) {
    std::fprintf(stderr, "cannot prepare the log files\n");
    cleanUp();
    return 1;
  }
  std::printf("entry: %d bytes\n", g_setup.entryBytes.size());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *threads : {"threads:1", "threads:2"}) {
    const auto logger = reporter.rates().find(std::string("BM_LoggerEntry/real_time/") + threads);
    const auto plain = reporter.rates().find(std::string("BM_PlainWrite/real_time/") + threads);
    if (logger == reporter.rates().end() || plain == reporter.rates().end() || plain->second <= 0) continue;
    std::printf("%s: logger %.0f entries/s, plain write %.0f writes/s, ratio logger/plain %.3f\n", threads,
                logger->second, plain->second, logger->second / plain->second);
  }
  cleanUp();
  benchmark::Shutdown();
  return 0;
}
