// Child programs, host command lines, the service's pid file and the
// single-instance lock.
//
// Children are started with posix_spawn and an argument list. Each child
// gets its own process group, so that a time-out kills whatever the child
// started as well, and its output is read from pipes (never from a shared
// file), so the service and an on-demand run can probe the host at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "PathRoot.h"

extern char **environ;

namespace {

const int kStartTimeoutMs = 30000;
const int kShellCommandTimeoutMs = 30000;
const char *const kPidFilePath = "/var/run/vantisd.pid";

// An instance kind's lock file, the word its log lines use, the descriptor
// that holds the lock in this process, and why the last attempt at the lock
// failed when no other holder refused it (empty otherwise).
struct LockKind {
  const char *fileName;
  const char *word;
  int &descriptor;
  QString &failure;
};

LockKind lockKind(CGlobal::InstanceToCheck instance) {
  static QString onDemandFailure;
  static QString serviceWorkFailure;
  static QString serviceFailure;
  switch (instance) {
    case CGlobal::ONDEMAND_INSTANCE:
      return {"ondemand.lock", "ondemand", CGlobal::m_fdOnDemandLockFile, onDemandFailure};
    case CGlobal::SERVICE_WORK_INSTANCE:
      return {"servicework.lock", "service work", CGlobal::m_fdServiceWorkLockFile, serviceWorkFailure};
    default:
      return {"service.lock", "service", CGlobal::m_fdServiceLockFile, serviceFailure};
  }
}

struct flock wholeFileLock(short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);  // open-file-description locks need l_pid 0
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Why the lock file could not be opened, in words an administrator can act on.
QString lockOpenFailure(const QString &path, int error) {
  struct stat info;
  if (error == ELOOP && ::lstat(path.toUtf8().constData(), &info) == 0 && S_ISLNK(info.st_mode))
    return QStringLiteral("it is a symbolic link, which is not followed");
  if (error == EISDIR) return QStringLiteral("it is a folder");
  return QString::fromLocal8Bit(std::strerror(error));
}

// How a child is started.
struct ChildSpec {
  QString workingDir;
  QString program;
  QStringList arguments;
  std::vector<std::string> extraEnvironment;  // "NAME=value", replacing inherited entries
  bool pipeInput = false;                     // otherwise standard input is /dev/null
  bool mergeErrors = false;                   // standard error joins standard output
};

// What became of a child.
struct ChildResult {
  bool started = false;
  int startError = 0;     // errno value when it could not be started
  bool finished = false;  // ended within the time-out
  int exitCode = 0;       // exit status, or the signal number when a signal ended it
  bool signalled = false;
  int waitStatus = 0;  // as waitpid gave it
  QByteArray output;
  QByteArray error;
};

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The inherited environment with the extra entries replacing their names.
std::vector<std::string> buildEnvironment(const std::vector<std::string> &extra) {
  std::vector<std::string> result;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string &e : extra) replaced = replaced || e.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::vector<char *> pointersOf(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Decodes a wait status the way the shell-command operations report it.
int decodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return 1;
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in the
// whole program: the signal is blocked for the write and a pending one is
// consumed.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  const ssize_t written = ::write(fd, data, size);
  const int savedErrno = errno;
  if (written < 0 && savedErrno == EPIPE) {
    const timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = savedErrno;
  return written;
}

// One running child with its pipes. The destructor kills a child that still
// runs (with its process group) and reaps it, so no child outlives its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess() {
    if (m_pid > 0 && !m_reaped) killAndReap();
    closeFd(m_out);
    closeFd(m_err);
    closeFd(m_in);
    closeFd(m_pidFd);
  }

  // Starts the child; the errno value of the failure, 0 on success.
  int start(const ChildSpec &spec);
  // Runs until the child ended or the time-out passed (logical ms, -1 none).
  void waitForEnd(const QByteArray &input, int timeoutMs, ChildResult &result);

 private:
  void killAndReap();
  bool reapIfEnded(bool block);
  void readAvailable(int &fd, QByteArray &into);
  void writeInput();
  void drain(ChildResult &result);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  int m_in = -1;
  int m_pidFd = -1;
  bool m_reaped = false;
  int m_status = 0;
  QByteArray m_input;
  int m_inputOffset = 0;
};

// Pipes made close-on-exec in the parent; the child gets its ends by dup2.
bool makePipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

