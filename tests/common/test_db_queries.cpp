// Conditions, finding and removing stored records on a real store file, and
// the guarantee that no value or condition text changes what the SQL does.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QString>
#include <string>

#include "CConditionParser.h"
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"
#include "DbTestSupport.h"
#include "TestSupport.h"

using vantis::test::printedBy;
using vantis::test::TempDir;

namespace {

// A flat record, the target of most searches. The types of the defaults decide the column names
// that the query tests spell out: a QString gives Label_h_STRING, the int 0 gives Rank_h_LONGLONG.
// Changing a default to another type changes the expected SQL texts.
class CQItem : public CHIntentInheritor {
 public:
  CQItem() {
    setName(QStringLiteral("CQItem"));
    addModifyMember(QStringLiteral("Label"), QStringLiteral(""));
    addModifyMember(QStringLiteral("Other"), QStringLiteral(""));
    addModifyMember(QStringLiteral("Rank"), 0);
    enableActiveRecord();
  }
  CQItem(const CQItem &other) = default;
  // clone carries the current member values over, while instance starts again from the
  // constructor's defaults.
  CHIntent *clone() const override { return new CQItem(*this); }
  CHIntent *instance() const override { return new CQItem(); }
};

// The middle level of the nesting: it is held by a CQHolder and holds CQItem records itself, so
// loading or removing a holder has to go two levels down.
class CQInner : public CHIntentInheritor {
 public:
  CQInner() {
    setName(QStringLiteral("CQInner"));
    addModifyMember(QStringLiteral("Name"), QStringLiteral(""));
    // The list is made without naming a class for its elements. The savedHolder helper fills it
    // with CQItem records.
    addEmptyRecordList(QStringLiteral("Items"));
    enableActiveRecord();
  }
  CQInner(const CQInner &other) = default;
  CHIntent *clone() const override { return new CQInner(*this); }
  CHIntent *instance() const override { return new CQInner(); }
};

class CQHolder : public CHIntentInheritor {
 public:
  CQHolder() {
    setName(QStringLiteral("CQHolder"));
    addModifyMember(QStringLiteral("Title"), QStringLiteral(""));
    // A holder starts with a default CQInner, so Inner is there even before a test puts its own
    // record in place.
    addDefaultRecord<CQInner>(QStringLiteral("Inner"));
    enableActiveRecord();
  }
  CQHolder(const CQHolder &other) = default;
  CHIntent *clone() const override { return new CQHolder(*this); }
  CHIntent *instance() const override { return new CQHolder(); }
};

// Registered, but its table is never made.
class CQTableless : public CHIntentInheritor {
 public:
  CQTableless() {
    // Without enableActiveRecord a join refuses this class by name, before any SQL. findOne does
    // send its statement and gets SQLite's "no such table". Both outcomes are checked below.
    setName(QStringLiteral("CQTableless"));
    addModifyMember(QStringLiteral("Label"), QStringLiteral(""));
  }
  CQTableless(const CQTableless &other) = default;
  CHIntent *clone() const override { return new CQTableless(*this); }
  CHIntent *instance() const override { return new CQTableless(); }
};

// These objects register the classes during static initialisation, so the tests can look them up
// by name. The text given here is the same as the one passed to setName in each constructor.
CRegisterHelper<CQItem> g_item(QStringLiteral("CQItem"));
CRegisterHelper<CQInner> g_inner(QStringLiteral("CQInner"));
CRegisterHelper<CQHolder> g_holder(QStringLiteral("CQHolder"));
CRegisterHelper<CQTableless> g_tableless(QStringLiteral("CQTableless"));

// A parse error is not caught here, so a condition that should parse but does not ends its test
// with the exception.
QString parsed(const QString &condition) {
  return CConditionParser(condition).start();
}

// Only CParserException is turned into text. A condition that parses after all gives "(no error)",
// which equals none of the expected messages and so shows up as a mismatch.
QString parseError(const QString &condition) {
  try {
    CConditionParser(condition).start();
  } catch (const CParserException &error) {
    return error.text();
  }
  return QStringLiteral("(no error)");
}

// The record exists in memory only. The caller either saves it or puts it into a list whose owner
// is saved.
HSharedPtr item(const QString &label, int rank, const QString &other = QString()) {
  HSharedPtr record(new CQItem());
  record->amm("Label", label);
  record->amm("Rank", rank);
  record->amm("Other", other);
  return record;
}

// Gives each test its own store file in its own directory. The connection pool is one shared
// instance for the whole program, so it has to be pointed at the file before a test and let go of
// it afterwards.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name has to be set first, because createTable works through the pool. CQTableless
    // is left out of the loop on purpose. A failed assertion here keeps the test body from
    // running.
    CDBConnectionPool::getInstance().setFileName(QString::fromStdString(m_file));
    for (const char *name : {"CQItem", "CQInner", "CQHolder"})
      ASSERT_TRUE(CHIntent::getRegisteredClass(name)->createTable());
  }
  // TearDown runs before the fixture's members are destroyed, so the pool has dropped the file by
  // the time m_dir goes.
  void TearDown() override { CDBConnectionPool::getInstance().reset(); }

  // Gives back the result of save: the new row's key, which is above 0, or 0 when nothing was
  // written.
  int saveItem(const QString &label, int rank, const QString &other = QString()) {
    return item(label, rank, other)->save(-1, QString());
  }
  // These look at the file from outside the pool, so they see what was really committed and not
  // what an open transaction still holds.
  std::string sqlite(const std::string &command) const { return vantis::test::sqliteOutput(m_file, command); }
  int rows(const std::string &table) const { return vantis::test::rowCount(m_file, table); }

  // A holder with an inner record holding three items: five rows.
  HSharedPtr savedHolder(const QString &title) {
    HSharedPtr inner(new CQInner());
    inner->amm("Name", title + "-inner");
    inner->amm("Items", HIntentList{item("x", 1), item("y", 2), item("z", 3)}, true);
    HSharedPtr holder(new CQHolder());
    holder->amm("Title", title);
    holder->amm("Inner", inner, true);
    // ASSERT macros return from the function without a value and cannot be used where a record is
    // returned, so a failed save is only recorded here and the test goes on.
    EXPECT_GT(holder->save(-1, QString()), 0);
    return holder;
  }

  // m_dir has to stay declared before m_file: members are initialised in the order of declaration,
  // and m_file asks m_dir for its path.
  TempDir m_dir{"vantis-queries"};
  std::string m_file = m_dir.file("vantis.pdb");
};

