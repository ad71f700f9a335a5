/*
 * Turns esxcli install output, or a component's exit status line, into one result code and one
 * message key. For install output, process takes the first line as the header, and the header
 * decides whether the remaining lines become key and value pairs or one error text, and how these
 * are judged. The exit status route skips those steps and reads a single digit. The findings stay
 * in the members, so getDeployResults and isComponentDowngradeRequired answer for what was read
 * before. A result block adds to the attributes already held, so clearResults belongs before each
 * new text.
 */
#include "CEsxcliOutputParser.h"

#include <QRegularExpression>
#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"

namespace {

// The header line is compared as a whole, so the forms with and without the colon each need an
// entry.
const QString kResultHeaderWithColon = QStringLiteral("Installation Result:");
const QString kResultHeader = QStringLiteral("Installation Result");
const QString kInstallationErrorHeader = QStringLiteral("[InstallationError]");
const QString kDependencyErrorHeader = QStringLiteral("[DependencyError]");
const QString kDowngradeErrorHeader = QStringLiteral("[ComponentDowngradeError]");
// Has to equal the text before the line's first colon, with runs of spaces collapsed, because it
// is looked up as an exact map key.
const QString kDowngradeKey =
    QStringLiteral("Downgrade of a Component is not supported. Impacted Components in this transaction");

// Code of an installed component: a reset is needed when esxcli says so.
int installedCode(const QString &rebootRequired, int codeWithoutReboot) {
  // Any text but "true", a missing attribute included, keeps the caller's code: "True" with 2
  // gives 1, an empty text with 2 gives 2.
  return rebootRequired.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ? 1 : codeWithoutReboot;
}

bool holds(const QString &text, const char *phrase) {
  return text.contains(QLatin1String(phrase), Qt::CaseInsensitive);
}

}  // namespace

CEsxcliOutputParser::CEsxcliOutputParser() {
  // The numbers are the case labels in calculateDeployResults, so the two must change together.
  m_headerTable.insert(kResultHeaderWithColon, 0);
  m_headerTable.insert(kResultHeader, 1);
  m_headerTable.insert(kInstallationErrorHeader, 2);
  m_headerTable.insert(kDependencyErrorHeader, 3);
  m_headerTable.insert(kDowngradeErrorHeader, 4);
}

int CEsxcliOutputParser::process(const QString &output, componentType kind) {
  // Set before parsing, so that even an unknown kind leaves readable results: the 100 and
  // UpdateFailed assigned next.
  m_resultsValid = true;
  m_resultCode = 100;
  m_messageKey = UpdateFailed;
  // Without the trim, a leading blank line would be taken for the header.
  m_output = output.trimmed();
  switch (kind) {
    case InstallResultOutput:
      // The order matters: extractAttributes chooses its form by the header, and
      // calculateDeployResults judges what both have stored.
      extractHeaderString();
      extractAttributes();
      calculateDeployResults();
      return 0;
    case ExitStatusOutput:
      extractExitStatusAndCalculateMessageId();
      return 0;
  }
  VLOG_ERROR(QStringLiteral("ESXCLI console output from an unknown component type is provided"));
  return 1;
}

int CEsxcliOutputParser::getDeployResults(int &resultCode, QString &messageKey) const {
  if (!m_resultsValid) return 1;
  resultCode = m_resultCode;
  messageKey = m_messageKey;
  return 0;
}

void CEsxcliOutputParser::clearResults() {
  m_header.clear();
  m_attributes.clear();
  m_errorText.clear();
  // Code and key keep their old values; only this flag stops getDeployResults from handing them
  // out.
  m_resultsValid = false;
}

void CEsxcliOutputParser::calculateMessageId(int code, QString &messageKey) {
  // The results are not marked valid here, so after clearResults the key reaches the caller only
  // through the out text.
  m_resultCode = code;
  m_messageKey = messageKeyOf(code, true);
  messageKey = m_messageKey;
}

bool CEsxcliOutputParser::isComponentDowngradeRequired(QString &components) const {
  // The test is the stored attribute, not the code, so the answer holds after the run until the
  // attributes are emptied.
  const QString impacted = attribute(kDowngradeKey);
  if (impacted.isEmpty()) return false;
  components = impacted;
  return true;
}

