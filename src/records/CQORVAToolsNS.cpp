/*
 * Checks a filled root record: the polling interval and the requestor are tested here, while the
 * staging folder and the mode go through the rules of the SET command. Each failed check logs its
 * own line and clears one shared result, so isValid() is true only when all four members pass.
 */
#include "CQORVAToolsNS.h"

#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"
#include "records/CSetValueRules.h"

namespace {

// Keys from CSetValueRules::initSetCommandParamHash that pick the validator's case; a renumbering
// there has to be repeated here.
const int kStagingDirectoryKey = 3;
const int kModeKey = 2;

// A text member checked by the SET value check of its key.
bool checkSetValue(const CHIntent &record, const QString &member, int keyId, const QString &missingText,
                   const QString &invalidText) {
  bool found = false;
  // A copy, because the validator may rewrite the text it is given and the record must stay
  // unchanged.
  QString value = record.gs(member, found);
  if (!found) {
    VLOG_INFO(missingText);
    return false;
  }
  if (CSetValueRules::validateValuesSetCommandParam(keyId, value, false)) return true;
  VLOG_INFO(invalidText.arg(value));
  return false;
}

}  // namespace

CQORVAToolsNS::CQORVAToolsNS() {
  setName(QStringLiteral("CQORVAToolsNS"));
}

// Every check runs, so one call logs every problem of the record.
bool CQORVAToolsNS::isValid() const {
  bool valid = true;
  bool found = false;

  // The bounds themselves pass, as under SET key 1: 2 and 1440 are valid, 1 and 1441 are not.
  const int interval = gi(QStringLiteral("PollingIntervalInMinutes"), found);
  if (!found) {
    VLOG_INFO(QStringLiteral("Unable to find polling interval in vantis settings namespace"));
    valid = false;
  } else if (interval < 2 || interval > 1440) {
    VLOG_INFO(QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
    valid = false;
  }

  // The &= still calls the check when valid is already false; && would skip it and lose its
  // messages.
  valid &= checkSetValue(*this, QStringLiteral("StagingDirectory"), kStagingDirectoryKey,
                         QStringLiteral("Unable to find Staging directory in vantis settings namespace"),
                         QStringLiteral("Staging directory value %1 is invalid"));
  valid &= checkSetValue(*this, QStringLiteral("Mode"), kModeKey,
                         QStringLiteral("Unable to find mode in vantis namespace"),
                         QStringLiteral("Mode value %1 is invalid"));

  static const QStringList requestors = {QStringLiteral("QORVATollis"), QStringLiteral("OS Administrator"),
                                         QStringLiteral("Gandro")};
  const QString requestor = gs(QStringLiteral("OperationRequestor"), found);
  if (!found) {
    VLOG_ERROR(QStringLiteral("Unable to find OperationRequestor in qorvavantis namespace"));
    valid = false;
  } else if (!requestors.contains(requestor, Qt::CaseInsensitive)) {
    VLOG_ERROR(QStringLiteral("OperationRequestor value %1 is invalid").arg(requestor));
    valid = false;
  }
  return valid;
}
