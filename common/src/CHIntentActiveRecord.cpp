// The record type's store: tables of the active-record classes, saving,
// updating and loading records with their nested records, and the link
// rows that tie a stored record to its nested records.
//
// Every top-level save or update runs in one transaction on one pooled
// connection, however deep the nesting; a failure anywhere rolls the whole
// of it back and leaves the records in memory as they were before.
#include <sqlite3.h>

#include <QMultiMap>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentStoreSupport.h"

namespace store = vantis::store;

namespace {

// The value -1 under this member means "not stored yet". save and update branch on it, so a fresh
// record has to carry -1 or lack the value.
const QString kRowIdMember = QStringLiteral("h_id");
// Already quoted and already carrying its kind, so it is spliced into SQL as it stands. It has to
// match what makeColumnName builds for h_id as a LongLong; if the separator or the kind name
// changed there, lookups by row id would miss the column.
const QString kRowIdColumn = QStringLiteral("\"h_id_h_LONGLONG\"");
const QString kParentIdMember = QStringLiteral("attachable_id");
const QString kParentTypeMember = QStringLiteral("attachable_type");
const QString kCreatedMember = QStringLiteral("created_at");
// Column names are built from this spelling. Changing it would make existing tables look as if
// they lacked the column, and migrationCheck would add a second one.
const QString kUpdatedMember = QStringLiteral("update_at");

// Takes the bare class name, since the suffix has to go inside the quotes: class Foo has its links
// in Foo_polymorphic. The table belongs to the parent's class, not the child's.
QString linkTable(const QString &table) {
  return store::quoted(table + QStringLiteral("_polymorphic"));
}

// The index is the member's position in the member list, not its position among the written
// columns. Both passes over the members, building the SQL and binding, have to use the same list,
// or values land in the wrong columns.
QString parameterName(int index) {
  return QStringLiteral(":p%1").arg(index);
}

// Folds "no such member" and "not stored" into one answer, -1. Callers that must tell them apart,
// such as save, test hasMember first.
int rowIdOf(const CHIntent &record) {
  bool ok = false;
  const int id = record.getintMember(kRowIdMember, ok);
  return ok ? id : -1;
}

CDBConnectionPool &pool() {
  return CDBConnectionPool::getInstance();
}

// One top-level save or update owns its transaction; its failure rolls the
// transaction back and puts the records in memory back as they were. A
// nested write runs inside its parent's transaction and leaves both to it.
class WriteScope {
 public:
  // Has to be built before the write changes a first member, because the snapshot for a later
  // restore is taken here. Row ids, parent fields and time stamps set afterwards are then undone
  // on failure.
  WriteScope(CHIntent &record, CHIntent::DBConnectionPtr &connection, bool topLevel)
      : m_record(record), m_connection(connection), m_topLevel(topLevel) {
    if (topLevel) m_before.emplace(record);
  }
  // SQLite refuses a BEGIN inside an open transaction, so a nested scope reports success without
  // running anything.
  bool begin() { return !m_topLevel || m_record.sqlTransaction(m_connection, true); }
  bool commit() { return !m_topLevel || m_record.sqlTransaction(m_connection, false); }
  // Returns 0, the failure result of save_internal and update_internal, so they can end with
  // "return fail()". In a nested scope that 0 just travels up through the callers until the
  // top-level scope fails in turn and undoes the whole write.
  int fail() const {
    if (m_topLevel) {
      m_record.rollBack(m_connection);
      m_before->restore();
    }
    return 0;
  }

 private:
  CHIntent &m_record;
  CHIntent::DBConnectionPtr &m_connection;
  const bool m_topLevel;
  // Filled and read under the same m_topLevel test, which is why fail can dereference it without
  // checking.
  std::optional<store::DefaultsSnapshot> m_before;  // top level only
};

// Every name that a statement of this record would splice in, checked.
bool hasStoreNames(const CHIntent &record) {
  // Table and column names cannot be bound as parameters, so they end up as text in the SQL. This
  // check has to come before any statement is built from them.
  if (!store::isStoreName(record.getName()))
    return store::refuseName(QStringLiteral("class name"), record.getName());
  for (const QString &name : record.getMemberList())
    if (!store::isStoreName(name)) return store::refuseName(QStringLiteral("member name"), name);
  return true;
}

// Turns a list member into the one text that its TEXT column holds. An empty list and a kind that
// is not handled here both give an empty string, so callers test the kind first, as bindValue does
// with isListType.
QString joinedText(const QVariant &value) {
  QStringList pieces;
  const int kind = value.userType();
  if (kind == QMetaType::QStringList) {
    pieces = value.toStringList();
  } else if (kind == CHIntent::m_intlist_id) {
    for (const long long element : value.value<IntList>()) pieces << QString::number(element);
  } else if (kind == CHIntent::m_doublelist_id) {
    // The shortest form that reads back as the same value; identical to the
    // six-digit form for every value that form already keeps exactly.
    for (const double element : value.value<DoubleList>())
      pieces << (std::isfinite(element) ? CHIntent::formatDouble(element) : QString::number(element, 'g', 6));
  } else if (kind == CHIntent::m_boollist_id) {
    // List elements are written as digits, so {true, false, true} becomes the pieces 1, 0, 1. A
    // single bool is stored differently, as the words TRUE or FALSE; see bindValue.
    for (const bool element : value.value<BoolList>()) pieces << QLatin1String(element ? "1" : "0");
  }
  return pieces.join(store::kListSeparator);
}

}  // namespace

// ---- Kinds, column names and types ----

