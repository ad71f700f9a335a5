// The facade's provider registration with initial content and the
// synchronisations between the controller's data sets and the local copies.
//
// A local copy that is not write-synced holds changes the controller has
// not got; the local store then refuses the controller's copy (127), and
// the synchronisation pushes the local copies by registering again.

#include <QDir>
#include <optional>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "CVANTISMetadataInterface.h"
#include "Constants.h"
#include "settings/CJSONInterface.h"
#include "settings/LocalDataSets.h"

namespace {

const int kRefusedByGuard = 127;

}  // namespace

int CVANTISMetadataInterface::getHIntentFromJSONFile(const QString &path, CHIntent &record) {
  return CRISAdapter::getHIntentFromJSONFile(path, record);
}

int CVANTISMetadataInterface::initializeQORVAVANTISNS(bool force) {
  CRISAdapter &rest = m_controllerStore.restClient();
  CQORVAToolsNS root;
  CQORVAToolsSettingsNS settings;
  CQORVAToolsSystemInventoryNS inventory;
  if (m_localStore.isNameSpaceExists(vantis::settings::kRootDataSet)) {
    m_localStore.getQORVAToolsNS(root);
    removeBookkeeping(root);
    m_localStore.getQORVAToolsSettingsNS(settings);
    removeBookkeeping(settings);
    m_localStore.getQORVAToolsSystemInventoryNS(inventory);
    return rest.initializeQORVAVANTISNS(root, settings, inventory, force);
  }

  // First registration on this host: the shipped initial values, then the
  // controller's copies become the local ones.
  int result = 1;
  const QString rootFile = QDir(rest.appDirPath()).filePath(QORVAVANTIS_SERAK10_JSON);
  VLOG_INFO(QStringLiteral("qorvavantisschemafile: %1").arg(rootFile));
  const QString settingsFile = rest.settingsInitFile();
  if (getHIntentFromJSONFile(rootFile, root) != 0) {
    VLOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(rootFile));
  } else {
    VLOG_INFO(QStringLiteral("qorvavantissettingsschemafiles: %1").arg(settingsFile));
    if (getHIntentFromJSONFile(settingsFile, settings) != 0)
      VLOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(settingsFile));
    else
      result = rest.initializeQORVAVANTISNS(root, settings, inventory, force);
  }

  reloadRootLocally();
  reloadSettingsLocally();
  m_localStore.setQORVAToolsSystemInventoryNS(inventory);
  return result;
}

int CVANTISMetadataInterface::reloadRootLocally() {
  CQORVAToolsNS root;
  QString etag;
  const int result = m_controllerStore.getQORVAToolsNS(root, etag, true);
  // A failed reload leaves the store's older cache in the record, which
  // would overwrite a local copy marked synced (the newest outcome, say).
  if (result == 0) m_localStore.setQORVAToolsNS(root, etag, false);
  return result;
}

int CVANTISMetadataInterface::reloadSettingsLocally() {
  CQORVAToolsSettingsNS settings;
  QString etag;
  const int result = m_controllerStore.getQORVAToolsSettingsNS(settings, etag, true);
  // A failed reload leaves the store's older cache in the record, which
  // would overwrite a local copy marked synced (the newest outcome, say).
  if (result == 0) m_localStore.setQORVAToolsSettingsNS(settings, etag, false);
  return result;
}

int CVANTISMetadataInterface::reloadManagerLocally() {
  COperatingSystemSettingsNS osSettings;
  QString etag;
  const int result = m_controllerStore.getOperatingSystemSettingsNS(osSettings, etag, true);
  writeManagerLocally(osSettings, etag);
  return result;
}

int CVANTISMetadataInterface::writeManagerLocally(const COperatingSystemSettingsNS &record,
                                                  const QString &etag) {
  // The program writes the manager's data set only on the controller (its
  // reports), so the local copy never holds a change to keep: a copy marked
  // as holding one, as earlier versions left it, is marked synced and taken.
  int result = m_localStore.setOperatingSystemSettingsNS(record, etag, false);
  if (result == kRefusedByGuard) {
    markWriteSynced(vantis::settings::kManagerDataSet, true);
    result = m_localStore.setOperatingSystemSettingsNS(record, etag, false);
  }
  return result;
}

QString CVANTISMetadataInterface::getQORVAVANTISProviderType(QString &etag) {
  VLOG_INFO(QStringLiteral("Inside getQORVAVANTISProviderType"));
  QString type;
  const int result = m_controllerStore.getQORVAVANTISProviderType(type, etag);
  VLOG_INFO(QStringLiteral("RetCode: %1").arg(result));
  if (needsRegistration(result)) {
    initializeQORVAVANTISNS(true);
    type.clear();
    m_controllerStore.getQORVAVANTISProviderType(type, etag);
  }
  return type;
}

int CVANTISMetadataInterface::syncFromRIS(bool tool, bool manager, bool taskQueue, bool requestor) {
  VLOG_INFO(QStringLiteral("Inside syncFromRIS"));
  QString etag;
  int result = m_controllerStore.syncFromRIS(false, false, taskQueue, requestor, etag);
  if (tool || manager) result = syncFromRISToDB(tool, manager);
  return result;
}

bool CVANTISMetadataInterface::reRegisterWithLocalCopies() {
  // A refused registration left the controller's older copies in place:
  // marking the local copies synced would let the next read overwrite the
  // changes that never reached the controller.
  if (initializeQORVAVANTISNS(true) != 0) return false;
  for (const QString &name : {vantis::settings::kRootDataSet, vantis::settings::kSettingsDataSet,
                              vantis::settings::kManagerDataSet})
    markWriteSynced(name, true);
  return true;
}

