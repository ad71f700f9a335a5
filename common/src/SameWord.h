#pragma once
// States, modes, options and request words are compared without regard to
// case throughout the program.
#include <QLatin1String>
#include <QString>

#include <initializer_list>

namespace vantis {

inline bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

inline bool sameAny(const QString &word, std::initializer_list<const char *> words) {
  for (const char *candidate : words)
    if (same(word, QLatin1String(candidate))) return true;
  return false;
}

}  // namespace vantis
