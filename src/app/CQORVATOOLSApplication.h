#pragma once
// CQORVATOOLSApplication: the one application object of the process. It owns,
// for the whole run, the REST client, the metadata facade, the controller
// data-set store and the local store, and every other part reaches the
// controller and the data sets through the references it hands out.
//
// Besides its members it carries the process-wide stop flag with its signal
// handling, the service's wait, the publication of the service state, the
// self-update test and the OS and controller summary
// (CQORVATOOLSApplication.cpp); the provider migration, the settings import
// and the deploy-finish hooks (CQORVATOOLSApplicationHooks.cpp); the service
// loop and the automatic pass (CQORVATOOLSApplicationService.cpp); and the
// on-demand dispatch (CQORVATOOLSApplicationOnDemand.cpp).
//
// Everything runs on the main thread; the SIGUSR1 handler only sets the stop
// flag.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <atomic>

#include "CHIntent.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Clock.h"
#include "RetCode.h"
#include "settings/CJSONInterface.h"
#include "settings/CVANTISMetadataInterface.h"

class CQORVATOOLSApplication : public QCoreApplication {
 public:
  // `argv` is kept, not copied: it must outlive the object (main's does).
  CQORVATOOLSApplication(int &argc, char **argv, bool isMarrik, bool isSerak10orHigher);
  ~CQORVATOOLSApplication() override;
  CQORVATOOLSApplication(const CQORVATOOLSApplication &) = delete;
  CQORVATOOLSApplication &operator=(const CQORVATOOLSApplication &) = delete;

  // The members, for the executor factory and the static hooks below.
  CRISAdapter &risAdapter() { return m_risAdapter; }
  CVANTISMetadataInterface &metadataInterface() { return m_metadataInterface; }
  CRISInterface &risInterface() { return m_risInterface; }
  CJSONInterface &jsonInterface() { return m_jsonInterface; }
  bool isMarrik() const { return m_isMarrik; }
  bool isSerak10orHigher() const { return m_isSerak10orHigher; }

  // ---- Stop flag and signals ----
  // Set by the handler alone, read by the main thread; never cleared.
  static std::atomic<bool> killSignalReceived;
  static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be async-signal-safe");

  // Unblocks SIGUSR1 and SIGTERM; installs killSignalHandler for SIGUSR1
  // (SIGTERM keeps its default action). True.
  static bool registerSignalhandler();
  // Sets the stop flag and nothing else (it runs inside the signal).
  static void killSignalHandler(int signalNumber);
  static bool serviceTerminated() { return killSignalReceived.load(); }

  // ---- The service's wait (scaled clock) ----
  // Whole 5-second sleeps until `bound` milliseconds have passed, ending
  // early after a sleep once the stop flag is set; at least one sleep. (The
  // commands' fixed pause, which any layer takes, is vantis::timeToWait.)
  void waitForTimeElapsedOrKillSignal(int bound);

  // ---- Service state, self-update, summary ----
  // Publishes the word as the root's ServiceState unless it already holds
  // it (any case): the write's result, 0 when nothing was written.
  // "Stopped" also clears `isread` of the stored credentials record.
  RetCode setServiceState(const QString &state);
  bool isSelfUpdateInProgress();
  // The OS and controller summary as one INFO entry (audit category 7);
  // nothing when neither the controller's version nor the OS can be read.
  void logOSDetailsAndBxoDetails();

