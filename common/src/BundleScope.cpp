/*
 * Confines reads of a mounted bundle to the folder it is mounted on. Constructing a scope
 * publishes it in g_openScope, where the static methods find it by path; paths it does not cover
 * pass untouched. Each check resolves the path and compares it with the resolved root, and
 * openFile then walks down from the root's descriptor. A Walk adds the entry and time limits, and
 * once it cuts the scope, resolveInside refuses everything that follows.
 */
#include "BundleScope.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "CGlobal.h"
#include "CLogger.h"

namespace vantis {

namespace {

// How often a walk reads the stop-watch: a clock read per entry would cost
// more than the entry.
constexpr long long kDeadlineCheckInterval = 64;

// Written by the main thread only; the progress watcher's reads find it set
// or null, never half made.
std::atomic<BundleScope *> g_openScope{nullptr};

// realpath with a null buffer returns memory from malloc, which has to go back through free.
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};

// The path with every link and "." or ".." resolved; empty when some part
// of it does not exist.
QByteArray resolvedPath(const QString &path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(QFile::encodeName(path).constData(), nullptr));
  return resolved ? QByteArray(resolved.get()) : QByteArray();
}

bool isBelow(const QByteArray &path, const QByteArray &root) {
  if (root.isEmpty()) return false;
  if (path == root) return true;
  // The file system's root holds everything.
  if (root == "/") return path.startsWith('/');
  // The slash test keeps /mnt/bundle2 out of /mnt/bundle. The paths are not equal here, so path is
  // longer than root and the index is in range.
  return path.startsWith(root) && path.at(root.size()) == '/';
}

}  // namespace

