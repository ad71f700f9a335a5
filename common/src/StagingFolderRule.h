#pragma once
// The one rule of which folders may serve as the staging folder. The
// staging folder is emptied as root by every stage and removed when it is
// moved, so a folder that holds the host's system files, a user's home or a
// datastore, or one of the program's own folders, must never become it.
// Every source of a staging folder asks this rule: the command line, the
// settings files and their backups, the controller's data set and the
// defaults.

#include <QString>

namespace vantis {

// The folder as the host sees it: the path root taken off where it was put
// in front, cleaned.
QString hostFolderPath(const QString &path);

// True when the folder may be the staging folder: absolute, at least two
// levels deep, no "..", not a symbolic link (and, once the links of the
// folders above are followed, still allowed), not at or below a system folder
// (/bin, /boot, /dev, /etc, /lib*, /proc, /root, /run, /sbin, /srv, /sys,
// /usr, /var but /var/tmp), not /home or a home folder itself, not a
// datastore root, and holding none of the program's own folders. A value is
// stored trimmed, so the trimmed form must pass as well.
bool isSafeStagingFolder(const QString &path);

}  // namespace vantis
