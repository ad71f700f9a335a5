#pragma once
// Log lines of the controller data link carry a fixed source name ("src/
// redfishlib", "src/risadapter", ...) in place of the file's own path, so
// that the log reads the same wherever the file sits.

#include "CGlobal.h"
#include "CLogger.h"

#define DATALINK_LOG(source, type, message)                                                        \
  do {                                                                                            \
    if (CGlobal::gp_logger != nullptr)                                                            \
      CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, (type), QByteArrayLiteral(source),     \
                                  __LINE__, (message), 0, 3);                                     \
  } while (0)
