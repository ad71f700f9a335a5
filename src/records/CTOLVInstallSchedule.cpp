/*
 * Registers the schedule record and gives it four empty text members. Times are held as text here,
 * so an empty string stands for one that is not set, and code that needs a date must parse it.
 */
#include "CTOLVInstallSchedule.h"

#include "CRegisterHelper.h"

namespace {

CRegisterHelper<CTOLVInstallSchedule> _member_CTOLVInstallSchedule(QStringLiteral("CTOLVInstallSchedule"));

}  // namespace

CTOLVInstallSchedule::CTOLVInstallSchedule() {
  setName(QStringLiteral("CTOLVInstallSchedule"));
  addModifyMember(QStringLiteral("DateTime"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ScheduleType"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ScheduledDelayedDateTime"), QStringLiteral(""));
  enableActiveRecord();
}
