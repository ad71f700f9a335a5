#include "StagingFolderRule.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "CGlobal.h"
#include "Constants.h"
#include "PathRoot.h"

namespace {

// Folders whose whole tree belongs to the host: neither they nor any folder
// below them is the program's to empty.
bool isSystemTree(const QStringList &parts) {
  static const QStringList trees = {QStringLiteral("bin"), QStringLiteral("boot"), QStringLiteral("dev"),
                                    QStringLiteral("etc"), QStringLiteral("proc"), QStringLiteral("root"),
                                    QStringLiteral("run"), QStringLiteral("sbin"), QStringLiteral("srv"),
                                    QStringLiteral("sys"), QStringLiteral("usr")};
  const QString &top = parts.first();
  if (trees.contains(top) || top.startsWith(QLatin1String("lib"))) return true;
  // /var holds the host's state; only its temporary folder is shared.
  return top == QLatin1String("var") && (parts.size() < 2 || parts.at(1) != QLatin1String("tmp"));
}

// Folders that are someone else's as a whole, though what lies below them
// may be used: the homes, a datastore root and the top-level folders.
bool isSharedRoot(const QStringList &parts) {
  if (parts.size() < 2) return true;
  if (parts.size() == 2 && parts.first() == QLatin1String("home")) return true;
  return parts.size() <= 3 && parts.at(0) == QLatin1String("vmfs") && parts.at(1) == QLatin1String("volumes");
}

// The program's own folders: its installation and the folder it runs from,
// its data sets and its work folder. A staging folder that holds one of them
// would take it along when cleared.
bool holdsProgramFolder(const QString &hostPath) {
  QStringList folders = {VANTIS_INSTALL_PATH + QStringLiteral("bin"), QStringLiteral("/etc/config/vantis"),
                         QStringLiteral("/var/tmp/vantis")};
  const QDir &binFolder = CGlobal::g_vantisBinDir;
  if (binFolder.isAbsolute()) folders << binFolder.absolutePath();
  const QString candidate = QDir::cleanPath(vantis::rootedPath(hostPath));
  for (const QString &folder : folders) {
    const QString held = QDir::cleanPath(vantis::rootedPath(folder));
    if (held.compare(candidate, Qt::CaseInsensitive) == 0 ||
        held.startsWith(candidate + QLatin1Char('/'), Qt::CaseInsensitive))
      return true;
  }
  return false;
}

bool isSymbolicLink(const QString &path) {
  return QFileInfo(path).isSymLink();
}

bool isAllowedHostFolder(const QString &host) {
  const QStringList parts = host.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return !parts.isEmpty() && !isSharedRoot(parts) && !isSystemTree(parts) && !holdsProgramFolder(host);
}

bool entryExists(const QString &path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The folder that the mapped path reaches once the links of its existing
// part are followed, as the host names it; the part not made yet follows as
// named. Empty when that cannot be told: a dangling link, or (under a test
// root) a link that leads out of the root.
QString reachedHostFolder(const QString &mapped) {
  QString existing = mapped;
  QStringList rest;
  while (!entryExists(existing)) {
    const QFileInfo info(existing);
    if (info.path() == existing) return QString();
    rest.prepend(info.fileName());
    existing = info.path();
  }
  QString reached = QFileInfo(existing).canonicalFilePath();
  if (reached.isEmpty()) return QString();
  for (const QString &part : rest) {
    if (!reached.endsWith(QLatin1Char('/'))) reached += QLatin1Char('/');
    reached += part;
  }
  const QString root = QString::fromStdString(vantis::pathRoot());
  if (root.isEmpty()) return reached;
  const QString realRoot = QFileInfo(root).canonicalFilePath();
  if (reached == realRoot) return QStringLiteral("/");
  if (realRoot.isEmpty() || !reached.startsWith(realRoot + QLatin1Char('/'))) return QString();
  return reached.mid(realRoot.size());
}

bool isSafeFolder(const QString &path) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  // File-system calls read a path only up to a NUL: "/\0/etc" would be /etc.
  if (path.contains(QChar(u'\0'))) return false;
  if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) return false;
  const QString host = vantis::hostFolderPath(path);
  if (!isAllowedHostFolder(host)) return false;
  // The folder as named and as the path root maps it: either may be what is cleared.
  if (isSymbolicLink(host) || isSymbolicLink(vantis::rootedPath(host))) return false;
  // A link in a folder above may lead somewhere else ("/opt/l/lib" with /opt/l
  // leading to /usr): the folder reached must pass as well.
  const QString reached = reachedHostFolder(QDir::cleanPath(vantis::rootedPath(host)));
  return !reached.isEmpty() && isAllowedHostFolder(reached);
}

}  // namespace

namespace vantis {

QString hostFolderPath(const QString &path) {
  const QString clean = QDir::cleanPath(path);
  const QString root = QString::fromStdString(pathRoot());
  if (root.isEmpty()) return clean;
  if (clean == root) return QStringLiteral("/");
  if (clean.startsWith(root + QLatin1Char('/'))) return clean.mid(root.size());
  return clean;
}

bool isSafeStagingFolder(const QString &path) {
  const QString trimmed = path.trimmed();
  return isSafeFolder(path) && (trimmed == path || isSafeFolder(trimmed));
}

}  // namespace vantis
