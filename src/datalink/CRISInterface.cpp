/*
 * Keeps local copies of the controller's data sets and offers reads and writes of single members
 * by data set name. A typed call first goes through initialize, which fetches a data set through
 * CRISAdapter when its flag says it is not loaded; reads are then answered from the copy. The
 * typed setters change the copy first and then send it, because the adapter takes the value to
 * send from the cached record. unInitialize or force makes the next initialize fetch again, and
 * syncFromRIS uses this to refresh several data sets in order. The records and their flags are the
 * state that all these methods share.
 */
#include "CRISInterface.h"

#include <QDateTime>

#include <cmath>
#include <stdexcept>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"

#define RISILOG(type, message) DATALINK_LOG("src/risinterface", CLogger::type, message)

namespace {

// The clock is asked up to three times with ten seconds between tries, so a controller that never
// answers holds getBxoCurrentTime for at least 20 seconds.
const int kClockTries = 3;
const int kClockRetrySleepMs = 10000;

}  // namespace

// Only a reference to the adapter is kept, so the adapter must outlive this object.
CRISInterface::CRISInterface(CRISAdapter &risAdapter, bool specialEnvironment)
    : m_specialEnvironment(specialEnvironment), m_risAdapter(risAdapter) {}

CRISInterface::~CRISInterface() = default;

// The cast to const selects the other overload; without it this method would call itself without
// end. Taking the const away again is allowed because the object itself is not const here.
CHIntent *CRISInterface::cachedRecord(const QString &dataSetName) {
  return const_cast<CHIntent *>(static_cast<const CRISInterface *>(this)->cachedRecord(dataSetName));
}

