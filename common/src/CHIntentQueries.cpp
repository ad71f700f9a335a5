// Finding stored records: the query builders and the finding operations.
//
// A search selects the key column of the matching rows, then loads each key
// into a new record of the class on the same connection. No outside text
// changes what a query does: a member named by a caller must be a member of
// the record (its column is then quoted), an operator comes from the
// condition parser's fixed set, and a value becomes a string literal with
// its quotes doubled.
#include <memory>

#include "CConditionParser.h"
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentStoreSupport.h"

namespace store = vantis::store;

namespace {

// The key column as it appears in query text, already in double quotes: the member h_id, the
// separator _h_ and the kind LONGLONG. It must not go through store::quoted again.
const QString kKeyColumn = QStringLiteral("\"h_id_h_LONGLONG\"");
const QString kRowIdMember = QStringLiteral("h_id");
const QString kListSeparator = QStringLiteral("|$|");

// Both forms begin with a space because callers append them straight after the sort order. The
// two-number form puts the offset first: paging(20, 10) gives " LIMIT 20 , 10", which skips 20
// rows and returns up to 10.
QString paging(int offset, int limit) {
  return offset != 0 ? QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit)
                     : QStringLiteral(" LIMIT %1 ").arg(limit);
}

// The quoted column of a member of the record, or empty text.
QString columnOf(const CHIntent &record, const QString &member) {
  // Callers read empty text as "no such column", and each decides what follows: the sort order
  // falls back to the key, a key list drops the pair, and a condition gives up the whole search.
  if (!store::isStoreName(member)) return QString();
  const QString column = record.makeColumnName(member, nullptr);
  return column.isEmpty() ? QString() : store::quoted(column);
}

// The text ends in WHERE, so the caller has to add at least one comparison. The table name must
// have passed isStoreName before, because store::quoted only puts quotes around it. The two parent
// columns are for removals, which need them to find the parent's link row.
QString selectHead(const CHIntent &record, bool withParentColumns) {
  QString head = QStringLiteral("SELECT ") + kKeyColumn;
  if (withParentColumns) head += QStringLiteral(",\"attachable_type_h_STRING\",\"attachable_id_h_LONGLONG\"");
  return head + QStringLiteral(" FROM ") + store::quoted(record.getName()) + QStringLiteral(" WHERE ");
}

// Splits a comparison of the parser's output into exactly three parts at the
// first two separators: a value may itself hold the separator.
bool splitComparison(const QString &piece, QString &left, QString &op, QString &right) {
  // For name|$|=|$|"a|$|b" first is 4 and second is 8, so left is name, op is the single character
  // at 7, and right is everything from 11 on, "a|$|b", with its inner separator untouched.
  const int first = piece.indexOf(kListSeparator);
  const int second = first < 0 ? -1 : piece.indexOf(kListSeparator, first + kListSeparator.size());
  if (second < 0) return false;
  left = piece.left(first);
  op = piece.mid(first + kListSeparator.size(), second - first - kListSeparator.size());
  right = piece.mid(second + kListSeparator.size());
  return true;
}

// A value of the parser's output ("..." with spaces as %20) as a literal:
// the text between the first and the last double quote.
QString valueLiteral(const QString &right) {
  // For "left%20side" with its quotes, last is 12, so the 11 characters between the quotes are
  // kept and the result is 'left side'. With no closing quote last is 0, and all the text after
  // the opening quote is taken.
  const int last = right.lastIndexOf(QLatin1Char('"'));
  QString value = last > 0 ? right.mid(1, last - 1) : right.mid(1);
  value.replace(QLatin1String("%20"), QLatin1String(" "));
  return store::literal(value);
}

CDBConnectionPool &pool() {
  return CDBConnectionPool::getInstance();
}

}  // namespace

