#pragma once
// The rule the two clearing commands share: a stored controller login is not
// removed while a deploy request is under way, since the request's later
// steps log in with it.

#include <QString>

#include "Constants.h"
#include "commands/CCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace vantis::config {

// False, with the refusal printed, in "Staging", "Installing" and
// "Activating"; `what` names the login ("credentials", "certificates").
inline bool storedLoginMayBeCleared(CCommandExecutor &executor, const QString &what) {
  const QString state = executor.metadata().getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  if (!CCommandExecutor::isOneOf(state, {"Staging", "Installing", "Activating"})) return true;
  executor.printUserMessage(
      QStringLiteral("Current deploy status is %1. Bxo %2 cannot be cleared in this state").arg(state, what), true,
      true, CCommandExecutor::MSG_INFO, 0);
  return false;
}

// The result of a removal with code `code` (0 done): 0 with `removed`
// printed, else 1 with `failed`.
inline int reportLoginRemoval(CCommandExecutor &executor, int code, const char *removed, const char *failed) {
  executor.printUserMessage(QLatin1String(code == 0 ? removed : failed), false, true, CCommandExecutor::MSG_INFO, 0);
  return code == 0 ? 0 : 1;
}

}  // namespace vantis::config
