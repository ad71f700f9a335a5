/*
 * Installs, removes, starts and stops a Linux daemon and reports its state. The host's name and
 * version choose between an init script and a systemd unit, and installing, removing and the
 * status query each ask again. Files are changed through cp, rm and systemctl, whose results are
 * discarded; success is judged by which files exist afterwards. The running state comes from the
 * pid file together with two flags that a successful start or stop sets in the object. Paths go
 * through the path root, except /proc.
 */
#include "service/CQORVAToolsLinuxServiceManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <limits>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "ScopedFd.h"

namespace {

const QString kShippedFolder = QStringLiteral("/opt/vantis/scripts/");
const QString kScriptName = QStringLiteral("vantisd");
const QString kUnitName = QStringLiteral("vantis.service");
const QString kInitFolder = QStringLiteral("/etc/init.d/");
const QString kSystemdScriptFolder = QStringLiteral("/usr/lib/systemd/scripts/");
const QString kSystemdUnitFolder = QStringLiteral("/usr/lib/systemd/system/");
const QString kPidFile = QStringLiteral("/var/run/vantisd.pid");
const QString kBinFolder = QStringLiteral("/opt/vantis/bin/");
const QString kExecutableName = QStringLiteral("vantis");
const QString kDaemonArgument = QStringLiteral("/svc");
// Only unInstallInitScript uses these links; installInitScript creates none.
const QStringList kRunLevelLinks = {QStringLiteral("/etc/rc.d/rc3.d/S99vantisd"),
                                    QStringLiteral("/etc/rc.d/rc5.d/S99vantisd"),
                                    QStringLiteral("/etc/rc.d/rc6.d/K15vantisd")};
// Copies, removals and the service tool are quick; a hung one must not
// hold the command for good.
const int kHostToolTimeoutMs = 300000;

QString rooted(const QString &path) {
  return vantis::rootedPath(path);
}

bool exists(const QString &path) {
  // QFileInfo::exists follows links, so a link whose target is gone counts as missing.
  return QFileInfo::exists(rooted(path));
}

// The child's result is not looked at: the callers test afterwards whether
// the paths they meant to create or remove exist. Its output is discarded.
void runHostTool(const QString &program, const QStringList &arguments) {
  QByteArray output;
  QByteArray error;
  CGlobal::runProcess(QString(), program, arguments, output, error, kHostToolTimeoutMs);
}

void copyInto(const QString &file, const QString &folder) {
  runHostTool(QStringLiteral("cp"), {QStringLiteral("-f"), rooted(file), rooted(folder)});
}

void removeFile(const QString &file) {
  // With -f a missing file is no error, so callers need not check first.
  runHostTool(QStringLiteral("rm"), {QStringLiteral("-f"), rooted(file)});
}

void runSystemctl(const QString &verb) {
  // The unit is named by its full path, so its file has to be in place: it is copied before
  // "enable" and deleted after "disable".
  runHostTool(QStringLiteral("systemctl"), {verb, rooted(kSystemdUnitFolder + kUnitName)});
}

// The arguments the process was started with, as the kernel shows them
// (the real /proc: process ids are not under the path root).
QStringList commandLineOf(pid_t processId) {
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(processId));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList arguments;
  // The kernel ends each argument with a zero byte, so the split leaves an empty last element,
  // which the search in isDaemonCommandLine passes over. A process that is gone gives an empty
  // list and so never matches.
  for (const QByteArray &argument : file.readAll().split('\0')) arguments << QString::fromLocal8Bit(argument);
  return arguments;
}

// The daemon's path (an interpreter may stand before it) and "/svc" after it.
bool isDaemonCommandLine(const QStringList &arguments) {
  // Whole arguments are compared, with the same path that startService launches. {path, "/svc"}
  // matches at 0 and 1; {"/svc", path} does not, because the search for "/svc" starts behind the
  // path and gives -1.
  const int at = arguments.indexOf(rooted(kBinFolder + kExecutableName));
  return at >= 0 && arguments.indexOf(kDaemonArgument, at + 1) > at;
}

}  // namespace

CQORVAToolsLinuxServiceManager::CQORVAToolsLinuxServiceManager(CRISInterface *risInterface)
    : mp_risInterface(risInterface) {}

