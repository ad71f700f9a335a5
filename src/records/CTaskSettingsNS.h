#pragma once
// CTaskSettingsNS: The program's task settings as the controller holds them ("tasksettings").
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CTaskSettingsNS : public CHIntentInheritor {
 public:
  CTaskSettingsNS();
  CTaskSettingsNS(const CTaskSettingsNS &other) = default;
  // A deep copy of any data-set record, which then belongs to this class;
  // the source's name and members are kept.
  explicit CTaskSettingsNS(const CHIntentInheritor &other) : CHIntentInheritor(other) {}
  ~CTaskSettingsNS() override = default;
  CTaskSettingsNS &operator=(const CTaskSettingsNS &other) = default;
  CHIntent *clone() const override { return new CTaskSettingsNS(*this); }
  CHIntent *instance() const override { return new CTaskSettingsNS(); }

  // Task settings carry no rule of their own.
  bool isValid() const { return true; }
};
