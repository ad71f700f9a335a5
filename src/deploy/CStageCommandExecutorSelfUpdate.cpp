// The stage executor's decision on the program's own package in the staging
// folder: only a newer version than the running one, or the same version
// when a rewrite of the installed package is requested, may stay.

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "deploy/CStageCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QLatin1String kOwnName("vantis");
const QLatin1String kVersionMarker("vantis-");

// The version in a lower-cased package name: after the first "vantis-" (up
// to a second one), cut before ".linux"; empty without the marker.
QString ownPackageVersion(const QString &lowerName) {
  const int at = lowerName.indexOf(kVersionMarker);
  if (at < 0) return QString();
  QString version = lowerName.mid(at + kVersionMarker.size());
  const int second = version.indexOf(kVersionMarker);
  if (second >= 0) version.truncate(second);
  const int linuxAt = version.indexOf(QLatin1String(".linux"));
  if (linuxAt >= 0) version.truncate(linuxAt);
  return version;
}

}  // namespace

bool CStageCommandExecutor::isSelfUpdateAllowed(const QString &folder, const QString &fileName,
                                                bool &ownPackage) {
  const QString path = inFolder(folder, fileName);
  const QString lowerName = fileName.toLower();
  QString version;
  if (lowerName.contains(kOwnName)) {
    // The own package is a file of the folder: a name from the update
    // manager's report that reaches elsewhere would have the deploy install
    // a package from outside the staging folder.
    if (!isUsableName(fileName)) return false;
    ownPackage = true;
    version = ownPackageVersion(lowerName);
  }
  VLOG_INFO(QStringLiteral("product version is %1").arg(version));
  const bool allowed = !version.isEmpty() &&
                       (CGlobal::isHigherVersion(version) ||
                        (CGlobal::isVANTISSameVersion(version) && CGlobal::isVANTISRewriteRequested(path)));
  if (allowed) VLOG_INFO(QStringLiteral("Available VANTIS component is %1").arg(lowerName));
  return allowed;
}

bool CStageCommandExecutor::getSelfUpdateDetails(HIntentList components, const QString &folder,
                                                 QString &ownPackageName) {
  for (const HSharedPtr &component : components) {
    const QString name = memberOf(component);
    if (name.isEmpty()) continue;
    bool ownPackage = false;
    const bool allowed = isSelfUpdateAllowed(folder, name, ownPackage);
    if (ownPackage) {
      ownPackageName = name;
      return allowed;
    }
  }
  // Only the own package can be allowed.
  return false;
}

bool CStageCommandExecutor::selfUpgradeCalculate(bool &selfUpdate, QString &ownPackageName,
                                                 HIntentList &components, const QString &folder,
                                                 bool &ownPackage) {
  if (ownPackageName.isEmpty()) {
    if (getSelfUpdateDetails(components, folder, ownPackageName)) return true;
    ownPackage = false;
    VLOG_INFO(
        QStringLiteral("Unable to find the higher version of vantis component in the staging directory\n"));
  } else {
    bool ownPackageSeen = false;
    if (isSelfUpdateAllowed(folder, ownPackageName, ownPackageSeen)) return true;
  }

  selfUpdate = false;
  m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  if (ownPackageName.isEmpty()) return false;
  // The name comes from the update manager's report: only a plain file name
  // inside the folder is ever deleted.
  if (!CGlobal::isPlainFileName(ownPackageName))
    VLOG_ERROR(QStringLiteral("VANTIS component %1 is not a plain file name; it is not deleted")
                   .arg(ownPackageName));
  else if (!CGlobal::deleteFile(inFolder(folder, ownPackageName)))
    VLOG_ERROR(QStringLiteral("Unable to delete VANTIS component %1").arg(ownPackageName));
  for (int i = 0; i < components.size(); ++i) {
    if (vantis::same(memberOf(components.at(i)), ownPackageName)) {
      components.removeAt(i);
      break;
    }
  }
  return false;
}

int CStageCommandExecutor::getCompNameAndVersion(const QString &, QString &, QString &) {
  return 0;
}
