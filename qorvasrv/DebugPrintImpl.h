#pragma once
// The channel library's own debug log: a process-wide text file with one
// level threshold per category, configured by two environment variables
// ("<application id>DEBUGLOG" and "<application id>DEBUGLEVEL").
//
// The log stays disabled unless _DebugPrintInitialize switches it on; every
// module asks _DebugPrintEnabled before it formats a line (QDEBUG below), so a
// disabled log costs one check. Lines never carry passwords, keys or tokens:
// "(hidden)" stands in their place.

#include <cstdarg>
#include <cstddef>

// Levels the library's modules use (selector bits 0-3); category 0 always.
enum : unsigned {
  DEBUG_LEVEL_ERROR = 2,
  DEBUG_LEVEL_WARNING = 4,
  DEBUG_LEVEL_TRACE = 6,
  DEBUG_LEVEL_INFO = 8,
  DEBUG_LEVEL_DETAIL = 10,
};

// Switches the log on. Each argument that is not null replaces the
// application id, the default log file name or the heading.
void _DebugPrintInitialize(const char *applicationId, const char *fileName, const char *heading);
// Closes the file and returns to the initial, disabled state.
void _DebugPrintTerminate();
// True when the log is enabled and the selector's level (bits 0-3) does not
// exceed the maximum level of its category (bits 8-13).
bool _DebugPrintEnabled(unsigned selector);
// Selector -1 (all bits set): every category gets the level's low 4 bits and
// 0 is returned. Otherwise the selector's category gets it and its previous
// value is returned.
int _DebugPrintSetMaxLevel(unsigned selector, unsigned level);
void _DebugPrintDisableDebuggerOutput();
// One entry, printf-formatted, cut to 1023 characters; no level test.
void _DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void _DebugPrintV(const char *format, va_list arguments);
// The bytes as hex dump lines, written through _DebugPrint.
void _DebugPrintHexDump(const void *data, std::size_t length);

// Writes one line when the level is enabled; the arguments are evaluated only then.
#define QDEBUG(level, ...)                                   \
  do {                                                       \
    if (_DebugPrintEnabled(level)) _DebugPrint(__VA_ARGS__); \
  } while (0)
