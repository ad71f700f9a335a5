/*
 * Stores a record as an ordered table of named values, each a QVariant, with a hash from name to
 * table position for lookup. Getters find a member through pr_findMember and report success in an
 * ok flag, while the setters go through pr_setValue, which keeps a member at the kind it was first
 * given. Nested records go in as deep copies whose mp_parent points at the holding record, so a
 * caller's record is not shared with the tree. List and nested kinds are recognised by ids
 * obtained at run time, so registerMetaTypes must run before kinds are compared. A static registry
 * of prototypes, filled by registerClass, lets factory create records by class name.
 */
#include "CHIntent.h"

#include <QDebug>
#include <QTextCodec>
#include <cmath>
#include <cstdio>

// Constant-initialised, so a record built during static initialisation
// before this file's initialisers run never sees them reset.
int CHIntent::m_hsharedptr_id = 0;
// These ids are 0, Qt's unknown type, until registerMetaTypes has run. Since they are not
// compile-time constants, code that selects by kind compares them in if-chains and cannot use them
// as switch labels.
int CHIntent::m_hintentlist_id = 0;
int CHIntent::m_intlist_id = 0;
int CHIntent::m_doublelist_id = 0;
int CHIntent::m_boollist_id = 0;
// Created by the first registerClass call. Null means that no class has been registered yet, and
// the functions that read the registry test for it.
QHash<QString, QSharedPointer<CHIntent>> *CHIntent::mp_registeredClasses = nullptr;

namespace {

const char *const kDefaultName = "CHIntent";

// The record type's own static initialisation registers the kinds before
// main; constructors do it as well for records built earlier than this.
const bool g_metaTypesRegistered = (CHIntent::registerMetaTypes(), true);

// userType() tells the registered kinds apart, whereas QVariant::type() reports the same UserType
// for all of them and would let an IntList pass for a DoubleList.
bool isSameKind(const QVariant &a, const QVariant &b) {
  return a.userType() == b.userType();
}

}  // namespace

// Obtains the run-time ids of the five non-built-in kinds. Calling it again costs only the check
// of the static, so each constructor can call it.
void CHIntent::registerMetaTypes() {
  // A function-local static runs its initialiser exactly once, even when
  // the first call comes from another file's static initialiser.
  static const bool done = [] {
    m_hsharedptr_id = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    m_hintentlist_id = qRegisterMetaType<HIntentList>("HIntentList");
    m_intlist_id = qRegisterMetaType<IntList>("IntList");
    m_doublelist_id = qRegisterMetaType<DoubleList>("DoubleList");
    m_boollist_id = qRegisterMetaType<BoolList>("BoolList");
    return true;
  }();
  (void)done;
  (void)g_metaTypesRegistered;
}

// ---- Construction, copying, destruction ----

CHIntent::CHIntent() : m_name(QString::fromLatin1(kDefaultName)) {
  registerMetaTypes();
}

CHIntent::CHIntent(const QString &name) : m_name(name) {
  registerMetaTypes();
}

// Starts from an empty member table, so copyHIntent inserts each member afresh. The parent pointer
// is taken over as well; code that nests the copy has to set mp_parent to the new holder
// afterwards.
CHIntent::CHIntent(const CHIntent &other) {
  registerMetaTypes();
  copyHIntent(other);
}

CHIntent &CHIntent::operator=(const CHIntent &other) {
  if (this == &other) return *this;
  // The other record may live inside this one (a nested member); copy it
  // before clearing so that clearing cannot destroy what is being copied.
  const CHIntent snapshot(other);
  clearHIntent();
  // Clones the nested records a second time, because those in the snapshot have the snapshot as
  // parent and it is destroyed on return.
  copyHIntent(snapshot);
  return *this;
}

CHIntent::~CHIntent() {
  clearHIntent();
}

// The caller owns the returned record. It still has the parent of the original until it is nested
// somewhere else.
CHIntent *CHIntent::clone() const {
  return new CHIntent(*this);
}

