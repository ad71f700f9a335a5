/*
 * Fills both markers in one call, so a "%2" inside the path stays literal.
 */
#include "WriteFailure.h"

QString vantis::cannotWriteText(const QString &path, const QString &reason) {
  return QStringLiteral("Cannot write %1: %2").arg(path, reason);
}
