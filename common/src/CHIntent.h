#pragma once
// CHIntent: the record that every component passes around. A record is a
// named set of typed members; a member holds a scalar, a list of scalars, a
// nested record or a list of records. Nested records are always stored as
// copies (made with the record's virtual clone, so the class is kept) whose
// parent is the containing record.
//
// Members keep their insertion order, so the same record always gives the
// same JSON and XML text. Walk the members with getMemberList() and reach a
// value with pr_findMember(); do not rely on the layout of the table.
//
// The record type's operations are spread over several source files by
// area: CHIntent.cpp (members, copying, class registry), CHIntentJson.cpp,
// CHIntentXml.cpp, and the store operations. Each area declares its
// operations only inside its own marked section below (// BEGIN <area> ...
// // END <area>), with small edits, like CGlobal.h.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

class CHIntent;
class QXmlStreamReader;
class QXmlStreamWriter;
namespace Json {
class Value;
}

typedef QSharedPointer<CHIntent> HSharedPtr;
typedef QList<HSharedPtr> HIntentList;
typedef QList<long long> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

class CHIntent {
 public:
  // Failure values of the typed getters.
  static constexpr long long kIntFailure = -3276890;
  static constexpr double kDoubleFailure = -65335.0;
  static constexpr long long kIntListElementFailure = -32768;

  // Run-time type ids of the five custom member kinds (HINTENT, HINTENTLIST,
  // INTLIST, DOUBLELIST, BOOLLIST); valid once any record has been built.
  static int m_hsharedptr_id;
  static int m_hintentlist_id;
  static int m_intlist_id;
  static int m_doublelist_id;
  static int m_boollist_id;

  // The class registry: class name -> prototype. Created by the first
  // registerClass and never freed; read-only once main runs.
  static QHash<QString, QSharedPointer<CHIntent>> *mp_registeredClasses;

  CHIntent();
  explicit CHIntent(const QString &name);
  CHIntent(const CHIntent &other);

  // Virtual operations, in slot order.
  virtual CHIntent &operator=(const CHIntent &other);
  virtual ~CHIntent();
  virtual CHIntent *clone() const;
  virtual CHIntent *instance() const;
  // The store operations, defined by the store (CHIntentActiveRecord.cpp).
  virtual int save(int parentId, const QString &parentClassName);
  virtual int update(bool write);
  virtual bool remove();
  virtual void readLock() {}
  virtual void writeLock() {}
  virtual void unlock() {}
  virtual bool tryWritelock() { return true; }
  virtual bool tryReadlock() { return true; }

  // Registers the five custom kinds with Qt's meta-type system (once) and
  // stores their ids; every constructor calls it, so prototypes built
  // before main see the final ids whatever the order of initialisation.
  static void registerMetaTypes();

  // ---- Scalar and whole-list getters: ok reports success ----
  long long getqlonglongMember(const QString &name, bool &ok) const;
  int getintMember(const QString &name, bool &ok) const;
  bool getboolMember(const QString &name, bool &ok) const;
  double getdoubleMember(const QString &name, bool &ok) const;
  QString getStringMember(const QString &name, bool &ok) const;
  QStringList getStringListMember(const QString &name, bool &ok) const;
  IntList getIntListMember(const QString &name, bool &ok) const;
  DoubleList getDoubleListMember(const QString &name, bool &ok) const;
  BoolList getBoolListMember(const QString &name, bool &ok) const;
  HIntentList getHIntentListMember(const QString &name, bool &ok) const;
  HSharedPtr getHIntentMember(const QString &name, bool &ok) const;

