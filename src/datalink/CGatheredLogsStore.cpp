/*
 * Splits an archive of gathered logs into numbered pieces and stores them in the controller
 * through the adapter's blob commands. Control runs from gathering through the count key to the
 * chunk keys, and a failed write leads to a new count of 0. Values travel as files, so counts and
 * chunks are first written to a private temporary folder that must outlive the write. The gatherer
 * has to be installed beforehand, and the hand-over hook is registered while the library loads.
 */
#include "CGatheredLogsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "ScopedFd.h"

#define RISLOG(type, message) DATALINK_LOG("src/risinterface.cpp", CLogger::type, message)

namespace {

const char kNameSpace[] = "tmp";
const char kCountKey[] = "FWU_TAVOSDETAILLOG_NCHUNKS";
const char kChunkKeyPrefix[] = "FWU_TAVOSDETAILLOG_CHUNK";
// An archive of 40000 bytes is stored as chunks of 15280, 15280 and 9440 bytes.
const qint64 kChunkSize = 15280;

// The function-local static is built on first use, so a gatherer can be installed during static
// initialisation of another source file.
CGatheredLogsStore::Gatherer &gatherer() {
  static CGatheredLogsStore::Gatherer installed;
  return installed;
}

// Numbering starts at 0, so a count of 3 stands for the chunk keys ending in 0, 1 and 2.
QString chunkKey(long long n) { return QLatin1String(kChunkKeyPrefix) + QString::number(n); }

// An owner-only folder of its own in the engine work folder, removed with
// everything in it when the object goes.
class PrivateFolder {
 public:
  PrivateFolder() {
    // An unset work folder reads as ".": never the current directory.
    if (!CGlobal::g_engineTmpDir.isAbsolute() || !CGlobal::g_engineTmpDir.exists()) return;
    // mkdtemp replaces the X characters in place, so the pattern must be a writable buffer. It
    // makes the folder with mode 0700. On failure m_path stays empty and newFile then returns an
    // empty path.
    QByteArray pattern = QFile::encodeName(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("blob.XXXXXX")));
    if (::mkdtemp(pattern.data()) != nullptr) m_path = QFile::decodeName(pattern);
  }
  ~PrivateFolder() {
    if (!m_path.isEmpty()) CGlobal::removeFolder(m_path);
  }
  PrivateFolder(const PrivateFolder &) = delete;
  PrivateFolder &operator=(const PrivateFolder &) = delete;

  const QString &path() const { return m_path; }
  // A new file of the folder holding the bytes, owner-only, never through a
  // link; an empty path when it could not be made whole.
  QString newFile(const QString &name, const char *data, qint64 size) const {
    if (m_path.isEmpty()) return QString();
    const QString file = QDir(m_path).filePath(name);
    // O_EXCL makes a name usable once: a second newFile with the same name fails until the first
    // file is removed.
    ScopedFd fd(::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (fd.get() < 0) return QString();
    qint64 written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from `written`. A file left
    // incomplete by an error stays until the folder is removed.
    while (written < size) {
      const ssize_t count = ::write(fd.get(), data + written, static_cast<size_t>(size - written));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return QString();
      written += count;
    }
    return file;
  }

 private:
  QString m_path;
};

// Up to `size` bytes of the file at `offset`; false when fewer could be read.
bool readExactly(QFile &file, qint64 offset, qint64 size, std::vector<char> &bytes) {
  // A size of 0 succeeds without a read once the seek has worked, which writeChunks relies on for
  // an empty last chunk.
  bytes.resize(static_cast<size_t>(size));
  if (!file.seek(offset)) return false;
  qint64 got = 0;
  while (got < size) {
    const qint64 count = file.read(bytes.data() + got, size - got);
    if (count <= 0) return false;
    got += count;
  }
  return true;
}

}  // namespace

// Replaces the gatherer set before. With an empty function installed, gatherOfflineLogs returns 1.
void CGatheredLogsStore::setGatherer(Gatherer installed) { gatherer() = std::move(installed); }

// The adapter gets the path of a local file, not its bytes, so the file must exist until this call
// returns. The result is the adapter's code, 0 for success.
int CGatheredLogsStore::writeFile(const QString &key, const QString &path) {
  QByteArray output;
  const CRedfishLib::BlobCommand command{CRedfishLib::BlobCommand::Write, QLatin1String(kNameSpace), key, path};
  return m_adapter.runBlobCommand(command, output);
}

