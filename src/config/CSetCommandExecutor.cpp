// The set run: the records applied in list order, the writes of the two
// data sets, the service step, the requestor of a new request and the
// settings backup.

#include "config/CSetCommandExecutor.h"

#include <QDir>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "StagingFolderMark.h"
#include "StagingFolderOwners.h"
#include "StagingFolderRule.h"
#include "commands/CCommand.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const int kSetAuditCategory = 7;
const QString kIgnore = QStringLiteral("Ignore");
const QString kOsAdministrator = QStringLiteral("OS Administrator");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");

// The credential keys' values never reach the log; every other value is
// logged with any address credentials masked.
QString loggableRecord(int keyId, const QString &name, const QString &value) {
  if (keyId == 25 || keyId == 26 || keyId == 28) return name;
  QString text = name + QLatin1Char('=') + value;
  CGlobal::maskCredentials(text);
  return text;
}

}  // namespace

struct CSetCommandExecutor::Run {
  CQORVAToolsNS root;
  CQORVAToolsSettingsNS settings;
  QString rootText;
  QString settingsText;
  bool rootChanged = false;
  bool settingsChanged = false;
  bool pending = false;
  bool stagingMoved = false;
  bool registration = false;
  bool deregistration = false;
  QString previousStaging;
  // The code of the last refusal, write or service step: a refusal stays
  // the result only while no data set is written after it.
  int result = 0;
};

CSetCommandExecutor::CSetCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                         CVANTISMetadataInterface &metadata, const HIntentList &parameters,
                                         QSharedPointer<CCommandExecutor> registerExecutor,
                                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                                         QSharedPointer<CCommandExecutor> backupExecutor,
                                         const QString &programPath, bool importFlag)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_facade(metadata),
      m_parameters(parameters),
      m_registerExecutor(std::move(registerExecutor)),
      m_deregisterExecutor(std::move(deregisterExecutor)),
      m_backupExecutor(std::move(backupExecutor)),
      m_programPath(programPath),
      m_importFlag(importFlag) {}

void CSetCommandExecutor::setParameterList(const HIntentList &parameters) {
  m_parameters = parameters;
}

int CSetCommandExecutor::execute() {
  Run run;
  // A refusal before the run counts as one before the first record; it
  // belongs to this run only.
  run.result = m_priorRefusal;
  m_priorRefusal = 0;
  run.root = m_facade.getQORVAToolsNS();
  run.settings = m_facade.getQORVAToolsSettingsNS();
  for (const HSharedPtr &record : m_parameters)
    if (!record.isNull()) applyRecord(record, run);

  printUserMessage(run.settingsText, false, true, MSG_INFO, 0);
  printUserMessage(run.rootText, false, true, MSG_INFO, 0);

  storeRun(run);
  // The backup is saved only when the result says every record was taken.
  if (run.result == 0) runStep(m_backupExecutor);
  return run.result;
}

void CSetCommandExecutor::setPriorRefusal(int code) {
  m_priorRefusal = code;
}

void CSetCommandExecutor::applyRecord(const HSharedPtr &record, Run &run) {
  bool found = false;
  const int keyId = record->gi(QStringLiteral("parameter_index"), found);
  if (!found) return;
  const QString value = record->gs(QStringLiteral("parameter_value"), found);
  // The flag opens the internal keys from this record on, itself included.
  if (keyId == 15 && vantis::same(value, QStringLiteral("true"))) m_selfUpdateFlag = true;
  if (!record->hasMember(QStringLiteral("parameter_value"))) return;
  VLOG_INFO(QStringLiteral("Setting %1")
                .arg(loggableRecord(keyId, record->gs(QStringLiteral("parameter_name"), found), value)));

  if (!isCommandAllowed(keyId, value)) {
    run.result = rc::kNotAllowed;
    return;
  }
  if (!isArgumentsValueValid(keyId, value)) {
    printUserMessage(QStringLiteral("Argument value provided is invalid %1").arg(keyId), true, true,
                     MSG_ERROR, 0);
    run.result = rc::kInvalidBaselineValue;
    return;
  }
  // A setter that stores nothing leaves the result as it is: its failure
  // text is all that shows.
  const int rootFrom = run.rootText.size();
  const int settingsFrom = run.settingsText.size();
  applyKey(keyId, value, run);
  startOnItsOwnLine(run.rootText, rootFrom);
  startOnItsOwnLine(run.settingsText, settingsFrom);
}