// Keeps the order of the records, so a comparison with its result checks the sorting as well as
// the selection.
QStringList labelsOf(const HIntentList &records) {
  QStringList labels;
  bool ok = false;
  for (const HSharedPtr &record : records) labels << record->gs("Label", ok);
  return labels;
}

}  // namespace

// ---- Condition parser ----

TEST(ConditionParser, ConditionsBecomeTokenTexts) {
  // A comparison becomes name, operator and value joined by |$|. Values in braces come out in
  // double quotes with their spaces as %20, so a plain space in the result only separates
  // comparisons, brackets and AND or OR. For example {two words} becomes "two%20words". AND and OR
  // are put in capitals, LIKE keeps its spelling, and quotes, tabs or |$| inside a value pass
  // unchanged.
  const struct {
    const char *condition;
    const char *tokens;
  } cases[] = {
      {"a=b", "a|$|=|$|b"},
      {"a == b", "a|$|==|$|b"},
      {"x <> 5", "x|$|<>|$|5"},
      {"x < 5", "x|$|<|$|5"},
      {"x <= 5", "x|$|<=|$|5"},
      {"x>=5", "x|$|>=|$|5"},
      {"x > 5", "x|$|>|$|5"},
      {"x != 5", "x|$|!=|$|5"},
      {"name LiKe {a%}", "name|$|LiKe|$|\"a%\""},
      {"v = {two words}", "v|$|=|$|\"two%20words\""},
      {"v = {tab\there}", "v|$|=|$|\"tab\there\""},
      {"(a.b = {x y}) AND c like d", "( a.b|$|=|$|\"x%20y\" ) AND c|$|like|$|d"},
      {"a=b and c=d Or e=f", "a|$|=|$|b AND c|$|=|$|d OR e|$|=|$|f"},
      {"((a=b) OR (c = {'; --}))", "( ( a|$|=|$|b ) OR ( c|$|=|$|\"';%20--\" ) )"},
      {"  a = {x|$|y}  ", "a|$|=|$|\"x|$|y\""},
  };
  for (const auto &c : cases) EXPECT_EQ(parsed(c.condition), QString::fromUtf8(c.tokens)) << c.condition;
}

