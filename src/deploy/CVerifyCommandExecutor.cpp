/*
 * Judges whether a deployed request has taken effect and records the verdict. execute() asks
 * isCommandAllowed() first, then marks the `Verify` word as "verifying" and works through the
 * service removal, the reboot check and the verification. checkReboot() supplies the boot time
 * that closeVerification() later records, and verifyAndActivate() leaves the questions about
 * files, versions and components to the staged update manager's adapter. The request state and the
 * `Verify` word in the metadata link one run to the next: a run that reaches verifyAndActivate()
 * ends with "noVerify", while one that finds no reboot puts the earlier word back so that the
 * command can be repeated.
 */
#include "deploy/CVerifyCommandExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "deploy/CRebootCommandExecutor.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// closeVerification() writes `LastBootUptime` with this pattern and checkReboot() parses it with
// the same one; text in another form parses as an invalid time, which counts as no reboot. The
// pattern ends at the seconds, so milliseconds are lost on writing.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kVerifyMember = QStringLiteral("Verify");
const QString kVerifying = QStringLiteral("verifying");
const QString kNoVerify = QStringLiteral("noVerify");
const QString kRequestStatus = QStringLiteral("RequestStatus");
// The recorded and the current boot time may differ by this much without a
// reboot in between.
const int kBootToleranceSeconds = 5;

QString root(CVANTISMetadataInterface &metadata, const char *member) {
  return metadata.getString(QORVATOOLS_NS, QString::fromLatin1(member));
}

}  // namespace

// Either pointer may be null: without a service manager the service counts as not installed, and
// without a deregistration step an installed on-demand service is left in place with an error in
// the log.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                               CVANTISMetadataInterface &metadata,
                                               QSharedPointer<CCommandExecutor> deregisterExecutor,
                                               std::shared_ptr<CQORVAToolsServiceManager> serviceManager,
                                               bool afterDeploy, bool force)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      mp_deregisterExecutor(std::move(deregisterExecutor)),
      mp_serviceManager(std::move(serviceManager)),
      m_afterDeploy(afterDeploy),
      m_force(force) {}

QString CVerifyCommandExecutor::rebootAdvice(const QString &requestState) {
  const QString advice = QStringLiteral("Requires reboot to activate some of the components.");
  // No advice that the activation would then refuse.
  if (!CRebootCommandExecutor::activatesFrom(requestState)) return advice;
  return advice + QStringLiteral(" Use -activate command to reboot");
}

void CVerifyCommandExecutor::info(const QString &text) {
  printUserMessage(text, true, true, MSG_INFO, 0);
}

// The `Verify` word is tested before the request state, so a finished verification is reported as
// already performed even where the state alone would have let the command through, as with
// "noVerify" and "Activated".
bool CVerifyCommandExecutor::isCommandAllowed() {
  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
  const QString word = m_metadata.getString(QORVATOOLS_NS, kVerifyMember);
  VLOG_INFO(QStringLiteral("auto verify value is : %1 \n").arg(word));
  if (vantis::same(word, kNoVerify)) {
    info(QStringLiteral("Verify command is not allowed as verification is already performed"));
    return false;
  }
  if (vantis::same(word, kVerifying)) {
    info(QStringLiteral("Verify command is not allowed when verification is in progress"));
    return false;
  }
  // "Activated" is let through although nothing is left to verify: execute() then does no more
  // than remove the service of an on-demand request.
  if (isOneOf(state, {"InstalledPendingReboot", "Activating", "Activated"})) return true;
  info(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(state));
  return false;
}

