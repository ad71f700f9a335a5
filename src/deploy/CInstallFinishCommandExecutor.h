#pragma once
// CInstallFinishCommandExecutor: DEPLOYFINISH, and the deploy-finish step of
// the recovery chain. It finishes a deployment that the process which began
// it could not finish, because the program's own package was reinstalled
// while the update manager deployed.
//
// For DEPLOYFINISH it first completes what the new package left pending on
// the host: the provider registered again, the settings saved before the
// reinstall and the user's settings for the new package imported, the
// recovery marker removed last. Then, by the update mode and the request
// state, it hands a controller-queue update to the queued finish, waits for
// the update manager of an "Installing" request and publishes its results,
// or records the outcome of the self update of a staged request.
//
// The settings files and the marker are written by the package's
// installation, never by this program; each file is deleted only once its
// import succeeded, so that an interrupted or failed initialisation is
// simply run again.
//
// Files: CInstallFinishCommandExecutor.cpp (construction, the dispatch and
// the install initialisation), CInstallFinishCommandExecutorWait.cpp (the
// wait for the update manager and the old staging folder's lock),
// CInstallFinishCommandExecutorSelfUpdate.cpp (the self update's outcome in
// the system inventory). Main thread only.

#include <QSharedPointer>
#include <QString>

#include "RetCode.h"
#include "commands/CCommandExecutor.h"

class CQORVAToolsSystemInventoryNS;
class CRISAdapter;
class CRISInterface;
class CVANTISMetadataInterface;

class CInstallFinishCommandExecutor : public CCommandExecutor {
 public:
  using Executor = QSharedPointer<CCommandExecutor>;

  // The fixed files the package's installation leaves, under the path root.
  static QString settingsBackupFile();  // "/usr/local/vantis/vantis_cfg_bkp.dat"
  static QString userSettingsFile();    // "/usr/local/vantis/vantis_cfg.dat"
  // The staging folder of earlier installations, whose files may be immutable.
  static QString oldStagingFolder();

  // The wait limits for the update manager, in logical milliseconds.
  static const int kWaitLimitMs = 21600000;
  static const int kSpecialWaitLimitMs = 3600000;
  static const int kPollMs = 10000;

  // `returnCode`: the package installation's result as text ("1": the new
  // package installed). `installInitialization`: complete the host-side
  // initialisation first (DEPLOYFINISH). `rebootNow`: reboot at once when
  // the deploy asks for it. `specialEnvironment`: the offline environment
  // (1-hour wait, no service registration).
  CInstallFinishCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                CVANTISMetadataInterface &metadata, CRISAdapter &restClient,
                                CRISInterface &dataSetStore, Executor rebootExecutor,
                                Executor registerExecutor, Executor verifyExecutor,
                                Executor registerProviderExecutor, Executor installExecutor,
                                const QString &returnCode, bool installInitialization, bool rebootNow,
                                bool specialEnvironment);
  ~CInstallFinishCommandExecutor() override = default;

  // 0 or 34 for success; 1 when the initialisation is incomplete or a
  // staged request's self update was finished; otherwise the result of the
  // queued finish, the post-deploy publication or the time-out.
  int execute() override;
  // The state checks are part of execute.
  bool isCommandAllowed() override { return true; }

  // True only when the recovery marker existed and was removed, which needs
  // both imports to have succeeded.
  bool performInstallInitialization();
  // Waits for the update manager of the root's `QORVAOSKELPID` and publishes
  // its results, or the time-out.
  int waitForOSKELAndFinalize();
  // Records the self update's outcome in the system inventory and ends the
  // self-update bookkeeping.
  void finalizeSelfUpdate();
  // The inventory entries of the program's own package, by `success`.
  void updateVANTISStatus(CQORVAToolsSystemInventoryNS &inventory, bool success);
  // Clears the immutable attribute in the old staging folder, when it exists.
  void removeStagingDirectoryLock();

  // Whether the return-code text reads as the base-10 integer 1.
  static bool isSuccessCode(const QString &returnCode);

  // The graph this executor was built with.
  const Executor &rebootExecutor() const { return mp_rebootExecutor; }
  const Executor &registerProviderExecutor() const { return mp_registerProviderExecutor; }
  const Executor &verifyExecutor() const { return mp_verifyExecutor; }
  const Executor &registerExecutor() const { return mp_registerExecutor; }
  const Executor &installExecutor() const { return mp_installExecutor; }
  const QString &returnCode() const { return m_returnCode; }
  bool runsInstallInitialization() const { return m_installInitialization; }
  bool rebootsNow() const { return m_rebootNow; }
  bool isSpecialEnvironment() const { return m_specialEnvironment; }

 private:
  // Imports one settings file when it exists; 0 when absent, else the
  // import's result.
  int importIfPresent(const QString &path);
  // Registers the service again when an automatic-staging mode lost it.
  void registerServiceIfDisabled();
  // The "Staged"/"Scheduled" branch; always 1.
  int finishStagedSelfUpdate(const QString &stageOrInstallMode);
  // The waiting loop; true when the process ended within the limit.
  bool waitForProcess(long long processId, int limitMs);

  CRISAdapter &m_restClient;
  CRISInterface &m_dataSetStore;
  Executor mp_rebootExecutor;
  Executor mp_registerProviderExecutor;
  Executor mp_verifyExecutor;
  Executor mp_registerExecutor;
  Executor mp_installExecutor;
  QString m_returnCode;
  bool m_installInitialization;
  bool m_rebootNow;
  bool m_specialEnvironment;
};
