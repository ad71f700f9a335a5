#pragma once
// What may own the staging folder beside the program: a live installer that
// runs from it, and the folders above it, through which another user could
// put a tree of their own in its place.
//
// Folders are given as stored (as the host names them, or already mapped
// under the path root); the path root is applied here. Processes are read
// from the real /proc: process ids are not under the path root.

#include <QString>

namespace vantis {

// The id of a live process other than this one, run by root or this
// program's user, that installs from the staging folder: it runs a program
// inside the folder, its command line names a program or file inside it (an
// update manager run by an interpreter names its script, an installer the
// bundle it was given), or it is one of the update manager's services; 0
// when none runs. Processes of other users never count: anyone could hold
// the folder with a command line that names it.
long long findLiveInstaller(const QString &stagingFolder);

// Whether such an installer runs; logs that `what` is left to it.
bool isLeftToLiveInstaller(const QString &stagingFolder, const QString &what);

// The refusal of a command that would act on the request or on the folder
// while that installer runs.
QString liveInstallerRefusal(long long processId, const QString &requestState);

// Makes the missing folders above `folder` with mode 0755 (never wider,
// whatever the umask); true when they are all there.
bool makeFoldersAbove(const QString &folder);

// The first folder above `folder`, up to "/", through which another user
// could swap the folder: not owned by root or this program's user, or
// writable by group or others without the sticky bit (a link counts with
// the folders it leads to). Named as the host sees it; empty when every
// folder is safe. Under a path root the chain ends at the root, which
// stands for the host's "/".
QString untrustedFolderAbove(const QString &folder);
// What is wrong with that folder, naming it.
QString untrustedFolderMessage(const QString &hostFolder);

}  // namespace vantis
