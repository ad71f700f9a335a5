/*
 * Keeps one process-wide debug log, appending time-stamped text entries to a file. Logging stays
 * off until _DebugPrintInitialize turns it on; environment variables can then redirect or silence
 * it and set the starting levels. The entry points take one lock and run lazyInitialize before
 * using the shared state, so the variables are read once per initialisation. Levels are compared
 * only in _DebugPrintEnabled: the printing functions write whatever they are given while logging
 * is on, so callers ask first. The file is opened by the first entry and stays open until
 * _DebugPrintTerminate.
 */
#include "qorvasrv/DebugPrintImpl.h"

#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "PathRoot.h"
#include "qorvasrv/Util.h"

namespace {

constexpr const char *kDefaultApplicationId = "QORVA";
constexpr const char *kDefaultFileName = "/tmp/server.debug.log";
constexpr const char *kDefaultHeading = "Debug Log";
constexpr std::size_t kMaxApplicationId = 53;
constexpr std::size_t kMaxFileName = 4095;
constexpr std::size_t kMaxEntry = 1023;
constexpr int kCategoryCount = 64;

struct DebugLogState {
  std::string applicationId = kDefaultApplicationId;
  std::string defaultFileName = kDefaultFileName;
  std::string heading = kDefaultHeading;
  std::string fileName;  // in effect; empty: write nothing
  bool fileNameReplaced = false;
  bool enabled = false;
  bool needsInitialization = true;
  unsigned char maxLevels[kCategoryCount] = {};
  std::FILE *file = nullptr;
};

// The state is shared by every channel; callers may sit on several threads.
std::recursive_mutex s_lock;
// Touched only with s_lock held; the helpers below rely on their caller for that. The lock has to
// be recursive because _DebugPrintInitialize calls _DebugPrintTerminate while holding it.
DebugLogState s_state;

bool isOffValue(const char *value) {
  for (const char *off : {"none", "nul", "null", "/dev/null"}) {
    if (strcasecmp(value, off) == 0) return true;
  }
  return false;
}

// A missing, empty or unknown value gives 15, which lets every level through. Digits are read up
// to the first other character and reduced to four bits, so "7x" gives 7 and "20" gives 4.
unsigned parseLevel(const char *value) {
  if (value == nullptr) return 15;
  if (std::isdigit(static_cast<unsigned char>(value[0]))) {
    unsigned number = 0;
    for (const char *p = value; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      // The mask stops a long digit string from overflowing and leaves the low four bits, the only
      // ones returned, unchanged.
      number = (number * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFu;
    }
    return number & 0x0F;
  }
  static const struct {
    const char *word;
    unsigned level;
  } kWords[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
  for (const auto &w : kWords) {
    if (strcasecmp(value, w.word) == 0) return w.level;
  }
  return 15;
}

// Reads the two variables once; does nothing while the state is initialised.
void lazyInitialize() {
  if (!s_state.needsInitialization) return;
  s_state.needsInitialization = false;
  // With the default id the variables are QORVADEBUGLOG and QORVADEBUGLEVEL.
  const std::string logVariable = s_state.applicationId + "DEBUGLOG";
  if (const char *value = std::getenv(logVariable.c_str())) {
    if (isOffValue(value)) {
      s_state.defaultFileName.clear();
      s_state.enabled = false;
    } else {
      s_state.defaultFileName = std::string(value).substr(0, kMaxFileName);
      // Marks the name as explicitly chosen, which keeps it from being re-rooted below and drops
      // the id prefix in writeEntry.
      s_state.fileNameReplaced = true;
    }
  }
  // The built-in default is a fixed system path; tests point it elsewhere.
  s_state.fileName =
      s_state.fileNameReplaced ? s_state.defaultFileName : vantis::rootedPath(s_state.defaultFileName);
  const std::string levelVariable = s_state.applicationId + "DEBUGLEVEL";
  const unsigned level = parseLevel(std::getenv(levelVariable.c_str()));
  // Filling by bytes works because each level is a single unsigned char.
  std::memset(s_state.maxLevels, static_cast<int>(level), sizeof(s_state.maxLevels));
}

void writeBanner(std::FILE *file) {
  const std::string rule(79, '-');
  const std::time_t now = std::time(nullptr);
  char when[64] = {};
  ctime_r(&now, when);  // ends in a newline
  std::fprintf(file, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", rule.c_str(), s_state.heading.c_str(), when,
               rule.c_str());
}

bool openFileIfNeeded() {
  if (s_state.file != nullptr) return true;
  if (s_state.fileName.empty()) return false;
  s_state.file = std::fopen(s_state.fileName.c_str(), "a");
  if (s_state.file == nullptr) {
    std::fprintf(stderr, "Failed to open log file: %s\n", s_state.fileName.c_str());
    // Entries are then dropped silently, with one message on stderr, until the log is initialised
    // again.
    s_state.fileName.clear();  // no later entry tries again
    return false;
  }
  writeBanner(s_state.file);
  return true;
}

void writeEntry(const char *format, va_list arguments) {
  char text[kMaxEntry + 1];
  std::size_t used = 0;
  // The id is put in front only when a non-default application writes to the built-in file, where
  // entries of several applications may mix.
  if (s_state.applicationId != kDefaultApplicationId && !s_state.fileNameReplaced) {
    const int n = std::snprintf(text, sizeof(text), "<%s> ", s_state.applicationId.c_str());
    // snprintf returns the length it wanted, not what it stored, so the result is capped before it
    // serves as an offset into text.
    used = n > 0 ? std::min(static_cast<std::size_t>(n), kMaxEntry) : 0;
  }
  std::vsnprintf(text + used, sizeof(text) - used, format, arguments);
  if (!openFileIfNeeded()) return;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm utc {};
  gmtime_r(&tv.tv_sec, &utc);
  std::fprintf(s_state.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1,
               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), text);
  std::fflush(s_state.file);
}

}  // namespace

void _DebugPrintTerminate() {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  if (s_state.needsInitialization) return;
  if (s_state.file != nullptr) {
    std::fputc('\n', s_state.file);
    std::fclose(s_state.file);
  }
  // Restores the defaults, including the disabled state and the pending initialisation; the file
  // must be closed first because this drops its pointer.
  s_state = DebugLogState();
}

void _DebugPrintInitialize(const char *applicationId, const char *fileName, const char *heading) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  _DebugPrintTerminate();
  s_state.enabled = true;
  if (applicationId != nullptr)
    s_state.applicationId = std::string(applicationId).substr(0, kMaxApplicationId);
  if (fileName != nullptr) {
    s_state.defaultFileName = std::string(fileName).substr(0, kMaxFileName);
    s_state.fileNameReplaced = true;
  }
  if (heading != nullptr) s_state.heading = heading;
  // Runs after the arguments are stored, so the id picks the variables and a log variable
  // overrides both fileName and the enabled flag.
  lazyInitialize();
}

