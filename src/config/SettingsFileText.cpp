/*
 * Reads settings text as names in "[<" and ">]", each followed by its value on a line of its own,
 * and collects the pairs in file order. The caller's two checks decide which names and values are
 * valid, and the first fault ends the reading.
 */
#include "SettingsFileText.h"

#include <QRegularExpression>
#include <QStringList>

#include "CGlobal.h"

namespace vantis::settingsfile {

namespace {

const QString kNameStart = QStringLiteral("[<");
const QString kNameEnd = QStringLiteral(">]");

// The result is built afresh, so pairs read before the fault are not handed out with the error.
ReadResult fault(const QString &text) {
  ReadResult result;
  result.error = text;
  return result;
}

}  // namespace

ReadResult readSettingsText(const QString &text, const NameCheck &isName, const ValueCheck &isValue) {
  ReadResult result;
  // Invariant: `pending` holds a name without its value exactly when
  // `nameExpected` is false.
  Entry pending;
  bool nameExpected = true;
  // A lone carriage return ends a line too, so no value can carry one.
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  const QStringList lines = text.split(lineEnd);
  for (const QString &raw : lines) {
    const QString line = raw.trimmed();
    // Comments are recognised before values, so a value cannot begin with "#" or "//".
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QStringLiteral("//")))
      continue;
    if (line.startsWith(kNameStart) && line.endsWith(kNameEnd) && line.size() >= 4) {
      const int from = line.indexOf(kNameStart) + kNameStart.size();
      const int to = line.lastIndexOf(kNameEnd);
      // A line "[< mode >]" gives "MODE"; the name check therefore sees names in upper case.
      const QString word = line.mid(from, to - from).trimmed().toUpper();
      if (word.isEmpty())
        return fault(QStringLiteral("Parameter name is an empty string; config file incorrect"));
      int keyId = -1;
      if (!isName(word, keyId)) return fault(QStringLiteral("Parameter name %1 is invalid").arg(word));
      pending = Entry{word, keyId, QString()};
      nameExpected = false;
      continue;
    }
    // A value needs an open name, so a second value line after one name is a fault.
    if (nameExpected) return fault(QStringLiteral("Parameter followed by multiple values"));
    if (!isValue(pending.keyId, line)) {
      // The message gets a masked copy, because a refused value may hold credentials.
      QString shown = line;
      CGlobal::maskCredentials(shown);
      return fault(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(shown, pending.name));
    }
    pending.value = line;
    result.entries.append(pending);
    nameExpected = true;
  }
  return result;
}

}  // namespace vantis::settingsfile
