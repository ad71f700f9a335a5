#pragma once
// The settings file as text: a list of entries, each a name line "[<KEY>]"
// and a value line, with "#" and "//" comment lines and blank lines between
// them. This core knows no key table: the caller says which words are keys
// and which values they take, so the reading can be checked on its own.

#include <QList>
#include <QString>
#include <functional>

namespace vantis::settingsfile {

struct Entry {
  QString name;  // the key word, upper-cased
  int keyId = -1;
  QString value;  // the value line, trimmed
};

// Either every entry of the text in order (`error` empty), or no entry and
// the log text of the first fault.
struct ReadResult {
  QList<Entry> entries;
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// The key id of a word, false when it names no key.
using NameCheck = std::function<bool(const QString &word, int &keyId)>;
// Whether the value is acceptable for the key.
using ValueCheck = std::function<bool(int keyId, const QString &value)>;

// A name line with no value after it (another name follows, or the text
// ends) is dropped without a fault. A rejected value is named in the fault
// with any user name and password in it masked.
ReadResult readSettingsText(const QString &text, const NameCheck &isName, const ValueCheck &isValue);

}  // namespace vantis::settingsfile
