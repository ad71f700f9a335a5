#pragma once
// Reading the update manager's XML reports, as the record reader's element
// form gives them: nested records, texts, and an element that occurred once
// or several times made into one list either way.

#include <QString>
#include <QStringList>

#include "CHIntent.h"

namespace vantis::oskel {

// The record at the end of the path of nested records, or null.
inline HSharedPtr recordAt(HSharedPtr record, const QStringList &path) {
  for (const QString &name : path) {
    if (record.isNull()) return record;
    bool found = false;
    record = record->gh(name, found);
  }
  return record;
}

// The text member, or "" when the record or the member is missing.
inline QString text(const HSharedPtr &record, const QString &name) {
  bool found = false;
  return record.isNull() ? QString() : record->gs(name, found);
}

// The member read as a flag; false when missing.
inline bool flag(const HSharedPtr &record, const QString &name) {
  bool found = false;
  return !record.isNull() && record->gb(name, found) && found;
}

// The records of a repeated element, or the one record of a single one.
inline HIntentList recordsOf(const HSharedPtr &parent, const QString &name) {
  if (parent.isNull()) return HIntentList();
  parent->changeBasicToList(name);
  bool found = false;
  return parent->ghl(name, found);
}

// The first text of an element that may have occurred more than once.
inline QString firstText(const HSharedPtr &parent, const QString &name) {
  if (parent.isNull()) return QString();
  bool found = false;
  const QStringList texts = parent->gsl(name, found);
  if (found) return texts.value(0);
  return parent->gs(name, found);
}

// Deep copies, so that a record stored elsewhere shares nothing.
inline HIntentList copies(const HIntentList &records) {
  HIntentList result;
  for (const HSharedPtr &record : records) result.append(HSharedPtr(record->clone()));
  return result;
}

}  // namespace vantis::oskel