bool _DebugPrintEnabled(unsigned selector) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  lazyInitialize();
  if (!s_state.enabled) return false;
  // Bits 0-3 hold the level and bits 8-13 the category: 0x0306 asks for level 6 in category 3,
  // which passes if that category's maximum is at least 6.
  const unsigned level = selector & 0x0F;
  const unsigned category = (selector >> 8) & 0x3F;
  return level <= s_state.maxLevels[category];
}

int _DebugPrintSetMaxLevel(unsigned selector, unsigned level) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  lazyInitialize();
  const auto value = static_cast<unsigned char>(level & 0x0F);
  // A selector of all ones sets every category at once and returns 0, since there is no single
  // previous level to report.
  if (selector == static_cast<unsigned>(-1)) {
    std::memset(s_state.maxLevels, value, sizeof(s_state.maxLevels));
    return 0;
  }
  const unsigned category = (selector >> 8) & 0x3F;
  const int previous = s_state.maxLevels[category];
  s_state.maxLevels[category] = value;
  return previous;
}

void _DebugPrintDisableDebuggerOutput() {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  lazyInitialize();
}

void _DebugPrintV(const char *format, va_list arguments) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  lazyInitialize();
  if (!s_state.enabled || format == nullptr) return;
  writeEntry(format, arguments);
}

void _DebugPrint(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  _DebugPrintV(format, arguments);
  va_end(arguments);
}

void _DebugPrintHexDump(const void *data, std::size_t length) {
  // Each line is an entry of its own and takes the lock separately, so output of other threads can
  // fall between them.
  for (const auto &line : qorvasrv::HexDump(data, length, 0, "%04llX: ")) _DebugPrint("%s\n", line.c_str());
}