bool CQORVAToolsLinuxServiceManager::isSystemdLayout(const QString &osName, const QString &osVersion) {
  bool ok = false;
  const double number = osVersion.toDouble(&ok);
  // The fraction is cut off: "6.10" reads as 6.1 and gives 6, which is not above 6, while "7.0"
  // gives 7. Text that is no number becomes 0 and selects the init script, as does an unlisted
  // system name. The finite test is there because "inf" and "nan" convert successfully.
  const double major = ok && std::isfinite(number) ? std::trunc(number) : 0.0;
  if (osName == QLatin1String("Red Hat Linux")) return major > 6;
  if (osName == QLatin1String("SUSE Linux")) return major > 14;
  return false;
}

bool CQORVAToolsLinuxServiceManager::checkLinuxOSVersion() {
  QString osName;
  QString osVersion;
  // Unknown system details also lead to the init script layout.
  if (!CGlobal::getOSDetails(osName, osVersion)) return false;
  return isSystemdLayout(osName, osVersion);
}

int CQORVAToolsLinuxServiceManager::getServiceStatus() {
  const QString script = (checkLinuxOSVersion() ? kSystemdScriptFolder : kInitFolder) + kScriptName;
  if (!exists(script)) return 11;
  // The pid file stands for a running daemon; the process itself is not looked up. After
  // stopService the result is 14 while the file remains, and after startService it is 13 until the
  // file appears.
  if (exists(kPidFile)) {
    if (!m_stopRequested) return 9;
    VLOG_INFO(QStringLiteral("VANTIS Stop service request pending"));
    return 14;
  }
  if (!m_startRequested) return 10;
  VLOG_INFO(QStringLiteral("VANTIS Start service request pending"));
  return 13;
}

int CQORVAToolsLinuxServiceManager::startService() {
  VLOG_INFO(
      QStringLiteral("Start VANTIS service using command = [%1 %2]\n").arg(kExecutableName, kDaemonArgument));
  long long processId = 0;
  if (!CGlobal::runProcessDetached(rooted(kBinFolder), rooted(kBinFolder + kExecutableName),
                                   {kDaemonArgument}, processId)) {
    VLOG_INFO(QStringLiteral("Starting VANTIS service failed"));
    return 1;
  }
  // Set only after a successful launch. A return of 0 does not yet mean that the daemon is up:
  // getServiceStatus reports the start as pending until there is a pid file.
  m_startRequested = true;
  VLOG_INFO(QStringLiteral("Starting VANTIS service Succeeded"));
  return 0;
}

int CQORVAToolsLinuxServiceManager::stopService() {
  if (!exists(kPidFile)) return 1;
  long long processId = 0;
  if (!readDaemonPid(processId)) return 1;
  if (!signalDaemon(processId)) {
    VLOG_INFO(QStringLiteral("Stopping VANTIS service failed with status = %1\n").arg(-1));
    return 1;
  }
  // The signal only asks the daemon to stop, so 0 means that it was sent, not that the process has
  // ended.
  m_stopRequested = true;
  return 0;
}

bool CQORVAToolsLinuxServiceManager::readDaemonPid(long long &processId) const {
  const QString path = rooted(kPidFile);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    VLOG_ERROR(QStringLiteral("VANTIS pid file %1 cannot be read: %2; no stop signal sent")
                   .arg(path, file.errorString()));
    return false;
  }
  const QString line = QString::fromLatin1(file.readLine(64)).trimmed();
  // Digits alone are allowed, so a sign or an inner space is refused. Nineteen digits can still
  // exceed a long long; toLongLong then clears `ok`.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
  bool ok = digits.match(line).hasMatch();
  const long long value = ok ? line.toLongLong(&ok, 10) : 0;
  // Zero must not pass, because kill with 0 signals the caller's own process group. The upper
  // bound protects the cast in signalDaemon: with a 32-bit pid_t, 4294967297 would turn into 1.
  if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max()) {
    VLOG_ERROR(QStringLiteral("VANTIS pid file %1 does not name a process id ([%2]); no stop signal sent")
                   .arg(path, line));
    return false;
  }
  processId = value;
  return true;
}

