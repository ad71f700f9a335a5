#pragma once
// The install set: the file "installset.json" on the controller's virtual
// floppy that names the components of an offline high-security deploy and
// their order. This reader is the one place that knows its format; it works
// on the text alone, so that it can be fuzzed.
//
// Format: a top-level object whose "Sequence" is an array of step objects.
// A step is taken when its "Command" is "ApplyUpdate" and its "UpdatableBy"
// is an array of exactly the one string "RuntimeAgent" (both ignoring case),
// and it has a "Filename" and an "ExecutionParameters" (strings, or numbers
// and booleans read as their text); "WaitTimeSeconds" (string or number) is
// a base-10 whole number, else 0. Steps that fail a rule are passed over.

#include <QList>
#include <QString>
#include <cstdint>

struct InstallSetEntry {
  QString fileName;
  QString executionParameters;
  std::int32_t waitTimeSeconds = 0;
};

namespace vantis::config {

// The install set's file name on the floppy.
inline const char kInstallSetFileName[] = "installset.json";

// The taken steps of the text, in order; none when the text does not parse
// or has no array of step objects. A step whose file name is not a plain
// name (see isPlainFileName) is logged and passed over: the name comes from
// the floppy and is used as a copy filter and joined to the staging folder.
QList<InstallSetEntry> installSetEntriesFromText(const QString &text);

// A name of a file in a folder: not empty, not "." or "..", and free of
// path separators and of the characters that make a name filter a pattern.
bool isPlainFileName(const QString &name);

}  // namespace vantis::config