int ChildProcess::start(const ChildSpec &spec) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  if (!makePipe(outPipe) || (!spec.mergeErrors && !makePipe(errPipe)) ||
      (spec.pipeInput && !makePipe(inPipe))) {
    const int err = errno;
    for (int *fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &inPipe[0], &inPipe[1]}) closeFd(*fd);
    return err;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.pipeInput)
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, spec.mergeErrors ? outPipe[1] : errPipe[1], STDERR_FILENO);
  const QByteArray workingDir = spec.workingDir.toUtf8();
  if (!workingDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.constData());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Own process group, default signal handling and an empty mask, whatever
  // the caller has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{spec.program.toStdString()};
  for (const QString &a : spec.arguments) argv.push_back(a.toStdString());
  std::vector<std::string> env = buildEnvironment(spec.extraEnvironment);
  std::vector<char *> argvPointers = pointersOf(argv);
  std::vector<char *> envPointers = pointersOf(env);
  const int rc =
      posix_spawnp(&m_pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(inPipe[0]);
  m_out = outPipe[0];
  m_err = errPipe[0];
  m_in = inPipe[1];
  if (rc != 0) {
    m_pid = -1;
    return rc;
  }
  for (int fd : {m_out, m_err, m_in})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
#endif
  return 0;
}

void ChildProcess::killAndReap() {
  // The child leads its own group; the group also holds what it started.
  ::kill(-m_pid, SIGKILL);
  ::kill(m_pid, SIGKILL);
  reapIfEnded(true);
}

bool ChildProcess::reapIfEnded(bool block) {
  if (m_reaped) return true;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == m_pid || (r < 0 && errno == ECHILD)) m_reaped = true;
  return m_reaped;
}

void ChildProcess::readAvailable(int &fd, QByteArray &into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<int>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) closeFd(fd);
    return;
  }
}

