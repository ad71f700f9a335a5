#include "CJSONInterface.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <utility>

#include "CGlobal.h"
#include "CLogger.h"
#include "LocalWriteFailures.h"
#include "settings/LocalDataSets.h"
#include "PathRoot.h"
#include "records/CSystemInventory.h"
#include "records/CTOLVData.h"
#include "records/CVANTISData.h"
#include "records/CVANTISSettingsData.h"
#include "settings/SettingsNestedRecords.h"

namespace {

using vantis::settings::kInventoryDataSet;
using vantis::settings::kManagerDataSet;
using vantis::settings::kRootDataSet;
using vantis::settings::kSettingsDataSet;

const char kDataSetFolder[] = "/etc/config/vantis";
// One lock for every data set of the folder: a write may touch two files
// (lazy creation of one inside a write of another).
const char kLockFileName[] = "datasets.lock";

const QString kIsWriteSynced = QStringLiteral("isWriteSynced");
const QString kEtag = QStringLiteral("etag");

// A record member of a data set; the settings' four nested records are
// merged field by field and other settings members store nothing. False
// only when a given record was refused (the member holds another kind).
bool storeRecordMember(CHIntent &record, const QString &ns, const QString &member, const HSharedPtr &value) {
  if (value.isNull()) return true;
  if (ns != kSettingsDataSet) return record.addModifyMember(member, value, false);
  const vantis::settings::NestedRecord *layout = vantis::settings::findSettingsNestedRecord(member);
  return layout == nullptr ||
         vantis::settings::mergeNestedRecord(record, *layout, *value, layout->missingOnMemberWrite);
}

// The data sets whose last write failed (a full disk), by file: the file
// keeps its older content, and the rest of the run reads what it wrote, as
// the controller holds it, while the file stays as the failed write left
// it. A later write that succeeds, or another writer's change of the file,
// ends the entry; a file that did not exist reads as missing, as before.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileStamp &other) const {
    return exists == other.exists && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
  }
};

struct Unwritten {
  HSharedPtr record;
  FileStamp stamp;
};

// Open UnkeptWrite scopes of this thread: a member write that fails inside
// one is not read back, since the controller did not take the value either
// and the next write that succeeds would put it in the file marked as sent.
thread_local int t_unkeptWrites = 0;

QMutex g_unwrittenMutex;
QHash<QString, Unwritten> g_unwritten;

FileStamp stampOf(const QString &path) {
  struct stat st;
  FileStamp stamp;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

HSharedPtr copyOf(const HSharedPtr &record) {
  return record.isNull() ? HSharedPtr() : HSharedPtr(record->clone());
}

HSharedPtr unwrittenRecord(const QString &name) {
  const QString path = CHIntent::jsonFilePath(name);
  QMutexLocker lock(&g_unwrittenMutex);
  const auto entry = g_unwritten.constFind(path);
  if (entry == g_unwritten.constEnd()) return HSharedPtr();
  if (!entry->stamp.exists || !(entry->stamp == stampOf(path))) {
    g_unwritten.remove(path);
    return HSharedPtr();
  }
  return copyOf(entry->record);
}

void keepUnwritten(const QString &name, const HSharedPtr &record) {
  const QString path = CHIntent::jsonFilePath(name);
  QMutexLocker lock(&g_unwrittenMutex);
  if (record.isNull())
    g_unwritten.remove(path);
  else
    g_unwritten.insert(path, {copyOf(record), stampOf(path)});
}

}  // namespace

CJSONInterface::UnkeptWrite::UnkeptWrite(bool unkept) : m_counted(unkept) {
  if (m_counted) ++t_unkeptWrites;
}

CJSONInterface::UnkeptWrite::~UnkeptWrite() {
  if (m_counted) --t_unkeptWrites;
}

CJSONInterface::CJSONInterface(bool /*firstFlag*/, bool /*secondFlag*/, CRISAdapter &restClient)
    : m_restClient(restClient) {}

CJSONInterface::~CJSONInterface() {
  if (m_lockFd != -1) ::close(m_lockFd);
}

// ---------------------------------------------------------------------------
// The folder lock

