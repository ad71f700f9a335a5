// libFuzzer target for the settings-file reader: any bytes must either give
// records of known keys whose values hold no line break, or a fault with no
// record at all; the same bytes read twice give the same records. The key
// table is a small one of the same shape as the program's (public and
// internal words), with one range rule so that value faults occur too.
#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/SettingsFileText.h"

namespace {

const QHash<QString, int> &keys() {
  static const QHash<QString, int> table = {
      {QStringLiteral("POLLINGINTERVALINMINUTES"), 1}, {QStringLiteral("MODE"), 2},
      {QStringLiteral("STAGINGDIRECTORY"), 3},         {QStringLiteral("BASELINEURI"), 10},
      {QStringLiteral("ISSELFUPDATE"), 15},            {QStringLiteral("REQUESTSTATUS"), 19}};
  return table;
}

bool isName(const QString &word, int &keyId) {
  const auto found = keys().constFind(word);
  if (found == keys().constEnd()) return false;
  keyId = found.value();
  return true;
}

bool isValue(int keyId, const QString &value) {
  if (keyId != 1) return true;
  bool ok = false;
  const int minutes = value.toInt(&ok);
  return ok && minutes >= 2 && minutes <= 1440;
}

vantis::settingsfile::ReadResult read(const std::uint8_t *data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
  return vantis::settingsfile::readSettingsText(text, isName, isValue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto first = read(data, size);
  if (!first.ok() && !first.entries.isEmpty()) std::abort();
  for (const auto &entry : first.entries) {
    int id = -1;
    if (!isName(entry.name, id) || id != entry.keyId) std::abort();
    if (entry.value.isEmpty() || entry.value.contains(QLatin1Char('\n')) || entry.value.contains(QLatin1Char('\r')))
      std::abort();
  }
  const auto second = read(data, size);
  if (second.error != first.error || second.entries.size() != first.entries.size()) std::abort();
  for (int i = 0; i < first.entries.size(); ++i) {
    const auto &a = first.entries[i];
    const auto &b = second.entries[i];
    if (a.name != b.name || a.keyId != b.keyId || a.value != b.value) std::abort();
  }
  return 0;
}
