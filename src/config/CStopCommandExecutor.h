#pragma once
// CStopCommandExecutor: STOP. Stops the program's service on the host once
// no deploy request would be cut short, watches it go down and records the
// new service state in the root data set.

#include <QString>
#include <memory>

#include "commands/CCommandExecutor.h"
#include "commands/CQORVAToolsServiceManager.h"

class CRISAdapter;
class CVANTISMetadataInterface;

class CStopCommandExecutor : public CCommandExecutor {
 public:
  // Throws std::runtime_error for a null service manager.
  CStopCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                       std::shared_ptr<CQORVAToolsServiceManager> serviceManager, CRISAdapter &risAdapter,
                       CVANTISMetadataInterface &metadata);
  ~CStopCommandExecutor() override = default;

  // 0 stopped (or not running, or still busy after the watch), 15 refused,
  // 1 not stopped or not installed.
  int execute() override;
  bool isCommandAllowed() override;

  const std::shared_ptr<CQORVAToolsServiceManager> &serviceManager() const { return m_serviceManager; }

 private:
  // The status after the stop request, watched until the service is down;
  // true when the stop counts as done.
  bool watchStop();
  void printStopAccepted();
  // ServiceState, the log entry and the audit event of a finished stop.
  void recordStopped(const QString &mode);

  std::shared_ptr<CQORVAToolsServiceManager> m_serviceManager;
  CRISAdapter &m_risAdapter;
  CVANTISMetadataInterface &m_facade;
  bool m_bxoReady = false;
  // The request's checks ran and let the stop through.
  bool m_requestChecked = false;
};