// Ties a data set name to its record; an unknown name gives null, which callers have to handle. A
// new data set needs an entry here and in initialize and writeMember, and in unInitialize if it is
// to be read again on request.
const CHIntent *CRISInterface::cachedRecord(const QString &dataSetName) const {
  if (dataSetName == QORVATOOLS_NS) return &m_qorvaToolsNS;
  if (dataSetName == QORVATOOLS_SETTINGS_NS) return &m_qorvaToolsSettingsNS;
  if (dataSetName == QORVATOOLS_SYSTEM_INVENTORY_NS) return &m_qorvaToolsSystemInventoryNS;
  if (dataSetName == OS_SETTINGS_NS) return &m_operatingSystemSettingsNS;
  if (dataSetName == QORVATOOLS_TASKSETTINGS_NS) return &m_taskSettingsNS;
  if (dataSetName == OS_TOLVTASKSETTINGS_NS) return &m_tolvTaskSettingsNS;
  if (dataSetName == BXO_TASK_QUEUE) return &m_bxoTaskQueueNS;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Loading

RetCode CRISInterface::loadFailure(RetCode result) {
  // A missing provider or data set is the registration's to mend, not a
  // controller that cannot be used.
  if (result != rc::kItemNotFound && result != rc::kNeverWritten)
    m_risAdapter.BxoversionAndFNLcheckMessaging();
  // The code goes back unchanged, so load can return this call directly.
  return result;
}

// The queue has no loaded flag, so each call asks the adapter again. After a failed read the
// earlier queue stays in place.
RetCode CRISInterface::readTaskQueue(QString &etag) { return m_risAdapter.getBXOTaskQueueNS(m_bxoTaskQueueNS, etag); }

// A data set that answers with no content is created by its initial write.
// When that fails too, the data set is still missing, and the caller is told
// so (20), so that it registers the provider again with whole content.
template <class Read, class Create>
RetCode CRISInterface::load(bool &loaded, Read read, Create create) {
  // A read giving 0 marks the data set as loaded. If it gives kNeverWritten, create runs, and its
  // success counts as loaded too, with the record as create left it. If create fails, its own code
  // is replaced by kNeverWritten. The flag is only set here, not cleared, on any path.
  RetCode result = read();
  if (result == rc::kNeverWritten && create() != 0) return loadFailure(rc::kNeverWritten);
  if (result == rc::kNeverWritten) result = 0;
  if (result != 0) return loadFailure(result);
  loaded = true;
  return 0;
}

// Each test joins a name with its flag. For a data set that is already loaded, without force, none
// of them holds and the method falls through to the final 0 without a request, leaving etag as the
// caller passed it.
RetCode CRISInterface::initialize(const QString &dataSetName, QString &etag, bool force) {
  CRISAdapter &rest = m_risAdapter;
  if ((force || !m_qorvaToolsNSLoaded) && dataSetName == QORVATOOLS_NS)
    return load(m_qorvaToolsNSLoaded, [&] { return rest.getQORVAToolsNS(m_qorvaToolsNS, etag); },
                [&] { return rest.initQORVAToolsNS(m_qorvaToolsNS, etag); });
  if ((force || !m_settingsNSLoaded) && dataSetName == QORVATOOLS_SETTINGS_NS)
    return load(m_settingsNSLoaded, [&] { return rest.getQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, etag); },
                [&] { return rest.initQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, etag); });
  if ((force || !m_taskSettingsNSLoaded) && dataSetName == QORVATOOLS_TASKSETTINGS_NS) {
    // The infrastructure manager's tasks are taken over first; no content is
    // a failure here, the task settings are made at registration.
    syncTaskSettingsFromTOLV();
    // This create step makes nothing and returns 20, so load takes its failure path and reports
    // kNeverWritten.
    return load(m_taskSettingsNSLoaded, [&] { return rest.getTaskSettingsNS(m_taskSettingsNS, etag); },
                [] { return RetCode(20); });
  }
  if ((force || !m_systemInventoryNSLoaded) && dataSetName == QORVATOOLS_SYSTEM_INVENTORY_NS)
    return load(m_systemInventoryNSLoaded,
                [&] { return rest.getQORVAToolsSystemInventoryNS(m_qorvaToolsSystemInventoryNS, etag); },
                [&] { return rest.initQORVAToolsSystemInventoryNS(m_qorvaToolsSystemInventoryNS, etag); });
  // A read that failed is made again at the next use.
  if ((force || !m_osSettingsNSExists) && dataSetName == OS_SETTINGS_NS) {
    // This read does not go through load: there is no initial write and no call of
    // BxoversionAndFNLcheckMessaging, and the adapter's code goes back as it is.
    const RetCode result = rest.getOperatingSystemSettingsNS(m_operatingSystemSettingsNS, etag);
    // Two flags keep two facts: that a read was attempted, and that it succeeded. Only the second
    // one stops further reads.
    m_osSettingsNSRead = true;
    m_osSettingsNSExists = result == 0;
    return result;
  }
  if ((force || !m_tolvTaskSettingsNSLoaded) && dataSetName == OS_TOLVTASKSETTINGS_NS) {
    const RetCode result = rest.getTOLVTaskSettingsNS(m_tolvTaskSettingsNS, etag);
    // The flag is set on success only, so a failed read is repeated at the next use.
    if (result == 0) m_tolvTaskSettingsNSLoaded = true;
    return result;
  }
  // With force, every name that no data set above took reads the queue.
  if (dataSetName == BXO_TASK_QUEUE || force) return rest.isSerak10OrHigher() ? readTaskQueue(etag) : 0;
  return 0;
}

// Only flags are cleared; the record keeps its old content until the next initialize. Names other
// than these four are ignored, so the task settings, for instance, stay loaded.
void CRISInterface::unInitialize(const QString &dataSetName) {
  if (dataSetName == QORVATOOLS_NS) {
    m_qorvaToolsNSLoaded = false;
  } else if (dataSetName == QORVATOOLS_SETTINGS_NS) {
    m_settingsNSLoaded = false;
  } else if (dataSetName == QORVATOOLS_SYSTEM_INVENTORY_NS) {
    m_systemInventoryNSLoaded = false;
  } else if (dataSetName == OS_SETTINGS_NS) {
    m_osSettingsNSRead = false;
    // This is the flag that initialize tests; clearing only the one above would not bring about a
    // new read.
    m_osSettingsNSExists = false;
  }
}

