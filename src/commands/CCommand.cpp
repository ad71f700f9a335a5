// The command record and the parameter rule of each command.
#include "CCommand.h"

#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "commands/CommandIds.h"

namespace {

// The keys that log in to the controller, accepted by most commands.
const QStringList kCredentialKeys = {QStringLiteral("BXOUSERNAME"), QStringLiteral("BXOPASSWORD"),
                                     QStringLiteral("BXOCERTIFICATE")};
const QString kFileName = QStringLiteral("FILENAME");

// One parameter of the text: the key before the first "=", and everything
// after it as the value ("" without one), so that a password or an address
// may hold "=" of its own.
struct Piece {
  QString key;
  QString value;
  // Tells "FORCE" from "FORCE=": both have an empty value, but only the second has the sign. Rules
  // that insist on a value test this and not the value.
  bool hasValue = false;
};

// Cut at every blank, keeping empty pieces: two blanks in a row make one.
QList<Piece> piecesOf(const QString &parameterText) {
  QList<Piece> pieces;
  // An empty text still gives one piece, with an empty key and no value. A trailing blank adds
  // such a piece too, so "FORCE " is refused where "FORCE" is accepted.
  for (const QString &text : parameterText.split(QLatin1Char(' '))) {
    const int sign = text.indexOf(QLatin1Char('='));
    Piece piece;
    piece.key = sign < 0 ? text : text.left(sign);
    piece.hasValue = sign >= 0;
    // For "BXOPASSWORD=a=b" the sign is at 11, so the key is the first 11 characters and the value
    // starts at 12: "a=b".
    piece.value = piece.hasValue ? text.mid(sign + 1) : QString();
    pieces.append(piece);
  }
  return pieces;
}

// A piece of the line as it may be logged: any piece may hold a password
// or an address with its credentials.
QString loggable(QString text) {
  // The text came in by value, so only this copy is masked and the caller's text keeps what the
  // command needs.
  CGlobal::maskCredentials(text);
  return text;
}

}  // namespace

CCommand::CCommand(int commandId, const QString &commandWord, const QString &parameterText,
                   CVANTISMetadataInterface &metadata)
    : m_metadata(metadata) {
  initialize(commandId, commandWord, parameterText);
}

// Puts the object back to its starting state for one command line. The rules only ever append to
// mp_parameters, so this has to run before another check, or the parameters of the earlier one
// would stay in the record.
void CCommand::initialize(int commandId, const QString &commandWord, const QString &parameterText) {
  m_commandId = commandId;
  m_commandWord = commandWord;
  m_parameterText = parameterText;
  // Every parameter is recorded with this index. It stays -1 unless the rule of the set command
  // puts the number of a key here.
  m_parameterIndex = -1;
  // New objects are made instead of emptying the old ones, so a holder of an earlier record's
  // pointer does not see it change.
  mp_parameters = QSharedPointer<CHIntent>::create();
  mp_command = QSharedPointer<CHIntent>::create();
  m_publicSetKeys.clear();
  m_internalSetKeys.clear();
  if (commandId == vantis::commandid::kSet) initSetCommandParamHash(m_publicSetKeys, m_internalSetKeys);
}

// Picks the rule by command id. A rule that returns true has completed mp_command through
// addParamToCommand(). After false mp_command has not been filled in, but mp_parameters may
// already hold what was accepted before the refusal, so it must not be used then.
bool CCommand::validateParameterAndValues() {
  switch (m_commandId) {
    case 1:
      return validateParametersHelpCommand();
    case 2:
      return validateParametersStatusCommand();
    case 3:
      return validateParametersStageCommand();
    case 4:
      return validateParametersInstallCommand();
    case 5:
      return validateParametersInstallrebootCommand();
    case 6:
      return validateParametersSetCommand();
    case 7:
      return validateParametersImportConfigCommand();
    case 8:
      return validateParametersExportConfigCommand();
    case 9:
      return validateParametersRegisterCommand();
    case 10:
      return validateParametersDeregisterCommand();
    case 11:
      return validateParametersClearStagingCommand();
    case 12:
      return validateParametersActivateCommand();
    case 13:
      return validateParametersStopCommand();
    case 14:
      return validateParametersStartCommand();
    case 15:
      return validateParametersVersionCommand();
    case 16:
      return validateParametersInstallFinishCommand();
    case 17:
      return validateParametersVerifyCommand();
    case 19:
      return validateParametersIsSelfUpdateCommand();
    case 20:
      return validateParametersConfigureCommand();
    case 22:
      return validateParametersImportKeysCommand();
    case 23:
      return validateParametersImportConfigFromKEDROCommand();
    case 25:
      return validateParametersBxoQueuedUpdateCommand();
    case 26:
      return validateParametersClearBXOCredsCommand();
    case 27:
      return validateParametersAddCertificateCommand();
    case 28:
      return validateParametersClearCertificateCommand();
    default:
      // 18, 21 and 24 have no command line of their own.
      return false;
  }
}

bool CCommand::validateParametersNoParam() {
  if (!m_parameterText.isEmpty()) return false;
  addParamToCommand();
  return true;
}

