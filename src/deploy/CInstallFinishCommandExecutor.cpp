/*
 * Finishes a deployment begun by another process, choosing one branch from the state kept in the
 * metadata. execute runs the optional host initialisation first and stops with 1 when that fails;
 * only then does it read the update mode, which takes precedence over the request status. The
 * "Installing" and the staged branch both synchronise from RIS before they act on further
 * metadata. performInstallInitialization uses the files on disk as its memory: a file that still
 * exists marks work still to be done, which is what makes a repeated run possible.
 */
#include "deploy/CInstallFinishCommandExecutor.h"

#include <QFileInfo>
#include <utility>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "UpdateMode.h"
#include "deploy/ApplicationHooks.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const char kSettingsBackup[] = "/usr/local/vantis/vantis_cfg_bkp.dat";
const char kUserSettings[] = "/usr/local/vantis/vantis_cfg.dat";
const char kOldStagingFolder[] = "/opt/qorva/qorvavantis/stagingdirectory";

}  // namespace

QString CInstallFinishCommandExecutor::settingsBackupFile() {
  return vantis::rootedPath(kSettingsBackup);
}

QString CInstallFinishCommandExecutor::userSettingsFile() {
  return vantis::rootedPath(kUserSettings);
}

QString CInstallFinishCommandExecutor::oldStagingFolder() {
  return vantis::rootedPath(kOldStagingFolder);
}

// The five executors share one type, so swapped arguments compile without complaint. The
// parameters come in the order reboot, register, verify, register provider, install, while the
// initialisers follow the member declarations, where register provider is second; match them by
// name, not by position.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata, CRISAdapter &restClient,
    CRISInterface &dataSetStore, Executor rebootExecutor, Executor registerExecutor, Executor verifyExecutor,
    Executor registerProviderExecutor, Executor installExecutor, const QString &returnCode,
    bool installInitialization, bool rebootNow, bool specialEnvironment)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_restClient(restClient),
      m_dataSetStore(dataSetStore),
      mp_rebootExecutor(std::move(rebootExecutor)),
      mp_registerProviderExecutor(std::move(registerProviderExecutor)),
      mp_verifyExecutor(std::move(verifyExecutor)),
      mp_registerExecutor(std::move(registerExecutor)),
      mp_installExecutor(std::move(installExecutor)),
      m_returnCode(returnCode),
      m_installInitialization(installInitialization),
      m_rebootNow(rebootNow),
      m_specialEnvironment(specialEnvironment) {}

// The whole text must parse as a number: "1" and "01" give true, while "0", "1.0" and an empty
// text give false. The ok flag keeps unreadable text apart from a real number.
bool CInstallFinishCommandExecutor::isSuccessCode(const QString &returnCode) {
  bool ok = false;
  const int value = returnCode.toInt(&ok, 10);
  return ok && value == 1;
}

int CInstallFinishCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  // Without m_installInitialization the initialisation is skipped and the dispatch below runs
  // directly. With it, a false result ends the command before any deployment state is read.
  if (m_installInitialization && !performInstallInitialization()) {
    VLOG_ERROR(QStringLiteral("VANTIS initialization is not complete; deploy finish not performed"));
    return 1;
  }

  // Checked ahead of the request status: an update in progress goes wholly to
  // deployFinishForOstrel, whose result becomes the command's result.
  const int updateMode = m_metadata.checkUpdateMode();
  VLOG_INFO(QStringLiteral("Deploy finish: the update mode is %1").arg(updateMode));
  if (updateMode == vantis::updatemode::kInProgress)
    return vantis::deploy::deployFinishForOstrel(true, m_metadata, m_restClient, m_dataSetStore,
                                                 m_specialEnvironment, m_returnCode);

  const QString stageOrInstallMode =
      m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"));
  const QString requestStatus = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  VLOG_INFO(QStringLiteral("Deploy finish: request state %1, stage or install mode %2")
                .arg(requestStatus, stageOrInstallMode));
  if (vantis::same(requestStatus, QStringLiteral("Installing"))) {
    // The synchronisation has to come before the wait, because waitForOSKELAndFinalize reads the
    // process id, the staging folder and the self-update flag from the metadata.
    m_metadata.syncFromRIS(true, true, true, true);
    return waitForOSKELAndFinalize();
  }
  if (vantis::sameAny(requestStatus, {"Staged", "Scheduled"}))
    return finishStagedSelfUpdate(stageOrInstallMode);
  VLOG_INFO(QStringLiteral("Nothing to finish in the request state %1").arg(requestStatus));
  return 0;
}