TEST(ConditionParser, MalformedConditionsNameThePlaceOfTheFault) {
  // The message ends with the part of the condition read so far, which may stop short of the
  // fault: "a = {abc" lacks its closing brace and is reported up to "a = {ab". Empty and blank
  // conditions both fail at the first name, with nothing after "at ". Blanks at the end of the
  // expected texts count.
  const struct {
    const char *condition;
    const char *error;
  } cases[] = {
      {"", "Error parsing ident at "},
      {"   ", "Error parsing ident at "},
      {"a-b = c", "Error parsing operator at "},
      {"a = {abc", "Error parsing ident/value at a = {ab"},
      {"a = {}", "Error parsing ident/value at a = "},
      {"a=b AND(c=d)", "Error parsing, expecting a space at a=b AN"},
      {"(a=b))", "Error parsing, additional parenthese  (a=b)"},
      {"((a=b)", "Error parsing, expecting a ) at ((a=b"},
      {"a likes b", "Error parsing string operator at a likes"},
      {"a=b ANX c=d", "Error parsing string operator at a=b A"},
      {"a=b c=d", "Error parsing string operator at a=b"},
      {"a = ", "Error parsing ident/value at a "},
  };
  for (const auto &c : cases) EXPECT_EQ(parseError(c.condition), QString::fromUtf8(c.error)) << c.condition;
}

// ---- Query texts ----

TEST(QueryTexts, ConditionsMembersAndPaging) {
  // No store is attached in this test. The query texts are made from the record's members and
  // their kinds alone.
  CQItem record;
  // A value in braces becomes an SQL literal with single quotes doubled, so it's turns into
  // 'it''s'. A bare word on the right is taken for a member and becomes a column. The parser
  // writes spaces as %20 and the query maker turns them back, which is why {a b} and {a%20b} end
  // as the same literal. Numbers are quoted too.
  const struct {
    const char *condition;
    const char *where;
  } cases[] = {
      {"Label = {a b}", "\"Label_h_STRING\" = 'a b'"},
      {"Label = {a%20b}", "\"Label_h_STRING\" = 'a b'"},
      {"Label = {it's}", "\"Label_h_STRING\" = 'it''s'"},
      {"Label = {say \"hi\"}", "\"Label_h_STRING\" = 'say \"hi\"'"},
      {"Label = {x|$|y}", "\"Label_h_STRING\" = 'x|$|y'"},
      {"Label = Other", "\"Label_h_STRING\" = \"Other_h_STRING\""},
      {"(Rank >= {2}) AND Label like {a%}",
       " ( \"Rank_h_LONGLONG\" >= '2' )  AND \"Label_h_STRING\" like 'a%'"},
  };
  const QString head = QStringLiteral("SELECT \"h_id_h_LONGLONG\" FROM \"CQItem\" WHERE ");
  // A start of 0 is left out of the LIMIT, leaving only the count and a blank at the end. With a
  // start of 5 and a count of 10, as further down, it reads "LIMIT 5 , 10".
  const QString tail = QStringLiteral(" ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 1 ");
  for (const auto &c : cases)
    EXPECT_EQ(record.makeConditionSearchQuery(c.condition, 0, 1, "h_id", true), head + c.where + tail)
        << c.condition;
  // Names that are not members give no query at all.
  EXPECT_EQ(record.makeConditionSearchQuery("Nobody = {x}", 0, 1, "", true), QString());
  // The right side is checked like the left: without braces, Nobody is meant as a member and not
  // as a value.
  EXPECT_EQ(record.makeConditionSearchQuery("Label = Nobody", 0, 1, "", true), QString());

  // The false before the last argument asks for descending order, and the last true adds the two
  // attachable columns, which name the parent, to the selected key.
  EXPECT_EQ(
      record.makeSearchQuery("Label", "v", 5, 10, "Rank", false, true),
      "SELECT \"h_id_h_LONGLONG\",\"attachable_type_h_STRING\",\"attachable_id_h_LONGLONG\" FROM \"CQItem\" "
      "WHERE \"Label_h_STRING\" = 'v' ORDER BY \"Rank_h_LONGLONG\" DESC LIMIT 5 , 10");
  // An unknown member to sort by does not refuse the query: the order falls back to the key.
  EXPECT_EQ(record.sortOrderString("NotAMember", true), " ORDER BY \"h_id_h_LONGLONG\" ASC");
  // An unknown member is dropped together with its own value: Nobody goes with "b", so Other is
  // still compared with "c". The count -1 reaches SQLite as LIMIT -1, which means no limit.
  EXPECT_EQ(record.makeSearchQuery(QStringList{"Label", "Nobody", "Other"}, QStringList{"a", "b", "c"}, 0, -1,
                                   "", true, false),
            "SELECT \"h_id_h_LONGLONG\" FROM \"CQItem\" WHERE \"Label_h_STRING\" = 'a' AND "
            "\"Other_h_STRING\" = 'c' "
            "ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT -1 ");
  // A pair with an empty value is left out as well, so this searches by Label alone and does not
  // ask for an empty Other.
  EXPECT_EQ(
      record.makeSearchQuery(QStringList{"Label", "Other"}, QStringList{"a", ""}, 0, 1, "", true, false),
      "SELECT \"h_id_h_LONGLONG\" FROM \"CQItem\" WHERE \"Label_h_STRING\" = 'a' "
      "ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 1 ");
  // Lists of different length cannot be paired, so no query is made.
  EXPECT_EQ(record.makeSearchQuery(QStringList{"Label", "Other"}, QStringList{"a"}, 0, 1, "", true, false),
            QString());
  // When no pair is left the result is an empty text, not a query without a WHERE that would
  // select each row of the table.
  EXPECT_EQ(record.makeSearchQuery(QStringList{"Nobody"}, QStringList{"a"}, 0, 1, "", true, false),
            QString());
}

