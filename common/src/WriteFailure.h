#pragma once
// The one text that tells a user which local file could not be written and
// why: "Cannot write <path>: <reason>" (the reason as the system gives it,
// "No space left on device" for a full disk).

#include <QString>

namespace vantis {

QString cannotWriteText(const QString &path, const QString &reason);

}  // namespace vantis
