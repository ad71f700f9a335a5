#include "deploy/CRecoverCommandExecutor.h"

#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "SameWord.h"
#include "deploy/CISOMounter.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "settings/CVANTISMetadataInterface.h"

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
  // Inside the service an on-demand command may own the request; on demand,
  // the service may.
  return m_firstOutputFlag ? CGlobal::isQORVAVANTISOnDemandRunning() : CGlobal::isQORVAVANTISServiceRunning();
}

int CRecoverCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  const QString requestStatus = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));

  if (!vantis::sameAny(requestStatus, {"Staging", "Installing"})) return rc::kNotCarriedOut;
  if (anotherInstanceRuns()) {
    VLOG_INFO(QStringLiteral("Another instance of VANTIS is running; request state %1 left to it")
                  .arg(requestStatus));
    return rc::kNotCarriedOut;
  }
  VLOG_INFO(QStringLiteral("Recovering the interrupted request in state %1").arg(requestStatus));
  if (vantis::same(requestStatus, QStringLiteral("Staging"))) return recoverStaging();
  return recoverInstalling(selfUpdate, stagingDirectory);
}

int CRecoverCommandExecutor::recoverStaging() {
  QString state = QStringLiteral("StageFailed");
  QList<RetCode> additional;
  const QString scheduleStatus = m_metadata.getScheduleStatus();
  if (m_metadata.isScheduleRequest() && !vantis::same(scheduleStatus, QStringLiteral("In Progress"))) {
    if (vantis::same(scheduleStatus, QStringLiteral("Waiting")) &&
        vantis::same(m_metadata.getScheduleOption(),
                     QStringLiteral("StageImmediatelyAndRetryAtDeployTime"))) {
      // The stage is tried again at the scheduled time, from a fresh insert.
      state = QStringLiteral("Scheduled");
      additional << rc::kRetryStageAtScheduleTime;
      CISOMounter mounter(m_restClient);
      if (mounter.disMount(QStringLiteral("DVD")) != 0)
        VLOG_ERROR(QStringLiteral("Dismounting ISO failed"));
      else
        VLOG_INFO(QStringLiteral("Dismounting ISO Success"));
    } else {
      state = QStringLiteral("ScheduleFailed");
      additional << rc::kScheduleMissed;
    }
  }
  const int written = publish(state, rc::kRecoveryStageFailed, additional);
  return written == 0 ? rc::kRecoveryStageFailed : written;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString &stagingDirectory) {
  if (!selfUpdate) {
    const int written = publish(QStringLiteral("InstallFailed"), rc::kRecoveryDeployFailed, {});
    return written == 0 ? rc::kRecoveryDeployFailed : written;
  }
  const bool debranded = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);
  if (QFileInfo::exists(CQORVAOSKELAdapter::getPathToInstallDetailsXML(debranded))) {
    VLOG_INFO(QStringLiteral("OSKEL_InstallDetails.xml exists; running deploy finish as part of recovery"));
    if (!mp_deployFinishExecutor.isNull()) mp_deployFinishExecutor->execute();
    return rc::kNotCarriedOut;
  }
  if (CGlobal::checkForRunningQORVAOSKELInstance()) {
    VLOG_INFO(QStringLiteral("OSKEL is running; no recovery needed"));
    return rc::kNotCarriedOut;
  }
  const int written = publish(QStringLiteral("InstallFailed"), rc::kRecoveryDeployFailed, {});
  if (written != 0) return written;
  m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  return rc::kRecoveryDeployFailed;
}
