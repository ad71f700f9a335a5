// Removing stored records with everything nested under them: their nested
// records and record lists (depth first), the link rows among them, and the
// link row under their own parent. Each removal is one transaction: a
// failure anywhere leaves the store as it was.
#include <optional>
#include <vector>

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentStoreSupport.h"

namespace store = vantis::store;

namespace {

const QString kRowIdMember = QStringLiteral("h_id");
const QString kKeyColumn = QStringLiteral("\"h_id_h_LONGLONG\"");

CDBConnectionPool &pool() {
  return CDBConnectionPool::getInstance();
}

// The table of links from the records of one class to their children: parent_id holds the key in
// that class's own table, child_id and child_type name the child. The name must have passed
// isStoreName.
QString linkTable(const QString &table) {
  return store::quoted(table + QStringLiteral("_polymorphic"));
}

// The defaults stand for "no parent" and "no key": without both parent values deleteRowAndLinks
// leaves parent links alone, and a row whose key stays 0 is skipped by remove_internal.
struct FoundRow {
  int key = 0;
  int parentKey = -1;
  QString parentClass;
};

// The key, parent key and parent class of every row of a removal search,
// read before anything is deleted from the table being searched.
bool readFoundRows(CHIntent::DBConnectionPtr &connection, const QString &search,
                   std::vector<FoundRow> &rows) {
  // The statement ends when this function returns, so the search is no longer open on the
  // connection when the deleting starts. A search that matches nothing returns true with rows
  // empty.
  CDBScopedStatement statement(*connection, search);
  if (!statement) return false;
  if (!statement->execute()) {
    statement->printStatusMsg(QString(QLatin1String("")));
    return false;
  }
  for (bool row = statement->numColumns() > 0; row; row = statement->nextRow()) {
    FoundRow found;
    for (int column = 0; column < statement->numColumns(); ++column) {
      bool ok = false;
      const QString name = statement->columnName(column);
      // Columns are recognised by part of their name, because the stored names also carry the
      // kind, as in attachable_id_h_LONGLONG. This also lets a search that selects only the key
      // column through.
      if (name.contains(QLatin1String("h_id")))
        found.key = statement->getInt(column, ok);
      else if (name.contains(QLatin1String("attachable_id")))
        found.parentKey = statement->getInt(column, ok);
      else if (name.contains(QLatin1String("attachable_type")))
        found.parentClass = statement->getText(column, ok);
    }
    rows.push_back(found);
  }
  return true;
}

// Deletes a stored record's row, its own link rows and, when it hangs under
// a parent, the parent's link to it.
bool deleteRowAndLinks(CHIntent &record, CHIntent::DBConnectionPtr &connection, const QString &table, int key,
                       const QString &parentClass, int parentKey, bool rollBack) {
  // With rollBack true a failure ends the transaction in here, and the caller just returns. With
  // false the caller must roll back itself, as the removal of a record in memory does in its fail
  // step.
  if (!parentClass.isEmpty() && parentKey != -1) {
    if (!store::isStoreName(parentClass)) {
      if (rollBack) record.rollBack(connection);
      return store::refuseName(QStringLiteral("parent class name"), parentClass);
    }
    // The values bind in order: ?1 is the parent's key, ?2 the child's key and ?3 the child's
    // table name. The type is needed because records of different classes can have the same key
    // number.
    if (!record.executeStatement(
            connection,
            QStringLiteral("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
                .arg(linkTable(parentClass)),
            rollBack, {parentKey, key, table}))
      return false;
  }
  // The && stops at the first failure, so the record's row is deleted only after its link rows are
  // gone.
  return record.executeStatement(connection,
                                 QStringLiteral("DELETE FROM %1 WHERE parent_id=?1").arg(linkTable(table)),
                                 rollBack, {key}) &&
         record.executeStatement(
             connection, QStringLiteral("DELETE FROM %1 WHERE %2=?1").arg(store::quoted(table), kKeyColumn),
             rollBack, {key});
}

// Deletes every child that the links name, depth first.
bool deleteLinkedChildren(CHIntent &record, CHIntent::DBConnectionPtr &connection,
                          const CHIntent::LinkMap &links, int key) {
  // The map's key is the child's key, and its text joins the child's class and the member that
  // holds it. Text without a separator names no child and is passed over.
  for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
    QString childClass;
    QString member;
    if (!store::splitLinkText(it.value(), &record, childClass, member)) continue;
    if (!record.deleteChild(connection, it.key(), childClass, member, key, record.getName())) return false;
  }
  return true;
}

}  // namespace

bool CHIntent::remove_internal(DBConnectionPtr &connection, const QString &search) {
  if (connection.isNull() || !store::isStoreName(m_name)) return false;
  std::vector<FoundRow> rows;
  // Finding nothing counts as failure, and it is decided before a transaction is open, so there is
  // nothing to roll back.
  if (!readFoundRows(connection, search, rows) || rows.empty()) return false;
  if (!sqlTransaction(connection, true)) return false;
  for (const FoundRow &row : rows) {
    if (row.key <= 0) continue;
    // The links must be read before deleteRowAndLinks runs, since it deletes the very rows that
    // name the children.
    const LinkMap links = getChildsFromPolymorphic(connection, QString(), m_name, row.key);
    if (!deleteLinkedChildren(*this, connection, links, row.key)) {
      rollBack(connection);
      return false;
    }
    if (!deleteRowAndLinks(*this, connection, m_name, row.key, row.parentClass, row.parentKey, true))
      return false;
  }
  // A commit that fails leaves the transaction open: end it here, or the
  // pooled connection keeps it (and its lock) for whoever takes it next.
  if (sqlTransaction(connection, false)) return true;
  rollBack(connection);
  return false;
}

