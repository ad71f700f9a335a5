/*
 * Holds the rules for the values of the SET command and maps each key name to the number that
 * selects its rule. validateValuesSetCommandParam() switches on that number and hands the text to
 * a range, word list or special check, which reports a refusal through printAndLogMessage(). The
 * value is passed by reference because two rules, for keys 4 and 23, replace an accepted text with
 * its standard form. Settings records read from the controller are checked through the same
 * numbers, so keys and rules must stay in step.
 */
#include "records/CSetValueRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "StagingFolderRule.h"

namespace {

const QString kTrue = QStringLiteral("TRUE");
const QString kFalse = QStringLiteral("FALSE");
const QString kTrueFalseMessage = QStringLiteral("Invalid options: Supported values are true or false");

// Compares whole words without regard to case and does not trim: "all" matches ALL, " all" does
// not.
bool isOneOf(const QString &value, const QStringList &words) {
  return words.contains(value, Qt::CaseInsensitive);
}

// Both bounds are included. For key 1 the text "abc" counts as 0, which is below 2, and is refused
// like any number out of range.
bool checkRange(const QString &value, int lowest, int highest, bool quiet) {
  const int number = CSetValueRules::decimalOrZero(value);
  if (number >= lowest && number <= highest) return true;
  CSetValueRules::printAndLogMessage(
      QStringLiteral("Invalid options: Value given is out of range (%1-%2)").arg(lowest).arg(highest), quiet);
  return false;
}

bool checkWords(const QString &value, const QStringList &words, const QString &message, bool quiet) {
  if (isOneOf(value, words)) return true;
  CSetValueRules::printAndLogMessage(message, quiet);
  return false;
}

bool checkBaselineUri(const QString &value, bool quiet) {
  if (CSetValueRules::isBaselineUri(value)) return true;
  CSetValueRules::printAndLogMessage(
      QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso"),
      quiet);
  return false;
}

// An empty path gets a message of its own; every other path is decided by isSafeStagingFolder().
bool checkStagingDirectory(const QString &value, bool quiet) {
  if (value.isEmpty()) {
    CSetValueRules::printAndLogMessage(QStringLiteral("Invalid options: Staging directory path cannot be empty"),
                                 quiet);
    return false;
  }
  if (vantis::isSafeStagingFolder(value)) return true;
  CSetValueRules::printAndLogMessage(
      QStringLiteral("Invalid options: Staging directory must be an absolute folder at "
                     "least two levels deep outside the system folders and the program's own folders"),
      quiet);
  return false;
}

// Rewrites the caller's text: "yes" becomes "True" and "no" becomes "False". A text that is
// already true or false passes with its spelling kept, and a refused one is left unchanged.
bool checkRebootAllowed(QString &value, bool quiet) {
  if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) {
    value = QStringLiteral("True");
    return true;
  }
  if (value.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0) {
    value = QStringLiteral("False");
    return true;
  }
  return checkWords(value, {kTrue, kFalse}, kTrueFalseMessage, quiet);
}

}  // namespace

// Refills both tables from scratch, dropping what they held. The numbers are unique across the two
// tables and are the case labels of the validators below, so a new name needs an unused number.
void CSetValueRules::initSetCommandParamHash(KeyTable &publicKeys, KeyTable &internalKeys) {
  publicKeys.clear();
  internalKeys.clear();
  publicKeys = {{QStringLiteral("POLLINGINTERVALINMINUTES"), 1},
                {QStringLiteral("MODE"), 2},
                {QStringLiteral("STAGINGDIRECTORY"), 3},
                {QStringLiteral("FORCE"), 4},
                {QStringLiteral("IGNOREWARNINGS"), 5},
                {QStringLiteral("OPTIONALCOMPONENTS"), 6},
                {QStringLiteral("ACTION"), 7},
                {QStringLiteral("REBOOTMESSAGE"), 8},
                {QStringLiteral("REBOOTDELAY"), 9},
                {QStringLiteral("BASELINEURI"), 10},
                {QStringLiteral("SAVELOGS"), 11},
                {QStringLiteral("STAGERETRYCOUNT"), 12},
                {QStringLiteral("TPMBYPASSFLAG"), 13},
                {QStringLiteral("INSTALLSTAGEOCCURREDMODE"), 21},
                {QStringLiteral("REBOOTALLOWED"), 23},
                {QStringLiteral("ENABLEBXOQUEUEDUPDATES"), 24},
                {QStringLiteral("BXOUSERNAME"), 25},
                {QStringLiteral("BXOPASSWORD"), 26},
                {QStringLiteral("BXOCERTIFICATE"), 28}};
  internalKeys = {
      {QStringLiteral("OPERATIONREQUESTOR"), 14}, {QStringLiteral("ISSELFUPDATE"), 15},
      {QStringLiteral("SELFUPDATESTATUS"), 16},   {QStringLiteral("VANTISCOMPNAME"), 17},
      {QStringLiteral("QORVAOSKELPID"), 18},      {QStringLiteral("REQUESTSTATUS"), 19},
      {QStringLiteral("BASELINEVERSION"), 20},    {QStringLiteral("VERIFY"), 22},
      {QStringLiteral("DIRECTDEPLOY"), 27},       {QStringLiteral("UPDATESUBOPERATIONALLOWED"), 29}};
}