// ---- Finding ----

TEST_F(QueryTest, InjectionValuesMatchOnlyThemselvesAndLeaveTheStoreWhole) {
  const QStringList values{
      "it's", "say \"hi\"", "a; DROP TABLE CQItem", "x' OR '1'='1", "-- comment", "a|$|b", "a%20b", "a b"};
  // The rank is the value's index, so a record found later can be matched to its value by a number
  // that took no part in the search.
  for (int i = 0; i < values.size(); ++i) ASSERT_GT(saveItem(values.at(i), i), 0);
  bool ok = false;
  for (int i = 0; i < values.size(); ++i) {
    const QString &value = values.at(i);
    // Here the value is given as it is, without the condition parser, so "a%20b" and "a b" are two
    // different values and each finds only its own record.
    const HIntentList found = CHIntent::find("CQItem", ok, "Label", value, 0, 100, "h_id", true);
    EXPECT_TRUE(ok);
    EXPECT_EQ(labelsOf(found), QStringList{value}) << value.toStdString();
    EXPECT_TRUE(CHIntent::isPresent("CQItem", ok, "Label", value));
    if (value.contains("%20")) continue;  // in a condition, %20 stands for a space
    const HSharedPtr one = CHIntent::findOne("CQItem", ok, "Label = {" + value + "}");
    ASSERT_FALSE(one.isNull()) << value.toStdString();
    EXPECT_EQ(one->gi("Rank", ok), i);
  }
  // The store holds both "a%20b" and "a b", and the condition finds only the one with the space.
  const HIntentList spaced = CHIntent::find("CQItem", ok, "Label = {a%20b}", 0, 10, "", true);
  EXPECT_EQ(labelsOf(spaced), QStringList{"a b"});
  EXPECT_EQ(CHIntent::recordCount("CQItem"), values.size());

  // Removal by the same values removes exactly one record each.
  for (const QString &value : values)
    EXPECT_TRUE(CHIntent::remove("CQItem", "Label", value)) << value.toStdString();
  // There were as many removals as records. Had one of them taken two records, a later one would
  // have found nothing and returned false.
  EXPECT_EQ(CHIntent::recordCount("CQItem"), 0);
  EXPECT_EQ(rows("CQHolder"), 0);  // every table still there
}

