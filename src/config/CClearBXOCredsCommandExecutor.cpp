/*
 * Removes the stored controller credentials once the shared rule for stored logins permits it, and
 * leaves the outcome message and the return code to the shared helper.
 */
#include "config/CClearBXOCredsCommandExecutor.h"

#include "config/StoredLoginRule.h"
#include "settings/CVANTISMetadataInterface.h"

CClearBXOCredsCommandExecutor::CClearBXOCredsCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                             CVANTISMetadataInterface &metadata)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata) {}

bool CClearBXOCredsCommandExecutor::isCommandAllowed() {
  return vantis::config::storedLoginMayBeCleared(*this, QStringLiteral("credentials"));
}

int CClearBXOCredsCommandExecutor::execute() {
  // Asked here as well, so a caller that skipped isCommandAllowed still removes nothing and gets
  // 15.
  if (!isCommandAllowed()) return 15;
  return vantis::config::reportLoginRemoval(*this, m_metadata.removeBxoCredentials(),
                                            "Removed Bxo credentials from database.",
                                            "Unable to remove Bxo credentials from database.");
}
