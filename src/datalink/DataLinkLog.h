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

// An INFO entry with audit category 7 (a request state or an operation mode
// written to the settings), also sent to the controller's event log.
#define DATALINK_AUDIT(source, message)                                                            \
  do {                                                                                            \
    if (CGlobal::gp_logger != nullptr)                                                            \
      CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::INFO, QByteArrayLiteral(source), \
                                  __LINE__, (message), 7, 3);                                     \
  } while (0)
