#pragma once
// CRISInterface: the store of the program's data sets on the controller,
// one per process. Each data set is loaded from the controller on first use
// and kept as a cached record; typed reads answer from the cache, single
// members are written to the controller only when their value changes, and
// whole data sets are written or re-read on request. It also carries the
// schedule state and the update mode, and the exchange with the
// infrastructure manager's data sets.
//
// The store does no HTTP of its own: every controller call goes through the
// REST client, which it holds by reference. It takes no lock and is used
// from one thread at a time. Records leave it only as copies.
//
// Areas: CRISInterface.cpp (cache and typed members),
// CRISInterfaceSchedule.cpp (schedule state and update mode),
// CRISInterfaceSync.cpp (requests of the infrastructure manager),
// CRISInterfaceReports.cpp (state reports back to it).

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "CGatheredLogsStore.h"
#include "CHIntent.h"
#include "RetCode.h"
#include "UpdateMode.h"
#include "records/CBXOTaskQueueNS.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTOLVTaskSettingsNS.h"
#include "records/CTaskSettingsNS.h"

class CRISAdapter;

class CRISInterface {
 public:
  // `specialEnvironment`: MARRIK holds 1 (the environment counts as offline).
  CRISInterface(CRISAdapter &risAdapter, bool specialEnvironment);
  ~CRISInterface();
  // The REST client the store talks through.
  CRISAdapter &restClient() const { return m_risAdapter; }

  // ---- Loading ----
  // Loads one data set into the cache when it is not loaded or `force` is
  // set; with `force` a name that is no data set reads the task queue.
  RetCode initialize(const QString &dataSetName, QString &etag, bool force);
  // The next use reads the data set again; the cached record is kept.
  void unInitialize(const QString &dataSetName);
  // A copy of the cached record (an empty record for an unknown name).
  CHIntent selectNSObject(const QString &dataSetName) const;
  bool hasMember(const QString &dataSetName, const QString &member, QString &etag);

  // ---- Typed reads: a failed load gives the default; a missing or
  // mistyped scalar throws std::runtime_error ----
  int getInteger(const QString &dataSetName, const QString &member, QString &etag);
  QString getString(const QString &dataSetName, const QString &member, QString &etag);
  double getNumber(const QString &dataSetName, const QString &member, QString &etag);
  bool getBool(const QString &dataSetName, const QString &member, QString &etag);
  HSharedPtr getHIntent(const QString &dataSetName, const QString &member, QString &etag);
  HIntentList getHIntentList(const QString &dataSetName, const QString &member, QString &etag);
  QStringList getStringList(const QString &dataSetName, const QString &member, QString &etag);
  // Throws when the member name is empty or its stored type differs.
  static void verifyType(const CHIntent &record, const QString &member, int expectedType);

  // ---- Typed writes: scalars only when the value changed, records always.
  // A failed write puts the previous cached value back. ----
  RetCode setString(const QString &dataSetName, const QString &member, const QString &value, QString &etag);
  RetCode setInteger(const QString &dataSetName, const QString &member, int value, QString &etag);
  RetCode setNumber(const QString &dataSetName, const QString &member, double value, QString &etag);
  RetCode setBool(const QString &dataSetName, const QString &member, bool value, QString &etag);
  RetCode setHIntent(const QString &dataSetName, const QString &member, const HSharedPtr &value, QString &etag);
  RetCode setHIntentList(const QString &dataSetName, const QString &member, const HIntentList &value,
                         QString &etag);
  RetCode setLastOperationTime(QString &etag);

