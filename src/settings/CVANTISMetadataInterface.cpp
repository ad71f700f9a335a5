// The facade's routing, its write rule and its forwarders.
//
// Invariant of every write: a local copy's isWriteSynced is set true only
// after the controller accepted the change (or by the etag bookkeeping of a
// successful whole write), and set false only here when the controller
// refused a write to the root or the settings copy.

#include "CVANTISMetadataInterface.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "RetCode.h"
#include "settings/CJSONInterface.h"
#include "settings/LocalDataSets.h"

namespace {

// Pairs two stores behind one set of calls: the data set's name picks the store for a read, and
// writes are carried to the controller, the local copy or both. Member writes run through
// writeMember, root and settings records through writeToolDataSet, and both wrap the controller
// call in withReRegistration. The etag the controller hands back travels into the local copy's
// bookkeeping, directly or through updateETAGonDB. The mark isWriteSynced is the state these paths
// share: holdsUnsentChanges reads it before a copy may be called synced, and the synchronisations
// rely on it to choose which side wins.
const QString kEtagMember = QStringLiteral("etag");
const QString kWriteSyncedMember = QStringLiteral("isWriteSynced");

// The data sets that the facade reads from the controller and that have no
// local copy.
bool isControllerOnly(const QString &ns) {
  // The caller's name is compared here, before convertNStoDBname. A name added to this list
  // changes two things: where the routed reads go, and whose result writeMember returns.
  return ns == BXO_TASK_QUEUE || ns == OS_TOLVTASKSETTINGS_NS || ns == QORVATOOLS_TASKSETTINGS_NS;
}

}  // namespace

// Alters the record in place, so it has to run after the local write and before the controller
// call. A record that lacks either member passes through unchanged.
void CVANTISMetadataInterface::removeBookkeeping(CHIntent &record) {
  if (record.hasMember(kEtagMember)) record.removeMember(kEtagMember);
  if (record.hasMember(kWriteSyncedMember)) record.removeMember(kWriteSyncedMember);
}

CVANTISMetadataInterface::CVANTISMetadataInterface(CRISInterface &controllerStore, CJSONInterface &localStore,
                                                   bool flag)
    : m_controllerStore(controllerStore), m_localStore(localStore), m_flag(flag) {}

// Four names are translated and the rest pass through, the controller-only ones included. Calls to
// the controller store keep the untranslated name.
QString CVANTISMetadataInterface::convertNStoDBname(const QString &dataSetName) {
  if (dataSetName == QORVATOOLS_NS) return vantis::settings::kRootDataSet;
  if (dataSetName == QORVATOOLS_SETTINGS_NS) return vantis::settings::kSettingsDataSet;
  if (dataSetName == QORVATOOLS_SYSTEM_INVENTORY_NS) return vantis::settings::kInventoryDataSet;
  if (dataSetName == OS_SETTINGS_NS) return vantis::settings::kManagerDataSet;
  return dataSetName;
}

bool CVANTISMetadataInterface::needsRegistration(int result) {
  // 72: the controller has no such resource (here the provider's).
  return result == rc::kItemNotFound || result == rc::kNeverWritten;
}

// Runs the call at most twice. A first result of 72 or 20 triggers the registration, whose own
// result is not looked at, and the second answer is returned even if it is 72 again; a first
// result of 5 comes back at once. The call must therefore bear repeating. When a local root copy
// exists, the registration sends the local copies, so what they hold at that moment reaches the
// controller before the second attempt.
template <typename Call>
int CVANTISMetadataInterface::withReRegistration(Call call) {
  int result = call();
  if (!needsRegistration(result)) return result;
  initializeQORVAVANTISNS(true);
  return call();
}

void CVANTISMetadataInterface::markWriteSynced(const QString &localName, bool synced) {
  m_localStore.setBool(localName, kWriteSyncedMember, synced, QString(), false);
}

