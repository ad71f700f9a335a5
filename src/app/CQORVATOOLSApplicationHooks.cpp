// The application object's provider migration and the internal commands
// that other commands run through the executor factory: the settings import
// from a backup, the queued deploy finish, the mode reset that registers the
// service again, and the restore of the installer's settings backup.

#include <QFile>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "CQORVATOOLSApplication.h"
#include "Constants.h"
#include "SameWord.h"
#include "app/CCommandExecutorFactory.h"
#include "commands/CCommand.h"
#include "commands/CCommandExecutor.h"
#include "commands/CommandIds.h"
#include "config/CSetCommandExecutor.h"
#include "config/CSettingsFileImporter.h"
#include "deploy/ApplicationHooks.h"
#include "settings/LocalDataSets.h"

namespace {

// Looked for inside the provider type in two spellings, as written here and with underscores
// ("2_9_0"); migrateProvider counts either one as a provider of this version.
const char kProgramVersion[] = "2.9.0";
using vantis::commandid::kBxoQueuedUpdate;
using vantis::commandid::kImportConfig;
using vantis::commandid::kSet;

// A null `value` leaves "parameter_value" out of the record altogether, so a bare switch such as
// "importeverything" differs from a parameter whose value is empty text.
HSharedPtr parameter(const QString &name, const QString *value) {
  auto record = QSharedPointer<CHIntent>::create();
  record->amm(QStringLiteral("parameter_name"), name);
  if (value != nullptr) record->amm(QStringLiteral("parameter_value"), *value);
  return record;
}

// The executor the factory builds for an internal command; null when none.
QSharedPointer<CCommandExecutor> createExecutor(CCommandExecutorFactory &factory, int commandId,
                                                const HIntentList &parameters) {
  QSharedPointer<CCommandExecutor> executor;
  // The factory reports success as 1, not 0. On other results the pointer is reset even if the
  // factory had filled it, so callers need only test for null.
  if (factory.create(commandId, parameters, executor, false) != 1) executor.reset();
  return executor;
}

// Whether the settings import's set executor stored the file's values.
bool importStored(CCommandExecutor &import) {
  // The import does its storing through a nested SET executor, which is the one that knows whether
  // values were stored. An executor of another type, or an importer without a SET executor, counts
  // as not stored.
  const auto *importer = dynamic_cast<CSettingsFileImporter *>(&import);
  const auto *set =
      importer != nullptr ? dynamic_cast<CSetCommandExecutor *>(importer->setExecutor().data()) : nullptr;
  return set != nullptr && set->lastRunStored();
}

// The deploy executors reach these internal commands through their hooks.
// They are set while the program's library is loaded, before main and
// before any command can run.
[[maybe_unused]] const bool kDeployHooksSet = [] {
  CQORVATOOLSApplication::setDeployHooks();
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Provider migration

RetCode CQORVATOOLSApplication::migrateProvider(bool quiet) {
  CVANTISMetadataInterface &facade = m_metadataInterface;
  QString remoteEtag;
  const QString providerType = facade.getQORVAVANTISProviderType(remoteEtag);
  // Both etags are taken before initializeDB, which may create the root data set; the comparison
  // below thus uses the local state as the previous run left it.
  const QString localEtag = m_jsonInterface.getString(vantis::settings::kRootDataSet, QStringLiteral("etag"));

  initializeDB();

  // With m_isMarrik set, the operation mode is not even read and the run never counts as offline.
  const bool offlineHere =
      !m_isMarrik && vantis::same(facade.getOperationMode(), QStringLiteral("Offline"));
  // Two empty etags mean there is nothing to compare, so no sync. One empty and one filled, say
  // remote "" and local "abc", differ and do sync.
  if (!offlineHere && (!remoteEtag.isEmpty() || !localEtag.isEmpty()) && !vantis::same(remoteEtag, localEtag))
    facade.syncFromRIS(true, true, true, true);

  // Tested only after initializeDB and the sync, so missing local files are created even when the
  // controller names no provider.
  if (providerType.isEmpty()) {
    VLOG_INFO(QStringLiteral("Could not read provider type from BXO"));
    return 1;
  }
  const QString underscored = QString::fromLatin1(kProgramVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
  VLOG_INFO(QStringLiteral("The provider type from RIS is %1 and the qorvavantisversion is %2")
                .arg(providerType, underscored));

  if (providerType.contains(QLatin1String(kProgramVersion)) || providerType.contains(underscored)) {
    // Offline mode skipped the sync above, so the facade is initialised here instead.
    if (offlineHere) facade.initializeQORVAVANTISNS(true);
    // The result is dropped on purpose of the return value: 1 tells the caller that no migration
    // took place, whether or not a pending import was taken up.
    resumeSelfUpdateImport(quiet);
    return 1;
  }

  // The flag, the exported settings and ServiceVersion below are all obtained while the old
  // provider is still registered, because the later choice and import of a backup depend on them.
  const bool selfUpdate = facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  VLOG_INFO(QStringLiteral("Self Update flag on RIS is %1").arg(selfUpdate ? 1 : 0));
  if (selfUpdate) saveSelfUpdateBackup(quiet);

  VLOG_INFO(QStringLiteral("Provider Migration: Removing VANTIS external provider"));
  const QString serviceVersion = facade.getString(QORVATOOLS_NS, QStringLiteral("ServiceVersion"));
  QString unused;
  const RetCode removed = m_risAdapter.deregisterQORVAToolsNS(unused);
  // A failed removal ends the migration before the facade is uninitialised or settings are
  // imported. A backup and mark saved just above stay on disk.
  if (removed != 0) {
    VLOG_ERROR(QStringLiteral("Failed to remove the VANTIS external Provider"));
    return removed;
  }
  VLOG_INFO(QStringLiteral("Successfully removed VANTIS external Provider"));
  for (const QString &name : {QORVATOOLS_NS, QORVATOOLS_SETTINGS_NS, QORVATOOLS_SYSTEM_INVENTORY_NS})
    facade.unInitialize(name);
  VLOG_INFO(QStringLiteral("Importing settings from backup"));
  facade.initializeQORVAVANTISNS(true);

  // With selfUpdate false and version "2.4.1", major 2 and minor 4 are below 2.5, so the engine
  // folder's backup is taken if it exists; "2.5.0" goes straight to the regular backup.
  const QString backup = migrationBackupFile(serviceVersion, selfUpdate);
  VLOG_INFO(QStringLiteral("Settings backup to import: %1").arg(backup));
  // Both paths are built by selfUpdateBackupFile, so plain string equality is enough. Only this
  // route clears the flag, renames the backup and drops the mark after importing; the regular
  // backup stays where it is.
  if (backup == selfUpdateBackupFile()) return importSelfUpdateBackup(quiet);
  return importSettingsFromBackup(quiet, facade, m_risAdapter, m_risInterface, m_isMarrik, backup, false);
}

RetCode CQORVATOOLSApplication::importSelfUpdateBackup(bool quiet) {
  const QString backup = selfUpdateBackupFile();
  bool stored = false;
  const RetCode imported = runSettingsImport(quiet, m_metadataInterface, m_risAdapter, m_risInterface,
                                             m_isMarrik, backup, false, &stored);
  // Leaving here keeps IsSelfUpdate, the backup and the mark, and the last two are what
  // isSelfUpdateImportPending tests, so a later migrateProvider run can import again.
  if (imported != 0 && !stored) {
    VLOG_ERROR(
        QStringLiteral("Importing the self-update backup %1 failed (%2); it is kept for the next attempt")
            .arg(backup)
            .arg(imported));
    return imported;
  }
  // Importing again would undo whatever changed since; a service that could
  // not be registered is retried by the commands themselves.
  if (imported != 0)
    VLOG_ERROR(
        QStringLiteral("Importing the self-update backup %1 ended with %2 after its values are stored; "
                       "it is not imported again")
            .arg(backup)
            .arg(imported));
  m_metadataInterface.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  // The rename comes before the mark's deletion. A run cut off between them leaves a mark without
  // a backup, which does not count as pending; if the rename fails, deleting the mark still ends
  // the pending state.
  setImportedSelfUpdateBackupAside(backup);
  CGlobal::deleteFile(selfUpdateImportPendingFile());
  return imported;
}

void CQORVATOOLSApplication::resumeSelfUpdateImport(bool quiet) {
  if (!isSelfUpdateImportPending()) return;
  VLOG_INFO(QStringLiteral("The settings saved by a self-update migration are not imported yet; importing %1")
                .arg(selfUpdateBackupFile()));
  // IsSelfUpdate is not consulted: the two files alone decide. A failed import that stored nothing
  // leaves them both in place, so the next call tries again.
  importSelfUpdateBackup(quiet);
}

void CQORVATOOLSApplication::setImportedSelfUpdateBackupAside(const QString &backup) {
  // Kept for support under a name no migration reads.
  const QString kept = backup + QStringLiteral(".imported");
  // QFile::rename does not overwrite an existing file, so the copy kept from an earlier
  // self-update has to go first. When there is none, remove simply returns false.
  QFile::remove(kept);
  if (QFile::rename(backup, kept))
    VLOG_INFO(QStringLiteral("Imported self-update backup kept as %1").arg(kept));
  else
    VLOG_ERROR(QStringLiteral("Unable to rename the imported self-update backup %1 to %2").arg(backup, kept));
}

void CQORVATOOLSApplication::saveSelfUpdateBackup(bool quiet) {
  const QString engine = CGlobal::g_engineTmpDir.path();
  // The export and the mark both depend on the engine folder, so it is set up first if it is unset
  // or not a directory; an existing folder is left as it is.
  if (engine.isEmpty() || !QFileInfo(engine).isDir()) CGlobal::setTempDir(QString());
  const QSharedPointer<CCommandExecutor> exporter = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
      quiet, true, SELFUPDATE_BACKUP_FILE_NAME, m_metadataInterface, true);
  if (exporter.isNull()) {
    VLOG_ERROR(QStringLiteral("Unable to save the settings before the self-update migration; going on without "
                              "the self-update backup"));
    return;
  }
  // A failed export writes no mark, and since this method returns nothing, migrateProvider carries
  // on with the removal.
  if (exporter->execute() != 0) return;
  // Marked before the old provider goes, so that a migration cut short
  // after that still imports the saved settings.
  if (!CGlobal::writeToFile(QString(), selfUpdateImportPendingFile(), true))
    VLOG_ERROR(QStringLiteral("Unable to mark the self-update backup as pending at %1; a migration cut short "
                              "will not import it")
                   .arg(selfUpdateImportPendingFile()));
}

// ---------------------------------------------------------------------------
// Internal commands

void CQORVATOOLSApplication::setDeployHooks() {
  // The deploy code calls back through these function pointers, so changing a signature here also
  // means changing the matching member of ApplicationHooks.
  vantis::deploy::ApplicationHooks hooks;
  hooks.importSettingsFromBackup = &importSettingsFromBackup;
  hooks.deployFinishForOstrel = &deployFinishForOstrel;
  hooks.registerService = &registerService;
  hooks.restoreProvider = &restoreProvider;
  hooks.settingsBackupExecutor = &CCommandExecutorFactory::formExportConfigCommandExecutorObject;
  vantis::deploy::setApplicationHooks(hooks);
}

RetCode CQORVATOOLSApplication::importSettingsFromBackup(bool quiet, CVANTISMetadataInterface &metadata,
                                                         CRISAdapter &risAdapter, CRISInterface &risInterface,
                                                         bool isMarrik, const QString &filePath,
                                                         bool importEverything) {
  return runSettingsImport(quiet, metadata, risAdapter, risInterface, isMarrik, filePath, importEverything,
                           nullptr);
}

RetCode CQORVATOOLSApplication::runSettingsImport(bool quiet, CVANTISMetadataInterface &metadata,
                                                  CRISAdapter &risAdapter, CRISInterface &risInterface,
                                                  bool isMarrik, const QString &filePath,
                                                  bool importEverything, bool *stored) {
  CCommandExecutorFactory factory(metadata, risAdapter, risInterface, quiet, isMarrik, true, false);
  HIntentList parameters{parameter(QStringLiteral("FILENAME"), &filePath)};
  if (importEverything) parameters.append(parameter(QStringLiteral("importeverything"), nullptr));
  const QSharedPointer<CCommandExecutor> executor = createExecutor(factory, kImportConfig, parameters);
  // `stored` is not written on this path, so a caller that passes it must set it to false
  // beforehand, as importSelfUpdateBackup does.
  if (executor.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to create import command executor object"));
    return 1;
  }
  const RetCode result = executor->execute();
  // Success implies stored values; after a failure the SET executor is asked. A run that returns 5
  // after storing gives `stored` true while 5 is still returned.
  if (stored != nullptr) *stored = result == 0 || importStored(*executor);
  if (result == 0)
    VLOG_INFO(QStringLiteral("Imported settings from backup successfully"));
  else
    VLOG_INFO(QStringLiteral("Unable to import settings from backup"));
  return result;
}

RetCode CQORVATOOLSApplication::deployFinishForOstrel(bool queued, CVANTISMetadataInterface &metadata,
                                                      CRISAdapter &risAdapter, CRISInterface &risInterface,
                                                      bool isMarrik, const QString &returnCode) {
  CCommandExecutorFactory factory(metadata, risAdapter, risInterface, false, isMarrik, false, queued);
  const HIntentList parameters{parameter(QStringLiteral("vantisreturncode"), &returnCode)};
  const QSharedPointer<CCommandExecutor> executor = createExecutor(factory, kBxoQueuedUpdate, parameters);
  if (executor.isNull()) {
    VLOG_INFO(QStringLiteral("bxoqueuedupdate command executor object creation failed"));
    return 1;
  }
  VLOG_INFO(QStringLiteral("bxoqueuedupdate object creation successful"));
  return executor->execute();
}

void CQORVATOOLSApplication::registerService(CVANTISMetadataInterface metadata, CRISAdapter &risAdapter,
                                             CRISInterface &risInterface, bool isMarrik, bool queued) {
  // The text goes through the same CCommand parsing as a SET command, and the resulting record
  // supplies the parameter list for the executor. A record without "command_name" is taken as
  // unusable, and the method then returns without running anything.
  CCommand command(kSet, QStringLiteral("SET"), QStringLiteral("mode=autostage"), metadata);
  command.validateParameterAndValues();
  const HSharedPtr record = command.getCommandHIntent();
  if (record.isNull() || !record->hasMember(QStringLiteral("command_name"))) return;
  VLOG_INFO(QStringLiteral("command object is created successfully \n"));
  bool found = false;
  const HSharedPtr parameters = record->gh(QStringLiteral("parameters"), found);
  // A record without parameters yields an empty list instead of a null dereference; `found` is
  // only there to satisfy the calls.
  const HIntentList list = parameters.isNull() ? HIntentList() : parameters->ghl(QStringLiteral("parameter"), found);
  CCommandExecutorFactory factory(metadata, risAdapter, risInterface, false, isMarrik, false, queued);
  const QSharedPointer<CCommandExecutor> executor = createExecutor(factory, kSet, list);
  if (!executor.isNull()) executor->execute();
}

RetCode CQORVATOOLSApplication::restoreProvider(bool quiet, CVANTISMetadataInterface &metadata,
                                                CRISAdapter &risAdapter, CRISInterface &risInterface,
                                                bool isMarrik) {
  const QString backup = vantis::commands::settingsBackupPath(INSTALLING_BACKUP_NAME);
  if (!QFileInfo::exists(backup)) return 1;
  QString unused;
  // Stays 1 when the namespace is still on the controller: the backup is then deleted without
  // being read. It is also deleted after a failed import, so the returned result is the caller's
  // only sign of that failure.
  RetCode result = 1;
  if (!risAdapter.doesQORVAVANTISNameSpaceExists(unused))
    result = importSettingsFromBackup(quiet, metadata, risAdapter, risInterface, isMarrik, backup, true);
  // Used at most once: a later command must not import it again.
  CGlobal::deleteFile(backup);
  return result;
}
