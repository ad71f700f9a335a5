#pragma once
// The program's main log written to a file of the test (under the test's
// path root), whose lines the cases check. Header only: it needs the core
// library, which the shared test support does not link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <memory>
#include <string>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace vantis::test {

class MainLogCapture {
 public:
  explicit MainLogCapture(const char *name = "test.log")
      : m_path(QStringLiteral("/var/tmp/vantis/") + QLatin1String(name)) {
    const std::string folder = vantis::rootedPath(std::string("/var/tmp/vantis"));
    makeDirs(folder);
    chmod(folder.c_str(), 0700);
    unlink(vantis::rootedPath(m_path.toStdString()).c_str());
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    m_ready = m_logger->initialize() && m_logger->registerLogFile(m_path, QStringLiteral("VANTIS Log"));
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = m_path;
  }
  ~MainLogCapture() {
    CGlobal::gp_logger = nullptr;
    m_logger.reset();
  }
  MainLogCapture(const MainLogCapture &) = delete;
  MainLogCapture &operator=(const MainLogCapture &) = delete;

  bool ready() const { return m_ready; }
  // Empties the log, so that the next checks see only what follows.
  void clear() const {
    if (truncate(vantis::rootedPath(m_path.toStdString()).c_str(), 0) != 0)
      ADD_FAILURE() << "log not cleared";
  }
  std::string text() const {
    const std::string file = vantis::rootedPath(m_path.toStdString());
    return fileExists(file) ? readFile(file) : std::string();
  }
  // Searched without the log's wrapping, which depends on the root's length.
  ::testing::AssertionResult has(const std::string &line) const {
    if (unwrappedHolds(text(), line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << line << "\" is not in the log:\n" << text();
  }
  ::testing::AssertionResult lacks(const std::string &line) const {
    if (line.empty() || !unwrappedHolds(text(), line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log holds what it must not";
  }

 private:
  QString m_path;
  std::unique_ptr<CLogger> m_logger;
  bool m_ready = false;
};

}  // namespace vantis::test
