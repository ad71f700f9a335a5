// Child programs, shell commands, process checks, the pid file and the
// single-instance lock, all with real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "CGlobal.h"
#include "Clock.h"
#include "LockHolderSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::processIsAlive;
using vantis::test::TempDir;

namespace {

QString q(const std::string &text) {
  return QString::fromStdString(text);
}

// A killed process may take a while to go on a loaded machine; false after 30 s.
bool waitUntilGone(long long pid) {
  // The steady clock is not moved by changes of the system time, so the limit stays 30 s of real
  // waiting.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (processIsAlive(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The process is looked up once more after the loop, so one that goes just as the time runs out
  // still counts as gone.
  return !processIsAlive(pid);
}

// A script in a temporary folder, so that the host's process list shows the
// script's own name.
std::string writeScript(const TempDir &dir, const std::string &name, const std::string &body) {
  const std::string path = dir.file(name);
  // The interpreter line and the execute bit set next are both needed, because the tests start the
  // script by its path and not as an argument of sh.
  vantis::test::writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A detached process runs in a group of its own (with what it started).
void killWithItsGroup(long long pid) {
  const pid_t group = ::getpgid(static_cast<pid_t>(pid));
  // A group of -1 (the process is already gone) would turn into kill(1), which means init, and a
  // group of 1 into kill(-1), which means every process the caller may signal. Group 0 would be
  // the test program's own.
  if (group > 1) ::kill(-group, SIGKILL);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

TEST(RunProcess, GivesTrimmedOutputErrorAndExitCode) {
  // The buffers and the code start with values that the script cannot give, so a call that leaves
  // them alone is noticed.
  QByteArray out = "old", err = "old";
  int code = -1;
  // The script writes "  out  " and " err ", each with a line feed; blanks and line feed are cut
  // at both ends. Exit code 3 still returns true: the result says that the program ran to its end,
  // not that it succeeded.
  ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "echo '  out  '; echo ' err ' >&2; exit 3"}, out,
                                  err, code, 10000));
  EXPECT_EQ(out, "out");
  EXPECT_EQ(err, "err");
  EXPECT_EQ(code, 3);
}

TEST(RunProcess, MergedFormJoinsErrorIntoOutputAndEmptiesError) {
  QByteArray out, err = "old";
  ASSERT_TRUE(
      CGlobal::runProcess(QString(), "sh", {"-c", "echo one; echo two >&2; exit 1"}, out, err, 10000));
  // Only the last line feed is cut, the one between the two lines stays. This form has no exit
  // code, and exit 1 still returns true.
  EXPECT_EQ(out, "one\ntwo");
  EXPECT_TRUE(err.isEmpty());
}

TEST(RunProcess, ReadsOutputLargerThanAPipeBufferCompletely) {
  QByteArray out;
  // A pipe on Linux holds 64 KiB by default, so the child blocks in its write until someone reads.
  // A caller that waited for the end before reading would run into the limit of 10 s.
  ASSERT_TRUE(
      CGlobal::runProcess(QString(), "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' a"}, out, 10000));
  EXPECT_EQ(out.size(), 1000000);
  // The size alone would also fit wrong bytes; tr has turned each zero byte into an "a", so all of
  // them must be one.
  EXPECT_EQ(out.count('a'), 1000000);
}

TEST(RunProcess, StartsInTheWorkingFolder) {
  TempDir dir;
  QByteArray out;
  ASSERT_TRUE(CGlobal::runProcess(q(dir.path()), "pwd", {}, out, 10000));
  // Both sides are resolved first, since pwd may print the folder with symbolic links already
  // followed.
  EXPECT_EQ(QDir(QString::fromUtf8(out)).canonicalPath(), QDir(q(dir.path())).canonicalPath());
}

TEST(RunProcess, ProgramThatCannotStartLeavesBuffersUntouched) {
  QByteArray out = "keep", err = "keep";
  // Neither 42 nor "keep" could come from a run, so they show that a failed start writes to none
  // of the three.
  int code = 42;
  EXPECT_FALSE(CGlobal::runProcess(QString(), "no-such-program-vantis", {}, out, err, code, 10000));
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(err, "keep");
  EXPECT_EQ(code, 42);
  TempDir dir;
  // A missing working folder counts as a failed start too, although the program itself exists.
  EXPECT_FALSE(CGlobal::runProcess(q(dir.file("missing")), "true", {}, 10000));
}

