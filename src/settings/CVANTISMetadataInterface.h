#pragma once
// CVANTISMetadataInterface: the one door through which the service and every
// command read and write the program's data sets. It sits over the
// application's controller store and local store, held by reference, and
// keeps no data of its own: copies of the facade work on the same two
// stores.
//
// What it decides:
// - where a read goes: the task settings of the tool and of the
//   infrastructure manager and the update task queue are read from the
//   controller store, every other name from the local copy;
// - the order of a write: single members go to the controller first and
//   then to the local copy; whole root and settings records go to the local
//   copy first; the local copy's `etag` and `isWriteSynced` say whether it
//   still holds changes that never reached the controller;
// - the answer to result 72 (the provider resource is missing): register
//   the provider again and repeat the call once.
//
// Files: CVANTISMetadataInterface.cpp (routing, the writes, forwarders),
// CVANTISMetadataInterfaceSync.cpp (provider registration with initial
// content and the synchronisations), CVANTISMetadataInterfaceReport.cpp
// (what the report printer reaches through the facade),
// CVANTISMetadataInterfaceOutcome.cpp (what the executors' outcome reports
// need besides).

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTOLVTaskSettingsNS.h"
#include "records/CTaskSettingsNS.h"

class CRISAdapter;
class CRISInterface;
class CJSONInterface;

class CVANTISMetadataInterface {
 public:
  // Both stores must outlive the facade and its copies; the flag is kept
  // and never consulted.
  CVANTISMetadataInterface(CRISInterface &controllerStore, CJSONInterface &localStore, bool flag);
  CVANTISMetadataInterface(const CVANTISMetadataInterface &) = default;
  ~CVANTISMetadataInterface() = default;

  // The local record (and file) name of a data set; other names unchanged.
  static QString convertNStoDBname(const QString &dataSetName);

  // ---- Routed member reads ----
  int getInteger(const QString &ns, const QString &member);
  QString getString(const QString &ns, const QString &member);
  double getNumber(const QString &ns, const QString &member);
  bool getBool(const QString &ns, const QString &member);
  QStringList getStringList(const QString &ns, const QString &member);
  HSharedPtr getHIntent(const QString &ns, const QString &member);
  HIntentList getHIntentList(const QString &ns, const QString &member);
  // Always the local copy.
  bool hasMember(const QString &ns, const QString &member) const;

  // ---- Member writes: controller, then local; the local store's result ----
  int setString(const QString &ns, const QString &member, const QString &value);
  int setInteger(const QString &ns, const QString &member, int value);
  int setNumber(const QString &ns, const QString &member, double value);
  int setBool(const QString &ns, const QString &member, bool value);
  int setHIntent(const QString &ns, const QString &member, const HSharedPtr &value);
  int setHIntentList(const QString &ns, const QString &member, const HIntentList &value);

