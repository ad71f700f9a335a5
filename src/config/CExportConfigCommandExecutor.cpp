// The settings file writer: its key table, the value forms, the version
// rule and the system-inventory file that the fuller forms leave behind.

#include "CExportConfigCommandExecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "PathRoot.h"
#include "commands/CCommand.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const int kColumnWidth = 50;
const char *const kRebootOptions = "RebootOptions";
const QString kInventoryFileName = QStringLiteral("ExportedSystemInventoryData.json");

// Declared before Row because its members use these types, while Row itself belongs to the class
// and is defined outside the unnamed namespace. The two Reboot kinds mark rows that are read from
// one nested record instead of directly from the data set.
enum class ValueKind { Text, Bool, Integer, MaskedUri, ForceList, ComponentList, RebootText, RebootInteger };

// What the service version decides about a row.
enum class VersionRule { None, FromVersion26, NotVersion235 };

}  // namespace

// One entry of the file: its SET key id (the key word comes from the SET
// key tables), where the value is read and how it is written, and the
// console label of the common part (null in the self-update block).
struct CExportConfigCommandExecutor::Row {
  // Must exist in the SET key tables: keyWord() gives an empty word for an unknown id, and the
  // entry would then be written with an empty key.
  int keyId;
  const QString &dataSet;
  const char *member;
  ValueKind kind;
  VersionRule rule;
  const char *label;
};