// The value reaches the child as one argument, and no shell runs any part
// of it.
TEST(RunProcess, ValueWithShellCharactersIsOneArgument) {
  TempDir dir;
  const std::string marker = dir.file("ran");
  // Quotes, a separator and both forms of command substitution are in one value; a shell that ran
  // any of them would create the marker file.
  const std::string value =
      "a b \"c\" 'd' ; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
  QByteArray out;
  // printf repeats its format while arguments are left, so a value split at its blanks would print
  // several bracketed pieces, "[a]", "[b]" and so on, instead of one.
  ASSERT_TRUE(CGlobal::runProcess(QString(), "printf", {"[%s]\\n", q(value)}, out, 10000));
  EXPECT_EQ(out.toStdString(), "[" + value + "]");
  EXPECT_FALSE(vantis::test::fileExists(marker));
}

TEST(RunProcess, ChildThatOutlivesItsLimitIsKilledWithWhatItStarted) {
  TempDir dir;
  // The shell puts sleep in the background, writes its process id ($!) to this file and then
  // waits, so shell and sleep are both alive when the limit of 5 s strikes.
  const std::string pidFile = dir.file("grandchild.pid");
  QByteArray out, err;
  int code = 77;
  const auto begin = std::chrono::steady_clock::now();
  // Long enough for the shell to write the pid file first on a loaded machine.
  EXPECT_FALSE(CGlobal::runProcess(QString(), "sh", {"-c", q("sleep 60 & echo $! > " + pidFile + "; wait")},
                                   out, err, code, 5000));
  // 20 s leaves room for a slow machine but is well below the 60 s that the sleep would take by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  // A run that was stopped has no exit code to give, so the caller's value stays.
  EXPECT_EQ(code, 77);
  // This is the sleep and not the shell. If only the shell were killed, the sleep would go on for
  // up to 60 s, longer than the 30 s that waitUntilGone allows, and the check would fail.
  const long long grandchild = std::stoll(vantis::test::readFile(pidFile));
  EXPECT_TRUE(waitUntilGone(grandchild));
}

// A scaled limit of a few milliseconds still gives a child the real time a
// loaded machine needs, also after its first output woke the wait.
TEST(RunProcess, ScaledLimitLeavesAQuickChildItsRealTime) {
  // The limit of 30000 ms divided by 1000 would be 30 ms, less than the 0.3 s that the child
  // sleeps between its two lines. Both lines must arrive all the same.
  const vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  QByteArray out, err;
  int code = -1;
  ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "echo first; sleep 0.3; echo second"}, out, err, code,
                                  30000));
  EXPECT_EQ(out, "first\nsecond");
  EXPECT_EQ(code, 0);
}

TEST(RunProcess, ChildEndedBySignalReportsTheSignal) {
  QByteArray out, err;
  int code = 0;
  // $$ is the shell's own id, so the child kills itself. The bare signal number 9 is expected, not
  // the 128 + 9 = 137 that a shell would report, and the call returns true because the child did
  // end.
  ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", "kill -9 $$"}, out, err, code, 10000));
  EXPECT_EQ(code, SIGKILL);
}