// `read(record, etag)` reloads the data set from the controller; `write(record,
// etag)` is the local store's guarded whole write.
template <typename Record, typename Read, typename Write>
void CVANTISMetadataInterface::mirrorToolDataSet(const QString &localName, const char *word, Read read,
                                                 Write write) {
  const QString prefix = QStringLiteral("In SyncFromRISToDB(): ");
  const QString writeFailed = prefix + QStringLiteral("Unable to write %1 NS, DB operation failed").arg(word);
  const QString success = prefix + QStringLiteral("Sync of %1 NS is successful").arg(word);
  Record record;
  QString etag;
  int readResult = read(record, etag);
  if (needsRegistration(readResult)) {
    initializeQORVAVANTISNS(true);
    record = Record();
    etag.clear();
    readResult = read(record, etag);
  }
  // A failed read leaves the store's older cache in the record: mirroring
  // that would overwrite (and, through the guard's recovery, mark synced) a
  // local copy the unreachable controller never got.
  if (readResult != 0 || !record.isValid()) {
    VLOG_ERROR(prefix + QStringLiteral("Unable to read %1 NS, sync operation failed").arg(word));
    markWriteSynced(localName, false);
    return;
  }
  int result = write(record, etag);
  if (result == kRefusedByGuard) {
    if (!reRegisterWithLocalCopies()) {
      VLOG_ERROR(writeFailed);
      return;
    }
    record = Record();
    etag.clear();
    // As above: a failed read would bring the older cache down over the
    // local copy just pushed.
    result = read(record, etag) == 0 ? write(record, etag) : 1;
  }
  if (result == 0)
    VLOG_INFO(success);
  else
    VLOG_ERROR(writeFailed);
}

int CVANTISMetadataInterface::syncFromRISToDB(bool tool, bool manager) {
  VLOG_INFO(QStringLiteral("Inside syncFromRISToDB"));
  if (tool) {
    mirrorToolDataSet<CQORVAToolsNS>(
        vantis::settings::kRootDataSet, "QORVATOOLS",
        [this](CQORVAToolsNS &r, QString &etag) { return m_controllerStore.getQORVAToolsNS(r, etag, true); },
        [this](const CQORVAToolsNS &r, const QString &etag) {
          return m_localStore.setQORVAToolsNS(r, etag, false);
        });
    mirrorToolDataSet<CQORVAToolsSettingsNS>(
        vantis::settings::kSettingsDataSet, "QORVATOOLS SETTINGS",
        [this](CQORVAToolsSettingsNS &r, QString &etag) {
          return m_controllerStore.getQORVAToolsSettingsNS(r, etag, true);
        },
        [this](const CQORVAToolsSettingsNS &r, const QString &etag) {
          return m_localStore.setQORVAToolsSettingsNS(r, etag, false);
        });
  }
  if (manager) {
    COperatingSystemSettingsNS osSettings;
    QString etag;
    m_controllerStore.getOperatingSystemSettingsNS(osSettings, etag, true);
    // Without an etag (the data set does not exist yet, or the read failed)
    // the local copy stays as it is, for the next copy that comes with one.
    if (etag.isEmpty()) {
      VLOG_ERROR(QStringLiteral("In SyncFromRISToDB(): Unable to read TOLV NS, sync operation failed"));
    } else {
      const int written = writeManagerLocally(osSettings, etag);
      if (written == 0)
        VLOG_INFO(QStringLiteral("In SyncFromRISToDB(): Sync of TOLV NS is successful"));
      else
        VLOG_ERROR(QStringLiteral("In SyncFromRISToDB(): Unable to write TOLV NS, DB operation failed (result %1)")
                       .arg(written));
    }
  }
  CQORVAToolsSystemInventoryNS inventory;
  QString etag;
  const int result = m_controllerStore.getQORVAToolsSystemInventoryNS(inventory, etag, true);
  // Without an inventory read the record is still empty: writing it would
  // wipe the local copy each time the controller cannot be read.
  if (result == 0) m_localStore.setQORVAToolsSystemInventoryNS(inventory);
  return result;
}

int CVANTISMetadataInterface::syncQORVAToolstoOS(bool messageOnly, bool wholeDataSet) {
  QString etag;
  const int pushed = m_controllerStore.syncQORVAToolstoOS(etag, messageOnly, wholeDataSet);
  if (pushed != 0) VLOG_ERROR(QStringLiteral("Unable to sync QORVA Tools to TOLV in Ostrel mode in RIS"));
  reloadManagerLocally();
  const int reloaded = reloadSettingsLocally();
  // A failed push (17: the manager changed its request meanwhile) is what
  // the caller must learn; the refresh's result only when the push went through.
  return pushed != 0 ? pushed : reloaded;
}

int CVANTISMetadataInterface::syncOStoQORVATools(bool flag) {
  QString etag;
  const int synced = m_controllerStore.syncOStoQORVATools(etag, flag);
  if (synced != 0) {
    VLOG_ERROR(QStringLiteral("Unable to sync TOLV to QORVA Tools in RIS"));
    return synced;
  }
  reloadRootLocally();
  const int result = reloadSettingsLocally();
  m_localStore.setScheduleState(m_controllerStore.getScheduleState());
  return result;
}