CJSONInterface::WriteLock::WriteLock(CJSONInterface &store) : m_store(store) {
  if (m_store.m_lockDepth == 0 && !m_store.lockFolder()) return;
  ++m_store.m_lockDepth;
  m_held = true;
}

CJSONInterface::WriteLock::~WriteLock() {
  if (!m_held) return;
  if (--m_store.m_lockDepth == 0) m_store.unlockFolder();
}

bool CJSONInterface::lockFolder() {
  const QString folder = vantis::rootedPath(kDataSetFolder);
  // A fresh host has no data-set folder yet; it is root-only, like the
  // files in it.
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
  }
  const QString path = QDir(folder).filePath(QLatin1String(kLockFileName));
  const QByteArray native = QFile::encodeName(path);
  m_lockFd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_lockFd == -1) {
    VLOG_ERROR(QStringLiteral("Unable to open the data-set lock file %1: %2; the data set is not changed")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  int result = 0;
  while ((result = ::flock(m_lockFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result == 0) return true;
  VLOG_ERROR(QStringLiteral("Unable to lock the data-set lock file %1: %2; the data set is not changed")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  ::close(m_lockFd);
  m_lockFd = -1;
  return false;
}

void CJSONInterface::unlockFolder() {
  if (m_lockFd == -1) return;
  // Closing the descriptor releases the lock.
  ::close(m_lockFd);
  m_lockFd = -1;
}

// ---------------------------------------------------------------------------
// Files and lazy creation

int CJSONInterface::initialize(const QString &name) {
  if (name == kRootDataSet && !m_rootInitialized) {
    m_rootInitialized = true;
    initQORVAVANTISDB();
  } else if (name == kSettingsDataSet && !m_settingsInitialized) {
    m_settingsInitialized = true;
    initQORVAVANTISSettingsDB();
  } else if (name == QLatin1String("tasksettings") && !m_taskSettingsSeen) {
    m_taskSettingsSeen = true;
  } else if (name == kInventoryDataSet && !m_inventoryInitialized) {
    m_inventoryInitialized = true;
    initSystemInventoryDB();
  } else if (name == kManagerDataSet && !m_managerInitialized) {
    m_managerInitialized = true;
    m_managerSettingsPresent = true;
    initTOLVDB();
  } else if (name == QLatin1String("tolvtasksettings") && !m_managerTaskSettingsSeen) {
    m_managerTaskSettingsSeen = true;
  }
  return 0;
}

void CJSONInterface::createFromDefaults(const QString &name, const HSharedPtr &defaults,
                                        const QString &existsMessage) {
  WriteLock lock(*this);
  m_failedCreations.insert(name);
  if (!lock.held()) return;
  if (!readRecord(name).isNull()) {
    m_failedCreations.remove(name);
    VLOG_INFO(existsMessage);
    return;
  }
  // A file that exists but gives no record (empty, or no JSON at all) is
  // replaced by the defaults as well.
  if (writeRecord(defaults, name)) m_failedCreations.remove(name);
}

void CJSONInterface::retryFailedCreations() {
  const QSet<QString> failed = std::exchange(m_failedCreations, {});
  for (const QString &name : failed) {
    VLOG_INFO(QStringLiteral("The data set file of %1 is made on its next use").arg(name));
    // The next access runs the lazy creation again, as its first did: a
    // caller that adds its own values after it (the shipped initial values)
    // still does.
    forgetInitialization(name);
  }
}

void CJSONInterface::forgetInitialization(const QString &name) {
  if (name == kRootDataSet)
    m_rootInitialized = false;
  else if (name == kSettingsDataSet)
    m_settingsInitialized = false;
  else if (name == kInventoryDataSet)
    m_inventoryInitialized = false;
  else if (name == kManagerDataSet)
    m_managerInitialized = false;
}

void CJSONInterface::initQORVAVANTISDB() {
  createFromDefaults(kRootDataSet, HSharedPtr(new CVANTISData), QStringLiteral("VANTIS DB already initialised"));
}

void CJSONInterface::initQORVAVANTISSettingsDB() {
  WriteLock lock(*this);
  if (!lock.held()) return;
  const bool creates = readRecord(kSettingsDataSet).isNull();
  const HSharedPtr defaults(new CVANTISSettingsData);
  createFromDefaults(kSettingsDataSet, defaults, QStringLiteral("VANTISSettings DB already initialised"));
  bool found = false;
  if (creates) VLOG_INFO(QStringLiteral("baseline URI: %1").arg(defaults->gs(QStringLiteral("UriBaseline"), found)));
}

void CJSONInterface::initSystemInventoryDB() {
  createFromDefaults(kInventoryDataSet, HSharedPtr(new CSystemInventory),
                     QStringLiteral("The System Inventory DB has already been initialized"));
}

void CJSONInterface::initTOLVDB() {
  createFromDefaults(kManagerDataSet, HSharedPtr(new CTOLVData), QStringLiteral("TOLV DB already initialised"));
}

void CJSONInterface::unInitialize(const QString &name) {
  forgetInitialization(name);
  if (name == kManagerDataSet) m_managerSettingsPresent = false;
  m_failedCreations.remove(name);
  WriteLock lock(*this);
  if (!lock.held()) return;
  keepUnwritten(name, HSharedPtr());
  CHIntent::deleteJsonFile(name);
}

bool CJSONInterface::clearQORVAToolsSystemInventoryNS() {
  // Replaced whole by the defaults rather than removed and made again: a
  // write that fails then leaves the old inventory, never none.
  WriteLock lock(*this);
  if (!lock.held()) return false;
  m_inventoryInitialized = true;
  return writeRecord(HSharedPtr(new CSystemInventory), kInventoryDataSet);
}

bool CJSONInterface::isNameSpaceExists(const QString &name) const {
  return !readRecord(name).isNull();
}

bool CJSONInterface::setListMember(CHIntent &record, const QString &name, const HIntentList &value) {
  if (record.addModifyMember(name, value, true)) return true;
  if (record.type(name) != QMetaType::QStringList) return false;
  record.removeMember(name);
  return record.addModifyMember(name, value, true);
}

bool CJSONInterface::setListMember(CHIntent &record, const QString &name, const QStringList &value) {
  if (record.addModifyMember(name, value)) return true;
  if (record.type(name) != CHIntent::m_hintentlist_id) return false;
  record.removeMember(name);
  return record.addModifyMember(name, value);
}

HSharedPtr CJSONInterface::readRecord(const QString &name) {
  const HSharedPtr unwritten = unwrittenRecord(name);
  if (!unwritten.isNull()) return unwritten;
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(name, found);
  return found ? record : HSharedPtr();
}

bool CJSONInterface::writeRecord(const HSharedPtr &record, const QString &name) {
  bool written = false;
  CHIntent::updateJsonFile(record, name, written);
  keepUnwritten(name, written ? HSharedPtr() : record);
  if (!written) vantis::noteWriteFailure(CHIntent::jsonFilePath(name), vantis::lastWriteError());
  return written;
}

// ---------------------------------------------------------------------------
// Member reads

bool CJSONInterface::hasMember(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  return !record.isNull() && record->hasMember(member);
}

int CJSONInterface::getInteger(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  bool found = false;
  return record.isNull() ? 0 : record->gi(member, found);
}

QString CJSONInterface::getString(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  bool found = false;
  return record.isNull() ? QString() : record->gs(member, found);
}

double CJSONInterface::getNumber(const QString &ns, const QString &member) const {
  return static_cast<double>(getInteger(ns, member));
}

bool CJSONInterface::getBool(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  bool found = false;
  return !record.isNull() && record->gb(member, found);
}

QStringList CJSONInterface::getStringList(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  bool found = false;
  return record.isNull() ? QStringList() : record->gsl(member, found);
}

HIntentList CJSONInterface::getHIntentList(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  bool found = false;
  return record.isNull() ? HIntentList() : record->ghl(member, found);
}

HSharedPtr CJSONInterface::getHIntent(const QString &ns, const QString &member) const {
  const HSharedPtr record = readRecord(ns);
  if (record.isNull()) return HSharedPtr();
  bool found = false;
  const HSharedPtr stored = record->gh(member, found);
  if (ns != kSettingsDataSet) return found ? stored : HSharedPtr();
  // The settings' nested records come as fresh records holding only their
  // known fields, filled when the stored record has the first of them.
  HSharedPtr result(new CHIntent(member));
  const vantis::settings::NestedRecord *layout = vantis::settings::findSettingsNestedRecord(member);
  if (layout != nullptr && found && !stored.isNull() && stored->hasMember(QLatin1String(layout->fields[0].name)))
    vantis::settings::copyNestedFields(*layout, *stored, *result);
  return result;
}

QString CJSONInterface::getQORVAVANTISProviderType() const {
  const HSharedPtr root = readRecord(kRootDataSet);
  if (root.isNull()) return QString();
  bool found = false;
  const QString odataType = QStringLiteral("@odata.type");
  return root->hasMember(odataType) ? root->gs(odataType, found) : root->gs(QStringLiteral("Type"), found);
}

// ---------------------------------------------------------------------------
// Member writes

template <typename Change>
int CJSONInterface::writeMember(const QString &ns, const QString &member, const QString &etag, bool synced,
                                Change change) {
  WriteLock lock(*this);
  if (!lock.held()) return 1;
  initialize(ns);
  const bool readsBack = t_unkeptWrites == 0;
  const HSharedPtr readBackBefore = readsBack ? HSharedPtr() : unwrittenRecord(ns);
  const HSharedPtr record = readRecord(ns);
  if (record.isNull()) return 1;
  // The record layer never changes a member's kind: a refused value stored
  // nothing, so the copy's bookkeeping must not claim it either.
  if (!change(*record)) {
    VLOG_ERROR(QStringLiteral("Unable to store %1 in %2: the member is unnamed or holds another type; the data "
                              "set is not changed")
                   .arg(member, ns));
    return 1;
  }
  // A write that did not reach the controller neither sets nor clears the mark.
  if (synced) record->addModifyMember(kIsWriteSynced, true);
  if (!etag.isEmpty()) record->addModifyMember(kEtag, etag);
  if (writeRecord(record, ns)) return 0;
  if (!readsBack) keepUnwritten(ns, readBackBefore);
  return 1;
}

int CJSONInterface::setString(const QString &ns, const QString &member, const QString &value, const QString &etag,
                              bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&member, &value](CHIntent &r) { return r.addModifyMember(member, value); });
}

int CJSONInterface::setInteger(const QString &ns, const QString &member, int value, const QString &etag,
                               bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&member, value](CHIntent &r) { return r.addModifyMember(member, value); });
}

