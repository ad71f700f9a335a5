/*
 * Checks a filled settings record member by member, including the nested reboot options. Text
 * members go through checkText with a rule function passed in, and the two baseline addresses
 * through checkBaseline, which masks them before logging. Some rules are the SET command's own,
 * reached by key number, and others are word lists kept here. isValid() joins all results without
 * stopping early and leaves the record as it was.
 */
#include "CQORVAToolsSettingsNS.h"

#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "records/CSetValueRules.h"

namespace {

// Both numbers must stay equal to the keys that CSetValueRules gives BASELINEURI and
// REBOOTMESSAGE, or another rule would be applied.
const int kBaselineUriKey = 10;
const int kRebootMessageKey = 8;

// A present member that fails its rule is logged with its value; a missing
// one with its own line. True only when the member passed.
bool checkText(const CHIntent &record, const QString &member, const QString &missingText,
               const QString &invalidText, bool (*passes)(QString &)) {
  bool found = false;
  QString value = record.gs(member, found);
  if (!found) {
    VLOG_INFO(missingText);
    return false;
  }
  // The rule works on the local copy, so a rule that rewrites its argument would change the logged
  // text but not the record.
  if (passes(value)) return true;
  VLOG_INFO(invalidText.arg(value));
  return false;
}

// The address is logged masked (whatever its scheme); the record keeps it as it is.
bool checkBaseline(const CHIntent &record, const QString &member, const QString &missingText,
                   const QString &invalidText) {
  bool found = false;
  QString value = record.gs(member, found);
  if (!found) {
    VLOG_INFO(missingText);
    return false;
  }
  QString checked = value;
  if (CSetValueRules::validateValuesSetCommandParam(kBaselineUriKey, checked, false)) return true;
  // Masking comes after the check, which has to see the real text. The rule's own message does not
  // quote the value, so this line is where the address gets logged.
  CGlobal::maskCredentials(value);
  VLOG_INFO(invalidText.arg(value));
  return false;
}

// Idle is accepted in addition to the words of NValidStates. The parameter is a non-const
// reference only to fit the pointer type checkText takes; the value is not changed.
bool isRequestState(QString &value) {
  return value.compare(QLatin1String("Idle"), Qt::CaseInsensitive) == 0 ||
         NValidStates.contains(value, Qt::CaseInsensitive);
}

bool isOperationMode(QString &value) {
  return QStringList{QStringLiteral("Offline"), QStringLiteral("Online")}.contains(value,
                                                                                   Qt::CaseInsensitive);
}

// At most 256 characters pass, an empty text included; a longer one is also reported on the
// console by the rule.
bool isRebootMessage(QString &value) {
  return CSetValueRules::validateValuesSetCommandParam(kRebootMessageKey, value, false);
}

// The same five words as SET key 7, held in a separate list, so a new action has to be added in
// both places.
bool isRebootAction(QString &value) {
  static const QStringList actions = {QStringLiteral("Always"), QStringLiteral("Never"),
                                      QStringLiteral("Yes"), QStringLiteral("No"),
                                      QStringLiteral("IfNeeded")};
  return actions.contains(value, Qt::CaseInsensitive);
}

// The delay limits match SET key 9: 60 and 3600 pass, 59 and 3601 are refused. A bad delay does
// not keep the message and the action from being checked.
bool checkRebootOptions(const CHIntent &options) {
  bool valid = true;
  bool found = false;
  const int delay = options.gi(QStringLiteral("DelaySeconds"), found);
  if (!found) {
    VLOG_INFO(QStringLiteral("Unable to find reboot delay in vantis settings namespace"));
    valid = false;
  } else if (delay < 60 || delay > 3600) {
    VLOG_INFO(QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
    valid = false;
  }
  valid &= checkText(options, QStringLiteral("RebootMessage"),
                     QStringLiteral("Unable to find reboot message in vantis settings namespace"),
                     QStringLiteral("Reboot message value %1 is invalid"), isRebootMessage);
  valid &= checkText(options, QStringLiteral("Action"),
                     QStringLiteral("Unable to find reboot action in vantis settings namespace"),
                     QStringLiteral("Reboot action value %1 is invalid"), isRebootAction);
  return valid;
}

}  // namespace

CQORVAToolsSettingsNS::CQORVAToolsSettingsNS() {
  setName(QStringLiteral("CQORVAToolsSettingsNS"));
}

// Every check runs, so one call logs every problem of the record.
bool CQORVAToolsSettingsNS::isValid() const {
  bool valid = checkBaseline(*this, QStringLiteral("UriBaseline"),
                             QStringLiteral("Unable to find Baseline uri in vantis settings namespace"),
                             QStringLiteral("Baseline uri value %1 is invalid"));
  valid &=
      checkBaseline(*this, QStringLiteral("AdditionalBaseline"),
                    QStringLiteral("Unable to find Additional Baseline uri in vantis settings namespace"),
                    QStringLiteral("Additional Baseline uri value %1 is invalid"));
  valid &= checkText(*this, QStringLiteral("RequestStatus"),
                     QStringLiteral("Unable to find request status in vantis settings namespace"),
                     QStringLiteral("Request Status value %1 is invalid"), isRequestState);
  valid &= checkText(*this, QStringLiteral("OperationMode"),
                     QStringLiteral("Unable to find Operation Mode in vantis settings namespace"),
                     QStringLiteral("Operation Mode value %1 is invalid"), isOperationMode);

  bool found = false;
  const HSharedPtr rebootOptions = gh(QStringLiteral("RebootOptions"), found);
  // A member that is present but holds a null record counts as missing; this test has to come
  // before the dereference below.
  if (!found || rebootOptions.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to find reboot options in vantis settings namespace"));
    valid = false;
  } else {
    valid &= checkRebootOptions(*rebootOptions);
  }

  // Only the presence of the flag is checked, so its value is dropped and false is as valid as
  // true.
  gb(QStringLiteral("RebootAllowed"), found);
  if (!found) {
    VLOG_INFO(QStringLiteral("Unable to find reboot allowed flag in vantis settings namespace"));
    valid = false;
  }
  return valid;
}
