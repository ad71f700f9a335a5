/*
 * Registers the install-state record and gives it its defaults, ending with the switch to an
 * active record.
 */
#include "CTOLVInstallState.h"

#include "CRegisterHelper.h"

namespace {

CRegisterHelper<CTOLVInstallState> _member_CTOLVInstallState(QStringLiteral("CTOLVInstallState"));

}  // namespace

CTOLVInstallState::CTOLVInstallState() {
  setName(QStringLiteral("CTOLVInstallState"));
  // Added as a list with no entries, so the member exists before the first message is stored.
  addEmptyRecordList(QStringLiteral("AdditionalMessageIDs"));
  addModifyMember(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral(""));
  addModifyMember(QStringLiteral("InstalledStateTimestamp"), QStringLiteral(""));
  addModifyMember(QStringLiteral("MessageID"), QStringLiteral(""));
  // The one text member that does not start empty.
  addModifyMember(QStringLiteral("State"), QStringLiteral("Uninitialized"));
  enableActiveRecord();
}
