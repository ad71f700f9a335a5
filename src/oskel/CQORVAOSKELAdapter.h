#pragma once
// CQORVAOSKELAdapter: the driver of the update manager, a child program that
// comes with every bundle. Built on the stack by each command that runs or
// inspects the update manager, for that one command.
//
// A run: the version and its gates (security state, TPM), the instructions
// as key=value lines encrypted with a fresh 16-byte key, the argument list,
// the child with the key on its standard input and a time limit, the
// progress watcher for the time of the child, and the exit code mapped to a
// result code and a node-status word.
//
// Safe forms kept by every run: the update manager's folder, its "x64" and
// the executable must be trusted (owned by us, writable by nobody else),
// otherwise nothing runs; the key reaches the child only on its standard
// input and the instructions reach the disk only encrypted; neither the key
// nor the controller credentials are ever logged.
//
// Threads: while the child runs, only the progress watcher's thread uses the
// facade; the driver makes no facade or REST call until it has joined it.
// The offline log collection of the data-set store gathers through
// gatherLogs, installed as its gatherer when the program loads.
//
// Files: CQORVAOSKELAdapter.cpp (the runs), CQORVAOSKELAdapterFiles.cpp
// (its files, folders and the bundle's XML file),
// CQORVAOSKELAdapterReports.cpp (the staging and verification reports and
// the inventory), CQORVAOSKELAdapterResults.cpp (deploy and activation
// results, gathered logs).

#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "records/CQORVAToolsDeployResultNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"

class CVANTISMetadataInterface;

class CQORVAOSKELAdapter {
 public:
  // `oskelDir`: the update manager's folder ("x64" holds the executable, the
  // input files and reports lie in it); `sourcePath`: the bundle.
  CQORVAOSKELAdapter(const QString &oskelDir, const QString &sourcePath, CVANTISMetadataInterface &metadata,
                     bool specialEnvironment, bool debranded);
  CQORVAOSKELAdapter(const CQORVAOSKELAdapter &) = delete;
  CQORVAOSKELAdapter &operator=(const CQORVAOSKELAdapter &) = delete;

  // ---- Version and gates ----
  // 0; 46 (101 debranded) the query did not run; 49 below 7.4; 108 below
  // 8.1 while the controller is in a higher security state.
  int checkQORVAOSKELVersion();
  bool checkQORVAOSKELVersionForHighSecurityMode();
  // With the TPM present and enabled: the argument of 7.4 or 7.5, else the
  // line "TPMBYPASS=YES" at the input's start.
  void updateTPMFlag(QStringList &arguments, QString &input);
  const QString &oskelVersion() const { return m_oskelVersion; }

  // ---- One run ----
  // The input lines of the operation ("Stage", "Deploy" or "Verify"); from
  // 8.1 with stored credentials the target block follows an empty line.
  // Empty when a value holds a line break (logged at ERROR).
  QString prepareInputFileContents(const QString &operation);
  // Encrypts the input into the file; the key comes back only in `key`.
  int createEncryptedInputFile(const QString &input, const QString &path, QString &key);
  void getCommandArgList(QStringList &arguments, const QString &inputFile, const QString &operation);
  // The run result of the exit-code table; 1 when nothing ran or the child
  // overran its limit (it is then killed).
  int runQORVAOSKEL(const QStringList &arguments, int timeLimitMs, const QString &key,
                    const QString &rootValue);
  static int validateCommandResponse(int exitCode);
  static QString convertToRISNodeStatus(int exitCode);
  // The deploy run.
  int install();

  // ---- Reports and inventory (CQORVAOSKELAdapterReports.cpp) ----
  // The staging dry run and its report: the applicable components, and the
  // program's own component when the report brings a newer one. The run
  // result, or 5 when its report could not be read.
  int stage(HIntentList &applicable, bool &ownComponentPresent, QString &ownComponentFile, int timeLimitMs);
  // The verification dry run after activation: 0 nothing left to install,
  // 74 something is, 5 the report could not be read, or the run result.
  int verify(HIntentList &applicable);
  // Finds and reads the combined report; true on failure.
  bool readComponentsfromXML(HIntentList &applicable, bool &ownComponentPresent, QString &ownComponentFile,
                             bool &nothingToInstall, bool verifyMode);
  // Removes the program's own component unless it is newer, or the same
  // version with a rewrite requested.
  void removeVANTISComponents(HIntentList &components);
  // Verify mode: a lone SATA driver counts as clean; with several
  // components the names of those that are not SATA drivers are kept.
  int VerificationFailedCompCheck(bool &onlySataDrivers);
  // False when a component lacks its file name.
  bool modifyListToInventoryRISFormat(HIntentList components, HIntentList &inventory, int &softwareCount,
                                      int &firmwareCount, bool &rebootRequired);
  // 0, or 80 when a component failed its signature validation.
  int getInventoryResults(CQORVAToolsSystemInventoryNS &inventory);
  // True when an inventoried component is missing from the work folder (or
  // the inventory is empty); excluded names are skipped.
  bool compareComponents(const CQORVAToolsSystemInventoryNS &inventory, const QStringList &excluded);
  // The error code of the newest execution-details file, or "".
  QString getMessageIDFromOSKELExecutionDetailsXML();
  const QStringList &needsInstallNames() const { return m_needsInstallNames; }

