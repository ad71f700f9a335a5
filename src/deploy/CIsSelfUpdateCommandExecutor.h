#pragma once
// CIsSelfUpdateCommandExecutor: ISSELFUPDATE. Prints "yes" while a self
// update of the program is pending and "no" otherwise; the printed word is
// the answer, the result is always 1.

#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CIsSelfUpdateCommandExecutor : public CCommandExecutor {
 public:
  CIsSelfUpdateCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                               CVANTISMetadataInterface &metadata);
  ~CIsSelfUpdateCommandExecutor() override = default;

  // Always 1.
  int execute() override;
  bool isCommandAllowed() override { return true; }
};