  long long gll(QString name, bool &ok) const { return getqlonglongMember(name, ok); }
  int gi(QString name, bool &ok) const { return getintMember(name, ok); }
  bool gb(QString name, bool &ok) const { return getboolMember(name, ok); }
  double gd(QString name, bool &ok) const { return getdoubleMember(name, ok); }
  QString gs(QString name, bool &ok) const { return getStringMember(name, ok); }
  QStringList gsl(QString name, bool &ok) const { return getStringListMember(name, ok); }
  IntList gil(QString name, bool &ok) const { return getIntListMember(name, ok); }
  DoubleList gdl(QString name, bool &ok) const { return getDoubleListMember(name, ok); }
  BoolList gbl(QString name, bool &ok) const { return getBoolListMember(name, ok); }
  HIntentList ghl(QString name, bool &ok) const { return getHIntentListMember(name, ok); }
  HSharedPtr gh(QString name, bool &ok) const { return getHIntentMember(name, ok); }
  HSharedPtr ghsw(QString name, bool &ok) const { return getHIntentMember(name, ok); }
  HSharedPtr ghsr(QString name, bool &ok) const { return getHIntentMember(name, ok); }

  // ---- Element getters: ok is true only for 0 <= index < count ----
  QString gslAt(const QString &name, long long index, bool &ok) const;
  long long gilAt(const QString &name, long long index, bool &ok) const;
  double gdlAt(const QString &name, long long index, bool &ok) const;
  bool gblAt(const QString &name, long long index, bool &ok) const;
  HSharedPtr ghlAt(const QString &name, long long index, bool &ok) const;
  HSharedPtr ghlAtsw(const QString &name, long long index, bool &ok) const { return ghlAt(name, index, ok); }
  HSharedPtr ghlAtsr(const QString &name, long long index, bool &ok) const { return ghlAt(name, index, ok); }

  // ---- Other queries ----
  int type(const QString &name) const;    // user type id, 0 when absent
  int lcount(const QString &name) const;  // list length, -1 when absent or no list
  bool hasMember(const QString &name) const;
  QStringList getMemberList() const;  // in insertion order
  QString getName() const { return m_name; }
  void setName(const QString &name) { m_name = name; }
  CHIntent *getParent() const { return mp_parent; }
  void setParent(CHIntent *parent) { mp_parent = parent; }
  QStringList getPrimaryKey() const { return m_primaryKey; }
  bool isActiveRecord() const { return m_activeRecord; }

  // ---- Setters: a member never changes its kind (see the numeric
  // exceptions in CHIntent.cpp); false when refused ----
  bool addModifyMember(const QString &name, bool value);
  bool addModifyMember(const QString &name, int value);
  bool addModifyMember(const QString &name, long long value);
  bool addModifyMember(const QString &name, double value);
  bool addModifyMember(const QString &name, const QString &value);
  bool addModifyMember(const QString &name, const char *value);
  bool addModifyMember(const QString &name, const std::string &value);
  bool addModifyMember(const QString &name, const QStringList &value);
  bool addModifyMember(const QString &name, const IntList &value);
  bool addModifyMember(const QString &name, const DoubleList &value);
  bool addModifyMember(const QString &name, const BoolList &value);
  bool addModifyMember(const QString &name, const CHIntent *value, bool addDefaults = true);
  bool addModifyMember(const QString &name, const HSharedPtr &value, bool addDefaults = true);
  bool addModifyMember(const QString &name, const HIntentList &value, bool addDefaults = true);

  template <typename T>
  bool amm(QString name, const T &value) {
    return addModifyMember(name, value);
  }
  bool amm(QString name, const char *value) { return addModifyMember(name, value); }
  bool amm(QString name, const CHIntent *value, bool addDefaults) {
    return addModifyMember(name, value, addDefaults);
  }
  bool amm(QString name, const HSharedPtr &value, bool addDefaults) {
    return addModifyMember(name, value, addDefaults);
  }
  bool amm(QString name, const HIntentList &value, bool addDefaults) {
    return addModifyMember(name, value, addDefaults);
  }

  // ---- Appends to an existing list member of the matching kind ----
  bool append(const QString &name, const QString &value);
  // Without this a string literal would silently pick the bool overload.
  bool append(const QString &name, const char *value) { return append(name, QString::fromUtf8(value)); }
  bool append(const QString &name, long long value);
  bool append(const QString &name, double value);
  bool append(const QString &name, bool value);
  bool append(const QString &name, const CHIntent *value, bool addDefaults = true);
  bool append(const QString &name, const HSharedPtr &value, bool addDefaults = true);