namespace vantis::store {

// The WHERE text of a parsed condition: resolve turns a member name of the
// condition into its quoted column (empty when it is none). Empty text when
// any name cannot be resolved.
QString conditionText(const QString &parsed, const std::function<QString(const QString &)> &resolve) {
  // Splitting at spaces works only because the parser writes the spaces inside values as %20. As
  // an example, h_id|$|=|$|"7" becomes "h_id_h_LONGLONG" = '7'.
  QString text;
  for (const QString &piece : parsed.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (piece == QLatin1String("AND") || piece == QLatin1String("OR") || piece == QLatin1String("(") ||
        piece == QLatin1String(")")) {
      text += QLatin1Char(' ') + piece + QLatin1Char(' ');
      continue;
    }
    QString left;
    QString op;
    QString right;
    if (!splitComparison(piece, left, op, right)) return QString();
    const QString leftColumn = resolve(left);
    // A right side that opens with a double quote is a value; anything else is taken as a member
    // name, so a condition can compare two columns of the same row.
    const QString rightSide = right.startsWith(QLatin1Char('"')) ? valueLiteral(right) : resolve(right);
    // Dropping just the unresolved comparison would change which rows match, so the whole text is
    // given up and the caller builds no query.
    if (leftColumn.isEmpty() || rightSide.isEmpty()) return QString();
    text += leftColumn + QLatin1Char(' ') + op + QLatin1Char(' ') + rightSide;
  }
  return text;
}

}  // namespace vantis::store

// ---- Query texts ----

QString CHIntent::sortOrderString(const QString &orderBy, bool ascending) const {
  // An empty orderBy means the key. An unknown member falls back to the key too, so a bad sort
  // name changes the order of the rows but never stops the search.
  QString column = columnOf(*this, orderBy.isEmpty() ? kRowIdMember : orderBy);
  if (column.isEmpty()) column = kKeyColumn;
  return QStringLiteral(" ORDER BY %1 %2").arg(column, QLatin1String(ascending ? "ASC" : "DESC"));
}

QString CHIntent::makeSearchQuery(const QString &key, const QString &value, int offset, int limit,
                                  const QString &orderBy, bool ascending, bool withParentColumns) const {
  const QString column = columnOf(*this, key);
  if (column.isEmpty() || !store::isStoreName(m_name)) return QString();
  // The value is joined with + and not through arg(), so a %1 inside it stays plain text. The sort
  // order and the paging bring their own leading spaces.
  return selectHead(*this, withParentColumns) + column + QStringLiteral(" = ") + store::literal(value) +
         sortOrderString(orderBy, ascending) + paging(offset, limit);
}

QString CHIntent::makeSearchQuery(const QStringList &keys, const QStringList &values, int offset, int limit,
                                  const QString &orderBy, bool ascending, bool withParentColumns) const {
  // The lists are matched by position, so different lengths give no query at all.
  if (keys.isEmpty() || keys.size() != values.size() || !store::isStoreName(m_name)) return QString();
  QStringList comparisons;
  for (int i = 0; i < keys.size(); ++i) {
    const QString column = columnOf(*this, keys.at(i));
    // A pair with an unknown member or an empty value adds no comparison: keys a and b with values
    // "1" and "" search by a alone.
    if (column.isEmpty() || values.at(i).isEmpty()) continue;
    comparisons << column + QStringLiteral(" = ") + store::literal(values.at(i));
  }
  // No usable pair: no search, rather than one without a WHERE part.
  if (comparisons.isEmpty()) return QString();
  return selectHead(*this, withParentColumns) + comparisons.join(QStringLiteral(" AND ")) +
         sortOrderString(orderBy, ascending) + paging(offset, limit);
}

QString CHIntent::makeConditionSearchQuery(const QString &condition, int offset, int limit,
                                           const QString &orderBy, bool ascending) const {
  if (condition.isEmpty() || !store::isStoreName(m_name)) return QString();
  const QString parsed = CConditionParser(condition).start();
  if (parsed.isEmpty()) return QString();
  // Names in the condition go through columnOf like any other key, so they must be members of this
  // record.
  const QString where =
      store::conditionText(parsed, [this](const QString &member) { return columnOf(*this, member); });
  if (where.isEmpty()) return QString();
  return selectHead(*this, false) + where + sortOrderString(orderBy, ascending) + paging(offset, limit);
}

// ---- Running queries ----

namespace {

// Runs a query on a pooled connection: onRan(statement, connection) when it
// ran (ok true), the status line when it failed (ok false).
template <typename OnRan>
void runQuery(const QString &query, bool &ok, OnRan onRan) {
  // Set first, so that ok stays false when the statement cannot be made or does not run. It turns
  // true just before onRan, which may still set it back to false through the caller's own
  // reference.
  ok = false;
  CHIntent::DBConnectionPtr connection = pool().popDBConnection();
  {
    // The inner block ends the statement before its connection goes back to the pool, where
    // another user could take it.
    CDBScopedStatement statement(*connection, query);
    if (statement && !statement->execute()) {
      statement->printStatusMsg(QString(QLatin1String("")));
    } else if (statement) {
      ok = true;
      onRan(*statement.get(), connection);
    }
  }
  pool().pushDBConnection(connection, false);
}

}  // namespace