// Hands out a copy, so callers cannot replace members of the cache through it. An unknown name
// gives an empty record instead of a null pointer.
CHIntent CRISInterface::selectNSObject(const QString &dataSetName) const {
  const CHIntent *record = cachedRecord(dataSetName);
  return record == nullptr ? CHIntent() : CHIntent(*record);
}

// False means either that the member is absent or that the data set could not be loaded.
bool CRISInterface::hasMember(const QString &dataSetName, const QString &member, QString &etag) {
  if (initialize(dataSetName, etag, false) != 0) return false;
  return selectNSObject(dataSetName).hasMember(member);
}

// ---------------------------------------------------------------------------
// Typed reads

void CRISInterface::verifyType(const CHIntent &record, const QString &member, int expectedType) {
  // The type is checked before the value is fetched, so that a member of another kind raises an
  // error instead of being converted by a getter.
  if (member.isEmpty())
    throw std::runtime_error(QStringLiteral("Field %1 is missing while reading from Bxo").arg(member).toLatin1().toStdString());
  if (record.type(member) != expectedType)
    throw std::runtime_error(
        QStringLiteral("Type mismatch when reading field %1 from Bxo").arg(member).toLatin1().toStdString());
}

template <class T, class Getter>
T CRISInterface::typedRead(const QString &dataSetName, const QString &member, QString &etag, int type, T failure,
                           Getter get) {
  // There are two ways to fail: a data set that cannot be loaded returns the failure value
  // quietly, while a wrong type or a missing member throws std::runtime_error. Callers of the
  // typed getters must be ready for both.
  if (initialize(dataSetName, etag, false) != 0) return failure;
  const CHIntent record = selectNSObject(dataSetName);
  verifyType(record, member, type);
  bool found = false;
  const T value = get(record, member, found);
  if (!found)
    throw std::runtime_error(
        QStringLiteral("Unable to read %1 from %2 name space").arg(member, dataSetName).toUtf8().toStdString());
  return value;
}

// Whole numbers are expected as LongLong in the record, so the check and the getter use that type;
// the value must fit an int to come back unchanged. A result of 0 can also mean that the load
// failed.
int CRISInterface::getInteger(const QString &dataSetName, const QString &member, QString &etag) {
  return typedRead<int>(dataSetName, member, etag, QMetaType::LongLong, 0,
                        [](const CHIntent &r, const QString &m, bool &found) {
                          return static_cast<int>(r.gll(m, found));
                        });
}

QString CRISInterface::getString(const QString &dataSetName, const QString &member, QString &etag) {
  return typedRead<QString>(dataSetName, member, etag, QMetaType::QString, QString(),
                            [](const CHIntent &r, const QString &m, bool &found) { return r.gs(m, found); });
}

// The member has to be held as Double. One held as LongLong throws, even though its value could be
// expressed as a double.
double CRISInterface::getNumber(const QString &dataSetName, const QString &member, QString &etag) {
  return typedRead<double>(dataSetName, member, etag, QMetaType::Double, 0.0,
                           [](const CHIntent &r, const QString &m, bool &found) { return r.gd(m, found); });
}

// False is also the answer when the data set could not be loaded.
bool CRISInterface::getBool(const QString &dataSetName, const QString &member, QString &etag) {
  return typedRead<bool>(dataSetName, member, etag, QMetaType::Bool, false,
                         [](const CHIntent &r, const QString &m, bool &found) { return r.gb(m, found); });
}

// Unlike the typed reads above, this one does not throw: a failed load and a missing member both
// give a null pointer, so the result must be tested before use.
HSharedPtr CRISInterface::getHIntent(const QString &dataSetName, const QString &member, QString &etag) {
  if (initialize(dataSetName, etag, false) != 0) return HSharedPtr();
  bool found = false;
  const HSharedPtr value = selectNSObject(dataSetName).gh(member, found);
  return found ? value : HSharedPtr();
}

