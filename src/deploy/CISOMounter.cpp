// The virtual-media mounter. Every mount listing is one run of the host's
// `mount` with no arguments, whose third blank-separated field is the mount
// point; the own mount point lies under the path root like every fixed path.
#include "CISOMounter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Clock.h"
#include "PathRoot.h"
#include "Waits.h"
#include "datalink/DataLinkLog.h"

#define MOUNTERLOG(type, message) DATALINK_LOG("src/isomounter", CLogger::type, message)

namespace {

const char kOwnMountPoint[] = "/media/qorvavantisvmediaiso";
const int kWaitAfterInsertMs = 15000;
const int kWaitAfterOwnMountMs = 5000;
const int kMountListingLimitMs = 300000;
// The insert's result for busy media. mountISO passes it on unchanged, so that its callers can
// tell this case from other failures, which it reports as 1.
const int kVirtualMediaBusy = 29;


// The merged output of `mount` with no arguments; false when it did not
// start or finish in time.
bool runMountListing(QString &listing) {
  QByteArray output;
  QByteArray error;
  if (!CGlobal::runProcess(QString(), QStringLiteral("mount"), QStringList(), output, error,
                           kMountListingLimitMs))
    return false;
  listing = QString::fromLocal8Bit(output);
  return true;
}

QStringList listingLines(const QString &listing) {
  // Splits at either line-end character and drops the empty parts, so a CR LF pair does not yield
  // a blank line in between.
  return listing.trimmed().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
}

// The mount point of a listing line ("DEV on DIR type FS (OPTS)"); empty
// when the line has fewer than three fields.
QString mountPointOf(const QString &line) {
  // Fields are counted by single blanks: "/dev/sr1 on /media/dvd type iso9660 (ro)" gives
  // "/dev/sr1", "on", "/media/dvd" and so on, and index 2 is the mount point.
  const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
  return fields.size() < 3 ? QString() : fields.at(2);
}

}  // namespace

CISOMounter::CISOMounter(CRISAdapter &rest) : m_rest(rest) {}

void CISOMounter::getDriveDetails(int &count, QStringList &mountPoints) {
  // The count starts afresh but the list is appended to, so a caller that wants one listing alone
  // passes an empty list. When the listing fails the count is 0 and the list stays as it was.
  count = 0;
  QString listing;
  if (!runMountListing(listing)) {
    MOUNTERLOG(INFO, QStringLiteral("Failed to execute mount command"));
    return;
  }
  for (const QString &line : listingLines(listing)) {
    const QString mountPoint = mountPointOf(line);
    if (mountPoint.isEmpty()) continue;
    MOUNTERLOG(INFO, QStringLiteral("Inserting mountPath=%1").arg(mountPoint));
    mountPoints.append(mountPoint);
    ++count;
  }
}

bool CISOMounter::holdsBundle(const QString &mountPoint) const {
  const QDir dir(mountPoint);
  // Either folder marks the mount as a bundle; a plain file of the same name does not count.
  return QFileInfo(dir.filePath(QStringLiteral("packages"))).isDir() ||
         QFileInfo(dir.filePath(QStringLiteral("qorva/swpackages"))).isDir();
}

