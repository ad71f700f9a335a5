#pragma once
// Helpers shared by the test suites: temporary folders, small file helpers
// and running a child program with an argument list (no shell).

#include <functional>
#include <string>
#include <vector>

namespace vantis::test {

// A fresh folder under the system temporary folder, removed with everything
// in it (links are removed, never followed) when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "vantis-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return m_path; }
  std::string file(const std::string &relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Removes a tree without following symbolic links; true when it is gone.
bool removeTree(const std::string &path);

// Creates the parent folders and writes the bytes; throws on failure.
void writeFile(const std::string &path, const std::string &bytes);
// Whole file as bytes; throws when it cannot be read.
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// Present and not a zombie waiting for its parent; a process that ends
// while it is looked at counts as gone.
bool processIsAlive(long long pid);
// The process's command line, its arguments parted by NULs; "" when it is
// gone, also when it ends while it is read.
std::string processCommandLine(long long pid);
void makeDirs(const std::string &path);

struct ChildResult {
  int exitCode = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;        // the signal that ended the child, 0 if none
  std::string output;    // standard output and standard error together
};

// Runs a program found on PATH with its arguments (argv[0] included) and
// optional extra environment entries ("NAME=value"); waits for it.
ChildResult runProgram(const std::vector<std::string> &argv,
                       const std::vector<std::string> &extraEnv = {});

// Sets an environment variable for the rest of the test and restores the
// old value when the object goes.
class ScopedEnv {
 public:
  ScopedEnv(const std::string &name, const std::string &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_hadOld = false;
};

// The text of a log without its wrapping: the main log cuts long entries
// at a fixed width and drops the blank where it cuts, so line ends and
// blanks are both removed. A search in it does not depend on where a path
// of the test's root put the cuts.
std::string unwrapped(const std::string &logText);
// Whether the phrase is in the log text, both taken without the wrapping.
bool unwrappedHolds(const std::string &logText, const std::string &phrase);
// How often the phrase is in the log text, both taken without the wrapping.
std::size_t unwrappedCount(const std::string &logText, const std::string &phrase);

// Makes the rest of the program a child in a session of its own and stays
// as its reaper (a child subreaper): once the child ended, every process
// left in that session or below this one (the grandchildren that made a
// process group of their own included) is ended and reaped. A TMPDIR too
// long for the socket paths of a test root is replaced by /tmp. `beforeFork` runs first
// (after TMPDIR is settled): what it makes, both processes share;
// `afterEnd` runs in the supervisor once nothing of the child's runs. Gives
// -1 in the child; in the supervisor, the exit status to end with (after
// the child's own signal, if it was killed by one, is raised again).
int superviseInOwnSession(const std::function<void()> &beforeFork = {},
                          const std::function<void()> &afterEnd = {});

// Copies the shipped schema files that the build lists into the folder
// (a file there of the same name is replaced); "" when all were copied,
// else what failed. Never reads the build's schemas folder as it is: the
// program writes into it.
std::string copyShippedSchemas(const std::string &folder);

// Folders of the build: the simulator's binaries and the source tree.
std::string simBinDir();
std::string sourceDir();
std::string binaryDir();

}  // namespace vantis::test