  // ---- Whole data sets ----
  RetCode setQORVAToolsNS(CQORVAToolsNS record, QString &etag);
  RetCode setQORVAToolsSettingsNS(CQORVAToolsSettingsNS record, QString &etag);
  RetCode setQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS record, QString &etag);
  RetCode setTaskSettingsNS(CTaskSettingsNS record, QString &etag);
  RetCode setTOLVTaskSettingsNS(CTOLVTaskSettingsNS record, QString &etag);
  RetCode getQORVAToolsNS(CQORVAToolsNS &record, QString &etag, bool force);
  RetCode getQORVAToolsSettingsNS(CQORVAToolsSettingsNS &record, QString &etag, bool force);
  RetCode getOperatingSystemSettingsNS(COperatingSystemSettingsNS &record, QString &etag, bool force);
  RetCode getTOLVTaskSettingsNS(CTOLVTaskSettingsNS &record, QString &etag);
  RetCode getTaskSettingsNS(CTaskSettingsNS &record, QString &etag);
  RetCode getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &record, QString &etag, bool force);
  RetCode clearQORVAToolsSystemInventoryNS();
  // Re-reads parts of the cache: the root and settings, the infrastructure
  // manager's settings, the task queue; then, with `requestor`, decides the
  // operation requestor and sets the last operation time.
  RetCode syncFromRIS(bool toolAndSettings, bool manager, bool taskQueue, bool requestor, QString &etag);
  bool checkOSSettingsExists();

  // ---- Single values for other subsystems ----
  RetCode getOperationMode(QString &mode);
  RetCode getQORVAVANTISProviderType(QString &type, QString &etag);
  // The controller's clock in up to three tries; empty after three failures.
  QString getBxoCurrentTime(QString &etag);
  int getBxoFirmwareVersion(int &generation, float &version, QString &message, bool flag);

  // ---- Schedule state and update mode (CRISInterfaceSchedule.cpp) ----
  int getScheduleState() const { return m_scheduleState; }
  static QString getScheduleStateString(int state);
  QString getScheduleStatus() const;
  bool isScheduleRequest() const;
  RetCode setScheduleState(int state, QString &etag);
  // Works out the schedule state from the infrastructure manager's request
  // and fills `schedule` (not null); the caller writes it.
  void setScheduleInfo(const QString &requestState, COperatingSystemSettingsNS &osSettings, HSharedPtr &schedule,
                       QString &etag);
  QString getScheduleOption() const;
  QString getScheduleTime() const;
  int checkUpdateMode();
  int processBxoTaskQueue();
  int getUpdateMode() const { return m_updateMode; }
  bool isBxoTaskQueueNonEmpty() const { return m_bxoTaskQueueCount > 0; }
  bool isOstrelMode() const { return vantis::updatemode::isQueued(m_updateMode); }
  RetCode clearNonOstrelMode(QString &etag);

  // ---- Requests of the infrastructure manager (CRISInterfaceSync.cpp) ----
  RetCode syncOStoQORVATools(QString &etag, bool queued);
  static int setInstallForceType(const COperatingSystemSettingsNS &osSettings, HSharedPtr &options);
  RetCode validateTOLVNameSpace();
  RetCode setOperationRequestor(QString &etag);
  RetCode syncTaskSettingsFromTOLV();
  static QStringList getAddMsgIDStrList(const HIntentList &records);

  // ---- State reports to the infrastructure manager (CRISInterfaceReports.cpp) ----
  RetCode syncQORVAToolstoOS(QString &etag, bool messageOnly, bool wholeDataSet);
  int compareOSSettingsNSState(const COperatingSystemSettingsNS &fresh, const COperatingSystemSettingsNS &cached);
  static bool isOverWriteOSSettingsNSState(const COperatingSystemSettingsNS &fresh,
                                           const COperatingSystemSettingsNS &cached);
  RetCode setTOLVState(const COperatingSystemSettingsNS &fresh, bool force, bool wholeDataSet);
  RetCode syncMessageIDtoTOLV(const COperatingSystemSettingsNS &fresh);
  RetCode SetAdditionalMessageID(const QString &messageId, const QString &arguments, bool split);
  RetCode clearAdditionalMessageIDNS(bool alsoManager);
  RetCode syncTaskSettingsToTOLV(int taskIndex);

  // ---- Gathered logs in the BLOB store (CRISInterfaceGatheredLogs.cpp) ----
  // Handed to CGatheredLogsStore on this store's REST client; the archive
  // comes from the process's gatherer, installed by the update-manager driver.
  static void setGatherer(CGatheredLogsStore::Gatherer gatherer);
  RetCode gatherOfflineLogs(const QString &workingDirectory, const QString &prefix);
  int writeGatherlogsToBlob(long long count, const QString &workingDirectory, const QString &archivePath,
                            const QStringList &existingKeys);
  void revertBlobWrite();

 private:
  // The cached record of a data set, null for an unknown name.
  CHIntent *cachedRecord(const QString &dataSetName);
  const CHIntent *cachedRecord(const QString &dataSetName) const;
  RetCode loadFailure(RetCode result);
  template <class Read, class Create>
  RetCode load(bool &loaded, Read read, Create create);
  // The cached record that a single-member write changes; null for the task
  // queue, an unknown name or a failed load (then in `loaded`).
  CHIntent *writableRecord(const QString &dataSetName, QString &etag, RetCode &loaded);
  // Writes one member of a data set as its table says (PATCH of the member,
  // PUT of the inventory, PATCH of the manager's whole task settings).
  RetCode writeMember(const QString &dataSetName, const QString &member, int kind, QString &etag);
  // Sets the member in the cached record and writes it; on failure the
  // previous value (or its absence) comes back.
  template <class T>
  RetCode setAndWrite(CHIntent &record, const QString &dataSetName, const QString &member, const T &value,
                      int kind, QString &etag);
  template <class T, class Getter>
  T typedRead(const QString &dataSetName, const QString &member, QString &etag, int type, T failure, Getter get);
  RetCode readTaskQueue(QString &etag);
  void takeRequest(const CHIntent &installState, const QString &managerState, const QString &installType,
                   bool queued, QString &etag);

  bool m_specialEnvironment;
  COperatingSystemSettingsNS m_operatingSystemSettingsNS;
  CQORVAToolsSettingsNS m_qorvaToolsSettingsNS;
  CQORVAToolsSystemInventoryNS m_qorvaToolsSystemInventoryNS;
  CQORVAToolsNS m_qorvaToolsNS;
  CTOLVTaskSettingsNS m_tolvTaskSettingsNS;
  CTaskSettingsNS m_taskSettingsNS;
  CBXOTaskQueueNS m_bxoTaskQueueNS;
  CRISAdapter &m_risAdapter;
  int m_bxoTaskQueueCount = 0;
  bool m_qorvaToolsNSLoaded = false;
  bool m_settingsNSLoaded = false;
  bool m_systemInventoryNSLoaded = false;
  bool m_osSettingsNSRead = false;
  bool m_osSettingsNSExists = false;
  bool m_tolvTaskSettingsNSLoaded = false;
  bool m_taskSettingsNSLoaded = false;
  int m_scheduleState = 1;
  int m_updateMode = vantis::updatemode::kNotQueued;
};
