// The application object's local data-set files and version tables: the
// creation of missing local files from the shipped initial values, the
// reading of such a file, the version tests of the provider migration and
// its choice of the settings backup to import.

#include <QDir>
#include <QFileInfo>
#include <optional>

#include "CGlobal.h"
#include "CLogger.h"
#include "CQORVATOOLSApplication.h"
#include "Constants.h"
#include "StagingFolderMark.h"
#include "app/CCommandExecutorFactory.h"
#include "settings/LocalDataSets.h"

namespace {

const char kSettingsInitialValues[] = "../schemas/VANTISSettings.json";

// The engine folder, canonical when it exists, as the settings exporter
// writes into it; a folder that does not exist keeps its own path, so that
// no name is ever looked up at "/".
QString engineFolder() {
  QString folder = CGlobal::g_engineTmpDir.path();
  if (folder.isEmpty()) CGlobal::getTempDir(folder);
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  return canonical.isEmpty() ? folder : canonical;
}

QString engineFolderFile(const QString &name) { return engineFolder() + QLatin1Char('/') + name; }

// A decimal number, 0 when the text is none.
int numberOrZero(const QString &text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? value : 0;
}

}  // namespace

void CQORVATOOLSApplication::initializeDB() {
  using namespace vantis::settings;
  const QDir program(CGlobal::getProgramFolder());

  if (!m_jsonInterface.isNameSpaceExists(kRootDataSet)) {
    CQORVAToolsNS root;
    // A schema file that cannot be read leaves the data set to the next try.
    if (!getHIntentFromJSONFile(program.filePath(QORVAVANTIS_SERAK10_JSON), root)) {
      root.amm(QStringLiteral("StagingDirectory"), QDir(engineFolder()).filePath(STAGING_DIRECTORY_NAME));
      if (m_jsonInterface.setQORVAToolsNS(root, std::nullopt, false) == 0)
        VLOG_INFO(QStringLiteral("The VANTIS DB has been initialized with default Schema values"));
      else
        VLOG_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
    }
  }

  // An upgrade keeps the staging folder it had: its first run marks it as
  // the program's, so that it is still cleared.
  vantis::adoptConfiguredStagingFolder(
      m_jsonInterface.getString(kRootDataSet, QStringLiteral("StagingDirectory")));

  if (!m_jsonInterface.isNameSpaceExists(kSettingsDataSet)) {
    CQORVAToolsSettingsNS settings;
    if (getHIntentFromJSONFile(program.filePath(QLatin1String(kSettingsInitialValues)), settings)) {
      VLOG_INFO(QStringLiteral("Could not get the HIntent content from schema file"));
    } else if (m_jsonInterface.setQORVAToolsSettingsNS(settings, std::nullopt, false) == 0) {
      VLOG_INFO(QStringLiteral("The VANTIS Settings DB has been initialized with default Schema values"));
    } else {
      VLOG_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
    }
  }

  if (!m_jsonInterface.isNameSpaceExists(kInventoryDataSet)) {
    VLOG_INFO(QStringLiteral("initializing System Inventory Db"));
    m_jsonInterface.initSystemInventoryDB();
  }
}

bool CQORVATOOLSApplication::getHIntentFromJSONFile(const QString &path, CHIntent &record) {
  return CRISAdapter::getHIntentFromJSONFile(path, record) != 0;
}

QString CQORVATOOLSApplication::DBVersionNameConvert(const QString &version) {
  if (version.split(QLatin1Char('_')).size() == 3) return version + QStringLiteral("_0");
  return version;
}

bool CQORVATOOLSApplication::isProviderVANTISLowerThan250(const QString &version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  const int major = numberOrZero(parts.value(0));
  const int minor = numberOrZero(parts.value(1));
  const int submajor = numberOrZero(parts.value(2).section(QLatin1Char('-'), 0, 0));
  VLOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
  return major < 2 || (major == 2 && minor < 5);
}

QString CQORVATOOLSApplication::selfUpdateBackupFile() { return engineFolderFile(SELFUPDATE_BACKUP_FILE_NAME); }

QString CQORVATOOLSApplication::selfUpdateImportPendingFile() {
  return engineFolderFile(SELFUPDATE_BACKUP_FILE_NAME + QStringLiteral(".pending"));
}

bool CQORVATOOLSApplication::isSelfUpdateImportPending() {
  // A backup without the mark was left by a version that kept imported
  // backups in place: its settings are older than the current ones.
  return QFileInfo::exists(selfUpdateImportPendingFile()) && QFileInfo::exists(selfUpdateBackupFile());
}

QString CQORVATOOLSApplication::migrationBackupFile(const QString &serviceVersion, bool selfUpdate) {
  // A self-update backup left from an earlier self update holds settings
  // older than the regular backup's.
  const QString selfUpdateBackup = selfUpdateBackupFile();
  if (selfUpdate && QFileInfo::exists(selfUpdateBackup)) return selfUpdateBackup;
  if (isProviderVANTISLowerThan250(serviceVersion)) {
    VLOG_INFO(QStringLiteral("Provider version is lower than 250"));
    const QString older = engineFolderFile(SETTINGS_BACKUP_FILE_NAME);
    if (QFileInfo::exists(older)) return older;
  }
  return vantis::commands::settingsBackupPath(SETTINGS_BACKUP_FILE_NAME);
}
