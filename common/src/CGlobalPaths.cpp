// Work folders and paths of the program.
//
// Every fixed absolute path goes through vantis::rootedPath. The engine work
// folder lives under /var/tmp, which every local user can write: the program
// creates it owner-only and uses it only when it is a real folder of its own
// user that nobody else can write, so that nobody can plant it (or a link in
// its place) to redirect the program's log and work files.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace {

const char kDefaultWorkParent[] = "/var/tmp";
const char kWorkFolderName[] = "vantis";
const char kSystemTempFolder[] = "/tmp";
const char kOskelWorkFolderName[] = "QORVAOSKEL";
const char kOldInstallFolder[] = "/opt/qorva";
const char kOldInstallSubfolder[] = "qorvavantis";
const char kProgramVersion[] = "2.9.0.0";

QString defaultWorkFolder() {
  return vantis::rootedPath(kDefaultWorkParent) + QLatin1Char('/') + QLatin1String(kWorkFolderName);
}

// Creates <parent>/vantis (missing parents with the usual modes, the work
// folder itself owner-only) and accepts it only when it can be trusted.
bool prepareWorkFolder(const QString &parent, QString &workFolder) {
  if (!QDir().mkpath(parent)) return false;
  workFolder = QDir::cleanPath(QDir(parent).absoluteFilePath(QLatin1String(kWorkFolderName)));
  if (::mkdir(QFile::encodeName(workFolder).constData(), 0700) != 0 && errno != EEXIST) return false;
  if (CGlobal::isTrustedPath(workFolder) && QFileInfo(workFolder).isDir()) return true;
  const QString message =
      QStringLiteral(
          "ERROR :: The VANTIS directory %1 is not a folder owned by this user and closed to others; "
          "it is not used. Remove it or correct its owner and permissions.")
          .arg(workFolder);
  CGlobal::printOnConsole(message, true);
  VLOG_ERROR(message);
  return false;
}

void printWorkFolderFailure(const QString &parent) {
  CGlobal::printOnConsole(QStringLiteral("ERROR :: Not able to create the VANTIS directory in %1\n")
                              .arg(QFileInfo(parent).canonicalFilePath()),
                          true);
}

// The folder of the running program: the one the application object records,
// else the folder of this process's executable.
QString programFolder() {
  if (CGlobal::g_vantisBinDir.isAbsolute()) return CGlobal::g_vantisBinDir.absolutePath();
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
}

}  // namespace

bool CGlobal::setTempDir(const QString &baseFolder) {
  QString workFolder;
  if (!baseFolder.isEmpty()) {
    g_engineTmpDir.setPath(baseFolder);
    if (prepareWorkFolder(baseFolder, workFolder)) {
      g_engineTmpDir.setPath(workFolder);
      return true;
    }
    printWorkFolderFailure(baseFolder);
  }
  const QString parent = vantis::rootedPath(kDefaultWorkParent);
  g_engineTmpDir.setPath(parent);
  if (!prepareWorkFolder(parent, workFolder)) {
    printWorkFolderFailure(parent);
    return false;
  }
  getOldQORVAVANTISDir();
  g_engineTmpDir.setPath(workFolder);
  QString tempDir;
  return getTempDir(tempDir);
}

bool CGlobal::getTempDir(QString &path) {
  path = defaultWorkFolder();
  g_tmpDir.setPath(path);
  return true;
}

bool CGlobal::getTempPath(QString &path) {
  path = vantis::rootedPath(kSystemTempFolder);
  return true;
}

bool CGlobal::getQORVAOSKELTempDir(QString &path) {
  path = vantis::rootedPath(kSystemTempFolder);
  return true;
}

QString CGlobal::getProgramFolder() { return programFolder(); }

QString CGlobal::writtenBesideProgram(const QString &relativePath, const QString &folder) {
  const QDir base(folder.isEmpty() ? programFolder() : folder);
  const QString beside = QDir::cleanPath(base.absoluteFilePath(relativePath));
  const QString path = vantis::rootedPath(beside);
  // Below a root the folders beside the executable do not exist yet.
  if (path != beside) QDir().mkpath(QFileInfo(path).path());
  return path;
}

bool CGlobal::getOldQORVAVANTISDir() {
  g_oldQORVAVANTISDir.setPath(
      QDir(vantis::rootedPath(kOldInstallFolder)).filePath(QLatin1String(kOldInstallSubfolder)));
  return true;
}

bool CGlobal::getAppDataStagingDirPath(QString &) {
  return false;
}

int CGlobal::setJsonFilesPath() {
  const QString versionFolder =
      QString::fromLatin1(kProgramVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString parent = writtenBesideProgram(QStringLiteral(".."));
  if (QDir(parent).mkpath(versionFolder)) {
    VLOG_INFO(QStringLiteral("Dir created"));
    return 0;
  }
  VLOG_INFO(QStringLiteral("Dir not created"));
  return 1;
}

QString CGlobal::extractKEDROPathFromURI(const QString &uri) {
  return uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
}

int CGlobal::getvmexeName(const QString &folder, QString &fileName) {
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")},
                                                   QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
  if (names.size() != 1) {
    VLOG_ERROR(QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found")
                   .arg(folder)
                   .arg(names.size()));
    return 1;
  }
  fileName = names.first();
  return 0;
}

bool CGlobal::removeQorvaoskelDir(bool useSystemTempPath) {
  QString parent;
  if (useSystemTempPath)
    getTempPath(parent);
  else
    getQORVAOSKELTempDir(parent);
  const QString name = QLatin1String(kOskelWorkFolderName);
  // The name filter ignores letter case, as the update manager's folder has
  // been seen in either form.
  if (QDir(parent).entryList({name}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) return true;

  const QString folder = parent + QLatin1Char('/') + name;
  struct stat st;
  // Only a folder of another letter case exists: the update manager's own
  // folder was never there, and the other one is not ours to remove.
  if (lstat(QFile::encodeName(folder).constData(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    VLOG_ERROR(QStringLiteral("Refusing to remove %1: it is not a folder owned by this user").arg(folder));
    return false;
  }
  return removeFolder(folder);
}
