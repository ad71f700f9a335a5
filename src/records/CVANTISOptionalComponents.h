#pragma once
// CVANTISOptionalComponents: The three optional management components nested in CVANTISSettingsData
// (not registered).

#include "CHIntentInheritor.h"

class CVANTISOptionalComponents : public CHIntentInheritor {
 public:
  CVANTISOptionalComponents();
  CVANTISOptionalComponents(const CVANTISOptionalComponents &other) = default;
  ~CVANTISOptionalComponents() override = default;
  CHIntent *clone() const override { return new CVANTISOptionalComponents(*this); }
  CHIntent *instance() const override { return new CVANTISOptionalComponents(); }
};