void ChildProcess::writeInput() {
  while (m_inputOffset < m_input.size()) {
    const ssize_t n = writeWithoutSigpipe(m_in, m_input.constData() + m_inputOffset,
                                          static_cast<size_t>(m_input.size() - m_inputOffset));
    if (n > 0) {
      m_inputOffset += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    m_inputOffset = m_input.size();  // the reader is gone; nothing more to give
  }
}

// After the child ended: what its pipes still hold. A grandchild that keeps
// a pipe open is not waited for.
void ChildProcess::drain(ChildResult &result) {
  if (m_out >= 0) readAvailable(m_out, result.output);
  if (m_err >= 0) readAvailable(m_err, result.error);
}

void ChildProcess::waitForEnd(const QByteArray &input, int timeoutMs, ChildResult &result) {
  m_input = input;
  // The child runs in real time: on a loaded machine even a quick one needs
  // more than a scaled limit of a few milliseconds.
  const vantis::EventDeadline deadline(timeoutMs);
  for (;;) {
    if (m_in >= 0 && m_inputOffset < m_input.size()) writeInput();
    std::vector<pollfd> fds;
    for (int fd : {m_out, m_err})
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (m_in >= 0 && m_inputOffset < m_input.size()) fds.push_back({m_in, POLLOUT, 0});
    if (m_pidFd >= 0) fds.push_back({m_pidFd, POLLIN, 0});

    int waitMs = -1;
    if (timeoutMs >= 0) {
      const std::int64_t left = deadline.remainingMilliseconds();
      if (left <= 0) break;
      waitMs = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    }
    // Without a process descriptor the end of the child is noticed by polling.
    if (m_pidFd < 0 && (waitMs < 0 || waitMs > 20)) waitMs = 20;
    const int ready = ::poll(fds.data(), fds.size(), waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (m_out >= 0) readAvailable(m_out, result.output);
    if (m_err >= 0) readAvailable(m_err, result.error);
    if (reapIfEnded(false)) {
      drain(result);
      result.finished = true;
      result.waitStatus = m_status;
      result.signalled = WIFSIGNALED(m_status);
      result.exitCode =
          result.signalled ? WTERMSIG(m_status) : (WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 1);
      return;
    }
  }
  killAndReap();
}

// The one runner behind every form. The caller's buffers are written only
// when the child ended in time.
ChildResult runChild(const ChildSpec &spec, const QByteArray &input, int timeoutMs) {
  ChildResult result;
  ChildProcess child;
  const int err = child.start(spec);
  result.startError = err;
  if (err != 0) {
    VLOG_ERROR(QStringLiteral("Could not start %1: %2")
                   .arg(spec.program, QString::fromLocal8Bit(std::strerror(err))));
    return result;
  }
  result.started = true;
  child.waitForEnd(input, timeoutMs, result);
  if (result.finished && result.signalled)
    VLOG_WARN(QStringLiteral("%1 was ended by signal %2").arg(spec.program).arg(result.exitCode));
  return result;
}

ChildSpec makeSpec(const QString &workingDir, const QString &program, const QStringList &arguments) {
  ChildSpec spec;
  spec.workingDir = workingDir;
  spec.program = program;
  spec.arguments = arguments;
  return spec;
}

// The forms with an exit code: a time-out is logged; the caller's buffers
// are written only when the child ended in time.
bool handOver(const ChildResult &result, int timeoutMs, QByteArray &output, QByteArray &error,
              int &exitCode) {
  if (result.started && !result.finished)
    VLOG_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(timeoutMs));
  if (!result.finished) return false;
  output = result.output.trimmed();
  error = result.error.trimmed();
  exitCode = result.exitCode;
  return true;
}

// The status a shell would give for a program that could not be started.
int statusForSpawnError(int error) {
  if (error == ENOENT) return 127;
  if (error == EACCES || error == ENOEXEC || error == EPERM) return 126;
  return 1;
}

void logCommandStatus(bool log, int status, int result) {
  if (log) {
    VLOG_INFO(QStringLiteral("System command completed with return code (%1)").arg(status));
    VLOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
  }
}

// Runs a program with its arguments and inherited standard streams, no time
// limit; the decoded status, and when it cannot be started the status a shell
// gives for that (127/126, else 1), or 1 for all of them when asked.
int runAndWait(const QString &program, const QStringList &arguments, bool log,
               bool startFailureIsOne = false) {
  std::vector<std::string> argv{program.toStdString()};
  for (const QString &a : arguments) argv.push_back(a.toStdString());
  std::vector<char *> argvPointers = pointersOf(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, argvPointers.data(), environ);
  if (rc != 0) {
    VLOG_ERROR(
        QStringLiteral("Could not run %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc))));
    return startFailureIsOne ? 1 : statusForSpawnError(rc);
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return 1;
  const int result = decodeWaitStatus(status);
  logCommandStatus(log, status, result);
  return result;
}

// The same with standard output and standard error collected, untrimmed.
int runAndCollect(const QString &workingDir, const QString &program, const QStringList &arguments, bool log,
                  QByteArray &output) {
  ChildSpec spec = makeSpec(workingDir, program, arguments);
  spec.mergeErrors = true;
  const ChildResult child = runChild(spec, QByteArray(), -1);
  if (!child.started) return statusForSpawnError(child.startError);
  if (!child.finished) return 1;
  output = child.output;
  logCommandStatus(log, child.waitStatus, child.exitCode);
  return child.exitCode;
}

}  // namespace

bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         int timeoutMs) {
  ChildSpec spec = makeSpec(workingDir, program, arguments);
  spec.extraEnvironment.push_back("TERM=vt100");
  return runChild(spec, QByteArray(), timeoutMs).finished;
}

bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, int timeoutMs) {
  const ChildResult result = runChild(makeSpec(workingDir, program, arguments), QByteArray(), timeoutMs);
  if (result.finished) output = result.output.trimmed();
  return result.finished;
}

bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, QByteArray &error, int timeoutMs) {
  ChildSpec spec = makeSpec(workingDir, program, arguments);
  spec.mergeErrors = true;
  const ChildResult result = runChild(spec, QByteArray(), timeoutMs);
  if (!result.finished) return false;
  output = result.output.trimmed();
  error.clear();
  return true;
}

bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, QByteArray &error, int &exitCode, int timeoutMs) {
  const ChildResult result = runChild(makeSpec(workingDir, program, arguments), QByteArray(), timeoutMs);
  return handOver(result, timeoutMs, output, error, exitCode);
}

bool CGlobal::runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         const QByteArray &inputData, QByteArray &output, QByteArray &error, int &exitCode,
                         int timeoutMs, const QString &rootFolder, bool debranded) {
  ChildSpec spec = makeSpec(workingDir, program, arguments);
  // The update manager may read more than the one line, so its standard
  // input stays open after the data.
  spec.pipeInput = true;
  if (!rootFolder.isEmpty())
    spec.extraEnvironment.push_back((debranded ? "OSKEL_ROOT=" : "QORVAOSKEL_ROOT=") +
                                    rootFolder.toStdString());
  const ChildResult result = runChild(spec, inputData + '\n', timeoutMs);
  return handOver(result, timeoutMs, output, error, exitCode);
}

