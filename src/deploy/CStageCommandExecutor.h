#pragma once
// CStageCommandExecutor: STAGE, and the stage step that the deploy and the
// scheduled request run before a deploy. Staging brings the bundle's update
// manager and the components that apply to this server into the staging
// folder, so that the deploy can later run from there without the bundle.
//
// The run (`execute`) owns the order of the steps; the steps are operations
// of their own, one file per area:
// - CStageCommandExecutor.cpp: construction, the guard and the
//   request-state writer through which every outcome is written;
// - CStageCommandExecutorRun.cpp: the frame of the run (checks, "Staging",
//   the bundle mounted, the exit steps) and the update manager's phase;
// - CStageCommandExecutorOutcome.cpp: the component phase of the run, the
//   outcome and the system inventory;
// - CStageCommandExecutorCopies.cpp: the free-space rules and the copies of
//   the update manager's files and of signature side files;
// - CStageCommandExecutorComponents.cpp: the choice of the components that
//   apply to this server and their staging;
// - CStageCommandExecutorSelfUpdate.cpp: whether the program's own package
//   may stay in the staging folder.
//
// Folder arguments are paths on this host: the caller maps the staging
// setting under the path root. Main thread only.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "CHIntent.h"
#include "RetCode.h"
#include "commands/CCommandExecutor.h"

class CRISAdapter;
class CSecurityUtility;
class CVANTISMetadataInterface;

class CStageCommandExecutor : public CCommandExecutor {
 public:
  // The deadline of the whole staging run on CGlobal::g_timer, handed to
  // the folder copies of the update manager's files and of the components.
  static constexpr int kStagingDeadlineMs = 7200000;
  // Added to twice the update manager's size in its free-space rule.
  static constexpr unsigned long long kOskelReserveBytes = 1000000000ULL;
  // Every free-space rule asks for twice the bytes to be copied.
  static constexpr unsigned long long kCopyFactor = 2;
  // The ending of self-extracting firmware components.
  static const QString kFirmwareComponentSuffix;