QString CHIntent::typeToString(int typeId) {
  // These names become the tail of column names in stored tables, so renaming one would cut
  // existing columns off from their members. A plain int has no entry: whole numbers have to be
  // held as LongLong.
  switch (typeId) {
    case QMetaType::Bool:
      return QStringLiteral("BOOL");
    case QMetaType::LongLong:
      return QStringLiteral("LONGLONG");
    case QMetaType::Double:
      return QStringLiteral("DOUBLE");
    case QMetaType::QString:
      return QStringLiteral("STRING");
    case QMetaType::QStringList:
      return QStringLiteral("STRINGLIST");
    default:
      break;
  }
  // The ids of these types are assigned when they are registered at run time, so they cannot be
  // case labels.
  if (typeId == m_hsharedptr_id) return QStringLiteral("HINTENT");
  if (typeId == m_hintentlist_id) return QStringLiteral("HINTENTLIST");
  if (typeId == m_intlist_id) return QStringLiteral("INTLIST");
  if (typeId == m_doublelist_id) return QStringLiteral("DOUBLELIST");
  if (typeId == m_boollist_id) return QStringLiteral("BOOLLIST");
  // The empty string marks a kind that cannot be stored. makeColumnName and makeColumnType pass it
  // on as an empty result, and table creation, saving and updating all fail on that.
  return QString();
}

// The reverse of typeToString, found by trying its output for each supported kind, so the two
// cannot drift apart. A kind added there also has to join this list. Case and outer blanks are
// ignored: " string " finds QString. An unknown name gives 0.
int CHIntent::stringToType(const QString &kindName) {
  // Must come first: the list below reads the registered ids, which have to be set by then.
  registerMetaTypes();
  const QString kind = kindName.trimmed().toUpper();
  for (const int typeId : {static_cast<int>(QMetaType::LongLong), static_cast<int>(QMetaType::Bool),
                           static_cast<int>(QMetaType::Double), static_cast<int>(QMetaType::QString),
                           static_cast<int>(QMetaType::QStringList), m_hsharedptr_id, m_hintentlist_id,
                           m_intlist_id, m_doublelist_id, m_boollist_id})
    if (kind == typeToString(typeId)) return typeId;
  return 0;
}

// Joins member and kind, so created_at holding a string gives created_at_h_STRING. The kind in the
// name is what loading uses to decode the column. Without a value the record's own is looked up;
// an unknown member or an unsupported kind gives an empty string.
QString CHIntent::makeColumnName(const QString &member, const QVariant *value) const {
  if (value == nullptr) value = pr_findMember(member);
  if (value == nullptr) return QString();
  const QString kind = typeToString(value->userType());
  return kind.isEmpty() ? QString() : member + store::kSeparator + kind;
}

QString CHIntent::makeColumnType(const QString &member, const QVariant *value) const {
  if (value == nullptr) value = pr_findMember(member);
  if (value == nullptr) return QString();
  const int kind = value->userType();
  QString sqlType;
  // As INTEGER PRIMARY KEY, h_id is SQLite's own row id, which is what lets save_internal read it
  // back with last_insert_rowid. AUTOINCREMENT keeps the id of a deleted row from being given out
  // again, so an old link cannot come to point at a new record.
  if (kind == QMetaType::LongLong)
    sqlType = member == kRowIdMember ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                     : QStringLiteral("INTEGER");
  else if (kind == QMetaType::Bool)
    sqlType = QStringLiteral("VARCHAR(6)");
  else if (kind == QMetaType::Double)
    sqlType = QStringLiteral("DOUBLE");
  else if (!typeToString(kind).isEmpty())
    sqlType = QStringLiteral("TEXT");
  else
    return QString();
  // The mark does double duty: migrationCheck later reads the NOT NULL flag from the table to see
  // which key members were already part of the key when their column was made.
  if (m_primaryKey.contains(member, Qt::CaseSensitive)) sqlType += QStringLiteral(" NOT NULL");
  return sqlType;
}

// ---- Single statements and transactions ----

bool CHIntent::executeStatement(DBConnectionPtr &connection, const QString &sql, bool rollBackOnFailure,
                                const QVariantList &values) {
  // Runs one statement that returns no rows. Values are bound in order to ?1, ?2 and so on. Code
  // inside a WriteScope passes false for rollBackOnFailure, because the scope does the rollback
  // itself; createNewTables passes true.
  if (connection.isNull() || sql.isEmpty()) return false;
  {
    // The inner block ends the statement before a rollback runs on the same connection.
    CDBScopedStatement statement(*connection, sql);
    if (!statement) return false;
    // A failed bind stays in the status and fails the execute.
    store::bindAll(*statement.get(), values);
    if (statement->execute()) return true;
    statement->printStatusMsg(m_name);
  }
  if (rollBackOnFailure) rollBack(connection);
  return false;
}

namespace {

// Shared by BEGIN, COMMIT and ROLLBACK. The record only supplies the name printed with an error.
bool runTransactionStatement(CHIntent &record, CHIntent::DBConnectionPtr &connection, const char *sql) {
  if (connection.isNull()) return false;
  CDBScopedStatement statement(*connection, QString::fromLatin1(sql));
  if (!statement) return false;
  if (statement->execute()) return true;
  statement->printStatusMsg(record.getName());
  return false;
}

}  // namespace

// The flag picks the end of the transaction: true opens it, false commits it. Undoing it is left
// to rollBack.
bool CHIntent::sqlTransaction(DBConnectionPtr &connection, bool begin) {
  return runTransactionStatement(*this, connection, begin ? "BEGIN" : "COMMIT");
}

bool CHIntent::rollBack(DBConnectionPtr &connection) {
  return runTransactionStatement(*this, connection, "ROLLBACK");
}

// ---- Tables ----

bool CHIntent::initializeDataBase() {
  // No registry means that no class was registered, so there is nothing to create and that counts
  // as success.
  if (mp_registeredClasses == nullptr) return true;
  // Sorted, so that every start creates and reports in the same order.
  QStringList names = mp_registeredClasses->keys();
  names.sort();
  // One failed class does not stop the others. Each createTable has its own transaction, so tables
  // made before or after the failure stay, and only the result tells that something went wrong.
  bool created = true;
  for (const QString &name : names) {
    const QSharedPointer<CHIntent> prototype = mp_registeredClasses->value(name);
    if (prototype.isNull() || !prototype->isActiveRecord()) continue;
    if (prototype->createTable()) continue;
    std::printf("Error creating table for class %s\n", name.toUtf8().constData());
    created = false;
  }
  return created;
}