// The result is replaced step by step: the refusal code gives way to the service status, that to
// the deregistration's result if one runs, and that to the code of the verification, the forced
// activation or the synchronisation. A step that has nothing to report leaves the value before it
// as the exit code.
int CVerifyCommandExecutor::execute() {
  int result = rc::kNotAllowed;
  if (isCommandAllowed()) {
    const QString stagingDirectory = root(m_metadata, "StagingDirectory");
    const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, kRequestStatus);
    const int serviceStatus = mp_serviceManager ? mp_serviceManager->getServiceStatus()
                                                : int(CQORVAToolsServiceManager::NotInstalled);
    result = serviceStatus;
    if (isOneOf(state, {"Activated"})) {
      result = deregisterIfOnDemand(serviceStatus, result);
    } else {
      // Must be read before the next statement overwrites the word with "verifying"; the branch
      // without a reboot needs it to restore the metadata.
      const QString earlierWord = root(m_metadata, "Verify");
      VLOG_INFO(m_metadata.setString(QORVATOOLS_NS, kVerifyMember, kVerifying) == 0
                    ? QStringLiteral("successfully set verify field to verifying")
                    : QStringLiteral("Failed to set verify field to verifying"));
      // This value survives only where nothing later replaces it: when no reboot is found, or when
      // a forced activation cannot write the request state.
      result = deregisterIfOnDemand(serviceStatus, result);

      // Stays false unless verifyAndActivate() runs and finds that the staged update manager can
      // verify; the log collection below receives it either way.
      bool verifiable = false;
      QDateTime bootTime;
      if (m_afterDeploy) VLOG_INFO(QStringLiteral("Verifying before moving the state to activated"));
      if (m_force) {
        // closeVerification() is not called on this path: forceActivation() sets "noVerify"
        // itself, and the recorded boot time stays as it was.
        result = forceActivation(result);
      } else {
        // A run within a deploy chain is treated as rebooted without reading the boot time, so
        // `bootTime` stays invalid and closeVerification() clears the recorded time.
        const Boot boot = m_afterDeploy ? Boot::Rebooted : checkReboot(bootTime);
        if (boot == Boot::Rebooted) {
          result = verifyAndActivate(stagingDirectory, verifiable);
          // Called whatever the verdict, so a failed verification also ends with "noVerify" and
          // the next VERIFY is refused while that word stands.
          closeVerification(bootTime);
        } else {
          // A boot time before the recorded one, as after the clock was set back, proves nothing
          // about a reboot. The run therefore sets a message ID of its own and takes the
          // synchronisation's result, but publishes neither "Activated" nor "ActivateFailed".
          if (boot == Boot::WentBackwards) {
            VLOG_INFO(
                QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"));
            m_metadata.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                                 convertRetCodeToMessageID(rc::kRebootDetectionFailed));
            result = m_metadata.syncQORVAToolstoOS(true, false);
          } else {
            VLOG_INFO(QStringLiteral("Server Reboot didn't happen so not verifying"));
          }
          VLOG_INFO(QStringLiteral("Could not detect reboot\n"));
          info(rebootAdvice(state));
          // Without this the word would stay "verifying", and isCommandAllowed() would refuse the
          // VERIFY that the user is to run after the reboot.
          VLOG_INFO((m_metadata.setString(QORVATOOLS_NS, kVerifyMember, earlierWord) == 0
                         ? QStringLiteral("successfully reset the verify field to %1")
                         : QStringLiteral("Failed to reset the verify field to %1"))
                        .arg(earlierWord));
        }
      }

      if (m_metadata.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
        QString archive;
        CQORVAOSKELAdapter::gatherLogs(QStringLiteral("Verify"), true, true, stagingDirectory, archive, false,
                                       verifiable);
      }
      // Cleared only now because verifyAndActivate() reads this name to exclude the own package
      // from the component comparison.
      m_metadata.setString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"), QString());
    }
  }
  // Reached by refused commands too, so their log entries are posted as well.
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  return result;
}

// Acts only if the mode contains "onDemand" in any letter case and the service is running or
// stopped; with any other status there is taken to be nothing to remove, and `result` passes
// through unchanged.
int CVerifyCommandExecutor::deregisterIfOnDemand(int serviceStatus, int result) {
  if (!root(m_metadata, "Mode").contains(QLatin1String("onDemand"), Qt::CaseInsensitive)) return result;
  if (serviceStatus != CQORVAToolsServiceManager::Running &&
      serviceStatus != CQORVAToolsServiceManager::Stopped)
    return result;
  info(QStringLiteral("Stopping and deregistering the service used for autoverification"));
  if (mp_deregisterExecutor.isNull()) {
    VLOG_ERROR(QStringLiteral("No deregistration step; the verification service stays installed"));
    return result;
  }
  return mp_deregisterExecutor->execute();
}

