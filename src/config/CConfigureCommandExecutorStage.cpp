// The stage mode of CONFIGURE: the signature folder refilled from the
// virtual floppy that a task names. A floppy that already shows the
// signature files is used as it is; otherwise another floppy is ejected,
// the task's image inserted, copied and ejected again.

#include <QDir>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "config/CConfigureCommandExecutor.h"
#include "deploy/CISOMounter.h"

namespace {

// One name for the status query, the insert and the eject, so that all three address the same
// virtual device.
const QString kFloppy = QStringLiteral("Floppy");
// Three attempts have two waits between them, so a run of failures spends 2 x 60000 ms = 120
// seconds waiting, besides the attempts themselves.
const int kInsertAttempts = 3;
const int kWaitBetweenInsertsMs = 60000;
const int kWaitAfterEjectMs = 15000;
const int kVirtualMediaBusy = 29;

// A mounted USB device counts as the configure floppy when it holds one of these.
QStringList requiredFiles() {
  return {QStringLiteral("biosActuatorZIP.sig"), QStringLiteral("localStorageActuatorZIP.sig")};
}

bool isFloppyImageUrl(const QString &url) {
  // Scheme and ending are compared without regard to case, so an address ending in .IMG passes.
  // The ending must be the last characters: a query behind .img makes the address fail.
  return (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
          url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
         url.endsWith(QLatin1String(".img"), Qt::CaseInsensitive);
}

// The address as the log may show it: an image server's login stays out.
QString shownUrl(const QString &url) {
  // Masked on a copy, because maskCredentials edits its argument and the insert still needs the
  // unmasked address.
  QString shown = url;
  CGlobal::maskCredentials(shown);
  return shown;
}

}  // namespace

// Passes through search, optional eject and insert, copy, and clean-up. An empty mountFolder after
// the search phase is the single sign of failure, whichever step caused it; from the copy onwards,
// result collects failures so that the eject still runs.
int CConfigureCommandExecutor::runStage() {
  QString mountFolder;
  // Count and folder answer different questions: a non-zero return with an empty folder means that
  // USB mounts exist but none holds the signature files, and then the floppy drive may have to be
  // freed first.
  const int usbMounts = CISOMounter::findFloppyMountedPath(mountFolder, requiredFiles());
  bool insertedHere = false;
  bool ejectFailed = false;
  if (mountFolder.isEmpty()) {
    if (usbMounts != 0) {
      VLOG_INFO(QStringLiteral("Required files are not available at mounted location."));
      ejectFailed = !ejectForeignFloppy();
    }
    if (!ejectFailed) {
      VLOG_INFO(QStringLiteral("VANTIS will mount the correct image available in TaskSettings."));
      mountFolder = mountAndFindMountedPath();
      // Remembers that the image came from this run; a floppy found ready at the start leaves this
      // false and stays inserted.
      insertedHere = true;
    }
  }
  if (mountFolder.isEmpty()) {
    VLOG_ERROR(QStringLiteral(
        "Staging for configuration operation failed. The discovered floppy path is incorrect"));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Floppy location = %1").arg(mountFolder));

  if (!QDir().mkpath(getSignatureFolderPath())) {
    VLOG_ERROR(
        QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
    return 1;
  }
  int result = 0;
  if (copySignatureFiles(mountFolder)) {
    VLOG_INFO(QStringLiteral("The contents of the floppy image have been copied from %1 to "
                             "/opt/vantis/signature_files")
                  .arg(mountFolder));
  } else {
    VLOG_ERROR(
        QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                       "during configure.")
            .arg(mountFolder));
    result = 1;
  }
  // Reached after a failed copy too. A failed eject alone turns the result into 1, even when the
  // copy succeeded.
  if (insertedHere) {
    if (disMountVirtualMediaFloppy() != 0) {
      VLOG_INFO(QStringLiteral("Dismounting the Floppy failed."));
      result = 1;
    } else {
      VLOG_INFO(QStringLiteral("Floppy dismounted successfully"));
    }
  }
  return result;
}

// True means that an insert may follow, which includes a drive with nothing in it: the USB mounts
// counted by runStage() need not be the virtual floppy.
bool CConfigureCommandExecutor::ejectForeignFloppy() {
  QString etag;
  if (!m_rest.isMediaMounted(kFloppy, etag)) {
    VLOG_INFO(QStringLiteral("Bxo Virtual Media USB/Floppy is not mounted, dismount not required."));
    return true;
  }
  VLOG_INFO(QStringLiteral("VANTIS will dismount the existing image."));
  if (disMountVirtualMediaFloppy() != 0) {
    VLOG_ERROR(QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
    return false;
  }
  CGlobal::sleep(kWaitAfterEjectMs);
  VLOG_INFO(QStringLiteral("Floppy dismounted successfully"));
  return true;
}

// The first task in list order with a non-empty SourceUri decides; null tasks and tasks without
// BaselineSettings are passed over, and later addresses are not looked at. With tasks A (empty
// address), B and C (both set), B's is returned. An empty return means that none was found.
QString CConfigureCommandExecutor::getFloppyUriPath() {
  QString etag;
  const HIntentList tasks = m_store.getHIntentList(taskDataSet(), QStringLiteral("TaskSettings"), etag);
  for (const HSharedPtr &task : tasks) {
    const HSharedPtr baseline =
        task.isNull()
            ? HSharedPtr()
            : task->getTreePathHIntent({QStringLiteral("Properties"), QStringLiteral("BaselineSettings")});
    if (baseline.isNull()) continue;
    bool found = false;
    const QString url = baseline->gs(QStringLiteral("SourceUri"), found);
    if (!found || url.isEmpty()) continue;
    VLOG_INFO(QStringLiteral("Floppy URI found = [%1]").arg(shownUrl(url)));
    return url;
  }
  VLOG_ERROR(QStringLiteral("Floppy URI not found in TaskSettings."));
  return QString();
}

// Returns 1 just for a missing or unacceptable address, which no retry could change; exhausted
// attempts still give 0.
int CConfigureCommandExecutor::mountVirtualMediaFloppy() {
  const QString url = getFloppyUriPath();
  if (url.isEmpty()) return 1;
  if (!isFloppyImageUrl(url)) {
    VLOG_ERROR(
        QStringLiteral("The floppy image URI [%1] is not an http or https address of an .img file")
            .arg(shownUrl(url)));
    return 1;
  }
  CISOMounter mounter(m_rest);
  for (int attempt = 1; attempt <= kInsertAttempts; ++attempt) {
    VLOG_INFO(QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                  .arg(shownUrl(url))
                  .arg(attempt)
                  .arg(kInsertAttempts));
    QStringList mountPaths;
    const int result = mounter.mountISO(url, mountPaths, kFloppy);
    if (result == 0) {
      VLOG_INFO(QStringLiteral("Successfully mounted the floppy drive."));
      return 0;
    }
    if (result == kVirtualMediaBusy) VLOG_INFO(QStringLiteral("Bxo Virtual Media is busy."));
    if (attempt < kInsertAttempts) {
      VLOG_INFO(QStringLiteral("Floppy mount attempt %1 failed with %2; trying again in 60 seconds")
                    .arg(attempt)
                    .arg(result));
      CGlobal::sleep(kWaitBetweenInsertsMs);
    }
  }
  // The search for the mount folder decides whether a usable floppy is there.
  VLOG_ERROR(QStringLiteral("Mounting the floppy drive failed after %1 attempts.").arg(kInsertAttempts));
  return 0;
}

// An empty return covers both a rejected address and a mount without signature files; runStage()
// treats them alike.
QString CConfigureCommandExecutor::mountAndFindMountedPath() {
  if (mountVirtualMediaFloppy() != 0) return QString();
  QString mountFolder;
  CISOMounter::findFloppyMountedPath(mountFolder, requiredFiles());
  return mountFolder;
}

int CConfigureCommandExecutor::disMountVirtualMediaFloppy() {
  CISOMounter mounter(m_rest);
  return mounter.disMount(kFloppy);
}

bool CConfigureCommandExecutor::copySignatureFiles(const QString &mountFolder) {
  VLOG_INFO(QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountFolder));
  // Just the top-level names, folders included, are listed, and this happens before the target is
  // cleared.
  const QStringList names = QDir(mountFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  const QString folder = QDir(getSignatureFolderPath()).absolutePath();
  // The old keys go first: a failed copy must not leave them to vouch for anything.
  CGlobal::clearFolder(folder);
  return CGlobal::copyFolder(mountFolder, folder, names, false, true, false, QStringList(), 0);
}