CGlobal::ProcessOutcome CGlobal::runProcessMerged(const QString &workingDir, const QString &program,
                                                  const QStringList &arguments, QByteArray &output,
                                                  int &exitCode, int timeoutMs) {
  ChildSpec spec = makeSpec(workingDir, program, arguments);
  spec.mergeErrors = true;
  const ChildResult result = runChild(spec, QByteArray(), timeoutMs);
  if (!result.started) return ProcessOutcome::NotStarted;
  if (!result.finished) return ProcessOutcome::TimedOut;
  output = result.output;
  exitCode = result.exitCode;
  return ProcessOutcome::Finished;
}

bool CGlobal::runProcessDetached(const QString &workingDir, const QString &program,
                                 const QStringList &arguments, long long &processId) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(workingDir);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    VLOG_ERROR(QStringLiteral("Could not start %1 detached").arg(program));
    return false;
  }
  processId = pid;
  return true;
}

int CGlobal::executeSystemCommand(const QString &commandLine, bool log) {
  // The shell gets the command line in UTF-8, the locale's encoding, so
  // that paths outside Latin-1 keep their characters.
  // Only a shell that cannot be started gives 1; a command's own 126 or 127
  // (not found, not executable) is its exit status.
  return runAndWait(QStringLiteral("sh"), {QStringLiteral("-c"), commandLine}, log, true);
}

int CGlobal::executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  QByteArray *output) {
  if (output != nullptr) return runAndCollect(QString(), program, arguments, log, *output);
  return runAndWait(program, arguments, log);
}

int CGlobal::executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  const QString &workingDir, const QString &outputFile, bool append) {
  QByteArray output;
  QString fileError;
  return executeSystemCommand(program, arguments, log, workingDir, outputFile, append, output, fileError);
}

int CGlobal::executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  const QString &workingDir, const QString &outputFile, bool append,
                                  QByteArray &output, QString &fileError) {
  output.clear();
  fileError.clear();
  const int result = runAndCollect(workingDir, program, arguments, log, output);
  QFile file(vantis::rootedPath(outputFile));
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
  if (!file.open(mode) || file.write(output) != output.size() || !file.flush()) {
    fileError = file.errorString();
    VLOG_ERROR(QStringLiteral("Unable to write the output of %1 to %2: %3")
                   .arg(program, file.fileName(), fileError));
  }
  return result;
}

bool CGlobal::execCmdWithOutput(const QString &commandLine, QByteArray &output) {
  VLOG_DEBUG(QStringLiteral("exec command: %1").arg(commandLine));
  const ChildResult result =
      runChild(makeSpec(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), commandLine}), QByteArray(),
               kShellCommandTimeoutMs);
  if (!result.finished) return false;
  output = result.output.trimmed();
  if (result.exitCode != 0 || output.isEmpty()) {
    VLOG_ERROR(
        QStringLiteral("The command %1 failed with return code (%2)").arg(commandLine).arg(result.exitCode));
    return false;
  }
  return true;
}

bool CGlobal::execute(const QString &commandLine, QByteArray &output, const QString &outputFilePath,
                      const QStringList & /*arguments*/, bool removeOutputFile) {
  // The output comes from the shell's pipe, not from a redirect into a fixed
  // file that another process could replace or race for. The file is
  // written only for a caller that wants it kept.
  const bool isNullDevice = outputFilePath.endsWith(QLatin1String("/dev/null"));
  const QString filePath = vantis::rootedPath(outputFilePath);
  if (removeOutputFile && !isNullDevice && QFile::exists(filePath)) QFile::remove(filePath);
  const ChildResult result = runChild(
      makeSpec(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), commandLine}), QByteArray(), -1);
  if (!result.finished) {
    VLOG_ERROR(QStringLiteral("Could not run the command : ") + commandLine);
    return false;
  }
  output = result.output;
  if (!removeOutputFile && !isNullDevice && !outputFilePath.isEmpty()) {
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(result.output) != result.output.size() ||
        !file.commit()) {
      VLOG_ERROR(QStringLiteral("Could not open the file : ") + filePath);
      return false;
    }
  }
  return true;
}