TEST_F(QueryTest, FindingWithOrderPagingAndLists) {
  // The saving order 3, 1, 2, 5, 4 makes the keys differ from the ranks: item3 has the lowest key
  // and item4 the highest. A search sorted by the wrong one of the two therefore gives a different
  // answer.
  for (int rank : {3, 1, 2, 5, 4}) saveItem(QString("item%1").arg(rank), rank, rank % 2 ? "odd" : "even");
  bool ok = false;
  EXPECT_EQ(labelsOf(CHIntent::find("CQItem", ok, "Other", "odd", 0, 10, "Rank", false)),
            QStringList({"item5", "item3", "item1"}));
  // A start of 1 skips item1 and a count of 2 takes the next two by rank.
  EXPECT_EQ(labelsOf(CHIntent::all("CQItem", ok, 1, 2, "Rank", true)), QStringList({"item2", "item3"}));
  // An empty name to sort by means the key, here descending, so the record saved last comes first.
  // The count -1 sets no limit.
  EXPECT_EQ(labelsOf(CHIntent::all("CQItem", ok, 0, -1, "", false)).first(), QStringLiteral("item4"));
  // The ranks above 2 are 3, 5 and 4, and of those item3 and item5 are odd.
  EXPECT_EQ(labelsOf(CHIntent::find("CQItem", ok, "Rank > {2} AND Other = {odd}", 0, 10, "Rank", true)),
            QStringList({"item3", "item5"}));
  EXPECT_EQ(labelsOf(CHIntent::find("CQItem", ok, QStringList{"Other", "Label"}, QStringList{"even", "item4"},
                                    0, 10, "", true)),
            QStringList{"item4"});
  // The lowest key wins.
  EXPECT_EQ(CHIntent::findOne("CQItem", ok, "Other", "odd")->gs("Label", ok), QStringLiteral("item3"));
  // The even records are item2 and item4. item2 was saved earlier and so has the lower key.
  EXPECT_EQ(CHIntent::findOne("CQItem", ok, QStringList{"Other"}, QStringList{"even"})->gs("Label", ok),
            QStringLiteral("item2"));
  EXPECT_EQ(CHIntent::findFirst("CQItem", ok)->gs("Label", ok), QStringLiteral("item3"));
  EXPECT_TRUE(ok);
  // A member compared with another member of the same row.
  saveItem("same", 9, "same");
  // The other records hold a label such as item3 beside "odd" or "even", so only the new one has
  // two equal members.
  EXPECT_EQ(labelsOf(CHIntent::find("CQItem", ok, "Label = Other", 0, 10, "", true)), QStringList{"same"});
  EXPECT_EQ(CHIntent::recordCount("CQItem"), 6);
}

TEST_F(QueryTest, SearchesThatFindNothingOrCannotRun) {
  bool ok = false;
  EXPECT_TRUE(CHIntent::findOne("CQItem", ok, "Label", "none").isNull());
  // Finding nothing is not a failure: the result is empty and ok is true. A caller has to look at
  // ok to tell this from a search that did not run.
  EXPECT_TRUE(ok);
  EXPECT_TRUE(CHIntent::find("CQItem", ok, "Label", "none", 0, 10, "", true).isEmpty());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(CHIntent::isPresent("CQItem", ok, "Label", "none"));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(CHIntent::findFirst("CQItem", ok).isNull());
  EXPECT_TRUE(ok);
  EXPECT_EQ(CHIntent::recordCount("CQItem"), 0);

  // Refused arguments run nothing and print nothing.
  const std::string refused = printedBy([&] {
    EXPECT_TRUE(CHIntent::find("CQItem", ok, "", "v", 0, 10, "", true).isEmpty());
    EXPECT_FALSE(ok);
    // find refuses an empty value, whereas remove accepts one and takes the records whose member
    // is empty, as a later test shows.
    EXPECT_TRUE(CHIntent::find("CQItem", ok, "Label", "", 0, 10, "", true).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::findOne("CQNobody", ok, "Label", "v").isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::findOne("CQItem", ok, "Nobody = {v}").isNull());
    EXPECT_FALSE(ok);
    // -1 stands for a count that could not be made, so it cannot be mistaken for the 0 of an empty
    // table.
    EXPECT_EQ(CHIntent::recordCount("CQNobody"), -1);
  });
  EXPECT_EQ(refused, "");
  // A condition that does not parse is thrown to the caller and not reported through ok, so code
  // that passes on conditions has to be ready for the exception.
  EXPECT_THROW(CHIntent::findOne("CQItem", ok, "Label = {v"), CParserException);

  // A class without a table: the two lines, and ok false.
  EXPECT_EQ(printedBy([&] { EXPECT_TRUE(CHIntent::findOne("CQTableless", ok, "Label", "v").isNull()); }),
            "Error while executing the statement  1 :: no such table: CQTableless\n"
            " Error 1 :: no such table: CQTableless\n");
  EXPECT_FALSE(ok);
}

