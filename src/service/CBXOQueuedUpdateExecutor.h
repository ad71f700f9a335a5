#pragma once
// CBXOQueuedUpdateExecutor: works through the controller's update task
// queue. Each pass reads the queue, decides for every item whether this
// agent may and should apply it now, applies it (component install, server
// reset, wait), writes the item's state and result back to the controller
// and publishes the state of the whole queue as the settings' message ID.
//
// The operations are split by area: item tests and the completion wait
// (CBXOQueuedUpdateExecutor.cpp), the server reset
// (CBXOQueuedUpdateExecutorReset.cpp), one item's work
// (CBXOQueuedUpdateExecutorApply.cpp) and the pass itself
// (CBXOQueuedUpdateExecutorPass.cpp).

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "RetCode.h"
#include "commands/CCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

class CBXOUpdateTask;
class CInstall;
class CRISAdapter;
class CSecurityUtility;

class CBXOQueuedUpdateExecutor : public CCommandExecutor {
 public:
  // The item's command, as the controller names it.
  enum command { ApplyUpdate = 0, ResetServer = 1, ResetBmc = 2, HardPowerCycle = 3, Wait = 4, unknown = 5 };

  CBXOQueuedUpdateExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                           CRISAdapter &risAdapter, QSharedPointer<CCommandExecutor> clearStaging,
                           QSharedPointer<CCommandExecutor> reboot, QSharedPointer<CSecurityUtility> security,
                           bool rebootAllowed, bool variant, const QString &reinstallReturnCode);
  ~CBXOQueuedUpdateExecutor() override;

  // The queue pass.
  int execute() override;
  bool isCommandAllowed() override;

  // Waits for an item that another updater carries out: 0 when it
  // finished, 1 when the wait ran out.
  RetCode waitForTaskQueueCompletion(const QString &itemUri);
  // 93 expired, 94 may run now, 95 not yet.
  RetCode withinSchedule(const HSharedPtr &item);
  bool updatableByAgent(const HSharedPtr &record);
  bool updatableByUefiOnly(const HSharedPtr &record);
  bool updatableByBXOOnly(const HSharedPtr &record);
  bool isSelfUpdateSet(const HSharedPtr &item);
  void convertRetCodeState(RetCode code, QString &state);
  QString getCompLogFor2048Bits(const QString &text);
  command getCommandEnumFromString(const QString &text);
  QString getCommandStringFromEnum(command value);
  RetCode skipThisEntry(const HSharedPtr &item, bool flag);

  // The reboot executor's result when a reboot was asked for, otherwise 1.
  RetCode resetServer(bool override);
  // True when the host has booted since the recorded boot time.
  bool requiredRebootDetected();

  RetCode applyUpdateQueueItem(const HSharedPtr &item, int timeLimitMs);
  bool checkForUpgrade(const QString &availableVersion, const QString &installedVersion,
                       const QString &stagingFolder, const QString &fileName);
  bool checkForESXiUpgrade(const QString &stagingFolder, const QString &fileName);
  bool generateComponentConfigFile(const HSharedPtr &configuration);
  RetCode completeSelfUpdate(const HSharedPtr &item);
  RetCode recoverComponentState(const HSharedPtr &item);
  bool isComponentUpdateFailed(const HSharedPtr &item);
  bool isComponentUpdateRequiresReboot(const HSharedPtr &item);
  void addCredentialsIfNeeded(const QString &componentId, QStringList &parameters, QStringList &loggedParameters);
  void addRemoveTpmBypassFlagIfNeeded(const QString &componentId, QStringList &parameters);

 protected:
  CVANTISMetadataInterface &m_facade;
  CRISAdapter &m_risAdapter;
  QSharedPointer<CCommandExecutor> m_clearStaging;
  QSharedPointer<CCommandExecutor> m_reboot;
  CBXOUpdateTask *m_taskItem;
  QString m_stagingDirectory;
  bool m_rebootAllowed;
  bool m_cumulativeReboot = false;
  bool m_cumulativeFailure = false;
  bool m_variant;
  QString m_reinstallReturnCode;
  CInstall *m_installer;
  HSharedPtr m_itemPatch;
  QSharedPointer<CSecurityUtility> m_security;
  RetCode m_queueState = 1;

  // One item's work and the pass
 private:
  // The staging folder as the host sees it (under the path root).
  QString stagingFolderPath() const;
  // The patch's Result: a record with the one member MessageId.
  void setPatchResult(const QString &messageId);
  // An item that fails before its install: Exception with the key, the
  // cumulative failure flag set; 96.
  RetCode failItemBeforeInstall(const QString &messageId);
  // Downloads the component into the staging folder; false (the partial
  // file removed) when the repository could not deliver it.
  bool downloadComponentFile(const QString &fileName);
  // Whether the program's own package is newer than the running program;
  // when not, the item is closed as already up to date.
  bool isOwnPackageNewer(const HSharedPtr &component, const QString &fileName);
  // The item's execution parameters as the installer gets them.
  QStringList executionParameters(const QString &text);
  // Decodes and applies the component's configuration, when it has one.
  void applyComponentConfiguration(const QString &encoded);

  // The flags and result of one call of execute.
  struct PassState {
    bool uefiReboot = false;
    bool stop = false;
    bool applied = false;
    bool rebootSeen = false;
    bool endPass = false;  // leave the item loop
    RetCode result = 0;
  };
  // Empties (or makes) the staging folder in the queued modes; false with
  // the result when the pass may not go on.
  bool prepareStagingFolder(RetCode &result);
  void handleItem(const QString &itemUri, PassState &pass);
  void handleForeignPendingItem(const QString &itemUri, const HSharedPtr &item, PassState &pass);
  void handleAgentPendingItem(const QString &itemUri, const HSharedPtr &item, int timeLimitMs,
                              PassState &pass);
  void applyItemHere(const QString &itemUri, const HSharedPtr &item, int timeLimitMs, PassState &pass);
  void runItemCommand(const QString &itemUri, const HSharedPtr &item, int timeLimitMs, PassState &pass);
  void markItemExpired(const QString &itemUri, const HSharedPtr &item);
  void continueItemInProgress(const QString &itemUri, const HSharedPtr &item, PassState &pass);
  void updateCumulativeFlags(const HSharedPtr &item, PassState &pass);
  void waitForItem(const QString &itemUri, PassState &pass);
  void endOfItem(PassState &pass);
  void decideReboot(const PassState &pass);
  RetCode patchItem(const QString &itemUri);
  void inform(const QString &message, MsgType kind = MSG_INFO, int auditCategory = 0);
  // The host's last boot time as the root data set records it; empty when unreadable.
  QString hostBootTimeText() const;
};