bool CGlobal::isProcessRunning(long long processId) {
  // 0 and negative ids name process groups, not a process; an id beyond the
  // range of process ids would be cut to another process's id.
  if (processId <= 0 || processId > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

bool CGlobal::checkInstanceisRunninginLinux(const QString &programName) {
  // Every process with its full command text. A procps "ps" without options
  // lists only the caller's own terminal, where a service never is; a "ps"
  // that does not know the POSIX options lists every process anyway.
  QByteArray output;
  QByteArray error;
  int exitCode = -1;
  if (!runProcess(QString(), QStringLiteral("ps"),
                  {QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("args=")}, output, error,
                  exitCode, kShellCommandTimeoutMs))
    return false;
  if (exitCode != 0 && !runProcess(QString(), QStringLiteral("ps"), {}, output, kShellCommandTimeoutMs))
    return false;
  const QRegularExpression pattern(programName + QStringLiteral("($|\\s)"));
  if (!pattern.isValid()) return false;
  for (const QByteArray &line : output.split('\n')) {
    if (pattern.match(QString::fromUtf8(line).trimmed()).hasMatch()) return true;
  }
  return false;
}

const QStringList &CGlobal::updateManagerServiceNames() {
  static const QStringList names = {
      QStringLiteral("qorvaoskel_service_x86"), QStringLiteral("oskel_service_x86"),
      QStringLiteral("qorvaoskel_service_x64"), QStringLiteral("oskel_service_x64")};
  return names;
}

bool CGlobal::checkForRunningQORVAOSKELInstance() {
  for (const QString &name : updateManagerServiceNames()) {
    if (checkInstanceisRunninginLinux(name)) return true;
  }
  return false;
}

bool CGlobal::checkQORVAVANTISInstanceisRunninginLinux(int &serviceCount, int &onDemandCount) {
  serviceCount = 0;
  onDemandCount = 0;
  QByteArray output;
  QByteArray error;
  int exitCode = 0;
  if (!runProcess(QString(), QStringLiteral("ps"), {QStringLiteral("-fC"), QStringLiteral("vantis")}, output,
                  error, exitCode, kShellCommandTimeoutMs))
    return false;
  const QLatin1String name("vantis");
  for (const QByteArray &rawLine : output.split('\n')) {
    const QString line = QString::fromUtf8(rawLine).simplified();
    const int at = line.lastIndexOf(name, -1, Qt::CaseInsensitive);
    if (at < 0) continue;
    const QString command = line.mid(at).trimmed();
    const QStringList slashParts = command.split(QLatin1Char('/'));
    if (slashParts.size() >= 2) {
      if (slashParts[0].trimmed() == name && slashParts[1].trimmed() == QLatin1String("svc")) ++serviceCount;
      continue;
    }
    const QStringList dashParts = command.split(QLatin1Char('-'));
    if (dashParts.size() >= 2 && dashParts[0].trimmed() == name) ++onDemandCount;
  }
  return true;
}

bool CGlobal::isQORVAVANTISServiceRunning() {
  int serviceCount = 0;
  int onDemandCount = 0;
  return checkQORVAVANTISInstanceisRunninginLinux(serviceCount, onDemandCount) && serviceCount > 0;
}

bool CGlobal::isQORVAVANTISOnDemandRunning() {
  return isInstanceLockHeldElsewhere(ONDEMAND_INSTANCE);
}

bool CGlobal::writeLinuxServicePidToFile() {
  VLOG_INFO(QStringLiteral("QORVATools: writeLinuxServicePidToFile\n"));
  // Written whole and renamed into place: a reader never sees part of it,
  // and a link planted at the path is replaced, not followed.
  QSaveFile file(vantis::rootedPath(kPidFilePath));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QByteArray::number(static_cast<qint64>(::getpid())));
  return file.commit();
}

bool CGlobal::readLinuxServicePidFile(int &processId) {
  QFile file(vantis::rootedPath(kPidFilePath));
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool ok = false;
  const int value = file.readLine().trimmed().toInt(&ok, 10);
  processId = ok ? value : 0;
  return true;
}

void CGlobal::deleteLinuxServicePidFile() {
  VLOG_INFO(QStringLiteral("QORVATools: deleteLinuxServicePidFile\n"));
  QFile::remove(vantis::rootedPath(kPidFilePath));
}

bool CGlobal::lockRunningQORVAToolsInstance(InstanceToCheck instance) {
  return lockFileForConcurrency(instance);
}

int CGlobal::unlockFileForConcurrency(InstanceToCheck instance) {
  int &fd = lockKind(instance).descriptor;
  if (fd < 0) return 0;
  struct flock lock = wholeFileLock(F_UNLCK);
  const bool released = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  // Closing the descriptor drops the lock as well.
  ::close(fd);
  fd = -1;
  return released ? 0 : -1;
}

bool CGlobal::isInstanceLockHeldElsewhere(InstanceToCheck instance) {
  int fd = lockKind(instance).descriptor;
  const bool own = fd >= 0;
  if (!own) {
    const QString path = instanceLockPath(instance);
    // No file: nobody ever took the lock.
    if (path.isEmpty()) return false;
    // Without waiting: a FIFO in place of the file would stop the probe
    // until something wrote to it.
    fd = ::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
  }
  // The probe's own descriptor holds nothing, and closing it drops no lock
  // of another descriptor.
  struct flock probe = wholeFileLock(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (!own) ::close(fd);
  return held;
}

QString CGlobal::instanceLockFailure(InstanceToCheck instance) {
  return lockKind(instance).failure;
}

QString CGlobal::instanceLockPath(InstanceToCheck instance) {
  QDir parent(g_vantisBinDir);
  if (g_vantisBinDir.path().isEmpty() || !parent.cdUp()) return QString();
  return vantis::rootedPath(parent.filePath(QLatin1String(lockKind(instance).fileName)));
}

bool CGlobal::checkForRunningQORVAToolsInstance(InstanceToCheck) {
  return true;
}
bool CGlobal::checkForFileLock(InstanceToCheck) {
  return true;
}

bool CGlobal::lockFileForConcurrency(InstanceToCheck instance) {
  VLOG_INFO(QStringLiteral("In lockFileForConcurrency\n"));
  const bool onDemand = instance == ONDEMAND_INSTANCE;
  const QString lockPath = instanceLockPath(instance);
  if (lockPath.isEmpty()) VLOG_ERROR(QStringLiteral("Unable to get temp path"));
  VLOG_INFO(QStringLiteral("lockFile = [%1]").arg(lockPath));
  if (onDemand) VLOG_INFO(QStringLiteral("Inside the Ondemand lock attempt"));

  QString &failure = lockKind(instance).failure;
  failure.clear();
  // The lock belongs to this descriptor's open file, so that no other
  // descriptor of the same file, opened and closed anywhere in the process,
  // drops it; a descriptor kept from an earlier call is reused.
  int &fd = lockKind(instance).descriptor;
  if (fd < 0) {
    // Under a path root the folder may not exist yet.
    if (!lockPath.isEmpty()) QDir().mkpath(QFileInfo(lockPath).path());
    fd = ::open(lockPath.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) {
      failure = lockPath.isEmpty() ? QStringLiteral("the folder of the program is not known")
                                   : lockOpenFailure(lockPath, errno);
      VLOG_ERROR(QStringLiteral("Unable to create %1 file").arg(lockPath));
      return true;
    }
  }
  struct flock lock = wholeFileLock(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error != EAGAIN && error != EACCES) failure = QString::fromLocal8Bit(std::strerror(error));
    VLOG_ERROR(QStringLiteral("Could not lock %1 lock file=%2")
                   .arg(QLatin1String(lockKind(instance).word), lockPath));
    return true;
  }
  VLOG_INFO((onDemand
                 ? QStringLiteral("Locked the on demand file lock=%1")
                 : QStringLiteral("Locked the %1 file lock=%2").arg(QLatin1String(lockKind(instance).word)))
                .arg(lockPath));
  return false;
}

int CGlobal::closeStandardFds() {
  VLOG_INFO(QStringLiteral("QORVATools: closeStandardFds\n"));
  return 1;
}

int CGlobal::sleep(int milliseconds) {
  const std::int64_t real = vantis::realMilliseconds(milliseconds);
  timespec request = {static_cast<time_t>(real / 1000), static_cast<long>((real % 1000) * 1000000)};
  return ::nanosleep(&request, nullptr) == 0 ? 0 : -1;
}

void CGlobal::initiateShutDown() {
  QCoreApplication *application = QCoreApplication::instance();
  if (application == nullptr) return;
  QCoreApplication::postEvent(application, new QEvent(static_cast<QEvent::Type>(192)), 0);
}