TEST_F(QueryTest, FoundRecordsComeWithTheirNestedRecords) {
  savedHolder("one");
  bool ok = false;
  const HSharedPtr holder = CHIntent::findOne("CQHolder", ok, "Title", "one");
  ASSERT_FALSE(holder.isNull());
  // The search named only the holder's class and title. The inner record and its items came along
  // with it, in the order they were saved.
  const HSharedPtr inner = holder->gh("Inner", ok);
  EXPECT_EQ(inner->gs("Name", ok), QStringLiteral("one-inner"));
  EXPECT_EQ(labelsOf(inner->ghl("Items", ok)), QStringList({"x", "y", "z"}));
}

// ---- Removing ----

TEST_F(QueryTest, RemovingARecordRemovesEverythingUnderIt) {
  // This holder stays as the control: after the removal its rows and links must be the ones left.
  const HSharedPtr keep = savedHolder("keep");
  const HSharedPtr gone = savedHolder("gone");
  ASSERT_EQ(rows("CQItem"), 6);
  ASSERT_TRUE(gone->remove());
  EXPECT_EQ(rows("CQHolder"), 1);
  EXPECT_EQ(rows("CQInner"), 1);
  EXPECT_EQ(rows("CQItem"), 3);
  // One link from the holder to its inner record and three from the inner record to its items.
  // Links left over from the removed holder would raise these counts.
  EXPECT_EQ(rows("CQHolder_polymorphic"), 1);
  EXPECT_EQ(rows("CQInner_polymorphic"), 3);
  bool ok = false;
  EXPECT_EQ(gone->gi("h_id", ok), -1);  // like a record never stored
  // The reset goes down to the nested records, whose rows are gone too.
  EXPECT_EQ(gone->gh("Inner", ok)->gi("h_id", ok), -1);
  EXPECT_EQ(sqlite("SELECT Name_h_STRING FROM CQInner"), "keep-inner\n");
}

TEST_F(QueryTest, RemovingANestedRecordTakesItsLinkUnderTheParent) {
  const HSharedPtr holder = savedHolder("h");
  bool ok = false;
  // The link is a row in the table of the parent's class, not in that of the record being removed,
  // so deleting the inner record and its own links would not be enough.
  ASSERT_TRUE(holder->gh("Inner", ok)->remove());
  EXPECT_EQ(rows("CQHolder_polymorphic"), 0);
  EXPECT_EQ(rows("CQInner"), 0);
  EXPECT_EQ(rows("CQItem"), 0);
  EXPECT_EQ(rows("CQHolder"), 1);
}

TEST_F(QueryTest, RemovingAReplacedNestedRecordStillRemovesTheStoredOne) {
  const HSharedPtr holder = savedHolder("h");
  holder->amm("Inner", HSharedPtr(new CQInner()), true);  // not stored, the stored one is no longer held
  // The record in memory no longer leads to the stored inner record, so the removal has to find it
  // through the links in the store.
  ASSERT_TRUE(holder->remove());
  EXPECT_EQ(rows("CQInner"), 0);
  EXPECT_EQ(rows("CQItem"), 0);
  EXPECT_EQ(rows("CQInner_polymorphic"), 0);
}

TEST_F(QueryTest, AFailedRemovalLeavesEveryRow) {
  const HSharedPtr holder = savedHolder("h");
  // Without this table the removal fails at the third level, below the holder and the inner
  // record, whose rows must still be there afterwards.
  sqlite("DROP TABLE CQItem");
  printedBy([&] { EXPECT_FALSE(holder->remove()); });
  EXPECT_EQ(rows("CQHolder"), 1);
  EXPECT_EQ(rows("CQInner"), 1);
  EXPECT_EQ(rows("CQInner_polymorphic"), 3);
  bool ok = false;
  // The keys in memory are reset only when the removal succeeds. Otherwise the record would forget
  // a row that still exists.
  EXPECT_GT(holder->gi("h_id", ok), 0);  // still the stored record
  printedBy([] { EXPECT_FALSE(CHIntent::removeAll("CQHolder")); });
  EXPECT_EQ(rows("CQHolder"), 1);
}

