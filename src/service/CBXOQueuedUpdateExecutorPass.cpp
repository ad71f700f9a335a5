#include "service/CBXOQueuedUpdateExecutor.h"

// The queue pass. Until it is written the executor refuses to run, so no
// caller can mistake an untouched queue for a finished one.
int CBXOQueuedUpdateExecutor::execute() { return 1; }

bool CBXOQueuedUpdateExecutor::isCommandAllowed() { return false; }
