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

class CDBConnection;
class CHIntent;
class CDBStatement;

namespace vantis::store {

// True for a non-empty name made only of ASCII letters, digits and "_".
bool isStoreName(const QString &name);
// The name as an SQL identifier: in double quotes (it holds none).
QString quoted(const QString &name);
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

// The local time stamp of created_at and update_at: "MMM-dd-yyyy
// hh:mm:ss:zzz ap" with English month names.
QString timeStamp();

// Binds the values to the parameters 1..n: integers as 64-bit integers,
// doubles as reals, everything else as UTF-8 text.
bool bindAll(CDBStatement &statement, const QVariantList &values);

}  // namespace vantis::store
