#pragma once
// CRecoverCommandExecutor: the recovery step (internal id 18, no command
// word), run before an on-demand command that acts on the request and at
// the start of each automatic pass. A request whose process
// died while staging or deploying stays "Staging" or "Installing" for good,
// and every later command would take it as busy. This step moves such a
// request to its failed state or back to its schedule, or, when the update
// manager of a self update already wrote its install details, lets the
// deploy-finish executor complete it; the virtual DVD that the cut-off run
// left inserted is ejected and its own mount undone. A deploy cut short
// while it verified its install ("Activating" with the deploy's mark) has
// its verification run again. It touches neither the staging folder nor
// the update manager's process.

#include <QSharedPointer>
#include <QString>
#include <utility>

#include "RetCode.h"
#include "commands/CCommandExecutor.h"
#include "deploy/CISOMounter.h"

class CRISAdapter;
class CVANTISMetadataInterface;

class CRecoverCommandExecutor : public CCommandExecutor {
 public:
  // The first output flag also marks a run inside the service.
  CRecoverCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                          CRISAdapter &restClient, QSharedPointer<CCommandExecutor> deployFinishExecutor);
  ~CRecoverCommandExecutor() override = default;

  // 28 nothing to recover (or left to another instance, the update manager
  // or deploy-finish, or a deploy's verification run again), 57 a staging
  // request recovered, 58 a deploy request recovered; otherwise the outcome
  // writer's failure.
  int execute() override;
  bool isCommandAllowed() override { return true; }

  const QSharedPointer<CCommandExecutor> &deployFinishExecutor() const { return mp_deployFinishExecutor; }
  // The verification step of a deploy chain (after-deploy flag set), run
  // again for a deploy that was cut short while it verified its install.
  void setDeployVerification(QSharedPointer<CCommandExecutor> verifyStep) {
    mp_deployVerification = std::move(verifyStep);
  }
  const QSharedPointer<CCommandExecutor> &deployVerification() const { return mp_deployVerification; }

 private:
  // Another instance of the program that may own the request.
  bool anotherInstanceRuns() const;
  // Unmounts and ejects what a cut-off run left of the virtual DVD, as
  // `what` says; a failure is only logged.
  void releaseLeftMedium(CISOMounter::Leftover what);
  // A request that no stage or deploy left cut short: a deploy's own
  // verification that was cut short is run again; 28 either way.
  int recoverDeployVerification(const QString &requestStatus);
  // Whether a process that may still finish the deploy's verification runs.
  bool verificationOwnerRuns() const;
  int recoverStaging();
  int recoverInstalling(bool selfUpdate, const QString &stagingDirectory);
  // The state with the main code and the additional codes; 0 when written.
  int publish(const QString &requestState, RetCode code, const QList<RetCode> &additionalCodes);

  CRISAdapter &m_restClient;
  QSharedPointer<CCommandExecutor> mp_deployFinishExecutor;
  QSharedPointer<CCommandExecutor> mp_deployVerification;
};
