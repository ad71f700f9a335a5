#pragma once
// CClearBXOCredsCommandExecutor: CLEARBXOCREDS. Removes the stored
// controller user name and password; a stored certificate login stays.

#include "commands/CCommandExecutor.h"

class CClearBXOCredsCommandExecutor : public CCommandExecutor {
 public:
  CClearBXOCredsCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata);
  ~CClearBXOCredsCommandExecutor() override = default;

  // 0 removed, 1 nothing stored or not written, 15 refused.
  int execute() override;
  bool isCommandAllowed() override;
};