void CSetCommandExecutor::startOnItsOwnLine(QString &message, int from) {
  const bool lineOpen = from > 0 && message.at(from - 1) != QLatin1Char('\n');
  message.insert(from, CGlobal::lineFeedBetween(lineOpen, message.mid(from)));
}

bool CSetCommandExecutor::applyKey(int keyId, const QString &value, Run &run) {
  bool stored = false;
  switch (keyId) {
    case 1:
      stored = setPollingInterval(CCommand::decimalOrZero(value), run.root, run.rootText);
      run.rootChanged |= stored;
      return stored;
    case 2: {
      QString mode = value;
      bool found = false;
      const QString occurredVia = run.settings.gs(QStringLiteral("InstallOrStageOccurredViaMode"), found);
      // A self-update that was deployed on demand comes back in the automatic
      // mode that carries the request on.
      if (m_facade.restClient().isSerak10OrHigher() && found && m_selfUpdateFlag && m_importFlag &&
          vantis::sameAny(occurredVia, {"DeployedInOnDemandBxoQueuedMode", "DeployedInOnDemandMode"}))
        mode = QStringLiteral("autostage");
      stored = setMode(mode, run.root, run.rootText, run.registration, run.deregistration);
      run.rootChanged |= stored;
      return stored;
    }
    case 3: {
      bool found = false;
      const QString previous = run.root.gs(QStringLiteral("StagingDirectory"), found);
      if (!found) return true;
      const bool movedBefore = run.stagingMoved;
      stored = setStagingDirectory(previous, value, run.root, run.rootText, run.stagingMoved);
      // The folder to remove is the one the run first moved away from; a
      // later record of the same key must not make the new folder "previous".
      if (!movedBefore && run.stagingMoved) run.previousStaging = previous;
      run.rootChanged |= stored;
      return stored;
    }
    case 4:
      stored = setInstallationOptions(value, run.settings, run.settingsText);
      break;
    case 5:
      stored = setIgnoreWarnings(value, run.settings, run.settingsText);
      break;
    case 6:
      stored = setOptionalComponents(value, run.settings, run.settingsText);
      break;
    case 7:
      stored = setRebootOptions(value, QString(), -1, run.settings, run.settingsText);
      break;
    case 8:
      stored = setRebootOptions(QString(), value, -1, run.settings, run.settingsText);
      break;
    case 9:
      stored = setRebootOptions(QString(), QString(), CCommand::decimalOrZero(value), run.settings,
                                run.settingsText);
      break;
    case 10:
      stored = setUriBaseline(importedBaseline(value, run.settings), run.settings, run.settingsText,
                              run.pending, false);
      run.settings.amm(kSubOperation, kIgnore);
      break;
    case 11:
      stored = setSaveLogs(value, run.settings, run.settingsText);
      break;
    case 12:
      stored = setStageRetryCount(CCommand::decimalOrZero(value), run.settings, run.rootText);
      break;
    case 13:
      stored = setTpmByPassFlag(value, run.settings, run.settingsText);
      break;
    case 23:
      stored = setRebootAllowed(value, run.settings, run.settingsText);
      break;
    case 24:
      stored = setEnableBxoQueuedUpdates(value, run.settings, run.settingsText);
      run.settingsChanged |= stored;
      // The controller's queue and a baseline of this program exclude each
      // other: enabling the queue drops the baseline and its new request.
      if (vantis::same(value, QStringLiteral("true")) && !m_importFlag && run.settingsChanged) {
        run.pending = false;
        run.settingsText += QLatin1Char('\n');
        setUriBaseline(QStringLiteral("None"), run.settings, run.settingsText, run.pending, true);
        run.settings.amm(kSubOperation, kIgnore);
      }
      return stored;
    case 25:
    case 26:
      // Taken out before any executor runs; one that still comes is not ours.
      return true;
    default:
      return applyInternalKey(keyId, value, run);
  }
  run.settingsChanged |= stored;
  return stored;
}