// The caller read stageOrInstallMode before the synchronisation below, whereas Mode is read after
// it.
int CInstallFinishCommandExecutor::finishStagedSelfUpdate(const QString &stageOrInstallMode) {
  const QString selfUpdateStatus = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"));
  // Also stops a second run: finalizeSelfUpdate leaves the status at "Completed", so a repeated
  // call returns here and does not record the outcome again.
  if (!vantis::same(selfUpdateStatus, QStringLiteral("InProgress"))) {
    VLOG_INFO(QStringLiteral("Self update status is %1; nothing to finish").arg(selfUpdateStatus));
    return 1;
  }
  m_metadata.syncFromRIS(true, true, true, true);
  finalizeSelfUpdate();

  // The deploy of the rest of the staged bundle continues with the new
  // program, for a request a user started.
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  // Either sign of an on-demand request is enough, the current Mode or the mode recorded when the
  // bundle was staged or installed.
  if (vantis::same(mode, QStringLiteral("ondemand")) ||
      vantis::sameAny(stageOrInstallMode, {"DeployedInOnDemandBxoQueuedMode", "DeployedInOnDemandMode"})) {
    // The install executor's result is dropped; the branch returns 1 whether it ran, failed or was
    // not supplied.
    if (!mp_installExecutor.isNull()) mp_installExecutor->execute();
  } else {
    VLOG_INFO(QStringLiteral("Mode is not ondemand; so exiting"));
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The install initialisation
//
// Invariant: a settings file is deleted only after its import succeeded, and
// the marker only after both imports succeeded, last; until then every step
// may run again without harm.

int CInstallFinishCommandExecutor::importIfPresent(const QString &path) {
  // An absent file counts as success, so a file removed by an earlier attempt does not block the
  // next one.
  if (!QFileInfo::exists(path)) return 0;
  VLOG_INFO(QStringLiteral("Importing the settings file %1").arg(path));
  return vantis::deploy::importSettingsFromBackup(m_firstOutputFlag, m_metadata, m_restClient, m_dataSetStore,
                                                  m_specialEnvironment, path, false);
}

// Acts only when Mode is "autostage" and ServiceState is "Disabled"; with "ondemand", for
// instance, nothing is registered. The registration's result is not passed on, so it cannot hold
// back the initialisation.
void CInstallFinishCommandExecutor::registerServiceIfDisabled() {
  if (!m_restClient.isSerak10OrHigher() || m_specialEnvironment) return;
  const QString mode = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  const QString serviceState = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("ServiceState"));
  if (!vantis::same(mode, QStringLiteral("autostage")) ||
      !vantis::same(serviceState, QStringLiteral("Disabled")))
    return;
  VLOG_INFO(QStringLiteral("Mode is %1 and the service is %2: registering the service again")
                .arg(mode, serviceState));
  vantis::deploy::registerService(m_metadata, m_restClient, m_dataSetStore, m_specialEnvironment, true);
}

bool CInstallFinishCommandExecutor::performInstallInitialization() {
  if (!mp_registerProviderExecutor.isNull()) mp_registerProviderExecutor->execute();

  const QString backup = settingsBackupFile();
  const QString user = userSettingsFile();
  const int backupResult = importIfPresent(backup);
  // Runs between the two imports, so Mode and ServiceState are read after the backup's import and
  // before the user's settings are imported.
  registerServiceIfDisabled();
  const int userResult = importIfPresent(user);

  // A file whose import failed stays for the next attempt, and so does the
  // marker. A file that was imported but cannot be removed does not hold
  // the marker back: its settings are applied, and a marker kept for it
  // would send every later command through this initialisation again.
  bool imported = true;
  // Each file is judged by its own result. If the backup gives 0 and the user file gives 5, the
  // backup is deleted, the user file stays and the method returns false; the next run finds no
  // backup, takes that as 0 and imports only the user file.
  for (const auto &[path, result] :
       {std::make_pair(backup, backupResult), std::make_pair(user, userResult)}) {
    if (result != 0) {
      VLOG_ERROR(QStringLiteral("Importing the settings file %1 failed (%2); it is kept for the next attempt")
                     .arg(path)
                     .arg(result));
      imported = false;
    } else if (QFileInfo::exists(path)) {
      if (CGlobal::deleteFile(path))
        VLOG_INFO(QStringLiteral("Settings file %1 imported and removed").arg(path));
      else
        VLOG_ERROR(QStringLiteral("Settings file %1 imported but could not be removed").arg(path));
    }
  }
  if (!imported) return false;

  // A missing marker gives false even when both imports succeeded, and execute then returns 1
  // without finishing the deployment.
  const QString marker = vantis::deploy::recoveryMarkerFile();
  if (!QFileInfo::exists(marker)) {
    VLOG_ERROR(QStringLiteral("Recovery marker %1 not found; no initialisation is pending").arg(marker));
    return false;
  }
  // If the removal fails, the next run comes back to this step; settings files already deleted are
  // not imported again.
  if (!CGlobal::deleteFile(marker)) {
    VLOG_ERROR(QStringLiteral("Recovery marker %1 could not be removed").arg(marker));
    return false;
  }
  VLOG_INFO(QStringLiteral("Recovery marker removed: VANTIS initialization completed"));
  return true;
}
