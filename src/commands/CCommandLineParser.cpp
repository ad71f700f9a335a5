#include "CCommandLineParser.h"

#include <QStringList>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"

namespace {

// The line as it may be logged: no password, no credential of an address.
QString masked(QString text) {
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
  m_commandIds = {{QStringLiteral("HELP"), 1},
                  {QStringLiteral("?"), 1},
                  {QStringLiteral("STATUS"), 2},
                  {QStringLiteral("STAGE"), 3},
                  {QStringLiteral("DEPLOY"), 4},
                  {QStringLiteral("DEPLOYREBOOT"), 5},
                  {QStringLiteral("SET"), 6},
                  {QStringLiteral("IMPORTCONFIG"), 7},
                  {QStringLiteral("EXPORTCONFIG"), 8},
                  {QStringLiteral("REGISTER"), 9},
                  {QStringLiteral("DEREGISTER"), 10},
                  {QStringLiteral("CLEARSTAGING"), 11},
                  {QStringLiteral("ACTIVATE"), 12},
                  {QStringLiteral("STOP"), 13},
                  {QStringLiteral("START"), 14},
                  {QStringLiteral("VERSION"), 15},
                  {QStringLiteral("DEPLOYFINISH"), 16},
                  {QStringLiteral("VERIFY"), 17},
                  {QStringLiteral("ISSELFUPDATE"), 19},
                  {QStringLiteral("CONFIGURE"), 20},
                  {QStringLiteral("IMPORTKEYS"), 22},
                  {QStringLiteral("IMPORTCONFIGFROMKEDRO"), 23},
                  {QStringLiteral("CLEARBXOCREDS"), 26},
                  {QStringLiteral("ADDCERTIFICATE"), 27},
                  {QStringLiteral("CLEARCERTIFICATE"), 28}};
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
  const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
  const QString parameterText = pieces.join(QLatin1Char(' ')).trimmed();
  const auto found = m_commandIds.constFind(word);
  if (found == m_commandIds.constEnd()) {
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
  if (record.isNull() || !record->hasMember(QStringLiteral("command_name"))) return {};
  return record;
}

void CCommandLineParser::logRefusedLine(const QString &shown) const {
  VLOG_INFO(QStringLiteral("Command %1 is invalid").arg(masked(shown)));
  VLOG_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
}
