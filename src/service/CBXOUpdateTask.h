#pragma once
// CBXOUpdateTask: the REST side of single items of the controller's update
// task queue. It reads one item (and the component it names, from the
// controller's component repository) into flat records with fixed
// lower-case member names, writes changed fields of an item back, downloads
// a component's file from the repository, and converts the texts of the item
// state, of when an update takes effect and of a component's criticality.
//
// Nothing is kept between calls but the REST client; every read builds new
// records, which belong to the caller.

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"
#include "RetCode.h"

class CRISAdapter;

class CBXOUpdateTask {
 public:
  // The state of a queue item.
  enum eTaskState : int {
    TaskUnknown = 0,
    TaskPending = 1,
    TaskInProgress = 2,
    TaskComplete = 3,
    TaskExpired = 4,
    TaskException = 5
  };
  // When an update takes effect.
  enum eActivates : int {
    ActivatesUnknown = 0,
    ActivatesImmediately = 1,
    ActivatesAfterReboot = 2,
    ActivatesAfterDeviceReset = 3,
    ActivatesAfterHardPowerCycle = 4
  };
  // How much a component matters.
  enum eCriticality : int {
    CriticalityUnknown = 0,
    CriticalityOptional = 1,
    CriticalityRecommended = 2,
    CriticalityCritical = 3
  };

  // Without a REST client every controller call fails with 1.
  CBXOUpdateTask();
  // The client is the caller's and must outlive this object.
  explicit CBXOUpdateTask(CRISAdapter &risAdapter);
  ~CBXOUpdateTask();
  CBXOUpdateTask(const CBXOUpdateTask &) = delete;
  CBXOUpdateTask &operator=(const CBXOUpdateTask &) = delete;

  // Replaces `item` with a new record of the item at the URI and, when the
  // item names one, its component under `component` (up to five reads, 5 s
  // apart). The record is always valid; it stays empty when the item cannot
  // be read (72: the controller no longer has it).
  RetCode getUpdateTaskQueueItem(const QString &itemUri, QSharedPointer<CHIntent> &item);
  // Fills the given record with the component at the URI; untouched on failure.
  RetCode getComponentData(const QString &componentUri, const QSharedPointer<CHIntent> &component);
  // PATCH of the record's members (Redfish keys: State, ResultLog, Result) to the item.
  RetCode updateUpdateTaskQUeueItem(const QString &itemUri, const QSharedPointer<CHIntent> &changes);
  // Copies the repository file of that name to exactly the target path. A
  // name that is not one plain path component, or an empty path, gives 1
  // without a controller call.
  RetCode downloadComponent(const QString &fileName, const QString &targetPath);

  // Texts compare without regard to case; an unknown text gives value 0, an
  // unknown value the text of value 0.
  static eTaskState getaTaskStateFromString(const QString &text);
  static QString getStringFromTaskState(eTaskState state);
  eActivates geteActivateFromString(const QString &text) const;
  QString getStringFromeActivates(eActivates activates) const;
  eCriticality getCriticalityFromString(const QString &text) const;
  QString getStringFromeCriticality(eCriticality criticality) const;

  // The controller's queue is not changed from here: both report 1.
  RetCode deleteUpdateTaskQueue();
  RetCode deleteUpdateTaskQueueItem();

 private:
  void initialize();
  bool hasAdapter(const QString &uri) const;
  void readComponentWithRetries(const QString &componentUri, CHIntent &item, RetCode &result);

  CRISAdapter *mp_risAdapter = nullptr;
  bool m_ownsAdapter = true;
};