// An empty record with the default name, owned by the caller. factory calls this on a prototype
// and then sets the class name.
CHIntent *CHIntent::instance() const {
  return new CHIntent();
}

// Copies the members in order and clones nested records, so later changes to one tree do not show
// in the other. A member that already exists here is overwritten without the kind check of
// pr_setValue, and members that only this record has would stay; both callers start with an empty
// table.
void CHIntent::copyHIntent(const CHIntent &other) {
  mp_parent = other.mp_parent;
  m_name = other.m_name;
  m_activeRecord = other.m_activeRecord;
  m_primaryKey = other.m_primaryKey;
  for (const Member &member : other.m_members) {
    const QVariant &value = *member.value;
    const int kind = value.userType();
    QVariant copy;
    if (kind == m_hsharedptr_id) {
      const HSharedPtr nested = value.value<HSharedPtr>();
      // A null nested record is kept as a member, so the name and its kind survive the copy.
      if (nested.isNull()) {
        copy = value;
      } else {
        HSharedPtr nestedCopy(nested->clone());
        // The clone took over the parent of the original, so it must be pointed at this record.
        nestedCopy->mp_parent = this;
        copy = QVariant::fromValue(nestedCopy);
      }
    } else if (kind == m_hintentlist_id) {
      HIntentList list;
      for (const HSharedPtr &element : value.value<HIntentList>()) {
        // Null elements are dropped, so the copy of a list can be shorter and later elements move
        // forward: [a, null, b] becomes [a, b], with b at index 1 instead of 2.
        if (element.isNull()) continue;
        HSharedPtr elementCopy(element->clone());
        elementCopy->mp_parent = this;
        list.append(elementCopy);
      }
      copy = QVariant::fromValue(list);
    } else {
      // Lists of scalars and the built-in kinds are values already.
      copy = value;
    }
    if (QVariant *existing = pr_findMember(member.name))
      *existing = copy;
    else
      pr_insert(member.name, copy);
  }
}

// Empties the table and its index together, since a stale index would point past the end of the
// table. The active-record flag and the primary key are not touched here; in operator= the copy
// that follows overwrites them.
void CHIntent::clearHIntent() {
  m_name = QString(QLatin1String(""));
  mp_parent = nullptr;
  m_members.clear();
  m_memberIndex.clear();
}

// ---- Member table ----

QVariant *CHIntent::pr_findMember(const QString &name) const {
  // An empty name never matches. Together with the same test in pr_setValue, this keeps nameless
  // members out of the setters.
  if (name.isEmpty() || m_members.empty()) return nullptr;
  const auto it = m_memberIndex.constFind(name);
  if (it == m_memberIndex.constEnd()) return nullptr;
  // The QVariant sits in its own heap allocation, so this pointer stays valid when the table
  // grows. It becomes invalid when the member is removed or the record is cleared.
  return m_members[it.value()].value.get();
}

// The caller must have checked that the name is absent, otherwise the table would hold two entries
// with one reachable through the index.
void CHIntent::pr_insert(const QString &name, const QVariant &value) {
  // The size is read before the push, so it is the position the new member is about to take: with
  // three members stored, the new one is indexed as 3.
  m_memberIndex.insert(name, m_members.size());
  m_members.push_back(Member{name, std::make_unique<QVariant>(value)});
}

// Needed after an erase, because later members move down. Removing b from [a, b, c] puts c at
// position 1 while the old index still says 2.
void CHIntent::pr_rebuildIndex() {
  m_memberIndex.clear();
  for (std::size_t i = 0; i < m_members.size(); ++i) m_memberIndex.insert(m_members[i].name, i);
}

// The first value fixes the kind of a member, and a later value of another kind is refused with
// the old one left in place. Callers that want a conversion do it beforehand, as the integer and
// double setters do.
bool CHIntent::pr_setValue(const QString &name, const QVariant &value) {
  if (name.isEmpty()) return false;
  QVariant *existing = pr_findMember(name);
  if (existing == nullptr) {
    pr_insert(name, value);
    return true;
  }
  if (!isSameKind(*existing, value)) return false;
  *existing = value;
  return true;
}

