#pragma once
// CQORVAToolsDeployResultNS: The deploy results as the controller holds them.
// Holds whatever members the resource held or the program put into it; not an
// active record and not registered.

#include "CHIntentInheritor.h"

class CQORVAToolsDeployResultNS : public CHIntentInheritor {
 public:
  CQORVAToolsDeployResultNS();
  CQORVAToolsDeployResultNS(const CQORVAToolsDeployResultNS &other) = default;
  ~CQORVAToolsDeployResultNS() override = default;
  CQORVAToolsDeployResultNS &operator=(const CQORVAToolsDeployResultNS &other) = default;
  CHIntent *clone() const override { return new CQORVAToolsDeployResultNS(*this); }
  CHIntent *instance() const override { return new CQORVAToolsDeployResultNS(); }

  // The deploy results are sent as they are.
  void convertToRISFormat() {}
};