// The manager's and the inventory copies answer false whatever mark they carry, since the recovery
// by pushing local copies is meant for the root and the settings.
bool CVANTISMetadataInterface::holdsUnsentChanges(const QString &localName) const {
  if (localName != vantis::settings::kRootDataSet && localName != vantis::settings::kSettingsDataSet)
    return false;
  // A copy without the mark counts as having nothing unsent, and hasMember is asked first so that
  // getBool is not called for a missing member. Mark absent gives false, mark true gives false,
  // mark false gives true.
  return m_localStore.hasMember(localName, kWriteSyncedMember) &&
         !m_localStore.getBool(localName, kWriteSyncedMember);
}

// ---------------------------------------------------------------------------
// Routed reads: the controller-only data sets from the controller store
// (which throws for a missing scalar member), everything else locally.

#define ROUTED_READ(type, getter)                                                   \
  type CVANTISMetadataInterface::getter(const QString &ns, const QString &member) { \
    if (isControllerOnly(ns)) {                                                     \
      QString etag;                                                                 \
      return m_controllerStore.getter(ns, member, etag);                            \
    }                                                                               \
    return m_localStore.getter(convertNStoDBname(ns), member);                      \
  }

// In the controller branch the etag is dropped, so a read leaves the local bookkeeping alone. In
// the local branch no controller call is made, and the value is as fresh as the last
// synchronisation or write.
ROUTED_READ(int, getInteger)
ROUTED_READ(QString, getString)
ROUTED_READ(double, getNumber)
ROUTED_READ(bool, getBool)
ROUTED_READ(QStringList, getStringList)
ROUTED_READ(HSharedPtr, getHIntent)
ROUTED_READ(HIntentList, getHIntentList)
#undef ROUTED_READ

bool CVANTISMetadataInterface::hasMember(const QString &ns, const QString &member) const {
  return m_localStore.hasMember(convertNStoDBname(ns), member);
}

// ---------------------------------------------------------------------------
// Member writes

template <typename Remote, typename Local>
int CVANTISMetadataInterface::writeMember(const QString &ns, const char *kindWord, Remote remote,
                                          Local local) {
  // Two names are in use from here on: ns for the controller and the log, localName for the local
  // store and its marks.
  const QString localName = convertNStoDBname(ns);
  QString etag;
  const int remoteResult = withReRegistration([&remote, &etag] {
    // The lambda may run twice. Clearing first keeps an etag from the failed attempt from being
    // stored as that of the second.
    etag.clear();
    return remote(etag);
  });
  const bool synced = remoteResult == 0;
  if (!synced)
    VLOG_ERROR(QStringLiteral("Unable to perform set %1 in RIS for %2").arg(QLatin1String(kindWord), ns));
  // The lambda is called on the spot to bound the life of unkept: it covers this one local write
  // and is gone before markWriteSynced runs below.
  const int localResult = [this, &local, &localName, &etag, synced] {
    const CJSONInterface::UnkeptWrite unkept(!synced);
    // The mark is read before the local write. Example: setting member A was refused earlier, so
    // the mark is false; now B is accepted and synced is true, but holdsUnsentChanges is true as
    // well, so false is passed and A still counts as unsent.
    return local(localName, etag, synced && !holdsUnsentChanges(localName));
  }();
  // A copy left marked synced would take the controller's older value at
  // the next synchronisation; marked unsent, the root and the settings are
  // pushed by it instead. The other copies have no such recovery.
  if (!synced && localResult == 0 &&
      (localName == vantis::settings::kRootDataSet || localName == vantis::settings::kSettingsDataSet))
    markWriteSynced(localName, false);
  // Without a local copy the local step can only fail; the caller is told
  // whether the controller took the value.
  return isControllerOnly(ns) ? remoteResult : localResult;
}

// Both stores offer a setter of the same name, which lets one macro build both steps. The lambdas
// capture by reference, which holds because writeMember runs them before it returns; keeping them
// for later would leave dangling references.
#define MEMBER_WRITE(getter, valueType, word)                                                       \
  int CVANTISMetadataInterface::getter(const QString &ns, const QString &member, valueType value) { \
    return writeMember(                                                                             \
        ns, word, [&](QString &etag) { return m_controllerStore.getter(ns, member, value, etag); }, \
        [&](const QString &localName, const QString &etag, bool synced) {                           \
          return m_localStore.getter(localName, member, value, etag, synced);                       \
        });                                                                                         \
  }