void CEsxcliOutputParser::extractHeaderString() {
  // split always gives at least one (possibly empty) part.
  m_header = m_output.split(QLatin1Char('\n'), Qt::KeepEmptyParts).value(0).simplified();
  // This match is case-sensitive. For an unknown header the code 7 set below is final, since
  // calculateDeployResults finds no entry either and returns.
  if (m_headerTable.contains(m_header)) return;
  m_resultCode = 7;
  m_messageKey = UpdateFailed;
  VLOG_ERROR(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
  logWholeOutput();
}

bool CEsxcliOutputParser::isResultBlockHeader() const {
  // These headers are followed by "key: value" lines; the text under other headers is kept whole
  // as the error text.
  for (const QString &text : {kResultHeaderWithColon, kResultHeader, kDowngradeErrorHeader}) {
    if (m_header.compare(text, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void CEsxcliOutputParser::extractAttributes() {
  QStringList lines = m_output.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
  if (!lines.isEmpty()) lines.removeFirst();
  if (!isResultBlockHeader()) {
    // Joining and simplifying turns line breaks into single spaces, so a phrase that esxcli
    // wrapped over two lines is still found.
    m_errorText = lines.join(QLatin1Char('\n')).simplified();
    m_attributes.clear();
    return;
  }
  m_errorText.clear();
  for (const QString &rawLine : lines) {
    const QString line = rawLine.simplified();
    QStringList parts = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() < 2) {
      VLOG_INFO(QStringLiteral("Ignoring line [%1]").arg(line));
      continue;
    }
    // Only the first colon ends the key: "Time: 10:30" splits into three parts and is stored as
    // "Time" with "10:30". A repeated key keeps its last value.
    const QString key = parts.takeFirst().simplified();
    // A value may hold colons of its own, such as a time.
    m_attributes.insert(key, parts.join(QLatin1Char(':')).simplified());
  }
}

void CEsxcliOutputParser::calculateDeployResults() {
  const auto known = m_headerTable.constFind(m_header);
  if (known == m_headerTable.constEnd()) return;  // code 7 from the header stands
  switch (known.value()) {
    case 0:
    case 1:
      readResultBlock();
      return;
    case 2:
      // Code 100 is also what CInstall treats as "not determined", so an untrusted package ends
      // there as not carried out.
      readErrorBlock("Could not find a trusted signer", 100, UpdateInvalidFile,
                     "ESXCLI console output has an unknown installation error");
      return;
    case 3:
      readErrorBlock("change the host acceptance level", 6, UpdateDependencyFailure,
                     "ESXCLI console output has an unknown dependency error");
      return;
    default:  // the downgrade error block
      setResult(3, UpdateFailed);
      return;
  }
}

void CEsxcliOutputParser::readResultBlock() {
  const QString message = attribute(QStringLiteral("Message"));
  const QString reboot = attribute(QStringLiteral("Reboot Required"));
  // Tested before the success phrases, so it wins if a message holds both. With "Reboot Required:
  // false" the code is 2, with "true" it is 1.
  if (holds(message, "Host is not changed")) {
    const int code = installedCode(reboot, 2);
    setResult(code, code == 1 ? UpdateRebootRequired : UpdateSuccessOnly);
  } else if (holds(message, "Operation finished successfully") ||
             holds(message, "update completed successfully")) {
    const int code = installedCode(reboot, 0);
    setResult(code, code == 1 ? UpdateRebootRequired : UpdateSuccessOnly);
  } else {
    // A block without a Message line ends here too, because a missing attribute reads as an empty
    // text.
    setResult(7, UpdateFailed);
    VLOG_ERROR(
        QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
    logWholeOutput();
  }
}

void CEsxcliOutputParser::readErrorBlock(const char *knownPhrase, int code, const QString &messageKey,
                                         const char *unknownErrorLog) {
  if (holds(m_errorText, knownPhrase)) {
    setResult(code, messageKey);
    return;
  }
  setResult(7, UpdateFailed);
  VLOG_ERROR(QString::fromLatin1(unknownErrorLog));
  logWholeOutput();
}

void CEsxcliOutputParser::setResult(int code, const QString &messageKey) {
  m_resultCode = code;
  m_messageKey = messageKey;
}

void CEsxcliOutputParser::extractExitStatusAndCalculateMessageId() {
  // One digit only: "Exit Status: 12" reads as 1.
  static const QRegularExpression exitStatus(QStringLiteral("Exit Status: ([0-9])"));
  const QRegularExpressionMatch match = exitStatus.match(m_output);
  if (!match.hasMatch()) {
    // calculateMessageId below turns 7 into UpdateFailed through the default case.
    m_resultCode = 7;
    VLOG_ERROR(QStringLiteral("ESXCLI console output does not have exit status"));
    logWholeOutput();
  } else {
    m_resultCode = match.captured(1).toInt();
  }
  calculateMessageId();
}

void CEsxcliOutputParser::calculateMessageId() {
  // False, because this route reads no header: one left from earlier install output must not
  // change the key of code 3.
  m_messageKey = messageKeyOf(m_resultCode, false);
}

QString CEsxcliOutputParser::messageKeyOf(int code, bool downgradeHeaderCounts) const {
  switch (code) {
    case 0:
      return UpdateSuccessOnly;
    case 1:
      return UpdateRebootRequired;
    case 2:
      return UpToDate;
    case 3:
      // Code 3 has two meanings: under the downgrade header it is a refused downgrade, otherwise
      // it reads as up to date.
      if (downgradeHeaderCounts && m_header.compare(kDowngradeErrorHeader, Qt::CaseInsensitive) == 0)
        return UpdateFailed;
      return UpToDate;
    case 5:
      return UpdateCancelled;
    case 6:
      return UpdateDependencyFailure;
    case 100:
      return UpdateInternalError;
    default:
      return UpdateFailed;
  }
}

QString CEsxcliOutputParser::attribute(const QString &key) const {
  return m_attributes.value(key);
}

void CEsxcliOutputParser::logWholeOutput() const {
  VLOG_INFO(QStringLiteral("ESXCLI console output is : %1").arg(m_output));
}