bool CQORVAToolsLinuxServiceManager::signalDaemon(long long processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  // A process descriptor pins the process, so the one checked is the one
  // signalled even if its id were reused in between.
  int descriptor = -1;
#ifdef SYS_pidfd_open
  // Opened before the command line is read; the other way round, the id could pass to another
  // process between the check and the opening.
  descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Only a missing process ends the attempt here. Other errors, such as a kernel without this
  // call, leave the descriptor negative and lead to the plain kill below.
  if (descriptor < 0 && errno == ESRCH) return false;
#endif
  const ScopedFd pidFd(descriptor);
  if (!isDaemonCommandLine(commandLineOf(pid))) {
    VLOG_ERROR(
        QStringLiteral("Process %1 of the VANTIS pid file is not the VANTIS service; no stop signal sent")
            .arg(processId));
    return false;
  }
#ifdef SYS_pidfd_send_signal
  if (pidFd.get() >= 0) return ::syscall(SYS_pidfd_send_signal, pidFd.get(), SIGUSR1, nullptr, 0) == 0;
#endif
  return ::kill(pid, SIGUSR1) == 0;
}

int CQORVAToolsLinuxServiceManager::installService(QString /*executablePath*/) {
  return checkLinuxOSVersion() ? installSystemdUnit() : installInitScript();
}

int CQORVAToolsLinuxServiceManager::unInstallService() {
  return checkLinuxOSVersion() ? unInstallSystemdUnit() : unInstallInitScript();
}

int CQORVAToolsLinuxServiceManager::installInitScript() {
  // Checked beforehand because the result of cp is discarded; this tells a missing source from a
  // failed copy.
  if (!exists(kShippedFolder + kScriptName)) {
    VLOG_INFO(QStringLiteral("VANTIS init script is not present in %1").arg(kShippedFolder));
    return 1;
  }
  copyInto(kShippedFolder + kScriptName, kInitFolder);
  if (exists(kInitFolder + kScriptName)) return 0;
  VLOG_INFO(QStringLiteral("VANTIS init script name vantisd copy to /etc/init.d directory failed\n"));
  return 1;
}

int CQORVAToolsLinuxServiceManager::installSystemdUnit() {
  if (!exists(kShippedFolder + kUnitName)) {
    VLOG_ERROR(QStringLiteral("VANTIS service script is not present in %1").arg(kShippedFolder));
    return 1;
  }
  // The service manager runs what these folders hold as root at every
  // start: nobody else may write them, whatever umask the caller has.
  for (const QString &folder : {kSystemdScriptFolder, kSystemdUnitFolder}) {
    // The umask can only take bits away from 0755, so a new folder never becomes writable for
    // group or others. An existing folder keeps its mode. mkdir creates the last level only, and a
    // failure shows up in the final test.
    if (!exists(folder)) ::mkdir(QFile::encodeName(rooted(folder)).constData(), 0755);
  }
  copyInto(kShippedFolder + kScriptName, kSystemdScriptFolder);
  copyInto(kShippedFolder + kUnitName, kSystemdUnitFolder);
  runSystemctl(QStringLiteral("enable"));
  if (exists(kSystemdScriptFolder + kScriptName) && exists(kSystemdUnitFolder + kUnitName)) return 0;
  VLOG_ERROR(
      QStringLiteral("VANTIS init script name vantisd and vantis.service copy to /lib/systemd/scripts/ and  "
                     "/usr/lib/systemd/system/ directory failed\n"));
  return 1;
}

int CQORVAToolsLinuxServiceManager::unInstallInitScript() {
  const QString script = kInitFolder + kScriptName;
  // Nothing installed counts as removed; the run level links are then not touched.
  if (!exists(script)) return 0;
  // The links go before the script, so that none is left pointing at a deleted file if the removal
  // is cut short.
  for (const QString &link : kRunLevelLinks) removeFile(link);
  removeFile(script);
  if (!exists(script)) return 0;
  VLOG_INFO(QStringLiteral("VANTIS Failed to delete vantisd\n"));
  return 1;
}

int CQORVAToolsLinuxServiceManager::unInstallSystemdUnit() {
  runSystemctl(QStringLiteral("disable"));
  removeFile(kSystemdScriptFolder + kScriptName);
  removeFile(kSystemdUnitFolder + kUnitName);
  // Both files must be gone. If neither was there to begin with, the result is 0 as well.
  if (!exists(kSystemdScriptFolder + kScriptName) && !exists(kSystemdUnitFolder + kUnitName)) return 0;
  VLOG_INFO(QStringLiteral("VANTIS Failed to delete vantisd and vantis.service\n"));
  return 1;
}