bool CSetCommandExecutor::applyInternalKey(int keyId, const QString &value, Run &run) {
  bool stored = false;
  bool toRoot = true;
  switch (keyId) {
    case 14:
      stored = run.root.amm(QStringLiteral("OperationRequestor"), value);
      if (vantis::same(value, kOsAdministrator)) {
        run.settings.amm(kSubOperation, kIgnore);
        run.settingsChanged = true;
      }
      break;
    case 15:
      if (vantis::same(value, QStringLiteral("true")) || vantis::same(value, QStringLiteral("false")))
        stored = run.root.amm(QStringLiteral("IsSelfUpdate"), vantis::same(value, QStringLiteral("true")));
      break;
    case 16:
      stored = run.root.amm(QStringLiteral("SelfUpdateStatus"), value);
      break;
    case 17:
      stored = run.root.amm(QStringLiteral("VANTISCompName"), value);
      break;
    case 18:
      stored = run.root.amm(QStringLiteral("QORVAOSKELPID"), CCommand::decimalOrZero(value));
      break;
    case 22:
      VLOG_INFO(QStringLiteral("Setting autoVerify=%1").arg(value));
      stored = run.root.amm(QStringLiteral("Verify"), value);
      break;
    case 19:
      toRoot = false;
      stored = run.settings.amm(QStringLiteral("RequestStatus"), value);
      break;
    case 20:
      toRoot = false;
      stored = run.settings.amm(QStringLiteral("UriBaselineVersion"), value);
      break;
    case 21:
      toRoot = false;
      VLOG_INFO(QStringLiteral("Setting occuredmode=%1").arg(value));
      stored = run.settings.amm(QStringLiteral("InstallOrStageOccurredViaMode"), value);
      break;
    case 27: {
      toRoot = false;
      const bool direct = vantis::same(value, QStringLiteral("true"));
      VLOG_INFO(QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(direct ? 1 : 0));
      stored = run.settings.amm(QStringLiteral("DirectDeploy"), direct);
      break;
    }
    case 29:
      toRoot = false;
      VLOG_INFO(QStringLiteral("Setting updatesuboperationallowed = %1").arg(value));
      stored = run.settings.amm(kSubOperation, value);
      break;
    default:
      // Refused before: key 0, BXOCERTIFICATE and ids beyond the table.
      return true;
  }
  (toRoot ? run.rootChanged : run.settingsChanged) |= stored;
  return stored;
}

