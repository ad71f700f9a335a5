// libFuzzer target for the install-set reader: any text must give only
// entries that the format table allows, one for each step it takes and in
// step order, never crash or read outside the text. The expected entries
// are worked out here from the parsed text, rule by rule.
#include <json/json.h>

#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "CHIntent.h"
#include "config/InstallSetEntry.h"

namespace {

bool sameWord(const Json::Value &value, const char *word) {
  return value.isString() &&
         QString::fromStdString(value.asString()).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A step's member as the table reads it: strings as they are, whole numbers
// in decimal, booleans as true/false; other numbers are not checked here.
enum class Text { Missing, Known, Unchecked };
Text textOf(const Json::Value &value, QString &text) {
  if (value.isString()) {
    text = QString::fromStdString(value.asString());
    return Text::Known;
  }
  if (value.isBool()) {
    text = value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    return Text::Known;
  }
  if (value.type() == Json::intValue || (value.type() == Json::uintValue && value.isInt64())) {
    text = QString::number(static_cast<long long>(value.asInt64()));
    return Text::Known;
  }
  return value.isNumeric() ? Text::Unchecked : Text::Missing;
}

bool plain(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const char c : {'/', '\\', '*', '?', '[', '\0'})
    if (name.contains(QLatin1Char(c))) return false;
  return true;
}

// The wait the entry must carry; none where this target does not check it.
std::optional<long long> expectedWait(const Json::Value &value) {
  if (value.isNull() || value.isBool() || value.isObject() || value.isArray()) return 0;
  if (value.type() == Json::intValue || value.type() == Json::uintValue) {
    if (!value.isInt64()) return 0;
    const long long n = static_cast<long long>(value.asInt64());
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max() ? n
                                                                                                          : 0;
  }
  if (!value.isString()) return std::nullopt;
  const std::string text = value.asString();
  if (text.empty()) return 0;
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.size() - digits > 9) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9')
      return text.find_first_of("0123456789") == std::string::npos ? std::optional<long long>(0)
                                                                   : std::nullopt;
  return std::stoll(text);
}

void checkStep(const Json::Value &step, const InstallSetEntry &entry) {
  QString text;
  if (textOf(step["Filename"], text) == Text::Known && text != entry.fileName) std::abort();
  if (textOf(step["ExecutionParameters"], text) == Text::Known && text != entry.executionParameters)
    std::abort();
  const std::optional<long long> wait = expectedWait(step["WaitTimeSeconds"]);
  if (wait.has_value() && *wait != entry.waitTimeSeconds) std::abort();
}

// Whether the table takes the step; the entry's name is checked apart.
bool taken(const Json::Value &step) {
  const Json::Value &updatableBy = step["UpdatableBy"];
  if (!sameWord(step["Command"], "ApplyUpdate")) return false;
  if (!updatableBy.isArray() || updatableBy.size() != 1 || !sameWord(updatableBy[0], "RuntimeAgent"))
    return false;
  QString name;
  QString parameters;
  const Text nameKind = textOf(step["Filename"], name);
  if (nameKind == Text::Missing || textOf(step["ExecutionParameters"], parameters) == Text::Missing)
    return false;
  return nameKind == Text::Unchecked || plain(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
  const QList<InstallSetEntry> entries = vantis::config::installSetEntriesFromText(text);
  for (const InstallSetEntry &entry : entries)
    if (!vantis::config::isPlainFileName(entry.fileName) || !plain(entry.fileName)) std::abort();

  Json::Value parsed;
  if (!CHIntent::parseJsonText(text, parsed) || !parsed.isObject()) {
    if (!entries.isEmpty()) std::abort();
    return 0;
  }
  const Json::Value &sequence = static_cast<const Json::Value &>(parsed)["Sequence"];
  bool allObjects = sequence.isArray();
  if (allObjects)
    for (const Json::Value &step : sequence) allObjects = allObjects && step.isObject();
  if (!allObjects) {
    if (!entries.isEmpty()) std::abort();
    return 0;
  }
  int next = 0;
  for (const Json::Value &step : sequence) {
    if (!taken(step)) continue;
    if (next >= entries.size()) std::abort();
    checkStep(step, entries.at(next++));
  }
  if (next != entries.size()) std::abort();
  return 0;
}
