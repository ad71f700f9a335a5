#pragma once
// CSystemInventory: Local copy of the system inventory (data set "SystemInventory"). The
// component members hold single records until a whole inventory is written.

#include "CHIntentInheritor.h"

class CSystemInventory : public CHIntentInheritor {
 public:
  CSystemInventory();
  CSystemInventory(const CSystemInventory &other) = default;
  ~CSystemInventory() override = default;
  CHIntent *clone() const override { return new CSystemInventory(*this); }
  CHIntent *instance() const override { return new CSystemInventory(); }
};
