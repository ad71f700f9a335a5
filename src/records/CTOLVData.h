#pragma once
// CTOLVData: Local copy of the infrastructure manager's firmware and driver baseline
// settings (data set "QorvaServerSettings").

#include "CHIntentInheritor.h"

class CTOLVData : public CHIntentInheritor {
 public:
  CTOLVData();
  CTOLVData(const CTOLVData &other) = default;
  ~CTOLVData() override = default;
  CHIntent *clone() const override { return new CTOLVData(*this); }
  CHIntent *instance() const override { return new CTOLVData(); }
};
