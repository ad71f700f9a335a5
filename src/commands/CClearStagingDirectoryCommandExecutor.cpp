/*
 * Empties the configured staging folder after a chain of checks, where a failed check ends the run
 * before the next one starts. execute() asks isCommandAllowed() about the request's state, gets
 * the folder from stagingDirectory(), and then tests whether that folder is acceptable, in use and
 * present before clearStagingFolder() touches it. Both helpers read settings through
 * m_metadataCopy. stagingDirectory() may also write one, so it has to run after the state check: a
 * refused command then leaves the setting as it was.
 */
#include "commands/CClearStagingDirectoryCommandExecutor.h"

#include <QDir>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "StagingFolderMark.h"
#include "StagingFolderOwners.h"
#include "StagingFolderRule.h"

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(
    bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata, bool allowWhenStaged,
    bool allowAlways)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_metadataCopy(metadata),
      m_allowWhenStaged(allowWhenStaged),
      m_allowAlways(allowAlways) {}

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed() {
  const QString state = m_metadataCopy.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  bool allowed = true;
  // These three states give way to m_allowAlways alone, while "Staged" also gives way to
  // m_allowWhenStaged. With m_allowWhenStaged true and m_allowAlways false, "Staged" passes and
  // "Installing" is refused. Another state, or an empty one, passes.
  if (isOneOf(state, {"Staging", "Installing", "InstalledPendingReboot"}))
    allowed = m_allowAlways;
  else if (!m_allowWhenStaged && isOneOf(state, {"Staged"}))
    allowed = m_allowAlways;
  if (!allowed)
    printUserMessage(
        QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state")
            .arg(state),
        true, true, MSG_INFO, 0);
  return allowed;
}

QString CClearStagingDirectoryCommandExecutor::stagingDirectory() {
  const QString folder = m_metadataCopy.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  VLOG_INFO(QStringLiteral("Clearing staging directory %1").arg(folder));
  // A QDir made without a path reports ".", so both forms mean that no old installation is known.
  // Without this test the old folder would be worked out relative to the working directory.
  if (CGlobal::g_oldQORVAVANTISDir.path().isEmpty() ||
      CGlobal::g_oldQORVAVANTISDir.path() == QLatin1String("."))
    return folder;
  const QString oldFolder = CGlobal::g_oldQORVAVANTISDir.filePath(STAGING_DIRECTORY_NAME);
  if (vantis::rootedPath(folder).compare(vantis::rootedPath(oldFolder), Qt::CaseInsensitive) != 0)
    return folder;

  VLOG_INFO(QStringLiteral("Updating branded staging directory to debranded one"));
  const QString newFolder = CGlobal::g_engineTmpDir.filePath(STAGING_DIRECTORY_NAME);
  VLOG_INFO(QStringLiteral("The new staging directory is: %1").arg(newFolder));
  // A failed write is only logged: this run still goes on with the new folder, and the next one
  // finds the old setting and tries the move again.
  if (m_metadataCopy.setString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"), newFolder) != 0)
    VLOG_INFO(QStringLiteral("Failed to update the new staging directory in RIS"));
  return newFolder;
}

int CClearStagingDirectoryCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  const QString folder = stagingDirectory();
  // The setting can come from a file or the controller: the folder is
  // emptied recursively, so it must be one that cannot take a system folder
  // with it.
  if (!vantis::isSafeStagingFolder(folder)) {
    printUserMessage(QStringLiteral("Staging directory %1 is not a safe folder to clear").arg(folder), true,
                     true, MSG_ERROR, 0);
    return 1;
  }
  // An installer still running from the folder reads what lies there.
  if (const long long installer = vantis::findLiveInstaller(folder)) {
    printUserMessage(
        vantis::liveInstallerRefusal(
            installer, m_metadataCopy.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"))),
        true, true, MSG_ERROR, 0);
    return 1;
  }
  const QString path = vantis::rootedPath(folder);
  // With no folder there is nothing to clear, so the result is 0 although the message is printed
  // as an error.
  if (!QDir(path).exists()) {
    printUserMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(folder), true,
                     true, MSG_ERROR, 0);
    return 0;
  }
  switch (vantis::clearStagingFolder(folder)) {
    case vantis::StagingRemoval::Done:
      printUserMessage(QStringLiteral("Cleared Staging directory"), true, true, MSG_INFO, 0);
      return 0;
    case vantis::StagingRemoval::Unmarked:
      printUserMessage(QStringLiteral("Staging directory %1 was not prepared by VANTIS; it is not cleared. "
                                      "Set a new or empty staging directory, or empty this one yourself")
                           .arg(folder),
                       true, true, MSG_WARNING, 0);
      return 1;
    case vantis::StagingRemoval::Failed:
      break;
  }
  printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, MSG_ERROR, 0);
  return 1;
}
