/*
 * Prints the display that fits the arguments and the controller's security state. Without the
 * server-settings flag execute hands everything to the status report; with it, the security state
 * picks between the stored request and the search for an install set on the floppy. Only the
 * display of the stored request can yield a result other than 0.
 */
#include "config/CStatusCommandExecutor.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "SameWord.h"
#include "commands/CQORVAToolsReport.h"
#include "deploy/CISOMounter.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QString kProduction = QStringLiteral("Production");
const QString kPending = QStringLiteral("Pending");
const QString kInstallSetFile = QStringLiteral("installset.json");

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                               CVANTISMetadataInterface &metadata, bool specialEnvironment,
                                               bool serverSettings)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_specialEnvironment(specialEnvironment),
      m_serverSettings(serverSettings) {}

int CStatusCommandExecutor::execute() {
  if (!m_serverSettings) {
    CQORVAToolsReport report(m_metadata, QString(), false);
    report.printResults(m_specialEnvironment);
    return 0;
  }
  // A state that cannot be read (unknown, or the REST lock not taken) leaves
  // "Production" in place.
  QString securityState = kProduction;
  m_metadata.restClient().getSecurityStatus(securityState);
  // The stored request is consulted only in the production state; in another state the install set
  // on the floppy is what counts.
  if (vantis::same(securityState, kProduction)) return displayServerSettingsOnlyStatus();
  displayHighSecurityOfflineStatus();
  return 0;
}

int CStatusCommandExecutor::displayServerSettingsOnlyStatus() {
  const COperatingSystemSettingsNS settings = m_metadata.getOperatingSystemSettingsNS();
  bool found = false;
  const HSharedPtr installState = settings.gh(QStringLiteral("InstallState"), found);
  // This test has to precede the read of State, which goes through the pointer. Having no install
  // state is not an error: nothing is displayed and the result is 0.
  if (installState.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to read InstallState from qorvaserversettings namespace"));
    return 0;
  }
  QString deployState = installState->gs(QStringLiteral("State"), found);
  // A copy for display: the stored address keeps its credentials.
  QString baselineUri = settings.gs(QStringLiteral("BaselineUri"), found);
  // The masking must come before the address is displayed below, as it changes the text in place.
  CGlobal::maskUsernameAndPassword(baselineUri);
  const bool forceInstall = settings.gb(QStringLiteral("ForceInstall"), found);

  CQORVAToolsReport report(m_metadata, QString(), false);
  report.displayOneLine(QStringLiteral("Update Manager URL"),
                        settings.gs(QStringLiteral("ApplianceUri"), found), false);
  report.displayOneLine(QStringLiteral("Deploy Type"), settings.gs(QStringLiteral("InstallType"), found),
                        false);

  // Both texts start empty and are filled from the TaskSettings list; they serve the status line
  // and the result at the end.
  QString biosState;
  QString storageState;
  CQORVAToolsReport::readConfigureTaskStates(
      m_metadata.getHIntentList(OS_TOLVTASKSETTINGS_NS, QStringLiteral("TaskSettings")), biosState,
      storageState);
  // From Serak10 on the controller stages and installs the request itself:
  // to the offline deploy it is still pending.
  if (m_metadata.restClient().isSerak10OrHigher() && vantis::sameAny(deployState, {"Staged", "Installing"}))
    deployState = kPending;

  // deployState is already translated here, so "Staged" on Serak10 or higher is shown as "Pending"
  // and gives result 0 below. On an older controller it stays "Staged", and then only a pending
  // BIOS or storage part gives 0.
  report.displayOneLine(QStringLiteral("Task Status"),
                        CQORVAToolsReport::formatTaskStatus(biosState, storageState, deployState), false);
  report.displayOneLine(QStringLiteral("Baseline URI"), baselineUri, false);
  report.displayOneLine(QStringLiteral("Force Deploy"), QLatin1String(forceInstall ? "Yes" : "No"), false);
  report.displayOneLine(QStringLiteral("Bxo Security Mode"), kProduction, false);

  // One pending part is enough: a storage state of "Pending" gives 0 even when the other two are
  // not pending. The display has been printed by now, so the caller gets the lines whatever the
  // result.
  if (vantis::same(deployState, kPending) || vantis::same(storageState, kPending) ||
      vantis::same(biosState, kPending))
    return 0;
  VLOG_ERROR(QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                 .arg(deployState, storageState, biosState));
  return 1;
}

void CStatusCommandExecutor::displayHighSecurityOfflineStatus() {
  QString floppyPath;
  // The search is given the install set's file name, so a mounted floppy is looked for by that
  // file.
  const bool mounted = CISOMounter::findFloppyMountedPath(floppyPath, {kInstallSetFile}) != 0;
  // Both a successful search and a path that is not empty are needed for "Pending"; otherwise the
  // deploy is shown as "Uninitialized".
  const QString deployState = mounted && !floppyPath.isEmpty() ? kPending : QStringLiteral("Uninitialized");
  CQORVAToolsReport report(m_metadata, QString(), false);
  // BIOS and storage are fixed at NA because this display reads no state for them.
  report.displayOneLine(QStringLiteral("Task Status"),
                        QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + deployState, false);
  // FIPS and CNSA are shown as the high security they are.
  report.displayOneLine(QStringLiteral("Bxo Security Mode"), QStringLiteral("High Security"), false);
}
