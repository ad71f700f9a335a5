#pragma once
// The request-state rule that STOP and START share: a deploy request in
// flight (a state ending in "ing") must not lose the service that carries it
// on, except while it is only pending or activating, or while the program is
// installing itself.

#include <QLatin1String>
#include <QString>

#include "SameWord.h"

namespace vantis::config {

// True when the request lets the command through on its own; false leaves
// it to the command's own exception.
inline bool requestLetsServiceChange(const QString &requestState, bool selfUpdate) {
  if (vantis::sameAny(requestState, {"Pending", "Activating"})) return true;
  if (!requestState.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) return true;
  return selfUpdate && vantis::same(requestState, QStringLiteral("Installing"));
}

}  // namespace vantis::config