// Accepts any selection of the allowed keys, including none; a key may repeat, and each occurrence
// is recorded. Values are not checked and may be missing: "force bxousername=al" gives FORCE with
// an empty value and BXOUSERNAME with "al". An unknown key does not stop the loop, but it makes
// the result false.
bool CCommand::validateParametersFromList(const QStringList &allowedKeys) {
  // The empty text has to be handled before the loop, because it would be cut into one piece with
  // an empty key and refused.
  if (m_parameterText.isEmpty()) return validateParametersNoParam();
  bool refused = false;
  for (const Piece &piece : piecesOf(m_parameterText)) {
    const QString key = piece.key.toUpper();
    if (allowedKeys.contains(key, Qt::CaseInsensitive))
      createAndAppendParameters(key, piece.value);
    else
      refused = true;
  }
  if (refused) return false;
  addParamToCommand();
  return true;
}

// Closes the record and therefore comes last in a rule, once all pieces have been accepted. The
// result is a "command" holding the word, the id and "parameters", which in turn holds the list
// built by createAndAppendParameters().
void CCommand::addParamToCommand() {
  mp_command->amm(QStringLiteral("command_name"), m_commandWord);
  mp_command->amm(QStringLiteral("command_index"), m_commandId);
  mp_command->amm(QStringLiteral("parameters"), mp_parameters, false);
  mp_command->setName(QStringLiteral("command"));
}

void CCommand::createAndAppendParameters(const QString &name, const QString &value) {
  const QString listName = QStringLiteral("parameter");
  // The list is made with the first parameter, so a command without parameters has no "parameter"
  // member at all. Readers must allow for that.
  if (!mp_parameters->hasMember(listName)) mp_parameters->amm(listName, HIntentList(), false);
  auto parameter = QSharedPointer<CHIntent>::create();
  parameter->amm(QStringLiteral("parameter_name"), name);
  parameter->amm(QStringLiteral("parameter_value"), value);
  parameter->amm(QStringLiteral("parameter_index"), m_parameterIndex);
  mp_parameters->append(listName, parameter, false);
}

// True for a folder as well as for a file; the DIR key of the key import depends on that.
bool CCommand::checkFileExists(const QString &path) {
  return QFileInfo::exists(path);
}

