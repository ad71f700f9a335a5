/*
 * Turns the text of an install set into the list of steps to carry out. installSetEntriesFromText
 * checks the overall shape and passes each step to entryOf, which reads the members through
 * scalarText and tests the file name with isPlainFileName. A wrong overall shape gives an empty
 * list, whereas an unsuitable step is left out on its own.
 */
#include "config/InstallSetEntry.h"

#include <json/json.h>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "SameWord.h"

namespace {

// The text of a string, number or boolean member; false when the member is
// missing or holds anything else.
bool scalarText(const Json::Value &step, const char *name, QString &text) {
  // On a constant value a missing member reads as null, which the default branch below turns into
  // false.
  const Json::Value &value = step[name];
  switch (value.type()) {
    case Json::stringValue: {
      const char *begin = nullptr;
      const char *end = nullptr;
      // Reading by begin and end keeps a zero character inside the string, so isPlainFileName gets
      // to see it and can reject the name.
      value.getString(&begin, &end);
      text = QString::fromUtf8(begin, static_cast<int>(end - begin));
      return true;
    }
    case Json::intValue:
      text = QString::number(static_cast<long long>(value.asInt64()));
      return true;
    case Json::uintValue:
      text = QString::number(static_cast<unsigned long long>(value.asUInt64()));
      return true;
    case Json::realValue:
      text = CHIntent::formatDouble(value.asDouble());
      return true;
    case Json::booleanValue:
      text = value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
      return true;
    default:
      return false;
  }
}

bool isRuntimeAgentOnly(const Json::Value &updatableBy) {
  // The array must hold just the one name: ["RuntimeAgent"] passes, but the same name next to a
  // second one does not.
  if (!updatableBy.isArray() || updatableBy.size() != 1 || !updatableBy[0].isString()) return false;
  return vantis::same(QString::fromStdString(updatableBy[0].asString()), QStringLiteral("RuntimeAgent"));
}

// The entry of one step; false when the step is not taken.
bool entryOf(const Json::Value &step, InstallSetEntry &entry) {
  QString command;
  if (!scalarText(step, "Command", command) || !isRuntimeAgentOnly(step["UpdatableBy"]) ||
      !vantis::same(command, QStringLiteral("ApplyUpdate")))
    return false;
  // Both members must be present, but an empty ExecutionParameters string is accepted; an empty
  // file name is turned down by the next check.
  if (!scalarText(step, "Filename", entry.fileName) ||
      !scalarText(step, "ExecutionParameters", entry.executionParameters))
    return false;
  if (!vantis::config::isPlainFileName(entry.fileName)) {
    VLOG_WARN(QStringLiteral("Install set step for the file [%1] passed over: not a plain file name")
                  .arg(entry.fileName));
    return false;
  }
  QString wait;
  bool whole = false;
  // "30" gives 30, while "1.5", a number too large for an int or a missing member leaves whole
  // false and gives 0. A negative number is kept as read.
  const int seconds = scalarText(step, "WaitTimeSeconds", wait) ? wait.toInt(&whole, 10) : 0;
  entry.waitTimeSeconds = whole ? seconds : 0;
  return true;
}

}  // namespace

bool vantis::config::isPlainFileName(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  // Separators of both styles are refused whatever the platform, so "sub/a.bin" and "sub\a.bin"
  // both fail.
  for (const QChar c : name)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
        c == QLatin1Char('[') || c == QChar(0))
      return false;
  return true;
}

QList<InstallSetEntry> vantis::config::installSetEntriesFromText(const QString &text) {
  QList<InstallSetEntry> entries;
  Json::Value parsed;
  if (!CHIntent::parseJsonText(text, parsed) || !parsed.isObject()) return entries;
  // Read through a constant: a missing member reads as null, never added.
  const Json::Value &root = parsed;
  const Json::Value &sequence = root["Sequence"];
  if (!sequence.isArray()) return entries;
  // All elements are checked before any is read: a single element that is not an object empties
  // the whole result. It also protects entryOf, since JsonCpp does not permit looking up a member
  // by name in a string or number.
  for (const Json::Value &step : sequence)
    if (!step.isObject()) return entries;
  for (const Json::Value &step : sequence) {
    InstallSetEntry entry;
    // The entry is new for each step, so values from a step that failed halfway cannot reach the
    // next one.
    if (entryOf(step, entry)) entries.append(entry);
  }
  return entries;
}
