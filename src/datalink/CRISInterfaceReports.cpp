// CRISInterface: the program's state reported back into the infrastructure
// manager's baseline data set, the detection of a request it changed, the
// additional message IDs of the settings and the tasks handed back.

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "SameWord.h"

#define RISILOG(type, message) DATALINK_LOG("src/risinterface", CLogger::type, message)
#define RISIAUDIT(message) DATALINK_AUDIT("src/risinterface", message)

namespace {

const QString kBaselineSettingsUri =
    QStringLiteral("/redfish/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings/");
const QString kInstallState = QStringLiteral("InstallState");
// The same member name is used in the program's settings record and inside the manager's
// InstallState, so both are read and cleared through this constant.
const QString kAdditional = QStringLiteral("AdditionalMessageIDs");
const QString kViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
// Length of the list SetAdditionalMessageID writes: one filled entry and nine with an empty
// MessageID.
const int kAdditionalEntries = 10;

using vantis::same;

// The state a request in progress ends in when the manager changed it.
QString givenUpState(const QString &requestStatus) {
  // The match ignores case, so "Staged" and "staged" both end in "StageFailed". A status outside
  // the three pairs, such as "Pending", gives an empty string, which tells the caller to leave
  // RequestStatus alone.
  const QString word = requestStatus.toLower();
  if (word == QLatin1String("staging") || word == QLatin1String("staged")) return QStringLiteral("StageFailed");
  if (word == QLatin1String("installing") || word == QLatin1String("installedpendingreboot"))
    return QStringLiteral("InstallFailed");
  if (word == QLatin1String("activating") || word == QLatin1String("activated"))
    return QStringLiteral("ActivateFailed");
  return QString();
}

// `found` ends false both when InstallState is absent and when it holds no State, so callers need
// only one test before they use the word.
QString installStateWord(const CHIntent &osSettings, bool &found) {
  const HSharedPtr installState = osSettings.gh(kInstallState, found);
  if (installState.isNull()) {
    found = false;
    return QString();
  }
  return installState->gs(QStringLiteral("State"), found);
}

// Writes the manager's whole data set back with `installState` in place of
// its own; the other members stay as the manager wrote them.
RetCode putWithInstallState(CRISAdapter &rest, const HSharedPtr &document, const HSharedPtr &installState,
                            QString &etag) {
  // The old member is taken out first and the new one takes its place as a whole: members of the
  // previous InstallState that `installState` lacks are gone after the PUT. `document` is changed
  // in place.
  document->removeMember(kInstallState);
  document->amm(kInstallState, installState, true);
  return rest.executeRawPutCommand(document, kBaselineSettingsUri, etag, false);
}

// The whole data set read afresh; nothing is written when the read fails.
RetCode putWholeManagerDataSet(CRISAdapter &rest, const HSharedPtr &installState, QString &etag) {
  HSharedPtr document;
  const RetCode read = rest.executeRawGetCommand(kBaselineSettingsUri, document, etag);
  if (read != 0) return read;
  // A read that reports success but delivers no document counts as a failure, because there would
  // be nothing to put the state into.
  if (document.isNull()) return 1;
  return putWithInstallState(rest, document, installState, etag);
}

}  // namespace

