/*
 * Makes scratch folders and files, runs child programs, reads /proc and supervises a whole test
 * process. Supervision has a strict order: TMPDIR is settled, the caller's setup runs, and the
 * process forks; the child returns to go on as the test, while the parent reaps until that child
 * ends, clears the leftovers and runs the caller's cleanup. The signal handler and the wait loop
 * share one global, the pid of the supervised child. File helpers throw on failure, while the
 * /proc readers treat a vanished process as a normal result.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace vantis::test {

// An empty TMPDIR counts as unset. With the prefix "vantis-test" and no TMPDIR the pattern is
// "/tmp/vantis-test-XXXXXX".
TempDir::TempDir(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy; m_path takes
  // the finished name from that buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  m_path = buffer.data();
}

TempDir::~TempDir() { removeTree(m_path); }

// Gives 0 even when the removal fails, because any other value would stop nftw and leave the rest
// of the tree in place.
static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path) == 0 ? 0 : 0;
}

// A path that is not there counts as removed. The result comes from a second lstat, not from the
// walk, since removeEntry hides single failures.
bool removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  // FTW_PHYS: links are removed themselves, never followed; FTW_DEPTH:
  // children before their folder.
  nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
  return lstat(path.c_str(), &st) != 0;
}

// Builds the path piece by piece: "/a/b" makes "/a/" and then "/a/b/". Doubled slashes give empty
// pieces, which are skipped, and a folder that already exists is accepted.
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
  // A bare name or a file directly under "/" has no parent folder to make.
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

// lstat does not follow links, so a dangling link counts as existing, and so does a folder.
bool fileExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool processIsAlive(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // getline, unlike a stream iterator, reports a read that fails because the
  // process was reaped meanwhile (ESRCH) as a failed stream, not an exception.
  if (!stat || !std::getline(stat, text)) return false;
  // The command name may itself hold brackets, so the last ")" is the one that ends it; the state
  // letter stands two places on. In "42 (my prog) Z 1" the bracket is at 11 and the state at 13.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::string processCommandLine(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream text;
  // Copied through the stream, which turns a read that fails because the
  // process was reaped meanwhile (ESRCH) into a failed stream.
  if (!in || !(text << in.rdbuf())) return std::string();
  return text.str();
}

// An empty argument list or a failed spawn leaves exitCode at -1 and signal at 0; a failed spawn
// also puts its reason in output.
ChildResult runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
  ChildResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  // Close-on-exec keeps both original ends out of the child; the copies that dup2 makes on 1 and 2
  // stay open there.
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
  // These pointers refer into envStrings, which must be complete before the first one is taken: a
  // later push_back could move the strings.
  for (auto &entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char *> argp;
  for (auto &arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading, or the loop below would never see the end of
  // the output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.output = "spawn failed: " + std::string(std::strerror(rc));
    return result;
  }
  char buffer[4096];
  ssize_t got;
  // Drains the pipe before waiting, since a child blocked on a full pipe would never exit. The
  // loop ends only when every copy of the write end is closed, including those a background
  // grandchild inherited.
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

// m_hadOld tells a variable that was set to an empty value from one that was not set, so the
// destructor knows whether to restore or unset. Nested objects for one name must end in reverse
// order.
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

std::string copyShippedSchemas(const std::string &folder) {
  const std::string list = binaryDir() + "/shipped-schemas.txt";
  std::ifstream in(list);
  if (!in) return "cannot read the list of shipped schemas " + list + " (configure the build)";
  std::string source;
  int copied = 0;
  while (std::getline(in, source)) {
    if (source.empty()) continue;
    // Keeps the slash, so "/x/a.xsd" lands at folder + "/a.xsd". Each listed path must contain a
    // slash.
    const std::string target = folder + source.substr(source.rfind('/'));
    try {
      writeFile(target, readFile(source));
    } catch (const std::exception &error) {
      return std::string(error.what()) + " (a shipped schema file of " + list + "; build first)";
    }
    ++copied;
  }
  // A list without entries is reported as an error, so a test cannot go on without schemas
  // unnoticed.
  return copied > 0 ? std::string() : list + " lists no file";
}

std::string unwrapped(const std::string &logText) {
  std::string text;
  text.reserve(logText.size());
  for (const char c : logText)
    if (c != '\n' && c != ' ') text.push_back(c);
  return text;
}

// A phrase of blanks only, or an empty one, is found in any text, whereas unwrappedCount gives 0
// for it.
bool unwrappedHolds(const std::string &logText, const std::string &phrase) {
  return unwrapped(logText).find(unwrapped(phrase)) != std::string::npos;
}

std::size_t unwrappedCount(const std::string &logText, const std::string &phrase) {
  const std::string text = unwrapped(logText);
  const std::string needle = unwrapped(phrase);
  if (needle.empty()) return 0;
  std::size_t count = 0;
  // Moves on by one character, so overlapping hits count: "aa" is found twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

namespace {

// The deepest socket under a test root ("/vmfs/devices/char/vmkdriver/
// qorvabxo-d0ccb0.new", 47 bytes) and a root's own name must fit the 107
// bytes of a socket address: a longer TMPDIR is not used for them.
constexpr std::size_t kLongestTemporaryBase = 32;

// Written by the supervisor and read in the signal handler, hence the volatile sig_atomic_t; 0
// means there is no child to forward to.
volatile sig_atomic_t g_supervisedChild = 0;

void forwardSignal(int signal) {
  // The test for a positive pid matters: kill with 0 would signal the caller's whole process
  // group.
  if (g_supervisedChild > 0) ::kill(static_cast<pid_t>(g_supervisedChild), signal);
}

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  char state = '?';
};

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> entries;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) return entries;
  while (const dirent *entry = ::readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips the entries of /proc that are not process numbers.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(file, text);
    // The command name may hold blanks and brackets: the fields follow the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    ProcessEntry process;
    long parent = 0, group = 0, session = 0;
    // A process that ends during the listing yields no readable fields and is left out.
    if (!(fields >> process.state >> parent >> group >> session)) continue;
    process.pid = static_cast<pid_t>(pid);
    process.parent = static_cast<pid_t>(parent);
    process.session = static_cast<pid_t>(session);
    entries.push_back(process);
  }
  ::closedir(proc);
  return entries;
}

// Live processes of the session or below this process (zombies are only reaped).
std::vector<pid_t> leftOver(pid_t session) {
  const std::vector<ProcessEntry> all = listProcesses();
  std::set<pid_t> ours = {::getpid()};
  // Repeats until a pass adds nothing, because a child may be listed before its parent. If 200 has
  // parent 300 and 300 has this process as parent, the first pass adds 300 and the second 200.
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessEntry &process : all)
      if ((process.session == session || ours.count(process.parent) != 0) && ours.insert(process.pid).second)
        grew = true;
  }
  std::vector<pid_t> live;
  for (const ProcessEntry &process : all)
    if (process.pid != ::getpid() && ours.count(process.pid) != 0 && process.state != 'Z')
      live.push_back(process.pid);
  return live;
}

void reapAdopted() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// SIGTERM, up to five seconds for the end, then SIGKILL; every adopted
// child reaped.
void endLeftOvers(pid_t session) {
  // The second round takes a new listing, so processes started after the SIGTERM get the SIGKILL.
  // Each round waits at most five seconds.
  for (const int signal : {SIGTERM, SIGKILL}) {
    std::vector<pid_t> live = leftOver(session);
    for (const pid_t pid : live) ::kill(pid, signal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!live.empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reapAdopted();
      live = leftOver(session);
    }
    if (live.empty()) break;
  }
  reapAdopted();
}

}  // namespace

int superviseInOwnSession(const std::function<void()> &beforeFork, const std::function<void()> &afterEnd) {
  // /tmp itself, not a folder made in it: the roots are then those of a
  // machine without TMPDIR, which some tests rely on (a root the test opens
  // to another user must sit in a folder that user may pass).
  const char *temporary = std::getenv("TMPDIR");
  // Must come before beforeFork, which may make its folder under TMPDIR. A value of 32 characters
  // is kept, one of 33 is replaced.
  if (temporary != nullptr && std::strlen(temporary) > kLongestTemporaryBase) ::setenv("TMPDIR", "/tmp", 1);
  if (beforeFork) beforeFork();
  // Orphans of the child's tree come to this process, wherever their group.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Output still buffered at the fork would otherwise be written by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
  if (child == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A supervisor killed outright takes the tests with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setsid();
    return -1;
  }
  g_supervisedChild = child;
  struct sigaction forward {};
  forward.sa_handler = forwardSignal;
  // Set after the fork, so the child does not get these handlers. Without SA_RESTART a signal
  // interrupts waitpid, and the loop below goes on after EINTR.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &forward, nullptr);

  int status = 0;
  for (;;) {
    // Waits for any child, so adopted orphans are reaped during the run too. The loop stops at the
    // supervised child, so status is then its own.
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done == child) break;
    if (done < 0 && errno != EINTR) break;
  }
  // The child is reaped and its number may be used again, so signals must no longer be forwarded
  // to it.
  g_supervisedChild = 0;
  // The child called setsid, so its pid is also the id of the session to clear.
  endLeftOvers(child);
  // Has to run before the raise below, which normally ends this process without returning.
  if (afterEnd) afterEnd();
  if (WIFSIGNALED(status)) {
    // Restores the default action, since forwardSignal would otherwise swallow a raised SIGTERM,
    // SIGINT or SIGHUP.
    std::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    // Reached only if the raised signal did not end this process; SIGTERM, 15, then gives 143.
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// These three paths are macros that the build must define, fixed when this is compiled.
std::string simBinDir() { return VANTIS_SIM_BIN_DIR; }
std::string sourceDir() { return VANTIS_SOURCE_DIR; }
std::string binaryDir() { return VANTIS_BINARY_DIR; }

}  // namespace vantis::test
