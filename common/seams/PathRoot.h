#pragma once
// The one place where the program's fixed absolute paths are resolved.
//
// When the environment variable VANTIS_ROOT is set (tests and the demo set it
// to a temporary folder), it is put in front of every fixed absolute path, so
// that nothing the program does reaches the real system folders. Unset, paths
// are returned unchanged.

#include <string>

#ifdef QT_CORE_LIB
#include <QString>
#endif

namespace vantis {

// The current path root without a trailing slash; empty when unset.
std::string pathRoot();

// Maps a fixed absolute path ("/etc/config/vantis") under the path root.
// A relative path, or one that already lies under the root, is returned as
// it is, so resolving twice is harmless.
std::string rootedPath(const std::string &absolutePath);

#ifdef QT_CORE_LIB
inline QString rootedPath(const QString &absolutePath) {
  return QString::fromStdString(rootedPath(absolutePath.toStdString()));
}
inline QString rootedPath(const char *absolutePath) {
  return QString::fromStdString(rootedPath(std::string(absolutePath)));
}
#endif

}  // namespace vantis
