#pragma once
// CSettingsFileReader: turns a settings file into the SET parameter records
// that the set executor applies, for IMPORTCONFIG, the backup restores and
// the import from a bundle. The keys are the public and the internal SET
// keys; a value is checked by SET's own value rules while the file is read,
// so a file is taken whole or not at all.

#include <QString>

#include "CHIntent.h"
#include "commands/CCommand.h"

class CSettingsFileReader {
 public:
  // `quiet`: the value checks only log their refusals.
  explicit CSettingsFileReader(bool quiet);

  // True when the whole file was read; the records (empty on failure) are
  // "parameter_name", "parameter_index" and "parameter_value", in file
  // order. The fault is logged, never printed.
  bool readConfigFileContents(const QString &path, HIntentList &parameters) const;
  // The key id of an upper-cased word: public keys first, then internal ones.
  bool isConfigParameterNameValid(const QString &word, int &keyId) const;
  // Checked on a copy, so the record keeps the value as read.
  bool isConfigParameterValueValid(int keyId, const QString &value) const;

 private:
  bool m_quiet;
  CCommand::KeyTable m_publicKeys;
  CCommand::KeyTable m_internalKeys;
};