  // ---- Service loop and automatic pass (CQORVATOOLSApplicationService.cpp) ----
  void doPolling();
  void waitForPollingInterval();
  void executeAutoMode();
  RetCode executeOstrelAutoMode();
  RetCode recoverInitialisation();
  // The polling step's interval in milliseconds: minutes x 60,000, or
  // 600,000 while a scheduled deploy is pending and the setting exceeds 14.
  static int pollingInterval(int minutes, bool schedulePending);
  // The command that the controller-queue automatic mode starts for the
  // mode word, requestor and request state: 4 (DEPLOY), 5 (DEPLOYREBOOT),
  // or 0 when none starts.
  static int ostrelAutoModeCommand(const QString &mode, const QString &requestor, const QString &requestStatus);
  // The marker of an interrupted initialisation, under the path root.
  static QString recoveryMarkerFile();
  // What the queue modes pending, reboot required and in progress share, on
  // demand and in the service: the OS settings synchronised into the
  // program's (queued form), and for a pending queue that the OS
  // administrator asked for, the non-queued mode cleared.
  static void takeOverQueuedUpdate(CVANTISMetadataInterface &facade, int mode);
  // The update-manager path's automatic mode; the automatic pass does not
  // enter it.
  RetCode executeLegacyAutoMode();
  RetCode recover(bool firstOutputFlag);
  RetCode executeSchedule();
  bool runVerifyDetached();
  static int getSystemGeneration(QString &generation);
  // Whether the generation text names a Serak10 or later server.
  static bool isSerak10orHigher(const QString &generation);

  // ---- On-demand dispatch (CQORVATOOLSApplicationOnDemand.cpp) ----
  RetCode executeOnDemandMode();
  void getArgumentsOnLinux(QStringList &arguments);
  // Takes the credential parameters out of the list; false when a SET's
  // credentials were refused by the controller or could not be stored.
  bool handleBXOCredentials(int commandId, const HSharedPtr &command, HIntentList &parameters);
  RetCode executeLegacyOnDemandMode();
  RetCode executeOstrelOnDemandMode();
  void callDeleteSession();

  // ---- A request left by a cut-off run (CQORVATOOLSApplicationRecovery.cpp) ----
  // Held by the service while it works on the request (stage, deploy,
  // recovery, finish): an on-demand run then leaves a "Staging" or
  // "Installing" request to it. Taken and released with the scope; a lock
  // that cannot be taken is logged and the work goes on.
  class ServiceWorkLock {
   public:
    explicit ServiceWorkLock(bool wanted = true);
    ~ServiceWorkLock();
    ServiceWorkLock(const ServiceWorkLock &) = delete;
    ServiceWorkLock &operator=(const ServiceWorkLock &) = delete;

   private:
    bool m_held = false;
  };
  // Whether an on-demand command of this id acts on the update request
  // (STAGE, DEPLOY, DEPLOYREBOOT, CLEARSTAGING, VERIFY), so that a request
  // left by a cut-off run is recovered first.
  static bool actsOnRequest(int commandId);
  // Whether the recovery runs before an on-demand command of this id: the
  // commands above, and ACTIVATE while the request is "Activating".
  bool recoversBefore(int commandId);
  // Runs the recovery step: a request in "Staging" or "Installing" whose
  // owner no longer runs is moved on (on demand, the console says so), and
  // what a cut-off run left of the virtual DVD is released; 28 when there
  // is nothing to recover, else the step's result.
  RetCode recoverCutOffRequest(bool inService);
  // After the recovery of an "Activating" request: says so when its
  // verification was run again (on demand, on the console too).
  void reportVerificationRerun(bool inService);
  // Refuses, with its console line, an on-demand command that would clear
  // or move the staging folder or take over the queue while the service
  // installs a queued update or an installer of an earlier run still runs
  // from the folder; true when refused (nothing is changed then).
  static bool refusedForLiveOwner(CVANTISMetadataInterface &facade, int commandId,
                                  const HIntentList &parameters);