TEST_F(QueryTest, RemovingBySearchAndAll) {
  CQItem never;
  never.amm("attachable_id", 7);
  EXPECT_TRUE(never.remove());  // nothing stored, defaults reset all the same
  bool ok = false;
  EXPECT_EQ(never.gi("attachable_id", ok), -1);

  saveItem("a", 1, "");
  saveItem("b", 2, "");
  saveItem("c", 3, "x");
  EXPECT_FALSE(CHIntent::remove("CQItem", "Label", "none"));
  // Both "a" and "b" were saved with an empty Other, so one call removes two records and leaves
  // "c".
  EXPECT_TRUE(CHIntent::remove("CQItem", "Other", ""));  // the records whose member is empty
  EXPECT_EQ(CHIntent::recordCount("CQItem"), 1);
  // One member against two values: the lists do not pair up, so nothing is removed even though "c"
  // exists.
  EXPECT_FALSE(CHIntent::remove("CQItem", QStringList{"Label"}, QStringList{"c", "d"}));
  EXPECT_TRUE(CHIntent::remove("CQItem", QStringList{"Label", "Other"}, QStringList{"c", "x"}));
  EXPECT_FALSE(CHIntent::removeAll("CQItem"));  // nothing left to remove
  savedHolder("h1");
  savedHolder("h2");
  EXPECT_TRUE(CHIntent::removeAll("CQHolder"));
  EXPECT_EQ(rows("CQHolder"), 0);
  EXPECT_EQ(rows("CQItem"), 0);
}

