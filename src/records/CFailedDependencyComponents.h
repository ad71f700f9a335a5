#pragma once
// CFailedDependencyComponents: One component of the system inventory whose dependency failed.

#include "CHIntentInheritor.h"

class CFailedDependencyComponents : public CHIntentInheritor {
 public:
  CFailedDependencyComponents();
  CFailedDependencyComponents(const CFailedDependencyComponents &other) = default;
  ~CFailedDependencyComponents() override = default;
  CHIntent *clone() const override { return new CFailedDependencyComponents(*this); }
  CHIntent *instance() const override { return new CFailedDependencyComponents(); }
};