namespace {

// The CREATE statements of a class that has no table yet; each failure
// rolls the caller's transaction back.
bool createNewTables(CHIntent &record, CHIntent::DBConnectionPtr &connection) {
  const QString table = store::quoted(record.getName());
  const QString links = linkTable(record.getName());
  QStringList columns;
  QStringList keyColumns;
  for (const QString &member : record.getMemberList()) {
    const QString column = record.makeColumnName(member, nullptr);
    const QString sqlType = record.makeColumnType(member, nullptr);
    // Both are empty for a member whose kind has no column form. Leaving out just that column
    // would give a table that later saves cannot write to, so the whole class fails.
    if (column.isEmpty() || sqlType.isEmpty()) {
      std::printf("%s Error :: member %s has no column kind\n", record.getName().toUtf8().constData(),
                  member.toUtf8().constData());
      record.rollBack(connection);
      return false;
    }
    // For example, a string member created_at becomes the column created_at_h_STRING of type TEXT.
    columns << store::quoted(column) + QLatin1Char(' ') + sqlType;
    if (record.getPrimaryKey().contains(member, Qt::CaseSensitive)) keyColumns << store::quoted(column);
  }
  QStringList statements;
  statements
      << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(QLatin1Char(',')));
  // The key members together form one unique index: with keys a and b, two rows may share a but
  // not both. Without a primary key there is no such index, since an empty column list would not
  // be valid SQL.
  if (!keyColumns.isEmpty())
    statements << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                      .arg(store::quoted(record.getName() + QStringLiteral("_index")), table,
                           keyColumns.join(QLatin1Char(',')));
  // One row per held child: the parent's row id, the child's row id and class, and the member that
  // holds it. The class is needed because row ids are unique only within one class's table.
  statements
      << QStringLiteral(
             "CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT "
             "NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
             .arg(links);
  // They follow the lookups made on the link table: by parent and member, by parent alone, and by
  // parent, child and class.
  const char *const indexes[][2] = {{"_index_ONE", "parent_id ,child_name"},
                                    {"_index_TWO", "parent_id "},
                                    {"_index_THREE", "parent_id ,child_id,child_type"}};
  // Index names share one namespace across an SQLite database, so they carry the class name in
  // front.
  for (const auto &index : indexes)
    statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( %3)")
                      .arg(store::quoted(record.getName() + QLatin1String(index[0])), links,
                           QLatin1String(index[1]));
  // Order matters, as an index can only be made once its table exists. The first failure ends the
  // run, and the rollback takes back the tables made before it.
  for (const QString &sql : statements)
    if (!record.executeStatement(connection, sql, true)) return false;
  return true;
}

}  // namespace

// Brings the class's tables up to date in one transaction, whether they are missing or just older
// than the class. Afterwards either the new layout is complete or the old one is unchanged.
bool CHIntent::createTable() {
  if (!hasStoreNames(*this)) return false;
  DBConnectionPtr connection = pool().popDBConnection();
  // On every failure the connection is dropped, not given back: closing it
  // ends whatever transaction is still open on it.
  if (connection.isNull() || !sqlTransaction(connection, true)) return false;
  // The result is 0 for no table yet, 1 for a failed change and 2 for a table that now fits. Only
  // 0 leads to creation; 2 goes straight to the commit.
  const int check = migrationCheck(connection);
  if (check == 1) {
    rollBack(connection);
    return false;
  }
  if (check == 0 && !createNewTables(*this, connection)) return false;
  if (!sqlTransaction(connection, false)) return false;
  pool().pushDBConnection(connection, false);
  return true;
}

// Compares the stored columns with the current members, adds what is missing and rebuilds the key
// index when the key has grown. It opens no transaction and rolls nothing back: the caller has to
// do both, since a result of 1 can come after some columns were already added.
int CHIntent::migrationCheck(DBConnectionPtr &connection) {
  if (connection.isNull() || !hasStoreNames(*this)) return 0;
  // Both lists start full and are struck off as columns are read. What remains is the work to do:
  // members without a column, and keys without a NOT NULL column.
  QStringList withoutColumn = getMemberList();
  QStringList keysWithoutConstraint = m_primaryKey;
  QStringList constrainedColumns;
  {
    // The block closes this query before the table and its index are altered below, so no read is
    // still open on the table.
    CDBScopedStatement info(*connection,
                            QStringLiteral("pragma table_info( %1 )").arg(store::quoted(m_name)));
    if (!info || !info->execute() || info->numColumns() == 0) return 0;
    const int nameColumn = store::columnIndex(*info.get(), QStringLiteral("name"));
    const int notNullColumn = store::columnIndex(*info.get(), QStringLiteral("notnull"));
    // execute already stands on the first row, so the row is read before nextRow is called.
    do {
      bool ok = false;
      const QString column = info->getText(nameColumn, ok);
      const bool notNull = info->getInt(notNullColumn, ok) != 0;
      QString member;
      QString kind;
      const bool hasKind = store::splitColumnName(column, member, kind);
      // removeOne is true only for a column whose member the record still has; columns of dropped
      // members stay in the table without a report. A member whose kind changed counts as present:
      // the mismatch is printed, but no column is added for the new kind.
      if (withoutColumn.removeOne(member) && hasKind && stringToType(kind) != type(member))
        std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                    m_name.toUtf8().constData(), member.toUtf8().constData(), kind.toUtf8().constData());
      if (notNull) {
        constrainedColumns << store::quoted(column);
        keysWithoutConstraint.removeAll(member);
      }
    } while (info->nextRow());
  }
  const QString table = store::quoted(m_name);
  for (const QString &member : withoutColumn) {
    const QString column = makeColumnName(member, nullptr);
    if (column.isEmpty()) return 1;
    // SQLite accepts a new NOT NULL column only with a default that is not null, and DEFAULT 0
    // meets that for key members. Rows stored earlier read 0 in the new column.
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                            .arg(table, store::quoted(column), makeColumnType(member, nullptr));
    if (!executeStatement(connection, sql, false)) return 1;
  }
  // The list dates from before the columns were added, so a key member added just now is still in
  // it and forces the index to be rebuilt. It is empty only when every key already had its
  // constraint.
  if (keysWithoutConstraint.isEmpty()) return 2;
  const QString index = store::quoted(m_name + QStringLiteral("_index"));
  // The old index has to go first, because the CREATE below says IF NOT EXISTS and would otherwise
  // leave the old column set in force.
  if (!executeStatement(connection, QStringLiteral("DROP INDEX IF EXISTS %1").arg(index), false)) return 1;
  QStringList indexColumns;
  for (const QString &key : keysWithoutConstraint)
    if (hasMember(key)) indexColumns << store::quoted(makeColumnName(key, nullptr));
  // Example: the key is a and b, and the table knows only a. Column b was added above, and the new
  // index covers b and then a. With b alone, two rows that differ only in a would clash.
  indexColumns << constrainedColumns;
  const QString sql = QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                          .arg(index, table, indexColumns.join(','));
  // Creating a unique index also fails when stored rows already share the same values in its
  // columns. The result is then 1, and createTable takes the added columns back too.
  return executeStatement(connection, sql, false) ? 2 : 1;
}

