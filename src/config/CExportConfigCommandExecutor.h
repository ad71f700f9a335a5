#pragma once
// CExportConfigCommandExecutor: writes the settings file, for EXPORTCONFIG
// and for the automatic settings backups. The file is a list of entries,
// a name line "[<KEY>]" and a value line, keyed by the words of the SET
// command, so that IMPORTCONFIG and the backup restores read it back
// through the set executor.
//
// Three forms: the public one (the settings an administrator may set), and
// the self-update and full forms, which lead with the internal keys of a
// request in flight and also leave the system inventory as JSON in the
// staging folder. The export only reads the data sets.

#include <QString>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CExportConfigCommandExecutor : public CCommandExecutor {
 public:
  // One entry of the key table (defined with the table).
  struct Row;

  // `suppressSelfUpdate`: the self-update block is left out even while the
  // program updates itself (the SET backup); `fullForm`: the block is always
  // written, with the stored ISSELFUPDATE value. The parameters hold one
  // record "FILENAME" (an empty value: the default name).
  CExportConfigCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, bool suppressSelfUpdate,
                               CVANTISMetadataInterface &metadata, const HIntentList &parameters,
                               bool fullForm);
  ~CExportConfigCommandExecutor() override = default;

  // 0 when the settings file was written, 1 when it could not be. A failed
  // inventory export never changes the result.
  int execute() override;
  // The export is allowed in every request state.
  bool isCommandAllowed() override { return true; }

  // "VantisConfiguration_dd-MM-yyyy_hh-mm-ss.dat" in the program's folder,
  // from the local date and time.
  static QString formConfigFileName();
  // The FORCE value: the set installation options as words, "None" when
  // none is set, empty text (and an error logged) when the record is missing.
  QString formForceOptions();
  // The OPTIONALCOMPONENTS value, by the same rule.
  QString formOptionalComponents();
  // Appends the three reboot entries and their console lines; appends
  // nothing (and logs an error) when the reboot options are missing.
  void fillRebootOptions(QString &fileText, QString &consoleText);
  // True when the inventory file could NOT be written, false when it was.
  bool exportSystemInventoryNS();

  // How the executor was built: the file it writes (the default name when
  // the parameters give none) and its two form flags.
  QString fileName() const;
  bool suppressesSelfUpdate() const { return m_suppressSelfUpdate; }
  bool isFullForm() const { return m_fullForm; }

  // The console line of one setting: label filled with "." and value with
  // blanks, each to 50 characters, two blanks after the colon.
  static QString formConsoleLine(const QString &label, const QString &value);

 private:
  // One row's value as the file holds it.
  QString rowValue(const Row &row);
  // Whether the service version lets the row be written at all.
  bool rowWanted(const Row &row, const QString &serviceVersion) const;
  // The entry of the row, with its console line when it has a label.
  void appendRow(const Row &row, const QString &value, QString &fileText, QString &consoleText) const;
  // A nested record of the settings, null when the local copy lacks it.
  HSharedPtr settingsRecord(const char *member);

  bool m_suppressSelfUpdate;
  bool m_fullForm;
  HIntentList m_parameters;
};
