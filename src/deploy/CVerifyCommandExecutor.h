#pragma once
// CVerifyCommandExecutor: VERIFY, and the verification step of the deploy
// chains. After a deploy it decides whether the host has rebooted since the
// deploy recorded its boot time, checks that the staged update manager and
// components are still there, has the update manager verify the installed
// components when it can, and moves the request to "Activated" or
// "ActivateFailed". The root data set's `Verify` word records that the
// verification ran, so that it runs once per deploy. On an on-demand
// request it also takes off the service that was installed only to run it
// after the reboot.

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <memory>

#include "commands/CCommandExecutor.h"
#include "commands/CQORVAToolsServiceManager.h"

class CQORVAOSKELAdapter;
class CVANTISMetadataInterface;

class CVerifyCommandExecutor : public CCommandExecutor {
 public:
  // `afterDeploy`: the step of a deploy chain, which skips the reboot check;
  // `force`: mark the request activated without any check.
  CVerifyCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                         std::shared_ptr<CQORVAToolsServiceManager> serviceManager, bool afterDeploy,
                         bool force);
  ~CVerifyCommandExecutor() override = default;

  // 34 activated; 74 or 76 the verification failed; 15 refused; on the
  // paths that publish nothing the service status, the deregistration's or
  // the synchronisation's result; otherwise the outcome writer's code.
  int execute() override;
  // False once verified or while verifying, and outside the deploy states.
  bool isCommandAllowed() override;

  bool isAfterDeploy() const { return m_afterDeploy; }
  bool isForced() const { return m_force; }
  const QSharedPointer<CCommandExecutor> &deregisterExecutor() const { return mp_deregisterExecutor; }
  const std::shared_ptr<CQORVAToolsServiceManager> &serviceManager() const { return mp_serviceManager; }

 private:
  enum class Boot { Rebooted, NotRebooted, WentBackwards };
  // Compares the recorded and the current boot time (whole seconds); sets
  // `current` to the boot time read now, invalid when it could not be read.
  Boot checkReboot(QDateTime &current);
  // Stops and removes the service of an on-demand request when installed;
  // the deregistration's result, else `result` unchanged.
  int deregisterIfOnDemand(int serviceStatus, int result);
  // The earlier result when the request state could not be written.
  int forceActivation(int earlierResult);
  // The file check, the verification and the outcome; `verifiable` is set
  // when the staged update manager can verify.
  int verifyAndActivate(const QString &stagingDirectory, bool &verifiable);
  // The activation's deploy results in the system inventory.
  void updateInventory(CQORVAOSKELAdapter &driver, bool allActivated);
  void closeVerification(const QDateTime &bootTime);
  void info(const QString &text);
  // What a run that found no reboot tells the user in the request state.
  static QString rebootAdvice(const QString &requestState);

  QSharedPointer<CCommandExecutor> mp_deregisterExecutor;
  std::shared_ptr<CQORVAToolsServiceManager> mp_serviceManager;
  bool m_afterDeploy;
  bool m_force;
};