// Drops exactly the tables named, so a class's link table has to be listed separately. Each table
// is handled on its own, with no common transaction: a failure is remembered in the result, and
// the rest are still dropped.
bool CHIntent::dropTables(const QStringList &tables) {
  bool allDropped = true;
  for (const QString &table : tables) {
    if (!store::isStoreName(table)) {
      allDropped = store::refuseName(QStringLiteral("table name"), table);
      continue;
    }
    DBConnectionPtr connection = pool().popDBConnection();
    // Remembers past the inner block whether the statement could be prepared, since the statement
    // itself has ended when the connection is handed back.
    bool made = false;
    {
      CDBScopedStatement statement(*connection, QStringLiteral("DROP TABLE %1").arg(store::quoted(table)));
      made = static_cast<bool>(statement);
      if (!statement) {
        allDropped = false;
      } else if (!statement->execute()) {
        statement->printStatusMsg(table);
        allDropped = false;
      }
    }
    if (made) pool().pushDBConnection(connection, false);
  }
  return allDropped;
}

// Lists what the database holds, not what is registered: link tables appear as well, and so does
// SQLite's own sqlite_sequence once an AUTOINCREMENT table exists.
QStringList CHIntent::getTableList() {
  QStringList tables;
  DBConnectionPtr connection = pool().popDBConnection();
  {
    CDBScopedStatement statement(*connection,
                                 QStringLiteral("SELECT Name FROM sqlite_master WHERE type = ?1"));
    if (!statement) return tables;
    statement->bindString(1, QStringLiteral("table"));
    if (!statement->execute()) {
      statement->printStatusMsg(QStringLiteral("sqlite_master"));
    } else if (statement->numColumns() > 0) {
      const int column = store::columnIndex(*statement.get(), QStringLiteral("name"));
      do {
        bool ok = false;
        const QString name = statement->getText(column, ok);
        if (ok) tables << name;
      } while (statement->nextRow());
    }
  }
  pool().pushDBConnection(connection, false);
  return tables;
}

// ---- Checking a record against its prototype ----

bool CHIntent::checkActiveRecordCompliant() {
  // The registered prototype defines the columns of the table, so a record with other members
  // could not be written to it. Checking up front lets save and update refuse before a connection
  // is taken or a transaction begun.
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(m_name);
  const QByteArray name = m_name.toUtf8();
  if (prototype.isNull()) {
    std::printf("Save failed : class %s is not registered with CHIntent\n", name.constData());
    return false;
  }
  if (prototype->getName() != m_name) {
    std::printf("Save failed : Original class name %s is different from the registered class name %s\n",
                prototype->getName().toUtf8().constData(), name.constData());
    return false;
  }
  const QStringList expected = prototype->getMemberList();
  QStringList present = getMemberList();
  if (expected.isEmpty()) return present.isEmpty();
  // Comparing the counts first lets the loop below look in one direction only: with equal counts
  // and each expected name found and struck off, no extra name can be left over.
  if (expected.size() != present.size()) {
    std::printf(
        "Save failed : Original registered members list:\n %s \n Current saveing members list: \n %s \n",
        expected.join(QLatin1Char('\n')).toUtf8().constData(),
        present.join(QLatin1Char('\n')).toUtf8().constData());
    return false;
  }
  bool ok = false;
  for (const QString &member : expected) {
    if (!present.contains(member)) {
      std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                  name.constData(), member.toUtf8().constData());
      return false;
    }
    const int kind = type(member);
    if (kind == m_hsharedptr_id) {
      const HSharedPtr nested = getHIntentMember(member, ok);
      // The check goes down through nested records, so a child of an unregistered class stops the
      // save before its parent is inserted. A null member has nothing to check and passes.
      if (!nested.isNull() && !nested->checkActiveRecordCompliant()) return false;
    } else if (kind == m_hintentlist_id) {
      const HIntentList list = getHIntentListMember(member, ok);
      for (int i = 0; i < list.size(); ++i) {
        const HSharedPtr &element = list.at(i);
        if (element.isNull() || element->checkActiveRecordCompliant()) continue;
        const CHIntent &first = *list.first();
        if (typeid(*element) != typeid(first)) {
          std::printf(
              "Save failed : HIntent array %s has mismatched objects. Array start with = %s got one %s at "
              "index %d\n",
              member.toUtf8().constData(), typeid(first).name(), typeid(*element).name(), i);
          return false;
        }
      }
    }
    present.removeOne(member);
  }
  return true;
}

// ---- Binding values ----

