#pragma once
// CQORVAToolsSettingsNS: The settings data set as the controller holds it ("Settings").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CQORVAToolsSettingsNS : public CHIntentInheritor {
 public:
  CQORVAToolsSettingsNS();
  CQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &other) = default;
  // A deep copy of any data-set record, which then belongs to this class;
  // the source's name and members are kept.
  explicit CQORVAToolsSettingsNS(const CHIntentInheritor &other) : CHIntentInheritor(other) {}
  ~CQORVAToolsSettingsNS() override = default;
  CQORVAToolsSettingsNS &operator=(const CQORVAToolsSettingsNS &other) = default;
  CHIntent *clone() const override { return new CQORVAToolsSettingsNS(*this); }
  CHIntent *instance() const override { return new CQORVAToolsSettingsNS(); }

  // Logs every missing or invalid member it checks; never changes the record.
  bool isValid() const;
};