// Compares the manager's state as it is now with the cached copy, then either gives up the running
// request or reports progress. It returns 0 when there is nothing to report or no mismatch, 1 when
// the manager's data set can't be read, 17 after a mismatch, and the write error when the given-up
// status could not be stored.
RetCode CRISInterface::syncQORVAToolstoOS(QString &etag, bool messageOnly, bool wholeDataSet) {
  QString ignored;
  initialize(QORVATOOLS_SETTINGS_NS, ignored, false);
  bool found = false;
  const QString requestStatus = m_qorvaToolsSettingsNS.gs(QStringLiteral("RequestStatus"), found);
  initialize(QORVATOOLS_NS, ignored, false);
  const QString requestor = m_qorvaToolsNS.gs(QStringLiteral("OperationRequestor"), found);
  // Another requestor, or none recorded, is no error: the manager has no stake in this operation
  // and its data set stays untouched.
  if (!found || !same(requestor, QStringLiteral("QorvaTollis"))) {
    RISILOG(INFO, QStringLiteral("Operation requestor is not TOLV; skipping update to TOLV namespace"));
    return 0;
  }
  // Read through the REST client into a local record, not into the cache: the cached copy must
  // keep the last known state, or the comparison below would have nothing to differ from.
  COperatingSystemSettingsNS fresh;
  if (m_risAdapter.getOperatingSystemSettingsNS(fresh, etag) != 0) {
    RISILOG(INFO, QStringLiteral("Failed to read OS Settings name space"));
    return 1;
  }
  if (compareOSSettingsNSState(fresh, m_operatingSystemSettingsNS) != 0) {
    RISILOG(INFO, QStringLiteral("State mismatch in TOLV detected"));
    // With RequestStatus "Installing", a manager state that went from "Staged" to "Pending" makes
    // this "InstallFailed". The status is written before the report, since setTOLVState takes
    // State from the cached settings.
    const QString givenUp = givenUpState(requestStatus);
    if (!givenUp.isEmpty()) {
      const RetCode written = setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"), givenUp, etag);
      if (written == 0)
        RISIAUDIT(QStringLiteral("Successfully set the requestStatus in VANTIS settings to %1").arg(givenUp));
      if (setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"),
                    etag) == 0)
        RISIAUDIT(QStringLiteral("Successfully set the Update sub Operation allowed in VANTIS settings to %1")
                      .arg(QStringLiteral("Ignore")));
      if (written != 0) return written;
    }
    // Without `force` this still respects a new request: a fresh "Pending" over a cached "Staged"
    // is skipped, so the manager's new request survives. The return value stays 17 whether or not
    // the report was written.
    setTOLVState(fresh, false, wholeDataSet);
    return 17;
  }
  RISILOG(INFO, QStringLiteral("No state mismatch in TOLV"));
  // In queued mode or for a message-only call, just the message ID and timestamp are reported and
  // the manager's State is left as it is.
  if (isOstrelMode() || messageOnly)
    syncMessageIDtoTOLV(fresh);
  else
    setTOLVState(fresh, false, wholeDataSet);
  return 0;
}

int CRISInterface::compareOSSettingsNSState(const COperatingSystemSettingsNS &fresh,
                                            const COperatingSystemSettingsNS &cached) {
  // Queued mode never counts as a mismatch, so syncQORVAToolstoOS goes on to the message report
  // there.
  if (isOstrelMode()) return 0;
  bool found = false;
  const QString freshState = installStateWord(fresh, found);
  // A state missing on either side gives -1, which the caller treats like a changed state. Only
  // zero or nonzero matters to it; case differences such as "staged" and "Staged" compare as 0.
  if (!found) return -1;
  if (cached.gh(kInstallState, found).isNull()) return -1;
  const QString cachedState = installStateWord(cached, found);
  return freshState.compare(cachedState, Qt::CaseInsensitive);
}

bool CRISInterface::isOverWriteOSSettingsNSState(const COperatingSystemSettingsNS &fresh,
                                                 const COperatingSystemSettingsNS &cached) {
  bool found = false;
  const QString state = installStateWord(fresh, found);
  if (!found) return false;
  RISILOG(INFO, QStringLiteral("stateStr=%1\n").arg(state));
  // A fresh "Staged" may be overwritten and "Uninitialized" may not; only "Pending" needs the
  // cached copy to decide.
  if (!same(state, QStringLiteral("Pending"))) return !same(state, QStringLiteral("Uninitialized"));
  // A "Pending" that the cached copy does not show yet is a new request.
  const QString oldState = installStateWord(cached, found);
  RISILOG(INFO, QStringLiteral("oldStateStr=%1\n").arg(oldState));
  return same(oldState, QStringLiteral("Pending"));
}

