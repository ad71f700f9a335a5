#pragma once
// CDeregisterCommandExecutor: takes the program's service off the host. It
// stops the service when it runs, gives it time to wind down and removes the
// service registration. Built for DEREGISTER it also removes the program's
// provider and data sets from the controller and, when the installer runs
// it, the program's lock files; as a step of other graphs it only stops and
// removes the service.

#include <QString>
#include <memory>

#include "commands/CCommandExecutor.h"
#include "commands/CQORVAToolsServiceManager.h"

class CRISAdapter;
class CVANTISMetadataInterface;

class CDeregisterCommandExecutor : public CCommandExecutor {
 public:
  // `removeProvider`: also remove the provider and forget the data sets;
  // `installer`: also delete the lock files. Throws std::runtime_error for a
  // null service manager.
  CDeregisterCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                             std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                             CRISAdapter &risAdapter, CVANTISMetadataInterface &metadata, bool removeProvider,
                             bool installer);
  ~CDeregisterCommandExecutor() override = default;

  // 0 when the service was removed or the provider was; otherwise the
  // failing stop's or removal's code.
  int execute() override;
  bool isCommandAllowed() override { return true; }

  const std::shared_ptr<CQORVAToolsServiceManager> &serviceManager() const { return m_serviceManager; }
  bool removesProvider() const { return m_removeProvider; }
  bool isInstallerRun() const { return m_installer; }

 private:
  // Stops and unregisters the service and reports the outcome; its code.
  int removeService();
  // True when the provider existed and is gone.
  bool removeProviderAndDataSets();
  void deleteLockFiles();

  std::shared_ptr<CQORVAToolsServiceManager> m_serviceManager;
  CRISAdapter &m_risAdapter;
  CVANTISMetadataInterface &m_facade;
  bool m_removeProvider;
  bool m_installer;
};