int CJSONInterface::setNumber(const QString &ns, const QString &member, double value, const QString &etag,
                              bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&member, value](CHIntent &r) { return r.addModifyMember(member, value); });
}

int CJSONInterface::setBool(const QString &ns, const QString &member, bool value, const QString &etag,
                            bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&member, value](CHIntent &r) { return r.addModifyMember(member, value); });
}

int CJSONInterface::setHIntentList(const QString &ns, const QString &member, const HIntentList &value,
                                   const QString &etag, bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&member, &value](CHIntent &r) { return setListMember(r, member, value); });
}

int CJSONInterface::setHIntent(const QString &ns, const QString &member, const HSharedPtr &value,
                               const QString &etag, bool synced) {
  return writeMember(ns, member, etag, synced,
                     [&ns, &member, &value](CHIntent &r) { return storeRecordMember(r, ns, member, value); });
}

// ---------------------------------------------------------------------------
// Kept only on the controller

int CJSONInterface::setTOLVTaskSettingsNS(const CHIntent & /*record*/, const QString & /*etag*/) {
  return 1;
}

int CJSONInterface::setTaskSettingsNS(const CHIntent & /*record*/, const QString & /*etag*/) {
  return 1;
}

int CJSONInterface::syncTaskSettingsFromTOLV() {
  return 1;
}

int CJSONInterface::syncTaskSettingsToTOLV(int /*flag*/) {
  return 1;
}

int CJSONInterface::syncFromRIS(bool /*tool*/, bool /*manager*/, bool /*taskQueue*/, bool /*requestor*/) {
  return 0;
}
