#pragma once
// COperatingSystemSettingsNS: The infrastructure manager's firmware and driver baseline settings as the
// controller holds them ("QorvaServerSettings").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class COperatingSystemSettingsNS : public CHIntentInheritor {
 public:
  COperatingSystemSettingsNS();
  COperatingSystemSettingsNS(const COperatingSystemSettingsNS &other) = default;
  ~COperatingSystemSettingsNS() override = default;
  COperatingSystemSettingsNS &operator=(const COperatingSystemSettingsNS &other) = default;
  CHIntent *clone() const override { return new COperatingSystemSettingsNS(*this); }
  CHIntent *instance() const override { return new COperatingSystemSettingsNS(); }
};
