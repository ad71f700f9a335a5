/*
 * Turns names, values and rows into the forms that the store and its records exchange. Names are
 * checked by isStoreName and then quoted, values become literals or are bound by position, and
 * stored column names and link texts are split at _h_ into their parts. The kind from a column
 * name decides how setFromColumn reads a row's value into a record member. DefaultsSnapshot keeps
 * the bookkeeping members of a record and of everything nested in it, so a failed operation can
 * put them back; it must be taken before the first change.
 */
#include "CHIntentStoreSupport.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <memory>
#include <cstdio>

#include "CDBStatement.h"
#include "CHIntent.h"
#include "PathRoot.h"

namespace vantis::store {

const QString kSeparator = QStringLiteral("_h_");
const QString kListSeparator = QStringLiteral("|$|");

// Compares plain ASCII ranges, so accented and other non-Latin letters are refused along with
// spaces, quotes and the empty name. quoted relies on this check.
bool isStoreName(const QString &name) {
  if (name.isEmpty()) return false;
  for (const QChar c : name) {
    const ushort u = c.unicode();
    const bool allowed =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    if (!allowed) return false;
  }
  return true;
}

// Only adds the quotes and does not double any inside the name, so callers check the name with
// isStoreName first.
QString quoted(const QString &name) {
  return QLatin1Char('"') + name + QLatin1Char('"');
}

// Doubling each single quote keeps it part of the text: it's becomes 'it''s'.
QString literal(const QString &text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// The result is always false, so a caller can report and fail in one return statement.
bool refuseName(const QString &what, const QString &name) {
  std::printf("Store refused %s \"%s\": only letters, digits and _ are allowed\n", what.toUtf8().constData(),
              name.toUtf8().constData());
  return false;
}

bool splitColumnName(const QString &column, QString &member, QString &kind) {
  // The last separator counts, because a member name may hold one itself: a_h_b_h_STRING gives
  // member a_h_b and kind STRING.
  const int at = column.lastIndexOf(kSeparator);
  if (at < 0) {
    member = column;
    kind.clear();
    return false;
  }
  member = column.left(at);
  kind = column.mid(at + kSeparator.size());
  return true;
}

int columnIndex(const CDBStatement &statement, const QString &name) {
  for (int i = 0; i < statement.numColumns(); ++i)
    if (statement.columnName(i) == name) return i;
  return -1;
}

bool splitLinkText(const QString &text, const CHIntent *record, QString &className, QString &member) {
  const int first = text.indexOf(kSeparator);
  if (first < 0) return false;
  // Class and member names may both contain the separator, so each split is tried from the left
  // until the rest is a member of the record. Big_h_Box_h_lid with a member lid first tries
  // Box_h_lid, then gives class Big_h_Box.
  for (int at = first; at >= 0; at = text.indexOf(kSeparator, at + 1)) {
    const QString candidate = text.mid(at + kSeparator.size());
    if (record != nullptr && record->hasMember(candidate)) {
      className = text.left(at);
      member = candidate;
      return true;
    }
  }
  // Without a record or a matching member the first separator decides: the same text gives class
  // Big and member Box_h_lid.
  className = text.left(first);
  member = text.mid(first + kSeparator.size());
  return true;
}

QString storeFilePath() {
  return vantis::rootedPath("/etc/config/vantis/vantis.pdb");
}

// A folder that already exists keeps its permissions. Missing parents get the usual ones, and only
// the last folder is created with mode 0700, which applies from the moment it exists.
void prepareOwnerOnlyFolder(const QString &folder) {
  if (QFileInfo::exists(folder)) return;
  QDir().mkpath(QFileInfo(folder).absolutePath());
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

QString timeStamp() {
  // The C locale keeps month names and am/pm the same under any system language. The hours run
  // from 1 to 12, so these texts do not sort by time.
  return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

bool bindAll(CDBStatement &statement, const QVariantList &values) {
  for (int i = 0; i < values.size(); ++i) {
    const QVariant &value = values.at(i);
    // Statement parameters count from 1, so the first value goes to ?1.
    const int index = i + 1;
    bool bound = false;
    switch (value.userType()) {
      case QMetaType::Int:
      case QMetaType::LongLong:
        bound = statement.bindInt64(index, value.toLongLong());
        break;
      case QMetaType::Double:
        bound = statement.bindDouble(index, value.toDouble());
        break;
      default:
        bound = statement.bindString(index, value.toString());
        break;
    }
    if (!bound) return false;
  }
  return true;
}

namespace {

QStringList splitList(const QString &text) {
  // Splitting empty text would give one empty piece, which a number list would read as a single 0;
  // an empty column has to give an empty list.
  return text.isEmpty() ? QStringList() : text.split(kListSeparator);
}

}  // namespace

void setFromColumn(CHIntent &record, const QString &member, const QString &kindName, const CDBStatement &row,
                   int column) {
  bool ok = false;
  const int kind = CHIntent::stringToType(kindName);
  if (kind == QMetaType::LongLong) {
    record.addModifyMember(member, row.getInt64(column, ok));
  } else if (kind == QMetaType::Double) {
    record.addModifyMember(member, row.getDouble(column, ok));
  } else if (kind == QMetaType::Bool) {
    record.addModifyMember(member, row.getText(column, ok) == QLatin1String("TRUE"));
  } else if (kind == QMetaType::QString) {
    record.addModifyMember(member, row.getText(column, ok));
  } else if (kind == QMetaType::QStringList) {
    record.addModifyMember(member, splitList(row.getText(column, ok)));
  } else if (kind == CHIntent::m_intlist_id) {
    IntList values;
    for (const QString &piece : splitList(row.getText(column, ok))) values << piece.toLongLong();
    record.addModifyMember(member, values);
  } else if (kind == CHIntent::m_doublelist_id) {
    DoubleList values;
    for (const QString &piece : splitList(row.getText(column, ok))) values << piece.toDouble();
    record.addModifyMember(member, values);
  } else if (kind == CHIntent::m_boollist_id) {
    BoolList values;
    for (const QString &piece : splitList(row.getText(column, ok))) values << (piece.toLongLong() != 0);
    record.addModifyMember(member, values);
  } else if (kind == CHIntent::m_hsharedptr_id) {
    // The column holds a class name, and the member gets a new record of that class; a class
    // without a factory result leaves the member as it was. made deletes its record at the end of
    // this branch, so addModifyMember must not hold on to the bare pointer.
    const std::unique_ptr<CHIntent> made(CHIntent::factory(row.getText(column, ok), false));
    if (made) record.addModifyMember(member, made.get(), false);
  } else if (kind == CHIntent::m_hintentlist_id) {
    // The member starts as an empty list, and the column's text is not read.
    record.addModifyMember(member, HIntentList(), false);
  }
}

void DefaultsSnapshot::restore() const {
  for (const Entry &entry : m_entries) {
    entry.record->addModifyMember(QStringLiteral("h_id"), entry.rowId);
    entry.record->addModifyMember(QStringLiteral("attachable_id"), entry.parentId);
    entry.record->addModifyMember(QStringLiteral("attachable_type"), entry.parentType);
    entry.record->addModifyMember(QStringLiteral("created_at"), entry.created);
    entry.record->addModifyMember(QStringLiteral("update_at"), entry.updated);
  }
}

// Goes through nested records and record lists depth first. A record without h_id gets no entry,
// but its nested records are still visited. The entries hold plain pointers, so all these records
// must still exist when restore runs.
void DefaultsSnapshot::capture(CHIntent &record) {
  bool ok = false;
  if (record.hasMember(QStringLiteral("h_id")))
    m_entries.push_back(Entry{&record, record.getqlonglongMember(QStringLiteral("h_id"), ok),
                              record.getqlonglongMember(QStringLiteral("attachable_id"), ok),
                              record.getStringMember(QStringLiteral("attachable_type"), ok),
                              record.getStringMember(QStringLiteral("created_at"), ok),
                              record.getStringMember(QStringLiteral("update_at"), ok)});
  for (const QString &name : record.getMemberList()) {
    const int kind = record.type(name);
    if (kind == CHIntent::m_hsharedptr_id) {
      const HSharedPtr nested = record.getHIntentMember(name, ok);
      if (!nested.isNull()) capture(*nested);
    } else if (kind == CHIntent::m_hintentlist_id) {
      for (const HSharedPtr &element : record.getHIntentListMember(name, ok))
        if (!element.isNull()) capture(*element);
    }
  }
}

}  // namespace vantis::store