bool CHIntent::hasMember(const QString &name) const {
  return pr_findMember(name) != nullptr;
}

// Names come in table order, which is the order of insertion and not that of the hash.
QStringList CHIntent::getMemberList() const {
  QStringList names;
  names.reserve(static_cast<int>(m_members.size()));
  for (const Member &member : m_members) names.append(member.name);
  return names;
}

// Returns 0, Qt's unknown type, for a missing member, so callers can compare the result with a
// kind without calling hasMember first.
int CHIntent::type(const QString &name) const {
  const QVariant *value = pr_findMember(name);
  return value == nullptr ? 0 : value->userType();
}

bool CHIntent::isListType(int typeId) {
  return typeId == QMetaType::QStringList || typeId == m_hintentlist_id || typeId == m_intlist_id ||
         typeId == m_doublelist_id || typeId == m_boollist_id;
}

// An empty list gives 0, while a missing member or one that is not a list gives -1.
int CHIntent::lcount(const QString &name) const {
  const QVariant *value = pr_findMember(name);
  if (value == nullptr) return -1;
  const int kind = value->userType();
  if (kind == QMetaType::QStringList) return value->toStringList().size();
  if (kind == m_hintentlist_id) return value->value<HIntentList>().size();
  if (kind == m_intlist_id) return value->value<IntList>().size();
  if (kind == m_doublelist_id) return value->value<DoubleList>().size();
  if (kind == m_boollist_id) return value->value<BoolList>().size();
  return -1;
}

bool CHIntent::removeMember(const QString &name) {
  const auto it = m_memberIndex.constFind(name);
  if (name.isEmpty() || it == m_memberIndex.constEnd()) return false;
  // Erasing keeps the order of the remaining members. The iterator is used before pr_rebuildIndex,
  // which clears the hash it points into.
  m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(it.value()));
  pr_rebuildIndex();
  return true;
}

// ---- Getters ----

namespace {

// A stored value converted with QVariant's own rules, or the failure value.
template <typename T>
T convertedOr(const QVariant *value, T failure, bool &ok) {
  // canConvert judges by the kinds and not by the content, so ok does not prove that a text was a
  // number: a member holding "abc" read as an integer gives 0 with ok true.
  ok = value != nullptr && value->canConvert<T>();
  return ok ? value->value<T>() : failure;
}

// A stored value of exactly one kind, or the failure value.
template <typename T>
T exactOr(const QVariant *value, int kind, T failure, bool &ok) {
  // No conversion is tried, because QVariant would turn a plain string into a one-element
  // QStringList and make a scalar member look like a list.
  ok = value != nullptr && value->userType() == kind;
  return ok ? value->value<T>() : failure;
}

}  // namespace

// A DOUBLE member is converted by QVariant, which rounds to the nearest integer, so 2.7 reads as
// 3. Storing 2.7 into a LONGLONG member truncates it to 2 instead.
long long CHIntent::getqlonglongMember(const QString &name, bool &ok) const {
  return convertedOr<qlonglong>(pr_findMember(name), kIntFailure, ok);
}

int CHIntent::getintMember(const QString &name, bool &ok) const {
  const long long value = getqlonglongMember(name, ok);
  return ok ? static_cast<int>(value) : static_cast<int>(kIntFailure);
}

bool CHIntent::getboolMember(const QString &name, bool &ok) const {
  return convertedOr<bool>(pr_findMember(name), false, ok);
}

double CHIntent::getdoubleMember(const QString &name, bool &ok) const {
  return convertedOr<double>(pr_findMember(name), kDoubleFailure, ok);
}

QString CHIntent::getStringMember(const QString &name, bool &ok) const {
  return convertedOr<QString>(pr_findMember(name), QString(), ok);
}

QStringList CHIntent::getStringListMember(const QString &name, bool &ok) const {
  return exactOr<QStringList>(pr_findMember(name), QMetaType::QStringList, QStringList(), ok);
}

