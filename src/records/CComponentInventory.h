/*
 * Declares a record that clone() copies with its present members and instance() creates afresh,
 * both as new objects for the caller to own.
 */
#pragma once
// CComponentInventory: One component of the system inventory.

#include "CHIntentInheritor.h"

class CComponentInventory : public CHIntentInheritor {
 public:
  CComponentInventory();
  CComponentInventory(const CComponentInventory &other) = default;
  ~CComponentInventory() override = default;
  CHIntent *clone() const override { return new CComponentInventory(*this); }
  CHIntent *instance() const override { return new CComponentInventory(); }
};