// Builds a new InstallState from the cached settings and writes it to the manager. The settings
// must already be loaded, as this method does not load them. Returns 1 without writing when the
// manager's state must not be overwritten or the settings have no MessageID.
RetCode CRISInterface::setTOLVState(const COperatingSystemSettingsNS &fresh, bool force, bool wholeDataSet) {
  if (!force && !isOverWriteOSSettingsNSState(fresh, m_operatingSystemSettingsNS)) {
    RISILOG(INFO, QStringLiteral("State in TOLV name space is pending/uninitialized; skipping update to TOLV\n"));
    return 1;
  }
  bool found = false;
  const HSharedPtr cachedState = m_operatingSystemSettingsNS.gh(kInstallState, found);
  if (cachedState.isNull()) RISILOG(INFO, QStringLiteral("InstallState is NUll\n"));
  const CQORVAToolsSettingsNS &settings = m_qorvaToolsSettingsNS;
  const HIntentList additional = settings.ghl(kAdditional, found);
  const QString viaMode = settings.gs(kViaMode, found);
  const QString requestStatus = settings.gs(QStringLiteral("RequestStatus"), found);
  const QString messageId = settings.gs(QStringLiteral("MessageID"), found);
  // `found` holds the outcome of the last lookup, so this tests MessageID alone.
  if (!found) return 1;

  HSharedPtr report = HSharedPtr::create();
  report->amm(QStringLiteral("State"), requestStatus);
  report->amm(QStringLiteral("MessageID"), messageId);
  // The two optional members are reported only if the cached InstallState already carries them.
  if (!cachedState.isNull() && cachedState->hasMember(kAdditional)) report->amm(kAdditional, additional, true);
  if (!cachedState.isNull() && cachedState->hasMember(kViaMode)) report->amm(kViaMode, viaMode);
  QString etag;
  report->amm(QStringLiteral("InstalledStateTimestamp"), getBxoCurrentTime(etag));
  // The whole-data-set path works on a freshly read document and leaves the cached record alone;
  // the single-member path goes through setHIntent, which also changes the cache.
  if (wholeDataSet) return putWholeManagerDataSet(m_risAdapter, report, etag);
  return setHIntent(OS_SETTINGS_NS, kInstallState, report, etag);
}

RetCode CRISInterface::syncMessageIDtoTOLV(const COperatingSystemSettingsNS &fresh) {
  if (!isOverWriteOSSettingsNSState(fresh, m_operatingSystemSettingsNS)) {
    RISILOG(WARN, QStringLiteral("State in TOLV name space is pending/uninitialized; skipping update to TOLV\n"));
    return 1;
  }
  bool found = false;
  const HSharedPtr stored = m_operatingSystemSettingsNS.gh(kInstallState, found);
  if (stored.isNull()) RISILOG(INFO, QStringLiteral("InstallState is NUll\n"));
  const QString messageId = m_qorvaToolsSettingsNS.gs(QStringLiteral("MessageID"), found);
  if (!found) return 1;
  HSharedPtr report = HSharedPtr::create();
  report->amm(QStringLiteral("MessageID"), messageId);
  QString etag;
  report->amm(QStringLiteral("InstalledStateTimestamp"), getBxoCurrentTime(etag));
  // The controller merges the two members into the manager's InstallState;
  // the cached copy keeps the rest (its State above all) the same way, so the
  // next report does not take this write for a changed request.
  const HSharedPtr merged = stored.isNull() ? HSharedPtr() : HSharedPtr::create(*stored);
  const RetCode result = setHIntent(OS_SETTINGS_NS, kInstallState, report, etag);
  if (result != 0 || merged.isNull()) return result;
  for (const QString &member : report->getMemberList()) {
    const QString value = report->gs(member, found);
    // When amm returns false for a member, the old value is removed and the new one added, so the
    // report's value wins.
    if (!merged->amm(member, value)) {
      merged->removeMember(member);
      merged->amm(member, value);
    }
  }
  m_operatingSystemSettingsNS.amm(kInstallState, merged, true);
  return result;
}