namespace {

// Rows 1 to 12 are the self-update block, the rest the common part, in
// writing order. The reboot rows read the members of "RebootOptions".
const int kSelfUpdateRows = 12;

// Position matters as well as content: execute() treats indexes 0 to 11 as the self-update block,
// so a row added to or taken from it needs kSelfUpdateRows changed too. The three reboot rows are
// written together at the place of the first one.
const CExportConfigCommandExecutor::Row kRows[] = {
    {15, QORVATOOLS_NS, "IsSelfUpdate", ValueKind::Bool, VersionRule::None, nullptr},
    {17, QORVATOOLS_NS, "VANTISCompName", ValueKind::Text, VersionRule::None, nullptr},
    {16, QORVATOOLS_NS, "SelfUpdateStatus", ValueKind::Text, VersionRule::None, nullptr},
    {14, QORVATOOLS_NS, "OperationRequestor", ValueKind::Text, VersionRule::None, nullptr},
    {18, QORVATOOLS_NS, "QORVAOSKELPID", ValueKind::Integer, VersionRule::None, nullptr},
    {19, QORVATOOLS_SETTINGS_NS, "RequestStatus", ValueKind::Text, VersionRule::None, nullptr},
    {20, QORVATOOLS_SETTINGS_NS, "UriBaselineVersion", ValueKind::Text, VersionRule::None, nullptr},
    {10, QORVATOOLS_SETTINGS_NS, "UriBaseline", ValueKind::MaskedUri, VersionRule::None, nullptr},
    {21, QORVATOOLS_SETTINGS_NS, "InstallOrStageOccurredViaMode", ValueKind::Text, VersionRule::None,
     nullptr},
    {22, QORVATOOLS_NS, "Verify", ValueKind::Text, VersionRule::None, nullptr},
    {29, QORVATOOLS_SETTINGS_NS, "UpdateSubOperationAllowed", ValueKind::Text, VersionRule::FromVersion26,
     nullptr},
    {27, QORVATOOLS_SETTINGS_NS, "DirectDeploy", ValueKind::Bool, VersionRule::None, nullptr},
    {4, QORVATOOLS_SETTINGS_NS, "InstallationOptions", ValueKind::ForceList, VersionRule::None,
     "ForceOptions"},
    {7, QORVATOOLS_SETTINGS_NS, "Action", ValueKind::RebootText, VersionRule::None, "RebootAction"},
    {8, QORVATOOLS_SETTINGS_NS, "RebootMessage", ValueKind::RebootText, VersionRule::None, "RebootMessage"},
    {9, QORVATOOLS_SETTINGS_NS, "DelaySeconds", ValueKind::RebootInteger, VersionRule::None, "RebootDelay"},
    {3, QORVATOOLS_NS, "StagingDirectory", ValueKind::Text, VersionRule::NotVersion235, "StagingDirectory"},
    {11, QORVATOOLS_SETTINGS_NS, "SaveLogs", ValueKind::Bool, VersionRule::None, "SaveLogs"},
    {13, QORVATOOLS_SETTINGS_NS, "TpmByPassFlag", ValueKind::Bool, VersionRule::None, "TpmByPassFlag"},
    {1, QORVATOOLS_NS, "PollingIntervalInMinutes", ValueKind::Integer, VersionRule::None,
     "PollingIntervalInMinutes"},
    {5, QORVATOOLS_SETTINGS_NS, "IgnoreWarnings", ValueKind::Bool, VersionRule::None, "IgnoreWarnings"},
    {6, QORVATOOLS_SETTINGS_NS, "OptionalComponents", ValueKind::ComponentList, VersionRule::None,
     "OptionalComponents"},
    {2, QORVATOOLS_NS, "Mode", ValueKind::Text, VersionRule::None, "Mode"},
    {12, QORVATOOLS_SETTINGS_NS, "StageRetryCount", ValueKind::Integer, VersionRule::None, "StageRetryCount"},
    {24, QORVATOOLS_SETTINGS_NS, "EnableBxoQueuedUpdates", ValueKind::Bool, VersionRule::None,
     "EnableBxoQueuedUpdates"},
    {23, QORVATOOLS_SETTINGS_NS, "RebootAllowed", ValueKind::Bool, VersionRule::None, "RebootAllowed"},
};

bool isRebootRow(const CExportConfigCommandExecutor::Row &row) {
  return row.kind == ValueKind::RebootText || row.kind == ValueKind::RebootInteger;
}

// The key word of a SET key id, from the SET key tables.
QString keyWord(int keyId) {
  // Built once, on the first call, by turning the word-to-id tables round. Public and internal
  // words share one map, so their ids must not overlap: a later insert replaces an earlier word of
  // the same id.
  static const QHash<int, QString> words = [] {
    CCommand::KeyTable publicKeys;
    CCommand::KeyTable internalKeys;
    CCommand::initSetCommandParamHash(publicKeys, internalKeys);
    QHash<int, QString> byId;
    for (const CCommand::KeyTable *table : {&publicKeys, &internalKeys})
      for (auto it = table->cbegin(); it != table->cend(); ++it) byId.insert(it.value(), it.key());
    return byId;
  }();
  return words.value(keyId);
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A part of the version as a decimal number; 0 when it is none.
int versionPart(const QString &text) {
  // Text such as "4-15" is no number as a whole and gives 0, as does an empty part.
  bool ok = false;
  const int number = text.toInt(&ok, 10);
  return ok ? number : 0;
}

// The words of the members that read true, joined by ","; "None" for none.
QString wordsOfSetMembers(const CHIntent &record,
                          std::initializer_list<std::pair<const char *, const char *>> words) {
  // The order of the pairs fixes the order of the words, and a member counts only when it was
  // found and is true. With Rewrite and FirmwareOnly true and Downgrade false, the force options
  // become "REWRITE,FIRMWARE".
  QStringList set;
  for (const auto &word : words) {
    bool found = false;
    if (record.gb(QLatin1String(word.first), found) && found) set.append(QLatin1String(word.second));
  }
  return set.isEmpty() ? QStringLiteral("None") : set.join(QLatin1Char(','));
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                           bool suppressSelfUpdate,
                                                           CVANTISMetadataInterface &metadata,
                                                           const HIntentList &parameters, bool fullForm)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_suppressSelfUpdate(suppressSelfUpdate),
      m_fullForm(fullForm),
      m_parameters(parameters) {}

QString CExportConfigCommandExecutor::formConfigFileName() {
  // One clock reading serves date and time, so the two cannot come from different days around
  // midnight. The name is exact to the second: another call may give another name.
  const QDateTime now = QDateTime::currentDateTime();
  return CGlobal::writtenBesideProgram(QStringLiteral("VantisConfiguration_") +
                                       now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') +
                                       now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".dat"));
}

// Both values go through a single arg call, so a %1 or %2 inside a value stays as text. The label
// "Mode" is followed by 46 dots to reach 50 characters; longer text is not cut.
QString CExportConfigCommandExecutor::formConsoleLine(const QString &label, const QString &value) {
  return QStringLiteral("%1:  %2\n")
      .arg(label.leftJustified(kColumnWidth, QLatin1Char('.')),
           value.leftJustified(kColumnWidth, QLatin1Char(' ')));
}

HSharedPtr CExportConfigCommandExecutor::settingsRecord(const char *member) {
  // The local store hands the settings' nested records out as fresh
  // records, so whether one exists is asked of the copy itself.
  const QString name = QLatin1String(member);
  if (!m_metadata.hasMember(QORVATOOLS_SETTINGS_NS, name)) return HSharedPtr();
  return m_metadata.getHIntent(QORVATOOLS_SETTINGS_NS, name);
}

// Two empty cases stay distinct: an absent record gives an empty value, a record with none of the
// four options true gives "None". Either way execute() still writes the entry.
QString CExportConfigCommandExecutor::formForceOptions() {
  const HSharedPtr options = settingsRecord("InstallationOptions");
  if (options.isNull()) {
    VLOG_ERROR(QStringLiteral("Unable to read InstallationOptions"));
    return QString();
  }
  return wordsOfSetMembers(*options, {{"Rewrite", "REWRITE"},
                                      {"Downgrade", "DOWNGRADE"},
                                      {"FirmwareOnly", "FIRMWARE"},
                                      {"SoftwareOnly", "SOFTWARE"}});
}

QString CExportConfigCommandExecutor::formOptionalComponents() {
  const HSharedPtr components = settingsRecord("OptionalComponents");
  if (components.isNull()) {
    VLOG_ERROR(QStringLiteral("Unable to read OptionalComponents"));
    return QString();
  }
  return wordsOfSetMembers(*components, {{"ZARN", "ZARN"}, {"SNMP", "SNMP"}, {"WBEM", "WBEM"}});
}

// Writes the whole reboot group from one read of the record. When the record is absent, none of
// the three entries appears in the file or on the console, unlike the list kinds, whose key is
// written with an empty value.
void CExportConfigCommandExecutor::fillRebootOptions(QString &fileText, QString &consoleText) {
  const HSharedPtr options = settingsRecord(kRebootOptions);
  if (options.isNull()) {
    VLOG_ERROR(QStringLiteral("Unable to read RebootOptions"));
    return;
  }
  // The members are taken as they read; a missing one gives the record's
  // failure value, as any other unreadable member does.
  for (const Row &row : kRows) {
    if (!isRebootRow(row)) continue;
    bool found = false;
    const QString member = QLatin1String(row.member);
    const QString value = row.kind == ValueKind::RebootInteger ? QString::number(options->gi(member, found))
                                                               : options->gs(member, found);
    appendRow(row, value, fileText, consoleText);
  }
}

// Reads one value as file text. The reboot kinds do not come here from execute(), which hands them
// to fillRebootOptions(); their labels merely share the plain text read below the switch.
QString CExportConfigCommandExecutor::rowValue(const Row &row) {
  const QString member = QLatin1String(row.member);
  switch (row.kind) {
    case ValueKind::Bool:
      return boolText(m_metadata.getBool(row.dataSet, member));
    case ValueKind::Integer:
      return QString::number(m_metadata.getInteger(row.dataSet, member));
    case ValueKind::MaskedUri: {
      // The file may travel: a user name and password in the address never do.
      QString uri = m_metadata.getString(row.dataSet, member);
      CGlobal::maskUsernameAndPassword(uri);
      return uri;
    }
    case ValueKind::ForceList:
      return formForceOptions();
    case ValueKind::ComponentList:
      return formOptionalComponents();
    case ValueKind::Text:
    case ValueKind::RebootText:
    case ValueKind::RebootInteger:
      break;
  }
  return m_metadata.getString(row.dataSet, member);
}

bool CExportConfigCommandExecutor::rowWanted(const Row &row, const QString &serviceVersion) const {
  switch (row.rule) {
    case VersionRule::None:
      return true;
    case VersionRule::NotVersion235:
      // A substring test: a version text that contains 2.3.5, whatever follows it, leaves the
      // staging directory out. An empty version keeps it.
      return !serviceVersion.contains(QLatin1String("2.3.5"), Qt::CaseInsensitive);
    case VersionRule::FromVersion26: {
      const QStringList parts = serviceVersion.split(QLatin1Char('.'));
      const int major = versionPart(parts.value(0));
      const int minor = versionPart(parts.value(1));
      // True from 2.6 and for all majors above 2: 2.6 passes by its minor, 3.0 because its major
      // is not 2; 2.5 fails both inner tests and 1.9 fails the first. Missing parts read as 0, so
      // an empty version fails as well.
      return major > 1 && (minor > 5 || major != 2);
    }
  }
  return true;
}

void CExportConfigCommandExecutor::appendRow(const Row &row, const QString &value, QString &fileText,
                                             QString &consoleText) const {
  // The reader takes every line on its own: a line break inside a value
  // would make the whole file unreadable, or put entries of its own into it.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  QString line = value;
  const QString word = keyWord(row.keyId);
  if (line.contains(lineBreak)) {
    // The pattern tries the two-character break first, so a carriage return with line feed becomes
    // one space, not two.
    line.replace(lineBreak, QStringLiteral(" "));
    VLOG_WARN(QStringLiteral("The value of %1 holds a line break; it is written on one line").arg(word));
  }
  // An entry is two lines, the key between "[<" and ">]" and the value below it; an empty value
  // still takes its line, which keeps keys and values paired.
  fileText += QStringLiteral("[<") + word + QStringLiteral(">]\n") + line + QLatin1Char('\n');
  if (row.label != nullptr) consoleText += formConsoleLine(QLatin1String(row.label), line);
}

QString CExportConfigCommandExecutor::fileName() const {
  // Just the first parameter is looked at, and its name must be exactly FILENAME. A missing,
  // differently named or empty one falls back to the generated name; a given value is returned
  // unchanged, without writtenBesideProgram().
  if (m_parameters.isEmpty() || m_parameters.first().isNull()) return formConfigFileName();
  bool found = false;
  const HSharedPtr &first = m_parameters.first();
  const QString name = first->gs(QStringLiteral("parameter_name"), found);
  if (!found || name != QLatin1String("FILENAME")) return formConfigFileName();
  const QString value = first->gs(QStringLiteral("parameter_value"), found);
  return value.isEmpty() ? formConfigFileName() : value;
}

int CExportConfigCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  // Taken once and reused: a generated name depends on the clock, so a second call could name
  // another file in the messages than the one written.
  const QString path = fileName();
  const bool selfUpdate = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  // The full form wins over the suppress flag, which only holds back a block that IsSelfUpdate
  // would have brought in. The same value later decides about the inventory file.
  const bool withSelfUpdateBlock = m_fullForm || (selfUpdate && !m_suppressSelfUpdate);

