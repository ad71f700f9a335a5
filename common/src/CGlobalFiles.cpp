// Files, folders and zip archives.
//
// Invariants kept here:
// - a folder tree is removed through directory descriptors (openat with
//   O_NOFOLLOW, unlinkat), so a symbolic link is always removed itself and
//   never followed, even when one is swapped in while the walk runs;
// - files that hold program data, and copies that overwrite, are replaced
//   atomically (a temporary file in the same folder, flushed, renamed over
//   the old one); a copy that must not overwrite creates its target with
//   O_EXCL, so not even a dangling link at the target is followed;
// - an archive entry is written only below the destination folder, and a
//   file only once its whole entry has been read and checked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BundleScope.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "LocalWriteFailures.h"
#include "ScopedFd.h"

namespace {

constexpr int kCopyFileAttempts = 3;
constexpr int kCopyFileRetryPauseMs = 2000;
constexpr int kCopyFolderAttempts = 3;
constexpr int kTimeCheckInterval = 10;
constexpr int kDfTimeoutMs = 30000;

QByteArray nativePath(const QString &path) {
  return QFile::encodeName(path);
}

QString errnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
struct UnzipCloser {
  void operator()(void *zip) const { unzClose(zip); }
};

// ---- Removal of folder trees ----

bool isHiddenName(const char *name) {
  return name[0] == '.';
}

bool lessIgnoringCase(const QByteArray &a, const QByteArray &b) {
  return QString::compare(QFile::decodeName(a), QFile::decodeName(b), Qt::CaseInsensitive) < 0;
}

// The entries of an open folder, never following links: subfolders apart
// from everything else (files, links, sockets ...), each in name order
// ignoring case. "." and ".." are never listed.
struct FolderEntries {
  std::vector<QByteArray> folders;
  std::vector<QByteArray> others;
  bool isEmpty() const { return folders.empty() && others.empty(); }
};

bool listFolder(int dirFd, bool includeHidden, FolderEntries &entries) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return false;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return false;
  }
  rewinddir(dir.get());
  while (const dirent *entry = readdir(dir.get())) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!includeHidden && isHiddenName(name)) continue;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return false;
    }
    (S_ISDIR(st.st_mode) ? entries.folders : entries.others).emplace_back(name);
  }
  std::sort(entries.folders.begin(), entries.folders.end(), lessIgnoringCase);
  std::sort(entries.others.begin(), entries.others.end(), lessIgnoringCase);
  return true;
}

// Removes the folder `name` of the open folder `parentFd`: first its files
// and links, then its subfolders, then the folder itself once it lists
// nothing. Hidden entries are left unless asked for, which makes the final
// removal fail. The first failure ends the walk with false.
bool removeTreeAt(int parentFd, const QByteArray &name, const QString &path, bool includeHidden) {
  ScopedFd dirFd(openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirFd.get() < 0) {
    VLOG_ERROR(QStringLiteral("Failed to open the folder %1 for removal: %2").arg(path, errnoText()));
    return false;
  }
  FolderEntries entries;
  if (!listFolder(dirFd.get(), includeHidden, entries)) {
    VLOG_ERROR(QStringLiteral("Failed to list the folder %1: %2").arg(path, errnoText()));
    return false;
  }
  for (const QByteArray &file : entries.others) {
    if (unlinkat(dirFd.get(), file.constData(), 0) != 0 && errno != ENOENT) {
      VLOG_ERROR(
          QStringLiteral("Failed to remove %1/%2: %3").arg(path, QFile::decodeName(file), errnoText()));
      return false;
    }
  }
  for (const QByteArray &folder : entries.folders) {
    if (!removeTreeAt(dirFd.get(), folder, path + QLatin1Char('/') + QFile::decodeName(folder),
                      includeHidden))
      return false;
  }
  // Entries that appeared while the walk ran belong to someone else's work:
  // leave the folder in place.
  FolderEntries remaining;
  if (listFolder(dirFd.get(), includeHidden, remaining) && !remaining.isEmpty()) return true;
  if (unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to remove the folder %1: %2").arg(path, errnoText()));
    return false;
  }
  return true;
}