// A failed load gives an empty list, and found is not passed on, so the caller cannot tell a
// missing member from the list alone. getStringList behaves the same way.
HIntentList CRISInterface::getHIntentList(const QString &dataSetName, const QString &member, QString &etag) {
  if (initialize(dataSetName, etag, false) != 0) return HIntentList();
  bool found = false;
  return selectNSObject(dataSetName).ghl(member, found);
}

QStringList CRISInterface::getStringList(const QString &dataSetName, const QString &member, QString &etag) {
  if (initialize(dataSetName, etag, false) != 0) return QStringList();
  bool found = false;
  return selectNSObject(dataSetName).gsl(member, found);
}

// ---------------------------------------------------------------------------
// Typed writes

RetCode CRISInterface::writeMember(const QString &dataSetName, const QString &member, int kind, QString &etag) {
  // Sends what the cached record holds now, so the record must be changed before this is called.
  // Four data sets are patched with the one member. The inventory is PUT whole and the
  // OS_TOLVTASKSETTINGS_NS record is patched whole, so for these two member and kind play no part.
  if (dataSetName == QORVATOOLS_NS) return m_risAdapter.patchQORVAToolsNS(m_qorvaToolsNS, member, kind, etag);
  if (dataSetName == QORVATOOLS_SETTINGS_NS)
    return m_risAdapter.patchQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, member, kind, etag);
  if (dataSetName == OS_SETTINGS_NS)
    return m_risAdapter.patchOperatingSystemSettingsNS(m_operatingSystemSettingsNS, member, kind, etag);
  if (dataSetName == QORVATOOLS_TASKSETTINGS_NS)
    return m_risAdapter.patchTaskSettingsNS(m_taskSettingsNS, member, kind, etag);
  if (dataSetName == QORVATOOLS_SYSTEM_INVENTORY_NS)
    return m_risAdapter.putQORVAToolsSystemInventoryNS(m_qorvaToolsSystemInventoryNS, etag);
  if (dataSetName == OS_TOLVTASKSETTINGS_NS) return m_risAdapter.patchTOLVTaskSettingsNS(m_tolvTaskSettingsNS, etag);
  return 0;
}

// The cache must never claim a value that the controller did not receive:
// a later write of the same value would be skipped as unchanged and lost.
template <class T>
RetCode CRISInterface::setAndWrite(CHIntent &record, const QString &dataSetName, const QString &member,
                                   const T &value, int kind, QString &etag) {
  // The whole record is saved, not just the member, because the member may be removed below and a
  // refused or failed write has to bring it back.
  const CHIntent previous(record);
  // The record refuses a value of another kind than the member holds (the
  // controller's [] reads as a text list, its null as a text); the caller's
  // kind wins. Sending the unchanged member would report a write that did
  // not happen, so a value that cannot be stored (a null record) sends
  // nothing.
  if (!record.amm(member, value) && !(record.removeMember(member) && record.amm(member, value))) {
    record = previous;
    RISILOG(ERROR, QStringLiteral("Unable to set %1 in %2 name space").arg(member, dataSetName));
    return 1;
  }
  // Must come after the record is changed, since the adapter copies the member out of that record
  // to build the body.
  const RetCode result = writeMember(dataSetName, member, kind, etag);
  if (result != 0) record = previous;
  return result;
}

// Null has two meanings that loaded tells apart: a nonzero code is a failed load, while 0 marks a
// name without a writable record, such as the task queue. The setters return loaded in both cases
// and send nothing.
CHIntent *CRISInterface::writableRecord(const QString &dataSetName, QString &etag, RetCode &loaded) {
  loaded = initialize(dataSetName, etag, false);
  if (loaded != 0 || dataSetName == BXO_TASK_QUEUE) return nullptr;
  return cachedRecord(dataSetName);
}

