// A gathered-logs archive stored in the controller's BLOB store through the
// program's store (chunks of 15280 bytes, each BLOB command on a channel of
// its own, the count key, the list and deletes), against Bxo::BLOB::Create
// and Write of the same bytes on one open channel. The controller is the
// simulator at generation 5, so every channel is secured and each of the
// program's BLOB commands pays a handshake. Prints MB/s of both and their
// ratio.
//
//   bench_app_gathered_logs [MiB]     (4 by default)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "CGatheredLogsStore.h"
#include "BenchSimulator.h"
#include "CGlobal.h"
#include "CRISAdapter.h"
#include "qorvasrv/PaskAPI.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"

namespace {

using Clock = std::chrono::steady_clock;


std::string randomBytes(std::size_t size) {
  std::mt19937 random(1);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reference: one channel, one BLOB, Create and Write.
bool storeOnOneChannel(const std::string &bytes) {
  PaskInitialize(nullptr);
  bool ok = false;
  {
    PASK::Channel channel(0);
    ok = channel.lastResult == 0 && Bxo::BLOB::Create(&channel, "tmp", "BENCH_REFERENCE") == Bxo::BLOB::kSuccess &&
         Bxo::BLOB::Write(&channel, "tmp", "BENCH_REFERENCE", bytes.data(), bytes.size()) == Bxo::BLOB::kSuccess;
    channel.Close();
  }
  PaskTerminate();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  BenchSimulator simulator("/tmp", {"--generation", "5"}, true);
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  if (CGlobal::setupCryptoLibraryFunctions() != 0) {
    std::fprintf(stderr, "OpenSSL could not be loaded\n");
    return 1;
  }
  const std::string work = simulator.root() + "/var/tmp/vantis";
  const std::string staging = work + "/stagingdirectory";
  std::filesystem::create_directories(staging);
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(work));
  const std::string bytes = randomBytes(static_cast<std::size_t>(mib) << 20);
  CGatheredLogsStore::setGatherer([&bytes](const QString &prefix, const QString &folder, QString &path) {
    path = QDir(folder).filePath(prefix + QStringLiteral("_gatherlogs.zip"));
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
    return true;
  });

  CRISAdapter adapter(QStringLiteral("/opt/vantis/bin"), false, true);
  CGatheredLogsStore store(adapter);
  const auto t0 = Clock::now();
  const RetCode result = store.gatherOfflineLogs(QString::fromStdString(staging), QStringLiteral("Error"));
  const auto t1 = Clock::now();
  const bool referenceOk = storeOnOneChannel(bytes);
  const auto t2 = Clock::now();
  if (result != 0 || !referenceOk) {
    std::fprintf(stderr, "store failed: program %d, reference %s\n", result, referenceOk ? "ok" : "failed");
    return 1;
  }
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  const double program = megabytes / seconds(t1 - t0);
  const double reference = megabytes / seconds(t2 - t1);
  std::printf("archive %d MiB at generation 5\n", mib);
  std::printf("gathered-logs store      %8.3f MB/s (%.2f s)\n", program, seconds(t1 - t0));
  std::printf("BLOB Create+Write        %8.3f MB/s (%.2f s)\n", reference, seconds(t2 - t1));
  std::printf("ratio (store/reference)  %8.3f\n", program / reference);
  return 0;
}
