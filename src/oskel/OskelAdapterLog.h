#pragma once
// Log lines of the update-manager driver carry the source name
// "src/qorvaoskeladapter", whichever of its files writes them.

#include "DataLinkLog.h"

#define OSKEL_LOG(type, message) DATALINK_LOG("src/qorvaoskeladapter", CLogger::type, message)
// An INFO entry with audit category 7, also sent to the controller's event log.
#define OSKEL_AUDIT(message) DATALINK_AUDIT("src/qorvaoskeladapter", message)
