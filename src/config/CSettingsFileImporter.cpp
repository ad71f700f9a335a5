/*
 * Runs the set executor over records taken from a settings file and turns its result into one
 * message for the user. The records have to be handed over before the executor is run, and any
 * result other than 0 counts as failure.
 */
#include "CSettingsFileImporter.h"

#include "CGlobal.h"
#include "CLogger.h"

CSettingsFileImporter::CSettingsFileImporter(bool firstOutputFlag, bool secondOutputFlag,
                                             CVANTISMetadataInterface &metadata,
                                             QSharedPointer<CCommandExecutor> setExecutor,
                                             bool quietValueChecks)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_setExecutor(std::move(setExecutor)),
      m_reader(quietValueChecks) {}

int CSettingsFileImporter::applySettings(const HIntentList &records, const QString &path) {
  // Starts as a failure, so a missing executor ends in the same failure message and returns 1.
  int result = 1;
  if (m_setExecutor.isNull()) {
    VLOG_ERROR(QStringLiteral("No set executor to apply the settings of %1").arg(path));
  } else {
    m_setExecutor->setParameterList(records);
    result = m_setExecutor->execute();
  }
  if (result != 0)
    printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true, MSG_ERROR, 0);
  else
    printUserMessage(
        QStringLiteral("Configuration settings imported successfully and will take effect during "
                       "stage/deploy operation"),
        true, true, MSG_INFO, 0);
  // The executor's own code is passed on unchanged, so callers can tell failures apart.
  return result;
}