TEST_F(QueryTest, ARemovalThatCannotCommitIsRolledBack) {
  saveItem("a", 1);
  saveItem("b", 2);
  // A reader of another connection keeps the removal from committing.
  const vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open(m_file.c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no lock. The SELECT takes the shared one, and the open transaction keeps it
  // after the rows have been read.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM CQItem;", nullptr, nullptr, nullptr), SQLITE_OK);
  printedBy([] { EXPECT_FALSE(CHIntent::removeAll("CQItem")); });
  // The reader has to finish before the next save, which would otherwise be kept from committing
  // in the same way.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  // No transaction of the failed removal stays open on the pooled connection.
  EXPECT_GT(saveItem("c", 3), 0);
  // The two records that the failed removal left, and the new one.
  EXPECT_EQ(rows("CQItem"), 3);
}

TEST(ListRemoval, OneElementInMemory) {
  CHIntent record;
  record.amm("s", QStringList{"a", "b", "c"});
  // Positions count from 0, so this takes out "b". The list then has the positions 0 and 1, which
  // makes the 2 tried below too high.
  EXPECT_TRUE(record.lremove("s", 1));
  bool ok = false;
  EXPECT_EQ(record.gsl("s", ok), QStringList({"a", "c"}));
  EXPECT_FALSE(record.lremove("s", 2));
  EXPECT_FALSE(record.lremove("s", -1));
  EXPECT_FALSE(record.lremove("absent", 0));
  record.amm("i", IntList{1, 2});
  EXPECT_TRUE(record.lremove("i", 0));
  EXPECT_EQ(record.gil("i", ok), IntList{2});
  record.amm("n", 5);
  // A member that holds a single value is not a list, so even position 0 is refused.
  EXPECT_FALSE(record.lremove("n", 0));
}

// ---- Joined queries ----

TEST_F(QueryTest, JoinedQueriesSelectAcrossClasses) {
  saveItem("a", 1, "x");
  saveItem("b", 2, "it's");
  savedHolder("h");  // one inner "h-inner" with the items x, y, z (ranks 1, 2, 3)
  bool ok = false;

  // Every member of a class, each under its own name.
  const HIntentList ranked = CHIntent::join({"CQItem.*"}, ok, "CQItem.Rank <= {2}", "", false, 0, -1);
  ASSERT_TRUE(ok);
  // Ranks up to 2 belong to a, b, x and y. The item z has rank 3.
  ASSERT_EQ(ranked.size(), 4);
  EXPECT_EQ(ranked.first()->getMemberList(), CHIntent::getRegisteredClass("CQItem")->getMemberList());
  // A joined row is a plain CHIntent with the selected members, not a CQItem, even when it holds
  // each member of that class.
  EXPECT_EQ(ranked.first()->getName(), QStringLiteral("CHIntent"));

  // Two classes without a condition: every combination; the keys that were
  // added for the nested look-ups do not show.
  const HIntentList cross = CHIntent::join({"CQItem.Label(label)", "CQInner.Name"}, ok, "", "", false, 0, -1);
  ASSERT_TRUE(ok);
  // Five items combined with the one inner record give five rows.
  ASSERT_EQ(cross.size(), 5);
  EXPECT_EQ(cross.first()->getMemberList(), QStringList({"label", "Name"}));

  // A class named only in the condition joins the FROM list; values are
  // literals whatever they hold.
  const HIntentList quoted = CHIntent::join(
      {"CQItem.Label"}, ok, "CQItem.Other = {it's} AND CQInner.Name = {h-inner}", "", true, 0, -1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(labelsOf(quoted), QStringList{"b"});
  // The condition concerns only CQInner, but as no inner record matches, there is nothing to
  // combine the items with and no row comes back.
  EXPECT_TRUE(CHIntent::join({"CQItem.Label"}, ok, "CQInner.Name = {nobody}", "", false, 0, -1).isEmpty());
  EXPECT_TRUE(ok);

  // Paging.
  EXPECT_EQ(CHIntent::join({"CQItem.Label"}, ok, "", "", false, 0, 2).size(), 2);
  // Skipping three rows passes over a, b and x. Up to five are asked for, but only two remain.
  EXPECT_EQ(labelsOf(CHIntent::join({"CQItem.Label", "CQItem.h_id"}, ok, "", "", false, 3, 5)),
            QStringList({"y", "z"}));
}

TEST_F(QueryTest, JoinedQueriesFillNestedRecords) {
  const HSharedPtr holder = savedHolder("h");
  bool ok = false;
  const HIntentList inners = CHIntent::join({"CQInner.Name", "CQInner.Items"}, ok, "", "", false, 0, -1);
  ASSERT_TRUE(ok);
  ASSERT_EQ(inners.size(), 1);
  EXPECT_EQ(labelsOf(inners.first()->ghl("Items", ok)), QStringList({"x", "y", "z"}));

  sqlite("DELETE FROM CQHolder_polymorphic");  // the holder's inner is no longer linked
  const HIntentList holders = CHIntent::join({"CQHolder.Title", "CQHolder.Inner"}, ok, "", "", false, 0, -1);
  ASSERT_TRUE(ok);
  ASSERT_EQ(holders.size(), 1);
  // The inner row and its name are still in the store, but only a link leads to it. Without one,
  // Inner is filled with a new CQInner holding its defaults, not with null.
  const HSharedPtr fresh = holders.first()->gh("Inner", ok);
  ASSERT_FALSE(fresh.isNull());
  EXPECT_EQ(fresh->getName(), QStringLiteral("CQInner"));
  EXPECT_EQ(fresh->gs("Name", ok), QStringLiteral(""));
}

TEST_F(QueryTest, JoinedQueriesThatCannotBeMade) {
  // ok starts as true here so that the refused join has to clear it. The loop below sets it again
  // for each case for the same reason.
  bool ok = true;
  EXPECT_EQ(printedBy([&] {
              EXPECT_TRUE(CHIntent::join({"CQItem.Label"}, ok, "", "CQItem.Nobody", false, 0, -1).isEmpty());
            }),
            "Variable Nobody not found in class CQItem\n");
  EXPECT_FALSE(ok);
  // An empty expected text means the join is refused without a message: no items, an item without
  // a member, an alias for the star, or a condition whose member does not name its class. The
  // other refusals say which name was the cause.
  const struct {
    QStringList items;
    const char *condition;
    const char *printed;
  } cases[] = {
      {{}, "", ""},
      {{"CQItem"}, "", ""},
      {{"CQNobody.Label"}, "", "Class CQNobody not registered or doesn't exist\n"},
      {{"CQTableless.Label"}, "", "Class CQTableless is not an active record enabled class\n"},
      {{"CQItem.*(all)"}, "", ""},
      {{"CQItem.Label(bad-alias)"},
       "",
       "Store refused alias \"bad-alias\": only letters, digits and _ are allowed\n"},
      {{"CQItem.Label"}, "CQItem.Nobody = {x}", "Variable Nobody not found in class CQItem\n"},
      {{"CQItem.Label"}, "Label = {x}", ""},
  };
  for (const auto &c : cases) {
    ok = true;
    EXPECT_EQ(
        printedBy([&] { EXPECT_TRUE(CHIntent::join(c.items, ok, c.condition, "", false, 0, -1).isEmpty()); }),
        c.printed)
        << c.items.join(",").toStdString();
    EXPECT_FALSE(ok);
  }
  EXPECT_THROW(CHIntent::join({"CQItem.Label"}, ok, "CQItem.Label = {x", "", false, 0, -1), CParserException);
  // Exactly one dot is accepted: class and member give a quoted table and column, a third part
  // gives an empty text.
  EXPECT_EQ(CHIntent::createTabledotVariable("CQItem.Label"),
            QStringLiteral("\"CQItem\".\"Label_h_STRING\""));
  EXPECT_EQ(CHIntent::createTabledotVariable("CQItem.Label.x"), QString());
}
