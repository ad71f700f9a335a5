#pragma once
// CSetCommandExecutor: SET, and the step of the settings imports that puts
// the settings they read into force. It applies KEY=value records one by
// one, in list order, to copies of the root data set "QORVAVANTIS" and the
// settings data set "Settings", writes each changed data set whole (the
// settings first), registers or deregisters the host service when a mode
// change asks for it, and saves the settings backup once everything it
// wrote is stored.
//
// Whether a key may change now is asked of the stored data sets, never of
// the records the run is changing, so one command cannot open a refusal by
// changing the request state earlier in its list.
//
// Files: CSetCommandExecutor.cpp (the run and the key dispatch),
// CSetCommandExecutorRules.cpp (the refusals and the mode change),
// CSetCommandExecutorSetters.cpp (what each key stores).

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CSetCommandExecutor : public CCommandExecutor {
 public:
  // The sub-executors are the service registration, the service
  // deregistration and the backup export; any may be null, which counts as
  // a failed step. `importFlag`: the records come from a settings file
  // (IMPORTCONFIG, the import from a bundle), which may carry the internal
  // keys; clear for the SET command line. The program path is kept only.
  CSetCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                      const HIntentList &parameters, QSharedPointer<CCommandExecutor> registerExecutor,
                      QSharedPointer<CCommandExecutor> deregisterExecutor,
                      QSharedPointer<CCommandExecutor> backupExecutor, const QString &programPath,
                      bool importFlag);
  ~CSetCommandExecutor() override = default;

  // The code of the last data-set write or service step; a refused record
  // (15, 16 for an invalid baseline) or a refusal before the run stays the
  // result only when no data set was written after it, so a command that
  // refuses one key and stores another ends with 0. A setter that stores
  // nothing does not change it. The backup is written only with result 0.
  int execute() override;
  // A refusal met before the run (the command line's controller
  // credentials), counted as one before the first record.
  void setPriorRefusal(int code) override;
  // Drops the current records and keeps a copy of the given list.
  void setParameterList(const HIntentList &parameters) override;

  // ---- Refusals and the mode change (CSetCommandExecutorRules.cpp) ----
  using CCommandExecutor::isCommandAllowed;
  // Whether the key may be changed in the stored request state; prints the
  // refusal's message, when it has one.
  bool isCommandAllowed(int keyId, const QString &value);
  // Whether the stored mode may change to the requested one in the stored
  // request state; prints the refusal as a warning.
  bool isModeChangeAllowed(const QString &requested);
  // Puts the mode into the root record and decides the service change; true
  // when the root record is to be written.
  bool setMode(const QString &requested, CHIntent &root, QString &rootText, bool &registration,
               bool &deregistration);
  // A baseline is "None" or a web address of an ".iso" file; every other key passes.
  static bool isArgumentsValueValid(int keyId, const QString &value);

  // ---- Setters (CSetCommandExecutorSetters.cpp); each true when stored ----
  bool setPollingInterval(int minutes, CHIntent &root, QString &rootText);
  bool setStagingDirectory(const QString &previousFolder, const QString &newFolder, CHIntent &root,
                           QString &rootText, bool &stagingMoved);
  bool setInstallationOptions(const QString &value, CHIntent &settings, QString &settingsText);
  bool setOptionalComponents(const QString &value, CHIntent &settings, QString &settingsText);
  bool setIgnoreWarnings(const QString &value, CHIntent &settings, QString &settingsText);
  bool setSaveLogs(const QString &value, CHIntent &settings, QString &settingsText);
  bool setTpmByPassFlag(const QString &value, CHIntent &settings, QString &settingsText);
  // Empty texts and a delay of -1 leave those parts as they are.
  bool setRebootOptions(const QString &action, const QString &message, int delaySeconds, CHIntent &settings,
                        QString &settingsText);
  // `reset`: the queue flag is clearing the baseline, which asks for no new request.
  bool setUriBaseline(const QString &value, CHIntent &settings, QString &settingsText, bool &pending,
                      bool reset);
  bool setStageRetryCount(int count, CHIntent &settings, QString &rootText);
  bool setRebootAllowed(const QString &value, CHIntent &settings, QString &settingsText);
  bool setEnableBxoQueuedUpdates(const QString &value, CHIntent &settings, QString &settingsText);

  // How the executor was built.
  bool isImport() const { return m_importFlag; }
  const QSharedPointer<CCommandExecutor> &registerExecutor() const { return m_registerExecutor; }
  const QSharedPointer<CCommandExecutor> &deregisterExecutor() const { return m_deregisterExecutor; }
  const QSharedPointer<CCommandExecutor> &backupExecutor() const { return m_backupExecutor; }
  // Whether the last run wrote every data set it changed (a value stored
  // locally and marked unsent counts), whatever its service step gave.
  bool lastRunStored() const { return m_lastRunStored; }

 private:
  // The working state of one run.
  struct Run;

  // Applies one record (step by step: self-update flag, refusal, value
  // check, setter); its outcome goes into the run.
  void applyRecord(const HSharedPtr &record, Run &run);
  // The key's setter and the marks of what it changed; false when the
  // setter stored nothing.
  bool applyKey(int keyId, const QString &value, Run &run);
  bool applyInternalKey(int keyId, const QString &value, Run &run);
  // A key's texts, appended to the message from `from` on, never run on
  // after an earlier key's text that ended without a line feed.
  static void startOnItsOwnLine(QString &message, int from);
  // The writes, the service step and the requestor; the run's result
  // becomes the code of the last write or step.
  void storeRun(Run &run);
  // The baseline an import stores: the stored address when the value is
  // that address as a settings file carries it, with the login masked.
  QString importedBaseline(const QString &value, const CHIntent &settings) const;
  // The previous staging folder removed once the new one is stored.
  void removePreviousStagingFolder(const QString &folder);
  // The stored member, read through the facade.
  QString storedSetting(const char *member);
  QString storedRoot(const char *member);
  // A sub-executor's result; 1 for a missing one.
  static int runStep(const QSharedPointer<CCommandExecutor> &step);

  CVANTISMetadataInterface &m_facade;
  HIntentList m_parameters;
  QSharedPointer<CCommandExecutor> m_registerExecutor;
  QSharedPointer<CCommandExecutor> m_deregisterExecutor;
  QSharedPointer<CCommandExecutor> m_backupExecutor;
  QString m_programPath;
  bool m_importFlag;
  // Set by a record ISSELFUPDATE=true and kept for the executor's life.
  bool m_selfUpdateFlag = false;
  // Taken into the next run's result and cleared.
  int m_priorRefusal = 0;
  bool m_lastRunStored = false;
};
