#pragma once
// Shared by the tests of the schedule step: the controller's clock document
// that a first start clears, the settings' schedule record and the status
// word the step leaves on the controller.

#include <string>

#include "CHIntent.h"

namespace vantis::test {

inline const std::string kScheduleClockUri = "/redfish/v1/Managers/1/DateTime/";

// The clock's document, filled by bxo-sim on every read.
inline std::string clockDocument() {
  return "{\"@odata.id\":\"" + kScheduleClockUri + "\",\"DateTime\":\"\",\"DateTimeLocalOffset\":\"+00:00\"}";
}

inline HSharedPtr scheduleRecord(const QString &dateTime, const QString &option) {
  HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
  schedule->amm(QStringLiteral("DateTime"), dateTime);
  schedule->amm(QStringLiteral("ScheduleOptions"), option);
  schedule->amm(QStringLiteral("ScheduleStatus"), QStringLiteral("Idle"));
  return schedule;
}

// The infrastructure manager's request: its bundle address, its
// `InstallState`.`State` (none when null) and its schedule's date-time.
inline std::string managerRequest(const std::string &baseline, const char *installState,
                                  const std::string &scheduled) {
  std::string json = "{\"BaselineUri\":\"" + baseline + "\",\"InstallType\":\"FirmwareOnly\"";
  if (installState != nullptr)
    json += std::string(",\"InstallState\":{\"State\":\"") + installState + "\",\"AdditionalMessageIDs\":[]}";
  return json + ",\"InstallSchedule\":{\"DateTime\":\"" + scheduled + "\"}}";
}

// `Schedule`.`ScheduleStatus` of the settings as stored.
inline std::string scheduleStatusOf(const HSharedPtr &settings) {
  bool found = false;
  const HSharedPtr schedule =
      settings.isNull() ? HSharedPtr() : settings->gh(QStringLiteral("Schedule"), found);
  return schedule.isNull() ? "<none>" : schedule->gs(QStringLiteral("ScheduleStatus"), found).toStdString();
}

}  // namespace vantis::test
