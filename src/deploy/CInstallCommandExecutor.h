#pragma once
// CInstallCommandExecutor: DEPLOY and DEPLOYREBOOT, and the deploy step of
// the deploy-finish, recovery and schedule chains. It deploys what staging
// left in the staging folder by running the update manager over it, then
// publishes the outcome as the request state. A request not yet staged is
// staged first; a staged newer build of the program itself is only marked
// for its self-update.
//
// After the update manager has ended, the static post-deploy operations
// restore settings the controller may have lost, copy the results into the
// system inventory and decide what follows: verify at once, register the
// service so that the installation is verified after the reboot, reboot.
// The deploy-finish executor calls them for a run an earlier process began.
//
// Files: CInstallCommandExecutor.cpp (construction, the guard, the run and
// its checks), CInstallCommandExecutorResults.cpp (the post-deploy
// operations). Main thread only.

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "RetCode.h"
#include "commands/CCommandExecutor.h"

class CQORVAOSKELAdapter;
class CQORVAToolsSystemInventoryNS;
class CRISAdapter;
class CRISInterface;
class CSecurityUtility;
class CVANTISMetadataInterface;

class CInstallCommandExecutor : public CCommandExecutor {
 public:
  using Executor = QSharedPointer<CCommandExecutor>;

  // The settings backup saved before the update manager runs; the
  // post-deploy restore imports it when the controller lost the provider.
  static const QString kInstallingBackup;
  // "vantis_deploy_results.txt", the status report after a deploy.
  static const QString kStatusFileName;

  // `rebootAfterDeploy`: reboot when the update manager asks for it;
  // `specialEnvironment`: the settings' operation mode must be "Offline",
  // results are marked activated without a reboot and no logs are gathered.
  CInstallCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                          CRISAdapter &restClient, CRISInterface &dataSetStore, Executor stageExecutor,
                          Executor rebootExecutor, Executor registerExecutor, Executor verifyExecutor,
                          QSharedPointer<CSecurityUtility> securityUtility, bool rebootAfterDeploy,
                          bool specialEnvironment);
  ~CInstallCommandExecutor() override = default;

  // 34 or 0 for success, otherwise the failure's code.
  int execute() override;
  // True when the deploy may start: the environment matches the operation
  // mode, the request state allows it, no update manager runs, and an
  // automatic mode allows the sub-operation (otherwise its wait is written).
  bool isCommandAllowed() override;

  // True when no file or folder of the staged tree (the folder itself
  // included) is writable by group or others or owned by another user;
  // otherwise the first one found is logged at ERROR. A missing folder
  // holds nothing to refuse. Links are never followed.
  static bool isStagedTreeClosed(const QString &stagingDirectory);
  // 34 when no stage was needed, else the stage executor's result.
  int doStagingIfNeeded(const QString &requestState, const QStringList &additionalMessageIds);
  // 15 when no update manager runs; otherwise 50 with its additional
  // message written, or 1 when that write failed.
  int checkIfOSKELisRunningAndUpdate();
  // 0, or 33 when the program's own package failed its check.
  int triggerSelfUpdate(const QString &stagingDirectory);
  int runSelfUpdate(const QString &stagingDirectory);
  bool checkOSKELAndComponentsIntegrity(CQORVAOSKELAdapter &driver);
  // The outcome of a failed version check; its number when written.
  int handleOSKELCheckErrors(int versionCheckResult);
  void deleteOSKELPDB(const QString &stagingDirectory, CQORVAOSKELAdapter &driver);
  // The update manager's deploy run and then the post-deploy result.
  int runOSKELForDeployment(CQORVAOSKELAdapter &driver);

  // ---- After the run (CInstallCommandExecutorResults.cpp) ----
  static int postOSKELExecute(CCommandExecutor &executor, CVANTISMetadataInterface &metadata,
                              CRISAdapter &restClient, CRISInterface &dataSetStore, bool specialEnvironment,
                              bool quiet, bool rebootAfterDeploy, const Executor &registerExecutor,
                              const Executor &rebootExecutor, const Executor &verifyExecutor);
  // The run result of the install-details report (2, 3, 4, 7, 1 or other).
  static int updateDeployResults(const QString &stagingDirectory, bool specialEnvironment,
                                 CVANTISMetadataInterface &metadata, QString &userMessage,
                                 QStringList &failedComponents);
  static int updateActivationResults(const QString &stagingDirectory, CVANTISMetadataInterface &metadata,
                                     QString &userMessage);
  static void setLastRebootTime(CVANTISMetadataInterface &metadata);
  static void registerServiceForVerification(CVANTISMetadataInterface &metadata, QString &userMessage,
                                             const Executor &registerExecutor);
  // Throws std::runtime_error when the controller's settings lack
  // `WaitTimeInSeconds`.
  static void waitForOffline(CRISInterface &dataSetStore);
  static std::int64_t offlineWaitMilliseconds(int seconds);
  // Writes the status report to the status file; false, with the user
  // message "Cannot write <file>: <reason>", when it was not.
  static bool printStatusToFile(CVANTISMetadataInterface &metadata, QString &userMessage);
  // 48 (103 debranded) when written, else the outcome writer's code.
  static int setDeployFailed(CCommandExecutor &executor, bool debranded, int runResult,
                             const QStringList &failedComponents);
  static int updateOSKELTimeOut(CCommandExecutor &executor, bool debranded);
  void collectLogsAndWriteToBlobIfNeeded(CVANTISMetadataInterface &metadata, bool debranded);

  // Where the status report of a deploy goes.
  static QString statusFilePath();
  // The system-inventory record with its deploy times, which the facade's
  // whole-record read leaves out; 0, or the read's failure code.
  static int readInventory(CVANTISMetadataInterface &metadata, CQORVAToolsSystemInventoryNS &inventory);

  // The chain this deploy was built with.
  const Executor &stageExecutor() const { return mp_stageExecutor; }
  const Executor &rebootExecutor() const { return mp_rebootExecutor; }
  const Executor &registerExecutor() const { return mp_registerExecutor; }
  const Executor &verifyExecutor() const { return mp_verifyExecutor; }
  const QSharedPointer<CSecurityUtility> &securityUtility() const { return mp_securityUtility; }
  bool rebootsAfterDeploy() const { return m_rebootAfterDeploy; }
  bool isSpecialEnvironment() const { return m_specialEnvironment; }

 private:
  // The outcome with no additional messages; 0 or the writer's code.
  int outcome(const QString &requestState, RetCode code);
  // Writes "InstallFailed" with the code and prints the error when written;
  // the code, or the writer's failure code.
  int installFailed(RetCode code, const QString &error);
  // The guard's environment rows; false when the command must not go on.
  bool environmentAllows();
  // The deploy proper, from "Installing" to the post-deploy result.
  int deploy(const QString &stagingDirectory, bool &debranded);
  // Records the deploy's start time in the system inventory.
  void recordDeployStart();

  CRISAdapter &m_restClient;
  CRISInterface &m_dataSetStore;
  Executor mp_stageExecutor;
  Executor mp_rebootExecutor;
  Executor mp_registerExecutor;
  Executor mp_verifyExecutor;
  QSharedPointer<CSecurityUtility> mp_securityUtility;
  bool m_rebootAfterDeploy;
  bool m_specialEnvironment;
};
