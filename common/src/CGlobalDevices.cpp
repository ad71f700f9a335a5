// The controller's virtual DVD on the host: finding it among the CD-ROM
// drives, mounting it on the fixed mount point and unmounting it, and
// mounting an ISO file.
//
// mount and umount run with argument lists (no shell), so a device or file
// name cannot change the command, and their real exit status is seen.
#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace {

const char kCdromTable[] = "/proc/sys/dev/cdrom/info";
const char kVirtualDvdMountPoint[] = "/media/qorvavantisvmediaiso";
const char kVirtualDvdModel[] = "Virtual DVD-ROM";

bool isVirtualDvdVendor(const QString &vendor) {
  return vendor == QLatin1String("Qorva") || vendor == QLatin1String("Bxo") || vendor == QLatin1String("BMC");
}

QString driveFile(const QString &drive, const char *name) {
  return vantis::rootedPath(QStringLiteral("/sys/block/%1/device/%2").arg(drive, QLatin1String(name)));
}

// Removes an empty mount point folder, then its parents while they are
// empty, never climbing to or above `stopAt`. Only empty folders go: a
// folder that still holds a mounted file system is never emptied.
bool removeMountFolder(const QString &folder, const QString &stopAt) {
  QDir dir;
  if (!dir.rmdir(folder)) {
    VLOG_INFO(QStringLiteral("Removing path [%1] failed").arg(folder));
    return false;
  }
  const QString stop = QDir::cleanPath(stopAt.isEmpty() ? QStringLiteral("/") : stopAt);
  QString parent = QFileInfo(QDir::cleanPath(folder)).path();
  while (parent != stop && parent != QLatin1String("/") && parent != QLatin1String(".") && dir.rmdir(parent))
    parent = QFileInfo(parent).path();
  return true;
}

QString pathRootFolder() {
  return QString::fromStdString(vantis::pathRoot());
}

QString describe(const QString &program, const QStringList &arguments) {
  return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// Runs mount or umount; its exit status. What the tool says goes to the log.
int runMountTool(const QString &program, const QStringList &arguments) {
  QByteArray output;
  const int status = CGlobal::executeSystemCommand(program, arguments, true, &output);
  if (status != 0 && !output.trimmed().isEmpty())
    VLOG_ERROR(QStringLiteral("%1: %2").arg(program, QString::fromUtf8(output.trimmed())));
  return status;
}

// Creates the mount point, mounts, and removes the folder again on failure.
int mountOn(const QStringList &sourceArguments, const QString &mountPoint, const QString &stopAt,
            const QString &logFormat) {
  if (!QDir().mkpath(mountPoint)) {
    VLOG_INFO(QStringLiteral("Creating path [%1] failed").arg(mountPoint));
    return 1;
  }
  const QStringList arguments = sourceArguments + QStringList(mountPoint);
  VLOG_INFO(logFormat.arg(describe(QStringLiteral("mount"), arguments)));
  const int status = runMountTool(QStringLiteral("mount"), arguments);
  if (status == 0) return 0;
  VLOG_INFO(QStringLiteral("Mount command failed with status [%1]").arg(status));
  removeMountFolder(mountPoint, stopAt);
  return 1;
}

}  // namespace

void CGlobal::getCDROMDevicesOnLinux(QStringList &drives) {
  const QString table = vantis::rootedPath(kCdromTable);
  QStringList lines;
  if (readLinuxFile(table, lines) != 0) return;
  VLOG_INFO(QStringLiteral("Searching file [%1] contents").arg(table));
  for (const QString &line : lines) {
    VLOG_INFO(QStringLiteral("Line %1").arg(line));
    if (!line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) continue;
    drives = line.section(QLatin1Char(':'), 1).simplified().split(QLatin1Char(' '));
    break;
  }
  VLOG_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(drives.size()));
}

int CGlobal::isVMediaDevice(QString &drive) {
  QStringList vendor;
  QStringList model;
  if (readLinuxFile(driveFile(drive, "vendor"), vendor) != 0 ||
      readLinuxFile(driveFile(drive, "model"), model) != 0)
    return 1;
  VLOG_INFO(QStringLiteral("CDROM device %1 vendor %2 model %3").arg(drive, vendor.first(), model.first()));
  if (isVirtualDvdVendor(vendor.first()) && model.first() == QLatin1String(kVirtualDvdModel)) {
    drive = QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), drive);
    VLOG_INFO(QStringLiteral("Found Bxo virtual media created device at %1").arg(drive));
    return 0;
  }
  VLOG_ERROR(QStringLiteral("Mounted devices does not match Bxo virtual media"));
  VLOG_ERROR(QStringLiteral("CDROM device %1 vendor %2 model %3")
                 .arg(drive, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' '))));
  return 1;
}

int CGlobal::mountNewDeviceOnLinux(const QString &devicePath) {
  return mountOn({devicePath}, vantis::rootedPath(kVirtualDvdMountPoint), pathRootFolder(),
                 QStringLiteral("Mounting virtual media using command [%1]"));
}

bool CGlobal::unMountNewDeviceOnLinux(const QString &mountPoint) {
  const QStringList arguments{vantis::rootedPath(mountPoint)};
  VLOG_INFO(QStringLiteral("Unmounting virtual media using command [%1]")
                .arg(describe(QStringLiteral("umount"), arguments)));
  const int status = runMountTool(QStringLiteral("umount"), arguments);
  VLOG_INFO(QStringLiteral("Unmount command returned %1").arg(status));
  if (status != 0) return false;
  return removeMountFolder(vantis::rootedPath(kVirtualDvdMountPoint), pathRootFolder());
}

int CGlobal::mountISOInLinux(const QString &isoFile, const QString &mountPoint) {
  return mountOn({QStringLiteral("-o"), QStringLiteral("loop"), isoFile}, mountPoint, QString(),
                 QStringLiteral("Mounting ISO using command [%1]"));
}
