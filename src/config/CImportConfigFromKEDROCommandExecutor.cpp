/*
 * Imports settings from a bundle image: it mounts the ISO named by UriBaseline, finds the settings
 * file in the package folder, applies its records through the base class and dismounts. execute()
 * owns the mount, and the two helpers work only on the folders it filled, so they must run between
 * mount and dismount. A failed mount returns the mounter's code, whereas a missing or unreadable
 * settings file is reported to the user and yields 0.
 */
#include "CImportConfigFromKEDROCommandExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "BundleScope.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "deploy/CISOMounter.h"

namespace {

const QString kDvd = QStringLiteral("DVD");

// The scope of the mount folder that holds the file; null when none does.
std::unique_ptr<vantis::BundleScope> scopeOfFile(const QStringList &mountFolders, const QString &path) {
  // The added slash makes the match stop at a folder boundary: "/mnt/a" holds "/mnt/a/x" but not
  // "/mnt/ab/x". The first matching mount wins.
  for (const QString &mount : mountFolders)
    if (!path.isEmpty() && path.startsWith(QDir(mount).path() + QLatin1Char('/')))
      return std::make_unique<vantis::BundleScope>(mount, 0);
  return nullptr;
}

}  // namespace

CImportConfigFromKEDROCommandExecutor::CImportConfigFromKEDROCommandExecutor(
    bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata, CRISAdapter &rest,
    CRISInterface &store, const HIntentList &parameters, QSharedPointer<CCommandExecutor> setExecutor)
    : CSettingsFileImporter(firstOutputFlag, secondOutputFlag, metadata, std::move(setExecutor), false),
      m_metadataCopy(metadata),
      m_rest(rest),
      m_store(store),
      m_parameters(parameters) {}

// Narrower than the check in CImportConfigCommandExecutor: both the self update and the
// "Installing" state are needed, with no exception for the operation mode.
bool CImportConfigFromKEDROCommandExecutor::isCommandAllowed() {
  const QString state = m_metadataCopy.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = m_metadataCopy.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  if (selfUpdate && state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0) return true;
  printUserMessage(
      QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), true,
      true, MSG_INFO, 0);
  return false;
}

int CImportConfigFromKEDROCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  printUserMessage(QStringLiteral("Importing configuration settings"), true, true, MSG_INFO, 0);
  const QString url = m_metadataCopy.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
  CISOMounter mounter(m_rest);
  QStringList mountFolders;
  // Any value but 0 means no usable mount and is passed on as it is, without a dismount. The busy
  // code only selects a different log text.
  const int inserted = mounter.mountISO(url, mountFolders, kDvd);
  if (inserted != 0) {
    VLOG_ERROR(inserted == rc::kMounterMediaBusy
                   ? QStringLiteral("Unable to mount KEDRO because Bxo virtual media is busy")
                   : QStringLiteral("Unable to mount KEDRO"));
    return inserted;
  }
  // The result is held until after the dismount, which therefore follows every import outcome. A
  // failed dismount is logged and does not replace the result.
  const int result = importFromMountedBundle(mountFolders);
  VLOG_INFO(QStringLiteral("Dismounting ISO\n"));
  if (mounter.disMount(kDvd) != 0) VLOG_INFO(QStringLiteral("Dismounting ISO failed\n"));
  return result;
}

int CImportConfigFromKEDROCommandExecutor::importFromMountedBundle(const QStringList &mountFolders) {
  const QString path = findSettingsFile(mountFolders);
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    printUserMessage(QStringLiteral("Config file %1 does not exist in KEDRO").arg(path), true, true,
                     MSG_ERROR, 0);
    return 0;
  }
  HIntentList records;
  bool read = false;
  {
    // The file is the bundle's: it is read inside the bundle only.
    const std::unique_ptr<vantis::BundleScope> scope = scopeOfFile(mountFolders, path);
    read = readConfigFileContents(path, records);
  }
  if (!read) {
    printUserMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, MSG_ERROR,
                     0);
    return 0;
  }
  // The bundle scope has ended by now, so the records are applied outside it, but the ISO is still
  // mounted.
  return applySettings(records, path);
}

QString CImportConfigFromKEDROCommandExecutor::findSettingsFile(const QStringList &mountFolders) {
  QString packageFolder;
  for (const QString &mount : mountFolders) {
    for (const QString &relative : {QStringLiteral("packages"), QStringLiteral("qorva/swpackages")}) {
      const QString candidate = QDir(mount).filePath(relative);
      if (QFileInfo(candidate).isDir()) {
        packageFolder = candidate;
        break;
      }
    }
    // The inner break leaves only the loop over the two layouts, so this second one is needed to
    // keep the first hit. Later mounts are not tried, even if the chosen folder turns out to lack
    // the settings package.
    if (!packageFolder.isEmpty()) break;
  }
  if (packageFolder.isEmpty()) return QString();
  // Only directories count, and the star stands for any text, so
  // "qorvavantis-1.0.1-5.linux.x86_64_conf" matches. The list is unsorted: with several matches,
  // the one the file system lists first is used.
  const QStringList matches = QDir(packageFolder)
                                  .entryList({QStringLiteral("qorvavantis-1.0.1-*.linux.x86_64_conf")},
                                             QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
  if (matches.isEmpty()) return QString();
  // The file itself is not checked here; importFromMountedBundle() does that.
  return packageFolder + QLatin1Char('/') + matches.first() + QStringLiteral("/vantis_cfg.dat");
}