CVerifyCommandExecutor::Boot CVerifyCommandExecutor::checkReboot(QDateTime &current) {
  const QString recordedText = root(m_metadata, "LastBootUptime");
  const QDateTime recorded = QDateTime::fromString(recordedText, kTimeFormat);
  VLOG_INFO(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recordedText));
  QDateTime now;
  // `current` is assigned only from a valid reading; otherwise it keeps the caller's invalid
  // value, which the check below turns into NotRebooted.
  if (CGlobal::getLastBootTime(now) && now.isValid()) {
    // The recorded time holds whole seconds: so does the comparison.
    current = now.addMSecs(-now.time().msec());
  }
  VLOG_INFO(QStringLiteral("In verify; current boot uptime detected as %1\n")
                .arg(current.isValid() ? current.toString(kTimeFormat) : QStringLiteral("unknown")));
  // Without both times nothing tells a reboot; "verify force" is the way out.
  if (!recorded.isValid() || !current.isValid()) {
    VLOG_WARN(QStringLiteral("Cannot tell whether the host rebooted since the deploy: recorded boot time "
                             "(%1), host boot time (%2)")
                  .arg(recordedText,
                       current.isValid() ? current.toString(kTimeFormat) : QStringLiteral("unknown")));
    return Boot::NotRebooted;
  }
  // With 12:00:00 recorded, 12:00:06 is a reboot, 11:59:54 went backwards, and 11:59:55 to
  // 12:00:05 inclusive counts as the same boot. Had the milliseconds been kept, a reading of
  // 12:00:05.400 would already pass for a reboot.
  if (recorded.addSecs(kBootToleranceSeconds) < current) {
    VLOG_INFO(QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
    return Boot::Rebooted;
  }
  if (current < recorded.addSecs(-kBootToleranceSeconds)) return Boot::WentBackwards;
  return Boot::NotRebooted;
}

// Writes the request state first and publishes second. If the first write fails, nothing is
// published and the caller's result stands; if publishing fails, the activation is reported as
// failed.
int CVerifyCommandExecutor::forceActivation(int earlierResult) {
  if (m_metadata.setString(QORVATOOLS_SETTINGS_NS, kRequestStatus, QStringLiteral("Activated")) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to set the request state to Activated; nothing is published"));
    return earlierResult;
  }
  if (setStatusAndMessageID(QStringLiteral("Activated"), rc::kSuccess, {}, false, {}, {}, QString()) != 0) {
    info(QStringLiteral("Verification failed"));
    return rc::kActivationFailed;
  }
  info(QStringLiteral("Force Verification successful"));
  // Verification is over: a later VERIFY must not read as one in progress.
  if (m_metadata.setString(QORVATOOLS_NS, kVerifyMember, kNoVerify) == 0)
    VLOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
  return rc::kSuccess;
}