MEMBER_WRITE(setString, const QString &, "string")
MEMBER_WRITE(setInteger, int, "integer")
MEMBER_WRITE(setNumber, double, "number")
MEMBER_WRITE(setBool, bool, "bool")
MEMBER_WRITE(setHIntent, const HSharedPtr &, "hintent")
MEMBER_WRITE(setHIntentList, const HIntentList &, "hintentlist")
#undef MEMBER_WRITE

// ---------------------------------------------------------------------------
// Whole data sets

// The root and settings whole writes: local first (no etag, so the guard
// cannot refuse), then the controller without the bookkeeping members.
template <typename Record, typename Local, typename Remote>
int CVANTISMetadataInterface::writeToolDataSet(Record &record, const QString &localName, const char *failure,
                                               Local local, Remote remote) {
  // Writing locally first matters for a missing provider too: the registration in
  // withReRegistration reads the local copies, so it already carries this record. The result of
  // this step is not examined.
  local(record);
  removeBookkeeping(record);
  QString etag;
  const int result = withReRegistration([&remote, &record, &etag] {
    etag.clear();
    return remote(record, etag);
  });
  if (result != 0) {
    VLOG_ERROR(QString::fromLatin1(failure));
    // The caller receives the result of storing the mark, not the controller's. If the controller
    // answers 5 and the mark is stored, 0 is returned, and the next synchronisation finds the copy
    // marked unsent and pushes it.
    return m_localStore.setBool(localName, kWriteSyncedMember, false, QString(), false);
  }
  // Reached after the controller accepted the record. The 0 below does not depend on whether the
  // etag was empty, unchanged or new.
  updateETAGonDB(localName, etag);
  return 0;
}

int CVANTISMetadataInterface::setQORVAToolsNS(CQORVAToolsNS record) {
  return writeToolDataSet(
      record, vantis::settings::kRootDataSet, "Unable to set QORVA Tools in RIS",
      [this](const CQORVAToolsNS &r) { m_localStore.setQORVAToolsNS(r, std::nullopt, false); },
      [this](const CQORVAToolsNS &r, QString &etag) { return m_controllerStore.setQORVAToolsNS(r, etag); });
}

int CVANTISMetadataInterface::setQORVAToolsSettingsNS(CQORVAToolsSettingsNS record) {
  return writeToolDataSet(
      record, vantis::settings::kSettingsDataSet, "Unable to set QORVA Tools Settings in RIS",
      [this](const CQORVAToolsSettingsNS &r) {
        m_localStore.setQORVAToolsSettingsNS(r, std::nullopt, false);
      },
      [this](const CQORVAToolsSettingsNS &r, QString &etag) {
        return m_controllerStore.setQORVAToolsSettingsNS(r, etag);
      });
}

int CVANTISMetadataInterface::setQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS record) {
  // The local copy goes first, so a re-registration that builds on the local copies sends the new
  // inventory. If the controller refuses it, the local copy keeps it without a mark, and the next
  // synchronisation that can read the controller's inventory replaces it.
  m_localStore.setQORVAToolsSystemInventoryNS(record);
  QString etag;
  const int result = withReRegistration(
      [this, &record, &etag] { return m_controllerStore.setQORVAToolsSystemInventoryNS(record, etag); });
  if (result != 0) VLOG_ERROR(QStringLiteral("Unable to set QORVA Tools System Inventory in RIS"));
  return result;
}

int CVANTISMetadataInterface::setTaskSettingsNS(CTaskSettingsNS record) {
  QString etag;
  // No local step follows, as the task settings are read from the controller; its result is the
  // whole answer.
  const int result = withReRegistration(
      [this, &record, &etag] { return m_controllerStore.setTaskSettingsNS(record, etag); });
  if (result != 0) VLOG_ERROR(QStringLiteral("Unable to set QORVA Task settings in RIS"));
  return result;
}