IntList CHIntent::getIntListMember(const QString &name, bool &ok) const {
  return exactOr<IntList>(pr_findMember(name), m_intlist_id, IntList(), ok);
}

DoubleList CHIntent::getDoubleListMember(const QString &name, bool &ok) const {
  return exactOr<DoubleList>(pr_findMember(name), m_doublelist_id, DoubleList(), ok);
}

BoolList CHIntent::getBoolListMember(const QString &name, bool &ok) const {
  return exactOr<BoolList>(pr_findMember(name), m_boollist_id, BoolList(), ok);
}

HIntentList CHIntent::getHIntentListMember(const QString &name, bool &ok) const {
  return exactOr<HIntentList>(pr_findMember(name), m_hintentlist_id, HIntentList(), ok);
}

HSharedPtr CHIntent::getHIntentMember(const QString &name, bool &ok) const {
  return exactOr<HSharedPtr>(pr_findMember(name), m_hsharedptr_id, HSharedPtr(), ok);
}

namespace {

// One element of a list member of exactly one kind, or the failure value.
template <typename List>
typename List::value_type elementOr(const QVariant *value, int kind, long long index,
                                    typename List::value_type failure, bool &ok) {
  bool listOk = false;
  const List list = exactOr<List>(value, kind, List(), listOk);
  // The index is tested as a 64-bit value before it is narrowed to int, so a huge index cannot
  // wrap into the valid range. For a list of three, 0 to 2 succeed, while -1 and 3 give the
  // failure value.
  ok = listOk && index >= 0 && index < list.size();
  return ok ? list.at(static_cast<int>(index)) : failure;
}

}  // namespace

QString CHIntent::gslAt(const QString &name, long long index, bool &ok) const {
  return elementOr<QStringList>(pr_findMember(name), QMetaType::QStringList, index,
                                QString(QLatin1String("")), ok);
}

// The failure value is a different constant from the one getqlonglongMember uses, and a stored
// element may equal it, so callers should decide by ok.
long long CHIntent::gilAt(const QString &name, long long index, bool &ok) const {
  return elementOr<IntList>(pr_findMember(name), m_intlist_id, index, kIntListElementFailure, ok);
}

double CHIntent::gdlAt(const QString &name, long long index, bool &ok) const {
  return elementOr<DoubleList>(pr_findMember(name), m_doublelist_id, index, kDoubleFailure, ok);
}

bool CHIntent::gblAt(const QString &name, long long index, bool &ok) const {
  return elementOr<BoolList>(pr_findMember(name), m_boollist_id, index, false, ok);
}

HSharedPtr CHIntent::ghlAt(const QString &name, long long index, bool &ok) const {
  return elementOr<HIntentList>(pr_findMember(name), m_hintentlist_id, index, HSharedPtr(), ok);
}

// ---- Setters ----

bool CHIntent::addModifyMember(const QString &name, bool value) {
  return pr_setValue(name, QVariant(value));
}

// Widened so that integers are stored as LongLong only. The checks for scalars and numbers
// elsewhere test for LongLong and would not recognise a member of kind Int.
bool CHIntent::addModifyMember(const QString &name, int value) {
  return addModifyMember(name, static_cast<long long>(value));
}

bool CHIntent::addModifyMember(const QString &name, long long value) {
  // An integer given to a DOUBLE member keeps the member a DOUBLE.
  const QVariant *existing = pr_findMember(name);
  if (existing != nullptr && existing->userType() == QMetaType::Double)
    return pr_setValue(name, QVariant(static_cast<double>(value)));
  return pr_setValue(name, QVariant(static_cast<qlonglong>(value)));
}

