/*
 * Takes an install set through one straight pass: find the mount that holds the file, parse it
 * into entries, copy the named packages to staging, then walk the entries in file order. execute()
 * drives the helpers, and each step relies on the one before it: an empty entry list ends the run
 * before the copy, and a failed copy ends it before any component is handed on. A component
 * missing from staging is only skipped. The object's own state is the constructor flag, so entries
 * and paths live for one run.
 */
#include "config/CHighSecurityOfflineDeployCommandExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "Waits.h"
#include "deploy/CISOMounter.h"

namespace {

const char kBootMedium[] = "/mnt/boot";
const char kStagingFolder[] = "/var/tmp/vantis/stagingdirectory";
const int kCopyLimitMs = 7200000;
const int kDeployAuditCategory = 7;

// The bundle's package folder on the boot medium.
QString packageFolder() {
  // Two folder layouts are accepted, and "packages" wins when both are present. The second path is
  // returned without a check that it exists.
  const QString medium = vantis::rootedPath(kBootMedium);
  const QString packages = medium + QStringLiteral("/packages");
  return QFileInfo(packages).isDir() ? packages : medium + QStringLiteral("/qorva/swpackages");
}

// The install set's wait, in pieces that one pause can take.
void waitSeconds(std::int32_t seconds) {
  // The product is formed in 64 bits because seconds times 1000 can exceed an int. For example,
  // 3000000 seconds is 3000000000 ms, taken as one pause of 2147483647 ms and one of 852516353 ms.
  // Zero or a negative value pauses not at all.
  for (std::int64_t left = std::int64_t{seconds} * 1000; left > 0; left -= std::numeric_limits<int>::max())
    vantis::timeToWait(static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
}

}  // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata, bool specialEnvironment)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_specialEnvironment(specialEnvironment) {}

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed() {
  if (m_specialEnvironment) return true;
  VLOG_INFO(QStringLiteral("This command is not supported; it is supported only in offline mode"));
  return false;
}

void CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(
    const QString &path, QList<InstallSetEntry> &entries) {
  QString text;
  if (!CGlobal::readFromFile(text, path)) return;
  entries.append(vantis::config::installSetEntriesFromText(text));
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString & /*folder*/,
                                                                const QString &fileName,
                                                                const QStringList &arguments) {
  // Both texts go into one arg() call, so a "%2" inside a file name is not taken for a
  // placeholder.
  VANTIS_LOG_CATEGORY(CLogger::INFO,
                      QStringLiteral("Deploying component (%1) with parameters (%2)")
                          .arg(fileName, arguments.join(QLatin1Char(' '))),
                      kDeployAuditCategory);
}

bool CHighSecurityOfflineDeployCommandExecutor::copyComponents(const QList<InstallSetEntry> &entries,
                                                               const QString &stagingFolder) {
  QStringList names;
  for (const InstallSetEntry &entry : entries) names << entry.fileName;
  QDir().mkpath(stagingFolder);
  // The copy measures its limit on the staging stop-watch.
  CGlobal::g_timer = QTime::currentTime();
  if (CGlobal::copyFolder(packageFolder(), stagingFolder, names, false, false, false, QStringList(),
                          kCopyLimitMs))
    return true;
  VLOG_ERROR(QStringLiteral("Unable to copy folder"));
  return false;
}

int CHighSecurityOfflineDeployCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  const QString installSetName = QLatin1String(vantis::config::kInstallSetFileName);
  QString floppy;
  // Here 0 is the failure value. A search that worked but found no mount with the file is told
  // apart below by the empty path.
  if (CISOMounter::findFloppyMountedPath(floppy, {installSetName}) == 0) {
    VLOG_ERROR(QStringLiteral("Unable to detect floppy mount location"));
    return 1;
  }
  if (floppy.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Could not find the %1 file in all available mount paths").arg(installSetName));
    return 1;
  }
  VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Floppy mounted at %1").arg(floppy),
                      kDeployAuditCategory);

  const QString installSet = QDir(floppy).filePath(installSetName);
  QList<InstallSetEntry> entries;
  getComponentListFromInstallSet(installSet, entries);
  if (entries.isEmpty()) {
    // The list is empty both for an unreadable file and for one without usable entries, so the
    // file is read again just to choose the right message.
    QString text;
    if (CGlobal::readFromFile(text, installSet))
      VLOG_ERROR(QStringLiteral("No component found in installset.json or error while parsing file; file "
                                "content: %1")
                     .arg(text));
    else
      VLOG_ERROR(QStringLiteral("Could not read the file %1").arg(installSet));
    return 1;
  }

  const QString staging = vantis::rootedPath(kStagingFolder);
  if (!copyComponents(entries, staging)) return 1;
  for (const InstallSetEntry &entry : entries) {
    // The copy's success is not taken as proof for each name. A missing component loses its deploy
    // step and its wait, and the next entry still runs.
    if (!QFileInfo(QDir(staging).filePath(entry.fileName)).isFile()) {
      VLOG_ERROR(QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.fileName));
      continue;
    }
    // Empty parts are kept so that joining with blanks gives back the exact text: "-a  -b" with
    // two blanks becomes "-a", "" and "-b". Empty parameters become a list of one empty string,
    // not an empty list.
    const QStringList arguments = entry.executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    deployComponent(staging, entry.fileName, arguments);
    if (entry.waitTimeSeconds > 0) waitSeconds(entry.waitTimeSeconds);
  }
  return 1;
}
