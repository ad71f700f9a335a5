// Active records on a real store file: the tables of a class (against the
// sqlite3 tool's view of the schema), new members becoming columns, saving
// with nested records and lists, loading, updating in place, links and the
// roll back of a failed save.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <memory>
#include <string>

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"
#include "Clock.h"
#include "DbTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::printedBy;
using vantis::test::TempDir;

namespace {

// ---- Record classes of the test's own, registered like the real ones ----

class CDbKeyed : public CHIntentInheritor {
 public:
  CDbKeyed() {
    setName(QStringLiteral("CDbKeyed"));
    addModifyMember(QStringLiteral("Name"), QStringLiteral(""));
    addModifyMember(QStringLiteral("Flag"), false);
    // This makes Name NOT NULL and puts a unique index on it. The SQL primary key of the table is
    // still h_id, as the golden schema shows.
    addPrimaryKey(QStringLiteral("Name"));
    // Adds the key, the two attachable members and the two times. They follow the class's own
    // columns in the table, so the call's place after the members is part of the expected schema.
    enableActiveRecord();
  }
  CDbKeyed(const CDbKeyed &other) = default;
  CHIntent *clone() const override { return new CDbKeyed(*this); }
  CHIntent *instance() const override { return new CDbKeyed(); }
};

// The lowest level of the nesting, used both as a single nested record and as a list element, so
// its row count shows whether nested records were written, kept or removed.
class CDbLeaf : public CHIntentInheritor {
 public:
  CDbLeaf() {
    setName(QStringLiteral("CDbLeaf"));
    addModifyMember(QStringLiteral("Label"), QStringLiteral(""));
    addModifyMember(QStringLiteral("Count"), 0);
    addModifyMember(QStringLiteral("Ratio"), 0.5);
    enableActiveRecord();
  }
  CDbLeaf(const CDbLeaf &other) = default;
  CHIntent *clone() const override { return new CDbLeaf(*this); }
  CHIntent *instance() const override { return new CDbLeaf(); }
};

// A nested record with nested records of its own. Under a CDbParent it makes three levels, which
// the round trip and the depth-first deletion need.
class CDbBranch : public CHIntentInheritor {
 public:
  CDbBranch() {
    setName(QStringLiteral("CDbBranch"));
    addModifyMember(QStringLiteral("Tag"), QStringLiteral(""));
    addEmptyRecordList(QStringLiteral("Leaves"));
    enableActiveRecord();
  }
  CDbBranch(const CDbBranch &other) = default;
  CHIntent *clone() const override { return new CDbBranch(*this); }
  CHIntent *instance() const override { return new CDbBranch(); }
};

// Has a member of each value, list and record kind that the tests store, so that one save covers
// their text forms. It has no required values: a new one can be saved as it is.
class CDbParent : public CHIntentInheritor {
 public:
  CDbParent() {
    setName(QStringLiteral("CDbParent"));
    addModifyMember(QStringLiteral("Title"), QStringLiteral(""));
    addModifyMember(QStringLiteral("Enabled"), false);
    addModifyMember(QStringLiteral("Size"), 0);
    addModifyMember(QStringLiteral("Scale"), 1.0);
    addModifyMember(QStringLiteral("Tags"), QStringList());
    addModifyMember(QStringLiteral("Numbers"), IntList());
    addModifyMember(QStringLiteral("Values"), DoubleList());
    addModifyMember(QStringLiteral("Bits"), BoolList());
    addModifyMember(QStringLiteral("max_h_value"), 0);  // holds the column separator
    // The order of Child, Branch and Items matters: a save writes the links in this order, and the
    // tests that move a record between members count on Child being written before Items.
    addDefaultRecord<CDbLeaf>(QStringLiteral("Child"));
    addDefaultRecord<CDbBranch>(QStringLiteral("Branch"));
    addEmptyRecordList(QStringLiteral("Items"));
    enableActiveRecord();
  }
  CDbParent(const CDbParent &other) = default;
  CHIntent *clone() const override { return new CDbParent(*this); }
  CHIntent *instance() const override { return new CDbParent(); }
};

// Grows by a member between two starts of the program (see the test).
class CDbGrowing : public CHIntentInheritor {
 public:
  CDbGrowing() {
    setName(QStringLiteral("CDbGrowing"));
    addModifyMember(QStringLiteral("Old"), QStringLiteral("x"));
    // The name contains _h_, the text that also stands between a member name and its kind in a
    // column name.
    addModifyMember(QStringLiteral("New_h_Text"), QStringLiteral("fresh"));
    addModifyMember(QStringLiteral("NewList"), QStringList());
    enableActiveRecord();
  }
  CDbGrowing(const CDbGrowing &other) = default;
  CHIntent *clone() const override { return new CDbGrowing(*this); }
  CHIntent *instance() const override { return new CDbGrowing(); }
};

// A member name that SQL text must never carry.
class CDbBadMember : public CHIntentInheritor {
 public:
  CDbBadMember() {
    setName(QStringLiteral("CDbBadMember"));
    addModifyMember(QStringLiteral("a\"); DROP TABLE CDbLeaf; --"), QStringLiteral(""));
    enableActiveRecord();
  }
  CDbBadMember(const CDbBadMember &other) = default;
  CHIntent *clone() const override { return new CDbBadMember(*this); }
  CHIntent *instance() const override { return new CDbBadMember(); }
};

CRegisterHelper<CDbKeyed> g_keyed(QStringLiteral("CDbKeyed"));
CRegisterHelper<CDbLeaf> g_leaf(QStringLiteral("CDbLeaf"));
CRegisterHelper<CDbBranch> g_branch(QStringLiteral("CDbBranch"));
CRegisterHelper<CDbParent> g_parent(QStringLiteral("CDbParent"));
CRegisterHelper<CDbGrowing> g_growing(QStringLiteral("CDbGrowing"));
// Being registered, this class is met by each initializeDataBase call in the program, which prints
// its refusal. The other classes get their tables all the same.
CRegisterHelper<CDbBadMember> g_badMember(QStringLiteral("CDbBadMember"));

// The returned leaf has no row yet. It gets one when the record that holds it is saved.
HSharedPtr leaf(const QString &label, int count) {
  HSharedPtr record(new CDbLeaf());
  record->amm("Label", label);
  record->amm("Count", count);
  return record;
}

// Attaches a new store file for each test but makes no tables, since the tests below check how
// these come about. SavedStoreTest adds them.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { CDBConnectionPool::getInstance().setFileName(QString::fromStdString(m_file)); }
  void TearDown() override { CDBConnectionPool::getInstance().reset(); }