int CVANTISMetadataInterface::setTOLVTaskSettingsNS(CTOLVTaskSettingsNS record) {
  QString etag;
  // Called without withReRegistration, so 72 or 20 goes straight back to the caller. A
  // registration passes on the root, the settings and the inventory, not this data set.
  const int result = m_controllerStore.setTOLVTaskSettingsNS(record, etag);
  if (result != 0) VLOG_ERROR(QStringLiteral("Unable to set TOLV task settings in RIS"));
  return result;
}

int CVANTISMetadataInterface::setOperatingSystemSettingsNS(COperatingSystemSettingsNS &record) {
  // The controller is not called. A later manager synchronisation that obtains an etag writes the
  // controller's copy over this one, past the guard if need be.
  return m_localStore.setOperatingSystemSettingsNS(record, std::nullopt, false);
}

// The store's result is not passed on here or in the next two getters;
// getQORVAToolsSystemInventoryNS below does return it.
CQORVAToolsNS CVANTISMetadataInterface::getQORVAToolsNS() const {
  CQORVAToolsNS record;
  m_localStore.getQORVAToolsNS(record);
  return record;
}

CQORVAToolsSettingsNS CVANTISMetadataInterface::getQORVAToolsSettingsNS() const {
  CQORVAToolsSettingsNS record;
  m_localStore.getQORVAToolsSettingsNS(record);
  return record;
}

COperatingSystemSettingsNS CVANTISMetadataInterface::getOperatingSystemSettingsNS() const {
  COperatingSystemSettingsNS record;
  m_localStore.getOperatingSystemSettingsNS(record);
  return record;
}

int CVANTISMetadataInterface::getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &record) {
  return m_localStore.getQORVAToolsSystemInventoryNS(record);
}

CTaskSettingsNS CVANTISMetadataInterface::getTaskSettingsNS() {
  CTaskSettingsNS record;
  QString etag;
  // The etag is discarded because there is no local copy to keep it with.
  m_controllerStore.getTaskSettingsNS(record, etag);
  return record;
}

CTOLVTaskSettingsNS CVANTISMetadataInterface::getTOLVTaskSettingsNS() {
  CTOLVTaskSettingsNS record;
  QString etag;
  m_controllerStore.getTOLVTaskSettingsNS(record, etag);
  return record;
}

// ---------------------------------------------------------------------------
// Special writes

void CVANTISMetadataInterface::setScheduleState(int state) {
  // Local first, so that a re-registration sends settings that already hold the new state. The
  // controller's result is not reported; the etag alone decides whether the bookkeeping moves.
  m_localStore.setScheduleState(state);
  QString etag;
  withReRegistration([this, state, &etag] { return m_controllerStore.setScheduleState(state, etag); });
  updateETAGonDB(vantis::settings::kSettingsDataSet, etag);
}

int CVANTISMetadataInterface::SetAdditionalMessageID(const QString &messageId, const QString &arguments,
                                                     bool split) {
  // Same order as setScheduleState, but the controller call yields no etag, so the settings copy's
  // stored etag stays as it was. The caller gets the controller's result.
  m_localStore.SetAdditionalMessageID(messageId, arguments, split);
  return withReRegistration([this, &messageId, &arguments, split] {
    return m_controllerStore.SetAdditionalMessageID(messageId, arguments, split);
  });
}

void CVANTISMetadataInterface::setLastOperationTime() {
  QString etag;
  // Here the controller comes first: a re-registration sends the root copy with its old time, and
  // the repeated call then sets the new one. No time is passed to either store, so each supplies
  // its own.
  withReRegistration([this, &etag] { return m_controllerStore.setLastOperationTime(etag); });
  updateETAGonDB(vantis::settings::kRootDataSet, etag);
  m_localStore.setLastOperationTime();
}

int CVANTISMetadataInterface::setOperationRequestor() {
  QString etag;
  const int result =
      withReRegistration([this, &etag] { return m_controllerStore.setOperationRequestor(etag); });
  if (result != 0) VLOG_ERROR(QStringLiteral("Unable to set Operation Requestor in VANTIS NS RIS"));
  // The flag follows the rule of writeMember: true needs both an accepted call and no older unsent
  // change in the root copy. The local store's result is returned, so a refusal by the controller
  // shows up in the log and in this flag.
  return m_localStore.setOperationRequestor(
      etag, result == 0 && !holdsUnsentChanges(vantis::settings::kRootDataSet));
}

