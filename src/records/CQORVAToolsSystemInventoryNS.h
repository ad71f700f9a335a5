#pragma once
// CQORVAToolsSystemInventoryNS: The system inventory as the controller holds it ("SystemInventory").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CQORVAToolsSystemInventoryNS : public CHIntentInheritor {
 public:
  CQORVAToolsSystemInventoryNS();
  CQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &other) = default;
  ~CQORVAToolsSystemInventoryNS() override = default;
  CQORVAToolsSystemInventoryNS &operator=(const CQORVAToolsSystemInventoryNS &other) = default;
  CHIntent *clone() const override { return new CQORVAToolsSystemInventoryNS(*this); }
  CHIntent *instance() const override { return new CQORVAToolsSystemInventoryNS(); }
};
