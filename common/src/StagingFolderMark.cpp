#include "StagingFolderMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "ScopedFd.h"
#include "StagingFolderOwners.h"
#include "StagingFolderRule.h"

namespace vantis {

const char kStagingMarkName[] = ".vantis-staging";

namespace {

// Where the first run of this version records that it adopted the folder
// configured before it.
const char kAdoptionRecord[] = "/etc/config/vantis/staging_adopted";
const char kDefaultStagingFolder[] = "/var/tmp/vantis/stagingdirectory";
const char kMarkText[] =
    "This folder is the staging folder of VANTIS. VANTIS empties it before each stage.\n";

QString mappedFolder(const QString &folder) {
  return QDir::cleanPath(rootedPath(folder));
}

QString markPath(const QString &folder) {
  return mappedFolder(folder) + QLatin1Char('/') + QLatin1String(kStagingMarkName);
}

// The defaults the program writes itself: below the system's temporary
// folder, below the fixed work folder, and below the work folder in use.
bool isDefaultStagingFolder(const QString &folder) {
  const QString mapped = mappedFolder(folder);
  QString temp;
  CGlobal::getTempPath(temp);
  if (mapped == mappedFolder(QLatin1String(kDefaultStagingFolder)) ||
      mapped == mappedFolder(temp + QStringLiteral("/vantis/") + STAGING_DIRECTORY_NAME))
    return true;
  const QDir &work = CGlobal::g_engineTmpDir;
  return work.isAbsolute() && mapped == mappedFolder(work.absoluteFilePath(STAGING_DIRECTORY_NAME));
}

// A folder of its own, not reached through a link.
bool isRealFolder(const QString &path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasMarkFile(const QString &folder) {
  struct stat st;
  return ::lstat(QFile::encodeName(markPath(folder)).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

}  // namespace

bool markStagingFolder(const QString &folder) {
  if (folder.isEmpty() || !isRealFolder(mappedFolder(folder))) return false;
  if (hasMarkFile(folder)) return true;
  const QByteArray path = QFile::encodeName(markPath(folder));
  // Never through a link or over an entry of someone else's.
  ::unlink(path.constData());
  ScopedFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const ssize_t size = static_cast<ssize_t>(sizeof(kMarkText) - 1);
  if (fd.get() < 0 || ::write(fd.get(), kMarkText, sizeof(kMarkText) - 1) != size) {
    VLOG_ERROR(QStringLiteral("Failed to mark %1 as the staging directory of VANTIS").arg(folder));
    return false;
  }
  return true;
}

bool isMarkedStagingFolder(const QString &folder) {
  return !folder.isEmpty() && (isDefaultStagingFolder(folder) || hasMarkFile(folder));
}

bool makeStagingFolder(const QString &folder) {
  const QString path = mappedFolder(folder);
  if (folder.isEmpty()) return false;
  if (QFileInfo(path).isDir()) return true;
  if (!makeFoldersAbove(folder) || ::mkdir(QFile::encodeName(path).constData(), 0755) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to create the staging directory %1").arg(folder));
    return false;
  }
  markStagingFolder(folder);
  return true;
}

StagingRemoval clearStagingFolder(const QString &folder) {
  if (!isMarkedStagingFolder(folder)) return StagingRemoval::Unmarked;
  const QString path = mappedFolder(folder);
  const bool cleared = CGlobal::clearFolder(path);
  // The folder is made anew by the clearing: its mark with it.
  markStagingFolder(folder);
  return cleared ? StagingRemoval::Done : StagingRemoval::Failed;
}

StagingRemoval removeStagingFolder(const QString &folder) {
  if (!isMarkedStagingFolder(folder)) return StagingRemoval::Unmarked;
  const QString path = mappedFolder(folder);
  // The clearing takes the hidden entries (the mark among them) as well.
  return CGlobal::clearFolder(path) && CGlobal::removeFolder(path) ? StagingRemoval::Done
                                                                   : StagingRemoval::Failed;
}

void adoptConfiguredStagingFolder(const QString &folder) {
  const QString record = rootedPath(QString::fromLatin1(kAdoptionRecord));
  if (QFileInfo::exists(record) || !QDir(QFileInfo(record).path()).exists()) return;
  if (isSafeStagingFolder(folder) && isRealFolder(mappedFolder(folder)) && markStagingFolder(folder))
    VLOG_INFO(QStringLiteral("The staging directory %1 kept from before is marked as VANTIS's").arg(folder));
  QString text = folder + QLatin1Char('\n');
  if (!CGlobal::writeToFile(text, record))
    VLOG_ERROR(QStringLiteral("Failed to record the adoption of the staging directory in %1").arg(record));
}

}  // namespace vantis