  // ---- Structure ----
  bool removeMember(const QString &name);
  void clearHIntent();
  bool addPrimaryKey(const QString &name);
  bool changeMemberToType(const QString &name, int typeId);
  bool changeBasicToList(const QString &name);
  HSharedPtr getTreePathHIntent(const QStringList &path) const;
  bool membersCopy(HSharedPtr target, const QStringList &excluded) const;
  static bool membersCopy(HSharedPtr source, HSharedPtr target, const QStringList &excluded);
  void addDefaultMembers();
  void removeDefaultMembers();
  void enableActiveRecord();
  void resetActiveRecord();
  void copyHIntent(const CHIntent &other);
  // True for the five bookkeeping members of an active record.
  static bool isDefaultMember(const QString &name);
  // True for the five list kinds.
  static bool isListType(int typeId);

  // ---- Class registry and factory ----
  static void registerClass(const QString &className, QSharedPointer<CHIntent> prototype);
  static QSharedPointer<CHIntent> getRegisteredClass(const QString &className);
  static bool isClassRegistered(const QString &className);
  // A new record owned by the caller, or null.
  static CHIntent *factory(const QString &className, bool plainAllowed);
  static void dumpRegisteredClasses();

  // ---- JSON (CHIntentJson.cpp) ----
  // BEGIN json
  // The record as compact JSON text, members in their order, the five
  // bookkeeping members left out at every depth.
  QString generateJson() const;
  QString toJsonFromHIntent() const { return generateJson(); }
  // Text escaped for a JSON string (quotes not included).
  static QString removeJSONSpecialCharacters(const QString &text);
  // A JSON number for the double: the shortest %g form of 6 to 17
  // significant digits that reads back as the same value; null when the
  // value is not finite.
  static QString formatDouble(double value);
  // A record read from JSON text, or null when the text is empty, does not
  // parse, or is no object with members. The outermost record is named
  // "anonymous"; nested objects are records made by class name (the member's
  // name), so a registered class comes with its defaults.
  static HSharedPtr toHIntentFromJson(const QString &json);
  // The JSON value of the text, parsed as toHIntentFromJson parses it (for
  // readers that must see the text's own types); false when it does not parse.
  static bool parseJsonText(const QString &json, Json::Value &value);
  static HSharedPtr toHIntentFromJsonObject(const Json::Value &value, const QString &name);
  static HSharedPtr toHIntentFromJsonObject2(const Json::Value &value);
  // The local data-set file of a name: /etc/config/vantis/<name>.json.
  static QString jsonFilePath(const QString &name);
  // The record of a data-set file; found is false when no record came out.
  // A file that breaks off still gives the members read before the break.
  static HSharedPtr findJson(const QString &name, bool &found);
  // Replaces the data-set file atomically (owner-only); written reports
  // whether the new text is on disk.
  static void updateJsonFile(HSharedPtr record, const QString &name, bool &written);
  static bool deleteJsonFile(const QString &name);
  // END json

  // ---- XML (CHIntentXml.cpp) ----
  // BEGIN xml
  // The record as XML text (2-space indentation, no declaration): in the
  // element dialect (true: the record is an element named after it, members
  // are child elements, "__attr" members are attributes and a "__value"
  // member is the element's own text) or in the record dialect (false:
  // typed "Member" elements inside a "CHIntent" element).
  QString toXml(bool elementDialect) const;
  void generateNormalXML(QXmlStreamWriter &writer, const QString &elementName) const;
  void writeAttributes(QXmlStreamWriter &writer) const;
  void generateHIntentXML(QXmlStreamWriter &writer) const;
  // Readers: null for a missing file, empty text or malformed XML.
  static HSharedPtr toHIntentFromNormalXMLFile(const QString &path);
  static HSharedPtr toHIntentFromNormalXML(const QString &xml);
  static HSharedPtr toHIntent(const QString &xml);
  static HSharedPtr readXML(QXmlStreamReader &reader, bool elementDialect);
  // One element of the element dialect; the reader stands on its start tag
  // (or before the document's first element when the name is empty) and is
  // left on its end tag. The typed variant makes records by class name and
  // converts text to the kinds the parent already holds.
  static HSharedPtr readNextNode(QXmlStreamReader &reader, QString elementName, CHIntent *parent,
                                 bool &error);
  static HSharedPtr iReadNextNode(QXmlStreamReader &reader, QString elementName, CHIntent *parent,
                                  bool &error);
  static HSharedPtr iToHIntentFromNormalXML(const QString &xml);
  // One "CHIntent" element of the record dialect, and the list elements of
  // one "Member" element.
  static HSharedPtr readHIntentNextNode(QXmlStreamReader &reader, QString elementName, bool &error);
  static void populateMembers(QXmlStreamReader &reader, const QString &listType, const QString &elementName,
                              const QString &memberName, HSharedPtr record, bool &error);
  // END xml