  // The sqlite3 tool's answer to one command or query on the store.
  std::string sqlite(const std::string &command) const { return vantis::test::sqliteOutput(m_file, command); }
  int rows(const std::string &table) const { return vantis::test::rowCount(m_file, table); }

  // The directory has to be declared before the file name that is built from it.
  TempDir m_dir{"vantis-store"};
  std::string m_file = m_dir.file("vantis.pdb");
};

// Reads a row back into a new record: with h_id set, update(false) loads from the store and
// returns the key, or 0 when there is no such row. Comparing against this record checks what was
// stored and not what the saved object still holds in memory.
HSharedPtr loaded(const QString &className, int rowId) {
  HSharedPtr record(CHIntent::factory(className, false));
  record->amm("h_id", rowId);
  EXPECT_EQ(record->update(false), rowId);
  return record;
}

}  // namespace

// ---- Tables ----

TEST_F(StoreTest, TablesOfAClassMatchTheGoldenSchema) {
  // One call makes the table, the unique index for the key member, the link table and its three
  // indexes. sqlite_sequence is made by SQLite itself because of AUTOINCREMENT.
  ASSERT_TRUE(CHIntent::getRegisteredClass("CDbKeyed")->createTable());
  EXPECT_EQ(
      sqlite(".schema"),
      "CREATE TABLE IF NOT EXISTS \"CDbKeyed\" (\"Name_h_STRING\" TEXT NOT NULL,\"Flag_h_BOOL\" VARCHAR(6),"
      "\"h_id_h_LONGLONG\" INTEGER PRIMARY KEY AUTOINCREMENT,\"attachable_id_h_LONGLONG\" INTEGER,"
      "\"attachable_type_h_STRING\" TEXT,\"created_at_h_STRING\" TEXT,\"update_at_h_STRING\" TEXT);\n"
      "CREATE TABLE sqlite_sequence(name,seq);\n"
      "CREATE UNIQUE INDEX \"CDbKeyed_index\" ON \"CDbKeyed\" (\"Name_h_STRING\");\n"
      "CREATE TABLE IF NOT EXISTS \"CDbKeyed_polymorphic\" ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT "
      "NULL);\n"
      "CREATE INDEX \"CDbKeyed_index_ONE\" ON \"CDbKeyed_polymorphic\" ( parent_id ,child_name);\n"
      "CREATE INDEX \"CDbKeyed_index_TWO\" ON \"CDbKeyed_polymorphic\" ( parent_id );\n"
      "CREATE INDEX \"CDbKeyed_index_THREE\" ON \"CDbKeyed_polymorphic\" ( parent_id "
      ",child_id,child_type);\n");
  QStringList tables = CHIntent::getTableList();
  // Sorted because the test does not depend on the order in which the tables are listed.
  tables.sort();
  EXPECT_EQ(tables, QStringList({"CDbKeyed", "CDbKeyed_polymorphic", "sqlite_sequence"}));
}

