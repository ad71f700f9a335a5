#pragma once
// The mounted bundle of a stage, and what every walk of it keeps to.
//
// A bundle is outside input: a link in it may lead anywhere on the host (a
// root-only file, a private folder, "/"), its folders may loop through
// links, and it may hold more entries than a stage can walk. While a scope
// is open, the folder copies, the staged file copies and the size count of
// CGlobal treat every path below its mount point so:
// - an entry is used only when its path, resolved, lies inside the
//   resolved mount point (the mount point's own path may pass through a
//   link); any other is skipped, and an ERROR names it once;
// - a regular file is opened by its resolved path, one component at a time
//   below the mount point's open folder with O_NOFOLLOW, so that no link
//   swapped in after the check can lead the open elsewhere;
// - one walk enters each folder once, however many links lead to it;
// - every walk counts its entries and watches the staging deadline; past
//   either, the scope is cut: that walk ends, and every later walk, listing
//   or open of the bundle fails at once, so that the stage ends with its
//   failure outcome instead of hanging.
// One scope at a time; main thread only.

#include <sys/stat.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ScopedFd.h"

namespace vantis {

class BundleScope {
 public:
  // Entries one walk may visit: many times what a real bundle holds.
  static constexpr long long kDefaultEntryLimit = 200000;

  // Opens the scope of the bundle mounted at `mountPoint`; `deadlineMs` is
  // read on the staging stop-watch (CGlobal::stagingElapsedMilliseconds).
  BundleScope(const QString &mountPoint, long long deadlineMs, long long entryLimit = kDefaultEntryLimit);
  ~BundleScope();
  BundleScope(const BundleScope &) = delete;
  BundleScope &operator=(const BundleScope &) = delete;

  // The open scope whose mount point holds the path (as given or
  // resolved), or null: paths elsewhere keep the plain rules.
  static BundleScope *covering(const QString &path);
  // False for a path that an open scope covers and refuses; true otherwise.
  static bool admitsPath(const QString &path);
  // The names of a folder's listing whose entries admitsPath lets through.
  static QStringList admittedNames(const QString &folder, const QStringList &names);

  // Whether the entry, resolved, lies inside the bundle (and the scope is
  // not cut). A refused entry is named in an ERROR once.
  bool admits(const QString &path);
  // The regular file of the bundle at `path`, opened without following any
  // link below the mount point; -1 (with an ERROR) otherwise.
  ScopedFd openFile(const QString &path, struct stat &st);

  bool isCut() const { return m_cut; }
  bool isPastDeadline() const { return m_pastDeadline; }
  const QString &cutReason() const { return m_cutReason; }

  // One walk of the bundle (a folder copy, a size count, a listing).
  class Walk {
   public:
    // `scope` may be null: then nothing is counted or refused.
    explicit Walk(BundleScope *scope) : m_scope(scope) {}
    // Counts one entry; false once the walk must end.
    bool count();
    // Whether the entry may be used (see admits).
    bool admits(const QString &path) { return m_scope == nullptr || m_scope->admits(path); }
    // Whether the folder is walked: admitted and not yet entered by this walk.
    bool enter(const QString &folder);
    bool isCut() const { return m_scope != nullptr && m_scope->isCut(); }

   private:
    BundleScope *m_scope;
    long long m_entries = 0;
    QSet<QByteArray> m_entered;
  };

 private:
  bool resolveInside(const QString &path, QByteArray &resolved);
  void cut(const QString &reason, bool pastDeadline);
  void refuse(const QString &path, const QString &why);

  QString m_mountPoint;
  QByteArray m_root;  // the resolved mount point; empty when it did not resolve
  ScopedFd m_rootFd;
  long long m_deadlineMs;
  long long m_entryLimit;
  bool m_cut = false;
  bool m_pastDeadline = false;
  QString m_cutReason;
  QSet<QString> m_refused;
};

}  // namespace vantis
