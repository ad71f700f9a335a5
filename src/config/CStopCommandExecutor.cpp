/*
 * Carries out the stop command. execute probes the controller, asks isCommandAllowed whether a
 * deploy request stands in the way, has watchStop bring a running service down, and finally lets
 * recordStopped store the new state. isCommandAllowed depends on the probe's result in m_bxoReady
 * and leaves its own outcome in m_requestChecked, which printStopAccepted reads, so the order of
 * these calls matters.
 */
#include "config/CStopCommandExecutor.h"

#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Clock.h"
#include "Constants.h"
#include "SameWord.h"
#include "UpdateMode.h"
#include "Waits.h"
#include "config/ServiceRequestRule.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// This pause precedes the first status check; kPollMs is the gap between the later ones.
const int kFirstCheckMs = 20000;
const int kPollMs = 10000;
// The service finishes its current step first; past this it is left to it.
const int kWatchLimitMs = 299999;
const int kServiceAuditCategory = 7;
const char kStoppedText[] = "VANTIS Service stopped successfully";
const char kNotStoppedText[] = "VANTIS Service could not be stopped";

// The test looks for the word anywhere in the mode text, ignoring case.
bool isOnDemand(const QString &mode) {
  return mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive);
}

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                           std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                                           CRISAdapter &risAdapter, CVANTISMetadataInterface &metadata)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_serviceManager(std::move(serviceManager)),
      m_risAdapter(risAdapter),
      m_facade(metadata) {
  if (!m_serviceManager)
    throw std::runtime_error("Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
}

bool CStopCommandExecutor::isCommandAllowed() {
  // Cleared first so that an earlier call leaves nothing behind. It stays false after a refusal
  // and also when there was no request to check, which keeps printStopAccepted silent.
  m_requestChecked = false;
  QString etag;
  // Without a usable controller or provider there is no request to protect.
  if (!m_bxoReady || !m_risAdapter.doesQORVAVANTISNameSpaceExists(etag)) return true;
  const QString state = m_facade.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const int updateMode = m_facade.getUpdateMode();
  const QString requestor = m_facade.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  const bool selfUpdate = m_facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));

  // This refusal does not look at the request state: an update in progress for this requestor
  // blocks the stop even between two busy states.
  if (updateMode == vantis::updatemode::kInProgress &&
      vantis::same(requestor, QStringLiteral("OS Administrator"))) {
    printUserMessage(QStringLiteral("Stop command is not allowed when Bxo queued update is in progress"),
                     true, true, MSG_INFO, 0);
    return false;
  }
  // A busy state alone does not refuse the stop; the update mode must also be one of these two.
  // "Downloading" with kNotQueued is refused, while the same state under a different update mode
  // goes through.
  if (!vantis::config::requestLetsServiceChange(state, selfUpdate) &&
      (updateMode == vantis::updatemode::kInProgress || updateMode == vantis::updatemode::kNotQueued)) {
    printUserMessage(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(state),
                     true, true, MSG_INFO, 0);
    return false;
  }
  // "Scheduled" does not end in "ing", so the rule above lets it pass. The user is only told of
  // the consequence, and the stop goes ahead.
  if (vantis::same(state, QStringLiteral("Scheduled")))
    printUserMessage(
        QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will "
                       "not be processed when the service is stopped.")
            .arg(m_facade.getScheduleTime()),
        true, true, MSG_INFO, 0);
  m_requestChecked = true;
  return true;
}

// Said only once the stop is carried out: the service runs (and is told to
// stop) or does not run; a refused stop says only its refusal.
void CStopCommandExecutor::printStopAccepted() {
  if (!m_requestChecked) return;
  printUserMessage(QStringLiteral("VANTIS Service accepted the stop request successfully"), true, true,
                   MSG_INFO, 0);
}