// Returns true when the value is acceptable for the key, and may have rewritten it by then. With
// quiet set, a refusal is logged but not shown on the console.
bool CSetValueRules::validateValuesSetCommandParam(int keyId, QString &value, bool quiet) {
  switch (keyId) {
    case 1:
      return checkRange(value, 2, 1440, quiet);
    case 2:
      return checkWords(
          value,
          {QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"), QStringLiteral("AUTODEPLOYREBOOT"),
           QStringLiteral("ONDEMAND")},
          QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
                         "AutoDeployReboot"),
          quiet);
    case 3:
      return checkStagingDirectory(value, quiet);
    case 4:
      // On success the value may have been reduced to ALL, so the caller should use it as it
      // stands after the call.
      if (validateForceValues(value)) return true;
      printAndLogMessage(
          QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
              .arg(QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                   QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")),
          quiet);
      return false;
    case 5:
    case 11:
    case 13:
    case 24:
      return checkWords(value, {kTrue, kFalse}, kTrueFalseMessage, quiet);
    case 6:
      if (validateOptionalComponents(value)) return true;
      printAndLogMessage(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                             .arg(QStringLiteral("SNMP"), QStringLiteral("ZARN"), QStringLiteral("WBEM"),
                                  QStringLiteral("None")),
                         quiet);
      return false;
    case 7:
      // yes and no are accepted besides the three words the message names.
      return checkWords(
          value,
          {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"), QStringLiteral("ALWAYS"),
           QStringLiteral("NEVER")},
          QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or "
                         "IfNeeded"),
          quiet);
    case 8:
      // size() counts UTF-16 code units, so a character outside the basic plane counts as two; 256
      // units pass and 257 do not.
      if (value.size() <= 256) return true;
      printAndLogMessage(
          QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
              .arg(256),
          quiet);
      return false;
    case 9:
      return checkRange(value, 60, 3600, quiet);
    case 10:
      return checkBaselineUri(value, quiet);
    case 12:
      return checkRange(value, 0, 10, quiet);
    case 21:
      // Written by the program itself: a wrong word is refused without a message.
      return value.isEmpty() ||
             isOneOf(value, {QStringLiteral("DeployedInAutoMode"), QStringLiteral("DeployedInOnDemandMode"),
                             QStringLiteral("StagedInAutoMode"), QStringLiteral("StagedInOnDemandMode"),
                             QStringLiteral("StagedInOnDemandBxoQueuedMode"),
                             QStringLiteral("StagedInAutoBxoQueuedMode"),
                             QStringLiteral("DeployedInOnDemandBxoQueuedMode"),
                             QStringLiteral("DeployedInAutoBxoQueuedMode"), QStringLiteral("None")});
    case 23:
      return checkRebootAllowed(value, quiet);
    // A key without a case accepts any text, as 25, 26 and 28 do; a new key is unchecked until it
    // gets a case.
    default:
      return true;
  }
}

// Takes a comma-separated list in which each part must be a known word. "rewrite,all" passes and
// becomes "ALL", while "rewrite,firmware" passes unchanged. An empty text or a trailing comma
// yields an empty part and is refused.
bool CSetValueRules::validateForceValues(QString &value) {
  static const QStringList words = {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"),
                                    QStringLiteral("FIRMWARE"),  QStringLiteral("SOFTWARE"),
                                    QStringLiteral("ALL"),       QStringLiteral("None")};
  bool holdsAll = false;
  for (const QString &part : value.split(QLatin1Char(','))) {
    if (!isOneOf(part, words)) return false;
    if (part.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0) holdsAll = true;
  }
  // Done after the loop, so a list with a wrong word, such as "all,abc", is refused with its text
  // intact.
  if (holdsAll) value = QStringLiteral("ALL");
  return true;
}

// Splits as validateForceValues() does but never rewrites: "snmp,wbem" passes as it is, "snmp,"
// fails on its empty last part.
bool CSetValueRules::validateOptionalComponents(const QString &value) {
  static const QStringList words = {QStringLiteral("SNMP"), QStringLiteral("ZARN"), QStringLiteral("WBEM"),
                                    QStringLiteral("None")};
  for (const QString &part : value.split(QLatin1Char(','))) {
    if (!isOneOf(part, words)) return false;
  }
  return true;
}

// For the listed internal keys the caller's permission alone decides, and the value is not looked
// at. Every other key is refused even with permission.
bool CSetValueRules::validateValuesSpecialSetCommandParam(int keyId, const QString &, bool permission, bool) {
  switch (keyId) {
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 22:
      return permission;
    default:
      return false;
  }
}

// quiet silences the console only; the log gets the message either way.
void CSetValueRules::printAndLogMessage(const QString &message, bool quiet) {
  if (!quiet) CGlobal::printOnConsole(message, true);
  VLOG_INFO(message);
}

// Base 10 only, so "0x10" gives 0. A number too large for int also fails to convert and gives 0.
int CSetValueRules::decimalOrZero(const QString &value) {
  bool ok = false;
  const int number = value.toInt(&ok, 10);
  return ok ? number : 0;
}

// Tests only the start and the end of the text, so an address with a query after .iso is refused.
// The single word None is accepted in place of an address; an empty text is not.
bool CSetValueRules::isBaselineUri(const QString &value) {
  const bool isWebIso = (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                         value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
                        value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
  return isWebIso || value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0;
}
