#pragma once
// CTOLVTaskSettingsNS: The infrastructure manager's task settings (device configuration tasks,
// "tolvtasksettings").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CTOLVTaskSettingsNS : public CHIntentInheritor {
 public:
  CTOLVTaskSettingsNS();
  CTOLVTaskSettingsNS(const CTOLVTaskSettingsNS &other) = default;
  // A deep copy of any data-set record, which then belongs to this class;
  // the source's name and members are kept.
  explicit CTOLVTaskSettingsNS(const CHIntentInheritor &other) : CHIntentInheritor(other) {}
  ~CTOLVTaskSettingsNS() override = default;
  CTOLVTaskSettingsNS &operator=(const CTOLVTaskSettingsNS &other) = default;
  CHIntent *clone() const override { return new CTOLVTaskSettingsNS(*this); }
  CHIntent *instance() const override { return new CTOLVTaskSettingsNS(); }

  // Logs every missing or invalid member it checks; never changes the record.
  bool isValid() const;
};