bool CHIntent::bindValue(const QString &member, int index, CDBStatement *statement, const QVariant *value) {
  // Accepts a value directly or looks up the record's own. False means that nothing was bound, and
  // callers treat it as a failed write rather than store a null.
  if (value == nullptr) value = pr_findMember(member);
  if (statement == nullptr || value == nullptr) return false;
  const int kind = value->userType();
  if (kind == QMetaType::LongLong) return statement->bindInt64(index, value->toLongLong());
  if (kind == QMetaType::Double) return statement->bindDouble(index, value->toDouble());
  // Stored as text, which is why makeColumnType declares VARCHAR(6) for a bool.
  if (kind == QMetaType::Bool)
    return statement->bindString(index, QLatin1String(value->toBool() ? "TRUE" : "FALSE"));
  if (kind == QMetaType::QString) return statement->bindString(index, value->toString());
  // The parent's row keeps only the nested record's class name, or an empty text for none. Which
  // row it is stands in the link table alone.
  if (kind == m_hsharedptr_id) {
    const HSharedPtr nested = value->value<HSharedPtr>();
    return statement->bindString(index, nested.isNull() ? QString(QLatin1String("")) : nested->getName());
  }
  // A record list is likewise reduced to the class name of its first element; the elements
  // themselves are found through the link rows.
  if (kind == m_hintentlist_id) {
    const HIntentList list = value->value<HIntentList>();
    const bool named = !list.isEmpty() && !list.first().isNull();
    return statement->bindString(index, named ? list.first()->getName() : QString(QLatin1String("")));
  }
  if (isListType(kind)) return statement->bindString(index, joinedText(*value));
  return false;
}

// ---- Saving ----

int CHIntent::save(int parentId, const QString &parentClassName) {
  if (!checkActiveRecordCompliant()) return 0;
  if (!hasMember(kRowIdMember)) {
    std::printf("Save failed : class %s is not an active record\n", m_name.toUtf8().constData());
    return 0;
  }
  // A stored record is updated, not inserted a second time. update in turn calls save only when
  // the id is -1, so the two cannot call each other in a loop.
  if (rowIdOf(*this) != -1) {
    update(true);
    return rowIdOf(*this);
  }
  DBConnectionPtr connection = pool().popDBConnection();
  const int rowId = save_internal(connection, parentId, parentClassName);
  pool().pushDBConnection(connection, false);
  return rowId;
}

namespace {

// Calls visit(member, nested record) for every nested record and every
// element of a record list, in member and list order; stops at the first
// false.
template <typename Visit>
bool forEachNested(const CHIntent &record, Visit visit) {
  // Visits direct children only. Deeper levels are reached because the visitor used for saving
  // calls save_internal or update_internal on the child, which walks its own members.
  bool ok = false;
  for (const QString &member : record.getMemberList()) {
    const int kind = record.type(member);
    if (kind == CHIntent::m_hsharedptr_id) {
      const HSharedPtr nested = record.getHIntentMember(member, ok);
      if (!nested.isNull() && !visit(member, nested)) return false;
    } else if (kind == CHIntent::m_hintentlist_id) {
      for (const HSharedPtr &element : record.getHIntentListMember(member, ok))
        if (!element.isNull() && !visit(member, element)) return false;
    }
  }
  return true;
}

// The first row of a query with bound values; false when it cannot run or
// finds no row.
template <typename OnRow>
bool firstRow(CHIntent::DBConnectionPtr &connection, const QString &sql, const QVariantList &values,
              OnRow onRow) {
  // The row is valid only during onRow, since the statement ends with this function; callers copy
  // the values they need into their own variables.
  CDBScopedStatement statement(*connection, sql);
  if (!statement) return false;
  store::bindAll(*statement.get(), values);
  if (!statement->execute() || statement->numColumns() == 0) return false;
  onRow(*statement.get());
  return true;
}

// False only when the record's table surely has no row of its row id.
bool mayHaveStoredRow(CHIntent::DBConnectionPtr &connection, const CHIntent &record) {
  // count(*) yields a row even when nothing matches, so a missing answer means the query failed.
  // That counts as "may exist": the caller then tries an update, which reports a missing row
  // itself, instead of inserting a possible second copy.
  const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2=?1")
                          .arg(store::quoted(record.getName()), kRowIdColumn);
  bool ok = false;
  int count = 1;
  firstRow(connection, sql, {rowIdOf(record)}, [&](CDBStatement &row) { count = row.getInt(0, ok); });
  return !ok || count > 0;
}

}  // namespace

// Inserts the record, then its children. The order is fixed by the ids: the row goes first, its
// new id is read back, and only then can children be stored that refer to it.
int CHIntent::save_internal(DBConnectionPtr &connection, int parentId, const QString &parentClassName) {
  if (connection.isNull() || !hasStoreNames(*this)) return 0;
  // An empty parent class name marks the top-level call, which owns the transaction. Nested calls
  // come through addToPolymorphicTable, which refuses a parent name that is not a valid store
  // name.
  WriteScope write(*this, connection, parentClassName.isEmpty());
  if (!write.begin()) return 0;
  const auto fail = [&write]() { return write.fail(); };

  addModifyMember(kParentIdMember, static_cast<long long>(parentId));
  addModifyMember(kParentTypeMember, parentClassName);
  // Taken once, so that both stamps are equal on a new row. Later updates move only update_at.
  const QString now = store::timeStamp();
  addModifyMember(kCreatedMember, now);
  addModifyMember(kUpdatedMember, now);

  const QStringList members = getMemberList();
  QStringList columns;
  QStringList parameters;
  for (int i = 0; i < members.size(); ++i) {
    // h_id is left out so that SQLite assigns the id; writing the -1 held in memory would store it
    // as the row id.
    if (members.at(i) == kRowIdMember) continue;
    const QString column = makeColumnName(members.at(i), nullptr);
    if (column.isEmpty()) return fail();
    columns << store::quoted(column);
    parameters << parameterName(i);
  }
  {
    CDBScopedStatement insert(*connection, QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                                               .arg(store::quoted(m_name), columns.join(QLatin1Char(',')),
                                                    parameters.join(QLatin1Char(','))));
    if (!insert) return fail();
    bool bound = true;
    for (int i = 0; i < members.size() && bound; ++i) {
      // A parameter that is not in the statement has no index above 0. With the members h_id and
      // name, the SQL holds only :p1, so :p0 is passed over here and name goes to :p1.
      const int index = insert->bindParameterIndex(parameterName(i));
      if (index > 0) bound = bindValue(members.at(i), index, insert.get(), pr_findMember(members.at(i)));
    }
    if (!bound || !insert->execute()) {
      insert->printStatusMsg(m_name);
      return fail();
    }
  }
  int rowId = 0;
  {
    // Has to run on the same connection and before any child is saved: the value belongs to the
    // connection and changes with its next insert.
    CDBScopedStatement last(*connection, QStringLiteral("SELECT last_insert_rowid()"));
    bool ok = false;
    if (last && last->execute()) rowId = last->getInt(0, ok);
    if (!ok || rowId <= 0) {
      if (last) last->printStatusMsg(m_name);
      return fail();
    }
  }
  // Set before the children are written, so the record already counts as stored. If one of them
  // fails, the top-level restore takes the id back.
  addModifyMember(kRowIdMember, static_cast<long long>(rowId));
  // Example: this record got row 7 and holds a new child in member part. The child is inserted
  // with attachable_id 7, gets row 3, say, and the link row becomes 7, 3, the child's class, part.
  const bool nestedSaved = forEachNested(*this, [&](const QString &member, const HSharedPtr &nested) {
    return addToPolymorphicTable(connection, nested, m_name, rowId, member);
  });
  if (!nestedSaved) return fail();
  // A commit can fail as well; the transaction is then rolled back and the memory restored like
  // for any other failure.
  if (!write.commit()) return fail();
  return rowId;
}