  // ---- Store: tables, saving and updating ----
  // BEGIN store
  // (CHIntentActiveRecord.cpp) An active-record class is stored as a table
  // named after the class, one column "<member>_h_<KIND>" per member, and a
  // link table "<class>_polymorphic" with one row per nested record. Names
  // are quoted in SQL and refused unless made of [A-Za-z0-9_]; every value
  // is a bound parameter. Failures print a line on standard output; callers
  // see false, 0 or an empty result. Row ids are 32-bit.
  using DBConnectionPtr = QSharedPointer<class CDBConnection>;
  // Child row id -> "<child class>_h_<member>"; one entry per link row.
  using LinkMap = QMultiMap<int, QString>;

  // Creates or updates the tables of every registered active-record class;
  // false when any of them failed.
  static bool initializeDataBase();
  bool createTable();
  // 0 no table, 2 table brought up to date, 1 failure.
  int migrationCheck(DBConnectionPtr &connection);
  static bool dropTables(const QStringList &tables);
  static QStringList getTableList();
  // The column name of a member (looked up when value is null); empty for
  // an absent member or a kind without a column.
  QString makeColumnName(const QString &member, const QVariant *value) const;
  QString makeColumnType(const QString &member, const QVariant *value) const;
  // Kind name ("LONGLONG" ...) to type id, 0 when unknown; and back.
  static int stringToType(const QString &kindName);
  static QString typeToString(int typeId);
  bool sqlTransaction(DBConnectionPtr &connection, bool begin);
  bool rollBack(DBConnectionPtr &connection);
  // One statement without rows; the values are bound to ?1..?n.
  bool executeStatement(DBConnectionPtr &connection, const QString &sql, bool rollBackOnFailure,
                        const QVariantList &values = QVariantList());

  // Saving and updating (save and update are the virtual slots above).
  bool checkActiveRecordCompliant();
  // Binds a member's value by its kind (looked up when value is null).
  bool bindValue(const QString &member, int index, class CDBStatement *statement, const QVariant *value);
  int save_internal(DBConnectionPtr &connection, int parentId, const QString &parentClassName);
  bool addToPolymorphicTable(DBConnectionPtr &connection, HSharedPtr child, const QString &parentClassName,
                             int parentId, const QString &memberName);
  // Write mode writes the record and its nested records; load mode fills
  // the record from its row and links. The row id, or 0.
  int update_internal(DBConnectionPtr &connection, bool write, bool topLevel);

  // Child links.
  bool deleteChild(DBConnectionPtr &connection, int childId, const QString &childTable,
                   const QString &childMember, int parentId, const QString &parentTable);
  LinkMap getChildsFromPolymorphic(DBConnectionPtr &connection, const QString &member,
                                   const QString &parentTable, int parentId);
  // END store

