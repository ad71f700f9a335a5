/*
 * Declares the nested reboot options and the two ways to make another such record.
 */
#pragma once
// CVANTISRebootOptions: Reboot options nested in CVANTISSettingsData (not registered).

#include "CHIntentInheritor.h"

class CVANTISRebootOptions : public CHIntentInheritor {
 public:
  CVANTISRebootOptions();
  CVANTISRebootOptions(const CVANTISRebootOptions &other) = default;
  ~CVANTISRebootOptions() override = default;
  // Both functions return an object made with new, which the receiver must own.
  CHIntent *clone() const override { return new CVANTISRebootOptions(*this); }
  CHIntent *instance() const override { return new CVANTISRebootOptions(); }
};
