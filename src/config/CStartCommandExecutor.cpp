/*
 * Carries out the start command. execute probes the controller, lets isCommandAllowed judge the
 * deploy request, checks the mode and then acts on the service status, handing a stopped service
 * to startStoppedService. The probe's result is kept in m_bxoReady, which isCommandAllowed reads,
 * so the probe has to come first. Without a ready controller the request and mode checks are
 * skipped and the service status alone decides.
 */
#include "config/CStartCommandExecutor.h"

#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "Waits.h"
#include "config/ServiceRequestRule.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const int kFirstCheckMs = 20000;
const int kServiceAuditCategory = 7;
const char kFailedText[] = "Failed to start VANTIS Service";
const char kFailedEvent[] = "VANTIS failed to start its service";

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                             std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                                             CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                             bool queued)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_serviceManager(std::move(serviceManager)),
      m_risAdapter(risAdapter),
      m_facade(metadata),
      m_queued(queued) {
  if (!m_serviceManager)
    throw std::runtime_error("Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
}

bool CStartCommandExecutor::isCommandAllowed() {
  // m_bxoReady starts out false, so a call made before execute has probed the controller also ends
  // here with true.
  if (!m_bxoReady) return true;
  const QString state = m_facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = m_facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  // A state of "Downloading" is refused unless m_queued is set, while "Installing" also passes
  // when IsSelfUpdate is true.
  if (m_queued || vantis::config::requestLetsServiceChange(state, selfUpdate)) return true;
  printUserMessage(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(state),
                   true, true, MSG_INFO, 0);
  return false;
}

int CStartCommandExecutor::execute() {
  QString message;
  m_bxoReady = m_risAdapter.BxoversionAndFNLcheck(message) == 0;
  if (!isCommandAllowed()) return 1;
  // The mode lives on the controller: without it there is nothing to check.
  if (m_bxoReady && !m_facade.getString(QORVATOOLS_NS, QStringLiteral("Mode"))
                         .contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
    printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                     MSG_INFO, 0);
    return 1;
  }

  // Only a stopped service is started. A running one counts as success, so repeating the command
  // does no harm; the default branch takes the states in between, such as a start still pending,
  // and returns 1 without a message.
  switch (m_serviceManager->getServiceStatus()) {
    case CQORVAToolsServiceManager::Stopped:
      return startStoppedService();
    case CQORVAToolsServiceManager::Running:
      printUserMessage(QStringLiteral("VANTIS Service is already running"), true, true, MSG_INFO, 0);
      return 0;
    case CQORVAToolsServiceManager::NotInstalled:
      printUserMessage(
          QStringLiteral(
              "Failed to get details of VANTIS Service; VANTIS may not be registered as a service"),
          true, true, MSG_INFO, 0);
      return 1;
    default:
      return 1;
  }
}

int CStartCommandExecutor::startStoppedService() {
  // A request that fails at once is reported without the wait, since there is no start to watch.
  if (m_serviceManager->startService() != 0) {
    printUserMessage(QLatin1String(kFailedText), true, true, MSG_ERROR, kServiceAuditCategory);
    if (CGlobal::gp_logger != nullptr)
      CGlobal::gp_logger->postEventLog(QLatin1String(kFailedEvent), 0, QString(), false, 3, 1);
    return 1;
  }
  // The status is read again only after this pause, because an accepted request does not yet mean
  // a running service.
  vantis::timeToWait(kFirstCheckMs);

  // Failure is the preset outcome, so a service that has fallen back to Stopped by now is reported
  // as failed with result 1.
  QString text = QLatin1String(kFailedText);
  QString event = QLatin1String(kFailedEvent);
  int result = 1;
  const int status = m_serviceManager->getServiceStatus();
  if (status == CQORVAToolsServiceManager::Running) {
    text = event = QStringLiteral("VANTIS Service started successfully");
    result = 0;
  } else if (status == CQORVAToolsServiceManager::StartPending) {
    // A service still starting after the 20000 ms counts as success, and the user is told to look
    // again later.
    text = event = QStringLiteral(
        "VANTIS Service accepted the start request successfully\nCheck the service status after some time");
    result = 0;
  }
  printUserMessage(text, true, true, MSG_INFO, kServiceAuditCategory);
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postEventLog(event, 0, QString(), false, 3, 1);
  return result;
}