// Stores one child under a parent whose row already exists, then links the two. It adds a link row
// on each call, so updateNestedMember calls it only for children without a matching link.
bool CHIntent::addToPolymorphicTable(DBConnectionPtr &connection, HSharedPtr child,
                                     const QString &parentClassName, int parentId,
                                     const QString &memberName) {
  if (child.isNull() || !store::isStoreName(parentClassName)) return false;
  int childId = rowIdOf(*child);
  // A stored record whose row is gone (the record it was moved from was
  // written first and removed it) is stored anew.
  if (childId != -1 && !mayHaveStoredRow(connection, *child)) {
    // Back to -1, so the branch below inserts the child; an update would find no row and fail the
    // whole write.
    child->addModifyMember(kRowIdMember, -1LL);
    childId = -1;
  }
  if (childId == -1) {
    childId = child->save_internal(connection, parentId, parentClassName);
    if (childId == 0) return false;
  } else {
    // The new parent has to be set before the update, which writes these fields to the child's
    // row. linkedByAnotherRecord reads them there to recognise that the child has moved.
    child->addModifyMember(kParentIdMember, static_cast<long long>(parentId));
    child->addModifyMember(kParentTypeMember, parentClassName);
    if (child->update_internal(connection, true, false) <= 0) return false;
  }
  // Comes last because a new child has no id until it is inserted. The link goes into the table of
  // the parent's class.
  return executeStatement(connection,
                          QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) "
                                         "VALUES(?1,?2,?3,?4);")
                              .arg(linkTable(parentClassName)),
                          false, {parentId, childId, child->getName(), memberName});
}

// Defined beside save and update, so that whatever uses the store links all
// three record slots together (CHIntentRemove.cpp holds the removal).
bool CHIntent::remove() {
  DBConnectionPtr connection = pool().popDBConnection();
  const bool removed = remove_internal(connection, true);
  pool().pushDBConnection(connection, false);
  return removed;
}

// ---- Updating ----

int CHIntent::update(bool write) {
  // Works in both directions: with write it stores the record and its children, without it the
  // stored values are read into this record.
  if (!checkActiveRecordCompliant()) return 0;
  if (!hasMember(kRowIdMember)) {
    std::printf("Update failed : class %s is not an active record\n", m_name.toUtf8().constData());
    return 0;
  }
  // A record without a row can be saved as a top-level one, with parent -1 and no parent class,
  // but there is nothing to load, so a read returns 0.
  if (rowIdOf(*this) == -1) return write ? save(-1, QString(QLatin1String(""))) : 0;
  DBConnectionPtr connection = pool().popDBConnection();
  const int rowId = update_internal(connection, write, true);
  pool().pushDBConnection(connection, false);
  return rowId;
}

