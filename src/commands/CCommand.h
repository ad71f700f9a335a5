#pragma once
// CCommand: one parsed command: its id, its word, its parameter text and the
// command record that the executors read. The parser creates it for each line
// and asks whether the parameters suit the command; an accepted command has a
// complete record ("command" with command_name, command_index and the nested
// parameters record holding the list "parameter"), a refused one an empty
// record.
//
// The settings keys that SET may change and the checks of their values are
// class operations: the SET command, the settings importers and the data-set
// validity rules share them.

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CVANTISMetadataInterface;

class CCommand {
 public:
  using KeyTable = QHash<QString, int>;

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

  // ---- SET key tables and value checks (CCommandSetValues.cpp) ----
  // Empties both tables and fills them: the public keys that SET accepts on
  // the command line, and the keys only the program itself writes.
  static void initSetCommandParamHash(KeyTable &publicKeys, KeyTable &internalKeys);
  // Whether the value is acceptable for the key id; FORCE and REBOOTALLOWED
  // values are normalised on acceptance. A refusal reports its message
  // (printed unless quiet, always logged).
  static bool validateValuesSetCommandParam(int keyId, QString &value, bool quiet);
  // A comma-separated FORCE list; a list holding "ALL" becomes "ALL".
  static bool validateForceValues(QString &value);
  static bool validateOptionalComponents(const QString &value);
  // The internal keys a settings import may still write while the program
  // updates itself: the permission flag for those ids, false otherwise.
  static bool validateValuesSpecialSetCommandParam(int keyId, const QString &value, bool permission,
                                                   bool unused);
  static void printAndLogMessage(const QString &message, bool quiet);
  // A whole number read in base 10; a value that is none counts as 0.
  static int decimalOrZero(const QString &value);
  // "None", or a web address ("http://" or "https://") of an ".iso" file.
  static bool isBaselineUri(const QString &value);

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