int CVANTISMetadataInterface::clearNonOstrelMode() {
  QString etag;
  // No registration is attempted here. A refusal marks the settings unsent instead, which makes
  // the next synchronisation push the local copy rather than take the controller's.
  if (m_controllerStore.clearNonOstrelMode(etag) != 0)
    markWriteSynced(vantis::settings::kSettingsDataSet, false);
  return m_localStore.clearNonOstrelMode();
}

int CVANTISMetadataInterface::clearQORVAToolsSystemInventoryNS() {
  // The host copy first: one that cannot be cleared (a full disk) leaves
  // both copies as they were, so that the next sync does not take an empty
  // inventory over the staged one.
  if (!m_localStore.clearQORVAToolsSystemInventoryNS()) return 1;
  // The two stores report success differently: the local clear returns true, the controller's
  // returns 0. From here on a failure is logged and the caller still gets 0.
  if (m_controllerStore.clearQORVAToolsSystemInventoryNS() != 0)
    VLOG_ERROR(QStringLiteral("Unable to clear System Inventory in RIS"));
  return 0;
}

// ---------------------------------------------------------------------------
// Bookkeeping and cache control

void CVANTISMetadataInterface::updateETAGonDB(const QString &localName, const QString &etag) {
  // Without an etag nothing is touched, neither the stored etag nor the mark, so callers may come
  // here after a failed controller call that left it empty.
  if (etag.isEmpty()) {
    VLOG_ERROR(QStringLiteral("The ETAG value is Empty, not updated on DB"));
    return;
  }
  // An equal etag returns before the mark is considered. With "A" stored, a second "A" changes
  // nothing, while "B" is stored and raises the mark unless the copy holds unsent changes.
  if (m_localStore.getString(localName, kEtagMember) == etag) {
    VLOG_INFO(QStringLiteral("The ETAG value has not changed, not updated on DB"));
    return;
  }
  // A new etag says the controller's copy moved on, not that it holds the
  // local copy's unsent changes.
  if (!holdsUnsentChanges(localName)) markWriteSynced(localName, true);
  // The etag is stored even when the mark stays false; the two are kept independently.
  m_localStore.setString(localName, kEtagMember, etag, QString(), false);
}

int CVANTISMetadataInterface::initialize(const QString &ns) {
  const QString localName = convertNStoDBname(ns);
  // The local copy is set up before the controller is asked, because updateETAGonDB below reads
  // and writes it.
  m_localStore.initialize(localName);
  QString etag;
  const int result = m_controllerStore.initialize(ns, etag, false);
  if (result != 0) VLOG_ERROR(QStringLiteral("Unable to initialize RIS for %1").arg(ns));
  updateETAGonDB(localName, etag);
  return result;
}

void CVANTISMetadataInterface::unInitialize(const QString &ns) {
  m_localStore.unInitialize(convertNStoDBname(ns));
  m_controllerStore.unInitialize(ns);
}

// ---------------------------------------------------------------------------
// Schedule, update mode and single values

QString CVANTISMetadataInterface::getScheduleOption() const {
  return m_localStore.getScheduleOption();
}
int CVANTISMetadataInterface::getScheduleState() const {
  return m_localStore.getScheduleState();
}
bool CVANTISMetadataInterface::isScheduleRequest() const {
  return m_localStore.isScheduleRequest();
}
QString CVANTISMetadataInterface::getScheduleStatus() const {
  return m_localStore.getScheduleStatus();
}

QString CVANTISMetadataInterface::getScheduleTime() const {
  const QString time = m_localStore.getScheduleTime();
  // An empty time is logged and still returned, so callers must test for it.
  if (time.isEmpty()) VLOG_ERROR(QStringLiteral("Unable to read scheduled date-time from DB"));
  return time;
}

QString CVANTISMetadataInterface::getScheduleStateString(int state) {
  return CJSONInterface::getScheduleStateString(state);
}

