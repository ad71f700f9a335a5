#include "deploy/CRecoverCommandExecutor.h"

#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "StagingFolderOwners.h"
#include "deploy/CISOMounter.h"
#include "deploy/DeployVerificationMark.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {
const QString kVerify = QStringLiteral("Verify");
}  // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                 CVANTISMetadataInterface &metadata, CRISAdapter &restClient,
                                                 QSharedPointer<CCommandExecutor> deployFinishExecutor)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_restClient(restClient),
      mp_deployFinishExecutor(std::move(deployFinishExecutor)) {}

int CRecoverCommandExecutor::publish(const QString &requestState, RetCode code,
                                     const QList<RetCode> &additionalCodes) {
  return setStatusAndMessageID(requestState, code, additionalCodes, false, {}, {}, QString());
}

bool CRecoverCommandExecutor::anotherInstanceRuns() const {
  // Inside the service a live on-demand command may own the request; on
  // demand, the service while it works on the request. A service that only
  // runs owns nothing, or no on-demand run could ever recover.
  return m_firstOutputFlag ? CGlobal::isQORVAVANTISOnDemandRunning()
                           : CGlobal::isInstanceLockHeldElsewhere(CGlobal::SERVICE_WORK_INSTANCE);
}

int CRecoverCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  // The owner is asked before the state is read: an owner writes its
  // outcome before its lock goes, so a free lock means the state read next
  // is final, while a state read first may be one the owner replaces just
  // before its lock goes.
  const bool ownerRuns = anotherInstanceRuns();
  const QString requestStatus = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));

  const bool cutOff = vantis::sameAny(requestStatus, {"Staging", "Installing"});
  if (ownerRuns) {
    if (cutOff)
      VLOG_INFO(QStringLiteral("Another instance of VANTIS is running; request state %1 left to it")
                    .arg(requestStatus));
    return rc::kNotCarriedOut;
  }
  if (!cutOff) {
    // A run cut off after its outcome was written may still have left its
    // own mount of the virtual DVD.
    releaseLeftMedium(CISOMounter::Leftover::OwnMount);
    return recoverDeployVerification(requestStatus);
  }
  // An installer that a killed run started may still install from the
  // staging folder: until it ends, its request is not failed. A self
  // update's install details are looked at first, as before.
  const bool staging = vantis::same(requestStatus, QStringLiteral("Staging"));
  if ((staging || !selfUpdate) &&
      vantis::isLeftToLiveInstaller(stagingDirectory, QStringLiteral("request state %1").arg(requestStatus)))
    return rc::kNotCarriedOut;
  VLOG_INFO(QStringLiteral("Recovering the interrupted request in state %1").arg(requestStatus));
  if (staging) return recoverStaging();
  return recoverInstalling(selfUpdate, stagingDirectory);
}

bool CRecoverCommandExecutor::verificationOwnerRuns() const {
  // The verification still has an owner while another instance runs or an
  // update manager that a killed run started still runs from the staging
  // folder.
  if (anotherInstanceRuns()) return true;
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  return vantis::findLiveInstaller(stagingDirectory) != 0;
}

