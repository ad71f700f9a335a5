#pragma once
// CHelpCommandExecutor: HELP (also "?"): a one-line banner, then the help
// text shipped beside the program, unchanged.

#include "commands/CCommandExecutor.h"

class CHelpCommandExecutor : public CCommandExecutor {
 public:
  CHelpCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata);
  // 0 when the help text was printed, 1 when the file could not be read.
  int execute() override;
  bool isCommandAllowed() override { return true; }
};
