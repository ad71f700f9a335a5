/*
 * Declares a nested options record that can be copied or created afresh through the CHIntent base.
 */
#pragma once
// CVANTISInstallationOptions: Installation options nested in CVANTISSettingsData (not registered).

#include "CHIntentInheritor.h"

class CVANTISInstallationOptions : public CHIntentInheritor {
 public:
  CVANTISInstallationOptions();
  CVANTISInstallationOptions(const CVANTISInstallationOptions &other) = default;
  ~CVANTISInstallationOptions() override = default;
  // Keeps the current members, whereas instance() below starts from the defaults.
  CHIntent *clone() const override { return new CVANTISInstallationOptions(*this); }
  CHIntent *instance() const override { return new CVANTISInstallationOptions(); }
};