  // ---- Whole data sets ----
  int setQORVAToolsNS(CQORVAToolsNS record);
  int setQORVAToolsSettingsNS(CQORVAToolsSettingsNS record);
  int setQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS record);
  int setTaskSettingsNS(CTaskSettingsNS record);
  int setTOLVTaskSettingsNS(CTOLVTaskSettingsNS record);
  int setOperatingSystemSettingsNS(COperatingSystemSettingsNS &record);
  CQORVAToolsNS getQORVAToolsNS() const;
  CQORVAToolsSettingsNS getQORVAToolsSettingsNS() const;
  COperatingSystemSettingsNS getOperatingSystemSettingsNS() const;
  int getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &record);
  CTaskSettingsNS getTaskSettingsNS();
  CTOLVTaskSettingsNS getTOLVTaskSettingsNS();

  // ---- Special writes ----
  void setScheduleState(int state);
  int SetAdditionalMessageID(const QString &messageId, const QString &arguments, bool split);
  void setLastOperationTime();
  int setOperationRequestor();
  int clearNonOstrelMode();
  int clearQORVAToolsSystemInventoryNS();

  // ---- Bookkeeping and cache control ----
  // Marks the local copy synced with the etag when it is non-empty and new.
  void updateETAGonDB(const QString &localName, const QString &etag);
  int initialize(const QString &ns);
  void unInitialize(const QString &ns);

  // ---- Schedule, update mode and single values ----
  QString getScheduleOption() const;
  int getScheduleState() const;
  bool isScheduleRequest() const;
  QString getScheduleStatus() const;
  QString getScheduleTime() const;
  static QString getScheduleStateString(int state);
  static QStringList getAddMsgIDStrList(const HIntentList &records);
  int checkUpdateMode();
  int getUpdateMode() const;
  bool isBxoTaskQueueNonEmpty() const;
  bool isOstrelMode() const;
  bool checkOSSettingsExists() const;
  QString getOperationMode();
  QString getBxoCurrentTime();
  int getBxoFirmwareVersion(int &generation, float &version, bool flag);
  int processBxoTaskQueue() { return 0; }

  // ---- Forwarders to the controller store and the REST client ----
  int syncTaskSettingsFromTOLV();
  int syncTaskSettingsToTOLV(int taskIndex);
  int gatherOfflineLogs(const QString &workingDirectory, const QString &prefix);
  int writeGatherlogsToBlob(long long count, const QString &workingDirectory, const QString &archivePath,
                            const QStringList &existingKeys);
  int revertBlobWrite();
  int validateTOLVNameSpace();
  int BxoversionAndFNLcheck();
  void setBxoCredentials(const QString &user, const QString &password);
  int saveBxoCredentials(const QString &user, const QString &password);
  int readBxoCredentials();
  int removeBxoCredentials();

  // ---- Provider and synchronisation (CVANTISMetadataInterfaceSync.cpp) ----
  // Registers the provider with the local copies when the local root copy
  // exists (nothing read back), else with the initial-value files and then
  // mirrors the controller's copies locally.
  int initializeQORVAVANTISNS(bool force);
  // 0 and `record` assigned when the file parsed, else 1 and unchanged.
  static int getHIntentFromJSONFile(const QString &path, CHIntent &record);
  QString getQORVAVANTISProviderType(QString &etag);
  int syncFromRIS(bool tool, bool manager, bool taskQueue, bool requestor);
  int syncFromRISToDB(bool tool, bool manager);
  int syncQORVAToolstoOS(bool messageOnly, bool wholeDataSet);
  int syncOStoQORVATools(bool flag);
  int syncOStoQORVAToolsOstrelMode() { return syncOStoQORVATools(true); }

  // ---- For the report printer (CVANTISMetadataInterfaceReport.cpp) ----
  // The process's REST client, the one the controller store was built with.
  CRISAdapter &restClient() const;

  // ---- Outcome reports (CVANTISMetadataInterfaceOutcome.cpp) ----
  // Removes the settings' additional message IDs from the controller (and,
  // with the flag, from the infrastructure manager's copy when it asked),
  // then from the local copy; the controller's result.
  int clearAdditionalMessageIDNS(bool alsoManager);

 private:
  // The bookkeeping members are the local copy's own; the controller never gets them.
  static void removeBookkeeping(CHIntent &record);
  // Whether a controller result says the provider or one of its data sets
  // is missing: 72, or 20 (the provider lists the data set but it was
  // never written, as after a registration cut short). Either way the
  // provider counts as not registered.
  static bool needsRegistration(int result);
  // A controller call, repeated once after a re-registration when it
  // answers that the provider or the data set is missing.
  template <typename Call>
  int withReRegistration(Call call);
  template <typename Record, typename Local, typename Remote>
  int writeToolDataSet(Record &record, const QString &localName, const char *failure, Local local,
                       Remote remote);
  // The frame of the six member writes.
  template <typename Remote, typename Local>
  int writeMember(const QString &ns, const char *kindWord, Remote remote, Local local);
  // The local copy's isWriteSynced set without bookkeeping of its own.
  void markWriteSynced(const QString &localName, bool synced);
  // Whether the local root or settings copy holds changes that the
  // controller has not got (isWriteSynced false). Only publishing the whole
  // copy clears that mark: a later write that the controller accepted
  // carried its own member, not the ones that failed before it.
  bool holdsUnsentChanges(const QString &localName) const;
  // One tool data set from the controller into its local copy (the root or
  // the settings of syncFromRISToDB).
  template <typename Record, typename Read, typename Write>
  void mirrorToolDataSet(const QString &localName, const char *word, Read read, Write write);
  // The provider registered again from the local copies, which are then
  // marked synced; false (nothing marked) when the registration failed.
  bool reRegisterWithLocalCopies();
  // The controller's copy, reloaded, written to the local copy with its
  // etag (the local guard applies); the reload's result.
  int reloadRootLocally();
  int reloadSettingsLocally();
  int reloadManagerLocally();
  // The manager's copy from the controller into the local copy; the local
  // write's result.
  int writeManagerLocally(const COperatingSystemSettingsNS &record, const QString &etag);

  CRISInterface &m_controllerStore;
  CJSONInterface &m_localStore;
  bool m_flag;
};
