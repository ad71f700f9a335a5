// A request that a killed or cut-off run left in "Staging" or "Installing"
// would block every later STAGE and DEPLOY. Before an on-demand command
// that acts on the request, and at the start of each automatic pass, the
// recovery step moves it on. Whether its owner still runs is told by the
// instance locks: an on-demand instance holds the on-demand lock for its
// whole life, the service holds its work lock while it works on the
// request; both go with a killed process. An installer that such a process
// started may outlive it: while one runs from the staging folder, the
// request and the folder are left to it. A deploy cut short while it
// verified its own install is finished by running that verification again.

#include <initializer_list>

#include "CGlobal.h"
#include "CLogger.h"
#include "CQORVATOOLSApplication.h"
#include "Constants.h"
#include "SameWord.h"
#include "StagingFolderOwners.h"
#include "commands/CommandIds.h"

CQORVATOOLSApplication::ServiceWorkLock::ServiceWorkLock(bool wanted) {
  if (!wanted) return;
  m_held = !CGlobal::lockFileForConcurrency(CGlobal::SERVICE_WORK_INSTANCE);
  if (!m_held) VLOG_ERROR(QStringLiteral("The service work lock could not be taken; going on without it"));
}

CQORVATOOLSApplication::ServiceWorkLock::~ServiceWorkLock() {
  if (m_held && CGlobal::unlockFileForConcurrency(CGlobal::SERVICE_WORK_INSTANCE) != 0)
    VLOG_ERROR(QStringLiteral("Unable to release the service work lock"));
}

bool CQORVATOOLSApplication::recoversBefore(int commandId) {
  if (actsOnRequest(commandId)) return true;
  // ACTIVATE refuses "Activating": a deploy's verification cut short is
  // finished first. An activation's own "Activating" is left as it is.
  return commandId == vantis::commandid::kActivate &&
         vantis::same(m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")),
                      QStringLiteral("Activating"));
}

// Only a verification run again moves a request on from "Activating".
void CQORVATOOLSApplication::reportVerificationRerun(bool inService) {
  const QString after =
      m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  if (vantis::same(after, QStringLiteral("Activating"))) return;
  const QString line =
      QStringLiteral(
          "The previous run in state Activating was cut short; its verification was run again: %1.")
          .arg(after);
  VLOG_INFO(line);
  if (!inService) CGlobal::printOnConsole(line, true);
}

bool CQORVATOOLSApplication::actsOnRequest(int commandId) {
  using namespace vantis::commandid;
  for (const int id : {kStage, kDeploy, kDeployReboot, kClearStaging, kVerify})
    if (id == commandId) return true;
  return false;
}

RetCode CQORVATOOLSApplication::recoverCutOffRequest(bool inService) {
  const QString state =
      m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool cutOff = vantis::sameAny(state, {"Staging", "Installing"});
  if (cutOff)
    VLOG_INFO(
        QStringLiteral("The request is in state %1; recovering it if its run was cut short").arg(state));
  // In any other state the step still releases a mount that a run cut off
  // after its outcome left behind.
  const RetCode result = recover(inService);
  if (vantis::same(state, QStringLiteral("Activating"))) reportVerificationRerun(inService);
  if (!cutOff) return result;
  VLOG_INFO(QStringLiteral("Recovery of the request in state %1 gave %2").arg(state).arg(result));
  if (!inService && (result == rc::kRecoveryStageFailed || result == rc::kRecoveryDeployFailed)) {
    const QString after =
        m_metadataInterface.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    CGlobal::printOnConsole(
        QStringLiteral("The previous run in state %1 was cut short; its request is now %2.")
            .arg(state, after),
        true);
  }
  return result;
}

namespace {

// Commands that clear or move the staging folder or take over the queue.
bool touchesStagingFolder(int commandId, const HIntentList &parameters) {
  using namespace vantis::commandid;
  for (const int id : {kStage, kDeploy, kDeployReboot, kClearStaging})
    if (id == commandId) return true;
  if (commandId != kSet) return false;
  const int kStagingDirectoryKey = 3;
  for (const HSharedPtr &parameter : parameters) {
    bool found = false;
    if (!parameter.isNull() &&
        parameter->gi(QStringLiteral("parameter_index"), found) == kStagingDirectoryKey && found)
      return true;
  }
  return false;
}

}  // namespace

bool CQORVATOOLSApplication::refusedForLiveOwner(CVANTISMetadataInterface &facade, int commandId,
                                                 const HIntentList &parameters) {
  if (!touchesStagingFolder(commandId, parameters)) return false;
  QString refusal;
  if (CGlobal::isInstanceLockHeldElsewhere(CGlobal::SERVICE_WORK_INSTANCE)) {
    refusal = QStringLiteral("The service is installing a queued update; try again when it has finished.");
  } else {
    const long long installer =
        vantis::findLiveInstaller(facade.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")));
    if (installer == 0) return false;
    refusal = vantis::liveInstallerRefusal(
        installer, facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")));
  }
  VLOG_ERROR(refusal);
  CGlobal::printOnConsole(refusal, true);
  return true;
}
