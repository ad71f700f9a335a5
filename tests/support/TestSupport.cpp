#include "TestSupport.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace vantis::test {

TempDir::TempDir(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  m_path = buffer.data();
}

TempDir::~TempDir() { removeTree(m_path); }

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path) == 0 ? 0 : 0;
}

bool removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  // FTW_PHYS: links are removed themselves, never followed; FTW_DEPTH:
  // children before their folder.
  nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
  return lstat(path.c_str(), &st) != 0;
}

void makeDirs(const std::string &path) {
  std::string partial;
  std::stringstream stream(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(stream, piece, '/')) {
    if (piece.empty()) continue;
    partial += piece + "/";
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + partial + ": " + std::strerror(errno));
  }
}

void writeFile(const std::string &path, const std::string &bytes) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool fileExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ChildResult runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
  ChildResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

  std::vector<std::string> envStrings;
  for (char **entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
  for (const auto &extra : extraEnv) envStrings.push_back(extra);
  std::vector<char *> envp;
  for (auto &entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char *> argp;
  for (auto &arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.output = "spawn failed: " + std::string(std::strerror(rc));
    return result;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value) : m_name(name) {
  if (const char *old = std::getenv(name.c_str())) {
    m_old = old;
    m_hadOld = true;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_hadOld)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

std::string simBinDir() { return VANTIS_SIM_BIN_DIR; }
std::string sourceDir() { return VANTIS_SOURCE_DIR; }
std::string binaryDir() { return VANTIS_BINARY_DIR; }

}  // namespace vantis::test