bool CHIntent::addModifyMember(const QString &name, double value) {
  // A double given to a LONGLONG member is truncated toward zero; a value
  // that no 64-bit integer can hold is refused rather than made up.
  const QVariant *existing = pr_findMember(name);
  if (existing != nullptr && existing->userType() == QMetaType::LongLong) {
    // 9223372036854775808 is 2^63, one more than the largest 64-bit integer, so equality is
    // refused at the top, while -2^63 itself fits and passes. The cast below is undefined outside
    // this range and for NaN or infinity, so the test must come first. Within it, -2.7 is stored
    // as -2.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
      return false;
    return pr_setValue(name, QVariant(static_cast<qlonglong>(value)));
  }
  return pr_setValue(name, QVariant(value));
}

bool CHIntent::addModifyMember(const QString &name, const QString &value) {
  return pr_setValue(name, QVariant(value));
}

// Without this overload a string literal would select the bool overload, since C++ prefers the
// built-in pointer-to-bool conversion to constructing a QString.
bool CHIntent::addModifyMember(const QString &name, const char *value) {
  return addModifyMember(name, QString::fromUtf8(value));
}

bool CHIntent::addModifyMember(const QString &name, const std::string &value) {
  return addModifyMember(name, QString::fromStdString(value));
}

bool CHIntent::addModifyMember(const QString &name, const QStringList &value) {
  return pr_setValue(name, QVariant(value));
}

