#include "CHIntentStoreSupport.h"

#include <QDateTime>
#include <QLocale>
#include <cstdio>

#include "CDBStatement.h"
#include "CHIntent.h"

namespace vantis::store {

const QString kSeparator = QStringLiteral("_h_");
const QString kListSeparator = QStringLiteral("|$|");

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

QString quoted(const QString &name) {
  return QLatin1Char('"') + name + QLatin1Char('"');
}

bool refuseName(const QString &what, const QString &name) {
  std::printf("Store refused %s \"%s\": only letters, digits and _ are allowed\n", what.toUtf8().constData(),
              name.toUtf8().constData());
  return false;
}

bool splitColumnName(const QString &column, QString &member, QString &kind) {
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
  for (int at = first; at >= 0; at = text.indexOf(kSeparator, at + 1)) {
    const QString candidate = text.mid(at + kSeparator.size());
    if (record != nullptr && record->hasMember(candidate)) {
      className = text.left(at);
      member = candidate;
      return true;
    }
  }
  className = text.left(first);
  member = text.mid(first + kSeparator.size());
  return true;
}

QString timeStamp() {
  return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

bool bindAll(CDBStatement &statement, const QVariantList &values) {
  for (int i = 0; i < values.size(); ++i) {
    const QVariant &value = values.at(i);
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

}  // namespace vantis::store