TEST(RunProcess, ChildReadingStandardInputDoesNotHang) {
  QByteArray out = "old";
  const auto begin = std::chrono::steady_clock::now();
  // Without arguments cat copies its input until the end of it, so a quick return with no output
  // shows that the child finds its input at an end at once.
  ASSERT_TRUE(CGlobal::runProcess(QString(), "cat", {}, out, 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_TRUE(out.isEmpty());
}

TEST(RunProcess, InputFormGivesDataAndLineFeedAndTheRootVariable) {
  TempDir dir;
  QByteArray out, err;
  int code = -1;
  // "read line" succeeds only when a line feed follows the data, which the test does not put into
  // it. The form ${NAME-unset} prints "unset" only for a variable that does not exist; an empty
  // one would print nothing.
  const QString script =
      "read line; echo \"got:$line\"; echo \"root:${QORVAOSKEL_ROOT-unset}:${OSKEL_ROOT-unset}\"";
  // The last argument picks the variable that carries the root folder: false sets QORVAOSKEL_ROOT,
  // true sets OSKEL_ROOT, and the other one stays unset.
  ASSERT_TRUE(CGlobal::runProcess(QString(), "sh", {"-c", script}, "secret input", out, err, code, 10000,
                                  q(dir.path()), false));
  EXPECT_EQ(out.toStdString(), "got:secret input\nroot:" + dir.path() + ":unset");
  EXPECT_EQ(code, 0);

  ASSERT_TRUE(
      CGlobal::runProcess(QString(), "sh", {"-c", script}, "x", out, err, code, 10000, q(dir.path()), true));
  EXPECT_EQ(out.toStdString(), "got:x\nroot:unset:" + dir.path());

  // With an empty root folder neither variable is set, whatever the last argument says.
  ASSERT_TRUE(
      CGlobal::runProcess(QString(), "sh", {"-c", script}, "x", out, err, code, 10000, QString(), true));
  EXPECT_EQ(out.toStdString(), "got:x\nroot:unset:unset");
}

// The input form keeps standard input open after its data, so a child that
// reads to the end runs into the limit (and is killed).
TEST(RunProcess, InputFormKeepsStandardInputOpen) {
  QByteArray out, err;
  int code = 5;
  // The data reaches cat, but without an end of input it goes on waiting, so the limit of 300 ms
  // ends it. As with any run that was stopped here, the code keeps its old value.
  EXPECT_FALSE(CGlobal::runProcess(QString(), "cat", {}, "data", out, err, code, 300, QString(), false));
  EXPECT_EQ(code, 5);
}

TEST(RunProcess, InputToAChildThatDoesNotReadItDoesNotKillTheCaller) {
  QByteArray out, err;
  int code = -1;
  // 4 MiB do not fit into a pipe, so the caller is still writing when "true" ends unread. Such a
  // write raises SIGPIPE, which by default would end the whole test program.
  const QByteArray big(4 * 1024 * 1024, 'x');
  ASSERT_TRUE(CGlobal::runProcess(QString(), "true", {}, big, out, err, code, 10000, QString(), false));
  EXPECT_EQ(code, 0);
}

TEST(RunProcessDetached, StartsAProcessThatIsNotAChild) {
  TempDir dir;
  long long pid = 0;
  ASSERT_TRUE(CGlobal::runProcessDetached(q(dir.path()), "sleep", {"30"}, pid));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(CGlobal::isProcessRunning(pid));
  // For a child that still runs, WNOHANG would give 0; -1 means that this process has no such
  // child.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);  // not ours to reap
  // The sleep would otherwise outlive the test by up to 30 s.
  killWithItsGroup(pid);
  EXPECT_TRUE(waitUntilGone(pid));
  long long none = 0;
  EXPECT_FALSE(CGlobal::runProcessDetached(QString(), "no-such-program-vantis", {}, none));
}

TEST(ExecuteSystemCommand, ReportsExitStatusAndSignal) {
  const struct {
    const char *command;
    int expected;
  } cases[] = {
      {"true", 0}, {"exit 3", 3}, {"kill -9 $$", 9}, {"kill -15 $$", 15}, {"false >/dev/null 2>&1", 1}};
  // A command ended by a signal gives the bare signal number, 9 or 15, not 128 plus it.
  for (const auto &c : cases)
    EXPECT_EQ(CGlobal::executeSystemCommand(c.command, true), c.expected) << c.command;
  // A command's own 126 or 127 is its status, not a shell that failed to run.
  EXPECT_EQ(CGlobal::executeSystemCommand("exit 126", false), 126);
  // Here the shell does run and itself gives 127 for a command that it cannot find; its message is
  // thrown away.
  EXPECT_EQ(CGlobal::executeSystemCommand("no-such-program-vantis 2>/dev/null", false), 127);
}

TEST(ExecuteSystemCommand, CommandLineKeepsCharactersOutsideLatin1) {
  TempDir dir;
  const std::string path = dir.file("данные-€.txt");
  // touch would succeed with a garbled name too, so the exit status proves little; the check for
  // the exact file name afterwards is what counts.
  EXPECT_EQ(CGlobal::executeSystemCommand(q("touch '" + path + "'"), false), 0);
  EXPECT_TRUE(vantis::test::fileExists(path));
}

TEST(ExecuteSystemCommand, ArgumentListFormRunsNoShell) {
  TempDir dir;
  const std::string marker = dir.file("ran");
  // As a plain argument the text is not empty, so "test -n" gives 0. A shell would run the touch,
  // create the marker and put its empty output in place of the text.
  EXPECT_EQ(CGlobal::executeSystemCommand("test", {"-n", q("$(touch " + marker + ")")}, true), 0);
  EXPECT_FALSE(vantis::test::fileExists(marker));
  EXPECT_EQ(CGlobal::executeSystemCommand("sh", {"-c", "exit 4"}, false), 4);
  // With no shell in between, the call itself gives the shell's usual numbers: 127 for a program
  // that is not found and, below, 126 for a file that may not be executed.
  EXPECT_EQ(CGlobal::executeSystemCommand("no-such-program-vantis", {}, false), 127);
  QByteArray output;
  EXPECT_EQ(CGlobal::executeSystemCommand("sh", {"-c", "echo out; echo err >&2; exit 5"}, true, &output), 5);
  // Both streams land in the one buffer, and the last line feed stays, unlike with runProcess,
  // which trims.
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(CGlobal::executeSystemCommand("no-such-program-vantis", {}, false, &output), 127);
  const std::string notExecutable = dir.file("plain");
  vantis::test::writeFile(notExecutable, "x");
  EXPECT_EQ(CGlobal::executeSystemCommand(q(notExecutable), {}, false), 126);
}

TEST(ExecCmdWithOutput, SucceedsOnlyWithExitZeroAndOutput) {
  QByteArray out;
  EXPECT_TRUE(CGlobal::execCmdWithOutput("echo '  hello  '", out));
  EXPECT_EQ(out, "hello");
  // Output of blanks alone is empty once trimmed, so the call fails although the command ended
  // with 0.
  EXPECT_FALSE(CGlobal::execCmdWithOutput("printf '   '", out));
  EXPECT_TRUE(out.isEmpty());
  // A failing command still hands over what it printed, so the buffer may be filled when the
  // result is false.
  EXPECT_FALSE(CGlobal::execCmdWithOutput("echo partial; exit 2", out));
  EXPECT_EQ(out, "partial");
}

TEST(Execute, ReadsTheOutputWithoutLeavingAFile) {
  const QString outputFile = "/tmp/output.txt";
  // execute gets the plain path, while the file itself lies under the path root; the test must
  // therefore prepare and check the rooted one.
  const QString rooted = vantis::rootedPath(outputFile);
  QDir().mkpath(QFileInfo(rooted).path());
  // Text from an earlier run lies in the file, so output that was not freshly written would show
  // up in the comparison.
  vantis::test::writeFile(rooted.toStdString(), "stale");
  QByteArray out;
  ASSERT_TRUE(CGlobal::execute("echo VMware ESXi 7.0.3 build-20036589", out, outputFile, {}, true));
  EXPECT_EQ(out.trimmed(), "VMware ESXi 7.0.3 build-20036589");
  EXPECT_FALSE(QFile::exists(rooted));
}

TEST(Execute, KeepsTheFileWhenRemovalIsOff) {
  const QString outputFile = "/var/tmp/vantis/kept.txt";
  QDir().mkpath(QFileInfo(vantis::rootedPath(outputFile)).path());
  QByteArray out;
  // With the last argument false the file stays and holds the raw output, including its line feed.
  ASSERT_TRUE(CGlobal::execute("echo kept", out, outputFile, {}, false));
  EXPECT_EQ(vantis::test::readFile(vantis::rootedPath(outputFile).toStdString()), "kept\n");
}

TEST(IsProcessRunning, TellsLiveFromGoneProcesses) {
  EXPECT_TRUE(CGlobal::isProcessRunning(::getpid()));
  // A user without rights over init may not signal it, yet it must count as running: a refused
  // signal is not a missing process.
  EXPECT_TRUE(CGlobal::isProcessRunning(1));
  const pid_t child = ::fork();
  // _exit leaves the copy without running the exit handlers or flushing the buffers that it shares
  // in content with the test program.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The waitpid before this is needed: until it is reaped, an ended child remains as a zombie and
  // its id is still in use.
  EXPECT_FALSE(CGlobal::isProcessRunning(child));
  // To kill(), 0 means the caller's own group and -1 every process it may signal, so passing them
  // on would make both look alive.
  EXPECT_FALSE(CGlobal::isProcessRunning(0));
  EXPECT_FALSE(CGlobal::isProcessRunning(-1));
  // Cut to 32 bits this id would be 1, the init process.
  EXPECT_FALSE(CGlobal::isProcessRunning((1LL << 32) + 1));
}

TEST(ProcessList, FindsAProgramByNameAlsoInsideAWord) {
  TempDir dir;
  // The name has 22 characters, but the kernel's short process name holds only 15, so the whole of
  // it can be found only in the command line.
  const std::string script = writeScript(dir, "qorvaoskel_service_x64", "sleep 30");
  long long pid = 0;
  ASSERT_TRUE(CGlobal::runProcessDetached(QString(), q(script), {}, pid));
  bool found = false;
  // The start returns before the script need be visible in the process list, so the search is
  // repeated up to 100 times with pauses of 20 ms, about 2 s in all.
  for (int i = 0; i < 100 && !found; ++i) {
    found = CGlobal::checkInstanceisRunninginLinux("qorvaoskel_service_x64");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  // This is the tail of the script's name, which matches although it starts in the middle of a
  // word.
  EXPECT_TRUE(CGlobal::checkInstanceisRunninginLinux("oskel_service_x64"));
  EXPECT_TRUE(CGlobal::checkForRunningQORVAOSKELInstance());
  EXPECT_FALSE(CGlobal::checkInstanceisRunninginLinux("no_such_program_vantis_x"));
  killWithItsGroup(pid);
}

TEST(ProcessList, CountsServiceAndOnDemandInstances) {
  TempDir dir;
  const std::string program = writeScript(dir, "vantis", "sleep 30");
  // The host may already run programs of this name, so the checks compare with these first counts
  // instead of fixed numbers.
  int service0 = 0, onDemand0 = 0;
  ASSERT_TRUE(CGlobal::checkQORVAVANTISInstanceisRunninginLinux(service0, onDemand0));
  std::vector<long long> pids;
  // Three processes start, yet each count is expected to rise by just one, so not every argument
  // makes a process count.
  for (const char *argument : {"/svc", "-status", "/status"}) {
    long long pid = 0;
    ASSERT_TRUE(CGlobal::runProcessDetached(QString(), q(program), {argument}, pid));
    pids.push_back(pid);
  }
  int service = 0, onDemand = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(CGlobal::checkQORVAVANTISInstanceisRunninginLinux(service, onDemand));
    // The loop only waits until both counts have risen; the exact rise is checked after it.
    if (service > service0 && onDemand > onDemand0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(service, service0 + 1);
  EXPECT_EQ(onDemand, onDemand0 + 1);
  EXPECT_TRUE(CGlobal::isQORVAVANTISServiceRunning());
  for (long long pid : pids) killWithItsGroup(pid);
}

TEST(PidFile, IsWrittenWholeReadAndDeleted) {
  const QString path = vantis::rootedPath("/var/run/vantisd.pid");
  int pid = 0;
  EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());  // no folder yet
  EXPECT_FALSE(CGlobal::readLinuxServicePidFile(pid));
  QDir().mkpath(QFileInfo(path).path());
  // The old text is longer than any process id on Linux, so a write that did not replace the whole
  // file would leave digits behind.
  vantis::test::writeFile(path.toStdString(), "99999999999\n");
  ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
  EXPECT_EQ(vantis::test::readFile(path.toStdString()), std::to_string(::getpid()));
  ASSERT_TRUE(CGlobal::readLinuxServicePidFile(pid));
  EXPECT_EQ(pid, ::getpid());
  vantis::test::writeFile(path.toStdString(), "junk");
  // Text that is no number still counts as read and gives 0, so a caller must check the id as well
  // as the result.
  ASSERT_TRUE(CGlobal::readLinuxServicePidFile(pid));
  EXPECT_EQ(pid, 0);
  CGlobal::deleteLinuxServicePidFile();
  EXPECT_FALSE(QFile::exists(path));
}

// The lock is granted again to its own process and refused to a second one;
// it lies in the parent of the program's folder under the path root.
TEST(InstanceLock, SecondProcessIsRefused) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  // The lock files' place is worked out from this global folder, so each lock test points it into
  // its own temporary folder before the first lock call.
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  const std::string folder = vantis::rootedPath(dir.path());
  for (auto kind : {CGlobal::SERVICE_INSTANCE, CGlobal::ONDEMAND_INSTANCE, CGlobal::SERVICE_WORK_INSTANCE}) {
    // These calls return true when the lock is refused, so false means that it was granted. The
    // second call finds this process already holding it.
    EXPECT_FALSE(CGlobal::lockRunningQORVAToolsInstance(kind));
    EXPECT_FALSE(CGlobal::lockFileForConcurrency(kind));
    const pid_t child = ::fork();
    if (child == 0) {
      // The fork copies the parent's descriptors, and with them its hold on the lock. Forgetting
      // the numbers makes the child open the file afresh, as an unrelated process would.
      CGlobal::m_fdServiceLockFile = -1;
      CGlobal::m_fdOnDemandLockFile = -1;
      CGlobal::m_fdServiceWorkLockFile = -1;
      ::_exit(CGlobal::lockFileForConcurrency(kind) ? 10 : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10 stands for refused and 20 for granted.
    EXPECT_EQ(WEXITSTATUS(status), 10) << "kind " << kind;
    // Its own lock is no other instance.
    EXPECT_FALSE(CGlobal::isInstanceLockHeldElsewhere(kind)) << "kind " << kind;
    EXPECT_EQ(CGlobal::unlockFileForConcurrency(kind), 0);
  }
  struct stat info;
  // The files stay after unlocking; only the lock itself is given back.
  ASSERT_EQ(::stat((folder + "/service.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(vantis::test::fileExists(folder + "/ondemand.lock"));
  EXPECT_TRUE(vantis::test::fileExists(folder + "/servicework.lock"));
  EXPECT_EQ(CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE), 0) << "not held: nothing to do";
}

// Another process's lock is seen, refuses this one, and goes with that
// process; a released lock can be taken by another process.
TEST(InstanceLock, HeldByAnotherProcessUntilItEnds) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  const std::string path = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  EXPECT_EQ(path, vantis::rootedPath(dir.file("ondemand.lock")));
  EXPECT_FALSE(CGlobal::isQORVAVANTISOnDemandRunning()) << "no file yet";
  // The path root puts the lock folder elsewhere than the temporary folder made above, so it has
  // to be created before the holder can open a file in it.
  vantis::test::makeDirs(vantis::rootedPath(dir.path()));
  {
    // The holder lives until the end of this block, and its lock must go with it.
    const vantis::test::LockHolder other(path);
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(CGlobal::isQORVAVANTISOnDemandRunning());
    EXPECT_TRUE(CGlobal::lockRunningQORVAToolsInstance(CGlobal::ONDEMAND_INSTANCE));
    // Each kind has a file of its own, so a held on-demand lock says nothing about the service
    // work lock.
    EXPECT_FALSE(CGlobal::isInstanceLockHeldElsewhere(CGlobal::SERVICE_WORK_INSTANCE));
  }
  EXPECT_FALSE(CGlobal::isQORVAVANTISOnDemandRunning());
  ASSERT_FALSE(CGlobal::lockRunningQORVAToolsInstance(CGlobal::ONDEMAND_INSTANCE));
  {
    // Now the roles are swapped: this process has the lock and the other one must be refused.
    const vantis::test::LockHolder refused(path);
    EXPECT_FALSE(refused.held());
  }
  ASSERT_EQ(CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE), 0);
  const vantis::test::LockHolder after(path);
  EXPECT_TRUE(after.held());
}

// The lock belongs to its own descriptor: another descriptor of the same
// file, opened and closed in this process (a copy or a read of the folder),
// leaves it held.
TEST(InstanceLock, SurvivesAnotherDescriptorOfTheFileClosing) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  // A number left from an earlier test would be taken for a lock that is already held.
  CGlobal::m_fdOnDemandLockFile = -1;
  const QString path = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE);
  ASSERT_FALSE(CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE));
  {
    // A classic POSIX record lock is dropped as soon as the process closes any descriptor of the
    // file, so this read and the open for writing below would each lose it.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    reader.readAll();
  }
  const int other = ::open(path.toUtf8().constData(), O_RDWR);
  ASSERT_GE(other, 0);
  ::close(other);
  {
    const vantis::test::LockHolder second(path.toStdString());
    EXPECT_FALSE(second.held()) << "closing another descriptor dropped the lock";
  }
  EXPECT_FALSE(CGlobal::isInstanceLockHeldElsewhere(CGlobal::ONDEMAND_INSTANCE));
  ASSERT_EQ(CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE), 0);
  const vantis::test::LockHolder after(path.toStdString());
  EXPECT_TRUE(after.held());
}

