#pragma once
// CQORVAToolsNS: The program's root data set as the controller holds it ("QORVAVANTIS").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CQORVAToolsNS : public CHIntentInheritor {
 public:
  CQORVAToolsNS();
  CQORVAToolsNS(const CQORVAToolsNS &other) = default;
  // A deep copy of any data-set record, which then belongs to this class;
  // the source's name and members are kept.
  explicit CQORVAToolsNS(const CHIntentInheritor &other) : CHIntentInheritor(other) {}
  ~CQORVAToolsNS() override = default;
  CQORVAToolsNS &operator=(const CQORVAToolsNS &other) = default;
  CHIntent *clone() const override { return new CQORVAToolsNS(*this); }
  CHIntent *instance() const override { return new CQORVAToolsNS(); }

  // Logs every missing or invalid member it checks; never changes the record.
  bool isValid() const;
};
