#pragma once
// CTOLVInstallState: Install state of the infrastructure manager's request, nested in CTOLVData.

#include "CHIntentInheritor.h"

class CTOLVInstallState : public CHIntentInheritor {
 public:
  CTOLVInstallState();
  CTOLVInstallState(const CTOLVInstallState &other) = default;
  ~CTOLVInstallState() override = default;
  CHIntent *clone() const override { return new CTOLVInstallState(*this); }
  CHIntent *instance() const override { return new CTOLVInstallState(); }
};