  // `subExecutor` clears the staging folder; `securityUtility` verifies the
  // update manager's files and the components.
  CStageCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CRISAdapter &restClient,
                        CVANTISMetadataInterface &metadata, std::shared_ptr<CCommandExecutor> subExecutor,
                        std::shared_ptr<CSecurityUtility> securityUtility, bool specialEnvironment,
                        bool queuedUpdatesMode);
  ~CStageCommandExecutor() override = default;

  int execute() override;
  // True when staging may start: the environment matches the operation
  // mode, the request may be staged, no update manager runs, and an
  // automatic mode allows the stage (otherwise that wait is written).
  bool isCommandAllowed() override;

  // Writes one staging outcome: a failed stage of a waiting schedule becomes
  // a scheduled retry, failed dependencies and the extra message are added,
  // and only a good write prints `userMessage`. `code` when written, else
  // the write's non-zero result.
  int updateRequestStatus(QString requestState, const QString &userMessage, RetCode code,
                          bool skipDependencyCheck, RetCode extraCode, const QStringList &extraArguments,
                          const QString &managerMessageId);

  // ---- Free space (each passes when the free space cannot be read) ----
  bool checkFreeSpaceQorvaoskel(const QString &sourceFolder, const QStringList &nameFilters,
                                const QString &targetFolder, unsigned long long &requiredBytes);
  bool checkFreeSpaceComp(const QString &sourceFolder, const QStringList &componentNames,
                          const QString &targetFolder, unsigned long long &requiredBytes);
  bool checkFreeSpaceQorvaoskelComp(const QString &sourceFolder, const HIntentList &components,
                                    const QString &targetFolder);

  // ---- Copies of the update manager's files ----
  // The name filters of the update manager's files, in the run's order:
  // the required files of the edition, the controller REST tool's files
  // (debranded only) and the remaining files.
  static QStringList oskelRequiredFiles(bool debranded);
  static QStringList restToolFiles();
  static QStringList oskelRemainingFiles();
  // 0 done, 1 the update manager's files were not copied (also when the
  // deadline passed), otherwise the request-state writer's result.
  int copyRequiredFiles(const QString &sourceFolder, const QString &targetFolder, bool copyRestTool,
                        const QStringList &oskelFilters, const QStringList &restToolFilters);
  int copyRemainingFiles(const QString &sourceFolder, const QString &targetFolder, bool copyChannelDriver,
                         const QStringList &nameFilters);
  // The ".compsig" side files of the ".rpm" components; true when nothing
  // had to be copied or all were.
  bool copyCompsigFiles(const QString &sourceFolder, const QString &targetFolder,
                        const QStringList &componentNames);

  // ---- The components that apply to this server ----
  // Appends the bundle database's self-discovery components that the
  // folder holds and the folder's components the database does not know;
  // 0 when the list is usable, 1 when not.
  int getSelfDiscoveryComponentList(QStringList &components, const QString &databaseFile,
                                    const QString &componentFolder);
  // Copies the chosen components (install set, self-discovery list or the
  // fallback), the bundle file, and the configuration folders; 34 done,
  // otherwise the request-state writer's result. `nothingToStage` is set
  // only when no component was found.
  int downloadComponents(const QString &sourceFolder, const QString &targetFolder, HIntentList &components,
                         const QStringList &selfDiscoveryList, bool installSet, bool debranded,
                         bool &nothingToStage);
  // Copies the applicable components with their side files and
  // configuration folders, then the bundle file; 0 done, 1 no room, 45 a
  // component or the bundle file was not copied.
  int copyApplicableComponents(HIntentList &components, const QString &targetFolder,
                               const QString &sourceFolder, const QString &ownPackageName, bool &selfUpdate,
                               bool &ownPackage);
  // Removes from the staging folder every component, side file and
  // configuration folder that no applicable component keeps; 0, or 1 when
  // a removal failed.
  int removeInApplicableComponents(const QString &targetFolder, const HIntentList &components);

  // ---- The program's own package ----
  // Whether the package may replace the running program; `ownPackage` is
  // only ever set.
  bool isSelfUpdateAllowed(const QString &folder, const QString &fileName, bool &ownPackage);
  // The decision for the first own package among the records (its name in
  // `ownPackageName`); false when there is none.
  bool getSelfUpdateDetails(HIntentList components, const QString &folder, QString &ownPackageName);
  // Whether the own package stays; a refused one is deleted from the folder
  // and taken out of the records, and IsSelfUpdate is cleared.
  bool selfUpgradeCalculate(bool &selfUpdate, QString &ownPackageName, HIntentList &components,
                            const QString &folder, bool &ownPackage);
  // Does nothing and always returns 0; nothing calls it.
  int getCompNameAndVersion(const QString &fileName, QString &name, QString &version);

  // What the run sets from the update manager's staging report.
  void setFailedDependencies(bool failed, const HIntentList &components);
  // What a staged outcome leaves for the deploy: IsSelfUpdate (unless a
  // direct deploy took it from the root data set), and the own package's
  // name with SelfUpdateStatus "Pending" when the package stays staged.
  void recordSelfUpdate(bool selfUpdate, bool ownPackage, const QString &ownPackageName);

  // ---- The run's clock ----
  // Whether a failed copy judged at this stop-watch reading (logical ms
  // since "Staging") missed the staging deadline: 55 rather than 45.
  static bool isPastStagingDeadline(long long elapsedMs);
  // The time limit of the update manager's staging run for what remains of
  // the staging deadline; 0 when too little remains to start it.
  static int stagingRunLimit(long long remainingMs);

  // What the executor was built with.
  bool isSpecialEnvironment() const { return m_specialEnvironment; }
  bool isQueuedUpdatesMode() const { return m_queuedUpdatesMode; }
  const std::shared_ptr<CCommandExecutor> &clearStagingExecutor() const { return mp_subExecutor; }
  const std::shared_ptr<CSecurityUtility> &securityUtility() const { return mp_securityUtility; }

 private:
  // The working values of one run, shared by its steps.
  struct StageRun;
  // A step's verdict: empty to go on, else the run's result.
  using Step = std::optional<int>;

  // ---- The frame of the run (CStageCommandExecutorRun.cpp) ----
  Step skipInQueuedUpdatesMode();
  Step checkPermission();
  int runStage(StageRun &run);
  // Makes the missing folders above the staging folder and refuses the
  // stage when another user could swap the folder through one of them.
  Step checkFoldersAbove(StageRun &run);
  Step prepare(StageRun &run);
  void resetRebootOptions();
  void removeOldWorkFolders();
  Step publishStaging(StageRun &run);
  Step checkBaselineUri(StageRun &run);
  Step mountBundle(StageRun &run);
  void findBundlePath(StageRun &run);
  void afterMount(StageRun &run, int result);
  void gatherRequestedLogs(const StageRun &run);
  // A failed copy of the update manager's files, judged by the stop-watch.
  int copyFailed();
  // StageFailed once a walk of the bundle was cut by the staging deadline or
  // the entry bound (CStageCommandExecutorBundle.cpp).
  Step bundleReadCut(const StageRun &run);
  // The update manager's phase.
  Step runOskelPhase(StageRun &run);
  void readSelfDiscoveryList(StageRun &run);
  Step checkBundle(StageRun &run);
  Step copyOskel(StageRun &run);
  Step verifyOskel(StageRun &run);
  // The outcome of an update manager whose files were not verified.
  int oskelNotVerified();
  // ---- The component phase (CStageCommandExecutorOutcome.cpp) ----
  int runComponentPhase(StageRun &run);
  Step downloadForDiscovery(StageRun &run, bool directDeploy);
  void removeDiscoveryCopies(const StageRun &run);
  void readBundleVersion(StageRun &run);
  int runOskelStage(StageRun &run, bool directDeploy);
  int publishStageRunFailure(const StageRun &run, int stageResult);
  int settleApplicableComponents(StageRun &run, bool directDeploy);
  int publishNothingApplies();
  int publishStaged(const StageRun &run);
  int writeInventory(const StageRun &run, int outcome);
  // StageFailed with 80 written directly, then the staging folder emptied
  // (unless the write failed and `evenIfUnwritten` is false); 80 or the
  // write's result.
  int componentVerificationFailed(bool evenIfUnwritten);

  static QString inFolder(const QString &folder, const QString &name);
  // Whether a component name from a report, a setting or the bundle may be
  // used as a file of a folder: a plain file name; otherwise an ERROR names it.
  static bool isUsableName(const QString &name);
  // A text member of a component record ("filename" unless named); empty
  // when the record or the member is missing.
  static QString memberOf(const HSharedPtr &component, const QString &member = QStringLiteral("filename"));
  // A folder copy of staging; with a deadline, a copy that ends after it
  // counts as failed.
  static bool copyStagingFolder(const QString &source, const QString &destination,
                                const QStringList &nameFilters, bool recursive, bool ownerExecutable,
                                int deadlineMs);
  // Total size of the folder's files of these names (a missing one counts 0).
  static unsigned long long componentBytes(const QString &folder, const QStringList &names);
  bool hasRoomFor(unsigned long long requiredBytes, const QString &targetFolder) const;
  // The name filters of downloadComponents's step 1.
  QStringList downloadFilters(HIntentList &components, const QStringList &selfDiscoveryList, bool installSet,
                              bool debranded);
  // Copies the component configuration folder when the source has it.
  static void copyConfigurationFolder(const QString &sourceFolder, const QString &targetFolder,
                                      const QString &folderName, bool lineBreak);

  CRISAdapter &m_restClient;
  bool m_specialEnvironment;
  bool m_queuedUpdatesMode;
  bool m_failedDependencies = false;
  HIntentList m_failedDependencyComponents;
  std::shared_ptr<CCommandExecutor> mp_subExecutor;
  std::shared_ptr<CSecurityUtility> mp_securityUtility;
};