bool CHIntent::executeRemoveQuery(HSharedPtr prototype, const QString &search) {
  if (prototype.isNull() || search.isEmpty()) return false;
  DBConnectionPtr connection = pool().popDBConnection();
  if (connection.isNull() || !connection->isIntialized()) return false;
  // The prototype only supplies the class name and the methods; what gets removed comes from the
  // search alone.
  const bool removed = prototype->remove_internal(connection, search);
  pool().pushDBConnection(connection, false);
  return removed;
}

bool CHIntent::remove(const QString &className, const QString &key, const QString &value) {
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull()) return false;
  // An unknown key gives an empty query, which executeRemoveQuery refuses. One call removes at
  // most 9999 matching rows, lowest h_id first.
  return executeRemoveQuery(prototype,
                            prototype->makeSearchQuery(key, value, 0, 9999, kRowIdMember, true, true));
}

bool CHIntent::remove(const QString &className, const QStringList &keys, const QStringList &values) {
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull()) return false;
  return executeRemoveQuery(prototype,
                            prototype->makeSearchQuery(keys, values, 0, 9999, kRowIdMember, true, true));
}

bool CHIntent::removeAll(const QString &className) {
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (prototype.isNull() || !store::isStoreName(className)) return false;
  return executeRemoveQuery(prototype,
                            QStringLiteral("SELECT %1 FROM %2").arg(kKeyColumn, store::quoted(className)));
}

// Removes this record and the ones nested in it. Only the outermost call passes true; nested calls
// run inside its transaction and report failure upwards, so that one call rolls back for all of
// them.
bool CHIntent::remove_internal(DBConnectionPtr connection, bool useTransaction) {
  if (connection.isNull() || !store::isStoreName(m_name)) return false;
  if (useTransaction && !sqlTransaction(connection, true)) return false;
  // A nested removal leaves the roll back, and putting the records in memory
  // back as they were, to the outermost call.
  std::optional<store::DefaultsSnapshot> before;
  // Taken before any change, because each nested removal resets its record through
  // addDefaultMembers long before the outermost call knows whether the commit succeeds.
  if (useTransaction) before.emplace(*this);
  const auto fail = [&]() {
    if (useTransaction) {
      rollBack(connection);
      before->restore();
    }
    return false;
  };
  bool ok = false;
  const int key = getintMember(kRowIdMember, ok);
  // A record without a positive key has no stored links, but nested records that are stored
  // themselves are still removed below.
  LinkMap links = key > 0 ? getChildsFromPolymorphic(connection, QString(), m_name, key) : LinkMap();
  for (const QString &member : getMemberList()) {
    const int kind = type(member);
    HIntentList children;
    if (kind == m_hsharedptr_id)
      children << getHIntentMember(member, ok);
    else if (kind == m_hintentlist_id)
      children = getHIntentListMember(member, ok);
    for (const HSharedPtr &child : children) {
      if (child.isNull()) continue;
      const int childKey = child->getintMember(kRowIdMember, ok);
      if (!ok || childKey <= 0) continue;
      if (!child->remove_internal(connection, false)) return fail();
      // This child is gone already, so its link is taken out or deleteLinkedChildren would delete
      // it again. Key and text must both match: a child of class Wheel with key 7 in member wheels
      // drops the entry 7, Wheel_h_wheels.
      links.remove(childKey, (child->getName() + store::kSeparator + member).trimmed());
    }
  }
  // Stored children that the record no longer holds in memory.
  if (!deleteLinkedChildren(*this, connection, links, key)) return fail();
  if (key >= 1) {
    const QString parentClass = getStringMember(QStringLiteral("attachable_type"), ok);
    const int parentKey = getintMember(QStringLiteral("attachable_id"), ok);
    if (!deleteRowAndLinks(*this, connection, m_name, key, parentClass, parentKey, false)) return fail();
  }
  // This comes before the commit, so a commit that fails goes through fail, which also puts the
  // old values back.
  addDefaultMembers();
  if (useTransaction && !sqlTransaction(connection, false)) return fail();
  return true;
}

// Takes one element out of a list member in memory; the store is not touched. An unknown member, a
// member that is no list and an index outside the list all return false.
bool CHIntent::lremove(const QString &member, long long index) {
  const QVariant *value = pr_findMember(member);
  if (value == nullptr || index < 0) return false;
  const int kind = value->userType();
  bool ok = false;
  // The list arrives by value, so the element is removed from a copy, and pr_setValue then writes
  // the copy back under the same list type.
  const auto shortened = [&](auto list) {
    if (index >= list.size()) return false;
    list.removeAt(static_cast<int>(index));
    return pr_setValue(member, QVariant::fromValue(list));
  };
  if (kind == QMetaType::QStringList) return shortened(getStringListMember(member, ok));
  if (kind == m_intlist_id) return shortened(getIntListMember(member, ok));
  if (kind == m_doublelist_id) return shortened(getDoubleListMember(member, ok));
  if (kind == m_boollist_id) return shortened(getBoolListMember(member, ok));
  if (kind == m_hintentlist_id) return shortened(getHIntentListMember(member, ok));
  return false;
}