// Looks at the folder that would hold the path, not at the path itself: for "D:/out/cfg.xml" it
// tests "D:/out". A bare file name is tested against the working directory.
bool CCommand::checkDirExists(const QString &path) {
  return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

bool CCommand::validateParametersHelpCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersStatusCommand() {
  VLOG_INFO(QStringLiteral("Inside the validate parameter check for status"));
  return validateParametersFromList(QStringList{QStringLiteral("SERVERSETTINGS")} + kCredentialKeys);
}

bool CCommand::validateParametersStageCommand() {
  return validateParametersFromList(QStringList{QStringLiteral("SIMULATE")} + kCredentialKeys);
}

bool CCommand::validateParametersInstallCommand() {
  return validateParametersFromList(QStringList{QStringLiteral("SIMULATE"), QStringLiteral("NOAUTOVERIFY"),
                                                QStringLiteral("OFFLINEHIGHSECURITY")} +
                                    kCredentialKeys);
}

bool CCommand::validateParametersInstallrebootCommand() {
  return validateParametersFromList(QStringList{QStringLiteral("NOAUTOVERIFY")} + kCredentialKeys);
}

// Only the public keys are accepted; every value goes through its check.
bool CCommand::validateParametersSetCommand() {
  bool refused = false;
  for (const Piece &piece : piecesOf(m_parameterText)) {
    const QString key = piece.key.toUpper();
    // Keys found only in the internal table end up here as well. The key was put in upper case for
    // this lookup, so the table's names must be in upper case to be found.
    if (!m_publicSetKeys.contains(key)) {
      refused = true;
      continue;
    }
    if (!piece.hasValue) return false;
    // Has to be set before the two calls below: the value check chooses by this number, and
    // createAndAppendParameters() records it from the field.
    m_parameterIndex = m_publicSetKeys.value(key);
    QString value = piece.value;
    if (!validateValuesSetCommandParam(m_parameterIndex, value, false)) return false;
    // Records the variable that went through the check, not piece.value. A value cannot hold a
    // blank, since the text was already cut there: in "KEY=a b" the "b" is taken for a key of its
    // own.
    createAndAppendParameters(key, value.trimmed());
  }
  if (refused) return false;
  addParamToCommand();
  return true;
}

// The whole text is one path, blanks included.
bool CCommand::validateExistingPath() {
  const QString path = m_parameterText.trimmed();
  if (path.isEmpty() || !checkFileExists(path)) return false;
  createAndAppendParameters(kFileName, path);
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersImportConfigCommand() {
  return validateExistingPath();
}

bool CCommand::validateParametersExportConfigCommand() {
  // An empty path is accepted and recorded as an empty FILENAME. Otherwise a missing parent folder
  // is created here, with all the levels above it, so this check can change the disk before the
  // command runs.
  const QString path = m_parameterText.trimmed();
  bool acceptable = true;
  if (!path.isEmpty() && !checkDirExists(path)) {
    const QString folder = QFileInfo(path).absolutePath();
    VLOG_INFO(QStringLiteral("Absolute path of the file is %1").arg(folder));
    acceptable = QDir().mkpath(folder);
    VLOG_INFO(acceptable ? QStringLiteral("Successfully created the location provided")
                         : QStringLiteral("Could not create the provided location"));
  }
  createAndAppendParameters(kFileName, path);
  if (!acceptable) return false;
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersRegisterCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersDeregisterCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersClearStagingCommand() {
  // BXOCERTIFICATE is left out here, unlike in the lists built from kCredentialKeys, so a text
  // with that key is refused.
  return validateParametersFromList({QStringLiteral("BXOUSERNAME"), QStringLiteral("BXOPASSWORD")});
}

bool CCommand::validateParametersActivateCommand() {
  return validateParametersFromList(QStringList{QStringLiteral("FORCE")} + kCredentialKeys);
}

bool CCommand::validateParametersStopCommand() {
  return validateParametersFromList(kCredentialKeys);
}

bool CCommand::validateParametersStartCommand() {
  return validateParametersFromList(kCredentialKeys);
}

// The parameter keeps the word as typed.
bool CCommand::validateParametersVersionCommand() {
  if (m_parameterText.isEmpty()) return validateParametersNoParam();
  // The whole text is compared, so "short" with anything after it, even a blank, is refused.
  if (m_parameterText.compare(QLatin1String("short"), Qt::CaseInsensitive) != 0) return false;
  createAndAppendParameters(m_parameterText, QString());
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersInstallFinishCommand() {
  return validateDeployFinish(QStringLiteral("validateParametersInstallFinishCommand"));
}

bool CCommand::validateParametersBxoQueuedUpdateCommand() {
  return validateDeployFinish(QStringLiteral("validateParametersBxoQueuedUpdateCommand"));
}

// Every piece is logged and checked, even after one was refused.
bool CCommand::validateDeployFinish(const QString &ruleName) {
  VLOG_INFO(QStringLiteral("Inside %1 rest of the command %2").arg(ruleName, loggable(m_parameterText)));
  if (m_parameterText.isEmpty()) return validateParametersNoParam();
  bool refused = false;
  for (const Piece &piece : piecesOf(m_parameterText)) {
    const QString key = piece.key.toUpper();
    VLOG_INFO(QStringLiteral("Parameter name %1").arg(loggable(key)));
    if (key != QLatin1String("VANTISRETURNCODE")) {
      refused = true;
      continue;
    }
    // A missing "=" ends the check at once, unlike an unknown key. "VANTISRETURNCODE=" passes with
    // an empty value, and the code is kept as text without a test that it is a number.
    if (!piece.hasValue) return false;
    VLOG_INFO(QStringLiteral("Parameter value %1").arg(loggable(piece.value)));
    createAndAppendParameters(key, piece.value.trimmed());
  }
  if (refused) return false;
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersVerifyCommand() {
  return validateParametersFromList(QStringList{QStringLiteral("FORCE")} + kCredentialKeys);
}

bool CCommand::validateParametersIsSelfUpdateCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersConfigureCommand() {
  for (const Piece &piece : piecesOf(m_parameterText)) {
    const QString key = piece.key.toUpper();
    if (key == QLatin1String("OPTIONS")) {
      if (!piece.hasValue) return false;
      // One of the two names anywhere in the value is enough, in any case, and the value is then
      // recorded whole: "bios,other" passes as it stands.
      if (!piece.value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive) &&
          !piece.value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
        return false;
      createAndAppendParameters(key, piece.value.trimmed());
    } else if (key == QLatin1String("SERVERSETTINGS") || key == QLatin1String("STAGE")) {
      // These two are plain switches: a value typed after them is dropped, so "STAGE=x" is
      // recorded just like "STAGE".
      createAndAppendParameters(key, QString());
    } else {
      // The first unknown key ends the check, and so does an empty text, whose single piece has an
      // empty key. This command therefore needs at least one parameter.
      return false;
    }
  }
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersImportKeysCommand() {
  for (const Piece &piece : piecesOf(m_parameterText)) {
    // An empty text fails here for want of a value. The path cannot hold a blank: "DIR=C:/My Keys"
    // is cut into two pieces, and "Keys" is refused.
    if (!piece.hasValue || piece.key.toUpper() != QLatin1String("DIR") || !checkFileExists(piece.value))
      return false;
    // The parameter is recorded as IMPORTKEYS although it is typed as DIR, so later code has to
    // look for that name.
    createAndAppendParameters(QStringLiteral("IMPORTKEYS"), piece.value);
  }
  addParamToCommand();
  return true;
}

bool CCommand::validateParametersImportConfigFromKEDROCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersClearBXOCredsCommand() {
  return validateParametersNoParam();
}

bool CCommand::validateParametersAddCertificateCommand() {
  return validateExistingPath();
}

bool CCommand::validateParametersClearCertificateCommand() {
  return validateParametersNoParam();
}