RetCode CRISInterface::SetAdditionalMessageID(const QString &messageId, const QString &arguments, bool split) {
  HIntentList entries;
  HSharedPtr first = HSharedPtr::create();
  first->amm(QStringLiteral("MessageID"), messageId);
  if (!arguments.isEmpty())
    first->amm(QStringLiteral("MessageArgs"),
               split ? arguments.split(QLatin1Char(','), Qt::KeepEmptyParts) : QStringList{arguments});
  entries.append(first);
  for (int i = 1; i < kAdditionalEntries; ++i) {
    HSharedPtr empty = HSharedPtr::create();
    empty->amm(QStringLiteral("MessageID"), QString());
    entries.append(empty);
  }
  // The settings are read again and the old list is dropped before the new one is written.
  clearAdditionalMessageIDNS(false);
  RISILOG(INFO, QStringLiteral("Additional Messsage id is = %1").arg(messageId));
  QString etag;
  RetCode result = setHIntentList(QORVATOOLS_SETTINGS_NS, kAdditional, entries, etag);
  if (result != 0) {
    RISILOG(INFO, QStringLiteral("Failed to set additional message\n"));
    return result;
  }
  QString reportEtag;
  // The settings write stands even if this report fails. The caller gets the report's result, so a
  // detected mismatch comes back as 17.
  result = syncQORVAToolstoOS(reportEtag, false, true);
  if (result != 0) RISILOG(INFO, QStringLiteral("Failed to sync data from VANTIS namespace to TOLV namespace\n"));
  return result;
}

RetCode CRISInterface::clearAdditionalMessageIDNS(bool alsoManager) {
  QString etag;
  // The whole record goes back: after a failed read the cached copy would
  // overwrite what other writers have put there since it was read.
  const RetCode read = m_risAdapter.getQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, etag);
  if (read != 0) {
    RISILOG(ERROR, QStringLiteral("Unable to read the VANTIS settings; additional message IDs are not cleared"));
    return read;
  }
  // Removed from the cached record too, as that record is the one sent.
  m_qorvaToolsSettingsNS.removeMember(kAdditional);
  RetCode result = m_risAdapter.putQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, etag);
  bool found = false;
  const QString requestor = m_qorvaToolsNS.gs(QStringLiteral("OperationRequestor"), found);
  if (!alsoManager || !(same(requestor, QStringLiteral("QorvaTollis")) || same(requestor, QStringLiteral("Qorva Tollis"))))
    return result;
  HSharedPtr document;
  result = m_risAdapter.executeRawGetCommand(kBaselineSettingsUri, document, etag);
  if (result != 0) return result;
  const HSharedPtr installState = document.isNull() ? HSharedPtr() : document->gh(kInstallState, found);
  if (installState.isNull()) return 1;
  // The member is removed from a copy, which then replaces the InstallState in the document; State
  // and the other members go back unchanged.
  HSharedPtr cleared = HSharedPtr::create(*installState);
  cleared->removeMember(kAdditional);
  return putWithInstallState(m_risAdapter, document, cleared, etag);
}

RetCode CRISInterface::syncTaskSettingsToTOLV(int taskIndex) {
  CTaskSettingsNS copy;
  QString etag;
  const RetCode loaded = getTaskSettingsNS(copy, etag);
  if (!copy.isValid()) {
    RISILOG(ERROR, QStringLiteral("Invalid data found in qorvavantis/tasksettings"));
    return loaded;
  }
  bool found = false;
  const HIntentList tasks = copy.ghl(QStringLiteral("TaskSettings"), found);
  // The index only decides whether anything is sent: with three tasks, 0 to 2 pass and 3 does not.
  // The complete list is written, not the one task.
  if (found && taskIndex >= 0 && taskIndex < tasks.size())
    return setHIntentList(OS_TOLVTASKSETTINGS_NS, QStringLiteral("TaskSettings"), tasks, etag);
  RISILOG(ERROR, QStringLiteral("Nothing to sync"));
  return loaded;
}
