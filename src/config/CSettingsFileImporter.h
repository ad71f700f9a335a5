#pragma once
// CSettingsFileImporter: what the two settings imports (IMPORTCONFIG and the
// import from a bundle) share: the settings-file reader and the set
// executor that puts the records it reads into force.

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"
#include "config/CSettingsFileReader.h"

class CSettingsFileImporter : public CCommandExecutor {
 public:
  // `quietValueChecks`: the value checks only log their refusals.
  CSettingsFileImporter(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                        QSharedPointer<CCommandExecutor> setExecutor, bool quietValueChecks);

  bool readConfigFileContents(const QString &path, HIntentList &parameters) const {
    return m_reader.readConfigFileContents(path, parameters);
  }
  bool isConfigParameterNameValid(const QString &word, int &keyId) const {
    return m_reader.isConfigParameterNameValid(word, keyId);
  }
  bool isConfigParameterValueValid(int keyId, const QString &value) const {
    return m_reader.isConfigParameterValueValid(keyId, value);
  }
  QSharedPointer<CCommandExecutor> setExecutor() const { return m_setExecutor; }

 protected:
  // Hands the records of the file to the set executor and runs it; its
  // result (1 without one), with the outcome printed.
  int applySettings(const HIntentList &records, const QString &path);

 private:
  QSharedPointer<CCommandExecutor> m_setExecutor;
  CSettingsFileReader m_reader;
};
