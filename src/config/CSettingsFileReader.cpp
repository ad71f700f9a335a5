/*
 * Turns a settings file into a list of records, each with a key's name, id and value. The whole
 * file is read within a size limit and parsed with two callbacks that look names up in the key
 * tables and check values by the set command's rules. Records are built only after the whole text
 * has been accepted, so one bad entry means that none are returned.
 */
#include "CSettingsFileReader.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "ReadLimits.h"
#include "config/SettingsFileText.h"

// Both key tables are filled once here; every later name lookup depends on them.
CSettingsFileReader::CSettingsFileReader(bool quiet) : m_quiet(quiet) {
  CCommand::initSetCommandParamHash(m_publicKeys, m_internalKeys);
}

bool CSettingsFileReader::readConfigFileContents(const QString &path, HIntentList &parameters) const {
  // Cleared before reading, so that after a failure the caller holds an empty list and not records
  // from an earlier file.
  parameters.clear();
  QByteArray bytes;
  const vantis::WholeRead read = vantis::readWholeFile(path, bytes);
  if (read == vantis::WholeRead::TooLarge) {
    VLOG_ERROR(QStringLiteral("The file %1 is larger than %2 bytes or cannot be read; it is not read")
                   .arg(path)
                   .arg(vantis::kLargestFileReadWhole));
    return false;
  }
  if (read != vantis::WholeRead::Read) {
    VLOG_INFO(QStringLiteral("File read operation failed"));
    return false;
  }
  const QString text = QString::fromUtf8(bytes);
  const auto isName = [this](const QString &word, int &keyId) {
    return isConfigParameterNameValid(word, keyId);
  };
  const auto isValue = [this](int keyId, const QString &value) {
    return isConfigParameterValueValid(keyId, value);
  };
  const vantis::settingsfile::ReadResult result =
      vantis::settingsfile::readSettingsText(text, isName, isValue);
  if (!result.ok()) {
    VLOG_INFO(result.error);
    return false;
  }
  for (const vantis::settingsfile::Entry &entry : result.entries) {
    const HSharedPtr record(new CHIntent());
    record->amm(QStringLiteral("parameter_name"), entry.name);
    record->amm(QStringLiteral("parameter_index"), entry.keyId);
    record->amm(QStringLiteral("parameter_value"), entry.value);
    parameters.append(record);
  }
  return true;
}

bool CSettingsFileReader::isConfigParameterNameValid(const QString &word, int &keyId) const {
  // The public table is searched first and wins if a word is in both. When neither has the word,
  // keyId is left untouched.
  for (const CCommand::KeyTable *table : {&m_publicKeys, &m_internalKeys}) {
    const auto found = table->constFind(word);
    if (found != table->constEnd()) {
      keyId = found.value();
      return true;
    }
  }
  return false;
}

bool CSettingsFileReader::isConfigParameterValueValid(int keyId, const QString &value) const {
  if (keyId == -1) return false;
  // The check gets a copy, so the entry keeps the word as the file wrote it.
  QString copy = value;
  return CCommand::validateValuesSetCommandParam(keyId, copy, m_quiet);
}
