/*
 * Gathers failures from all threads in one mutex-guarded list, which reporting empties, and keeps
 * the last error text separately for each thread.
 */
#include "LocalWriteFailures.h"

#include <QMutex>
#include <QMutexLocker>

#include "CGlobal.h"
#include "CLogger.h"

namespace vantis {

namespace {

// The progress watcher writes data sets from its own thread.
QMutex g_failuresMutex;
QList<WriteFailure> g_failures;
thread_local QString t_lastWriteError;

}  // namespace

QString cannotWriteText(const QString &path, const QString &reason) {
  // Both values go in with one call, so a "%2" inside the path stays as it is.
  return QStringLiteral("Cannot write %1: %2").arg(path, reason);
}

void noteWriteFailure(const QString &path, const QString &reason) {
  QMutexLocker lock(&g_failuresMutex);
  // The first reason for a path is kept until the list is taken.
  for (const WriteFailure &failure : g_failures)
    if (failure.path == path) return;
  g_failures.append({path, reason.isEmpty() ? QStringLiteral("unknown error") : reason});
}

QList<WriteFailure> takeWriteFailures() {
  QMutexLocker lock(&g_failuresMutex);
  QList<WriteFailure> taken;
  taken.swap(g_failures);
  return taken;
}

bool printWriteFailures() {
  // Taking first releases the non-recursive mutex before any output, so printing holds up no
  // thread that notes a failure.
  const QList<WriteFailure> failures = takeWriteFailures();
  for (const WriteFailure &failure : failures) {
    const QString text = cannotWriteText(failure.path, failure.reason);
    CGlobal::printOnConsole(text, true);
    VLOG_ERROR(text);
  }
  return !failures.isEmpty();
}

void setLastWriteError(const QString &reason) {
  t_lastWriteError = reason;
}

QString lastWriteError() {
  return t_lastWriteError;
}

}  // namespace vantis