// Finds the new medium by comparison: it lists mounts and CD-ROM devices, has the controller
// insert the image, waits, and lists again. A mount that the host made is preferred; otherwise the
// new CD-ROM device is mounted here.
int CISOMounter::mountISO(const QString &imageUrl, QStringList &mountPaths, const QString &mediaType) {
  driveCountBeforeMount = 0;
  driveCountAfterMount = 0;
  drivesBeforeMount.clear();
  drivesAfterMount.clear();
  mountPaths.clear();

  getDriveDetails(driveCountBeforeMount, drivesBeforeMount);
  MOUNTERLOG(INFO, QStringLiteral("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
  QStringList cdromsBefore;
  // Must be taken before the insert, because a device counts as new just by its absence from this
  // list.
  CGlobal::getCDROMDevicesOnLinux(cdromsBefore);

  QString etag;
  const int inserted = m_rest.mountISOViaBXO(imageUrl, mediaType, etag);
  if (inserted == kVirtualMediaBusy) {
    MOUNTERLOG(ERROR, QStringLiteral("Bxo Virtual Media is busy\n"));
    return kVirtualMediaBusy;
  }
  if (inserted != 0) {
    MOUNTERLOG(INFO, QStringLiteral("Failed to mount iso\n"));
    return 1;
  }
  MOUNTERLOG(INFO, QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
  vantis::timeToWait(kWaitAfterInsertMs);
  MOUNTERLOG(INFO, QStringLiteral("ISO Mounted successfully\n"));

  getDriveDetails(driveCountAfterMount, drivesAfterMount);
  MOUNTERLOG(INFO, QStringLiteral("driveCountAfterMount=%1").arg(driveCountAfterMount));
  int result = 0;
  // The lists are compared when the number of mounts has grown, for example from 30 to 31. With no
  // growth, control goes straight to the CD-ROM check.
  if (driveCountBeforeMount < driveCountAfterMount) {
    for (const QString &drive : drivesAfterMount) {
      MOUNTERLOG(INFO, QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(drive));
      if (drivesBeforeMount.contains(drive)) {
        MOUNTERLOG(INFO, QStringLiteral("It was present before mount"));
        continue;
      }
      MOUNTERLOG(INFO, QStringLiteral("Found a new path"));
      mountPaths.append(drive);
    }
    if (mountPaths.isEmpty()) {
      MOUNTERLOG(INFO, QStringLiteral("Error in getting drive letter\n"));
      result = 1;
    }
    // The host mounted the bundle by itself.
    for (const QString &path : mountPaths)
      if (holdsBundle(path)) return 0;
    // A virtual floppy shows up as a USB disk that the host mounts itself,
    // never as a CD-ROM drive: its new mount point is the result.
    if (!mountPaths.isEmpty() && mediaType.compare(QLatin1String("Floppy"), Qt::CaseInsensitive) == 0)
      return 0;
  }
  // Also reached when new mounts were found but none holds a bundle and the medium is not a
  // floppy. Those paths stay in mountPaths, and the own mount point is appended after them.
  return mountNewVirtualDvd(cdromsBefore, mountPaths, mediaType, result);
}

int CISOMounter::mountNewVirtualDvd(const QStringList &cdromsBefore, QStringList &mountPaths,
                                    const QString &mediaType, int result) {
  MOUNTERLOG(INFO,
             QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device "
                            "is created\n"));
  QStringList newDrives;
  CGlobal::getCDROMDevicesOnLinux(newDrives);
  // What was there before the insert is taken out: with /dev/sr0 before and /dev/sr0, /dev/sr1
  // now, /dev/sr1 remains.
  for (const QString &drive : cdromsBefore) newDrives.removeAll(drive);
  newDrives.removeAll(QString());
  if (newDrives.isEmpty()) {
    MOUNTERLOG(INFO, QStringLiteral("No new Virtual DVD-ROM devices are created"));
    // The image was inserted but the host shows no drive for it, so it is ejected here; the caller
    // gets 1 whatever the eject returns.
    m_rest.disMountISO(mediaType);
    return 1;
  }
  const QString ownMountPoint = vantis::rootedPath(kOwnMountPoint);
  for (QString drive : newDrives) {
    const QString name = drive;
    // 0 marks a virtual device of the controller. Another value skips the drive, and the last such
    // value is returned when no drive qualifies.
    result = CGlobal::isVMediaDevice(drive);
    if (result != 0) {
      MOUNTERLOG(INFO, QStringLiteral("Device %1 is not an Bxo virtual device\n").arg(name));
      continue;
    }
    const int mounted = CGlobal::mountNewDeviceOnLinux(drive);
    // The first virtual device decides: if it cannot be mounted, the medium is ejected and the
    // remaining drives are not tried.
    if (mounted != 0) {
      m_rest.disMountISO(mediaType);
      return mounted;
    }
    vantis::timeToWait(kWaitAfterOwnMountMs);
    getDriveDetails(driveCountAfterMount, drivesAfterMount);
    // A result of 0 from the mount call is not enough; the mount point must also show up in the
    // host's own listing after the wait.
    if (!drivesAfterMount.contains(ownMountPoint)) {
      MOUNTERLOG(
          INFO,
          QStringLiteral("Error while mounting the Bxo virtual device %1 at %2\n").arg(drive, ownMountPoint));
      m_rest.disMountISO(mediaType);
      return 1;
    }
    MOUNTERLOG(INFO, QStringLiteral("Mounted %1 at %2 successfully").arg(drive, ownMountPoint));
    mountPaths.append(ownMountPoint);
    // Tells disMount that there is a mount to undo before the eject.
    mountedLocally = true;
    return 0;
  }
  // None is the controller's DVD: the medium stays inserted for the caller to eject.
  return result;
}

int CISOMounter::disMount(const QString &mediaType) {
  // The file system is unmounted before its medium is ejected. The result of the unmount is not
  // passed on; the eject's result is.
  if (mountedLocally) CGlobal::unMountNewDeviceOnLinux(QLatin1String(kOwnMountPoint));
  return m_rest.disMountISO(mediaType);
}

int CISOMounter::releaseLeftMedium(const QString &mediaType, Leftover what) {
  int count = 0;
  QStringList mountPoints;
  getDriveDetails(count, mountPoints);
  // A new mounter knows nothing of an earlier run, so the flag is set from the host's listing and
  // disMount can then act on it. A failed listing leaves the list empty and counts as not mounted.
  mountedLocally = mountPoints.contains(vantis::rootedPath(kOwnMountPoint));
  QString etag;
  // The controller is asked just for Inserted, and then only when the own mount point is not
  // listed, since the tests stop at the first that holds.
  const bool left = mountedLocally || what == Leftover::Any ||
                    (what == Leftover::Inserted && m_rest.isMediaMounted(mediaType, etag));
  if (!left) return -1;
  MOUNTERLOG(INFO, QStringLiteral("Releasing the %1 medium that a cut-off run left behind").arg(mediaType));
  return disMount(mediaType);
}

QString CISOMounter::getFloppyDevicePath() {
  MOUNTERLOG(INFO, QStringLiteral("Determining the mounted floppy device location"));
  QString listing;
  if (!runMountListing(listing)) {
    MOUNTERLOG(ERROR,
               QStringLiteral("Mount Command error, the floppy device path could not be found. Configure "
                              "Staging will fail."));
    return QString();
  }
  QString paths;
  // The word is looked for in the whole line, in lower case, so it may stand in the device, the
  // mount point or the options. "/dev/sdb1 on /media/usb0 type vfat (rw)" adds "/media/usb0 ".
  for (const QString &line : listingLines(listing))
    if (line.contains(QLatin1String("usb"))) paths += mountPointOf(line) + QLatin1Char(' ');
  return paths;
}

int CISOMounter::findFloppyMountedPath(QString &path, const QStringList &nameFilters) {
  path = getFloppyDevicePath().trimmed();
  if (path.isEmpty()) {
    MOUNTERLOG(INFO, QStringLiteral("No mount points available for usb"));
    return 0;
  }
  MOUNTERLOG(INFO, QStringLiteral("Available mount points for usb are %1").arg(path));
  // After the trim, two mount points read "/media/usb0 /media/usb1" and split into two candidates;
  // a single one has no blank and becomes a list of one.
  const QStringList candidates =
      path.contains(QLatin1Char(' ')) ? path.split(QLatin1Char(' '), Qt::KeepEmptyParts) : QStringList(path);
  path = findCorrectFloppyMountPath(candidates, nameFilters);
  return 1;
}

QString CISOMounter::findCorrectFloppyMountPath(const QStringList &candidates,
                                                const QStringList &nameFilters) {
  for (const QString &candidate : candidates) {
    // An empty field would name the working folder.
    if (candidate.isEmpty()) continue;
    // Looks at files directly in the folder, not in its subfolders. The first folder with a match
    // wins, in the order of the listing.
    const QStringList files = QDir(candidate).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot);
    if (!files.isEmpty()) return candidate;
  }
  return QString();
}
