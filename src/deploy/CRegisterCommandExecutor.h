#pragma once
// CRegisterCommandExecutor: REGISTER, and the step of other graphs that
// makes sure the program runs as a host service. It installs the service
// files through the host service manager, starts the service through the
// start command's executor, reports the outcome to the user and as an audit
// event, and makes sure the staging folder exists.

#include <QSharedPointer>
#include <QString>
#include <memory>

#include "commands/CCommandExecutor.h"
#include "commands/CQORVAToolsServiceManager.h"
#include "settings/CVANTISMetadataInterface.h"

class CRegisterCommandExecutor : public CCommandExecutor {
 public:
  // `alwaysInstall`: install and start even outside an automatic mode;
  // `installOnly`: install, never start. Throws std::runtime_error for a
  // null service manager.
  CRegisterCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                           std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                           QSharedPointer<CCommandExecutor> startExecutor, const QString &executablePath,
                           CVANTISMetadataInterface &metadata, bool alwaysInstall, bool installOnly);
  ~CRegisterCommandExecutor() override = default;

  // 0 registered (or nothing to do), 15 refused, otherwise the failing
  // install's or start's result.
  int execute() override;
  bool isCommandAllowed() override;

  const QSharedPointer<CCommandExecutor> &startExecutor() const { return m_startExecutor; }
  const std::shared_ptr<CQORVAToolsServiceManager> &serviceManager() const { return m_serviceManager; }
  bool alwaysInstalls() const { return m_alwaysInstall; }
  bool installsOnly() const { return m_installOnly; }

 private:
  std::shared_ptr<CQORVAToolsServiceManager> m_serviceManager;
  QSharedPointer<CCommandExecutor> m_startExecutor;
  QString m_executablePath;
  CVANTISMetadataInterface &m_metadataRef;
  bool m_bxoUsable = false;
  bool m_alwaysInstall;
  bool m_installOnly;
};