namespace {

// True when a member of the record holds the stored child of that class and
// row id, as a nested record or a list element.
bool holdsChild(const CHIntent &record, int childId, const QString &childClass) {
  // The visitor returns false on a match to stop the walk early, hence the negation. The class is
  // compared too, because children of different classes can share a row id.
  return !forEachNested(record, [&](const QString &, const HSharedPtr &nested) {
    return nested->getName() != childClass || rowIdOf(*nested) != childId;
  });
}

// True when the stored child names another stored parent as its own and
// that parent's link table links to it: the child was moved there.
bool linkedByAnotherRecord(CHIntent::DBConnectionPtr &connection, int childId, const QString &childClass,
                           const CHIntent &record, int rowId) {
  // Asks the database, not memory, since the new parent may not be loaded. Example: child 4 moves
  // from record 1 to record 2, and 2 is written first. The child's row now names 2, and 2 links to
  // it, so a later update of 1 must not delete it.
  if (!store::isStoreName(childClass)) return false;
  long long parentId = -1;
  QString parentClass;
  bool ok = false;
  const QString owner = QStringLiteral(
                            "SELECT \"attachable_id_h_LONGLONG\", \"attachable_type_h_STRING\" FROM %1 "
                            "WHERE %2=?1")
                            .arg(store::quoted(childClass), kRowIdColumn);
  if (!firstRow(connection, owner, {childId}, [&](CDBStatement &row) {
        parentId = row.getInt64(0, ok);
        parentClass = row.getText(1, ok);
      }))
    return false;
  // Parent ids of 0 or below belong to records that were saved without a parent, so nobody else
  // holds the child.
  if (parentId <= 0 || !store::isStoreName(parentClass)) return false;
  if (parentClass == record.getName() && parentId == rowId) return false;
  // Stays 0 if the query fails, which then counts as not linked. Naming a parent is not enough on
  // its own: that parent must also have the link.
  int links = 0;
  firstRow(connection,
           QStringLiteral("SELECT count(*) FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
               .arg(linkTable(parentClass)),
           {parentId, childId, childClass}, [&](CDBStatement &row) { links = row.getInt(0, ok); });
  return links > 0;
}

// Brings the stored children of one member in line with what the member
// holds now: new ones inserted, linked ones rewritten, stored ones moved in
// linked, and the children the member no longer holds removed.
bool updateNestedMember(CHIntent &record, CHIntent::DBConnectionPtr &connection, const QString &member,
                        const HIntentList &children, int rowId) {
  // Starts as the links stored for this member. Children still held are struck off, so what
  // remains was dropped in memory. Example: rows 3 and 4 are linked, and the member holds 4 and a
  // new record. 4 is rewritten, the new one inserted, and 3 is left over for removal.
  CHIntent::LinkMap links = record.getChildsFromPolymorphic(connection, member, record.getName(), rowId);
  // Class name plus this suffix has to give the same text that getChildsFromPolymorphic builds, or
  // a child that is linked would look new and be linked twice.
  const QString suffix = store::kSeparator + member;
  for (const HSharedPtr &child : children) {
    if (child.isNull()) continue;
    const QString key = child->getName() + suffix;
    const int childId = rowIdOf(*child);
    bool done = false;
    if (childId != -1 && links.contains(childId, key)) {
      done = child->update_internal(connection, true, false) > 0;
      links.remove(childId, key);
    } else {
      // Covers both a child without a row and a stored one that was moved in from elsewhere;
      // addToPolymorphicTable tells them apart.
      done = record.addToPolymorphicTable(connection, child, record.getName(), rowId, member);
    }
    if (!done) return false;
  }
  for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
    // Cuts the known suffix from the end to get the class back. That works because the query asked
    // for this member only, so these texts end in it.
    const QString childClass = it.value().left(it.value().size() - suffix.size());
    // A child moved to another member of this record, or to another stored
    // record, is still held: only this member's link to it goes, never its
    // row.
    if (holdsChild(record, it.key(), childClass) ||
        linkedByAnotherRecord(connection, it.key(), childClass, record, rowId)) {
      if (!record.executeStatement(connection,
                                   QStringLiteral("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND "
                                                  "child_type=?3 AND child_name=?4")
                                       .arg(linkTable(record.getName())),
                                   false, {rowId, it.key(), childClass, member}))
        return false;
      continue;
    }
    // Nobody holds the child any more, so its own children, its row and its link all go.
    if (!record.deleteChild(connection, it.key(), childClass, member, rowId, record.getName())) return false;
  }
  return true;
}

}  // namespace

// ---- Loading ----

namespace {

// Fills the record in place from its row, then follows the link rows to its children. No
// transaction is opened, as nothing is written. Returns 0 when there is no such row.
int loadRecord(CHIntent &record, CHIntent::DBConnectionPtr &connection) {
  const int rowId = rowIdOf(record);
  {
    // The block closes the query before children are loaded through the same connection.
    CDBScopedStatement row(
        *connection,
        QStringLiteral("SELECT * FROM %1 WHERE %2  = ?1").arg(store::quoted(record.getName()), kRowIdColumn));
    if (!row) return 0;
    row->bindInt64(1, rowId);
    if (!row->execute()) {
      row->printStatusMsg(QString(QLatin1String("")));
      return 0;
    }
    if (row->numColumns() == 0) return 0;
    for (int column = 0; column < row->numColumns(); ++column) {
      QString member;
      QString kind;
      // Columns are matched by name, not position, so columns added later or left over from
      // dropped members do no harm. The kind in the column name tells how to decode the value.
      if (store::splitColumnName(row->columnName(column), member, kind) && record.hasMember(member))
        store::setFromColumn(record, member, kind, *row.get(), column);
    }
  }
  // The empty member name asks for the links of all members at once; each link text then tells
  // which member it belongs to.
  const CHIntent::LinkMap links =
      record.getChildsFromPolymorphic(connection, QString(), record.getName(), rowId);
  bool ok = false;
  for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
    QString childClass;
    QString member;
    if (!store::splitLinkText(it.value(), &record, childClass, member) || !record.hasMember(member)) continue;
    const int kind = record.type(member);
    if (kind == CHIntent::m_hsharedptr_id) {
      const HSharedPtr nested = record.getHIntentMember(member, ok);
      // A nested record is loaded into the object already there, so a null member is left null
      // even if a child is linked.
      if (nested.isNull()) continue;
      // The id has to be set first, because the load that follows looks the row up by it.
      nested->addModifyMember(kRowIdMember, static_cast<long long>(it.key()));
      nested->update_internal(connection, false, false);
    } else if (kind == CHIntent::m_hintentlist_id) {
      // List elements have no object to load into, so one is made from the class named in the
      // link. It stays owned here and is deleted at the end of this pass.
      const std::unique_ptr<CHIntent> element(CHIntent::factory(childClass, false));
      if (!element || element->getName() != childClass) return 0;
      element->addModifyMember(kRowIdMember, static_cast<long long>(it.key()));
      element->update_internal(connection, false, false);
      record.append(member, element.get(), false);
    }
  }
  return rowId;
}

}  // namespace

