// The deploy-finish executor's wait for the update manager that an earlier
// process started, the publication of its results or of the time-out, and
// the old staging folder's immutable attribute.

#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "Constants.h"
#include "Waits.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// "chattr" on a large old staging folder is quick; a hung one must not hold
// the finish for good.
const int kChattrTimeoutMs = 300000;

}  // namespace

bool CInstallFinishCommandExecutor::waitForProcess(long long processId, int limitMs) {
  const vantis::ElapsedTimer clock;
  // The update manager is only observed, never signalled: a signal-0 test
  // every poll.
  bool progressShown = false;
  if (CGlobal::isProcessRunning(processId)) {
    printUserMessage(QStringLiteral("Deployment in progress..."), false, false, MSG_INFO, 0);
    progressShown = true;
  }
  while (CGlobal::isProcessRunning(processId) && !clock.hasExpired(limitMs)) {
    vantis::timeToWait(kPollMs);
    printProgress(QStringLiteral("."));
  }
  if (progressShown) printUserMessage(QStringLiteral("\n"), false, false, MSG_CONSOLE_ONLY, 0);
  // A process that ended during the last poll past the limit still counts
  // as timed out.
  return !clock.hasExpired(limitMs);
}

int CInstallFinishCommandExecutor::waitForOSKELAndFinalize() {
  const bool selfUpdate = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  const int processId = m_metadata.getInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"));
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  const bool debranded = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);
  const int limitMs = m_specialEnvironment ? kSpecialWaitLimitMs : kWaitLimitMs;
  VLOG_INFO(QStringLiteral("Waiting for the OSKEL process %1 (limit %2 ms)").arg(processId).arg(limitMs));

  int result = 1;
  if (processId <= 0) {
    printUserMessage(QStringLiteral("Invalid OSKEL pid found"), true, true, MSG_ERROR, 0);
  } else if (waitForProcess(processId, limitMs)) {
    removeStagingDirectoryLock();
    result = CInstallCommandExecutor::postOSKELExecute(
        *this, m_metadata, m_restClient, m_dataSetStore, m_specialEnvironment, m_firstOutputFlag, m_rebootNow,
        mp_registerExecutor, mp_rebootExecutor, mp_verifyExecutor);
  } else {
    result = CInstallCommandExecutor::updateOSKELTimeOut(*this, debranded);
  }

  // The update manager's run is over either way.
  if (m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false) != 0)
    VLOG_ERROR(QStringLiteral("Failed to clear IsSelfUpdate after the deploy"));
  if (m_metadata.setInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"), 0) != 0)
    VLOG_ERROR(QStringLiteral("Failed to clear QORVAOSKELPID after the deploy"));
  if (m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs")) && selfUpdate) {
    QString archive;
    CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Deploy"), true, true,
                                   m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")),
                                   archive, false, debranded);
  }
  return result;
}

void CInstallFinishCommandExecutor::removeStagingDirectoryLock() {
  const QString folder = oldStagingFolder();
  if (!QFileInfo(folder).isDir()) {
    VLOG_INFO(QStringLiteral("Old staging directory %1 not found; no lock to remove").arg(folder));
    return;
  }
  const QStringList arguments{QStringLiteral("-R"), QStringLiteral("-i"), folder};
  VLOG_INFO(
      QStringLiteral("Removing the immutable attribute: chattr %1").arg(arguments.join(QLatin1Char(' '))));
  QByteArray output;
  QByteArray error;
  int exitCode = -1;
  const bool ran = CGlobal::runProcess(QString(), QStringLiteral("chattr"), arguments, output, error,
                                       exitCode, kChattrTimeoutMs);
  if (ran && exitCode == 0)
    VLOG_INFO(QStringLiteral("chattr succeeded on %1").arg(folder));
  else
    VLOG_ERROR(QStringLiteral("chattr failed on %1 (exit status %2): %3")
                   .arg(folder)
                   .arg(ran ? exitCode : -1)
                   .arg(QString::fromLocal8Bit(error)));
}