int CStopCommandExecutor::execute() {
  QString message;
  // This has to be set before isCommandAllowed runs, since a false m_bxoReady makes that method
  // allow the stop without looking at the request.
  m_bxoReady = m_risAdapter.BxoversionAndFNLcheck(message) == 0;
  const QString mode = m_facade.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
  // A refusal has its own result, 15, so that a caller can tell it from a stop that was tried and
  // failed, which gives 1.
  if (!isCommandAllowed()) return 15;

  const int status = m_serviceManager->getServiceStatus();
  if (status == CQORVAToolsServiceManager::Running) {
    printStopAccepted();
    if (!watchStop()) return 1;
  } else if (status == CQORVAToolsServiceManager::Stopped) {
    // A service that is already down counts as success, and recordStopped still runs, so the
    // stored state is brought into line with it.
    printStopAccepted();
    printUserMessage(QStringLiteral("VANTIS is not running as a service"), true, true, MSG_INFO, 0);
  } else {
    // States such as a pending start or stop end here too, not just a service that is not
    // installed. Nothing is recorded for them.
    if (status == CQORVAToolsServiceManager::NotInstalled)
      VLOG_WARN(QStringLiteral(
          "Failed to get details of VANTIS Service; VANTIS may not be registered as a service"));
    if (isOnDemand(mode))
      printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                       MSG_INFO, 0);
    return 1;
  }
  recordStopped(mode);
  return 0;
}

bool CStopCommandExecutor::watchStop() {
  // The lock keeps other instances' controller calls off while the service
  // is told to end (it may be in the middle of one).
  const bool locked = m_risAdapter.lockQORVAREST() == 0;
  if (!locked) VLOG_WARN(QStringLiteral("Unable to lock bxorest.lock; sending the stop request without it"));
  printUserMessage(QStringLiteral("VANTIS Service is running; stopping it"), true, true, MSG_INFO, 0);
  m_serviceManager->stopService();
  // The lock is released before the waits, which can last more than five minutes, so that other
  // instances are not kept from the controller for that long. It is given back only if it was
  // obtained.
  if (locked) m_risAdapter.unlockQORVAREST();
  vantis::timeToWait(kFirstCheckMs);

  int status = m_serviceManager->getServiceStatus();
  if (status == CQORVAToolsServiceManager::StopPending) {
    // The clock starts after the first pause of 20000 ms, which therefore does not count towards
    // the limit.
    const vantis::ElapsedTimer watch;
    printUserMessage(QStringLiteral("Waiting for VANTIS Service to stop"), true, true, MSG_INFO, 0);
    while (status == CQORVAToolsServiceManager::StopPending) {
      vantis::sleepMilliseconds(kPollMs);
      status = m_serviceManager->getServiceStatus();
      // With a poll every 10000 ms, the 30th comes at about 300000 ms, just past the limit of
      // 299999, and ends the watch if the stop is still pending.
      if (status == CQORVAToolsServiceManager::StopPending && watch.elapsedMilliseconds() > kWatchLimitMs) {
        printUserMessage(QStringLiteral("VANTIS Service is performing an operation, Check the service status "
                                        "after the operation is completed"),
                         true, true, MSG_INFO, 0);
        // The request was accepted and the service is on its way down, so this counts as done:
        // execute records the stop and returns 0.
        return true;
      }
    }
  }
  // Reached straight after the first pause when the service went down quickly, or from the loop
  // once the pending state ends.
  if (status == CQORVAToolsServiceManager::Stopped) {
    printUserMessage(QLatin1String(kStoppedText), true, true, MSG_INFO, 0);
    return true;
  }
  // A service that is, for example, still running gets here; execute then returns 1 and records no
  // new state.
  printUserMessage(QLatin1String(kNotStoppedText), true, true, MSG_INFO, 0);
  return false;
}

void CStopCommandExecutor::recordStopped(const QString &mode) {
  // A mode of "onDemand" is recorded as "Disabled", and a mode such as "auto" as "Stopped".
  const QString state = isOnDemand(mode) ? QStringLiteral("Disabled") : QStringLiteral("Stopped");
  // A failed write is only logged: the log entry and event still follow, and execute returns 0.
  if (m_facade.setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), state) != 0)
    VLOG_ERROR(QStringLiteral("Failed to set ServiceState to %1").arg(state));
  VANTIS_LOG_CATEGORY(CLogger::INFO, QLatin1String(kStoppedText), kServiceAuditCategory);
  if (CGlobal::gp_logger != nullptr)
    CGlobal::gp_logger->postEventLog(QLatin1String(kStoppedText), 0, QString(), false, 3, 1);
}
