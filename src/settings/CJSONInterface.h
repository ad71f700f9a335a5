#pragma once
// CJSONInterface: the local store of the program's data sets, one JSON file
// per data set in the data-set folder, named after its local record class
// ("CVANTISData", "CVANTISSettingsData", "CSystemInventory", "CTOLVData").
//
// The store keeps no copy of the data: every call reads the whole file and
// every write replaces it (atomically, through the record layer). Each
// read-modify-write holds an advisory lock on one lock file of the folder,
// so that the service and an on-demand command never lose each other's
// writes; reads take no lock. Calls of one process never overlap.
//
// The store does its own bookkeeping of the local copy against the
// controller's (`etag`, `isWriteSynced`) as its callers tell it; it never
// talks to the controller for data. Its only controller call is the clock
// read of the schedule decision, through the application's REST client,
// which it holds by reference.
//
// Files by area: CJSONInterface.cpp (files, lazy creation, lock, typed
// members), CJSONInterfaceDataSets.cpp (whole data sets and the etag guard),
// CJSONInterfaceSchedule.cpp (request, schedule and manager logic).

#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "CHIntent.h"
#include "settings/ScheduleState.h"

class CRISAdapter;
class CQORVAToolsNS;
class CQORVAToolsSettingsNS;
class COperatingSystemSettingsNS;
class CQORVAToolsSystemInventoryNS;

class CJSONInterface {
 public:
  // The two flags change nothing in the store. The REST client must outlive it.
  CJSONInterface(bool firstFlag, bool secondFlag, CRISAdapter &restClient);
  ~CJSONInterface();
  CJSONInterface(const CJSONInterface &) = delete;
  CJSONInterface &operator=(const CJSONInterface &) = delete;

  // ---- Files and lazy creation ----
  // Creates the data set's file from its defaults the first time a name is
  // given in this process (until unInitialize); always 0.
  int initialize(const QString &name);
  void initQORVAVANTISDB();
  void initQORVAVANTISSettingsDB();
  void initSystemInventoryDB();
  void initTOLVDB();
  // Lets the next access create again, from the defaults, the files whose
  // creation failed in this process (a full disk, say): the service calls it
  // once a pass, so that freeing the space is enough.
  void retryFailedCreations();
  // Forgets the data set and deletes its file.
  void unInitialize(const QString &name);
  bool clearQORVAToolsSystemInventoryNS();
  // The file can be read and holds a record.
  bool isNameSpaceExists(const QString &name) const;
  bool checkOSSettingsExists() const { return m_managerSettingsPresent; }
  bool isBxoTaskQueueNonEmpty() const { return m_taskQueueCount > 0; }

  // ---- Member reads: a missing file reads as absent and creates nothing ----
  bool hasMember(const QString &ns, const QString &member) const;
  int getInteger(const QString &ns, const QString &member) const;
  QString getString(const QString &ns, const QString &member) const;
  // Read through the integer getter (a whole number).
  double getNumber(const QString &ns, const QString &member) const;
  bool getBool(const QString &ns, const QString &member) const;
  QStringList getStringList(const QString &ns, const QString &member) const;
  HIntentList getHIntentList(const QString &ns, const QString &member) const;
  // For the settings, always a new record named after the member (see the
  // nested-record table); for other data sets the stored nested record.
  HSharedPtr getHIntent(const QString &ns, const QString &member) const;
  // The root's "@odata.type", else its "Type"; empty when unreadable.
  QString getQORVAVANTISProviderType() const;

  // ---- Member writes: 0, or 1 when the file cannot be read or written or
  // the member holds another kind of value (nothing is then written).
  // synced true marks the copy write-synced (false leaves the mark); a
  // non-empty etag is stored (an empty one leaves the stored etag). ----
  int setString(const QString &ns, const QString &member, const QString &value, const QString &etag, bool synced);
  int setInteger(const QString &ns, const QString &member, int value, const QString &etag, bool synced);
  int setNumber(const QString &ns, const QString &member, double value, const QString &etag, bool synced);
  int setBool(const QString &ns, const QString &member, bool value, const QString &etag, bool synced);
  int setHIntentList(const QString &ns, const QString &member, const HIntentList &value, const QString &etag,
                     bool synced);
  // A record member; the settings' four nested records are merged field by
  // field, other settings members store nothing. A record refused by a
  // member of another kind gives 1 and writes nothing.
  int setHIntent(const QString &ns, const QString &member, const HSharedPtr &value, const QString &etag,
                 bool synced);