  // ---- Store: finding, removing and joined queries ----
  // BEGIN queries
  // (CHIntentQueries.cpp, CHIntentRemove.cpp, CHIntentJoin.cpp) Searches
  // name a registered class; ok tells whether the search ran. Values become
  // SQL string literals (inner quotes doubled), names must be members of
  // the record; a malformed condition throws CParserException before any
  // connection is taken.
  static HSharedPtr findOne(const QString &className, bool &ok, const QString &key, const QString &value);
  static HSharedPtr findOne(const QString &className, bool &ok, const QString &condition);
  static HSharedPtr findOne(const QString &className, bool &ok, const QStringList &keys, const QStringList &values);
  static HIntentList find(const QString &className, bool &ok, const QString &key, const QString &value, int offset,
                          int limit, const QString &orderBy, bool ascending);
  static HIntentList find(const QString &className, bool &ok, const QStringList &keys, const QStringList &values,
                          int offset, int limit, const QString &orderBy, bool ascending);
  static HIntentList find(const QString &className, bool &ok, const QString &condition, int offset, int limit,
                          const QString &orderBy, bool ascending);
  static HIntentList all(const QString &className, bool &ok, int offset, int limit, const QString &orderBy,
                         bool ascending);
  static HSharedPtr findFirst(const QString &className, bool &ok);
  static bool isPresent(const QString &className, bool &ok, const QString &key, const QString &value);
  static bool isPresent(const QString &className, bool &ok, const QStringList &keys, const QStringList &values);
  // -1 on failure.
  static int recordCount(const QString &className);
  static HSharedPtr find_internal(HSharedPtr record, const QString &query, bool &ok);
  static HIntentList find_internal(const QString &query, const QString &className, bool &ok);
  static bool isPresent_internal(const QString &query, bool &ok);
  // Query texts; empty when no search can be made.
  QString makeSearchQuery(const QString &key, const QString &value, int offset, int limit, const QString &orderBy,
                          bool ascending, bool withParentColumns) const;
  QString makeSearchQuery(const QStringList &keys, const QStringList &values, int offset, int limit,
                          const QString &orderBy, bool ascending, bool withParentColumns) const;
  QString makeConditionSearchQuery(const QString &condition, int offset, int limit, const QString &orderBy,
                                   bool ascending) const;
  QString sortOrderString(const QString &orderBy, bool ascending) const;

  // Removal with everything nested, each in one transaction (the virtual
  // remove() of a record is the slot above).
  static bool remove(const QString &className, const QString &key, const QString &value);
  static bool remove(const QString &className, const QStringList &keys, const QStringList &values);
  static bool removeAll(const QString &className);
  static bool executeRemoveQuery(HSharedPtr prototype, const QString &search);
  bool remove_internal(DBConnectionPtr &connection, const QString &search);
  bool remove_internal(DBConnectionPtr connection, bool useTransaction);
  // Removes one element of a list member in memory only.
  bool lremove(const QString &member, long long index);

  // Joined queries: items "<class>.<member>", "<class>.*" or
  // "<class>.<member>(<alias>)"; one plain record per result row.
  static HIntentList join(QStringList items, bool &ok, const QString &condition, const QString &groupBy,
                          bool distinct, int offset, int limit);
  // The quoted "<table>"."<column>" of a member item, or empty text.
  static QString createTabledotVariable(const QString &item);
  static bool addAllElements(const QString &className, QStringList &items);
  // END queries

 private:
  // The member's value, or null when the name is empty or absent. The
  // pointer stays valid until the member is removed or the record cleared.
  QVariant *pr_findMember(const QString &name) const;
  // Inserts a new member or replaces the value of one of the same kind.
  bool pr_setValue(const QString &name, const QVariant &value);
  void pr_insert(const QString &name, const QVariant &value);
  // A copy of the record prepared for storage as a nested member.
  HSharedPtr pr_nestedCopy(const CHIntent &record, bool addDefaults);
  HIntentList pr_nestedCopies(const HIntentList &records, bool addDefaults);
  bool pr_appendValue(const QString &name, int listType, const QVariant &element);
  void pr_rebuildIndex();

  struct Member {
    QString name;
    std::unique_ptr<QVariant> value;
  };
  std::vector<Member> m_members;  // insertion order
  QHash<QString, std::size_t> m_memberIndex;
  CHIntent *mp_parent = nullptr;
  QString m_name;
  bool m_activeRecord = false;
  QStringList m_primaryKey;
};

Q_DECLARE_METATYPE(HSharedPtr)
