#pragma once
// Shared by the tests that mount real ISO images through FUSE: why that is
// not possible here, and a guard that leaves nothing mounted behind.

#include <unistd.h>

#include <string>

#include "TestSupport.h"

namespace vantis::test {

// Why images cannot be mounted here, or "" when they can.
inline std::string fuseUnusableReason() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
  for (const char *tool : {"fuseiso", "fusermount", "genisoimage"})
    if (runProgram({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0)
      return std::string(tool) + " is not installed";
  return "";
}

// Unmounts the folder (lazily) when the scope ends, so a failed check never
// leaves a mount that keeps the temporary root from going.
struct UnmountGuard {
  std::string path;
  ~UnmountGuard() { runProgram({"fusermount", "-u", "-z", path}); }
};

}  // namespace vantis::test