RetCode CRISInterface::setString(const QString &dataSetName, const QString &member, const QString &value,
                                 QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  bool found = false;
  // The null test has to come first, as it guards the access after it. An unchanged value returns
  // 0 without a request, because a record is handed out only when loaded is 0.
  if (record == nullptr || record->gs(member, found) == value) return loaded;
  return setAndWrite(*record, dataSetName, member, value, MEMBER_STRING, etag);
}

RetCode CRISInterface::setInteger(const QString &dataSetName, const QString &member, int value, QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  bool found = false;
  if (record == nullptr || static_cast<int>(record->gll(member, found)) == value) return loaded;
  return setAndWrite(*record, dataSetName, member, value, MEMBER_INT, etag);
}

RetCode CRISInterface::setNumber(const QString &dataSetName, const QString &member, double value, QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  bool found = false;
  if (record == nullptr || record->gd(member, found) == value) return loaded;  // a NaN never equals
  return setAndWrite(*record, dataSetName, member, value, MEMBER_DOUBLE, etag);
}

RetCode CRISInterface::setBool(const QString &dataSetName, const QString &member, bool value, QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  bool found = false;
  if (record == nullptr || record->gb(member, found) == value) return loaded;
  return setAndWrite(*record, dataSetName, member, value, MEMBER_BOOL, etag);
}

// There is no comparison with the old value as in the setters above, so each call with a writable
// record that accepts the value sends a request.
RetCode CRISInterface::setHIntent(const QString &dataSetName, const QString &member, const HSharedPtr &value,
                                  QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  if (record == nullptr) return loaded;
  return setAndWrite(*record, dataSetName, member, value, MEMBER_HINTENT, etag);
}

RetCode CRISInterface::setHIntentList(const QString &dataSetName, const QString &member, const HIntentList &value,
                                      QString &etag) {
  RetCode loaded = 0;
  CHIntent *record = writableRecord(dataSetName, etag, loaded);
  if (record == nullptr) return loaded;
  // An empty JSON array has no element kind and reads as a text list; a
  // record list must be able to take its place (a failed write restores it).
  bool found = false;
  if (record->type(member) == QMetaType::QStringList && record->gsl(member, found).isEmpty())
    record->removeMember(member);
  return setAndWrite(*record, dataSetName, member, value, MEMBER_HINTENT_LIST, etag);
}

RetCode CRISInterface::setLastOperationTime(QString &etag) {
  // ISODate has whole seconds. Two calls within the same second produce the same text, and
  // setString then skips the second write and still returns 0.
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  const RetCode result = setString(QORVATOOLS_NS, QStringLiteral("LastOperationTime"), now, etag);
  if (result != 0)
    RISILOG(WARN, QStringLiteral("Setting Last Operation Time is failed"));
  else
    RISILOG(INFO, QStringLiteral("Last Operation Time is set to %1").arg(now));
  return result;
}

// ---------------------------------------------------------------------------
// Whole data sets

RetCode CRISInterface::setQORVAToolsNS(CQORVAToolsNS record, QString &etag) {
  // The loaded flag is not touched, so a data set that was not loaded before is still read from
  // the controller at the next use, which refreshes this record. The same holds for the four
  // setters below.
  m_qorvaToolsNS = record;
  return m_risAdapter.putQORVAToolsNS(m_qorvaToolsNS, etag);
}

RetCode CRISInterface::setQORVAToolsSettingsNS(CQORVAToolsSettingsNS record, QString &etag) {
  m_qorvaToolsSettingsNS = record;
  return m_risAdapter.putQORVAToolsSettingsNS(m_qorvaToolsSettingsNS, etag);
}

RetCode CRISInterface::setQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS record, QString &etag) {
  m_qorvaToolsSystemInventoryNS = record;
  return m_risAdapter.putQORVAToolsSystemInventoryNS(m_qorvaToolsSystemInventoryNS, etag);
}

RetCode CRISInterface::setTaskSettingsNS(CTaskSettingsNS record, QString &etag) {
  m_taskSettingsNS = record;
  return m_risAdapter.putTaskSettingsNS(m_taskSettingsNS, etag);
}

