#pragma once
// The local files that a run could not write: noted where the write fails,
// told to the user once when the command ends, so that a full disk is never
// taken for a success. It sits below every layer so that the record layer,
// the stores and the executors can all note and report them.

#include <QList>
#include <QString>

namespace vantis {

struct WriteFailure {
  QString path;
  QString reason;
};

// The console and log text of one failure: "Cannot write %1: %2".
QString cannotWriteText(const QString &path, const QString &reason);

// Notes that `path` could not be written; the same path is noted once.
void noteWriteFailure(const QString &path, const QString &reason);

// The failures noted since the start or the last take.
QList<WriteFailure> takeWriteFailures();

// Prints "Cannot write %1: %2" for each failure noted (and logs it as an
// error), then forgets them; true when there was one.
bool printWriteFailures();

// The reason of the last failed file write of this thread, for the writer
// that notes it ("No space left on device").
void setLastWriteError(const QString &reason);
QString lastWriteError();

}  // namespace vantis
