#pragma once
// Shared by the store's test suites.

#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <ostream>
#include <string>

#include "TestSupport.h"

namespace vantis::test {

// Runs the body with standard output captured (the store layer reports
// there) and gives what it printed.
template <typename Body>
std::string printedBy(Body body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// What the sqlite3 tool prints for one command or query on a store file.
inline std::string sqliteOutput(const std::string &file, const std::string &command) {
  const auto result = runProgram({"sqlite3", file, command});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

inline int rowCount(const std::string &file, const std::string &table) {
  return std::stoi(sqliteOutput(file, "SELECT count(*) FROM " + table));
}

}  // namespace vantis::test

// Readable QString values in assertion messages.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}