RetCode CRISInterface::setTOLVTaskSettingsNS(CTOLVTaskSettingsNS record, QString &etag) {
  m_tolvTaskSettingsNS = record;
  // This one sends a PATCH, while the other whole-record setters send a PUT.
  return m_risAdapter.patchTOLVTaskSettingsNS(m_tolvTaskSettingsNS, etag);
}

// The record is filled from the cache even when the load failed, so the returned code must be
// checked before the content is used. The four getters after this one do the same.
RetCode CRISInterface::getQORVAToolsNS(CQORVAToolsNS &record, QString &etag, bool force) {
  const RetCode result = initialize(QORVATOOLS_NS, etag, force);
  record = m_qorvaToolsNS;
  return result;
}

RetCode CRISInterface::getQORVAToolsSettingsNS(CQORVAToolsSettingsNS &record, QString &etag, bool force) {
  const RetCode result = initialize(QORVATOOLS_SETTINGS_NS, etag, force);
  record = m_qorvaToolsSettingsNS;
  return result;
}

RetCode CRISInterface::getOperatingSystemSettingsNS(COperatingSystemSettingsNS &record, QString &etag, bool force) {
  const RetCode result = initialize(OS_SETTINGS_NS, etag, force);
  record = m_operatingSystemSettingsNS;
  return result;
}

// There is no force here, and unInitialize does not know this data set, so once loaded it is
// answered from the cache.
RetCode CRISInterface::getTOLVTaskSettingsNS(CTOLVTaskSettingsNS &record, QString &etag) {
  const RetCode result = initialize(OS_TOLVTASKSETTINGS_NS, etag, false);
  record = m_tolvTaskSettingsNS;
  return result;
}

RetCode CRISInterface::getTaskSettingsNS(CTaskSettingsNS &record, QString &etag) {
  const RetCode result = initialize(QORVATOOLS_TASKSETTINGS_NS, etag, false);
  record = m_taskSettingsNS;
  return result;
}

RetCode CRISInterface::getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &record, QString &etag,
                                                      bool force) {
  initialize(QORVATOOLS_SYSTEM_INVENTORY_NS, etag, force);
  // The loaded flag decides here, not the code of initialize, so a caller gets 1 for a data set
  // that is not loaded, whatever the cause. The record is left untouched in that case.
  if (!m_systemInventoryNSLoaded) return 1;
  record = m_qorvaToolsSystemInventoryNS;
  RISILOG(INFO, QStringLiteral("Reading from the System Inventory RIS"));
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  return 0;
}

// Sends an empty record in place of the stored inventory. This works because the adapter does not
// check an inventory for validity before the PUT.
RetCode CRISInterface::clearQORVAToolsSystemInventoryNS() {
  m_qorvaToolsSystemInventoryNS = CQORVAToolsSystemInventoryNS();
  QString etag;
  return m_risAdapter.putQORVAToolsSystemInventoryNS(m_qorvaToolsSystemInventoryNS, etag);
}

