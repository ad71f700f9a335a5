#pragma once
// CBXOTaskQueueNS: The controller's update task queue ("updatetaskqueue"), read only; its
// members are those of the queue resource as the REST client parses it.
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CBXOTaskQueueNS : public CHIntentInheritor {
 public:
  CBXOTaskQueueNS();
  CBXOTaskQueueNS(const CBXOTaskQueueNS &other) = default;
  ~CBXOTaskQueueNS() override = default;
  CBXOTaskQueueNS &operator=(const CBXOTaskQueueNS &other) = default;
  CHIntent *clone() const override { return new CBXOTaskQueueNS(*this); }
  CHIntent *instance() const override { return new CBXOTaskQueueNS(); }
};