// A lock file that cannot be used says why; another holder has no reason of
// its own, so that the caller tells it apart. A link is never followed.
TEST(InstanceLock, AnUnusableFileIsToldApartFromAnotherHolder) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  const std::string path = CGlobal::instanceLockPath(CGlobal::SERVICE_INSTANCE).toStdString();
  const std::string target = vantis::rootedPath(dir.file("target"));
  vantis::test::makeDirs(vantis::rootedPath(dir.path()));
  enum class Place { Link, DanglingLink, Folder, Held };
  // An empty reason stands for the case in which another process holds the lock.
  const struct {
    Place place;
    const char *reason;
  } cases[] = {{Place::Link, "it is a symbolic link, which is not followed"},
               {Place::DanglingLink, "it is a symbolic link, which is not followed"},
               {Place::Folder, "it is a folder"},
               {Place::Held, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    CGlobal::m_fdServiceLockFile = -1;
    ::unlink(target.c_str());
    // Only the plain link gets a target; for the dangling one the target was just removed.
    if (c.place == Place::Link) vantis::test::writeFile(target, "kept");
    if (c.place == Place::Link || c.place == Place::DanglingLink) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    if (c.place == Place::Folder) vantis::test::makeDirs(path);
    // Declared outside the branch, so that the other process keeps the lock until the reset below,
    // after the checks.
    std::unique_ptr<vantis::test::LockHolder> holder;
    if (c.place == Place::Held) {
      holder = std::make_unique<vantis::test::LockHolder>(path);
      ASSERT_TRUE(holder->held());
    }
    EXPECT_TRUE(CGlobal::lockFileForConcurrency(CGlobal::SERVICE_INSTANCE));
    EXPECT_EQ(CGlobal::instanceLockFailure(CGlobal::SERVICE_INSTANCE).toStdString(), c.reason);
    if (c.place == Place::Link) {
      // An open that followed the link and cut the file to zero length would have lost this text.
      EXPECT_EQ(vantis::test::readFile(target), "kept");
    }
    if (c.place == Place::DanglingLink) {
      // An open that followed the link and was allowed to create files would have made the target.
      EXPECT_FALSE(vantis::test::fileExists(target)) << "the link was followed";
    }
    holder.reset();
    CGlobal::unlockFileForConcurrency(CGlobal::SERVICE_INSTANCE);
    // Each case clears the path for the next one, a folder with rmdir and a link with unlink. The
    // plain file of the last case stays and is the one locked after the loop.
    if (c.place == Place::Folder) {
      ASSERT_EQ(::rmdir(path.c_str()), 0);
    } else if (c.place != Place::Held) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
  }
  // Once the file can be used, the reason is gone.
  CGlobal::m_fdServiceLockFile = -1;
  EXPECT_FALSE(CGlobal::lockFileForConcurrency(CGlobal::SERVICE_INSTANCE));
  EXPECT_TRUE(CGlobal::instanceLockFailure(CGlobal::SERVICE_INSTANCE).isEmpty());
  EXPECT_EQ(CGlobal::unlockFileForConcurrency(CGlobal::SERVICE_INSTANCE), 0);
}