  // ---- Whole data sets. The guarded writes give 0 written, 1 not valid or
  // file unusable, 127 refused: the local copy is not write-synced and an
  // etag is given (even an empty one; only an absent etag always passes). ----
  int setQORVAToolsNS(const CQORVAToolsNS &record, const std::optional<QString> &etag, bool flag);
  int setQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &record, const std::optional<QString> &etag, bool flag);
  int setOperatingSystemSettingsNS(const COperatingSystemSettingsNS &record, const std::optional<QString> &etag,
                                   bool flag);
  // Replaces the inventory file with the record's JSON form.
  int setQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &record);
  // `out` becomes the local record; unchanged (and logged) when unreadable.
  void getQORVAToolsNS(CHIntent &out) const;
  void getQORVAToolsSettingsNS(CHIntent &out) const;
  void getOperatingSystemSettingsNS(CHIntent &out) const;
  // 0 copied, 1 when the file or its ComponentInventory is missing.
  int getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &out);

  // ---- Kept only on the controller: these answer and do nothing ----
  int setTOLVTaskSettingsNS(const CHIntent &record, const QString &etag);
  int setTaskSettingsNS(const CHIntent &record, const QString &etag);
  int syncTaskSettingsFromTOLV();
  int syncTaskSettingsToTOLV(int flag);
  int syncFromRIS(bool tool, bool manager, bool taskQueue, bool requestor);

  // ---- Schedule, request and the infrastructure manager's request ----
  int getScheduleState() const { return m_scheduleState; }
  bool isScheduleRequest() const;
  static QString getScheduleStateString(int state);
  QString getScheduleStatus() const;
  // Caches the state and writes its status word into the local schedule.
  void setScheduleState(int state);
  QString getScheduleTime() const;
  QString getScheduleOption() const;
  // Decides the schedule state from the manager's request and fills `schedule`.
  void setScheduleInfo(const QString &requestState, HSharedPtr &schedule);
  static QStringList getAddMsgIDStrList(const HIntentList &records);
  int SetAdditionalMessageID(const QString &messageId, const QString &arguments, bool split);
  int clearNonOstrelMode();
  void setLastOperationTime();
  int setOperationRequestor(const QString &etag, bool synced);
  // While one lives (with `unkept` true), a member write of this thread that
  // cannot replace its file is not read back by the rest of the run: the
  // writer says that the controller did not take the value either.
  class UnkeptWrite {
   public:
    explicit UnkeptWrite(bool unkept);
    ~UnkeptWrite();
    UnkeptWrite(const UnkeptWrite &) = delete;
    UnkeptWrite &operator=(const UnkeptWrite &) = delete;

   private:
    bool m_counted;
  };
  // Installation options from the manager's request; always 0.
  int setInstallForceType(HSharedPtr &options);
  int syncOStoQORVATools(const QString &etag, bool flag);
  int syncOStoQORVAToolsOstrelMode(const QString &etag);

 private:
  // Holds the folder's advisory lock while alive; nested holders of one
  // store share the outermost one's lock.
  class WriteLock {
   public:
    explicit WriteLock(CJSONInterface &store);
    ~WriteLock();
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    bool held() const { return m_held; }

   private:
    CJSONInterface &m_store;
    bool m_held = false;
  };

  bool lockFolder();
  void unlockFolder();
  // Creates the file from the record when none can be read; a creation
  // that fails is remembered for retryFailedCreations.
  void createFromDefaults(const QString &name, const HSharedPtr &defaults, const QString &existsMessage);
  // Lets the next access to the data set run its lazy creation again.
  void forgetInitialization(const QString &name);
  // Sets a list member, also over a list of the other kind: the JSON reader
  // reads an empty array as a text list, which the record layer's setters
  // would not turn into a record list.
  // False when the member holds another kind and nothing was stored.
  static bool setListMember(CHIntent &record, const QString &name, const HIntentList &value);
  static bool setListMember(CHIntent &record, const QString &name, const QStringList &value);
  // The record of the data set's file, or null when none can be read.
  static HSharedPtr readRecord(const QString &name);
  // Writes the record as the data set's file; false (logged by the writer)
  // when the file was not replaced.
  static bool writeRecord(const HSharedPtr &record, const QString &name);
  // The common frame of the member writes: lock, lazy creation, read, the
  // change (false: refused, nothing is written), bookkeeping, write.
  template <typename Change>
  int writeMember(const QString &ns, const QString &member, const QString &etag, bool synced, Change change);
  // The frame of the three guarded whole writes: lock, lazy creation, the
  // guard, the validity test, the copy, bookkeeping, write.
  template <typename Valid, typename Copy>
  int guardedWrite(const QString &name, const std::optional<QString> &etag, Valid isValid,
                   const QString &invalidMessage, Copy copy);
  // The members that the settings' whole write copies.
  static void copySettings(const CHIntent &from, CHIntent &to);
  // The copy of the manager's request into the settings (both variants).
  int copyManagerRequest(const QString &etag, bool flag, bool ostrelMode);
  // Whether the scheduled time lies at least a whole minute before the
  // controller's clock.
  bool isScheduleOverdue(const QString &scheduledTime);
  // The schedule state table of setScheduleInfo.
  void decideScheduleState(const QString &requestState, const QStringList &ids, const QString &mode,
                           const QString &option, const QString &dateTime);
  // The requestor write of setOperationRequestor; its result.
  int decideOperationRequestor(const QString &requestor);
  // The request fields that a copy of the manager's request sets.
  void copyRequestFields(CHIntent &settings, const CHIntent &manager, const CHIntent &installState, bool flag,
                         bool ostrelMode);

  CRISAdapter &m_restClient;
  int m_taskQueueCount = 0;
  bool m_rootInitialized = false;
  bool m_settingsInitialized = false;
  bool m_inventoryInitialized = false;
  bool m_managerInitialized = false;
  bool m_managerSettingsPresent = false;
  bool m_managerTaskSettingsSeen = false;
  bool m_taskSettingsSeen = false;
  // The data sets whose file could not be created from the defaults.
  QSet<QString> m_failedCreations;
  int m_scheduleState = ScheduleState::Idle;
  int m_lockFd = -1;
  int m_lockDepth = 0;
};
