#pragma once
// CStartCommandExecutor: START, and the step of REGISTER and the deploy
// graphs that brings the program's service up. It starts the service only
// in an automatic mode and while no deploy request is in the way, and
// reports the outcome to the user and as an audit event.

#include <QString>
#include <memory>

#include "commands/CCommandExecutor.h"
#include "commands/CQORVAToolsServiceManager.h"

class CRISAdapter;
class CVANTISMetadataInterface;

class CStartCommandExecutor : public CCommandExecutor {
 public:
  // `queued`: the graph is built in a controller-queue mode, which lets a
  // busy request through. Throws std::runtime_error for a null service
  // manager.
  CStartCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                        std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                        CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter, bool queued);
  ~CStartCommandExecutor() override = default;

  // 0 started or already running, 1 refused or not started.
  int execute() override;
  bool isCommandAllowed() override;

  bool isQueued() const { return m_queued; }
  const std::shared_ptr<CQORVAToolsServiceManager> &serviceManager() const { return m_serviceManager; }

 private:
  // Starts a stopped service and reports; its result.
  int startStoppedService();

  std::shared_ptr<CQORVAToolsServiceManager> m_serviceManager;
  CRISAdapter &m_risAdapter;
  CVANTISMetadataInterface &m_facade;
  bool m_bxoReady = false;
  bool m_queued;
};