bool CHIntent::addModifyMember(const QString &name, const IntList &value) {
  return pr_setValue(name, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(const QString &name, const DoubleList &value) {
  return pr_setValue(name, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(const QString &name, const BoolList &value) {
  return pr_setValue(name, QVariant::fromValue(value));
}

// Gives a deep copy that belongs to this record and leaves the caller's record unchanged. With
// addDefaults, an active record has its default members set anew in the copy, so an h_id of 42
// becomes -1. This applies to the top record of the copy and not to the records nested in it.
HSharedPtr CHIntent::pr_nestedCopy(const CHIntent &record, bool addDefaults) {
  HSharedPtr copy(record.clone());
  if (copy->m_activeRecord && addDefaults) copy->addDefaultMembers();
  copy->mp_parent = this;
  return copy;
}

HIntentList CHIntent::pr_nestedCopies(const HIntentList &records, bool addDefaults) {
  HIntentList copies;
  // Null entries are skipped, so the result may hold fewer records than the input.
  for (const HSharedPtr &record : records)
    if (!record.isNull()) copies.append(pr_nestedCopy(*record, addDefaults));
  return copies;
}

bool CHIntent::addModifyMember(const QString &name, const CHIntent *value, bool addDefaults) {
  if (name.isEmpty() || value == nullptr) return false;
  const QVariant *existing = pr_findMember(name);
  // pr_setValue would refuse the mismatch too, but testing here avoids cloning a whole tree only
  // to discard it. As the clone is made before anything is stored, a record can even be added to
  // itself without forming a cycle.
  if (existing != nullptr && existing->userType() != m_hsharedptr_id) return false;
  return pr_setValue(name, QVariant::fromValue(pr_nestedCopy(*value, addDefaults)));
}

bool CHIntent::addModifyMember(const QString &name, const HSharedPtr &value, bool addDefaults) {
  return addModifyMember(name, value.data(), addDefaults);
}

// Replaces the whole list when the member exists; append is the way to extend it.
bool CHIntent::addModifyMember(const QString &name, const HIntentList &value, bool addDefaults) {
  if (name.isEmpty()) return false;
  const QVariant *existing = pr_findMember(name);
  if (existing != nullptr && existing->userType() != m_hintentlist_id) return false;
  return pr_setValue(name, QVariant::fromValue(pr_nestedCopies(value, addDefaults)));
}

// ---- Appends ----

namespace {

template <typename List>
QVariant appended(const QVariant &list, const typename List::value_type &element) {
  // value<List>() yields a copy, so the extended list has to be wrapped and written back to the
  // member by the caller.
  List values = list.value<List>();
  values.append(element);
  return QVariant::fromValue(values);
}

}  // namespace

// Does not create a member: unlike addModifyMember, appending to a missing name fails, as does
// appending to a list of another kind. The public overloads pair each listType with an element of
// the matching kind, so the conversions below do not change the value.
bool CHIntent::pr_appendValue(const QString &name, int listType, const QVariant &element) {
  QVariant *existing = pr_findMember(name);
  if (existing == nullptr || existing->userType() != listType) return false;
  if (listType == QMetaType::QStringList)
    *existing = appended<QStringList>(*existing, element.toString());
  else if (listType == m_intlist_id)
    *existing = appended<IntList>(*existing, element.toLongLong());
  else if (listType == m_doublelist_id)
    *existing = appended<DoubleList>(*existing, element.toDouble());
  else if (listType == m_boollist_id)
    *existing = appended<BoolList>(*existing, element.toBool());
  else if (listType == m_hintentlist_id)
    *existing = appended<HIntentList>(*existing, element.value<HSharedPtr>());
  else
    return false;
  return true;
}

bool CHIntent::append(const QString &name, const QString &value) {
  return pr_appendValue(name, QMetaType::QStringList, QVariant(value));
}

bool CHIntent::append(const QString &name, long long value) {
  return pr_appendValue(name, m_intlist_id, QVariant(static_cast<qlonglong>(value)));
}

bool CHIntent::append(const QString &name, double value) {
  return pr_appendValue(name, m_doublelist_id, QVariant(value));
}

bool CHIntent::append(const QString &name, bool value) {
  return pr_appendValue(name, m_boollist_id, QVariant(value));
}

bool CHIntent::append(const QString &name, const CHIntent *value, bool addDefaults) {
  if (value == nullptr) return false;
  const QVariant *existing = pr_findMember(name);
  // Tested before the record is cloned, for the same reason as in addModifyMember.
  if (existing == nullptr || existing->userType() != m_hintentlist_id) return false;
  return pr_appendValue(name, m_hintentlist_id, QVariant::fromValue(pr_nestedCopy(*value, addDefaults)));
}

bool CHIntent::append(const QString &name, const HSharedPtr &value, bool addDefaults) {
  return append(name, value.data(), addDefaults);
}

// ---- Structure ----

bool CHIntent::addPrimaryKey(const QString &name) {
  // A missing member has type 0 and so fails the scalar test below, which means a key part must be
  // added as a member first.
  const int kind = type(name);
  const bool scalar = kind == QMetaType::Bool || kind == QMetaType::LongLong || kind == QMetaType::Double ||
                      kind == QMetaType::QString;
  // Each name enters the key once; a repeated call returns false and keeps the order of the key.
  if (!scalar || m_primaryKey.contains(name, Qt::CaseSensitive)) return false;
  m_primaryKey.append(name);
  return true;
}

// Converts in place by writing to the stored variant, since pr_setValue would refuse a change of
// kind. Numbers and booleans convert to each other and to text, and text converts to any of the
// three; other pairs return false and leave the member as it was.
bool CHIntent::changeMemberToType(const QString &name, int typeId) {
  QVariant *value = pr_findMember(name);
  if (value == nullptr) return false;
  if (static_cast<int>(value->type()) == typeId) return true;
  const int kind = value->userType();
  const bool fromNumber = kind == QMetaType::Bool || kind == QMetaType::LongLong || kind == QMetaType::Double;
  const bool allowed =
      (fromNumber && (typeId == QMetaType::LongLong || typeId == QMetaType::Bool ||
                      typeId == QMetaType::Double || typeId == QMetaType::QString)) ||
      (kind == QMetaType::QString &&
       (typeId == QMetaType::Bool || typeId == QMetaType::LongLong || typeId == QMetaType::Double));
  if (!allowed) return false;
  // The converted value takes the member's place, so the member keeps its
  // position in the record's text forms.
  switch (typeId) {
    // A double is rounded here, so 2.7 becomes 3, and text that is not an integer becomes 0. The
    // result is true in both cases.
    case QMetaType::LongLong:
      *value = QVariant(value->toLongLong());
      break;
    // For text, QVariant takes the empty string, "0" and "false" in any letter case as false and
    // other content as true.
    case QMetaType::Bool:
      *value = QVariant(value->toBool());
      break;
    case QMetaType::Double:
      *value = QVariant(value->toDouble());
      break;
    default:
      *value = QVariant(value->toString());
      break;
  }
  return true;
}

// Wraps a single value in a list of the matching kind, so 5 becomes [5]. A member that is already
// a list is refused rather than wrapped twice.
bool CHIntent::changeBasicToList(const QString &name) {
  QVariant *value = pr_findMember(name);
  if (value == nullptr) return false;
  const int kind = value->userType();
  if (kind == m_hsharedptr_id) {
    HIntentList list;
    const HSharedPtr nested = value->value<HSharedPtr>();
    // A null nested record gives an empty list. Otherwise the copy is made without defaults, so an
    // active record keeps its h_id and the other default values.
    if (!nested.isNull()) list.append(pr_nestedCopy(*nested, false));
    *value = QVariant::fromValue(list);
  } else if (kind == QMetaType::Double) {
    *value = QVariant::fromValue(DoubleList{value->toDouble()});
  } else if (kind == QMetaType::QString) {
    *value = QVariant(QStringList{value->toString()});
  } else if (kind == QMetaType::LongLong) {
    *value = QVariant::fromValue(IntList{value->toLongLong()});
  } else if (kind == QMetaType::Bool) {
    *value = QVariant::fromValue(BoolList{value->toBool()});
  } else {
    return false;
  }
  return true;
}

// Follows nested records by name: for the path [a, b, c] it reads a from this record, b from a and
// c from b. A step that is missing or not a nested record ends the walk with null, which is why ok
// needs no check. The result is the stored record itself and not a copy, so changes made through
// it alter the tree.
HSharedPtr CHIntent::getTreePathHIntent(const QStringList &path) const {
  if (path.isEmpty()) return HSharedPtr();
  bool ok = false;
  HSharedPtr current = getHIntentMember(path.first(), ok);
  for (int i = 1; i < path.size() && !current.isNull(); ++i)
    current = current->getHIntentMember(path.at(i), ok);
  return current;
}

// The same five names are listed in addDefaultMembers and removeDefaultMembers, and the three
// lists must be changed together.
bool CHIntent::isDefaultMember(const QString &name) {
  return name == QLatin1String("h_id") || name == QLatin1String("attachable_id") ||
         name == QLatin1String("attachable_type") || name == QLatin1String("created_at") ||
         name == QLatin1String("update_at");
}

// Copies members into an existing record, leaving out default members, names containing "__attr"
// and the excluded names. Nested active records get new default values in the target, because they
// are passed with addDefaults set.
bool CHIntent::membersCopy(HSharedPtr target, const QStringList &excluded) const {
  if (target.isNull()) return false;
  bool copiedAny = false;
  for (const Member &member : m_members) {
    const QString &name = member.name;
    if (isDefaultMember(name) || name.contains(QLatin1String("__attr")) ||
        excluded.contains(name, Qt::CaseSensitive))
      continue;
    // Set before the target has accepted anything, so the result means that some member passed the
    // filter and not that its value was stored.
    copiedAny = true;
    const QVariant &value = *member.value;
    const int kind = value.userType();
    // The target's setter rules decide; a clash leaves its member as it is.
    if (kind == m_hsharedptr_id)
      target->addModifyMember(name, value.value<HSharedPtr>(), true);
    else if (kind == m_hintentlist_id)
      target->addModifyMember(name, value.value<HIntentList>(), true);
    else if (kind == m_intlist_id)
      target->addModifyMember(name, value.value<IntList>());
    else if (kind == m_doublelist_id)
      target->addModifyMember(name, value.value<DoubleList>());
    else if (kind == m_boollist_id)
      target->addModifyMember(name, value.value<BoolList>());
    else if (kind == QMetaType::Bool)
      target->addModifyMember(name, value.toBool());
    else if (kind == QMetaType::LongLong)
      target->addModifyMember(name, static_cast<long long>(value.toLongLong()));
    else if (kind == QMetaType::Double)
      target->addModifyMember(name, value.toDouble());
    else if (kind == QMetaType::QString)
      target->addModifyMember(name, value.toString());
    else if (kind == QMetaType::QStringList)
      target->addModifyMember(name, value.toStringList());
  }
  return copiedAny;
}

bool CHIntent::membersCopy(HSharedPtr source, HSharedPtr target, const QStringList &excluded) {
  if (source.isNull()) return false;
  return source->membersCopy(target, excluded);
}

// Also resets values that are already there: an h_id of 42 goes back to -1. A member of the same
// name but an incompatible kind is left alone, because the setter refuses the value.
void CHIntent::addDefaultMembers() {
  addModifyMember(QStringLiteral("h_id"), -1LL);
  addModifyMember(QStringLiteral("attachable_id"), -1LL);
  addModifyMember(QStringLiteral("attachable_type"), QString(QLatin1String("")));
  addModifyMember(QStringLiteral("created_at"), QString(QLatin1String("")));
  addModifyMember(QStringLiteral("update_at"), QString(QLatin1String("")));
}

// Names that are absent are passed over. The active-record flag stays set, so a later
// resetActiveRecord adds the members again.
void CHIntent::removeDefaultMembers() {
  for (const char *name : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"})
    removeMember(QString::fromLatin1(name));
}

void CHIntent::enableActiveRecord() {
  addDefaultMembers();
  m_activeRecord = true;
}

// Visits the nested records whether or not this one is active, and each resets its own default
// members according to its own flag.
void CHIntent::resetActiveRecord() {
  for (const Member &member : m_members) {
    const QVariant &value = *member.value;
    if (value.userType() == m_hsharedptr_id) {
      const HSharedPtr nested = value.value<HSharedPtr>();
      if (!nested.isNull()) nested->resetActiveRecord();
    } else if (value.userType() == m_hintentlist_id) {
      for (const HSharedPtr &element : value.value<HIntentList>())
        if (!element.isNull()) element->resetActiveRecord();
    }
  }
  // Must come after the loop, since adding a missing default member can reallocate the table and
  // invalidate the iterators of the loop.
  if (m_activeRecord) addDefaultMembers();
}

// ---- Class registry and factory ----

void CHIntent::registerClass(const QString &className, QSharedPointer<CHIntent> prototype) {
  if (mp_registeredClasses == nullptr) {
    // Lives to the end of the process, like the prototypes it holds.
    mp_registeredClasses = new QHash<QString, QSharedPointer<CHIntent>>();
    registerMetaTypes();
    // Every conversion between text and 8-bit strings, file names
    // included, is UTF-8 from here on, whatever the environment says.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  }
  // The first prototype registered under a name stays; a later one is ignored without notice.
  if (mp_registeredClasses->contains(className)) return;
  mp_registeredClasses->insert(className, prototype);
}

// An unknown name gives a null pointer, the same as an empty registry.
QSharedPointer<CHIntent> CHIntent::getRegisteredClass(const QString &className) {
  if (mp_registeredClasses == nullptr) return QSharedPointer<CHIntent>();
  return mp_registeredClasses->value(className);
}

bool CHIntent::isClassRegistered(const QString &className) {
  return mp_registeredClasses != nullptr && mp_registeredClasses->contains(className);
}

// Creates a new record that the caller owns. An unregistered name gives a plain record with that
// name, or null when plainAllowed is false, so such callers must test the result.
CHIntent *CHIntent::factory(const QString &className, bool plainAllowed) {
  const QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
  if (!prototype.isNull()) {
    CHIntent *record = prototype->instance();
    // instance() does not know the name it was registered under; the one in this class leaves the
    // default name "CHIntent".
    record->setName(className);
    return record;
  }
  return plainAllowed ? new CHIntent(className) : nullptr;
}

void CHIntent::dumpRegisteredClasses() {
  if (mp_registeredClasses == nullptr) return;
  // The order is that of the hash and not that of registration.
  for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it)
    qDebug() << it.key() << "=" << it.value()->getName();
}
