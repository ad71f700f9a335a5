#include "StagingFolderOwners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace vantis {

namespace {

// The update manager's services, which may run from anywhere.
const char *const kManagerServices[] = {"qorvaoskel_service_x86", "oskel_service_x86",
                                        "qorvaoskel_service_x64", "oskel_service_x64"};

QString pathRootText() {
  return QString::fromStdString(pathRoot());
}

// The folder as the host names it: the path root taken off a stored path
// that already lies under it.
QString hostView(const QString &folder) {
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QString root = pathRootText();
  if (root.isEmpty() || !(clean == root || clean.startsWith(root + QLatin1Char('/')))) return clean;
  const QString host = clean.mid(root.size());
  return host.isEmpty() ? QStringLiteral("/") : host;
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

bool namesManagerService(const QString &argument) {
  const QString name = QFileInfo(argument).fileName();
  for (const char *service : kManagerServices)
    if (name == QLatin1String(service)) return true;
  return false;
}

// Names a program or file inside the folder, or is a manager service (an
// interpreter may stand before its script).
bool installsFrom(const QStringList &arguments, const QString &folder) {
  for (int i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments.at(i);
    if (argument.startsWith(QLatin1Char('/')) && isInside(QDir::cleanPath(argument), folder)) return true;
    if (i < 2 && namesManagerService(argument)) return true;
  }
  return false;
}

bool isTrustedOwner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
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

QStringList processCommandLine(long long processId) {
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(processId));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text = file.readAll();
  if (text.endsWith('\0')) text.chop(1);
  if (text.isEmpty()) return {};
  QStringList arguments;
  for (const QByteArray &argument : text.split('\0')) arguments << QFile::decodeName(argument);
  return arguments;
}

long long findLiveInstaller(const QString &stagingFolder) {
  if (stagingFolder.isEmpty()) return 0;
  // Programs are started by their path on disk, under the path root.
  const QString folder = QDir::cleanPath(rootedPath(stagingFolder));
  const long long self = ::getpid();
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool ok = false;
    const long long processId = entry.toLongLong(&ok, 10);
    if (!ok || processId <= 0 || processId == self) continue;
    if (installsFrom(processCommandLine(processId), folder)) return processId;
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
