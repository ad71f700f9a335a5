/*
 * Turns one text line into a checked command object. The word is looked up in a table filled at
 * construction, and the rest of the line goes to a single CCommand that is created at the first
 * known word and reused for later lines. A line refused before that point leaves the object as it
 * was, so callers must go by the parse result before they read the command or its record. Text
 * from the line is masked before it is logged.
 */
#include "CCommandLineParser.h"

#include <QStringList>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "commands/CommandIds.h"

namespace {

// The line as it may be logged: no password, no credential of an address.
QString masked(QString text) {
  // Masking changes the text in place, so it works on the by-value copy and the line to be parsed
  // keeps its credentials.
  CGlobal::maskCredentials(text);
  return text;
}

}  // namespace

CCommandLineParser::CCommandLineParser(CVANTISMetadataInterface &metadata) : m_metadata(metadata) {
  initialize();
}

CCommandLineParser::~CCommandLineParser() {
  m_commandIds.clear();
}

// Ids 18, 21, 24 and 25 have no word: no command line reaches them.
void CCommandLineParser::initialize() {
  using namespace vantis::commandid;
  // Keys must be in upper case, because the typed word is converted to upper case before the
  // lookup.
  m_commandIds = {{QStringLiteral("HELP"), kHelp},
                  {QStringLiteral("?"), kHelp},
                  {QStringLiteral("STATUS"), kStatus},
                  {QStringLiteral("STAGE"), kStage},
                  {QStringLiteral("DEPLOY"), kDeploy},
                  {QStringLiteral("DEPLOYREBOOT"), kDeployReboot},
                  {QStringLiteral("SET"), kSet},
                  {QStringLiteral("IMPORTCONFIG"), kImportConfig},
                  {QStringLiteral("EXPORTCONFIG"), kExportConfig},
                  {QStringLiteral("REGISTER"), kRegister},
                  {QStringLiteral("DEREGISTER"), kDeregister},
                  {QStringLiteral("CLEARSTAGING"), kClearStaging},
                  {QStringLiteral("ACTIVATE"), kActivate},
                  {QStringLiteral("STOP"), kStop},
                  {QStringLiteral("START"), kStart},
                  {QStringLiteral("VERSION"), kVersion},
                  {QStringLiteral("DEPLOYFINISH"), kDeployFinish},
                  {QStringLiteral("VERIFY"), kVerify},
                  {QStringLiteral("ISSELFUPDATE"), kIsSelfUpdate},
                  {QStringLiteral("CONFIGURE"), kConfigure},
                  {QStringLiteral("IMPORTKEYS"), kImportKeys},
                  {QStringLiteral("IMPORTCONFIGFROMKEDRO"), kImportConfigFromKedro},
                  {QStringLiteral("CLEARBXOCREDS"), kClearBxoCreds},
                  {QStringLiteral("ADDCERTIFICATE"), kAddCertificate},
                  {QStringLiteral("CLEARCERTIFICATE"), kClearCertificate}};
}

bool CCommandLineParser::parseCommandLine(const QString &line) {
  VLOG_DEBUG(QStringLiteral("Command without EXE name: %1").arg(masked(line)));
  if (line.isEmpty()) {
    VLOG_INFO(QStringLiteral("No command provided"));
    return false;
  }
  return parseSingleCommand(line);
}

bool CCommandLineParser::parseSingleCommand(const QString &line) {
  if (!line.startsWith(QLatin1Char('-')) && !line.startsWith(QLatin1Char('/'))) {
    logRefusedLine(line);
    return false;
  }
  // Only a blank separates: a tab stays in the word.
  QStringList pieces = line.split(QLatin1Char(' '));
  // Exactly one prefix character is removed, so "--help" becomes "-HELP" and is refused. For "/set
  // a=b" the split gives "/set", an empty piece and "a=b"; the word is SET, and joining and
  // trimming the rest gives "a=b". Inner blanks of the parameter text survive, as the join
  // restores them.
  const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
  const QString parameterText = pieces.join(QLatin1Char(' ')).trimmed();
  const auto found = m_commandIds.constFind(word);
  if (found == m_commandIds.constEnd()) {
    // Only the word is logged here, not the parameter text.
    logRefusedLine(word);
    return false;
  }
  if (mp_command)
    mp_command->initialize(found.value(), word, parameterText);
  else
    mp_command = std::make_unique<CCommand>(found.value(), word, parameterText, m_metadata);
  if (mp_command->validateParameterAndValues()) return true;
  VLOG_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
  return false;
}

QSharedPointer<CHIntent> CCommandLineParser::getCommandHIntent() const {
  if (!mp_command) return {};
  QSharedPointer<CHIntent> record = mp_command->getCommandHIntent();
  // A refused command keeps an empty record rather than a null one, so the missing command_name is
  // what marks the refusal; callers then need to test for null only.
  if (record.isNull() || !record->hasMember(QStringLiteral("command_name"))) return {};
  return record;
}

void CCommandLineParser::logRefusedLine(const QString &shown) const {
  VLOG_INFO(QStringLiteral("Command %1 is invalid").arg(masked(shown)));
  VLOG_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
}
