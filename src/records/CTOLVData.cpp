/*
 * Gives a new baseline-settings record its defaults and registers the class by name during static
 * initialisation. The constructor nests a default install state and schedule, so both sub-records
 * exist before any data is read.
 */
#include "CTOLVData.h"

#include "CRegisterHelper.h"
#include "CTOLVInstallSchedule.h"
#include "CTOLVInstallState.h"

namespace {

CRegisterHelper<CTOLVData> _member_CTOLVData(QStringLiteral("CTOLVData"));

}  // namespace

CTOLVData::CTOLVData() {
  setName(QStringLiteral("CTOLVData"));
  addModifyMember(QStringLiteral("BaselineUri"), QStringLiteral(""));
  addModifyMember(QStringLiteral("EnableBxoQueuedUpdates"), false);
  addDefaultRecord<CTOLVInstallState>(QStringLiteral("InstallState"));
  addDefaultRecord<CTOLVInstallSchedule>(QStringLiteral("InstallSchedule"));
  addModifyMember(QStringLiteral("InstallType"), QStringLiteral(""));
  addModifyMember(QStringLiteral("etag"), QStringLiteral(""));
  // True from the start, while etag is still empty.
  addModifyMember(QStringLiteral("isWriteSynced"), true);
  enableActiveRecord();
}