// Callers in this class ignore the result; the write that follows decides whether the store
// succeeds.
int CGatheredLogsStore::deleteKey(const QString &key) {
  QByteArray output;
  const CRedfishLib::BlobCommand command{CRedfishLib::BlobCommand::Delete, QLatin1String(kNameSpace), key, QString()};
  const int result = m_adapter.runBlobCommand(command, output);
  RISLOG(INFO, QStringLiteral("Deleted %1, return code=%2").arg(key).arg(result));
  return result;
}

void CGatheredLogsStore::revertBlobWrite() {
  const PrivateFolder folder;
  // Resetting the count is the whole revert. Chunks already written stay on the controller, but a
  // count of 0 no longer claims them.
  const QString countFile = folder.newFile(QStringLiteral("chunknumber"), "0", 1);
  if (countFile.isEmpty()) {
    RISLOG(ERROR, QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    return;
  }
  RISLOG(INFO, QStringLiteral("The absolute file path for the chunk size file is %1").arg(countFile));
  // The count key exists by now; a controller that refuses to create an
  // existing key would otherwise keep the count of the failed store.
  deleteKey(QLatin1String(kCountKey));
  if (writeFile(QLatin1String(kCountKey), countFile) != 0)
    RISLOG(ERROR, QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
  else
    RISLOG(INFO, QStringLiteral("Successfully reverted the content from Blob data."));
}

// Each chunk goes through a file of its own; a chunk that cannot be read
// whole or put into its file fails the store as a failed write does.
bool CGatheredLogsStore::writeChunks(long long count, const QString &archivePath, const QStringList &existingKeys) {
  QFile archive(archivePath);
  if (!archive.open(QIODevice::ReadOnly)) {
    RISLOG(ERROR, QStringLiteral("Unable to open %1: %2").arg(archivePath, archive.errorString()));
    return false;
  }
  const qint64 size = archive.size();
  // One folder serves the whole loop. Each chunk file is removed right after its write, so the
  // folder holds one chunk at a time.
  const PrivateFolder folder;
  std::vector<char> bytes;
  for (long long n = 0; n < count; ++n) {
    const qint64 offset = n * kChunkSize;
    // With 40000 bytes and n = 2 the offset is 30560 and the length 9440. The lower bound of 0
    // covers a count that reaches past the end of the archive.
    const qint64 length = qMax<qint64>(0, qMin(kChunkSize, size - offset));
    if (!readExactly(archive, offset, length, bytes)) {
      RISLOG(ERROR, QStringLiteral("Reading from original file failed at byte %1 of %2").arg(offset).arg(archivePath));
      return false;
    }
    RISLOG(INFO, QStringLiteral("Read %1 bytes from original file").arg(length));
    const QString chunkFile = folder.newFile(QStringLiteral("chunk%1").arg(n), bytes.data(), length);
    if (chunkFile.isEmpty()) {
      RISLOG(ERROR, QStringLiteral("Unable to make the file of chunk %1 in %2").arg(n).arg(folder.path()));
      return false;
    }
    const QString key = chunkKey(n);
    // The old value is removed first because a controller may refuse to create a key that exists.
    if (existingKeys.contains(key)) deleteKey(key);
    const int result = writeFile(key, chunkFile);
    // The file is removed before the result is looked at, so success and failure both clean up.
    QFile::remove(chunkFile);
    if (result != 0) {
      RISLOG(ERROR, QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs "
                                   "operation failed")
                        .arg(n));
      return false;
    }
    RISLOG(INFO, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(n));
  }
  return true;
}

int CGatheredLogsStore::writeGatherlogsToBlob(long long count, const QString & /*workingDirectory*/,
                                              const QString &archivePath, const QStringList &existingKeys) {
  if (count <= 0) {
    RISLOG(ERROR, QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
    return 1;
  }
  // A single chunk needs no splitting, so the archive itself is handed over without a temporary
  // copy.
  if (count == 1) {
    // A chunk 0 left from before goes first, as every other chunk does.
    if (existingKeys.contains(chunkKey(0))) deleteKey(chunkKey(0));
    if (writeFile(chunkKey(0), archivePath) == 0) return 0;
    RISLOG(ERROR, QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
    revertBlobWrite();
    return 1;
  }
  // writeChunks leaves the count alone when it fails; the reset happens here, for a failed read as
  // well as a failed write.
  if (writeChunks(count, archivePath, existingKeys)) return 0;
  revertBlobWrite();
  return 1;
}

RetCode CGatheredLogsStore::gatherOfflineLogs(const QString &workingDirectory, const QString &prefix) {
  RISLOG(INFO, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
  QString archivePath;
  const Gatherer &gather = gatherer();
  if (!gather) RISLOG(ERROR, QStringLiteral("No log gathering of the update manager is available"));
  // The test for an installed gatherer must come first, since calling an empty std::function
  // throws.
  if (!gather || !gather(prefix, workingDirectory, archivePath)) {
    RISLOG(ERROR, QStringLiteral("Unable to gatherlogs"));
    return 1;
  }
  // QFileInfo reports 0 for a missing file too, so an archive that was never made also ends with
  // 61.
  const qint64 size = QFileInfo(archivePath).size();
  if (size <= 0) {
    RISLOG(ERROR, QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
    CGlobal::deleteFile(archivePath);
    return 61;
  }
  // 40000 / 15280 is 2, plus 1 gives 3 chunks. An exact multiple gets an empty last chunk: 30560
  // bytes also give 3.
  const long long count = size / kChunkSize + 1;
  RISLOG(INFO, QStringLiteral("The Number of chunks to be written is %1").arg(count));

  // Must stay in this scope, because its destructor would remove the count file before writeFile
  // has used it.
  const PrivateFolder folder;
  const QByteArray countText = QByteArray::number(count);
  const QString countFile = folder.newFile(QStringLiteral("chunknumber"), countText.constData(), countText.size());
  if (countFile.isEmpty()) {
    RISLOG(ERROR, QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.")
                      .arg(folder.path().isEmpty() ? CGlobal::g_engineTmpDir.absolutePath() : folder.path()));
    CGlobal::deleteFile(archivePath);
    return 62;
  }

  QByteArray listing;
  QStringList keys;
  const CRedfishLib::BlobCommand list{CRedfishLib::BlobCommand::List, QLatin1String(kNameSpace), QString(), QString()};
  // A failed listing is no error: the key list stays empty, nothing is deleted beforehand, and the
  // writes are tried anyway.
  if (m_adapter.runBlobCommand(list, listing) == 0) keys = QString::fromUtf8(listing).split(QLatin1Char('\n'));
  if (keys.contains(QLatin1String(kCountKey))) deleteKey(QLatin1String(kCountKey));
  if (writeFile(QLatin1String(kCountKey), countFile) != 0) {
    revertBlobWrite();
    return 1;
  }
  RISLOG(INFO, QStringLiteral("Written the number of chunks %1 to FWU_TAVOSDETAILLOG_NCHUNKS").arg(count));

  RetCode result = 0;
  // The same key list is passed on so that old chunks are deleted one by one, each just before its
  // replacement is written.
  if (writeGatherlogsToBlob(count, workingDirectory, archivePath, keys) != 0) {
    RISLOG(ERROR, QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
    result = 63;
  } else {
    RISLOG(INFO, QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
  }
  // Reached after success and after a failed chunk write, so the local archive goes in both cases.
  CGlobal::deleteFile(archivePath);
  return result;
}

void CGatheredLogsStore::handOverOfflineLogs(const QString &programFolder, bool isSerak10orHigher) {
  // The store keeps a reference to the adapter, so the adapter is declared first and destroyed
  // last.
  CRISAdapter adapter(programFolder, true, isSerak10orHigher);
  CGatheredLogsStore store(adapter);
  const QString staging = CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME);
  // The result code is dropped here; a failure shows in the log and not to the caller.
  store.gatherOfflineLogs(staging, QStringLiteral("Error"));
}

namespace {

// The core services call up to the data link through this hook.
const bool g_handOverInstalled = [] {
  // Runs during static initialisation. The order between source files is not fixed, so the setter
  // must not rely on statics that another file has yet to build.
  CGlobal::setOfflineLogsHandOver(&CGatheredLogsStore::handOverOfflineLogs);
  return true;
}();

}  // namespace
