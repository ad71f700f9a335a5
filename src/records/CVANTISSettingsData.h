#pragma once
// CVANTISSettingsData: Local copy of the settings data set (data set "Settings").

#include "CHIntentInheritor.h"

class CVANTISSettingsData : public CHIntentInheritor {
 public:
  CVANTISSettingsData();
  CVANTISSettingsData(const CVANTISSettingsData &other) = default;
  ~CVANTISSettingsData() override = default;
  CHIntent *clone() const override { return new CVANTISSettingsData(*this); }
  CHIntent *instance() const override { return new CVANTISSettingsData(); }
};
