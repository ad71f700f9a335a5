// The crypto paths against the host's own tools, side by side in one run:
// - the SHA-512 digest of a 32 MiB file (the largest the signature check
//   takes) through CGlobal::verifyHashSignature, against `sha512sum`;
// - AES-256-CBC of 64 MiB through CGlobal::cbcEncrypt256, against
//   `openssl enc -aes-256-cbc -nopad`.
// The tools run as child processes, so their times include a process start
// and reading the file from the page cache. The ratios are printed last.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CGlobal.h"

// Builds one set of input files, times two in-process crypto paths and two command-line tools over
// it, and prints a time ratio for each pair. main creates the Fixture and publishes it through
// g_fixture before the benchmarks run, since they receive nothing but their state. The tools, and
// the openssl steps that prepare the signature, go through run, while the CGlobal calls work
// inside this process. RatioReporter stores times under the function names, so the strings main
// passes to printRatio must match those names exactly.
extern char **environ;

namespace {

constexpr size_t kDigestBytes = 32u << 20;
constexpr size_t kCipherBytes = 64u << 20;
// 64 hex digits make the 32 bytes of a 256-bit key; both AES benchmarks pass this same string.
const std::string kKeyHex(64, 'a');
// The explicit length of 8 keeps the trailing NUL; built from the literal alone, the string would
// stop after 7 characters.
const std::string kMarker("ZVIMAGE\0", 8);

// Runs a program with its output (and error output) sent to a file;
// true when it exits with 0.
bool run(const std::vector<std::string> &argv, const std::string &outputPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 1 already points at the output
  // file when it is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The argument vector needs writable char pointers, so they point into this copy, which must
  // stay unchanged until the spawn.
  std::vector<std::string> args(argv);
  std::vector<char *> argp;
  for (auto &arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn leaves no child to wait for, so rc is tested first; death by a signal also
  // counts as failure.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readAll(const std::string &path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A work folder with a signed 32 MiB file, a 64 MiB plaintext and a fresh
// key pair; removed at the end of the run.
class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/vantis-bench-crypto-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    if (CGlobal::setupCryptoLibraryFunctions() != 0) throw std::runtime_error("no usable libcrypto");
    // The fixed seed gives the same bytes in every run, which keeps runs comparable.
    std::mt19937_64 generator(7);
    std::string bytes(kCipherBytes, '\0');
    for (auto &byte : bytes) byte = static_cast<char>(generator());
    writeAll(file("plain.bin"), bytes);
    // target.bin is the first half of plain.bin: the buffer is cut from 67108864 to 33554432
    // bytes, not filled again.
    bytes.resize(kDigestBytes);
    writeAll(file("target.bin"), bytes);
    sign(bytes);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  std::string file(const std::string &name) const { return m_dir + "/" + name; }

 private:
  void sign(const std::string &target) {
    const std::string tail = "bench tail\n";
    // The signed bytes are the marker, the tail and then the target. The signature file written
    // below ends with the same marker and tail, so both places must change together. With 8 + 11
    // bytes in front, 33554451 bytes are signed.
    writeAll(file("signed.bin"), kMarker + tail + target);
    // The steps depend on each other in this order, and && stops at the first failure. The base64
    // step names no output file, so its text is caught through run's second argument.
    const bool ok = run({"openssl", "genrsa", "-out", file("key.pem"), "2048"}) &&
                    run({"openssl", "rsa", "-in", file("key.pem"), "-pubout", "-out", file("public.pem")}) &&
                    run({"openssl", "dgst", "-sha512", "-sign", file("key.pem"), "-out", file("sig.bin"),
                         file("signed.bin")}) &&
                    run({"openssl", "base64", "-in", file("sig.bin")}, file("sig.b64"));
    if (!ok) throw std::runtime_error("openssl could not make the signature");
    // The base64 text ends with a newline, so the fingerprint line starts on a line of its own.
    writeAll(file("target.compsig"),
             "Signature: " + readAll(file("sig.b64")) + "Fingerprint Length: 0\n" + kMarker + tail);
    std::remove(file("signed.bin").c_str());
  }

  std::string m_dir;
};

Fixture *g_fixture = nullptr;

void BM_Sha512_SignatureCheck(benchmark::State &state) {
  const QString target = QString::fromStdString(g_fixture->file("target.bin"));
  const QString signature = QString::fromStdString(g_fixture->file("target.compsig"));
  const QString key = QString::fromStdString(g_fixture->file("public.pem"));
  for (auto _ : state) {
    if (!CGlobal::verifyHashSignature(target, signature, key, true))
      state.SkipWithError("signature did not verify");
  }
  // Counts the target only; the 19 bytes of marker and tail are left out, so the byte count
  // matches that of sha512sum.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDigestBytes));
}

void BM_Sha512_sha512sum(benchmark::State &state) {
  for (auto _ : state) {
    if (!run({"sha512sum", g_fixture->file("target.bin")})) state.SkipWithError("sha512sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDigestBytes));
}

void BM_Aes256Cbc_cbcEncrypt256(benchmark::State &state) {
  std::string plain = readAll(g_fixture->file("plain.bin"));
  std::string key = kKeyHex;
  for (auto _ : state) {
    char *out = nullptr;
    // Both out and length are set anew on each pass, so nothing the call leaves in them reaches
    // the next one.
    long length = static_cast<long>(plain.size());
    if (!CGlobal::cbcEncrypt256(plain.data(), key.data(), out, length))
      state.SkipWithError("encryption failed");
    // Frees the result with delete[] at the end of each pass, inside the timed loop; without it
    // the output buffers would pile up over the iterations.
    const std::unique_ptr<char[]> owner(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCipherBytes));
}

void BM_Aes256Cbc_openssl_enc(benchmark::State &state) {
  // The IV is 32 hex digits, or 16 bytes. -nopad needs whole 16-byte blocks, which holds here:
  // 67108864 / 16 = 4194304. Output goes to /dev/null, so no disk write is timed.
  const std::vector<std::string> argv{"openssl",
                                      "enc",
                                      "-aes-256-cbc",
                                      "-K",
                                      kKeyHex,
                                      "-iv",
                                      std::string(32, '0'),
                                      "-nopad",
                                      "-in",
                                      g_fixture->file("plain.bin"),
                                      "-out",
                                      "/dev/null"};
  for (auto _ : state) {
    if (!run(argv)) state.SkipWithError("openssl enc failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCipherBytes));
}

// Wall time must drive the iteration count, because the tools' work happens in child processes and
// barely shows in this process's CPU time. All four use the same unit and minimum time, so the
// pairs compare directly.
BENCHMARK(BM_Sha512_SignatureCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sha512_sha512sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Aes256Cbc_cbcEncrypt256)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Aes256Cbc_openssl_enc)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's wall time per iteration (children's work does not
// show in this process's CPU time) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) m_times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const char *what, const std::string &ours, const std::string &reference) const {
    const auto a = m_times.find(ours);
    const auto b = m_times.find(reference);
    // Prints nothing when either side was filtered out or failed, and avoids dividing by zero.
    // With 30 ms against 40 ms the line shows 0.75.
    if (a == m_times.end() || b == m_times.end() || b->second <= 0) return;
    std::printf("%-40s %.2f (time of ours / time of the reference; below 1 is faster)\n", what,
                a->second / b->second);
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is a mistake; stopping here
  // avoids building the large fixture first.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture fixture;
  g_fixture = &fixture;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.printRatio("SHA-512 signature check / sha512sum:", "BM_Sha512_SignatureCheck",
                      "BM_Sha512_sha512sum");
  reporter.printRatio("AES-256-CBC cbcEncrypt256 / openssl enc:", "BM_Aes256Cbc_cbcEncrypt256",
                      "BM_Aes256Cbc_openssl_enc");
  // Cleared while the fixture still exists; its folder is removed when main returns.
  g_fixture = nullptr;
  benchmark::Shutdown();
  return 0;
}