// Without write this is only a load and topLevel has no effect. With write, the record's own row
// is written first and then its children, with nested calls joining the transaction already open.
int CHIntent::update_internal(DBConnectionPtr &connection, bool write, bool topLevel) {
  if (connection.isNull() || !hasStoreNames(*this)) return 0;
  if (!write) return loadRecord(*this, connection);
  WriteScope scope(*this, connection, topLevel);
  if (!scope.begin()) return 0;
  const auto fail = [&scope]() { return scope.fail(); };

  addModifyMember(kUpdatedMember, store::timeStamp());
  const int rowId = rowIdOf(*this);
  const QStringList members = getMemberList();
  QStringList assignments;
  for (int i = 0; i < members.size(); ++i) {
    // A member named "id" is not written (h_id is: it keeps its value).
    if (members.at(i) == QLatin1String("id") || !pr_findMember(members.at(i))->isValid()) continue;
    const QString column = makeColumnName(members.at(i), nullptr);
    if (column.isEmpty()) return fail();
    assignments << store::quoted(column) + QLatin1Char('=') + parameterName(i);
  }
  {
    // Ends before the children are written, so the nested statements do not run with this one
    // still open.
    CDBScopedStatement statement(
        *connection, QStringLiteral("UPDATE %1 SET %2 WHERE %3=:rowid")
                         .arg(store::quoted(m_name), assignments.join(QLatin1Char(',')), kRowIdColumn));
    if (!statement) return fail();
    // The name :rowid cannot collide with the member parameters, which are :p and a number.
    bool bound = statement->bindInt64(statement->bindParameterIndex(QStringLiteral(":rowid")), rowId);
    for (int i = 0; i < members.size() && bound; ++i) {
      const int index = statement->bindParameterIndex(parameterName(i));
      if (index > 0) bound = bindValue(members.at(i), index, statement.get(), pr_findMember(members.at(i)));
    }
    if (!bound || !statement->execute()) {
      statement->printStatusMsg(m_name);
      return fail();
    }
    // A record whose row is gone was not written: say so rather than succeed.
    if (sqlite3_changes(connection->getDatabaseHandle()) == 0) {
      std::printf("%s Error :: no stored row %d to update\n", m_name.toUtf8().constData(), rowId);
      return fail();
    }
  }
  bool ok = false;
  for (const QString &member : members) {
    const int kind = type(member);
    HIntentList children;
    if (kind == m_hsharedptr_id) {
      const HSharedPtr nested = getHIntentMember(member, ok);
      // A null record is passed over and leaves its stored child as it is. An empty list is
      // different: it goes on, and the stored elements are removed as no longer held.
      if (nested.isNull()) continue;
      children << nested;
    } else if (kind == m_hintentlist_id) {
      children = getHIntentListMember(member, ok);
    } else {
      continue;
    }
    if (!updateNestedMember(*this, connection, member, children, rowId)) return fail();
  }
  if (!scope.commit()) return fail();
  return rowId;
}

// ---- Child links ----

CHIntent::LinkMap CHIntent::getChildsFromPolymorphic(DBConnectionPtr &connection, const QString &member,
                                                     const QString &parentTable, int parentId) {
  // Returns child row id to class and member, joined as in Foo_h_items. Different classes may use
  // the same id, so a key can occur more than once. A failed query gives an empty result, just
  // like a parent without children.
  LinkMap links;
  if (parentTable.isEmpty() || parentId <= 0 || connection.isNull()) return links;
  if (!store::isStoreName(parentTable)) {
    store::refuseName(QStringLiteral("table name"), parentTable);
    return links;
  }
  const QString sql =
      member.isEmpty()
          ? QStringLiteral("SELECT child_id , child_type, child_name FROM  %1 WHERE parent_id=?1")
          : QStringLiteral(
                "SELECT child_id , child_type , child_name FROM  %1 WHERE parent_id=?1 AND child_name=?2");
  CDBScopedStatement statement(*connection, sql.arg(linkTable(parentTable)));
  if (!statement) return links;
  QVariantList values{parentId};
  if (!member.isEmpty()) values << member;
  store::bindAll(*statement.get(), values);
  if (!statement->execute()) {
    statement->printStatusMsg(m_name);
    return links;
  }
  // Starts only if there is a first row, as execute already stands on it.
  for (bool row = statement->numColumns() > 0; row; row = statement->nextRow()) {
    int childId = 0;
    QString childType;
    QString childName;
    for (int column = 0; column < statement->numColumns(); ++column) {
      bool ok = false;
      const QString name = statement->columnName(column);
      if (name == QLatin1String("child_id"))
        childId = statement->getInt(column, ok);
      else if (name == QLatin1String("child_type"))
        childType = statement->getText(column, ok);
      else
        childName = statement->getText(column, ok);
    }
    // A row lacking any of the three parts cannot be resolved to a child and is left out.
    if (childId != 0 && !childType.isEmpty() && !childName.isEmpty())
      links.insert(childId, (childType + store::kSeparator + childName).trimmed());
  }
  return links;
}

// Removes a child with everything below it. It has no transaction of its own and stops at the
// first failure, so the caller has to roll back.
bool CHIntent::deleteChild(DBConnectionPtr &connection, int childId, const QString &childTable,
                           const QString &childMember, int parentId, const QString &parentTable) {
  // The member does not narrow the deletion: once the child's row is gone, each link from this
  // parent to it has to go, whichever member it was under.
  Q_UNUSED(childMember);
  if (!store::isStoreName(childTable)) return store::refuseName(QStringLiteral("table name"), childTable);
  if (!store::isStoreName(parentTable)) return store::refuseName(QStringLiteral("table name"), parentTable);
  // Depth first: the child's own children go before its row and its link.
  const QSharedPointer<CHIntent> childPrototype = getRegisteredClass(childTable);
  // Here the child plays the parent: its links are looked up in its own class's link table. They
  // are read in full beforehand, so the recursion can delete link rows while this loop runs.
  const LinkMap links = getChildsFromPolymorphic(connection, QString(), childTable, childId);
  for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
    QString grandchildClass;
    QString member;
    if (!store::splitLinkText(it.value(), childPrototype.data(), grandchildClass, member)) continue;
    // Example: child 5 of record 2 holds 9. The inner call removes row 9 and the link from 5 to 9;
    // then row 5 goes, and last the link from 2 to 5.
    if (!deleteChild(connection, it.key(), grandchildClass, member, childId, childTable)) return false;
  }
  // A DELETE that matches no row still succeeds, so a child whose row is already gone does not
  // keep its link from being cleared.
  if (!executeStatement(
          connection,
          QStringLiteral("DELETE  FROM %1 WHERE %2=?1").arg(store::quoted(childTable), kRowIdColumn), false,
          {childId}))
    return false;
  // The link is matched by the child's class as well: children of other
  // classes may have the same row id, and their links must stay.
  return executeStatement(
      connection,
      QStringLiteral("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
          .arg(linkTable(parentTable)),
      false, {parentId, childId, childTable});
}
