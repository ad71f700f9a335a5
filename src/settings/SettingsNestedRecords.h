#pragma once
// The four nested records of the settings data set and their fields, shared
// by the local store's nested reads and its merges of nested records, and
// the typed copy of listed fields from one record to another.

#include <QString>

#include <cstddef>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"

namespace vantis::settings {

enum class FieldKind { Bool, Text, Integer };

struct NestedField {
  const char *name;
  FieldKind kind;
};

struct NestedRecord {
  const char *member;
  NestedField fields[5];
  std::size_t fieldCount;
  // The INFO lines when the local copy has no such record: by a whole write
  // and by a record-member write.
  const char *missingOnWholeWrite;
  const char *missingOnMemberWrite;
};

inline const NestedRecord kSettingsNestedRecords[] = {
    {"InstallationOptions",
     {{"Downgrade", FieldKind::Bool},
      {"FirmwareOnly", FieldKind::Bool},
      {"Rewrite", FieldKind::Bool},
      {"SoftwareOnly", FieldKind::Bool}},
     4,
     "installOpts is null",
     "installOptionsPtr is null"},
    {"RebootOptions",
     {{"Action", FieldKind::Text}, {"DelaySeconds", FieldKind::Integer}, {"RebootMessage", FieldKind::Text}},
     3,
     "rebootPtr is null",
     "rebootPtr is null"},
    {"OptionalComponents",
     {{"ZARN", FieldKind::Bool}, {"SNMP", FieldKind::Bool}, {"WBEM", FieldKind::Bool}},
     3,
     "optionalCompsPtr is null",
     "optionalPtr is null"},
    {"Schedule",
     {{"DateTime", FieldKind::Text},
      {"Recurrence", FieldKind::Integer},
      {"ScheduleType", FieldKind::Text},
      {"ScheduleStatus", FieldKind::Text},
      {"ScheduleOptions", FieldKind::Text}},
     5,
     "schedPtr is null",
     "schedPtr is null"},
};

// The nested record of that member name (exact match), or null.
inline const NestedRecord *findSettingsNestedRecord(const QString &member) {
  for (const NestedRecord &record : kSettingsNestedRecords)
    if (member == QLatin1String(record.member)) return &record;
  return nullptr;
}

// Sets each field of `to` from the same field of `from`; a field that
// `from` lacks is written with its getter's failure value.
inline void copyFields(const NestedField *fields, std::size_t count, const CHIntent &from, CHIntent &to) {
  for (std::size_t i = 0; i < count; ++i) {
    const QString name = QLatin1String(fields[i].name);
    bool found = false;
    switch (fields[i].kind) {
      case FieldKind::Bool:
        to.addModifyMember(name, from.gb(name, found));
        break;
      case FieldKind::Text:
        to.addModifyMember(name, from.gs(name, found));
        break;
      case FieldKind::Integer:
        to.addModifyMember(name, from.gll(name, found));
        break;
    }
  }
}

template <std::size_t N>
void copyFields(const NestedField (&fields)[N], const CHIntent &from, CHIntent &to) {
  copyFields(fields, N, from, to);
}

inline void copyNestedFields(const NestedRecord &layout, const CHIntent &from, CHIntent &to) {
  copyFields(layout.fields, layout.fieldCount, from, to);
}

// Merges `from` into the nested record of `into` named by the layout: the
// local nested record (an empty one, logging `missingMessage`, when there is
// none) gets every field of `from` and is stored back. False when `into`
// holds another kind of member under that name, which is left as it was.
inline bool mergeNestedRecord(CHIntent &into, const NestedRecord &layout, const CHIntent &from,
                              const char *missingMessage) {
  const QString member = QLatin1String(layout.member);
  bool found = false;
  HSharedPtr local = into.gh(member, found);
  if (local.isNull()) {
    VLOG_INFO(QLatin1String(missingMessage));
    local.reset(new CHIntent(member));
  }
  copyNestedFields(layout, from, *local);
  return into.addModifyMember(member, local, false);
}

}  // namespace vantis::settings
