/*
 * Restores settings in two halves: the records of the settings file go through the base class to
 * the set executor, then the system inventory is rebuilt from JSON in the staging folder.
 * execute() puts both behind isCommandAllowed() and returns the outcome of the first half alone.
 * The halves are linked by the IsSelfUpdate value in the metadata, which the first can change and
 * the second depends on, so their order matters.
 */
#include "CImportConfigCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "settings/CVANTISMetadataInterface.h"

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                           CVANTISMetadataInterface &metadata,
                                                           const HIntentList &parameters,
                                                           QSharedPointer<CCommandExecutor> setExecutor,
                                                           bool importEverything, bool specialEnvironment)
    : CSettingsFileImporter(firstOutputFlag, secondOutputFlag, metadata, std::move(setExecutor),
                            secondOutputFlag),
      m_parameters(parameters),
      m_importEverything(importEverything),
      m_specialEnvironment(specialEnvironment) {}

// Three grounds are tried in turn: a self update in one of its running states, a state in which no
// request is being worked on or one has ended, and last the "Offline" mode. So "Staged" without a
// self update passes only in that mode, and not in the special environment.
bool CImportConfigCommandExecutor::isCommandAllowed() {
  const QString state = metadata().getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  const bool selfUpdate = metadata().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  if (selfUpdate && isOneOf(state, {"Staged", "Scheduled", "Installing"})) return true;
  if (isOneOf(state, {"Idle", "Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                      "InstalledPendingReboot"}))
    return true;
  const QString mode = metadata().getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
  if (!m_specialEnvironment && mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0) return true;
  printUserMessage(
      QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), true,
      true, MSG_INFO, 0);
  return false;
}

int CImportConfigCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  printUserMessage(QStringLiteral("Importing configuration settings"), true, true, MSG_INFO, 0);
  QString path;
  // Only the first record is looked at. An absent or null record, or one with another name, leaves
  // the path empty, which is reported below as a file that does not exist.
  if (!m_parameters.isEmpty() && m_parameters.first()) {
    bool found = false;
    if (m_parameters.first()->gs(QStringLiteral("parameter_name"), found) == QLatin1String("FILENAME"))
      path = m_parameters.first()->gs(QStringLiteral("parameter_value"), found);
  }
  VLOG_INFO(QStringLiteral("Importing from config file %1").arg(path));

  // Starts as failure, so the two error branches need only print their message.
  int result = 1;
  HIntentList records;
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    printUserMessage(QStringLiteral("Config file %1 does not exist in KEDRO").arg(path), true, true,
                     MSG_ERROR, 0);
  } else if (!readConfigFileContents(path, records)) {
    printUserMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, MSG_ERROR,
                     0);
  } else {
    result = applySettings(records, path);
  }
  // Read now: an imported ISSELFUPDATE already counts.
  if (m_importEverything || metadata().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")))
    restoreSystemInventory();
  // The inventory step above also runs after a failed settings import, since its condition does
  // not look at the result.
  return result;
}

void CImportConfigCommandExecutor::restoreSystemInventory() {
  VLOG_INFO(QStringLiteral("Importing system inventory content"));
  CQORVAToolsSystemInventoryNS inventory;
  // importSystemInventoryNS() returns true on failure, while the setter returns 0 on success. The
  // short circuit matters: the data set is not written from a record that was never filled.
  if (importSystemInventoryNS(inventory) || metadata().setQORVAToolsSystemInventoryNS(inventory) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to import system inventory name space content"));
    return;
  }
  VLOG_INFO(QStringLiteral("Successfully imported system inventory name space content"));
}

bool CImportConfigCommandExecutor::importSystemInventoryNS(CQORVAToolsSystemInventoryNS &inventory) {
  const QString staging = metadata().getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  const QString path = vantis::rootedPath(staging) + QStringLiteral("/ExportedSystemInventoryData.json");
  if (!QFileInfo(path).isFile()) {
    VLOG_ERROR(QStringLiteral("File %1 does not exists").arg(path));
    return true;
  }
  QString text;
  if (!CGlobal::readFromFile(text, path)) {
    VLOG_ERROR(QStringLiteral("Failed to read from %1").arg(path));
    return true;
  }
  const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
  if (!parsed) {
    VLOG_ERROR(QStringLiteral("Failed to create JSON out of %1").arg(path));
    return true;
  }
  // These members are dropped from the parsed copy before it is taken over, so the file's own
  // values for them do not reach the inventory record.
  for (const QString &member : {QStringLiteral("Type"), QStringLiteral("@odata.type"),
                                QStringLiteral("@odata.id"), QStringLiteral("@odata.context")})
    if (parsed->hasMember(member)) parsed->removeMember(member);
  // The record is touched only here, after the last failure return, so a caller that gets true
  // still has it unchanged.
  inventory.copyHIntent(*parsed);
  return false;
}
