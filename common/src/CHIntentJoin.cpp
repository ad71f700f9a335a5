// Joined queries: one SELECT over the tables of several active-record
// classes, each result row turned into a plain record that carries the
// selected values under their member names or aliases, with selected
// nested records and record lists filled from the link tables.
//
// Every name in the statement is a registered class, one of its members or
// an alias made of [A-Za-z0-9_], always quoted; values of the condition are
// string literals. Result columns are decoded by their position in the
// select list, never by splitting their names.
#include <cstdio>
#include <memory>
#include <vector>

#include "CConditionParser.h"
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentStoreSupport.h"

namespace store = vantis::store;

namespace {

const QString kKeyColumn = QStringLiteral("h_id_h_LONGLONG");

// The table and column that a member item "<class>.<member>" names; the
// column is "*" for the all-members form.
struct ColumnReference {
  QString table;
  QString member;
  QString column;
  QString text() const {
    return store::quoted(table) + QLatin1Char('.') +
           (column == QLatin1String("*") ? column : store::quoted(column));
  }
};

bool resolveItem(const QString &item, ColumnReference &reference) {
  const QStringList parts = item.split(QLatin1Char('.'));
  if (parts.size() != 2) return false;
  const QSharedPointer<CHIntent> prototype = CHIntent::getRegisteredClass(parts.at(0).trimmed());
  const QByteArray className = parts.at(0).toUtf8();
  if (prototype.isNull()) {
    std::printf("Class %s not registered or doesn't exist\n", className.constData());
    return false;
  }
  if (!prototype->isActiveRecord()) {
    std::printf("Class %s is not an active record enabled class\n", className.constData());
    return false;
  }
  if (!store::isStoreName(prototype->getName()))
    return store::refuseName(QStringLiteral("class name"), parts.at(0));
  reference.table = prototype->getName();
  reference.member = parts.at(1).trimmed();
  reference.column = reference.member == QLatin1String("*") || !store::isStoreName(reference.member)
                         ? reference.member
                         : prototype->makeColumnName(reference.member, nullptr);
  if (reference.column.isEmpty() || !store::isStoreName(reference.column)) {
    if (reference.member == QLatin1String("*")) return true;
    std::printf("Variable %s not found in class %s\n", parts.at(1).toUtf8().constData(),
                className.constData());
    return false;
  }
  return true;
}

// One column of the result: where its value goes and how it is read.
struct ResultColumn {
  QString table;
  QString name;     // alias or member name in the result record
  QString kind;     // kind word of the member
  QString ownName;  // the member's name in its class (nested records)
  bool addedKey;    // a key the caller did not select
};

struct NestedMember {
  QString name;
  QString table;
  QString ownName;
};

// Expands the all-members items in place; false when an item cannot be used.
bool expandItems(QStringList &items) {
  for (int i = 0; i < items.size(); ++i) {
    items[i].remove(QLatin1Char(' '));
    const QString &item = items.at(i);
    const int dot = item.indexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString member = item.mid(dot + 1).section(QLatin1Char('('), 0, 0);
    if (member != QLatin1String("*")) continue;
    // "*" with an alias names no single column.
    if (item.contains(QLatin1Char('('))) return false;
    const QString className = item.left(dot);
    items.removeAt(i);
    if (!CHIntent::addAllElements(className, items)) return false;
    i = -1;
  }
  return true;
}

}  // namespace

QString CHIntent::createTabledotVariable(const QString &item) {
  ColumnReference reference;
  return resolveItem(item, reference) ? reference.text() : QString();
}

bool CHIntent::addAllElements(const QString &className, QStringList &items) {
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull()) {
    std::printf("Class %s not registered or doesn't exist\n", className.toUtf8().constData());
    return false;
  }
  if (!prototype->isActiveRecord()) {
    std::printf("Class %s is not an active record enabled class\n", className.toUtf8().constData());
    return false;
  }
  for (const QString &member : prototype->getMemberList()) items << className + QLatin1Char('.') + member;
  return true;
}

