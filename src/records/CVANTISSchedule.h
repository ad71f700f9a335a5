#pragma once
// CVANTISSchedule: Schedule of the settings data set, nested in CVANTISSettingsData.

#include "CHIntentInheritor.h"

class CVANTISSchedule : public CHIntentInheritor {
 public:
  CVANTISSchedule();
  CVANTISSchedule(const CVANTISSchedule &other) = default;
  ~CVANTISSchedule() override = default;
  CHIntent *clone() const override { return new CVANTISSchedule(*this); }
  CHIntent *instance() const override { return new CVANTISSchedule(); }
};
