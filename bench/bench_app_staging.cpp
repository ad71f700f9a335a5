// Staging copies from a bundle image: the stage executor's copy of the
// update manager's required files (copyRequiredFiles) and its download of
// the components (downloadComponents, by the packages and fallback rule)
// from a builder ISO with filler components, mounted with fuseiso, against
// "cp -r" of the same folders from the same mount. The facade stack runs
// over the simulated controller (generation 4), as in a real stage, and the
// main log is written. Each side runs several rounds after a warm-up read
// of the mount; the best round of each counts. Prints MB/s of both and
// their ratio (goal: 0.9 or more).
//
//   bench_app_staging [FILLERS] [ROUNDS]     (200 and 3 by default)
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSimulator.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "deploy/CStageCommandExecutor.h"
#include "oskel/CSecurityUtilityLinux.h"
#include "settings/CJSONInterface.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs a program with its arguments, no shell; true for exit status 0.
bool run(const std::vector<std::string> &words) {
  std::vector<char *> argv;
  std::vector<std::string> copy = words;
  for (std::string &word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child must not write out what this process has buffered.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

unsigned long long treeBytes(const std::string &folder) {
  unsigned long long total = 0;
  std::error_code error;
  for (const auto &entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  return total;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Unmounts the image when the run ends, however it ends.
struct Mount {
  std::string point;
  ~Mount() {
    if (!point.empty()) run({"fusermount", "-u", "-z", point});
  }
};

struct Best {
  double rate = 0;
  double seconds = 0;
  unsigned long long bytes = 0;
  void add(unsigned long long copied, double taken) {
    const double r = static_cast<double>(copied) / 1e6 / taken;
    if (r > rate) *this = Best{r, taken, copied};
  }
};

}  // namespace

int main(int argc, char **argv) {
  const int fillers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  BenchSimulator simulator("/tmp", {"--generation", "4"}, true);
  if (!simulator.ready()) {
    std::fprintf(stderr, "bxo-sim did not start (build it first)\n");
    return 1;
  }
  const std::string root = simulator.root();
  const std::string work = root + "/var/tmp/vantis";
  fs::create_directories(work);
  fs::permissions(work, fs::perms::owner_all);
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(work));
  CGlobal::g_isSerak10orHigher = true;
  CLogger logger(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
  const QString logPath = QStringLiteral("/var/tmp/vantis/bench.log");
  if (!logger.initialize() || !logger.registerLogFile(logPath, QStringLiteral("VANTIS Log"))) {
    std::fprintf(stderr, "the log could not be opened\n");
    return 1;
  }
  CGlobal::gp_logger = &logger;
  CGlobal::g_gLogFilepath = logPath;

  // The shipped schemas beside the program, for the provider registration.
  fs::create_directories(root + "/opt/vantis/bin");
  fs::create_directories(root + "/opt/vantis/schemas");
  for (const auto &entry : fs::directory_iterator(std::string(VANTIS_BINARY_DIR) + "/schemas"))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), root + "/opt/vantis/schemas/" + entry.path().filename().string());

  const std::string tree = root + "/bundle";
  const std::string iso = root + "/bundle.iso";
  const std::string builder = std::string(VANTIS_SOURCE_DIR) + "/sim/bundle/make-bundle.sh";
  if (!run({"sh", builder, tree, "--fillers", std::to_string(fillers), "--iso", iso})) {
    std::fprintf(stderr, "the bundle could not be built (sqlite3, genisoimage)\n");
    return 1;
  }
  Mount mount{root + "/media/kedro"};
  fs::create_directories(mount.point);
  if (!run({"fuseiso", iso, mount.point})) {
    mount.point.clear();
    std::fprintf(stderr, "fuseiso could not mount the image\n");
    return 1;
  }
  const std::string source = mount.point + "/packages";

  CRISAdapter rest(QString::fromStdString(root + "/opt/vantis/bin"), false, true);
  CRISInterface controller(rest, false);
  CJSONInterface local(false, false, rest);
  CVANTISMetadataInterface facade(controller, local, false);
  if (facade.initializeQORVAVANTISNS(true) != 0) {
    std::fprintf(stderr, "the provider could not be registered\n");
    return 1;
  }
  auto clear = std::shared_ptr<CCommandExecutor>();
  CStageCommandExecutor stage(true, true, rest, facade, clear, std::make_shared<CSecurityUtilityLinux>(),
                              false, false);

  // A warm-up read, so that neither side pays for the first pass alone.
  run({"cp", "-r", source, root + "/warm-up"});
  fs::remove_all(root + "/warm-up");

  Best program, reference;
  for (int round = 0; round < rounds; ++round) {
    const std::string staging = root + "/staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    CGlobal::g_timer = QTime::currentTime();
    HIntentList components;
    bool nothing = false;
    const auto t0 = Clock::now();
    const int required =
        stage.copyRequiredFiles(QString::fromStdString(source), QString::fromStdString(staging), false,
                                CStageCommandExecutor::oskelRequiredFiles(false), {});
    const int downloaded =
        stage.downloadComponents(QString::fromStdString(source), QString::fromStdString(staging), components,
                                 {}, false, false, nothing);
    const auto t1 = Clock::now();
    if (required != 0 || downloaded != 34) {
      std::fprintf(stderr, "staging failed: copyRequiredFiles %d, downloadComponents %d\n", required,
                   downloaded);
      return 1;
    }
    program.add(treeBytes(staging), seconds(t1 - t0));

    const std::string copy = root + "/reference";
    fs::remove_all(copy);
    const auto t2 = Clock::now();
    const bool copied = run({"cp", "-r", source, copy});
    const auto t3 = Clock::now();
    if (!copied) {
      std::fprintf(stderr, "cp -r failed\n");
      return 1;
    }
    reference.add(treeBytes(copy), seconds(t3 - t2));
  }
  CGlobal::gp_logger = nullptr;

  std::printf("builder ISO with %d filler components, mounted with fuseiso; best of %d rounds\n", fillers,
              rounds);
  std::printf("stage copies             %8.1f MB/s (%.1f MB in %.3f s)\n", program.rate,
              static_cast<double>(program.bytes) / 1e6, program.seconds);
  std::printf("cp -r                    %8.1f MB/s (%.1f MB in %.3f s)\n", reference.rate,
              static_cast<double>(reference.bytes) / 1e6, reference.seconds);
  std::printf("ratio (stage/cp -r)      %8.3f\n", program.rate / reference.rate);
  return 0;
}
