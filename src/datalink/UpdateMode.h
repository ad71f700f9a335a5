#pragma once
// The update modes that CRISInterface::checkUpdateMode decides from the
// controller's data, named once for every layer that acts on them. The
// queue's four states are the result codes whose message keys name them.

#include "RetCode.h"

namespace vantis::updatemode {

// The controller's task queue could not be read.
constexpr int kUndetermined = 1;
// Queued updates are on and the controller's task queue is empty.
constexpr int kQueueEmpty = 84;
// Queued updates are not used: switched off, or a generation without them.
constexpr int kNotQueued = 85;
constexpr int kPending = rc::kBxoQueuedUpdatePending;                // 86
constexpr int kRebootRequired = rc::kBxoQueuedUpdateRebootRequired;  // 87
constexpr int kInProgress = rc::kBxoQueuedUpdateInProgress;          // 88
constexpr int kCompleted = rc::kBxoQueuedUpdateCompleted;            // 89

// The modes in which the controller's queue drives the update.
constexpr bool isQueued(int mode) { return mode >= kPending && mode <= kCompleted; }

}  // namespace vantis::updatemode