TEST_F(StoreTest, InitializingTwiceCreatesNothingNewAndPrintsOnlyTheRefusedClass) {
  const std::string first = printedBy([] { CHIntent::initializeDataBase(); });
  EXPECT_EQ(
      first,
      "Store refused member name \"a\"); DROP TABLE CDbLeaf; --\": only letters, digits and _ are allowed\n"
      "Error creating table for class CDbBadMember\n");
  const std::string schema = sqlite(".schema");
  // The second run prints exactly the refusal of the first, so the existing tables cause no
  // messages, and the schema text is unchanged.
  EXPECT_EQ(printedBy([] { CHIntent::initializeDataBase(); }), first);
  EXPECT_EQ(sqlite(".schema"), schema);
  // The refused class leaves nothing behind, neither its table nor a link table or an index.
  EXPECT_EQ(schema.find("CDbBadMember"), std::string::npos);
}

TEST_F(StoreTest, ANewMemberBecomesAColumnAtTheNextStart) {
  // The class as an earlier program had it: without the two new members.
  CHIntent earlier(QStringLiteral("CDbGrowing"));
  earlier.amm("Old", "x");
  // A plain CHIntent with the class's name is enough to make its table, here with Old as the only
  // member of its own.
  earlier.enableActiveRecord();
  ASSERT_TRUE(earlier.createTable());
  // The row goes in through the sqlite3 tool, as the current class could not be saved in the old
  // layout. Its key is 1, the first of the table.
  sqlite("INSERT INTO CDbGrowing (Old_h_STRING, attachable_id_h_LONGLONG) VALUES ('kept', -1)");

  EXPECT_EQ(printedBy([] { EXPECT_TRUE(CHIntent::getRegisteredClass("CDbGrowing")->createTable()); }), "");
  // New_h_Text of kind STRING gives the column New_h_Text_h_STRING. Split at the first _h_ this
  // would read as a member New, which the class does not have. Split at the last one it gives back
  // the right name.
  EXPECT_EQ(sqlite("SELECT name FROM pragma_table_info('CDbGrowing') WHERE name LIKE 'New%'"),
            "New_h_Text_h_STRING\nNewList_h_STRINGLIST\n");
  // And at every later start nothing more is needed (the member's name holds
  // the separator, so its column must be found by the last one).
  EXPECT_EQ(printedBy([] { EXPECT_TRUE(CHIntent::getRegisteredClass("CDbGrowing")->createTable()); }), "");

  // Old rows hold the default 0 in the new columns.
  const HSharedPtr old = loaded("CDbGrowing", 1);
  bool ok = false;
  EXPECT_EQ(old->gs("Old", ok), QStringLiteral("kept"));
  // The member's default "fresh" belongs to records made in memory. The column was added with 0,
  // and loading the old row puts that 0 over the default.
  EXPECT_EQ(old->gs("New_h_Text", ok), QStringLiteral("0"));
  // The same 0 read as a list is one element, not an empty list.
  EXPECT_EQ(old->gsl("NewList", ok), QStringList{"0"});
}

TEST_F(StoreTest, AKindChangedSinceTheTableWasMadeIsReportedAndKept) {
  CHIntent earlier(QStringLiteral("CDbLeaf"));
  earlier.amm("Label", 5);  // LONGLONG then, STRING now
  earlier.amm("Count", 0);
  earlier.amm("Ratio", 0.5);
  earlier.enableActiveRecord();
  ASSERT_TRUE(earlier.createTable());
  // The kind in the table's column name is compared with the member's present kind. A difference
  // is printed, but createTable still returns true and does not convert the column.
  EXPECT_EQ(printedBy([] { EXPECT_TRUE(CHIntent::getRegisteredClass("CDbLeaf")->createTable()); }),
            "Error CDbLeaf data mismatch for variable Label got LONGLONG type from table\n");
}

TEST(StoreKinds, KindNamesAndColumnNames) {
  // Blanks around the name and its case make no difference.
  EXPECT_EQ(CHIntent::stringToType(" longlong "), 4);
  EXPECT_EQ(CHIntent::stringToType("Int"), 0);
  EXPECT_EQ(CHIntent::stringToType("HINTENTLIST"), CHIntent::m_hintentlist_id);
  CDbParent record;
  // The kind goes after the last _h_, so a member whose own name holds the separator can still be
  // told apart from its kind.
  EXPECT_EQ(record.makeColumnName("max_h_value", nullptr), QStringLiteral("max_h_value_h_LONGLONG"));
  // An unknown member gives an empty name, which a caller has to check before putting it into SQL.
  EXPECT_EQ(record.makeColumnName("absent", nullptr), QString());
  EXPECT_EQ(record.makeColumnType("h_id", nullptr), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"));
  // The column of a nested list is plain text. The nested records have rows in their own tables
  // and are found through the link table.
  EXPECT_EQ(record.makeColumnType("Items", nullptr), QStringLiteral("TEXT"));
  // Nothing to drop counts as success, even with no store attached.
  EXPECT_TRUE(CHIntent::dropTables(QStringList()));
}

// ---- Saving, loading, updating ----

class SavedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    // Without this macro a fatal failure in the base SetUp would only return from that function,
    // and the tables would be made all the same.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    // The output is caught because the class with the refused member name prints its two lines
    // each time.
    printedBy([] { CHIntent::initializeDataBase(); });
  }
};

