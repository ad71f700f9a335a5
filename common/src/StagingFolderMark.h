#pragma once
// The mark of a staging folder that is the program's own: a hidden file left
// in a folder the program made, or accepted while it was empty. Clearing and
// moving remove only inside a marked folder, so a setting that names a
// folder of someone else's never costs its files. The default staging folder
// in the work folder, and the folder configured when this version first ran
// (an upgrade from a version without marks), count as marked.
//
// Folders are given as stored (as the host names them, or already mapped
// under the path root); the path root is applied here.

#include <QString>

namespace vantis {

// The name of the mark file; hidden, so that listings and copies pass it by.
extern const char kStagingMarkName[];

enum class StagingRemoval { Done, Unmarked, Failed };

// Leaves the mark in an existing folder.
bool markStagingFolder(const QString &folder);
// The folder bears the program's mark (a regular file of this user, not a
// link), or is the default staging folder.
bool isMarkedStagingFolder(const QString &folder);
// Makes the folder with its missing parents (0755) when it is not there and
// marks it; an existing folder is left as it is. True when it is a folder now.
bool makeStagingFolder(const QString &folder);
// Empties a marked folder, never following a link out of it, and marks it
// again; an unmarked folder is left whole.
StagingRemoval clearStagingFolder(const QString &folder);
// Removes a marked folder with its content; an unmarked folder is left whole.
StagingRemoval removeStagingFolder(const QString &folder);
// On the first run of a version with marks: marks the configured folder when
// it passes the staging-folder rule, once.
void adoptConfiguredStagingFolder(const QString &folder);

}  // namespace vantis
