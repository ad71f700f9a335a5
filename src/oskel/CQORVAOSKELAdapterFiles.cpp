// The update manager's files and folders around a run, and the bundle's XML
// file: edition, required files, its temporary folder and database side
// files, the install-details report, the bundle check and version.
#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CQORVAOSKELAdapter.h"
#include "OskelAdapterLog.h"
#include "PathRoot.h"
#include "oskel/OskelXmlFile.h"

namespace {

// Answers questions about the update manager's folder and the bundle, and deletes files left from
// earlier work. The bundle check and the version reader both find the XML file through
// getBPXMLFile, so they agree on which file counts. The install-details path is built in one
// place, so its removal here and its reading after a deploy use the same name. The int methods
// that check, remove or read give 0 for success and 1 for failure, the reverse of the bool ones.
const int kDebrandedEdition = 77;
// Characters of the longest bundle version, and of its revision.
const int kLongestVersionText = 256;
const QString kBundleXmlPattern = QStringLiteral("bp*.xml");
const QString kNotABundle =
    QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid KEDRO");

// Entry names of the folder (files and folders); none when it is missing.
QStringList entryNames(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

bool CQORVAOSKELAdapter::isOSKELDebranded(const QString &oskelDir) {
  QStringList versions;
  return CGlobal::readOSKELVersion(vantis::rootedPath(oskelDir), versions) == kDebrandedEdition;
}

// The names in the folder, in x64 and in x64/rest are pooled into one list, so a required file
// counts as present in whichever of the three it lies. The first missing name ends the check with
// 1; an empty m_requiredFiles gives 0.
int CQORVAOSKELAdapter::compareQORVAOSKELFiles() {
  const QDir folder(m_oskelDir);
  const QStringList present = entryNames(folder.path()) + entryNames(folder.filePath(QStringLiteral("x64"))) +
                              entryNames(folder.filePath(QStringLiteral("x64/rest")));
  for (const QString &name : m_requiredFiles) {
    OSKEL_LOG(INFO, QStringLiteral("OSKEL Files : %1\n").arg(name));
    if (!present.contains(name, Qt::CaseInsensitive)) return 1;
  }
  return 0;
}

bool CQORVAOSKELAdapter::getQorvaoskelDirPath(bool /*flag*/, QString &path) {
  path = vantis::rootedPath("/tmp/QORVAOSKEL/");
  return true;
}

bool CQORVAOSKELAdapter::removeDbCacheFiles(const QString &folder) {
  bool result = false;
  const QDir dir(folder);
  for (const QString &name : dir.entryList({QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")},
                                           QDir::Files | QDir::Hidden | QDir::System))
    result = CGlobal::deleteFile(dir.filePath(name));
  // Links to folders are not followed: only the tree itself is cleared.
  for (const QString &name :
       dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden))
    result = removeDbCacheFiles(folder + QLatin1Char('/') + name);
  return result;
}

QString CQORVAOSKELAdapter::getDefaultDirectoryFilePath(bool debranded) {
  return vantis::rootedPath(debranded ? "/var/log/oskel/localhost" : "/var/qorva/log/localhost");
}

QString CQORVAOSKELAdapter::getPathToInstallDetailsXML(bool debranded) {
  return QDir(getDefaultDirectoryFilePath(debranded)).absolutePath() + QLatin1Char('/') +
         (debranded ? QStringLiteral("OSKEL_InstallDetails.xml")
                    : QStringLiteral("QORVAOSKEL_InstallDetails.xml"));
}

int CQORVAOSKELAdapter::removeInstallDetailsXML(bool debranded) {
  return CGlobal::deleteFile(getPathToInstallDetailsXML(debranded)) ? 0 : 1;
}

bool CQORVAOSKELAdapter::getBPXMLFile(const QString &folder, QString &path) {
  // Sorted by name without regard to case, and the first is taken: of bp002.xml and BP001.xml the
  // result is BP001.xml. When nothing matches, path keeps what the caller put there.
  const QFileInfoList found = QDir(folder).entryInfoList({kBundleXmlPattern}, QDir::Files | QDir::Hidden,
                                                         QDir::Name | QDir::IgnoreCase);
  if (found.isEmpty()) return false;
  path = found.first().absoluteFilePath();
  return true;
}

int CQORVAOSKELAdapter::isKEDROValid(const QString &mountedFolder) {
  QString path;
  // Only the presence of a matching file is checked here; its contents are first parsed in
  // readKEDROVersion.
  if (getBPXMLFile(vantis::rootedPath(mountedFolder), path)) return 0;
  OSKEL_LOG(ERROR, kNotABundle);
  return 1;
}

int CQORVAOSKELAdapter::readKEDROVersion(QString &version) {
  QString path;
  if (!getBPXMLFile(m_sourcePath, path)) {
    OSKEL_LOG(ERROR, kNotABundle);
    return 1;
  }
  const HSharedPtr bundle = vantis::oskel::readXmlFile(path);
  if (bundle.isNull()) {
    OSKEL_LOG(ERROR, QStringLiteral("Failed to read the contents of file %1").arg(path));
    return 1;
  }
  bool found = false;
  const HSharedPtr element = bundle->gh(QStringLiteral("version"), found);
  if (element.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("version field is empty in xml file %1").arg(path));
    return 1;
  }
  QString text = element->gs(QStringLiteral("value__attr"), found);
  const QString revision = element->gs(QStringLiteral("revision__attr"), found);
  // A version this long is no version: it is taken as unreadable rather than
  // carried into the settings, the inventory and the log.
  if (text.size() > kLongestVersionText || revision.size() > kLongestVersionText) {
    OSKEL_LOG(ERROR, QStringLiteral("The version in xml file %1 is longer than %2 characters; it is not read")
                         .arg(path)
                         .arg(kLongestVersionText));
    return 1;
  }
  if (!revision.isEmpty()) text += QLatin1Char(' ') + revision;
  // Assigned only after the checks have passed, so on a return of 1 the caller's string is
  // unchanged. A version of 2.10 with revision B becomes "2.10 B".
  version = text;
  OSKEL_AUDIT(QStringLiteral("Bundle XML file is : %1 and KEDRO version is : %2").arg(path, text));
  return 0;
}

bool CQORVAOSKELAdapter::isQORVAOSKELRunning() {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::isQORVAOSKELRunning():\n"));
  return false;
}

bool CQORVAOSKELAdapter::isOSKEL820OrHigher(const QString &version) {
  // Only the first two parts count, and they are compared as numbers: 8.2.1 and 8.15 give true,
  // 8.1.9 gives false. A major above 8 needs no minor, so "9" is true, while "8" is false because
  // its missing minor does not parse. Text that does not start with a number is false.
  const QStringList parts = version.split(QLatin1Char('.'));
  bool ok = false;
  const int major = parts.value(0).toInt(&ok);
  if (!ok) return false;
  const int minor = parts.value(1).toInt(&ok);
  return major > 8 || (major == 8 && ok && minor >= 2);
}