// A program that the holder starts (and that outlives it) gets no copy of
// the lock's descriptor: once the holder's own descriptor is gone, as at the
// holder's end, another process takes the lock.
TEST(InstanceLock, NotKeptByAProgramTheHolderStarted) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  CGlobal::m_fdOnDemandLockFile = -1;
  const std::string path = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  ASSERT_FALSE(CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE));
  long long started = 0;
  // The sleep of 30 s is still running when the other process tries for the lock, so an inherited
  // descriptor would show.
  ASSERT_TRUE(CGlobal::runProcessDetached(q(dir.path()), "sleep", {"30"}, started));
  ::close(CGlobal::m_fdOnDemandLockFile);
  // The descriptor is closed and not unlocked on purpose: an unlock would free the lock for
  // inherited copies as well and hide the very thing that is tested.
  CGlobal::m_fdOnDemandLockFile = -1;
  {
    const vantis::test::LockHolder other(path);
    EXPECT_TRUE(other.held()) << "the started program keeps the lock";
  }
  killWithItsGroup(started);
}

// A FIFO in place of a lock file that nobody holds open: the test of another
// holder answers at once (nobody holds it) instead of waiting for a writer.
TEST(InstanceLock, ProbeOfAFifoDoesNotWait) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  CGlobal::m_fdOnDemandLockFile = -1;
  const std::string path = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  vantis::test::makeDirs(vantis::rootedPath(dir.path()));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes. The probe runs in a child,
  // where the alarm can end it; a child ended that way fails the WIFEXITED check.
  const pid_t child = ::fork();
  if (child == 0) {
    // Only a guard: a probe that waits fails here instead of stopping the
    // whole test program.
    ::alarm(60);
    ::_exit(CGlobal::isQORVAVANTISOnDemandRunning() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe waited on the FIFO";
}

// A lock file of another owner that this user may not open is named with
// the reason, not taken for another instance.
TEST(InstanceLock, AFileThatThisUserMayNotOpenIsNamed) {
  const struct passwd *nobody = ::getpwnam("nobody");
  // Root is needed to change to another user, and the change is needed because permission bits do
  // not stop root.
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  const std::string path = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  vantis::test::makeDirs(vantis::rootedPath(dir.path()));
  vantis::test::writeFile(path, "");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    CGlobal::m_fdOnDemandLockFile = -1;
    // The group has to go first: once the user id is given up, the process may no longer change
    // its group. Status 2 tells a failed change from a wrong answer, which gives 1.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    const bool refused = CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE);
    const QString failure = CGlobal::instanceLockFailure(CGlobal::ONDEMAND_INSTANCE);
    ::_exit(refused && failure == QString::fromLocal8Bit(std::strerror(EACCES)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A process started with its standard input closed gets descriptor 0 for
// its lock: the lock is still its own, kept through a probe of its own kind
// and seen by another process.
TEST(InstanceLock, HeldOnDescriptorZero) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
  // The first pipe carries the child's answer to the parent; the second keeps the child, and so
  // its lock, alive until the parent has made its own probe.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    ::close(STDIN_FILENO);
    CGlobal::m_fdOnDemandLockFile = -1;
    const bool refused = CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE);
    // An open gives the lowest free number, which is 0 once standard input is closed. Code that
    // took 0 for "no lock" would fail here.
    const bool onZero = CGlobal::m_fdOnDemandLockFile == STDIN_FILENO;
    const bool seenElsewhere = CGlobal::isInstanceLockHeldElsewhere(CGlobal::ONDEMAND_INSTANCE);
    const char answer = (!refused && onZero && !seenElsewhere) ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    char byte = 0;
    // The read blocks until the parent closes its end. The child had to close its own copy of that
    // end first, or it would wait for itself forever.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = 0;
  // The parent has closed its copy of the writing end, so a child that dies early makes this read
  // give 0 instead of blocking.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y') << "the lock was not taken on descriptor 0 or was seen as another's";
  CGlobal::m_fdOnDemandLockFile = -1;
  EXPECT_TRUE(CGlobal::isQORVAVANTISOnDemandRunning()) << "the probe of its own kind dropped the lock";
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// With no path root the lock files lie in the parent of the program's
// folder itself (a temporary folder here, so nothing real is touched).
TEST(InstanceLock, WithoutAPathRootLiesBesideTheProgramFolder) {
  TempDir dir;
  vantis::test::makeDirs(dir.file("bin"));
  // If both paths were equal, the child below would find the files in the right place even with
  // the path root still in force.
  ASSERT_NE(vantis::rootedPath(dir.path()), dir.path()) << "the folder must lie outside the test's path root";
  // The variable is removed only in the child, so the later tests in this process keep their path
  // root.
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("VANTIS_ROOT");
    CGlobal::g_vantisBinDir = QDir(q(dir.file("bin")));
    CGlobal::m_fdServiceLockFile = -1;
    CGlobal::m_fdOnDemandLockFile = -1;
    CGlobal::m_fdServiceWorkLockFile = -1;
    bool placed = true;
    const std::pair<CGlobal::InstanceToCheck, const char *> kinds[] = {
        {CGlobal::SERVICE_INSTANCE, "service.lock"},
        {CGlobal::ONDEMAND_INSTANCE, "ondemand.lock"},
        {CGlobal::SERVICE_WORK_INSTANCE, "servicework.lock"}};
    for (const auto &kind : kinds) {
      // For each kind the path must be right, the lock granted (false) and the file really there;
      // after the first failure nothing more is tried.
      placed = placed && CGlobal::instanceLockPath(kind.first) == q(dir.file(kind.second)) &&
               !CGlobal::lockFileForConcurrency(kind.first) && QFile::exists(q(dir.file(kind.second)));
    }
    ::_exit(placed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a lock file is not in " << dir.path();
}

TEST(InstanceLock, WithoutAProgramFolderCountsAsHeld) {
  // The lock files belong in the parent of this folder, and the file system's root has none.
  CGlobal::g_vantisBinDir = QDir("/");
  CGlobal::m_fdServiceLockFile = -1;
  // With no place for a lock file the call refuses, so a caller does not go on without a lock; the
  // reason tells this from another instance.
  EXPECT_TRUE(CGlobal::lockFileForConcurrency(CGlobal::SERVICE_INSTANCE));
  EXPECT_EQ(CGlobal::instanceLockFailure(CGlobal::SERVICE_INSTANCE),
            QStringLiteral("the folder of the program is not known"));
}

TEST(Sleep, SleepsAndReportsCompletion) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(CGlobal::sleep(30), 0);
  // Only a lower bound is checked, since a loaded machine may sleep longer. The 30 ms are first
  // converted to real time, because the time scale may change them.
  EXPECT_GE(std::chrono::steady_clock::now() - begin,
            std::chrono::milliseconds(vantis::realMilliseconds(30)));
}
