/*
 * Puts the folder named by VANTIS_ROOT in front of absolute paths, reading the variable anew on
 * each call.
 */
#include "PathRoot.h"

#include <cstdlib>

namespace vantis {

std::string pathRoot() {
  const char *root = std::getenv("VANTIS_ROOT");
  if (root == nullptr) return std::string();
  std::string value(root);
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (value == "/") return std::string();
  return value;
}

std::string rootedPath(const std::string &absolutePath) {
  const std::string root = pathRoot();
  if (root.empty() || absolutePath.empty() || absolutePath[0] != '/') return absolutePath;
  if (absolutePath == root) return absolutePath;
  // The slash is part of the comparison: root /tmp/a must not match /tmp/ab/x.
  if (absolutePath.compare(0, root.size() + 1, root + "/") == 0) return absolutePath;
  return root + absolutePath;
}

}  // namespace vantis