TEST_F(SavedStoreTest, SavingANestedRecordWritesEveryRowAndLink) {
  CDbParent parent;
  // Quotes, a semicolon and the start of an SQL comment in one value: it has to come back
  // unchanged at the end of the test.
  parent.amm("Title", QStringLiteral("it's \"quoted\"; --"));
  parent.amm("Child", leaf("only", 1), true);
  parent.amm("Items", HIntentList{leaf("first", 2), leaf("second", 3)}, true);
  const int rowId = parent.save(-1, "");
  ASSERT_GT(rowId, 0);

  bool ok = false;
  // save writes the new key into the record itself. Later calls use it to update the row and not
  // insert a second one.
  EXPECT_EQ(parent.gi("h_id", ok), rowId);
  EXPECT_EQ(rows("CDbParent"), 1);
  EXPECT_EQ(rows("CDbBranch"), 1);  // the default branch is a nested record too
  // One leaf in Child and two in Items.
  EXPECT_EQ(rows("CDbLeaf"), 3);
  // Each nested record has one link, with its class and the member that holds it. The two items
  // share the name Items and keep the order of the list.
  EXPECT_EQ(sqlite("SELECT child_type, child_name FROM CDbParent_polymorphic ORDER BY h_id"),
            "CDbLeaf|Child\nCDbBranch|Branch\nCDbLeaf|Items\nCDbLeaf|Items\n");
  // These are the records the parent holds in memory, so the loop checks that saving filled in
  // their keys and their reference to the parent.
  HIntentList nested = parent.ghl("Items", ok);
  nested << parent.gh("Child", ok);
  for (const HSharedPtr &item : nested) {
    EXPECT_GT(item->gi("h_id", ok), 0);
    EXPECT_EQ(item->gi("attachable_id", ok), rowId);
    EXPECT_EQ(item->gs("attachable_type", ok), QStringLiteral("CDbParent"));
  }
  EXPECT_EQ(sqlite("SELECT Title_h_STRING FROM CDbParent"), "it's \"quoted\"; --\n");
}