QStringList CVANTISMetadataInterface::getAddMsgIDStrList(const HIntentList &records) {
  return CJSONInterface::getAddMsgIDStrList(records);
}

int CVANTISMetadataInterface::checkUpdateMode() {
  const int mode = m_controllerStore.checkUpdateMode();
  // The value 1 is the one treated as a failed check; it is returned like a mode, and the caller
  // has to tell it apart.
  if (mode == 1) VLOG_ERROR(QStringLiteral("Unable to check update mode from RIS"));
  return mode;
}

int CVANTISMetadataInterface::getUpdateMode() const {
  return m_controllerStore.getUpdateMode();
}
bool CVANTISMetadataInterface::isBxoTaskQueueNonEmpty() const {
  return m_controllerStore.isBxoTaskQueueNonEmpty();
}
bool CVANTISMetadataInterface::isOstrelMode() const {
  return m_controllerStore.isOstrelMode();
}
bool CVANTISMetadataInterface::checkOSSettingsExists() const {
  return m_localStore.checkOSSettingsExists();
}

QString CVANTISMetadataInterface::getOperationMode() {
  QString mode;
  // The result is dropped; mode stays empty unless the store fills it in.
  m_controllerStore.getOperationMode(mode);
  VLOG_INFO(QStringLiteral("operation mode: %1").arg(mode));
  return mode;
}

QString CVANTISMetadataInterface::getBxoCurrentTime() {
  QString etag;
  const QString time = m_controllerStore.getBxoCurrentTime(etag);
  if (time.isEmpty()) VLOG_ERROR(QStringLiteral("Unable to query current Bxo time from DB"));
  return time;
}

int CVANTISMetadataInterface::getBxoFirmwareVersion(int &generation, float &version, bool flag) {
  QString message;
  // The caller's generation and version are handed on by reference, while the message text is
  // discarded.
  return m_controllerStore.getBxoFirmwareVersion(generation, version, message, flag);
}

// ---------------------------------------------------------------------------
// Forwarders

int CVANTISMetadataInterface::syncTaskSettingsFromTOLV() {
  return m_controllerStore.syncTaskSettingsFromTOLV();
}
int CVANTISMetadataInterface::syncTaskSettingsToTOLV(int taskIndex) {
  return m_controllerStore.syncTaskSettingsToTOLV(taskIndex);
}
int CVANTISMetadataInterface::validateTOLVNameSpace() {
  return m_controllerStore.validateTOLVNameSpace();
}

int CVANTISMetadataInterface::BxoversionAndFNLcheck() {
  QString message;
  // The REST client is reached through the controller store, so copies of the facade use the same
  // one. The message is dropped and the code alone returned.
  return m_controllerStore.restClient().BxoversionAndFNLcheck(message);
}

void CVANTISMetadataInterface::setBxoCredentials(const QString &user, const QString &password) {
  m_controllerStore.restClient().setBxoCredentials(user, password);
}

int CVANTISMetadataInterface::saveBxoCredentials(const QString &user, const QString &password) {
  return m_controllerStore.restClient().saveBxoCredentials(user, password);
}

int CVANTISMetadataInterface::gatherOfflineLogs(const QString &workingDirectory, const QString &prefix) {
  return m_controllerStore.gatherOfflineLogs(workingDirectory, prefix);
}
int CVANTISMetadataInterface::writeGatherlogsToBlob(long long count, const QString &workingDirectory,
                                                    const QString &archivePath, const QStringList &existingKeys) {
  return m_controllerStore.writeGatherlogsToBlob(count, workingDirectory, archivePath, existingKeys);
}
int CVANTISMetadataInterface::revertBlobWrite() {
  // Nothing from this call is passed on; the facade answers 0 regardless.
  m_controllerStore.revertBlobWrite();
  return 0;
}
int CVANTISMetadataInterface::readBxoCredentials() {
  return m_controllerStore.restClient().readBxoCredentials();
}
int CVANTISMetadataInterface::removeBxoCredentials() {
  return m_controllerStore.restClient().removeBxoCredentials();
}
