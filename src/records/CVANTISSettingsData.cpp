/*
 * Registers the settings data set and builds it with a full set of defaults. The constructor nests
 * default records for installation options, optional components, reboot options and schedule, so a
 * reader finds the whole tree even before any settings are stored. The active record is enabled
 * last, when every member is in place.
 */
#include "CVANTISSettingsData.h"

#include "CRegisterHelper.h"
#include "CVANTISInstallationOptions.h"
#include "CVANTISOptionalComponents.h"
#include "CVANTISRebootOptions.h"
#include "CVANTISSchedule.h"

namespace {

CRegisterHelper<CVANTISSettingsData> _member_CVANTISSettingsData(QStringLiteral("CVANTISSettingsData"));

}  // namespace

CVANTISSettingsData::CVANTISSettingsData() {
  setName(QStringLiteral("CVANTISSettingsData"));
  addModifyMember(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("IgnoreWarnings"), false);
  addDefaultRecord<CVANTISInstallationOptions>(QStringLiteral("InstallationOptions"));
  addModifyMember(QStringLiteral("MessageID"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
  addDefaultRecord<CVANTISOptionalComponents>(QStringLiteral("OptionalComponents"));
  addDefaultRecord<CVANTISRebootOptions>(QStringLiteral("RebootOptions"));
  // Separate from the nested RebootOptions: their Action starts as "IfNeeded" while this
  // permission starts as false.
  addModifyMember(QStringLiteral("RebootAllowed"), false);
  addModifyMember(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
  addModifyMember(QStringLiteral("SaveLogs"), true);
  addModifyMember(QStringLiteral("TpmByPassFlag"), true);
  addDefaultRecord<CVANTISSchedule>(QStringLiteral("Schedule"));
  addModifyMember(QStringLiteral("OperationMode"), QStringLiteral("Online"));
  // CSetValueRules::isBaselineUri() accepts "None" but not an empty text, so the default has to be
  // this word.
  addModifyMember(QStringLiteral("UriBaseline"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("StageRetryCount"), 2);
  addModifyMember(QStringLiteral("StageRetryDelay"), 600);
  addModifyMember(QStringLiteral("UriBaselineVersion"), QStringLiteral(""));
  // Both lists start with no entries, yet exist as members.
  addEmptyRecordList(QStringLiteral("InstallSet"));
  addEmptyRecordList(QStringLiteral("AdditionalMessageIDs"));
  addModifyMember(QStringLiteral("DirectDeploy"), false);
  // True here, whereas the member of the same name in CTOLVData starts false.
  addModifyMember(QStringLiteral("EnableBxoQueuedUpdates"), true);
  addModifyMember(QStringLiteral("WaitTimeInSeconds"), 0);
  addModifyMember(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
  addModifyMember(QStringLiteral("etag"), QStringLiteral(""));
  addModifyMember(QStringLiteral("isWriteSynced"), true);
  enableActiveRecord();
}
