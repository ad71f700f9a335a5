#pragma once
// Helpers shared by the record type's store operations (tables, saving,
// queries, removal). Internal to the store; not part of the record API.
//
// Invariant of every SQL text the store builds: a name (class, member,
// column) appears only after isStoreName accepted it, and always quoted; a
// value (row id, text, number, class or member name in a link row) never
// appears in the text: it is bound as a parameter.

#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class CDBConnection;
class CHIntent;
class CDBStatement;

namespace vantis::store {

// True for a non-empty name made only of ASCII letters, digits and "_".
bool isStoreName(const QString &name);
// The name as an SQL identifier: in double quotes (it holds none).
QString quoted(const QString &name);
// The text as an SQL string literal: in single quotes, inner ones doubled.
QString literal(const QString &text);
// Prints the refusal of a name that isStoreName rejects; false.
bool refuseName(const QString &what, const QString &name);

// The separator between the member name and the kind name of a column,
// and between the class name and the member name of a link text.
extern const QString kSeparator;
// Splits a column name "<member>_h_<KIND>" at the last separator (a member
// name may hold the separator, a kind name never does). Without one, the
// member is the whole name and the kind is empty; false then.
bool splitColumnName(const QString &column, QString &member, QString &kind);
// The text the list kinds join their elements with.
extern const QString kListSeparator;

// Index of the current row's column of that name (case-sensitive), or -1.
int columnIndex(const CDBStatement &statement, const QString &name);

// Splits a link text "<class>_h_<member>". A class or member name may hold
// the separator, so the split chosen is the first one whose member part the
// record has; without such a split, the first separator.
bool splitLinkText(const QString &text, const CHIntent *record, QString &className, QString &member);

// The WHERE text of a condition parser's output (CHIntentQueries.cpp):
// resolve turns a member named in the condition into its quoted column, or
// empty text when it names none; values become literals. Empty text when a
// name cannot be resolved.
QString conditionText(const QString &parsed, const std::function<QString(const QString &)> &resolve);

// Sets a member from a column of the current row, by the column's kind
// name, decoding the stored forms. A nested record becomes a new record of
// the class the column names; a record list becomes empty (the links fill
// both). A member of another kind is left as it is.
void setFromColumn(CHIntent &record, const QString &member, const QString &kindName, const CDBStatement &row,
                   int column);

// The program's store file, under the path root.
QString storeFilePath();
// Creates a missing folder owner-only (0700; its parents with the usual
// modes): the store's folder holds secrets.
void prepareOwnerOnlyFolder(const QString &folder);

// The local time stamp of created_at and update_at: "MMM-dd-yyyy
// hh:mm:ss:zzz ap" with English month names.
QString timeStamp();

// Binds the values to the parameters 1..n: integers as 64-bit integers,
// doubles as reals, everything else as UTF-8 text.
bool bindAll(CDBStatement &statement, const QVariantList &values);

// The five bookkeeping members of every record of a tree, so that a
// top-level write that is rolled back leaves the records in memory as they
// were (no record keeps the row id of a row that the roll back removed).
class DefaultsSnapshot {
 public:
  explicit DefaultsSnapshot(CHIntent &record) { capture(record); }
  void restore() const;

 private:
  struct Entry {
    CHIntent *record;
    long long rowId;
    long long parentId;
    QString parentType;
    QString created;
    QString updated;
  };
  void capture(CHIntent &record);
  std::vector<Entry> m_entries;
};

}  // namespace vantis::store