TEST_F(SavedStoreTest, EveryKindRoundTripsAndIsStoredInItsTextForm) {
  CDbParent parent;
  parent.amm("Enabled", true);
  // Too large for 32 bits, so a cut to int on the way to the store or back would show. The same
  // number is used inside the Numbers list.
  parent.amm("Size", 5000000000LL);
  parent.amm("Scale", 0.1);
  parent.amm("Tags", QStringList{"a", "b"});
  parent.amm("Numbers", IntList{-1, 5000000000LL});
  parent.amm("Values", DoubleList{2.5, 1.2345678901});
  parent.amm("Bits", BoolList{true, false});
  parent.amm("max_h_value", 7);
  HSharedPtr branch(new CDbBranch());
  branch->amm("Tag", "b1");
  branch->amm("Leaves", HIntentList{leaf("deep", 9)}, true);
  parent.amm("Branch", branch, true);
  const int rowId = parent.save(-1, "");
  ASSERT_GT(rowId, 0);
  // A single bool is stored as TRUE, but the bools in a list as 1 and 0. Lists are joined by |$|.
  // The Branch column holds only the class name of the nested record, and the empty Items list an
  // empty text.
  EXPECT_EQ(
      sqlite(
          "SELECT Enabled_h_BOOL, Tags_h_STRINGLIST, Numbers_h_INTLIST, Values_h_DOUBLELIST, Bits_h_BOOLLIST,"
          " Branch_h_HINTENT, Items_h_HINTENTLIST FROM CDbParent"),
      "TRUE|a|$|b|-1|$|5000000000|2.5|$|1.2345678901|1|$|0|CDbBranch|\n");

  const HSharedPtr back = loaded("CDbParent", rowId);
  // Comparing the two JSON texts covers the members and the nested records in one step.
  EXPECT_EQ(back->generateJson(), parent.generateJson());
  bool ok = false;
  const HSharedPtr deepLeaf = back->gh("Branch", ok)->ghlAt("Leaves", 0, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(deepLeaf->gs("Label", ok), QStringLiteral("deep"));
  // The leaf's parent is the branch and not the record at the top: the reference goes one level
  // up.
  EXPECT_EQ(deepLeaf->gs("attachable_type", ok), QStringLiteral("CDbBranch"));
}

TEST_F(SavedStoreTest, StoredBoolTextAndEmptyLists) {
  CDbParent parent;
  ASSERT_GT(parent.save(-1, ""), 0);
  // In SQL, joining NULL with a text gives NULL, which would print as an empty line. The two dots
  // show that empty lists are stored as empty texts.
  EXPECT_EQ(sqlite("SELECT Tags_h_STRINGLIST || '.' || Numbers_h_INTLIST || '.' FROM CDbParent"), "..\n");
  sqlite("UPDATE CDbParent SET Enabled_h_BOOL = 'true'");  // only "TRUE" means true
  // Set to true in memory first, so that the false checked below can only come from the stored
  // text.
  parent.amm("Enabled", true);
  // The first row of a new table has key 1, and update(false) returns it after loading.
  ASSERT_EQ(parent.update(false), 1);
  bool ok = false;
  EXPECT_FALSE(parent.gb("Enabled", ok));
  EXPECT_TRUE(parent.gsl("Tags", ok).isEmpty());
}

TEST_F(SavedStoreTest, UpdateRewritesInPlaceAndKeepsTheInsertTime) {
  CDbParent parent;
  parent.amm("Title", "before");
  const int rowId = parent.save(-1, "");
  bool ok = false;
  const QString created = parent.gs("created_at", ok);
  const QString updatedBefore = parent.gs("update_at", ok);
  // The times are kept to the millisecond. Without the pause both saves could fall into the same
  // one, and the check for a changed update time would fail.
  vantis::sleepMilliseconds(5);
  parent.amm("Title", "after");
  // A stored record is updated by save as well.
  EXPECT_EQ(parent.save(-1, ""), rowId);
  EXPECT_EQ(rows("CDbParent"), 1);
  const HSharedPtr back = loaded("CDbParent", rowId);
  EXPECT_EQ(back->gs("Title", ok), QStringLiteral("after"));
  EXPECT_EQ(back->gs("created_at", ok), created);
  EXPECT_NE(back->gs("update_at", ok), updatedBefore);
  // Only the length is compared, as the time itself is different at each run.
  EXPECT_EQ(created.size(), QStringLiteral("Dec-21-2026 07:49:03:123 pm").size());
}

TEST_F(SavedStoreTest, UpdateInsertsNewChildrenAndRemovesTheOnesNoLongerHeld) {
  CDbParent parent;
  parent.amm("Child", leaf("old child", 1), true);
  parent.amm("Items", HIntentList{leaf("a", 1), leaf("b", 2), leaf("c", 3)}, true);
  const int rowId = parent.save(-1, "");
  ASSERT_GT(rowId, 0);
  bool ok = false;
  // The key has to be noted now, because the next step replaces the record that holds it.
  const int oldChildId = parent.gh("Child", ok)->gi("h_id", ok);

  parent.amm("Child", leaf("new child", 4), true);  // a new record in place of the old
  HIntentList items = parent.ghl("Items", ok);
  const int removedId = items.at(1)->gi("h_id", ok);
  // The list is a copy, but its elements are shared pointers: the new label reaches the record
  // that the parent holds, whereas removing an element changes only the copy until amm hands it
  // back.
  items.at(0)->amm("Label", "a2");
  items.removeAt(1);
  parent.amm("Items", items, false);
  // With true, update writes: changed records are rewritten, new ones inserted, and stored ones
  // that the parent no longer holds are removed with their links.
  ASSERT_EQ(parent.update(true), rowId);

  // There were four leaves. The old child and "b" went and one new child came, which leaves three.
  EXPECT_EQ(rows("CDbLeaf"), 3);  // new child, a2, c
  EXPECT_EQ(sqlite("SELECT count(*) FROM CDbLeaf WHERE h_id_h_LONGLONG IN (" + std::to_string(oldChildId) +
                   "," + std::to_string(removedId) + ")"),
            "0\n");
  EXPECT_EQ(sqlite("SELECT count(*) FROM CDbParent_polymorphic"), "4\n");  // child, branch, two items
  const HSharedPtr back = loaded("CDbParent", rowId);
  EXPECT_EQ(back->gh("Child", ok)->gs("Label", ok), QStringLiteral("new child"));
  ASSERT_EQ(back->lcount("Items"), 2);
  EXPECT_EQ(back->ghlAt("Items", 0, ok)->gs("Label", ok), QStringLiteral("a2"));
  EXPECT_EQ(back->ghlAt("Items", 1, ok)->gs("Label", ok), QStringLiteral("c"));
}

TEST_F(SavedStoreTest, AStoredChildMovedToAnotherMemberKeepsItsRow) {
  CDbParent parent;
  parent.amm("Child", leaf("child", 1), true);
  parent.amm("Items", HIntentList{leaf("a", 1), leaf("b", 2)}, true);
  const int rowId = parent.save(-1, "");
  ASSERT_GT(rowId, 0);
  bool ok = false;

  // An item moves into Child, a member written before Items.
  HIntentList items = parent.ghl("Items", ok);
  // The old child is dropped here, while "a" changes its member but not its parent.
  parent.amm("Child", items.takeFirst(), false);
  parent.amm("Items", items, false);
  // Child is written first, when the store still links "a" under Items. The row must neither be
  // inserted again for Child nor deleted because Items has lost it.
  ASSERT_EQ(parent.update(true), rowId);
  EXPECT_EQ(rows("CDbLeaf"), 2);  // a and b; the old child is gone
  HSharedPtr back = loaded("CDbParent", rowId);
  EXPECT_EQ(back->gh("Child", ok)->gs("Label", ok), QStringLiteral("a"));
  ASSERT_EQ(back->lcount("Items"), 1);
  EXPECT_EQ(back->ghlAt("Items", 0, ok)->gs("Label", ok), QStringLiteral("b"));

  // And back into Items, a member written after Child, which gets a new one.
  items = parent.ghl("Items", ok);
  // The way back is the harder order: Child is written first and no longer holds "a", which is
  // only claimed when Items is written. Deleting it at once would lose the row.
  items.append(parent.gh("Child", ok));
  parent.amm("Items", items, false);
  parent.amm("Child", leaf("new child", 3), true);
  ASSERT_EQ(parent.update(true), rowId);
  EXPECT_EQ(rows("CDbLeaf"), 3);
  EXPECT_EQ(sqlite("SELECT count(*) FROM CDbParent_polymorphic"), "4\n");  // child, branch, two items
  back = loaded("CDbParent", rowId);
  EXPECT_EQ(back->gh("Child", ok)->gs("Label", ok), QStringLiteral("new child"));
  QStringList labels;
  for (const HSharedPtr &item : back->ghl("Items", ok)) labels << item->gs("Label", ok);
  // Sorted because only the presence of both leaves matters here, not their place in the list.
  labels.sort();
  EXPECT_EQ(labels, QStringList({"a", "b"}));
}

TEST_F(SavedStoreTest, AStoredChildMovedToAnotherStoredRecordKeepsItsRow) {
  // Either record may be written first.
  for (const bool joinedFirst : {true, false}) {
    SCOPED_TRACE(joinedFirst ? "the record it joined first" : "the record it left first");
    // Both rounds use the same store, so the leaves of the first are still there in the second and
    // the check has to count from this number.
    const int leavesBefore = rows("CDbLeaf");
    CDbParent first;
    first.amm("Items", HIntentList{leaf("a", 1), leaf("b", 2)}, true);
    CDbParent second;
    second.amm("Child", leaf("own", 3), true);
    const int firstId = first.save(-1, "");
    const int secondId = second.save(-1, "");
    ASSERT_GT(firstId, 0);
    ASSERT_GT(secondId, 0);

    bool ok = false;
    HIntentList left = first.ghl("Items", ok);
    // takeFirst moves "a" out of the list meant for first and leaves "b" in it. Until the updates,
    // the store still has "a" under first.
    second.amm("Items", HIntentList{left.takeFirst()}, false);
    first.amm("Items", left, false);
    CDbParent &writtenFirst = joinedFirst ? second : first;
    CDbParent &writtenSecond = joinedFirst ? first : second;
    // If second is written first, it takes over a row that the store still links to first, which
    // must not delete it afterwards. If first is written first, it drops a leaf that no stored
    // record has claimed yet, and the row has to last until second is written.
    ASSERT_EQ(writtenFirst.update(true), joinedFirst ? secondId : firstId);
    ASSERT_EQ(writtenSecond.update(true), joinedFirst ? firstId : secondId);

    // The fourth leaf is the default Child of first, which was saved although the test never set
    // it.
    EXPECT_EQ(rows("CDbLeaf"), leavesBefore + 4);  // a, b and the child of each
    const HSharedPtr firstBack = loaded("CDbParent", firstId);
    ASSERT_EQ(firstBack->lcount("Items"), 1);
    EXPECT_EQ(firstBack->ghlAt("Items", 0, ok)->gs("Label", ok), QStringLiteral("b"));
    const HSharedPtr secondBack = loaded("CDbParent", secondId);
    ASSERT_EQ(secondBack->lcount("Items"), 1);
    EXPECT_EQ(secondBack->ghlAt("Items", 0, ok)->gs("Label", ok), QStringLiteral("a"));
    // The leaf's own reference has to follow the link, or the row would name one parent and the
    // link table another.
    EXPECT_EQ(secondBack->ghlAt("Items", 0, ok)->gi("attachable_id", ok), secondId);
    EXPECT_EQ(secondBack->gh("Child", ok)->gs("Label", ok), QStringLiteral("own"));
    // No link names a row that is gone, and no leaf is left without a link.
    EXPECT_EQ(
        sqlite("SELECT count(*) FROM CDbParent_polymorphic WHERE child_type = 'CDbLeaf' AND child_id NOT IN "
               "(SELECT h_id_h_LONGLONG FROM CDbLeaf)"),
        "0\n");
    // Leaves can hang under a parent or under a branch, so the keys of both link tables are put
    // together before looking for leaves without a link.
    EXPECT_EQ(sqlite("SELECT count(*) FROM CDbLeaf WHERE h_id_h_LONGLONG NOT IN (SELECT child_id FROM "
                     "CDbParent_polymorphic WHERE child_type = 'CDbLeaf' UNION SELECT child_id FROM "
                     "CDbBranch_polymorphic WHERE child_type = 'CDbLeaf')"),
              "0\n");
  }
}

TEST_F(SavedStoreTest, NewRecordsOnUpdateAndLoad) {
  CDbLeaf record;
  // A record without a key has nothing to load, so the result is 0.
  EXPECT_EQ(record.update(false), 0);
  // With true, a record that was never stored is inserted and its new key returned, so a caller
  // need not choose between save and update.
  const int rowId = record.update(true);
  ASSERT_GT(rowId, 0);
  bool ok = false;
  // -1 means that the record has no parent.
  EXPECT_EQ(record.gi("attachable_id", ok), -1);
  CDbLeaf missing;
  // A key without a row behind it: loading gives 0 without an error, whereas writing gives 0 and
  // prints a message.
  missing.amm("h_id", 999);
  EXPECT_EQ(missing.update(false), 0);
  // A record whose row is gone is not "updated".
  EXPECT_EQ(printedBy([&] { EXPECT_EQ(missing.update(true), 0); }),
            "CDbLeaf Error :: no stored row 999 to update\n");
}

TEST_F(SavedStoreTest, RecordsThatDoNotMatchTheirPrototypeAreNotWritten) {
  // save compares a record with the registered prototype of its class, and there is none for this
  // name.
  CHIntent unregistered(QStringLiteral("CDbNobody"));
  unregistered.enableActiveRecord();
  EXPECT_EQ(printedBy([&] { EXPECT_EQ(unregistered.save(-1, ""), 0); }),
            "Save failed : class CDbNobody is not registered with CHIntent\n");

  CDbLeaf extra;
  extra.amm("Extra", 1);
  const std::string printed = printedBy([&] { EXPECT_EQ(extra.save(-1, ""), 0); });
  // rfind with position 0 can only match at the very start, so this checks how the message begins.
  // The time members and the rest are left to the next checks.
  EXPECT_EQ(printed.rfind("Save failed : Original registered members list:\n Label\nCount\nRatio\nh_id", 0),
            0u);
  EXPECT_NE(printed.find("Current saveing members list: \n Label\nCount\nRatio\nh_id"), std::string::npos);
  EXPECT_NE(printed.find("Extra \n"), std::string::npos);

  CDbLeaf renamed;
  // The number of members stays equal, so comparing counts would not notice the change. The
  // missing Count is reported as a different type.
  renamed.removeMember("Count");
  renamed.amm("Counter", 1);
  EXPECT_EQ(printedBy([&] { EXPECT_EQ(renamed.save(-1, ""), 0); }),
            "Save failed : CDbLeaf registered member Count type is different from the saving member type\n");
  // None of the refused records left a row.
  EXPECT_EQ(rows("CDbLeaf"), 0);
}

TEST_F(SavedStoreTest, AFailedNestedInsertRollsBackTheWholeSave) {
  // Child comes before Branch in the writing order, so the save has already written rows when it
  // fails. The zero counts below therefore show a real roll back.
  sqlite("DROP TABLE CDbBranch");  // the branch's insert will fail
  CDbParent parent;
  parent.amm("Child", leaf("child", 1), true);
  const std::string printed = printedBy([&] { EXPECT_EQ(parent.save(-1, ""), 0); });
  EXPECT_NE(printed.find("CDbBranch Error 1 :: no such table: CDbBranch"), std::string::npos);
  EXPECT_EQ(rows("CDbParent"), 0);
  EXPECT_EQ(rows("CDbLeaf"), 0);
  EXPECT_EQ(rows("CDbParent_polymorphic"), 0);
  // Nothing in memory claims a row that the roll back removed.
  bool ok = false;
  // A key left in memory would make the next save try to update a row that does not exist.
  EXPECT_EQ(parent.gi("h_id", ok), -1);
  EXPECT_EQ(parent.gh("Child", ok)->gi("h_id", ok), -1);
}

TEST_F(SavedStoreTest, LinksAreReadAndChildrenDeletedDepthFirst) {
  CDbParent parent;
  HSharedPtr branch(new CDbBranch());
  branch->amm("Leaves", HIntentList{leaf("x", 1), leaf("y", 2)}, true);
  parent.amm("Branch", branch, true);
  const int rowId = parent.save(-1, "");
  ASSERT_GT(rowId, 0);
  // The calls below work on a connection taken from the pool by hand, so the test has to give it
  // back itself, which it does after the deletion.
  CDBConnectionPtr connection = CDBConnectionPool::getInstance().popDBConnection();
  // Keys of 0 and -1 belong to no stored record and give an empty map, not a failure.
  EXPECT_TRUE(parent.getChildsFromPolymorphic(connection, "", "CDbParent", 0).isEmpty());
  EXPECT_TRUE(parent.getChildsFromPolymorphic(connection, "", "CDbParent", -1).isEmpty());
  const CHIntent::LinkMap branchLinks =
      parent.getChildsFromPolymorphic(connection, "Branch", "CDbParent", rowId);
  ASSERT_EQ(branchLinks.size(), 1);
  // The map goes from the child's key to its class and member name, joined by _h_. The key is what
  // deleteChild gets below.
  EXPECT_EQ(branchLinks.first(), QStringLiteral("CDbBranch_h_Branch"));
  // An empty member name asks for the links of all members. Items is empty and has none, so two
  // remain.
  EXPECT_EQ(parent.getChildsFromPolymorphic(connection, "", "CDbParent", rowId).size(), 2);  // Child, Branch

  // Deletes the leaves, the branch, the branch's links and the parent's link to it. The parent's
  // own row is not part of this.
  ASSERT_TRUE(
      parent.deleteChild(connection, branchLinks.firstKey(), "CDbBranch", "Branch", rowId, "CDbParent"));
  CDBConnectionPool::getInstance().pushDBConnection(connection, false);
  EXPECT_EQ(rows("CDbBranch"), 0);
  EXPECT_EQ(rows("CDbBranch_polymorphic"), 0);
  EXPECT_EQ(rows("CDbLeaf"), 1);  // only the parent's own Child is left
  EXPECT_EQ(sqlite("SELECT child_name FROM CDbParent_polymorphic"), "Child\n");
}

// On a full disk (here files limited to 0 bytes) nothing of the store can
// be made: no empty file is left for a later run to take for a store, the
// pool is detached, and the next call, with room again, makes it.
TEST_F(StoreTest, ASetDatabaseThatCannotMakeTheStoreLeavesNoEmptyFile) {
  // SetUp attached a store of its own. It is detached because setDatabase uses the fixed path
  // below.
  CDBConnectionPool::getInstance().reset();
  const std::string store = vantis::rootedPath(std::string("/etc/config/vantis/vantis.pdb"));
  ::unlink(store.c_str());
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error instead, as it would on a full disk.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = saved;
  // Only the soft limit is lowered. A lowered hard limit could not be raised again without
  // privileges.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  int result = 0;
  printedBy([&result] { result = CGlobal::setDatabase(); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  // The limit and the signal handler are restored before this first check, so a failing one cannot
  // leave them in force for later tests.
  EXPECT_EQ(result, 1);
  struct stat st {};
  EXPECT_NE(::stat(store.c_str(), &st), 0) << "an empty store file is left";
  // An empty file name shows that the pool is detached, so later calls do not go to a store that
  // was never made.
  EXPECT_TRUE(CDBConnectionPool::getInstance().getFileName().isEmpty());

  printedBy([&result] { result = CGlobal::setDatabase(); });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // setDatabase makes the tables of the registered classes too, not only the file.
  EXPECT_TRUE(CHIntent::getTableList().contains("CDbParent_polymorphic"));
}

TEST_F(StoreTest, SetDatabaseAttachesTheStoreOwnerOnly) {
  CDBConnectionPool::getInstance().reset();
  printedBy([] { EXPECT_EQ(CGlobal::setDatabase(), 0); });
  const std::string store = vantis::rootedPath(std::string("/etc/config/vantis/vantis.pdb"));
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  // The mask cuts off the file type bits, so only the permissions are compared: read and write for
  // the owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(vantis::rootedPath(std::string("/etc/config/vantis")).c_str(), &st), 0);
  // A directory also needs the execute bit, or the owner could not open the files in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CHIntent::getTableList().contains("CDbParent_polymorphic"));
}
