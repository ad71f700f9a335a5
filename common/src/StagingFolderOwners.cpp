#include "StagingFolderOwners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "ScopedFd.h"
#include "StagingFolderRule.h"

namespace vantis {

namespace {

QString pathRootText() {
  return QString::fromStdString(pathRoot());
}

// The folder as the host names it: the path root taken off a stored path
// that already lies under it.
QString hostView(const QString &folder) {
  return hostFolderPath(QFileInfo(folder).absoluteFilePath());
}

// Where a folder the host names lies on disk; the host's "/" is the root.
QString onDisk(const QString &hostFolder) {
  if (hostFolder == QLatin1String("/")) {
    const QString root = pathRootText();
    return root.isEmpty() ? hostFolder : root;
  }
  return QDir::cleanPath(rootedPath(hostFolder));
}

QString parentOf(const QString &hostFolder) {
  return QFileInfo(hostFolder).path();
}

bool isInside(const QString &path, const QString &folder) {
  return path.startsWith(folder + QLatin1Char('/'));
}

// Under a path root only a service started from below the root counts: the
// process list is the machine's, shared with programs of other roots.
bool namesManagerService(const QString &argument) {
  const QString root = pathRootText();
  if (!root.isEmpty() && !isInside(QDir::cleanPath(argument), root)) return false;
  // The update manager's services may run from anywhere.
  return CGlobal::updateManagerServiceNames().contains(QFileInfo(argument).fileName());
}

bool isInsideAny(const QString &path, const QStringList &folders) {
  for (const QString &folder : folders)
    if (isInside(path, folder)) return true;
  return false;
}

bool isTrustedOwner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

// The staging folder as the programs name it, and where it really lies when
// it is reached through a link (the kernel shows a program's real path).
QStringList folderNames(const QString &stagingFolder) {
  const QString folder = QDir::cleanPath(rootedPath(stagingFolder));
  const QString real = QFileInfo(folder).canonicalFilePath();
  if (real.isEmpty() || real == folder) return {folder};
  return {folder, real};
}

// What the kernel shows of one process, read through one handle on its
// /proc folder: a process id reused meanwhile makes the reads fail rather
// than mix two processes.
class ProcessView {
 public:
  explicit ProcessView(long long processId)
      : m_folder(::open(QFile::encodeName(QStringLiteral("/proc/%1").arg(processId)).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  // Empty for a process that is gone (or a zombie).
  QStringList arguments() const {
    QByteArray text = read("cmdline");
    if (text.endsWith('\0')) text.chop(1);
    if (text.isEmpty()) return {};
    QStringList arguments;
    for (const QByteArray &argument : text.split('\0')) arguments << QFile::decodeName(argument);
    return arguments;
  }

  // The program file it runs, whatever its command line says; empty when
  // it cannot be told.
  QString program() const {
    if (m_folder.get() < 0) return {};
    char target[4096];
    const ssize_t size = ::readlinkat(m_folder.get(), "exe", target, sizeof target);
    if (size <= 0 || size == static_cast<ssize_t>(sizeof target)) return {};
    return QFile::decodeName(QByteArray(target, static_cast<int>(size)));
  }

  // Runs as root or as this program's user, by its real and its effective
  // id: any user can start a process whose command line names the staging
  // folder, and a set-user-id program keeps its caller's real id.
  bool runsAsTrustedUser() const {
    for (const QByteArray &line : read("status").split('\n')) {
      if (!line.startsWith("Uid:")) continue;
      const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
      bool realRead = false;
      bool effectiveRead = false;
      const uint real = ids.value(0).toUInt(&realRead);
      const uint effective = ids.value(1).toUInt(&effectiveRead);
      return realRead && effectiveRead && isTrustedOwner(real) && isTrustedOwner(effective);
    }
    return false;
  }

 private:
  QByteArray read(const char *name) const {
    if (m_folder.get() < 0) return {};
    const ScopedFd file(::openat(m_folder.get(), name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    QByteArray text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return text;
      text.append(buffer, static_cast<int>(got));
    }
  }

  ScopedFd m_folder;
};

// Runs a program inside the folder, names a program or file inside it (an
// interpreter may stand before its script), or is a manager service.
bool installsFrom(const ProcessView &process, const QStringList &folders) {
  const QStringList arguments = process.arguments();
  for (int i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments.at(i);
    if (argument.startsWith(QLatin1Char('/')) && isInsideAny(QDir::cleanPath(argument), folders)) return true;
    if (i < 2 && namesManagerService(argument)) return true;
  }
  return !arguments.isEmpty() && isInsideAny(process.program(), folders);
}

// Not a folder at all (a file in the way) is for the folder's creation to
// report; what matters here is who could replace it.
bool isClosedFolder(const struct stat &st) {
  if (!isTrustedOwner(st.st_uid)) return false;
  // A sticky folder (such as /tmp) lets no one rename another's entries.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The real folders from `path` up to the real "/"; the first open one, or
// empty.
QString openRealFolderAbove(const QString &path) {
  for (QString folder = path;; folder = parentOf(folder)) {
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !isClosedFolder(st)) return folder;
    if (folder == QLatin1String("/")) return {};
  }
}

// One folder of the chain on disk: a link must be ours or root's and lead
// to a closed chain.
bool isClosedChainLink(const QString &diskFolder) {
  struct stat st;
  // A missing folder is judged by the folder it would be made in.
  if (::lstat(QFile::encodeName(diskFolder).constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return isClosedFolder(st);
  if (!isTrustedOwner(st.st_uid)) return false;
  const QString target = QFileInfo(diskFolder).canonicalFilePath();
  return !target.isEmpty() && openRealFolderAbove(target).isEmpty();
}

}  // namespace

long long findLiveInstaller(const QString &stagingFolder) {
  if (stagingFolder.isEmpty()) return 0;
  // Programs are started by their path on disk, under the path root.
  const QStringList folders = folderNames(stagingFolder);
  const long long self = ::getpid();
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool ok = false;
    const long long processId = entry.toLongLong(&ok, 10);
    if (!ok || processId <= 0 || processId == self) continue;
    const ProcessView process(processId);
    if (process.runsAsTrustedUser() && installsFrom(process, folders)) return processId;
  }
  return 0;
}

bool isLeftToLiveInstaller(const QString &stagingFolder, const QString &what) {
  const long long installer = findLiveInstaller(stagingFolder);
  if (installer == 0) return false;
  VLOG_INFO(QStringLiteral("The installer process %1 still runs from the staging directory; %2 is left to it")
                .arg(installer)
                .arg(what));
  return true;
}

QString liveInstallerRefusal(long long processId, const QString &requestState) {
  return QStringLiteral(
             "An update manager started by an earlier run is still running (pid %1); the request stays %2 "
             "until it ends.")
      .arg(processId)
      .arg(requestState);
}

bool makeFoldersAbove(const QString &folder) {
  if (folder.isEmpty()) return true;
  QStringList missing;
  for (QString up = parentOf(hostView(folder)); !QFileInfo::exists(onDisk(up)); up = parentOf(up)) {
    missing.prepend(up);
    if (up == QLatin1String("/")) break;
  }
  for (const QString &up : missing)
    if (::mkdir(QFile::encodeName(onDisk(up)).constData(), 0755) != 0 && errno != EEXIST) return false;
  return true;
}

QString untrustedFolderAbove(const QString &folder) {
  if (folder.isEmpty()) return {};
  const QString host = hostView(folder);
  if (host == QLatin1String("/")) return {};
  for (QString up = parentOf(host);; up = parentOf(up)) {
    if (!isClosedChainLink(onDisk(up))) return up;
    if (up == QLatin1String("/")) return {};
  }
}

QString untrustedFolderMessage(const QString &hostFolder) {
  return QStringLiteral(
             "The folder %1 above the staging directory can be changed by other users: it must be owned by "
             "root and writable by no one else, or be a root-owned folder with the sticky bit")
      .arg(hostFolder);
}

}  // namespace vantis