namespace {

// The select list and its result columns; false when an item cannot be used.
bool buildSelectList(const QStringList &items, QStringList &selected, QStringList &tables,
                     std::vector<ResultColumn> &columns) {
  QStringList keysToAdd;
  for (QString item : items) {
    QString alias;
    ColumnReference reference;
    if (item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'))) {
      item.remove(QLatin1Char(')'));
      alias = item.mid(item.indexOf(QLatin1Char('(')) + 1).section(QLatin1Char('('), 0, 0);
      if (!resolveItem(item.left(item.indexOf(QLatin1Char('('))), reference)) return false;
    } else {
      if (!resolveItem(item, reference)) return false;
      alias = reference.member;
    }
    if (alias.isEmpty() || reference.column == QLatin1String("*")) return false;
    if (!store::isStoreName(alias)) return store::refuseName(QStringLiteral("alias"), alias);
    QString member;
    QString kind;
    store::splitColumnName(reference.column, member, kind);
    if (kind.contains(QLatin1String("HINTENT"))) kind += QStringLiteral("_orig_") + member;
    const QString resultName = reference.table + QStringLiteral("___") + alias + store::kSeparator + kind;
    selected << reference.text() + QStringLiteral(" AS ") + store::quoted(resultName);
    columns.push_back(
        ResultColumn{reference.table, alias, kind.section(QStringLiteral("_orig_"), 0, 0), member, false});
    if (!tables.contains(reference.table)) {
      tables << reference.table;
      keysToAdd << reference.table;
    }
    if (reference.column == kKeyColumn) keysToAdd.removeAll(reference.table);
  }
  for (const QString &table : keysToAdd) {
    selected << store::quoted(table) + QLatin1Char('.') + store::quoted(kKeyColumn) + QStringLiteral(" AS ") +
                    store::quoted(table + QStringLiteral("___") + kKeyColumn);
    columns.push_back(ResultColumn{table, QStringLiteral("h_id"), QStringLiteral("LONGLONG"),
                                   QStringLiteral("h_id"), true});
  }
  return true;
}

// One result row as a plain record; nested members are noted for the links.
void readRow(const CDBStatement &row, const std::vector<ResultColumn> &columns, CHIntent &record,
             QHash<QString, int> &keys, std::vector<NestedMember> &nested) {
  for (int i = 0; i < row.numColumns() && i < static_cast<int>(columns.size()); ++i) {
    const ResultColumn &column = columns.at(static_cast<std::size_t>(i));
    const int kind = CHIntent::stringToType(column.kind);
    bool ok = false;
    // The row's record of each class, for the look-up of its nested records.
    if (kind == QMetaType::LongLong && column.ownName == QLatin1String("h_id") && keys.contains(column.table))
      keys[column.table] = static_cast<int>(row.getInt64(i, ok));
    if (column.addedKey) continue;
    if (kind == CHIntent::m_hsharedptr_id) {
      const std::unique_ptr<CHIntent> made(CHIntent::factory(row.getText(i, ok), true));
      record.addModifyMember(column.name, made.get(), false);
      nested.push_back(NestedMember{column.name, column.table, column.ownName});
    } else if (kind == CHIntent::m_hintentlist_id) {
      record.addModifyMember(column.name, HIntentList(), false);
      nested.push_back(NestedMember{column.name, column.table, column.ownName});
    } else {
      store::setFromColumn(record, column.name, column.kind, row, i);
    }
  }
}

// Fills the noted nested members of a result record from the link tables.
bool fillNested(CHIntent &record, CHIntent::DBConnectionPtr &connection,
                const std::vector<NestedMember> &nested, const QHash<QString, int> &keys) {
  for (const NestedMember &member : nested) {
    const QSharedPointer<CHIntent> prototype = CHIntent::getRegisteredClass(member.table);
    if (prototype.isNull()) return false;
    const CHIntent::LinkMap links = prototype->getChildsFromPolymorphic(
        connection, member.ownName, member.table, keys.value(member.table));
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
      QString childClass;
      QString childMember;
      store::splitLinkText(it.value(), prototype.data(), childClass, childMember);
      const std::unique_ptr<CHIntent> child(CHIntent::factory(childClass, false));
      if (!child) return false;
      child->addModifyMember(QStringLiteral("h_id"), static_cast<long long>(it.key()));
      if (child->update_internal(connection, false, false) <= 0) continue;
      if (record.type(member.name) == CHIntent::m_hsharedptr_id)
        record.addModifyMember(member.name, child.get(), false);
      else
        record.append(member.name, child.get(), false);
    }
  }
  return true;
}

}  // namespace

HIntentList CHIntent::join(QStringList items, bool &ok, const QString &condition, const QString &groupBy,
                           bool distinct, int offset, int limit) {
  ok = false;
  if (items.isEmpty()) return HIntentList();
  QString parsed;
  if (!condition.isEmpty()) {
    parsed = CConditionParser(condition).start();
    if (parsed.isEmpty()) return HIntentList();
  }
  QStringList selected;
  QStringList tables;
  std::vector<ResultColumn> columns;
  if (!expandItems(items) || !buildSelectList(items, selected, tables, columns)) return HIntentList();

  QStringList conditionTables;
  QString where;
  if (!parsed.isEmpty()) {
    where = store::conditionText(parsed, [&](const QString &item) {
      ColumnReference reference;
      if (!resolveItem(item, reference) || reference.column == QLatin1String("*")) return QString();
      if (!tables.contains(reference.table) && !conditionTables.contains(reference.table))
        conditionTables << reference.table;
      return reference.text();
    });
    if (where.isEmpty()) return HIntentList();
  }
  QStringList from;
  for (const QString &table : tables + conditionTables) from << store::quoted(table);
  QString sql = QStringLiteral("SELECT ") + QLatin1String(distinct ? "DISTINCT " : "") +
                selected.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + from.join(QLatin1Char(','));
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
  if (!groupBy.isEmpty()) {
    const QString group = createTabledotVariable(groupBy);
    if (group.isEmpty()) return HIntentList();
    sql += QStringLiteral(" GROUP BY ") + group;
  }
  if (limit != -1)
    sql += offset == 0 ? QStringLiteral(" LIMIT %1").arg(limit)
                       : QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);

  HIntentList results;
  bool complete = false;
  DBConnectionPtr connection = CDBConnectionPool::getInstance().popDBConnection();
  {
    CDBScopedStatement statement(*connection, sql);
    if (statement && !statement->execute()) {
      statement->printStatusMsg(QString(QLatin1String("")));
    } else if (statement) {
      complete = true;
      for (bool row = statement->numColumns() > 0; row && complete; row = statement->nextRow()) {
        HSharedPtr record(factory(QStringLiteral("CHIntent"), true));
        QHash<QString, int> keys;
        for (const QString &table : tables) keys.insert(table, 0);
        std::vector<NestedMember> nested;
        readRow(*statement.get(), columns, *record, keys, nested);
        complete = fillNested(*record, connection, nested, keys);
        results << record;
      }
    }
  }
  CDBConnectionPool::getInstance().pushDBConnection(connection, false);
  if (!complete) return HIntentList();
  ok = true;
  return results;
}
