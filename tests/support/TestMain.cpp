// Every test process runs under its own temporary path root, with the
// simulated host tools first on PATH, so that no test reaches the real
// system folders or the real host tools. What a test process started is
// ended with it, grandchildren included, and its root goes even when it
// crashed: the supervisor that made the root removes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "TestSupport.h"

int main(int argc, char **argv) {
  std::unique_ptr<vantis::test::TempDir> root;
  const int supervised = vantis::test::superviseInOwnSession(
      [&root] {
        root = std::make_unique<vantis::test::TempDir>("vantis-root");
        setenv("VANTIS_ROOT", root->path().c_str(), 1);
      },
      [&root] { root.reset(); });
  if (supervised >= 0) return supervised;
  testing::InitGoogleTest(&argc, argv);
  const char *path = std::getenv("PATH");
  const std::string newPath = vantis::test::simBinDir() + ":" + (path ? path : "/usr/bin:/bin");
  setenv("PATH", newPath.c_str(), 1);
  return RUN_ALL_TESTS();
}
