#pragma once
// CCommand: one parsed command: its id, its word, its parameter text and the
// command record that the executors read. The parser creates it for each line
// and asks whether the parameters suit the command; an accepted command has a
// complete record ("command" with command_name, command_index and the nested
// parameters record holding the list "parameter"), a refused one an empty
// record.
//
// The settings keys that SET may change and the checks of their values are
// the class operations of CSetValueRules, below the records: the SET command,
// the settings importers and the data-set validity rules share them.

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "records/CSetValueRules.h"

class CHIntent;
class CVANTISMetadataInterface;

class CCommand : public CSetValueRules {
 public:
  // The facade is kept for the command's life; the checks read no data set.
  CCommand(int commandId, const QString &commandWord, const QString &parameterText,
           CVANTISMetadataInterface &metadata);
  CCommand(const CCommand &) = delete;
  CCommand &operator=(const CCommand &) = delete;
  ~CCommand() = default;

  // Starts afresh for another line: empty records, parameter index -1, and
  // for SET the key tables.
  void initialize(int commandId, const QString &commandWord, const QString &parameterText);
  // The rule of the command id; true means the command record is complete.
  bool validateParameterAndValues();

  // The record handed to the executors; shared, so it outlives the command.
  QSharedPointer<CHIntent> getCommandHIntent() const { return mp_command; }
  int getCommandId() const { return m_commandId; }
  QString getCommandWord() const { return m_commandWord; }
  QString getParameterText() const { return m_parameterText; }

  // ---- Parameter rules (CCommand.cpp) ----
  bool validateParametersNoParam();
  bool validateParametersFromList(const QStringList &allowedKeys);
  void addParamToCommand();
  void createAndAppendParameters(const QString &name, const QString &value);
  // A file-system entry of that path exists (a folder counts).
  static bool checkFileExists(const QString &path);
  // The folder that would hold that path exists.
  static bool checkDirExists(const QString &path);

  bool validateParametersHelpCommand();
  bool validateParametersStatusCommand();
  bool validateParametersStageCommand();
  bool validateParametersInstallCommand();
  bool validateParametersInstallrebootCommand();
  bool validateParametersSetCommand();
  bool validateParametersImportConfigCommand();
  bool validateParametersExportConfigCommand();
  bool validateParametersRegisterCommand();
  bool validateParametersDeregisterCommand();
  bool validateParametersClearStagingCommand();
  bool validateParametersActivateCommand();
  bool validateParametersStopCommand();
  bool validateParametersStartCommand();
  bool validateParametersVersionCommand();
  bool validateParametersInstallFinishCommand();
  bool validateParametersVerifyCommand();
  bool validateParametersIsSelfUpdateCommand();
  bool validateParametersConfigureCommand();
  bool validateParametersImportKeysCommand();
  bool validateParametersImportConfigFromKEDROCommand();
  bool validateParametersBxoQueuedUpdateCommand();
  bool validateParametersClearBXOCredsCommand();
  bool validateParametersAddCertificateCommand();
  bool validateParametersClearCertificateCommand();

 private:
  bool validateExistingPath();
  bool validateDeployFinish(const QString &ruleName);

  int m_commandId = 0;
  int m_parameterIndex = -1;
  CVANTISMetadataInterface &m_metadata;
  QString m_commandWord;
  QString m_parameterText;
  KeyTable m_publicSetKeys;
  KeyTable m_internalSetKeys;
  QSharedPointer<CHIntent> mp_parameters;
  QSharedPointer<CHIntent> mp_command;
};
