/*
 * Registers the settings schedule and gives it its defaults. Recurrence is a number starting at 0,
 * while the date, type, status and options are texts that start empty.
 */
#include "CVANTISSchedule.h"

#include "CRegisterHelper.h"

namespace {

CRegisterHelper<CVANTISSchedule> _member_CVANTISSchedule(QStringLiteral("CVANTISSchedule"));

}  // namespace

CVANTISSchedule::CVANTISSchedule() {
  setName(QStringLiteral("CVANTISSchedule"));
  addModifyMember(QStringLiteral("DateTime"), QStringLiteral(""));
  addModifyMember(QStringLiteral("Recurrence"), 0);
  addModifyMember(QStringLiteral("ScheduleType"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ScheduleStatus"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
  enableActiveRecord();
}
