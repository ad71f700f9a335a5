#pragma once
// CRegisterProviderCommandExecutor: the step without a command word that
// registers the program again as a provider on the controller, with the
// initial content of its data sets (the deploy finish runs it after a
// reboot, when the controller may have lost the registration).

#include "commands/CCommandExecutor.h"

class CRegisterProviderCommandExecutor : public CCommandExecutor {
 public:
  CRegisterProviderCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata);
  ~CRegisterProviderCommandExecutor() override = default;

  // The facade's registration result; 1 when refused (never).
  int execute() override;
  bool isCommandAllowed() override { return true; }
};