BundleScope::BundleScope(const QString &mountPoint, long long deadlineMs, long long entryLimit)
    : m_mountPoint(QDir::cleanPath(mountPoint)),
      m_root(resolvedPath(mountPoint)),
      m_rootFd(-1),
      m_deadlineMs(deadlineMs),
      m_entryLimit(entryLimit) {
  // Held open for the scope's life: every open below starts from this
  // folder, not from a path that could be changed meanwhile.
  if (!m_root.isEmpty()) m_rootFd.reset(::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (m_rootFd.get() < 0) {
    VLOG_ERROR(QStringLiteral("The bundle's mount point %1 cannot be opened; nothing of it is read")
                   .arg(mountPoint));
    // With an empty root isBelow is false for any path, so the scope refuses all it covers.
    m_root.clear();
  }
  // Published even when the mount point could not be opened; otherwise its paths would count as
  // uncovered and be admitted.
  g_openScope = this;
}

BundleScope::~BundleScope() {
  BundleScope *self = this;
  // Clears the pointer only if it still names this scope, so a scope opened later is not dropped.
  g_openScope.compare_exchange_strong(self, nullptr);
}

BundleScope *BundleScope::covering(const QString &path) {
  BundleScope *scope = g_openScope.load();
  if (scope == nullptr || path.isEmpty()) return nullptr;
  const QString clean = QDir::cleanPath(path);
  const QString &mount = scope->m_mountPoint;
  if (clean == mount || clean.startsWith(mount + QLatin1Char('/'))) return scope;
  const QByteArray native = QFile::encodeName(clean);
  // A root of "/" is left out because it would make the scope cover every absolute path on the
  // host.
  if (!scope->m_root.isEmpty() && scope->m_root != "/" && isBelow(native, scope->m_root)) return scope;
  return nullptr;
}

bool BundleScope::admitsPath(const QString &path) {
  BundleScope *scope = covering(path);
  return scope == nullptr || scope->admits(path);
}

QStringList BundleScope::admittedNames(const QString &folder, const QStringList &names) {
  if (covering(folder) == nullptr) return names;
  QStringList admitted;
  for (const QString &name : names)
    if (admitsPath(folder + QLatin1Char('/') + name)) admitted.append(name);
  return admitted;
}

bool BundleScope::resolveInside(const QString &path, QByteArray &resolved) {
  // A cut scope refuses without a message; cut has already logged the reason.
  if (m_cut) return false;
  resolved = resolvedPath(path);
  if (resolved.isEmpty()) {
    refuse(path, QStringLiteral("it cannot be resolved"));
    return false;
  }
  if (isBelow(resolved, m_root)) return true;
  refuse(path, QStringLiteral("it leads outside the bundle, to %1").arg(QFile::decodeName(resolved)));
  return false;
}

bool BundleScope::admits(const QString &path) {
  QByteArray resolved;
  return resolveInside(path, resolved);
}

void BundleScope::refuse(const QString &path, const QString &why) {
  if (m_refused.contains(path)) return;
  m_refused.insert(path);
  VLOG_ERROR(QStringLiteral("The bundle entry %1 is not used: %2").arg(path, why));
}

ScopedFd BundleScope::openFile(const QString &path, struct stat &st) {
  QByteArray resolved;
  if (!resolveInside(path, resolved)) return ScopedFd(-1);
  // A duplicate, because current is closed at each step down and m_rootFd must stay open for later
  // calls.
  ScopedFd current(fcntl(m_rootFd.get(), F_DUPFD_CLOEXEC, 0));
  // With root /mnt/b, /mnt/b/x/y.bin leaves /x/y.bin, which splits into an empty part, x and
  // y.bin; the empty part is dropped.
  const QList<QByteArray> parts = resolved.mid(m_root.size()).split('/');
  QList<QByteArray> names;
  for (const QByteArray &part : parts)
    if (!part.isEmpty()) names.append(part);
  // No names are left when the path is the mount point itself, which is no file.
  if (names.isEmpty() || current.get() < 0) return ScopedFd(-1);
  for (int i = 0; i + 1 < names.size(); ++i) {
    // The next folder is opened before reset closes the one it is opened from.
    current.reset(
        openat(current.get(), names.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0) break;
  }
  // Non-blocking: a FIFO swapped in must not hold the open.
  ScopedFd file(current.get() < 0 ? -1
                                  : openat(current.get(), names.last().constData(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Checked on the open descriptor, so st describes the very file that is returned.
  if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    VLOG_ERROR(QStringLiteral("%1 is not a regular file of the bundle; it is not read").arg(path));
    return ScopedFd(-1);
  }
  return file;
}

void BundleScope::cut(const QString &reason, bool pastDeadline) {
  // The first reason stands; a later one neither replaces it nor is logged.
  if (m_cut) return;
  m_cut = true;
  m_pastDeadline = pastDeadline;
  m_cutReason = reason;
  VLOG_ERROR(reason);
}

bool BundleScope::Walk::count() {
  if (m_scope == nullptr) return true;
  if (m_scope->m_cut) return false;
  ++m_entries;
  // Exactly m_entryLimit entries are allowed: with 200000, the 200001st cuts the scope.
  if (m_entries > m_scope->m_entryLimit) {
    m_scope->cut(
        QStringLiteral("The bundle at %1 holds more than %2 entries in one folder walk; it is not read "
                       "further")
            .arg(m_scope->m_mountPoint)
            .arg(m_scope->m_entryLimit),
        false);
    return false;
  }
  // A deadline of 0 or less turns the time check off, and a walk of fewer than 64 entries never
  // reads the stop-watch.
  if (m_entries % kDeadlineCheckInterval == 0 && m_scope->m_deadlineMs > 0) {
    const long long elapsed = CGlobal::stagingElapsedMilliseconds();
    if (elapsed > m_scope->m_deadlineMs) {
      m_scope->cut(
          QStringLiteral("The staging time ran out while the bundle at %1 was read (%2 ms elapsed, %3 ms "
                         "allowed)")
              .arg(m_scope->m_mountPoint)
              .arg(elapsed)
              .arg(m_scope->m_deadlineMs),
          true);
      return false;
    }
  }
  return true;
}

bool BundleScope::Walk::enter(const QString &folder) {
  if (m_scope == nullptr) return true;
  QByteArray resolved;
  if (!m_scope->resolveInside(folder, resolved)) return false;
  // Keyed by the resolved path, so a link back to a parent folder ends the loop.
  if (m_entered.contains(resolved)) {
    VLOG_INFO(QStringLiteral("The bundle folder %1 was walked already; it is not walked again").arg(folder));
    return false;
  }
  m_entered.insert(resolved);
  return true;
}

}  // namespace vantis
