// Every test process runs under its own temporary path root, with the
// simulated host tools first on PATH, so that no test reaches the real
// system folders or the real host tools; whatever it started is ended with
// it, grandchildren included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

int main(int argc, char **argv) {
  const int supervised = vantis::test::superviseInOwnSession();
  if (supervised >= 0) return supervised;
  testing::InitGoogleTest(&argc, argv);
  vantis::test::TempDir root("vantis-root");
  setenv("VANTIS_ROOT", root.path().c_str(), 1);
  const char *path = std::getenv("PATH");
  const std::string newPath = vantis::test::simBinDir() + ":" + (path ? path : "/usr/bin:/bin");
  setenv("PATH", newPath.c_str(), 1);
  return RUN_ALL_TESTS();
}
