#pragma once
// CConfigureCommandExecutor: CONFIGURE. Applies the BIOS and local-storage
// configuration tasks that the infrastructure manager queued in a task
// settings data set: each task's program lies in chunks in the controller's
// BLOB store; the chunks are fetched and joined into an archive, whose
// detached OpenPGP signature is checked against the keys staged earlier,
// and the archive is run with "python". The outcome goes into the task's
// results on the controller. With STAGE it instead refills the signature
// folder from the virtual floppy that a task names.
//
// Only allowed in the offline environment (MARRIK=1). Writes no request
// state; its result (0 or 1) is the command's exit status. Lives for one
// command: the task list is loaded once and every result write pushes the
// whole list.

#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CRISAdapter;
class CRISInterface;

class CConfigureCommandExecutor : public CCommandExecutor {
 public:
  // The outcome written as `TaskState`: 0 "Activated", 1 "Running", any
  // other value "Failed".
  enum OfflineStatus { ACTIVATED = 0, RUNNING = 1, FAILED = 2 };

  CConfigureCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, const HIntentList &parameters,
                            CVANTISMetadataInterface &metadata, CRISInterface &store, CRISAdapter &rest,
                            bool specialEnvironment, bool serverSettings);
  ~CConfigureCommandExecutor() override = default;

  // 0 success, 1 failure or refusal.
  int execute() override;
  // Refuses outside the offline environment and when no option is given;
  // sets the BIOS, local-storage and stage options from the parameters.
  bool isCommandAllowed() override;

  bool isSpecialEnvironment() const { return m_specialEnvironment; }
  bool usesServerSettings() const { return m_serverSettings; }

  // ---- Apply mode ----
  // Runs the task at the position when it is pending; 0 also for a skipped task.
  int configureAndUpdateTask(int position);
  // Fetch, join, verify, run and record one task.
  int configureAndUpdateResults(const HSharedPtr &properties, int position);
  // Reads one BLOB of namespace "tmp" into folder + key; that path, or
  // empty for an empty key.
  QString copyBinFileFromBlobToPath(const QString &key, const QString &folder);
  // 0 when the archive of the task type is in the folder, else 1.
  int aggregateZipFiles(const QString &type, const QString &folder, const QStringList &chunkPaths);
  // 0 when the archive's signature verifies against the staged keys alone.
  int validateSignature(const QString &folder, const QString &archiveName);
  // The message key of a program's exit code.
  static QString mapExitCodeForConfigure(int exitCode, const QString &type);
  // Runs the archive with "python" in the folder, killed after 75 minutes;
  // false when it did not start or end in time.
  static bool runProgram(const QString &folder, const QString &archiveName, int &exitCode);
  // Sets the task's result and pushes the whole task list.
  void updateQORVAToolsNSTaskResults(int position, const QString &messageKey, int status);
  // The "stagingdirectory" folder of the engine work folder.
  static QString getStagingDirectoryPath();
  // "/opt/vantis/signature_files/": the staged keys and signatures.
  static QString getSignatureFolderPath();
  // The chunks in joining order: by the number after the archive name
  // (none first), so that ...ZIP2 comes before ...ZIP10.
  static QStringList sortChunkPaths(const QStringList &chunkPaths);
  // A namespace or archive name that may be passed on: letters, digits,
  // '_', '.' and '-', not starting with '-', not "." or "..".
  static bool isSafeProgramPart(const QString &part);

  // ---- Stage mode ----
  QString getFloppyUriPath();
  int mountVirtualMediaFloppy();
  QString mountAndFindMountedPath();
  int disMountVirtualMediaFloppy();
  bool copySignatureFiles(const QString &mountFolder);

 private:
  int runStage();
  int runApply();
  // The task data set of the run: the infrastructure manager's with "serversettings".
  QString taskDataSet() const;
  // Prints the key as information and records the task as failed; 1.
  int failTask(int position, const QString &messageKey, bool print);
  // The keys of the task type found in the namespace's listing, in listing order.
  QStringList listChunkKeys(const QString &nameSpace, const QString &type);
  // Ejects the other floppy before an insert; false when that eject failed.
  bool ejectForeignFloppy();

  HIntentList m_parameters;
  CRISInterface &m_store;
  CRISAdapter &m_rest;
  const bool m_specialEnvironment;
  const bool m_serverSettings;
  bool m_biosOption = false;
  bool m_localStorageOption = false;
  bool m_stageOption = false;
  HIntentList m_tasks;
};
