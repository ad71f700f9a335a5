#pragma once
// Shared by the store's test suites.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace vantis::test
