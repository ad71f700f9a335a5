#pragma once
// CISOMounter: brings an update bundle or a configuration floppy that lives
// on a web server into the host's file system through the controller's
// virtual media. It asks the controller to insert the image, waits for the
// host to notice the new device, and then either finds a mount that the host
// made by itself or mounts the new virtual DVD on its own mount point. It
// ejects the medium again (unmounting its own mount first) and finds the
// mount point of the virtual floppy, which the host presents as a USB disk.
//
// Built on the stack by each command; one insert attempt per call (the
// callers own the retries). Main thread only: the waits block the caller.

#include <QString>
#include <QStringList>

class CRISAdapter;

class CISOMounter {
 public:
  explicit CISOMounter(CRISAdapter &rest);

  // 0 mounted or found (the new mount points in `mountPaths`); 29 the
  // controller's virtual media is busy; any other value a failure.
  int mountISO(const QString &imageUrl, QStringList &mountPaths, const QString &mediaType);
  // Unmounts the own mount point when this mounter ever mounted it, then
  // ejects; the result of the eject (0 success).
  int disMount(const QString &mediaType);
  // What a cut-off run may have left behind, and so what is released: the
  // medium only with the own mount point still mounted, also a medium that
  // is just inserted, or whatever is there.
  enum class Leftover { OwnMount, Inserted, Any };
  // Unmounts the own mount point when the host still lists it, and ejects
  // the medium as `what` says. 0 when released, -1 when nothing was left,
  // else the eject's failure.
  int releaseLeftMedium(const QString &mediaType, Leftover what);
  // One listing of the host's mounts: sets `count` to the mount points seen
  // and appends them to `mountPoints`.
  void getDriveDetails(int &count, QStringList &mountPoints);

  // 1 when some USB mount point exists (`path` then the first that holds a
  // file matching the filters, possibly empty), 0 when none.
  static int findFloppyMountedPath(QString &path, const QStringList &nameFilters);
  // The USB mount points, each followed by one blank.
  static QString getFloppyDevicePath();
  // The first candidate folder holding a file that matches, or empty.
  static QString findCorrectFloppyMountPath(const QStringList &candidates, const QStringList &nameFilters);

 private:
  // The CD-ROM check after the insert: finds the new virtual DVD and mounts it.
  int mountNewVirtualDvd(const QStringList &cdromsBefore, QStringList &mountPaths, const QString &mediaType,
                         int result);
  bool holdsBundle(const QString &mountPoint) const;

  CRISAdapter &m_rest;
  int driveCountBeforeMount = 0;
  int driveCountAfterMount = 0;
  QStringList drivesBeforeMount;
  QStringList drivesAfterMount;
  bool mountedLocally = false;
};