// Works in two stages: presence and version checks that apply to each update manager, then a
// verification of the installed components only if the staged one supports it. Where publishing an
// outcome fails, the publishing code is returned in place of the verdict.
int CVerifyCommandExecutor::verifyAndActivate(const QString &stagingDirectory, bool &verifiable) {
  // QFileInfo looks at the host's file system and needs the path root applied here, whereas the
  // adapter is handed the folder as it stands in the setting.
  const bool stagingExists = QFileInfo(vantis::rootedPath(stagingDirectory)).isDir();
  verifiable = CQORVAOSKELAdapter::isOSKELDebranded(stagingDirectory);
  CQORVAOSKELAdapter driver(stagingDirectory, stagingDirectory, m_metadata, false, verifiable);

  // Starts as true so that an inventory that cannot be read fails the activation instead of
  // passing for complete.
  bool componentMissing = true;
  CQORVAToolsSystemInventoryNS inventory;
  if (m_metadata.getQORVAToolsSystemInventoryNS(inventory) == 0) {
    QStringList excluded;
    // The own package is named as an exclusion only once its self-update is recorded as completed;
    // in any other state it is compared like the rest.
    if (vantis::same(root(m_metadata, "SelfUpdateStatus"), QStringLiteral("Completed")))
      excluded.append(root(m_metadata, "VANTISCompName"));
    componentMissing = driver.compareComponents(inventory, excluded);
  } else {
    VLOG_ERROR(
        QStringLiteral("Failed to read the System Inventory name space; the components count as missing"));
  }
  setGranularMessage(rc::kVerifyStagedFiles, QString(), false);
  const bool oskelFileMissing = driver.compareQORVAOSKELFiles() != 0;
  const int versionCheck = driver.checkQORVAOSKELVersion();

  // All four checks have run by now, so the log can hold the findings of each; a single failure is
  // enough to end in "ActivateFailed", and the component verification is then not started.
  if (!stagingExists || versionCheck != 0 || componentMissing || oskelFileMissing) {
    VLOG_WARN(QStringLiteral("Activation failed due to missing OSKEL files\n"));
    const int published =
        setStatusAndMessageID(QStringLiteral("ActivateFailed"), rc::kActivationFailedDueToMissingFiles, {},
                              false, {}, {}, QString());
    return published != 0 ? published : rc::kActivationFailedDueToMissingFiles;
  }
  VLOG_INFO(QStringLiteral("Required OSKEL files and components are present\n"));

  if (verifiable) {
    setGranularMessage(rc::kLaunchOSKELVerify, QString(), false);
    HIntentList failed;
    if (driver.verify(failed) != 0) {
      QStringList names;
      bool found = false;
      // Null entries are skipped, and the file names become one message argument: two failed
      // components a and b are published as "a,b".
      for (const HSharedPtr &component : failed)
        if (!component.isNull()) names.append(component->gs(QStringLiteral("filename"), found));
      VLOG_WARN(
          QStringLiteral("Activation failed because some installed component versions have not been "
                         "effected \n"));
      const int published = setStatusAndMessageID(QStringLiteral("ActivateFailed"), rc::kActivationFailed,
                                                  {rc::kActivationFailedDetail}, false, {},
                                                  {{names.join(QLatin1Char(','))}}, QString());
      if (published != 0) return published;
      info(QStringLiteral("Verification failed"));
      return rc::kActivationFailed;
    }
  }
  // Not verifiable: every component that waited for the reboot counts as
  // activated; a passed verification found none left.
  updateInventory(driver, !verifiable);
  // The inventory is updated before the outcome is published, and the success message is printed
  // only after both.
  const int published =
      setStatusAndMessageID(QStringLiteral("Activated"), rc::kSuccess, {}, false, {}, {}, QString());
  if (published != 0) return published;
  info(QStringLiteral("Verification successful"));
  return rc::kSuccess;
}

// Reads the whole inventory, lets the adapter change it and writes it back. It returns nothing, so
// a failure here is logged but does not alter the verdict of verifyAndActivate().
void CVerifyCommandExecutor::updateInventory(CQORVAOSKELAdapter &driver, bool allActivated) {
  if (m_metadata.setString(QORVATOOLS_SETTINGS_NS, kRequestStatus, QStringLiteral("Activated")) == 0)
    VLOG_INFO(QStringLiteral("State successfully set to %1").arg(QStringLiteral("Activated")));
  CQORVAToolsSystemInventoryNS inventory;
  if (m_metadata.getQORVAToolsSystemInventoryNS(inventory) != 0) {
    info(QStringLiteral("Failed to update activation results"));
    VLOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
    return;
  }
  // The write depends on the adapter's success: if that reports an error, the stored inventory
  // stays untouched.
  if (driver.updateActivationResults(inventory, allActivated) == 0 &&
      m_metadata.setQORVAToolsSystemInventoryNS(inventory) != 0)
    VLOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
}

// Once the boot time is recorded here, a later checkReboot() within the same boot finds both times
// equal and reports no reboot.
void CVerifyCommandExecutor::closeVerification(const QDateTime &bootTime) {
  if (m_metadata.setString(QORVATOOLS_NS, kVerifyMember, kNoVerify) == 0)
    VLOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
  // A run that skipped the reboot check has no boot time: it writes "".
  m_metadata.setString(QORVATOOLS_NS, QStringLiteral("LastBootUptime"),
                       bootTime.isValid() ? bootTime.toString(kTimeFormat) : QString());
}