// Removes a whole tree given by path. A symbolic link in place of the top
// folder is refused: removing through it would delete another tree.
bool removeTree(const QString &givenPath, bool includeHidden) {
  const QString path = QDir::cleanPath(givenPath);
  struct stat st;
  if (lstat(nativePath(path).constData(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    VLOG_ERROR(QStringLiteral("Refusing to remove %1: it is a symbolic link, not a folder").arg(path));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  const QFileInfo info(path);
  const QByteArray name = nativePath(info.fileName());
  if (name.isEmpty() || name == "." || name == "..") {
    VLOG_ERROR(QStringLiteral("Refusing to remove the folder %1").arg(path));
    return false;
  }
  ScopedFd parentFd(::open(nativePath(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) {
    VLOG_ERROR(QStringLiteral("Failed to open the folder %1: %2").arg(info.path(), errnoText()));
    return false;
  }
  return removeTreeAt(parentFd.get(), name, path, includeHidden);
}

// ---- Copies ----

// Copies the whole content of one descriptor to another, in the kernel where
// it can (copy_file_range on a regular file), else through a buffer. Files
// whose size the kernel does not know (procfs and the like) take the buffer.
bool copyContents(int in, const struct stat &sourceStat, int out) {
  off_t copied = 0;
  while (S_ISREG(sourceStat.st_mode) && sourceStat.st_size > 0) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0 && copied == 0) break;
    if (n == 0) return true;
    if (n > 0) {
      copied += n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// How a copy's permissions are chosen: the source's, or the fixed modes of
// a staged file, which root later runs or hands to the update manager and so
// must be closed to writes by others whatever the source carried.
enum class CopyMode { KeepSource, Staged, StagedExecutable };

mode_t targetMode(const struct stat &sourceStat, CopyMode mode) {
  if (mode == CopyMode::KeepSource) return sourceStat.st_mode & 0777;
  const bool executable = mode == CopyMode::StagedExecutable || (sourceStat.st_mode & 0111) != 0;
  // Never more readable than the source: a link in a bundle may lead to a
  // host file that only its owner may read, and root reads it for the copy.
  return (executable ? 0755 : 0644) & (sourceStat.st_mode | 0711);
}

// Copies the source into the open target, which gets the chosen
// permissions and, when asked, is flushed to disk; it is closed either way.
bool copyIntoTarget(int in, const struct stat &sourceStat, ScopedFd &out, bool flush, CopyMode mode) {
  bool ok = copyContents(in, sourceStat, out.get()) && fchmod(out.get(), targetMode(sourceStat, mode)) == 0;
  ok = ok && (!flush || fsync(out.get()) == 0);
  ok = ::close(out.release()) == 0 && ok;
  return ok;
}

// The open source of a copy. A staged copy takes regular files only: a FIFO
// or a device in a bundle (or one a link there leads to) would hold the
// stage for ever or feed it without end.
ScopedFd openCopySource(const QString &source, CopyMode mode, struct stat &st) {
  const QByteArray path = nativePath(source);
  if (mode == CopyMode::KeepSource) {
    ScopedFd in(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    return in.get() >= 0 && fstat(in.get(), &st) == 0 ? std::move(in) : ScopedFd(-1);
  }
  // A bundle's file is opened by its resolved path inside the bundle, or not at all.
  if (vantis::BundleScope *scope = vantis::BundleScope::covering(source)) return scope->openFile(source, st);
  // Never opened unless it is a file, and never waited on should it change.
  if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
    VLOG_ERROR(QStringLiteral("%1 is not a regular file; it is not staged").arg(source));
    return ScopedFd(-1);
  }
  ScopedFd in(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return in.get() >= 0 && fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) ? std::move(in) : ScopedFd(-1);
}

// A copy that never replaces anything: the target must not exist (not even
// as a link). A failed copy leaves no partial target behind.
bool copyToNewFile(const QString &source, const QString &target, CopyMode mode) {
  struct stat st;
  ScopedFd in = openCopySource(source, mode, st);
  if (in.get() < 0) return false;
  const QByteArray targetPath = nativePath(target);
  ScopedFd out(::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  if (copyIntoTarget(in.get(), st, out, false, mode)) return true;
  ::unlink(targetPath.constData());
  return false;
}

// Replaces the target with a copy of the source through a hidden temporary
// file in the same folder, flushed and renamed over it, so that the old
// target stays whole until the copy is complete.
bool replaceWithCopy(const QString &source, const QString &target, CopyMode mode) {
  struct stat st;
  ScopedFd in = openCopySource(source, mode, st);
  if (in.get() < 0) return false;
  const QFileInfo info(target);
  QByteArray temp =
      nativePath(info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  ScopedFd out(mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;
  if (copyIntoTarget(in.get(), st, out, true, mode) &&
      ::rename(temp.constData(), nativePath(target).constData()) == 0)
    return true;
  ::unlink(temp.constData());
  return false;
}

// One file of a folder copy, up to three immediate attempts; never onto an
// existing file.
bool copyFolderFile(const QString &source, const QString &target, bool addOwnerExecute, bool removeSource) {
  VLOG_INFO(QStringLiteral("copying file: %1").arg(source));
  for (int attempt = 1; attempt <= kCopyFolderAttempts; ++attempt) {
    if (copyToNewFile(source, target, addOwnerExecute ? CopyMode::StagedExecutable : CopyMode::Staged)) {
      VLOG_INFO(QStringLiteral("file succesfully copied"));
      if (removeSource && !QFile::remove(source))
        VLOG_WARN(QStringLiteral("Failed to remove the source file %1 after copying it").arg(source));
      return true;
    }
    VLOG_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(source));
  }
  return false;
}

// Counts handled items; at every tenth it logs the elapsed time and tells
// whether the time-out has passed. A time-out of 0 or less never expires.
class TimeLimitCheck {
 public:
  explicit TimeLimitCheck(int timeoutMs) : m_timeoutMs(timeoutMs) {}
  bool expiredAfterOneMore() {
    if (m_timeoutMs <= 0 || ++m_count < kTimeCheckInterval) return false;
    const std::int64_t elapsed = CGlobal::stagingElapsedMilliseconds();
    VLOG_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                  .arg(kTimeCheckInterval)
                  .arg(elapsed)
                  .arg(m_timeoutMs));
    m_count = 0;
    return elapsed > m_timeoutMs;
  }

 private:
  int m_timeoutMs;
  int m_count = 0;
};

// ---- Archives ----
//
// Entries are made relative to open folder descriptors, one name component
// at a time and never through a link, and never through a Qt path: Qt reads a
// path that begins with ":" as a resource path, which would put a folder
// named like ":x" outside the destination. Entries are streamed in pieces,
// so memory stays small whatever an entry inflates to.

constexpr size_t kUnzipPieceSize = 64 * 1024;
constexpr int kTempNameAttempts = 100;
const char kUnzipTempPrefix[] = ".vantis-unzip-";

// Makes a folder with its missing parents, one mkdir per component of the
// path as plain text; true when the folder exists afterwards.
bool makeFolderPath(const QString &path) {
  const QByteArray native = nativePath(path);
  struct stat st;
  for (int slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
    const QByteArray prefix = slash < 0 ? native : native.left(slash);
    if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST &&
        !(::stat(prefix.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
      return false;
    if (slash < 0) break;
  }
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the entry name stays below the destination: not empty, not
// absolute and without a ".." component.
bool isContainedEntryName(const QString &name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return false;
  const QStringList parts = name.split(QLatin1Char('/'));
  return !parts.contains(QStringLiteral(".."));
}

// True when no existing component of `relative` below `root` is a symbolic
// link, so that creating or writing it cannot leave the root.
bool isFreeOfLinks(const QString &root, const QString &relative) {
  QString current = root;
  for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    current += QLatin1Char('/') + part;
    struct stat st;
    if (lstat(nativePath(current).constData(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// Opens the folder made of `parts` below the open folder `rootFd`, making
// the components that are missing. Each is opened with O_NOFOLLOW, so a link
// swapped in after the name was checked still cannot lead out. An invalid
// descriptor on failure.
ScopedFd openFolderBelow(int rootFd, const QStringList &parts) {
  ScopedFd current(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  for (const QString &part : parts) {
    if (current.get() < 0) break;
    const QByteArray component = nativePath(part);
    if (mkdirat(current.get(), component.constData(), 0777) != 0 && errno != EEXIST) return ScopedFd(-1);
    current = ScopedFd(
        openat(current.get(), component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// An unpacked file, written under a temporary name in its folder and renamed
// over its own name only once the whole entry has been read and its checksum
// matched: a damaged, short or failed entry leaves no file, and an older
// file of the same name stays whole until then.
class UnpackedFile {
 public:
  UnpackedFile(int folderFd, const QString &name) : m_folderFd(folderFd), m_name(nativePath(name)) {}
  ~UnpackedFile() {
    if (!m_tempName.isEmpty()) unlinkat(m_folderFd, m_tempName.constData(), 0);
  }
  UnpackedFile(const UnpackedFile &) = delete;
  UnpackedFile &operator=(const UnpackedFile &) = delete;

  // Creates the temporary file (host default permissions), never through
  // anything already at its name.
  bool create() {
    static std::atomic<unsigned> s_counter{0};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      const QByteArray name =
          kUnzipTempPrefix + QByteArray::number(::getpid()) + '-' + QByteArray::number(++s_counter);
      m_fd.reset(
          openat(m_folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (m_fd.get() >= 0) {
        m_tempName = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool write(const char *data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(m_fd.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      m_written += n;
    }
    return true;
  }

  qint64 written() const { return m_written; }

  // Closes the file and puts it in place under its own name.
  bool commit() {
    if (::close(m_fd.release()) != 0) return false;
    if (renameat(m_folderFd, m_tempName.constData(), m_folderFd, m_name.constData()) != 0) return false;
    m_tempName.clear();
    return true;
  }

 private:
  int m_folderFd;
  QByteArray m_name;
  QByteArray m_tempName;
  ScopedFd m_fd{-1};
  qint64 m_written = 0;
};

// Streams the current entry to `sink` (bytes and count in, false to stop)
// in pieces of at most 64 KiB. False with a log entry when the entry is too
// large, cannot be opened or read completely, or its checksum does not
// match; a sink that stops logs its own reason.
template <typename Sink>
bool streamCurrentEntry(unzFile zip, const QString &name, qint64 size, const Sink &sink) {
  if (size > INT_MAX) {
    VLOG_ERROR(QStringLiteral("The entry %1 is too large to unpack (%2 bytes)").arg(name).arg(size));
    return false;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    VLOG_ERROR(QStringLiteral("Unable to open the entry %1 of the archive").arg(name));
    return false;
  }
  std::vector<char> piece(kUnzipPieceSize);
  qint64 total = 0;
  bool stopped = false;
  for (;;) {
    const int n = unzReadCurrentFile(zip, piece.data(), static_cast<unsigned>(piece.size()));
    if (n <= 0) break;
    if (!sink(piece.data(), static_cast<size_t>(n))) {
      stopped = true;
      break;
    }
    total += n;
  }
  const int closeResult = unzCloseCurrentFile(zip);
  if (stopped) return false;
  if (total < size) {
    VLOG_ERROR(QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                   .arg(total)
                   .arg(name)
                   .arg(size));
    return false;
  }
  if (closeResult == UNZ_CRCERROR) {
    VLOG_ERROR(
        QStringLiteral("The entry %1 of the archive is damaged: its checksum does not match").arg(name));
    return false;
  }
  return true;
}

// The name of the current entry, cut at a NUL as the C interface would.
bool currentEntryName(unzFile zip, unz_file_info64 &info, QString &name) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  QByteArray raw(static_cast<int>(info.size_filename) + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr,
                              0) != UNZ_OK)
    return false;
  name = QString::fromUtf8(raw.constData());
  return true;
}

// A folder entry: its data is read (and checked) like any other, then the
// folder is made below the destination.
bool unpackFolderEntry(unzFile zip, const QString &name, qint64 size, const QString &root, int rootFd) {
  if (!streamCurrentEntry(zip, name, size, [](const char *, size_t) { return true; })) return false;
  const QString folder = name.left(name.size() - 1);
  if (openFolderBelow(rootFd, folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)).get() < 0) {
    VLOG_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2").arg(folder, root));
    return false;
  }
  return true;
}

bool unpackFileEntry(unzFile zip, const QString &name, qint64 size, const QString &root, int rootFd) {
  QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QString fileName = parts.takeLast();
  const QString path = root + QLatin1Char('/') + name;
  const ScopedFd folder = openFolderBelow(rootFd, parts);
  if (folder.get() < 0)
    VLOG_ERROR(QStringLiteral("Failed to create directory with absolute path %1")
                   .arg(path.left(path.lastIndexOf(QLatin1Char('/')))));
  UnpackedFile file(folder.get(), fileName);
  if (folder.get() < 0 || !file.create()) {
    VLOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(path));
    return false;
  }
  const auto write = [&file, &name, size](const char *data, size_t count) {
    if (file.write(data, count)) return true;
    VLOG_ERROR(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                   .arg(file.written())
                   .arg(name)
                   .arg(size));
    return false;
  };
  if (!streamCurrentEntry(zip, name, size, write)) return false;
  if (!file.commit()) {
    VLOG_ERROR(QStringLiteral("Failed to write %1: %2").arg(path, errnoText()));
    return false;
  }
  return true;
}

// Unpacks the current entry below `root` (open as `rootFd`); false with a
// log entry on failure.
bool unpackCurrentEntry(unzFile zip, const QString &archivePath, const QString &root, int rootFd) {
  unz_file_info64 info;
  QString name;
  if (!currentEntryName(zip, info, name)) {
    VLOG_ERROR(QStringLiteral("Unable to read an entry of the zip file %1").arg(archivePath));
    return false;
  }
  if (!isContainedEntryName(name) || !isFreeOfLinks(root, name)) {
    VLOG_ERROR(QStringLiteral("Refused the entry %1 of the zip file %2: it would be written outside %3")
                   .arg(name, archivePath, root));
    return false;
  }
  const qint64 size = static_cast<qint64>(std::min<ZPOS64_T>(info.uncompressed_size, LLONG_MAX));
  if (name.endsWith(QLatin1Char('/'))) return unpackFolderEntry(zip, name, size, root, rootFd);
  return unpackFileEntry(zip, name, size, root, rootFd);
}

}  // namespace

bool CGlobal::readFromFile(QString &text, const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  text = QString::fromUtf8(file.readAll());
  return true;
}

bool CGlobal::writeToFile(const QString &text, const QString &path, bool isSecret) {
  const int nul = text.indexOf(QChar(0));
  const QByteArray bytes = (nul < 0 ? text : text.left(nul)).toUtf8();
  QSaveFile file(path);
  // A secret must never exist with looser modes, not even while empty: the
  // temporary file is created under an owner-only mask.
  const mode_t oldMask = isSecret ? ::umask(077) : 0;
  // Unbuffered: a short write (full disk) must show in write()'s count; a
  // buffered one is flushed by commit(), which does not report it and would
  // rename the cut text over the old file.
  const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered);
  if (isSecret) ::umask(oldMask);
  vantis::setLastWriteError(QString());
  if (!opened) {
    vantis::setLastWriteError(file.errorString());
    VLOG_ERROR(QStringLiteral("Failed to open %1 for writing: %2").arg(path, file.errorString()));
    return false;
  }
  if (isSecret && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    vantis::setLastWriteError(file.errorString());
    VLOG_ERROR(QStringLiteral("Failed to restrict the permissions of %1: %2").arg(path, file.errorString()));
    file.cancelWriting();
    return false;
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    vantis::setLastWriteError(file.errorString());
    VLOG_ERROR(QStringLiteral("Failed to write %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

int CGlobal::readLinuxFile(const QString &path, QStringList &lines) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    VLOG_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
    return 1;
  }
  // Read until readLine gives nothing: kernel files (the CD-ROM table under
  // /proc) report a size of 0, so atEnd() would be true before the first line.
  for (QByteArray raw = file.readLine(); !raw.isEmpty(); raw = file.readLine()) {
    const QString line = QString::fromUtf8(raw).simplified();
    if (!line.isEmpty()) lines.append(line);
  }
  file.close();
  if (lines.isEmpty()) {
    VLOG_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
    return 1;
  }
  return 0;
}

int CGlobal::readFromZipFile(const QString &path, char **buffer, int &length) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(nativePath(path).constData(), "rb"));
  if (!file) {
    VLOG_ERROR(QStringLiteral("Could not open the file %1").arg(path));
    return 1;
  }
  if (fseeko(file.get(), 0, SEEK_END) != 0) {
    VLOG_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
    return 1;
  }
  const off_t end = ftello(file.get());
  if (end <= 0 || end > INT_MAX) {
    VLOG_ERROR(QStringLiteral("Failed during ftell while determining the length of the file"));
    return 1;
  }
  const size_t size = static_cast<size_t>(end);
  std::unique_ptr<char, FreeDeleter> data(static_cast<char *>(std::calloc(size + 1, 1)));
  if (!data) {
    VLOG_ERROR(QStringLiteral("Error in allocating memory"));
    return 1;
  }
  if (fseeko(file.get(), 0, SEEK_SET) != 0) {
    VLOG_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
    return 1;
  }
  const size_t count = std::fread(data.get(), 1, size, file.get());
  if (count < size) {
    VLOG_INFO(QStringLiteral("Length of the file read is : %1").arg(count));
    return 1;
  }
  length = static_cast<int>(count);
  *buffer = data.release();
  return 0;
}

// Through the clock seam, so that the time scale of tests applies. The
// stop-watch is a time of day, so a run past midnight wraps once.
long long CGlobal::stagingElapsedMilliseconds() {
  constexpr int kDayMs = 24 * 60 * 60 * 1000;
  int realMs = g_timer.msecsTo(QTime::currentTime());
  if (realMs < 0) realMs += kDayMs;
  return vantis::logicalMilliseconds(realMs);
}

namespace {

bool copyFileAttempts(const QString &source, const QString &target, bool overwrite, CopyMode mode) {
  if (!QFileInfo::exists(source)) return false;
  for (int attempt = 1; attempt <= kCopyFileAttempts; ++attempt) {
    if (overwrite ? replaceWithCopy(source, target, mode) : copyToNewFile(source, target, mode)) return true;
    if (attempt < kCopyFileAttempts) vantis::sleepMilliseconds(kCopyFileRetryPauseMs);
  }
  VLOG_ERROR(
      QStringLiteral("Failed to copy %1 to %2 after %3 attempts").arg(source, target).arg(kCopyFileAttempts));
  return false;
}

}  // namespace

bool CGlobal::copyFile(const QString &source, const QString &target, bool overwrite) {
  return copyFileAttempts(source, target, overwrite, CopyMode::KeepSource);
}

bool CGlobal::copyStagedFile(const QString &source, const QString &target, bool overwrite) {
  return copyFileAttempts(source, target, overwrite, CopyMode::Staged);
}

bool CGlobal::deleteFile(const QString &path) {
  if (path.isEmpty()) return false;
  struct stat st;
  if (lstat(nativePath(path).constData(), &st) != 0) return errno == ENOENT;
  // Unlinking depends on the folder's permissions only; the file's own modes
  // are left alone so that a failed removal never leaves it writable.
  if (::unlink(nativePath(path).constData()) == 0) return true;
  VLOG_ERROR(QStringLiteral("Failed to remove the file %1: %2").arg(path, errnoText()));
  return false;
}

bool CGlobal::removeFolder(const QString &path) {
  return removeTree(path, false);
}

bool CGlobal::clearFolder(const QString &path) {
  if (!QDir(path).exists()) return false;
  VLOG_INFO(QStringLiteral("Directory: %1 exists. Deleting it.").arg(path));
  const bool removed = removeTree(path, true);
  if (!QDir(path).exists()) {
    VLOG_INFO(QStringLiteral("Directory: %1 does not exists. Recreating it.").arg(path));
    if (!makeFolderPath(path)) VLOG_INFO(QStringLiteral("Unable to create Directory path: %1 .").arg(path));
  }
  return removed;
}

namespace {

// One level of a folder copy and, when recursive, the levels below it. The
// walk refuses (and names) entries of a bundle that lead out of it, enters
// each of its folders once, and ends the copy when it is cut.
bool copyFolderTree(const QString &source, const QString &destination, const QStringList &nameFilters,
                    bool recursive, bool addOwnerExecute, bool removeSourceFiles,
                    const QStringList &exclusionList, int timeoutMs, vantis::BundleScope::Walk &walk) {
  const QDir sourceDir(source);
  if (!sourceDir.exists()) return false;
  // Closed to writes by others, like the files copied into it.
  if (!QDir(destination).exists() && ::mkdir(nativePath(destination).constData(), 0755) != 0) {
    VLOG_ERROR(QStringLiteral("Failed to create the folder %1").arg(destination));
    return false;
  }
  const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
  const QStringList files = sourceDir.entryList(nameFilters, QDir::Files, order);
  if (files.isEmpty() && !recursive) return true;

  TimeLimitCheck fileCheck(timeoutMs);
  for (const QString &name : files) {
    if (!walk.count()) return false;
    bool result = true;
    const QString path = source + QLatin1Char('/') + name;
    if (!exclusionList.isEmpty() && exclusionList.contains(name, Qt::CaseInsensitive)) {
      VLOG_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
    } else if (walk.admits(path)) {
      result =
          copyFolderFile(path, destination + QLatin1Char('/') + name, addOwnerExecute, removeSourceFiles);
    }
    if (fileCheck.expiredAfterOneMore()) return result;
    if (!result) return false;
  }
  if (!recursive) return true;

  TimeLimitCheck folderCheck(timeoutMs);
  for (const QString &name : sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, order)) {
    const QString path = source + QLatin1Char('/') + name;
    if (!walk.count()) return false;
    if (!walk.enter(path)) {
      if (walk.isCut()) return false;
      continue;
    }
    if (!copyFolderTree(path, destination + QLatin1Char('/') + name, nameFilters, true, addOwnerExecute,
                        removeSourceFiles, QStringList(), 0, walk))
      return false;
    if (folderCheck.expiredAfterOneMore()) return true;
  }
  return true;
}

void addFolderSizes(const QString &folder, const QStringList &nameFilters, unsigned long long &total,
                    vantis::BundleScope::Walk &walk) {
  const QDir dir(folder);
  if (!dir.exists()) return;
  for (const QFileInfo &entry : dir.entryInfoList(nameFilters, QDir::AllEntries)) {
    if (!walk.count()) return;
    // "." and ".." are the folders of the walk itself.
    const QString name = entry.fileName();
    if (name != QLatin1String(".") && name != QLatin1String("..") && !walk.admits(entry.filePath())) continue;
    total += static_cast<unsigned long long>(entry.size());
  }
  for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString path = folder + QLatin1Char('/') + sub;
    if (!walk.count()) return;
    if (!walk.enter(path)) {
      if (walk.isCut()) return;
      continue;
    }
    addFolderSizes(path, nameFilters, total, walk);
  }
}

}  // namespace

bool CGlobal::copyFolder(const QString &source, const QString &destination, const QStringList &nameFilters,
                         bool recursive, bool addOwnerExecute, bool removeSourceFiles,
                         const QStringList &exclusionList, int timeoutMs) {
  if (!QDir(source).exists()) return false;
  vantis::BundleScope::Walk walk(vantis::BundleScope::covering(source));
  if (!walk.enter(source)) return false;
  return copyFolderTree(source, destination, nameFilters, recursive, addOwnerExecute, removeSourceFiles,
                        exclusionList, timeoutMs, walk);
}

void CGlobal::getQORVAOSKELFilesSize(const QString &folder, const QStringList &nameFilters,
                                     unsigned long long &total) {
  vantis::BundleScope::Walk walk(vantis::BundleScope::covering(folder));
  if (!QDir(folder).exists() || !walk.enter(folder)) return;
  addFolderSizes(folder, nameFilters, total, walk);
}

bool CGlobal::getFreeDiskSpace(const QString &path, unsigned long long &freeBytes) {
  const QString program = QStringLiteral("df");
  const QStringList arguments{QStringLiteral("-P"), path};
  QByteArray output;
  QByteArray error;
  int exitCode = -1;
  const bool ended = runProcess(QString(), program, arguments, output, error, exitCode, kDfTimeoutMs);
  if (!ended) return false;
  if (exitCode != 0 || output.isEmpty()) {
    VLOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                   .arg(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')))
                   .arg(exitCode));
    return false;
  }
  // Second line, fourth column: the 1024-byte blocks available.
  const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
  const QStringList columns =
      lines.size() > 1 ? lines.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
  bool ok = false;
  const unsigned long long blocks = columns.size() > 3 ? columns.at(3).toULongLong(&ok) : 0;
  freeBytes = (ok ? blocks : 0) * 1024ULL;
  VLOG_INFO(QStringLiteral("space available in bytes  is %1").arg(freeBytes));
  return true;
}

namespace {
// The text with the first start delimiter and the last end delimiter taken
// out, trimmed; empty when either is missing or they overlap.
QString textWithinDelimiters(const QString &text, const QString &startDelimiter,
                             const QString &endDelimiter) {
  const int start = text.indexOf(startDelimiter);
  const int end = text.lastIndexOf(endDelimiter);
  if (start < 0 || end < 0 || end < start + startDelimiter.size()) return QString();
  QString rest = text;
  rest.remove(end, endDelimiter.size());
  rest.remove(start, startDelimiter.size());
  return rest.trimmed();
}
}  // namespace

bool CGlobal::checkStringWithinSubstrings(const QString &text, const QString &startDelimiter,
                                          const QString &endDelimiter) {
  return !textWithinDelimiters(text, startDelimiter, endDelimiter).isEmpty();
}

QString CGlobal::extractStringWithinSubstrings(const QString &text, const QString &startDelimiter,
                                               const QString &endDelimiter) {
  return textWithinDelimiters(text, startDelimiter, endDelimiter);
}

int CGlobal::unzipComponent(const QString &archivePath, const QString &destinationFolder) {
  std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archivePath.toUtf8().constData()));
  if (!zip) {
    VLOG_ERROR(QStringLiteral("Unable to open the zip file %1").arg(archivePath));
    return 1;
  }
  const QString root = QDir::cleanPath(destinationFolder);
  if (unzGoToFirstFile(zip.get()) != UNZ_OK) return 1;
  if (!makeFolderPath(root)) {
    VLOG_ERROR(QStringLiteral("Failed to create the folder %1: %2").arg(root, errnoText()));
    return 1;
  }
  const ScopedFd rootFd(::open(nativePath(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) {
    VLOG_ERROR(QStringLiteral("Failed to open the folder %1: %2").arg(root, errnoText()));
    return 1;
  }
  for (;;) {
    if (!unpackCurrentEntry(zip.get(), archivePath, root, rootFd.get())) return 1;
    const int next = unzGoToNextFile(zip.get());
    if (next == UNZ_END_OF_LIST_OF_FILE) return 0;
    if (next != UNZ_OK) {
      VLOG_ERROR(QStringLiteral("Unable to read the next entry of the zip file %1").arg(archivePath));
      return 1;
    }
  }
}

bool CGlobal::isTrustedPath(const QString &path) {
  struct stat st;
  if (lstat(nativePath(path).constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CGlobal::isPlainFileName(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
