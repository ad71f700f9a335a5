#pragma once
// What a test of the program's classes reads back: the entries of the main
// log (type and message, the message's wrapping undone) and what was written
// to standard output.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace vantis::test {

struct LogEntry {
  std::string type;     // "INFO", "WARN", "ERROR", "DEBUG"
  std::string message;  // with the line breaks of the wrapping removed
};

// Makes the main log a fresh file of its own for the object's life.
class LogCapture {
 public:
  explicit LogCapture(const std::string &name = "capture") {
    const std::string folder = vantis::rootedPath(std::string("/var/tmp/vantis"));
    makeDirs(folder);
    ::chmod(folder.c_str(), 0700);
    m_path = folder + "/" + name + "_" + std::to_string(++s_count) + ".log";
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    m_logger->initialize();
    m_logger->setDebugMode(true);
    m_logger->registerLogFile(QString::fromStdString(m_path), QStringLiteral("VANTIS Log"));
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = QString::fromStdString(m_path);
  }
  ~LogCapture() {
    CGlobal::gp_logger = nullptr;
    m_logger.reset();
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::string text() const { return fileExists(m_path) ? readFile(m_path) : std::string(); }

  // Entries written since the last call.
  std::vector<LogEntry> take() {
    const std::string all = text();
    const std::string fresh = all.substr(std::min(m_read, all.size()));
    m_read = all.size();
    std::vector<LogEntry> entries;
    size_t pos = 0;
    while ((pos = fresh.find('[', pos)) != std::string::npos) {
      const size_t typeEnd = fresh.find("] :: ", pos);
      const size_t end = fresh.find("\n\n", pos);
      if (end == std::string::npos) break;
      const size_t sourceEnd = typeEnd == std::string::npos ? typeEnd : fresh.find("] :: ", typeEnd + 5);
      if (typeEnd > end || sourceEnd > end) {  // not an entry (the file's header box)
        ++pos;
        continue;
      }
      std::string message = fresh.substr(sourceEnd + 5, end - sourceEnd - 5);
      std::string joined;
      for (char c : message) {
        if (c != '\n') joined += c;
      }
      entries.push_back({fresh.substr(pos + 1, typeEnd - pos - 1), joined});
      pos = end + 2;
    }
    return entries;
  }
  // The entries written since the last call as line(type, message) gives
  // them; only those of one type when a type is given.
  std::vector<std::string> takeLines(const std::string &onlyType = std::string()) {
    std::vector<std::string> lines;
    for (const LogEntry &entry : take()) {
      if (onlyType.empty() || entry.type == onlyType) lines.push_back(line(entry.type, entry.message));
    }
    return lines;
  }
  // "TYPE message" without blanks: the wrapping of long messages drops the
  // blanks where it cuts, so they are compared without any.
  static std::string line(const std::string &type, const std::string &message) {
    std::string text = type + ":";
    for (char c : message) {
      if (c != ' ') text += c;
    }
    return text;
  }

 private:
  static inline int s_count = 0;
  std::string m_path;
  std::unique_ptr<CLogger> m_logger;
  size_t m_read = 0;
};

// Sends standard output to a file until text() is called or the object goes.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    const int out = ::open(m_dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;
  std::string text() {
    restore();
    return readFile(m_dir.file("out"));
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }
  TempDir m_dir;
  int m_saved = -1;
};

// The text with the test's path root written "$ROOT", so that golden files
// hold no temporary folder name.
inline std::string withoutRoot(std::string text) {
  // The root of the path seam: what it puts before "/x".
  std::string root = vantis::rootedPath(std::string("/x"));
  root.resize(root.size() - 2);
  if (root.empty()) return text;
  for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "$ROOT");
  return text;
}

// The bytes of a golden file of the source tree; VANTIS_UPDATE_GOLDEN=1
// writes them afresh from the actual text.
inline std::string goldenFile(const std::string &relativePath, const std::string &actual) {
  const std::string path = sourceDir() + "/" + relativePath;
  const char *update = std::getenv("VANTIS_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") writeFile(path, actual);
  return fileExists(path) ? readFile(path) : std::string("<no golden file " + path + ">");
}

}  // namespace vantis::test