// Fills the record it is given and returns that same record, or null. Null with ok true means the
// query ran and matched nothing; null with ok false means the query or the reading of the key
// failed.
HSharedPtr CHIntent::find_internal(HSharedPtr record, const QString &query, bool &ok) {
  ok = false;
  if (record.isNull()) return HSharedPtr();
  HSharedPtr result;
  runQuery(query, ok, [&](CDBStatement &statement, DBConnectionPtr &connection) {
    // A column count of zero after execute stands for "no row", here and in the other finding
    // operations.
    if (statement.numColumns() == 0) return;
    // This writes the same ok that runQuery has just set to true, so an unreadable key is reported
    // as a failure.
    const int rowId = statement.getInt(0, ok);
    if (!ok) return;
    // The key has to be in place before update_internal, which loads the stored row into the
    // record over the connection that is still running the search.
    record->addModifyMember(kRowIdMember, static_cast<long long>(rowId));
    record->update_internal(connection, false, false);
    result = record;
  });
  return result;
}

HIntentList CHIntent::find_internal(const QString &query, const QString &className, bool &ok) {
  HIntentList records;
  runQuery(query, ok, [&](CDBStatement &statement, DBConnectionPtr &connection) {
    // The first row is already there after execute, so it is handled before nextRow is called.
    for (bool row = statement.numColumns() > 0; row; row = statement.nextRow()) {
      bool read = false;
      const int rowId = statement.getInt(0, read);
      // A row whose key cannot be read, or whose class gives no record, is left out of the list
      // while ok stays true.
      HSharedPtr record(read ? factory(className, false) : nullptr);
      if (record.isNull()) continue;
      record->addModifyMember(kRowIdMember, static_cast<long long>(rowId));
      record->update_internal(connection, false, false);
      records << record;
    }
  });
  return records;
}

// Looks only at whether a row came back and loads no record. The result means something only when
// ok is true.
bool CHIntent::isPresent_internal(const QString &query, bool &ok) {
  bool present = false;
  runQuery(query, ok,
           [&present](CDBStatement &statement, DBConnectionPtr &) { present = statement.numColumns() > 0; });
  return present;
}

// ---- Finding ----

namespace {

// A new record of a registered class, or null.
HSharedPtr newRecord(const QString &className) {
  // The class is checked before factory is called, so an unregistered name ends here as null.
  return CHIntent::isClassRegistered(className) ? HSharedPtr(CHIntent::factory(className, false))
                                                : HSharedPtr();
}

// An empty query is how the query builders say "refused"; it is stopped here with ok false and
// never reaches a connection.
HSharedPtr findOneBy(const HSharedPtr &record, const QString &query, bool &ok) {
  ok = false;
  if (record.isNull() || query.isEmpty()) return HSharedPtr();
  return CHIntent::find_internal(record, query, ok);
}

HIntentList findBy(const QString &className, const QString &query, bool &ok) {
  ok = false;
  if (query.isEmpty()) return HIntentList();
  return CHIntent::find_internal(query, className, ok);
}

}  // namespace

HSharedPtr CHIntent::findOne(const QString &className, bool &ok, const QString &key, const QString &value) {
  ok = false;
  // The new record serves twice: it builds the query from its own members, and it is then filled
  // with the row that was found.
  const HSharedPtr record = key.isEmpty() || value.isEmpty() ? HSharedPtr() : newRecord(className);
  if (record.isNull()) return HSharedPtr();
  // Limit 1 with the key ascending makes the choice definite: of several matches, the one with the
  // lowest h_id is returned.
  return findOneBy(record, record->makeSearchQuery(key, value, 0, 1, kRowIdMember, true, false), ok);
}

HSharedPtr CHIntent::findOne(const QString &className, bool &ok, const QString &condition) {
  ok = false;
  const HSharedPtr record = condition.isEmpty() ? HSharedPtr() : newRecord(className);
  if (record.isNull()) return HSharedPtr();
  return findOneBy(record, record->makeConditionSearchQuery(condition, 0, 1, kRowIdMember, true), ok);
}