  // ---- Deploy and activation results, gathered logs (CQORVAOSKELAdapterResults.cpp) ----
  // The install-details report into the inventory record: the node's run
  // result, or 1 when the report is missing or unreadable (record unchanged).
  int updateDeployResults(CQORVAToolsSystemInventoryNS &inventory);
  // Rebuild path: the report's components replace the component list.
  void updateComponentDetailsListFromInstallDetails(const HIntentList &components,
                                                    CQORVAToolsSystemInventoryNS &inventory);
  // Merge path: the report's results go into the staged records; true when
  // there were none.
  bool updateExistingComponentDetailsList(const HIntentList &components,
                                          CQORVAToolsSystemInventoryNS &inventory);
  // After the reboot: the reboot-required results become "Success"; with
  // `allActivated` false a component the verification still found keeps
  // its result. 0, or 1 (see the file).
  int updateActivationResults(CQORVAToolsSystemInventoryNS &inventory, bool allActivated);
  // 0, or 1 when an entry could not be deleted (the others still are).
  int removeExecutionDetailsXMLs();
  // Runs a log-gathering script and renames its archive "<prefix>_<name>";
  // with `move`, the archives of the prefix go to the logs folder, which
  // keeps the six newest. True when an archive was found and renamed.
  static bool gatherLogs(const QString &prefix, bool preferOskelScript, bool move, const QString &oskelDir,
                         QString &archivePath, bool withVantisLogs, bool withDebugLogDir);
  // The logs folder of the engine work folder.
  static QString logsFolder();
  // The install-details report into the deploy-results data set.
  int getDeploymentResults(CQORVAToolsDeployResultNS &results);
  // "componentMapping.xml" in the staging folder: file name to display name.
  bool writeComponentMappingToXML(HIntentList components);

  bool getFailedDependencyCompFlag() const { return m_hasFailedDependencies; }
  HIntentList getFailedDependencyCompList() const { return m_failedDependencyComponents; }

  // ---- Files, folders and the bundle (CQORVAOSKELAdapterFiles.cpp) ----
  static bool isOSKELDebranded(const QString &oskelDir);
  // 0 every required file present, 1 the first missing one ends the check.
  int compareQORVAOSKELFiles();
  bool getQorvaoskelDirPath(bool flag, QString &path);
  // Deletes the "*.pdb-wal" and "*.pdb-shm" files of the tree; the outcome
  // of the last deletion, false when there was nothing to delete.
  bool removeDbCacheFiles(const QString &folder);
  static QString getDefaultDirectoryFilePath(bool debranded);
  static QString getPathToInstallDetailsXML(bool debranded);
  static int removeInstallDetailsXML(bool debranded);
  bool getBPXMLFile(const QString &folder, QString &path);
  int isKEDROValid(const QString &mountedFolder);
  int readKEDROVersion(QString &version);
  bool isQORVAOSKELRunning();
  bool isOSKEL820OrHigher(const QString &version);

 private:
  QString executableName() const;
  QString x64Folder() const;
  // True when the folder, its "x64" and the executable may be run from;
  // otherwise the first untrusted one is logged at ERROR.
  bool isTrustedToRun() const;
  // Makes the instructions of the operation (after the TPM decision when
  // asked), writes them encrypted and runs the child.
  int runOperation(const QString &operation, const QString &inputFile, bool withTpm, int timeLimitMs,
                   const QString &rootValue);
  QString inWorkFolder(const QString &name) const;
  static bool isSingleLineValue(const char *key, const QString &value);
  bool settingsFlag(const QString &member);
  // One record of the failed-dependency report.
  static HSharedPtr failedDependencyRecord(const HSharedPtr &component);
  void readFailedDependencies(const HSharedPtr &report, const QString &reportPath);
  QString stagingDirectory();

  QString m_sourcePath;
  QString m_oskelDir;
  QString m_oskelVersion;
  QStringList m_needsInstallNames;
  CVANTISMetadataInterface &m_metadata;
  HIntentList m_applicableComponents;
  HIntentList m_failedDependencyComponents;
  HIntentList m_verificationFailedComponents;
  bool m_hasFailedDependencies = false;
  bool m_hasOmittedComponents = false;
  bool m_specialEnvironment;
  bool m_debranded;
  QStringList m_requiredFiles;
};
