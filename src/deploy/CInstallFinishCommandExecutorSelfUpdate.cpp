// The deploy-finish executor's record of a self update: the outcome of the
// program's own package in the system inventory, the self-update
// bookkeeping of the root data set and the staged package removed.

#include <QDir>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "UpdateMode.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QString kComponents = QStringLiteral("ComponentInventory");

// Drops the found flag, so callers judge a member by its text alone.
QString member(const HSharedPtr &record, const char *name) {
  bool found = false;
  return record->gs(QLatin1String(name), found);
}

}  // namespace

// Works on a local copy of the inventory: readInventory fills it, updateVANTISStatus changes it,
// and one write stores it. The steps after that run on every path, so a failed read or write of
// the inventory does not leave the self update pending.
void CInstallFinishCommandExecutor::finalizeSelfUpdate() {
  const int updateMode = m_metadata.checkUpdateMode();
  CQORVAToolsSystemInventoryNS inventory;
  if (updateMode == vantis::updatemode::kInProgress) {
    VLOG_INFO(QStringLiteral("Controller-queue update in progress; the system inventory is not updated"));
  } else if (CInstallCommandExecutor::readInventory(m_metadata, inventory) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to read the System Inventory name space"));
  } else {
    // The package installation's return code alone decides the outcome recorded here. With "1" the
    // entries are marked as successful, with any other text as failed.
    if (isSuccessCode(m_returnCode)) {
      m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
      m_metadata.setString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
      updateVANTISStatus(inventory, true);
    } else {
      updateVANTISStatus(inventory, false);
      VLOG_INFO(QStringLiteral("VANTIS installation failed"));
    }
    // Needed after both outcomes, since updateVANTISStatus changes only the local object. A failed
    // write is reported but does not stop the bookkeeping below.
    if (m_metadata.setQORVAToolsSystemInventoryNS(inventory) != 0) {
      printUserMessage(QStringLiteral("Failed to update deploy results"), true, true, MSG_INFO, 0);
      VLOG_ERROR(
          QStringLiteral("Failed to update the VANTIS deployment result in System Inventory namespace"));
    }
  }

  // "Completed" means that the self update is over, not that it succeeded; a failure shows in the
  // inventory's DeploymentResult. It also makes finishStagedSelfUpdate return early next time.
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
  m_metadata.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  const QString componentName = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"));
  const QString stagingDirectory = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  // Only a plain file name inside the staging folder is removed.
  if (componentName.isEmpty() || stagingDirectory.isEmpty() || componentName.contains(QLatin1Char('/')) ||
      componentName == QLatin1String(".") || componentName == QLatin1String("..")) {
    VLOG_INFO(QStringLiteral("No staged VANTIS package to remove (name \"%1\")").arg(componentName));
    return;
  }
  // QDir::filePath returns an absolute name unchanged, so a component name such as "/a/b" would
  // leave the staging folder; the check above rejects every name with a slash before this point.
  const QString staged = QDir(vantis::rootedPath(stagingDirectory)).filePath(componentName);
  if (!CGlobal::deleteFile(staged))
    VLOG_ERROR(QStringLiteral("Unable to delete VANTIS component %1").arg(staged));
}

void CInstallFinishCommandExecutor::updateVANTISStatus(CQORVAToolsSystemInventoryNS &inventory,
                                                       bool success) {
  bool found = false;
  HIntentList components = inventory.ghl(kComponents, found);
  if (components.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Component inventory is empty"));
    return;
  }
  const QString componentName = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"));
  // An empty name would match every component.
  if (componentName.isEmpty()) {
    VLOG_ERROR(QStringLiteral("VANTISCompName is empty; no inventory entry updated"));
    return;
  }
  for (const HSharedPtr &component : components) {
    // A substring match, so the name "a.bin" also finds an entry stored as "folder/a.bin". The
    // loop does not stop at the first hit: every matching entry is updated.
    if (component.isNull() || !member(component, "ComponentFileName").contains(componentName)) continue;
    if (success) {
      // The old version must be read before it is overwritten. With "1.0" installed and "2.0" in
      // the baseline, the entry ends with previous "1.0" and installed "2.0"; an empty installed
      // version is recorded as "NotInstalled".
      const QString installed = member(component, "InstalledVersion");
      component->amm(QStringLiteral("PreviousInstalledVersion"),
                     installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
      component->amm(QStringLiteral("InstalledVersion"), member(component, "VersionInBaseline"));
      component->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
    } else {
      // After a failure no installed version is claimed, and PreviousInstalledVersion keeps its
      // value.
      component->amm(QStringLiteral("InstalledVersion"), QString());
      component->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
    }
    VLOG_INFO(QStringLiteral("Inventory entry %1 of the VANTIS package: %2")
                  .arg(member(component, "ComponentFileName"),
                       success ? QStringLiteral("Success") : QStringLiteral("Failed")));
  }
  // Puts the list back into the inventory object only; finalizeSelfUpdate does the write to the
  // metadata.
  inventory.amm(kComponents, components, false);
}