void CSetCommandExecutor::storeRun(Run &run) {
  int failure = 0;
  if (run.settingsChanged) {
    run.result = m_facade.setQORVAToolsSettingsNS(run.settings);
    if (run.result != 0) {
      printUserMessage(QStringLiteral("Failed to write into VANTIS settings namespace"), true, true,
                       MSG_ERROR, 0);
      failure = run.result;
    } else if (run.pending) {
      if (m_facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"),
                             QStringLiteral("Pending")) == 0)
        VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Install state set to pending"), kSetAuditCategory);
      else
        VLOG_ERROR(QStringLiteral("Failed to set deploy state to pending"));
    }
  }
  // Stored once every write it needs succeeded; with nothing written, a
  // refused record leaves the run unstored.
  m_lastRunStored = !run.rootChanged && run.result == 0;
  // A failed settings write leaves the root as it is stored, with no service change.
  if (failure == 0 && run.rootChanged) {
    run.result = m_facade.setQORVAToolsNS(run.root);
    if (run.result != 0) {
      printUserMessage(QStringLiteral("Failed to write into VANTIS namespace"), true, true, MSG_ERROR, 0);
      failure = run.result;
    } else {
      m_lastRunStored = true;
      bool found = false;
      const QString current = run.root.gs(QStringLiteral("StagingDirectory"), found);
      // Moved away and back again: the folder in use is never removed.
      if (run.stagingMoved && !vantis::same(current, run.previousStaging))
        removePreviousStagingFolder(run.previousStaging);
      if (run.registration || run.deregistration) {
        run.result = runStep(run.registration ? m_registerExecutor : m_deregisterExecutor);
        failure = run.result;
      }
    }
  }
  // A new request is the administrator's, whatever the writes did.
  if (run.pending) {
    if (m_facade.setString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"), kOsAdministrator) == 0) {
      VLOG_INFO(QStringLiteral("Set operation requestor to OS Administrator"));
      m_facade.setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"), false);
    } else {
      VLOG_ERROR(QStringLiteral("Unable to set operation requestor to OS Administrator"));
    }
  }
}

void CSetCommandExecutor::removePreviousStagingFolder(const QString &folder) {
  const QString path = vantis::rootedPath(folder);
  if (folder.isEmpty() || !QDir(path).exists()) return;
  // The setting may come from a settings file: only a folder that cannot
  // take a system or program folder with it, and that holds only what the
  // program staged, is removed.
  if (const long long installer = vantis::findLiveInstaller(folder)) {
    VLOG_ERROR(
        QStringLiteral("Previous staging directory %1 is kept: the installer process %2 still runs from it")
            .arg(folder)
            .arg(installer));
    return;
  }
  // A settings file can move the folder while the service's pass downloads
  // into it or installs from it.
  if (CGlobal::isInstanceLockHeldElsewhere(CGlobal::SERVICE_WORK_INSTANCE)) {
    VLOG_ERROR(
        QStringLiteral("Previous staging directory %1 is kept: the service is installing a queued update")
            .arg(folder));
    return;
  }
  if (!vantis::isSafeStagingFolder(folder)) {
    VLOG_ERROR(QStringLiteral("Previous staging directory %1 is not a safe folder to remove; it is kept")
                   .arg(folder));
  } else {
    switch (vantis::removeStagingFolder(folder)) {
      case vantis::StagingRemoval::Done:
        printUserMessage(QStringLiteral("Previous staging directory %1 deleted").arg(folder), true, true,
                         MSG_INFO, 0);
        return;
      case vantis::StagingRemoval::Unmarked:
        printUserMessage(
            QStringLiteral("Previous staging directory %1 was not prepared by VANTIS; it is kept").arg(folder),
            true, true, MSG_WARNING, 0);
        return;
      case vantis::StagingRemoval::Failed:
        break;
    }
  }
  printUserMessage(QStringLiteral("Failed to remove previous staging directory %1").arg(folder), true, true,
                   MSG_ERROR, 0);
}

QString CSetCommandExecutor::importedBaseline(const QString &value, const CHIntent &settings) const {
  // A settings file carries the address with its login masked: the mask of
  // the stored address stands for the stored address itself.
  if (!m_importFlag || !value.contains(REPLACINGSTRING)) return value;
  bool found = false;
  const QString current = settings.gs(QStringLiteral("UriBaseline"), found);
  QString masked = current;
  CGlobal::maskUsernameAndPassword(masked);
  return found && masked != current && masked == value ? current : value;
}

QString CSetCommandExecutor::storedSetting(const char *member) {
  return m_facade.getString(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member));
}

QString CSetCommandExecutor::storedRoot(const char *member) {
  return m_facade.getString(QORVATOOLS_NS, QString::fromLatin1(member));
}

int CSetCommandExecutor::runStep(const QSharedPointer<CCommandExecutor> &step) {
  return step.isNull() ? 1 : step->execute();
}