int CRecoverCommandExecutor::recoverDeployVerification(const QString &requestStatus) {
  QString deployWord;
  // Without the mark an "Activating" request is an activation's, which
  // waits for the reboot.
  if (!vantis::deploy::deployVerificationRecorded(deployWord)) return rc::kNotCarriedOut;
  if (!vantis::same(requestStatus, QStringLiteral("Activating"))) {
    // The verification had published its outcome: only its close is missing.
    if (isOneOf(requestStatus, {"Activated", "ActivateFailed"}) &&
        vantis::same(m_metadata.getString(QORVATOOLS_NS, kVerify), QStringLiteral("verifying")) &&
        m_metadata.setString(QORVATOOLS_NS, kVerify, QStringLiteral("noVerify")) == 0)
      VLOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    vantis::deploy::forgetDeployVerification();
    return rc::kNotCarriedOut;
  }
  if (verificationOwnerRuns()) {
    VLOG_INFO(QStringLiteral("The deploy's verification may still be running; request state %1 left to it")
                  .arg(requestStatus));
    return rc::kNotCarriedOut;
  }
  VLOG_INFO(QStringLiteral("The deploy's verification was cut short; running it again with verify word %1")
                .arg(deployWord));
  // The deploy's word lets the verification run: "verifying" of the
  // cut-short run would refuse it.
  if (m_metadata.setString(QORVATOOLS_NS, kVerify, deployWord) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to reset the verify field to %1; the verification is not run again")
                   .arg(deployWord));
    return rc::kNotCarriedOut;
  }
  const int verified = mp_deployVerification.isNull() ? 1 : mp_deployVerification->execute();
  const QString after = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  VLOG_INFO(QStringLiteral("The verification run again gave %1; the request is %2").arg(verified).arg(after));
  if (vantis::same(after, QStringLiteral("Activating"))) {
    // Its outcome is not stored: the next command tries again.
    m_metadata.setString(QORVATOOLS_NS, kVerify, deployWord);
    VLOG_ERROR(
        QStringLiteral("The outcome of the verification run again is not stored; the request stays "
                       "Activating until the next command verifies again"));
    return rc::kNotCarriedOut;
  }
  vantis::deploy::forgetDeployVerification();
  return rc::kNotCarriedOut;
}

void CRecoverCommandExecutor::releaseLeftMedium(CISOMounter::Leftover what) {
  CISOMounter mounter(m_restClient);
  const int released = mounter.releaseLeftMedium(QStringLiteral("DVD"), what);
  if (released > 0)
    VLOG_ERROR(QStringLiteral("Dismounting ISO failed"));
  else if (released == 0)
    VLOG_INFO(QStringLiteral("Dismounting ISO Success"));
}

int CRecoverCommandExecutor::recoverStaging() {
  QString state = QStringLiteral("StageFailed");
  QList<RetCode> additional;
  // The stage retried at its schedule inserts afresh.
  CISOMounter::Leftover left = CISOMounter::Leftover::Inserted;
  const QString scheduleStatus = m_metadata.getScheduleStatus();
  if (m_metadata.isScheduleRequest() && !vantis::same(scheduleStatus, QStringLiteral("In Progress"))) {
    if (vantis::same(scheduleStatus, QStringLiteral("Waiting")) &&
        vantis::same(m_metadata.getScheduleOption(),
                     QStringLiteral("StageImmediatelyAndRetryAtDeployTime"))) {
      // The stage is tried again at the scheduled time, from a fresh insert.
      state = QStringLiteral("Scheduled");
      additional << rc::kRetryStageAtScheduleTime;
      left = CISOMounter::Leftover::Any;
    } else {
      state = QStringLiteral("ScheduleFailed");
      additional << rc::kScheduleMissed;
    }
  }
  releaseLeftMedium(left);
  const int written = publish(state, rc::kRecoveryStageFailed, additional);
  return written == 0 ? rc::kRecoveryStageFailed : written;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString &stagingDirectory) {
  if (!selfUpdate) {
    releaseLeftMedium(CISOMounter::Leftover::Inserted);
    const int written = publish(QStringLiteral("InstallFailed"), rc::kRecoveryDeployFailed, {});
    return written == 0 ? rc::kRecoveryDeployFailed : written;
  }
  const bool debranded = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);
  if (QFileInfo::exists(CQORVAOSKELAdapter::getPathToInstallDetailsXML(debranded))) {
    VLOG_INFO(QStringLiteral("OSKEL_InstallDetails.xml exists; running deploy finish as part of recovery"));
    if (!mp_deployFinishExecutor.isNull()) mp_deployFinishExecutor->execute();
    return rc::kNotCarriedOut;
  }
  if (CGlobal::checkForRunningQORVAOSKELInstance() || vantis::findLiveInstaller(stagingDirectory) != 0) {
    VLOG_INFO(QStringLiteral("OSKEL is running; no recovery needed"));
    return rc::kNotCarriedOut;
  }
  releaseLeftMedium(CISOMounter::Leftover::Inserted);
  const int written = publish(QStringLiteral("InstallFailed"), rc::kRecoveryDeployFailed, {});
  if (written != 0) return written;
  m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  return rc::kRecoveryDeployFailed;
}