HSharedPtr CHIntent::findOne(const QString &className, bool &ok, const QStringList &keys,
                             const QStringList &values) {
  ok = false;
  const HSharedPtr record = keys.isEmpty() || values.isEmpty() ? HSharedPtr() : newRecord(className);
  if (record.isNull()) return HSharedPtr();
  return findOneBy(record, record->makeSearchQuery(keys, values, 0, 1, kRowIdMember, true, false), ok);
}

HIntentList CHIntent::find(const QString &className, bool &ok, const QString &key, const QString &value,
                           int offset, int limit, const QString &orderBy, bool ascending) {
  ok = false;
  // The registered record is used only to build the query. The results are new records that
  // find_internal makes for each row, so the registered one is not filled.
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || key.isEmpty() || value.isEmpty()) return HIntentList();
  return findBy(className, prototype->makeSearchQuery(key, value, offset, limit, orderBy, ascending, false),
                ok);
}

HIntentList CHIntent::find(const QString &className, bool &ok, const QStringList &keys,
                           const QStringList &values, int offset, int limit, const QString &orderBy,
                           bool ascending) {
  ok = false;
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || keys.isEmpty() || values.isEmpty()) return HIntentList();
  return findBy(className, prototype->makeSearchQuery(keys, values, offset, limit, orderBy, ascending, false),
                ok);
}

HIntentList CHIntent::find(const QString &className, bool &ok, const QString &condition, int offset,
                           int limit, const QString &orderBy, bool ascending) {
  ok = false;
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || condition.isEmpty()) return HIntentList();
  return findBy(className, prototype->makeConditionSearchQuery(condition, offset, limit, orderBy, ascending),
                ok);
}

HIntentList CHIntent::all(const QString &className, bool &ok, int offset, int limit, const QString &orderBy,
                          bool ascending) {
  ok = false;
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || !store::isStoreName(className)) return HIntentList();
  // There is no WHERE part here, so selectHead does not fit, and className itself names the table.
  const QString head =
      QStringLiteral("SELECT %1 FROM %2 %3")
          .arg(kKeyColumn, store::quoted(className), prototype->sortOrderString(orderBy, ascending));
  const QString query = offset != 0 ? head + QStringLiteral(" LIMIT %1, %2").arg(offset).arg(limit)
                                    : head + QStringLiteral(" LIMIT %1").arg(limit);
  return find_internal(query, className, ok);
}

HSharedPtr CHIntent::findFirst(const QString &className, bool &ok) {
  // Sorted by h_id ascending, so the first element has the lowest key. With no rows the result is
  // null, and ok still tells whether the query ran.
  const HIntentList records = all(className, ok, 0, 9999, kRowIdMember, true);
  return records.isEmpty() ? HSharedPtr() : records.first();
}

bool CHIntent::isPresent(const QString &className, bool &ok, const QString &key, const QString &value) {
  ok = false;
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || key.isEmpty() || value.isEmpty()) return false;
  // One row is enough to answer the question, hence the limit of 1.
  const QString query = prototype->makeSearchQuery(key, value, 0, 1, kRowIdMember, true, false);
  return !query.isEmpty() && isPresent_internal(query, ok);
}

bool CHIntent::isPresent(const QString &className, bool &ok, const QStringList &keys,
                         const QStringList &values) {
  ok = false;
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || keys.isEmpty() || values.isEmpty()) return false;
  const QString query = prototype->makeSearchQuery(keys, values, 0, 1, kRowIdMember, true, false);
  return !query.isEmpty() && isPresent_internal(query, ok);
}

// Returns -1 for an unknown class, a query that did not run or a count that could not be read, so
// 0 always means an empty table.
int CHIntent::recordCount(const QString &className) {
  if (className.isEmpty() || getRegisteredClass(className).isNull() || !store::isStoreName(className))
    return -1;
  int count = -1;
  bool ran = false;
  runQuery(QStringLiteral("SELECT Count(*) FROM %1").arg(store::quoted(className)), ran,
           [&count](CDBStatement &statement, DBConnectionPtr &) {
             bool ok = false;
             // ok is local to this step and starts false, so a result without exactly one column
             // also ends as -1.
             if (statement.numColumns() == 1) count = statement.getInt(0, ok);
             if (!ok) count = -1;
           });
  return count;
}