  const QString serviceVersion = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("ServiceVersion"));
  // Used for the log line alone; rowWanted() splits the version itself. From "2.6.4-15" the third
  // part "4-15" is cut at the hyphen and logged as 4.
  const QStringList parts = serviceVersion.split(QLatin1Char('.'));
  VLOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ")
                .arg(versionPart(parts.value(0)))
                .arg(versionPart(parts.value(1)))
                .arg(versionPart(parts.value(2).section(QLatin1Char('-'), 0, 0))));

  QString fileText;
  QString consoleText = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
  bool rebootDone = false;
  for (int index = 0; index < int(sizeof kRows / sizeof kRows[0]); ++index) {
    const Row &row = kRows[index];
    if (index < kSelfUpdateRows && !withSelfUpdateBlock) continue;
    if (!rowWanted(row, serviceVersion)) continue;
    if (isRebootRow(row)) {
      // The first reboot row triggers the whole group; the flag is set even when the record was
      // absent, so the later rows neither repeat the entries nor log the error again.
      if (!rebootDone) fillRebootOptions(fileText, consoleText);
      rebootDone = true;
      continue;
    }
    appendRow(row, rowValue(row), fileText, consoleText);
  }

  int result = 0;
  if (CGlobal::writeToFile(fileText, path)) {
    // The block ends in its own line feed.
    printUserMessage(consoleText, false, false, MSG_INFO, 0);
    printUserMessage(QStringLiteral("Exported to %1 successfully").arg(path), true, true, MSG_INFO, 0);
  } else {
    // A backup runs quietly: the note makes the command say it at its end.
    vantis::noteWriteFailure(path, vantis::lastWriteError());
    printUserMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), true, true,
                     MSG_ERROR, 0);
    result = 1;
  }

  // Independent of the settings file: this runs after a failed write too, and its own failure is
  // logged without changing the exit status.
  if (withSelfUpdateBlock) {
    VLOG_INFO(QStringLiteral("Exporting system inventory content"));
    if (exportSystemInventoryNS())
      VLOG_ERROR(QStringLiteral("Failed to export system inventory content"));
    else
      VLOG_INFO(QStringLiteral("Successfully exported system inventory content"));
  }
  return result;
}

// Returns true on failure, the reverse of writeToFile(), which returns true on success.
bool CExportConfigCommandExecutor::exportSystemInventoryNS() {
  CQORVAToolsSystemInventoryNS inventory;
  m_metadata.getQORVAToolsSystemInventoryNS(inventory);
  // These two type members are kept out of the exported JSON, so they have to go before the
  // conversion.
  for (const QString &member : {QStringLiteral("Type"), QStringLiteral("@odata.type")})
    if (inventory.hasMember(member)) inventory.removeMember(member);
  const QString json = inventory.toJsonFromHIntent();

  const QString staging = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
  const QString folder = vantis::rootedPath(staging);
  // The raw setting is tested for emptiness, the rooted path for being a folder; a missing folder
  // is not created but ends the export.
  if (staging.isEmpty() || !QFileInfo(folder).isDir()) {
    VLOG_ERROR(
        QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(staging));
    return true;
  }
  const QString path = QDir(folder).filePath(kInventoryFileName);
  if (!CGlobal::writeToFile(json, path)) {
    VLOG_ERROR(QStringLiteral("Could not write to %1; system inventory export failed").arg(path));
    return true;
  }
  return false;
}
