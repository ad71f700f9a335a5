#pragma once
// CVANTISData: Local copy of the program's root data set (data set "QORVAVANTIS").

#include "CHIntentInheritor.h"

class CVANTISData : public CHIntentInheritor {
 public:
  CVANTISData();
  CVANTISData(const CVANTISData &other) = default;
  ~CVANTISData() override = default;
  CHIntent *clone() const override { return new CVANTISData(*this); }
  CHIntent *instance() const override { return new CVANTISData(); }

  // "autostage" on a supported controller generation, else "ondemand".
  static QString defaultMode();
  // <temporary folder>/vantis/<staging folder name>, computed per record.
  static QString defaultStagingDirectory();
};
