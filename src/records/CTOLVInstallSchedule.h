#pragma once
// CTOLVInstallSchedule: Schedule of the infrastructure manager's request, nested in CTOLVData.

#include "CHIntentInheritor.h"

class CTOLVInstallSchedule : public CHIntentInheritor {
 public:
  CTOLVInstallSchedule();
  CTOLVInstallSchedule(const CTOLVInstallSchedule &other) = default;
  ~CTOLVInstallSchedule() override = default;
  CHIntent *clone() const override { return new CTOLVInstallSchedule(*this); }
  CHIntent *instance() const override { return new CTOLVInstallSchedule(); }
};
