/*
 * Takes the service out of the system and, depending on two constructor flags, also the RIS
 * provider with its data sets and the lock files left beside the program. The steps run in that
 * order, and a failure in one does not keep the later ones from being tried. Each step reports to
 * the user or the log itself, while the returned result combines only the service and provider
 * steps.
 */
#include "commands/CDeregisterCommandExecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// Any other status counts as not running, so no stop is attempted for it.
const int kServiceRunning = 9;
// The service finishes its current step before it ends.
const int kWindDownMs = 60000;
const int kServiceAuditCategory = 7;
const char *const kLockFiles[] = {"bxorest.lock", "ondemand.lock", "service.lock"};

}  // namespace

CDeregisterCommandExecutor::CDeregisterCommandExecutor(
    bool firstOutputFlag, bool secondOutputFlag, std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
    CRISAdapter &risAdapter, CVANTISMetadataInterface &metadata, bool removeProvider, bool installer)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_serviceManager(std::move(serviceManager)),
      m_risAdapter(risAdapter),
      m_facade(metadata),
      m_removeProvider(removeProvider),
      m_installer(installer) {
  // Checked once here, so the methods can use the pointer without a test. The member is tested
  // because the move has emptied the parameter.
  if (!m_serviceManager)
    throw std::runtime_error("Uninitialized pointer of type CQORVAToolsServiceManagerSharedPtr");
}

int CDeregisterCommandExecutor::execute() {
  // A command that is not allowed changes nothing and still returns 0.
  if (!isCommandAllowed()) return 0;
  int result = removeService();
  // A removed provider settles the result: a failed service step followed by a successful removal
  // returns 0. If the provider is absent or cannot be removed, the result of the service step
  // stands.
  if (m_removeProvider && removeProviderAndDataSets()) result = 0;
  if (m_installer) deleteLockFiles();
  return result;
}

int CDeregisterCommandExecutor::removeService() {
  int result = 0;
  QString userText;
  QString auditText;
  const bool running = m_serviceManager->getServiceStatus() == kServiceRunning;
  if (running) result = m_serviceManager->stopService();
  if (result != 0) {
    // A service that may still run keeps its registration.
    userText = QStringLiteral("Failed to stop service. Service deregistration failed");
    auditText = QStringLiteral("VANTIS failed to stop its service. Service deregistration failed");
  } else {
    if (!running)
      printUserMessage(QStringLiteral("VANTIS is not running as a service"), true, true, MSG_INFO, 0);
    VLOG_INFO(QStringLiteral("Waiting %1 seconds for the VANTIS service to end").arg(kWindDownMs / 1000));
    // Blocks the caller for the full minute, also when the service was not running, before the
    // registration is removed.
    CGlobal::sleep(kWindDownMs);
    result = m_serviceManager->unInstallService();
    userText = result == 0 ? QStringLiteral("Service deregistration successful")
                           : QStringLiteral("Service deregistration failed");
    auditText = result == 0 ? QStringLiteral("VANTIS service deregistration successful")
                            : QStringLiteral("VANTIS service deregistration failed");
  }
  printUserMessage(userText, true, true, MSG_INFO, kServiceAuditCategory);
  // The event log entry is left out when no logger has been set up; the user message above does
  // not depend on it.
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postEventLog(auditText, 0, QString(), false, 3, 1);
  return result;
}

bool CDeregisterCommandExecutor::removeProviderAndDataSets() {
  QString etag;
  // The query also fills the etag that the deregistration needs, so it must come first. An absent
  // namespace is no success here and leaves the caller's result alone.
  if (!m_risAdapter.doesQORVAVANTISNameSpaceExists(etag)) return false;
  if (m_risAdapter.deregisterQORVAToolsNS(etag) != 0) {
    printUserMessage(QStringLiteral("Failed to remove the VANTIS RIS Provider"), true, true, MSG_ERROR, 0);
    return false;
  }
  printUserMessage(QStringLiteral("Successfully removed VANTIS RIS Provider"), true, true, MSG_INFO, 0);
  // Reached only once the provider is gone; after a failed deregistration the data sets stay
  // initialized.
  for (const QString &dataSet : {QORVATOOLS_NS, QORVATOOLS_SETTINGS_NS, QORVATOOLS_SYSTEM_INVENTORY_NS})
    m_facade.unInitialize(dataSet);
  return true;
}

void CDeregisterCommandExecutor::deleteLockFiles() {
  // An unset folder reads as the working folder, which is not the program's.
  const QDir programFolder(CGlobal::g_vantisBinDir);
  // The instance locks lie below the path root when one is set.
  const QDir folder(programFolder.isAbsolute()
                        ? CGlobal::writtenBesideProgram(QStringLiteral(".."), programFolder.path())
                        : QDir::cleanPath(programFolder.absoluteFilePath(QStringLiteral(".."))));
  if (!programFolder.isAbsolute() || !folder.exists()) {
    VLOG_INFO(QStringLiteral("Unable to access folder  %1").arg(folder.absolutePath()));
    return;
  }
  for (const char *name : kLockFiles) {
    const QString path = folder.filePath(QLatin1String(name));
    // A link is removed itself, never what it points at.
    const QFileInfo file(path);
    // exists() follows a link and is false when the target is missing, so the second test is what
    // lets a dangling link be removed too.
    if (!file.exists() && !file.isSymLink()) continue;
    if (QFile::remove(path))
      VLOG_INFO(QStringLiteral("Deleted %1").arg(QLatin1String(name)));
    else
      VLOG_INFO(QStringLiteral("Failed to delete %1").arg(QLatin1String(name)));
  }
}