  // ---- Provider migration, settings import, deploy-finish hooks
  // (CQORVATOOLSApplicationHooks.cpp) ----
  // Gives the deploy executors the internal commands below through their
  // hooks (deploy/ApplicationHooks.h); done once while the program loads.
  static void setDeployHooks();
  // Creates the local data-set files that are missing.
  void initializeDB();
  // 1 when the provider type cannot be read or the provider is of this
  // version (a pending self-update import is then taken up); otherwise the
  // removal's failure or the settings import's result.
  RetCode migrateProvider(bool quiet);
  // The settings file that a migration from an older provider imports: the
  // self-update backup when it exists and the self update it belongs to is
  // in progress, else the regular backup, or for a provider older than 2.5.0
  // the engine folder's backup when that exists.
  static QString migrationBackupFile(const QString &serviceVersion, bool selfUpdate);
  // "backup_cfg_selfupdate.dat" in the engine folder.
  static QString selfUpdateBackupFile();
  // The mark, beside the self-update backup, that a migration saved it and
  // has not imported it yet; the two together make an import pending.
  static QString selfUpdateImportPendingFile();
  static bool isSelfUpdateImportPending();
  // The import executor's result; 1 when none can be built.
  static RetCode importSettingsFromBackup(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                          CRISInterface &risInterface, bool isMarrik, const QString &filePath,
                                          bool importEverything);
  // The queued deploy finish (internal command 25); 1 when no executor.
  static RetCode deployFinishForOstrel(bool queued, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                       CRISInterface &risInterface, bool isMarrik, const QString &returnCode);
  // Sets the mode to "autostage" through the SET command, whose executor
  // registers the service again.
  static void registerService(CVANTISMetadataInterface metadata, CRISAdapter &risAdapter,
                              CRISInterface &risInterface, bool isMarrik, bool queued);
  // Imports the installer's backup when the provider is missing on the
  // controller and deletes the backup whenever it exists; 1 when nothing
  // was imported, else the import's result.
  static RetCode restoreProvider(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                 CRISInterface &risInterface, bool isMarrik);
  // "2_9_0" -> "2_9_0_0": the data-folder name of a three-part version.
  static QString DBVersionNameConvert(const QString &version);
  // False on success (the record holds the file's content); true when the
  // file cannot be read or holds no record.
  static bool getHIntentFromJSONFile(const QString &path, CHIntent &record);
  static bool isProviderVANTISLowerThan250(const QString &version);

 private:
  // Sets `isread` of the stored credentials record; true when the record
  // exists and was written (nothing is logged).
  static bool setStoredCredentialsRead(bool isRead);
  // The full settings written to the engine folder before an older
  // provider is removed during a self-update; a backup that cannot be made
  // is logged and the migration goes on.
  void saveSelfUpdateBackup(bool quiet);
  // The self-update backup, once imported, renamed to "<name>.imported".
  static void setImportedSelfUpdateBackupAside(const QString &backup);
  // The settings import; `stored`, when given, says whether the file's
  // values were stored, also where a service step after them failed.
  static RetCode runSettingsImport(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                   CRISInterface &risInterface, bool isMarrik, const QString &filePath,
                                   bool importEverything, bool *stored);
  // Imports the self-update backup into the registered provider; only an
  // import that stored its values clears IsSelfUpdate, sets the backup
  // aside and drops the pending mark. The import's result.
  RetCode importSelfUpdateBackup(bool quiet);
  // A pending self-update import that a cut-off or refused migration left,
  // taken up once the provider is registered, whatever its version reads.
  void resumeSelfUpdateImport(bool quiet);

  // Construction order is declaration order: the facade only keeps
  // references to the two stores built after it.
  CRISAdapter m_risAdapter;
  CVANTISMetadataInterface m_metadataInterface;
  CRISInterface m_risInterface;
  CJSONInterface m_jsonInterface;
  bool m_isMarrik;
  bool m_isSerak10orHigher;
  int m_argc;
  char **m_argv;

  // The polling step's parts (CQORVATOOLSApplicationService.cpp): the
  // stored credentials handed to the REST client once per storing, and the
  // self-update watch, which sets `minutes` to 0 in the step that sees the
  // self-update end.
  void handOverStoredCredentials();
  void watchSelfUpdate(int &minutes);

  // The polling step's state, kept across steps.
  int m_timeElapsed = 0;  // ms at the end of the previous step, plus 1; 0 before the first
  vantis::ElapsedTimer m_time;
  vantis::ElapsedTimer m_selfUpdateTimer;
  bool m_isselfUpdateTimerRunning = false;
  // Set when the six hours of one self-update have run out; the watch stays
  // off until the self-update is no longer reported.
  bool m_selfUpdateHoldExpired = false;
  bool m_firstRun = true;
};

// The service daemon: runs the polling loop until the stop signal.
void startOnLinuxAsService();
