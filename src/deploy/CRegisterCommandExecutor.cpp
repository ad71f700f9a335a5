/*
 * Sets the program up as a host service in one pass: access to the settings is checked, the
 * command is admitted or refused, the service is installed if needed and started, and the outcome
 * is reported. The check's result is kept in m_bxoUsable, which isCommandAllowed() reads, so a
 * refusal can only come once execute() has set it. Without usable settings the mode is not
 * consulted and the staging folder is not touched. One result code runs through install and start
 * and picks the messages at the end.
 */
#include "deploy/CRegisterCommandExecutor.h"

#include <QCoreApplication>
#include <QDir>
#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "Constants.h"
#include "PathRoot.h"
#include "Waits.h"

namespace {

const int kWaitAfterInstallMs = 5000;
const int kServiceAuditCategory = 7;

}  // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                   std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                                                   QSharedPointer<CCommandExecutor> startExecutor,
                                                   const QString &executablePath,
                                                   CVANTISMetadataInterface &metadata, bool alwaysInstall,
                                                   bool installOnly)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_serviceManager(std::move(serviceManager)),
      m_startExecutor(std::move(startExecutor)),
      m_executablePath(executablePath),
      m_metadataRef(metadata),
      m_alwaysInstall(alwaysInstall),
      m_installOnly(installOnly) {
  // The member is tested, not the parameter, which the move in the initialiser list has emptied.
  // execute() relies on this and uses the manager without a check of its own.
  if (!m_serviceManager)
    throw std::runtime_error("Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
}

bool CRegisterCommandExecutor::isCommandAllowed() {
  if (!m_bxoUsable) return true;
  const QString state = m_metadataRef.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = m_metadataRef.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  // "Pending" needs its own test because it also ends in "ing" and would otherwise be refused like
  // "Staging". "Installing" passes only during a self update; "Staged" or an empty state passes by
  // the last test.
  if ((selfUpdate && isOneOf(state, {"Installing"})) || isOneOf(state, {"Pending"}) ||
      !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive))
    return true;
  printUserMessage(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(state),
                   true, true, MSG_INFO, 0);
  return false;
}

int CRegisterCommandExecutor::execute() {
  m_bxoUsable = m_metadataRef.BxoversionAndFNLcheck() == 0;
  if (!isCommandAllowed()) return 15;
  VLOG_INFO(QStringLiteral("Bxo Accessibility = %1").arg(m_bxoUsable ? 1 : 0));
  const QString mode =
      m_bxoUsable ? m_metadataRef.getString(QORVATOOLS_NS, QStringLiteral("Mode")) : QString();

  // Stays 0 when the mode has no "auto" in it and nothing forces the install, so that case is
  // reported as a success as well.
  int result = 0;
  if (m_alwaysInstall || !m_bxoUsable || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
    bool start = !m_installOnly;
    const int status = m_serviceManager->getServiceStatus();
    if (status == 9 || status == 10) {
      printUserMessage(QStringLiteral("Service already registered"), true, true, MSG_INFO, 0);
    } else {
      result = m_serviceManager->installService(m_executablePath);
      vantis::timeToWait(kWaitAfterInstallMs);
      VLOG_INFO(QStringLiteral("installService status is = %1").arg(result));
      if (result != 0) {
        VLOG_ERROR(QStringLiteral("Registration failed: the VANTIS service could not be installed (%1)")
                       .arg(result));
        // Keeps the install's code as the result: a start that succeeded would overwrite it with 0
        // and hide the failure.
        start = false;
      }
    }
    if (start) {
      // Without a start executor the service cannot be started: a failure.
      result = !m_startExecutor.isNull() ? m_startExecutor->execute() : 1;
      VLOG_INFO(QStringLiteral("start command retCode is = %1").arg(result));
      if (result != 0)
        VLOG_ERROR(
            QStringLiteral("Registration failed: the VANTIS service could not be started (%1)").arg(result));
    }
  }

  const QString event = result == 0 ? QStringLiteral("VANTIS service is registered successfully")
                                     : QStringLiteral("VANTIS service registration failed");
  if (result == 0)
    printUserMessage(QStringLiteral("Registration successful"), true, true, MSG_INFO, kServiceAuditCategory);
  else
    printUserMessage(QStringLiteral("Registration failed"), true, true, MSG_ERROR, 0);
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postEventLog(event, 0, QString(), false, 3, 3);

  if (m_bxoUsable) {
    const QString folder = m_metadataRef.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
    // Done even after a failed registration; an empty setting creates nothing.
    if (!folder.isEmpty()) {
      const QString path = vantis::rootedPath(folder);
      if (!QDir(path).exists()) QDir().mkpath(path);
    }
  }
  return result;
}