RetCode CRISInterface::syncFromRIS(bool toolAndSettings, bool manager, bool taskQueue, bool requestor,
                                   QString &etag) {
  // The stages run in a fixed order: the program's own data sets, the infrastructure manager's,
  // the task queue, then the requestor. A failure in the first two stages returns at once and
  // skips the rest.
  RetCode result = 0;
  if (toolAndSettings) {
    for (const QString &name : {QORVATOOLS_NS, QORVATOOLS_SETTINGS_NS}) {
      // Clearing the flag first makes initialize read again without force. Since the read goes
      // through load, a data set without content is created on the way.
      unInitialize(name);
      result = initialize(name, etag, false);
      if (result != 0) return result;
    }
    if (m_specialEnvironment) {
      // Asks the adapter directly, past initialize, so the tasks of the infrastructure manager are
      // not taken over first and the loaded flag does not change.
      result = m_risAdapter.getTaskSettingsNS(m_taskSettingsNS, etag);
      // The code 20 means no content yet and does not stop the sync; any other failure does.
      if (result != 0 && result != 20) return result;
    }
  }
  if (manager) {
    unInitialize(OS_SETTINGS_NS);
    result = initialize(OS_SETTINGS_NS, etag, false);
    if (result != 0) return result;
    if (m_specialEnvironment) {
      result = m_risAdapter.getTOLVTaskSettingsNS(m_tolvTaskSettingsNS, etag);
      if (result != 0 && result != 20) return result;
    }
  }
  // A failed queue read does not hold back the requestor stage, but its code is what the method
  // returns.
  if (taskQueue) result = readTaskQueue(etag);
  if (requestor) {
    if (setOperationRequestor(etag) != 0) {
      RISILOG(ERROR, QStringLiteral("Failed to set the operation requestor"));
    } else {
      RISILOG(INFO, QStringLiteral("Successfully set the Operation Requestor to %1")
                        .arg(getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"), etag)));
    }
    // The time is written whether or not the requestor could be set, and neither outcome enters
    // the result.
    setLastOperationTime(etag);
  }
  return result;
}

// The code of initialize is not needed, as the flag carries the answer. After a failed read each
// call tries again, so a data set that appears later is noticed.
bool CRISInterface::checkOSSettingsExists() {
  QString etag;
  initialize(OS_SETTINGS_NS, etag, false);
  return m_osSettingsNSExists;
}

// ---------------------------------------------------------------------------
// Single values

RetCode CRISInterface::getOperationMode(QString &mode) {
  QString etag;
  const RetCode result = initialize(QORVATOOLS_SETTINGS_NS, etag, false);
  bool found = false;
  // The mode is taken from the cache whatever the load gave. A result of 0 with an empty mode can
  // therefore mean that the data set was loaded but lacks the member, while a nonzero result may
  // come with an older value.
  mode = m_qorvaToolsSettingsNS.gs(QStringLiteral("OperationMode"), found);
  if (!found) {
    RISILOG(INFO, QStringLiteral("operationMode is empty"));
    mode.clear();
  }
  return result;
}

RetCode CRISInterface::getQORVAVANTISProviderType(QString &type, QString &etag) {
  const RetCode result = initialize(QORVATOOLS_NS, etag, false);
  bool found = false;
  // The member that names the type differs between the two controller generations, so the tag is
  // chosen at each call. A missing member gives an empty type, not an error code.
  type = m_qorvaToolsNS.gs(m_risAdapter.isSerak10OrHigher() ? ODATA_TYPE : TYPE_TAG, found);
  if (!found) type.clear();
  return result;
}

QString CRISInterface::getBxoCurrentTime(QString &etag) {
  for (int attempt = 1; attempt <= kClockTries; ++attempt) {
    const QString now = m_risAdapter.getBxoTime(etag);
    if (!now.isEmpty()) {
      RISILOG(INFO, QStringLiteral("Successfully retrieved the Bxo DateTime, Current Bxo DateTime = %1.").arg(now));
      return now;
    }
    // There is no wait after the last try: tries 1 and 2 are each followed by a sleep, and try 3
    // goes straight to the error message and the empty string.
    if (attempt < kClockTries) {
      RISILOG(INFO, QStringLiteral("Try # %1 was unsuccessful to get the current Bxo DateTime, will retry after %2 "
                                   "seconds again.")
                        .arg(attempt)
                        .arg(kClockRetrySleepMs / 1000));
      CGlobal::sleep(kClockRetrySleepMs);
    }
  }
  RISILOG(ERROR, QStringLiteral("Try # %1 was unsuccessful to get the current Bxo DateTime, unable get the current "
                                "Bxo DateTime after 3 attempts.")
                     .arg(kClockTries));
  return QString();
}

// Nothing is kept on this side; the arguments and the result pass straight through to the adapter.
int CRISInterface::getBxoFirmwareVersion(int &generation, float &version, QString &message, bool flag) {
  return m_risAdapter.getBxoFirmwareVersion(generation, version, message, flag);
}
