// The record's JSON form: the exact text of the writer, the reader's kind
// rules, round trips, bad input and the local data-set files. Every text the
// writer produces here is also checked by an independent parser.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace {

// A registered class whose defaults decide the kinds of what is read into it.
class CJsonProbe : public CHIntentInheritor {
 public:
  // The order, names and kinds given here are pinned by tests: the nested-writer test expects this
  // exact member order in its text, and the registered-class test relies on Ratio being a double,
  // Count an integer, Values a double list and Names a string list.
  CJsonProbe() {
    setName(QStringLiteral("CJsonProbe"));
    addModifyMember(QStringLiteral("Ratio"), 0.5);
    addModifyMember(QStringLiteral("Count"), 1);
    addModifyMember(QStringLiteral("Values"), DoubleList{});
    addModifyMember(QStringLiteral("Label"), QStringLiteral("probe"));
    addModifyMember(QStringLiteral("Names"), QStringList{});
    // What this call adds to the record must stay out of the JSON, which the bookkeeping test
    // checks by exact text, also for a probe nested in another record or in a list.
    enableActiveRecord();
  }
  CJsonProbe(const CJsonProbe &other) = default;
  // A clone carries the present values over, while instance() starts again from the constructor's
  // defaults. Both return a bare new object, and the tests here hand each clone to an HSharedPtr
  // at once.
  CHIntent *clone() const override { return new CJsonProbe(*this); }
  CHIntent *instance() const override { return new CJsonProbe(); }
};

// A static object, so the class is registered before main() runs and before a test reads anything.
// The text must equal the JSON key used in the registered-class test, since the reader picks the
// class by that key.
CRegisterHelper<CJsonProbe> g_registerProbe(QStringLiteral("CJsonProbe"));

// QString converts to UTF-8 here, so the texts compare byte for byte with the literals of this
// source, including characters outside ASCII.
std::string str(const QString &text) {
  return text.toStdString();
}

class Json : public ::testing::Test {
 protected:
  // The record's text, kept for the independent check at the end.
  std::string json(const CHIntent &record) {
    // Both writer entry points must agree on the text. Going through this helper is also what puts
    // a text before the parser in TearDown(), so a test that calls the writer directly would
    // escape that check.
    const QString text = record.generateJson();
    EXPECT_EQ(text, record.toJsonFromHIntent());
    m_produced.push_back(str(text));
    return str(text);
  }

  // The record written and read back; a record with no members to write
  // reads back as an empty one.
  HSharedPtr roundTrip(const CHIntent &record) {
    // A null result fails the test but is replaced by an empty record, so callers can dereference
    // what they get without a check of their own.
    const HSharedPtr back = CHIntent::toHIntentFromJson(QString::fromStdString(json(record)));
    EXPECT_FALSE(back.isNull());
    return back.isNull() ? HSharedPtr(new CHIntent) : back;
  }

  void TearDown() override {
    // A test that wrote nothing, such as the one on bad text, spares the start of a child process.
    if (m_produced.empty()) return;
    std::string lines;
    // One text per line works because the writer escapes a line feed inside a value as \n. A raw
    // line break in a text would split it into two broken documents and fail the check.
    for (const std::string &text : m_produced) lines += text + "\n";
    vantis::test::writeFile(m_dir.file("produced.jsonl"), lines);
    const vantis::test::ChildResult result = vantis::test::runProgram(
        {"python3", "-m", "json.tool", "--json-lines", m_dir.file("produced.jsonl")});
    // Python's parser also accepts NaN and Infinity as numbers, so the rule that these are written
    // as null rests on the exact text in the doubles test, not on this exit code.
    EXPECT_EQ(result.exitCode, 0) << "an independent parser refused the writer's text:\n"
                                  << result.output << "\n"
                                  << lines;
  }

  // The data-set folder under the test's path root.
  std::string dataSetFolder() {
    const std::string folder = vantis::rootedPath(std::string("/etc/config/vantis"));
    vantis::test::makeDirs(folder);
    return folder;
  }

  vantis::test::TempDir m_dir;
  // Filled by json() and, through it, by roundTrip(). The framework builds a new fixture for each
  // test, so TearDown() sees the texts of one test and a failure points to that test.
  std::vector<std::string> m_produced;
};

// A null pointer is the answer for refused text. Text passed in here is not noted for the
// independent parser, which is why malformed input can be used freely.
HSharedPtr read(const std::string &text) {
  return CHIntent::toHIntentFromJson(QString::fromStdString(text));
}

}  // namespace

// Members are compared in the order they were added, because the writer keeps that order and does
// not sort.
TEST_F(Json, EveryKindIsWrittenByItsTemplate) {
  CHIntent nested("nested");
  nested.amm("inner", 1);
  CHIntent r;
  r.amm("b", true);
  r.amm("f", false);
  r.amm("ll", -42LL);
  r.amm("d", 0.5);
  r.amm("s", "text");
  r.amm("empty", "");
  // A text member that spells null in lower, upper or capitalised form is written as a bare null.
  // Such a text therefore can't be told from a missing value once it is in JSON.
  r.amm("n1", "null");
  r.amm("n2", "NULL");
  r.amm("n3", "Null");
  // Inside a list the null rule does not apply: the text null stays a quoted string, and the empty
  // text stays an empty string.
  r.amm("sl", QStringList{"a", "null", ""});
  // 5000000001 does not fit in 32 bits, so a list element narrowed to int would show up here as
  // another number.
  r.amm("il", IntList{1, -2, 5000000001LL});
  // List elements take the same form as single doubles: 2.0 loses its fraction and becomes 2, and
  // 1e6 becomes 1e+06.
  r.amm("dl", DoubleList{0.5, 2.0, 1e6});
  r.amm("bl", BoolList{true, false});
  r.amm("h", &nested, false);
  r.amm("hl", HIntentList{HSharedPtr(nested.clone()), HSharedPtr(nested.clone())}, false);
  // The three empty lists below differ in kind but all give [], so the kind is lost in the text.
  // The reader makes a string list of [], as the array test shows.
  r.amm("el", QStringList{});
  r.amm("eil", IntList{});
  r.amm("ehl", HIntentList{}, false);
  EXPECT_EQ(json(r),
            R"({"b":true,"f":false,"ll":-42,"d":0.5,"s":"text","empty":"","n1":null,"n2":null,"n3":null,)"
            R"("sl":["a","null",""],"il":[1,-2,5000000001],"dl":[0.5,2,1e+06],"bl":[true,false],)"
            R"("h":{"inner":1},"hl":[{"inner":1},{"inner":1}],"el":[],"eil":[],"ehl":[]})");
}

TEST_F(Json, BookkeepingMembersAreNeverWrittenAtAnyDepth) {
  CHIntent empty;
  EXPECT_EQ(json(empty), "{}");
  CHIntent onlyDefaults;
  onlyDefaults.enableActiveRecord();
  EXPECT_EQ(json(onlyDefaults), "{}");

  // The probe has bookkeeping of its own, so this covers three places at once: the outer record, a
  // record held as a member and a record inside a list.
  CJsonProbe probe;
  CHIntent outer;
  outer.enableActiveRecord();
  outer.amm("probe", &probe, true);
  outer.amm("probes", HIntentList{HSharedPtr(probe.clone())}, true);
  outer.amm("H_id", 3);  // names compare exactly
  EXPECT_EQ(json(outer),
            R"({"probe":{"Ratio":0.5,"Count":1,"Values":[],"Label":"probe","Names":[]},)"
            R"("probes":[{"Ratio":0.5,"Count":1,"Values":[],"Label":"probe","Names":[]}],"H_id":3})");
}

TEST_F(Json, TextIsEscapedSoTheResultIsAlwaysJson) {
  struct Case {
    QString text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("back\\n"), R"("back\\n")"},
      {QStringLiteral("line\nfeed"), R"("line\nfeed")"},
      {QStringLiteral("say \"hi\""), R"("say \"hi\"")"},
      {QStringLiteral("\r\t\b\f"), R"("\r\t\b\f")"},
      {QString::fromLatin1("\x01\x1f", 2), R"("\u0001\u001f")"},
      {QString(QChar(0)), R"("\u0000")"},
      {QStringLiteral("a/b\x7f"), "\"a/b\x7f\""},
      {QString::fromUtf8("é€😀"), "\"é€😀\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    CHIntent r;
    r.amm("v", c.text);
    EXPECT_EQ(json(r), "{\"v\":" + c.written + "}");
    bool ok = false;
    // The escaped text must also decode to the original, the zero character included, which would
    // be cut off if the value passed through a zero-terminated string on the way.
    EXPECT_EQ(roundTrip(r)->gs("v", ok), c.text);
  }
  // Names are escaped like values.
  CHIntent r;
  r.amm(QStringLiteral("we\"ird\nname\x02"), 1);
  EXPECT_EQ(json(r), R"({"we\"ird\nname\u0002":1})");
  const HSharedPtr back = read(json(r));
  // Stops the test here on a null result, since the next line dereferences the pointer.
  ASSERT_FALSE(back.isNull());
  EXPECT_TRUE(back->hasMember(QStringLiteral("we\"ird\nname\x02")));
}

TEST_F(Json, DoublesUseSixDigitsUnlessMoreAreNeededToKeepTheValue) {
  struct Case {
    double value;
    std::string written;
  };
  // Six significant digits are kept when they give the same double back, as for 0.1 or 3.14159.
  // 123456789.0 would become 1.23457e+08, a different value, so all nine digits are written; 1.0 /
  // 3.0 needs sixteen and 0.1 + 0.2 seventeen.
  const std::vector<Case> cases = {
      {0.5, "0.5"},
      {3.14159, "3.14159"},
      {1e6, "1e+06"},
      {1e-5, "1e-05"},
      {2.0, "2"},
      {-0.25, "-0.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5000000001.5, "5000000001.5"},
      {1e300, "1e+300"},
      {123456789.0, "123456789"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    CHIntent r;
    r.amm("d", c.value);
    EXPECT_EQ(json(r), "{\"d\":" + c.written + "}");
    bool ok = false;
    // Written as 2 or 123456789, a whole double comes back as an integer member, so this line also
    // relies on gd() converting an integer. The comparison has no tolerance on purpose, since a
    // lost last digit is the error looked for.
    EXPECT_EQ(roundTrip(r)->gd("d", ok), c.value);  // exactly the same value
  }
  // Not-a-number and infinities have no JSON number: they are written as null.
  CHIntent r;
  // These values do not survive a round trip: the reader turns a null member into the text null,
  // so the test stops at the written form.
  r.amm("nan", std::nan(""));
  r.amm("inf", std::numeric_limits<double>::infinity());
  r.amm("list", DoubleList{-std::numeric_limits<double>::infinity(), 1.5});
  EXPECT_EQ(json(r), R"({"nan":null,"inf":null,"list":[null,1.5]})");
}

TEST_F(Json, IntegersSurviveARoundTripInTheir64Bits) {
  // The values sit on both sides of the 32-bit limits and at the two ends of the 64-bit range.
  // 2147483648 held in an int would turn negative.
  for (long long value : {0LL, -1LL, 2147483647LL, 2147483648LL, -2147483649LL, 5000000001LL,
                          std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min()}) {
    SCOPED_TRACE(value);
    CHIntent r;
    r.amm("ll", value);
    EXPECT_EQ(json(r), "{\"ll\":" + std::to_string(value) + "}");
    const HSharedPtr back = roundTrip(r);
    // Small values such as 0 come back with the 64-bit kind too, so the kind does not depend on
    // the size of the number.
    EXPECT_EQ(back->type("ll"), QMetaType::LongLong);
    bool ok = false;
    EXPECT_EQ(back->gll("ll", ok), value);
  }
  // Beyond 64 bits only a double can hold it.
  const HSharedPtr big = read(R"({"u":9223372036854775808,"w":123456789012345678901234567890})");
  ASSERT_FALSE(big.isNull());
  // 9223372036854775808 is one more than the largest signed 64-bit value. The kind is checked
  // because a wrap-around would leave an integer member with a negative number.
  EXPECT_EQ(big->type("u"), QMetaType::Double);
  EXPECT_EQ(big->type("w"), QMetaType::Double);
}

TEST_F(Json, ReaderMapsJsonKindsToMemberKinds) {
  const HSharedPtr r =
      read(R"({"n":null,"t":true,"f":false,"i":-7,"d":2.5,"whole":2.0,"e":1e3,"s":"x","o":{"k":"v"}})");
  ASSERT_FALSE(r.isNull());
  EXPECT_EQ(r->getName(), QStringLiteral("anonymous"));
  bool ok = false;
  EXPECT_EQ(r->type("n"), QMetaType::QString);
  // A null becomes the text null, which the writer turns into a bare null again, so a null member
  // keeps its JSON form when read and written.
  EXPECT_EQ(r->gs("n", ok), QStringLiteral("null"));
  EXPECT_EQ(r->type("t"), QMetaType::Bool);
  EXPECT_TRUE(r->gb("t", ok));
  EXPECT_EQ(r->type("i"), QMetaType::LongLong);
  EXPECT_EQ(r->type("d"), QMetaType::Double);
  EXPECT_EQ(r->type("whole"), QMetaType::Double);  // a fraction part makes it a double
  EXPECT_EQ(r->type("e"), QMetaType::Double);      // so does an exponent
  EXPECT_EQ(r->type("s"), QMetaType::QString);
  const HSharedPtr o = r->gh("o", ok);
  ASSERT_FALSE(o.isNull());
  // The outermost record has no key and gets a fixed name, while a nested one is named after its
  // key. Its parent is the enclosing record itself, compared by address in the next check.
  EXPECT_EQ(o->getName(), QStringLiteral("o"));
  EXPECT_EQ(o->getParent(), r.data());
  // Members come in JsonCpp's order: sorted by bytes.
  EXPECT_EQ(r->getMemberList(), (QStringList{"d", "e", "f", "i", "n", "o", "s", "t", "whole"}));
}

TEST_F(Json, ArraysFollowTheArrayRuleAndNumbersReadBack) {
  struct Case {
    const char *text;
    // Zero is a marker of this table, turned into CHIntent::m_hintentlist_id where the kinds are
    // compared; the other rows hold the expected kind itself.
    int kind;  // 0: record list
    int count;
  };
  const int sl = QMetaType::QStringList;
  // With two records the stray string is dropped and a record list of 2 is left, but one record
  // beside a string gives a string list with 1 entry. Integers alone give an integer list, and one
  // fraction makes the whole list double. Booleans have no list kind on reading and become
  // strings.
  const std::vector<Case> cases = {
      {R"([{"a":1},{"a":2},"s"])", 0, 2},
      {R"([{"a":1},"s"])", sl, 1},
      {R"([])", sl, 0},
      {R"([1,2,3])", CHIntent::m_intlist_id, 3},
      {R"([1,2.5])", CHIntent::m_doublelist_id, 2},
      {R"([true,false])", sl, 2},
      {R"([1,"a"])", sl, 2},
      {R"([null,"a"])", sl, 2},
      {R"([[1,2],"x"])", sl, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const HSharedPtr r = read(std::string(R"({"list":)") + c.text + "}");
    ASSERT_FALSE(r.isNull());
    EXPECT_EQ(r->type("list"), c.kind == 0 ? CHIntent::m_hintentlist_id : c.kind);
    EXPECT_EQ(r->lcount("list"), c.count);
  }
  bool ok = false;
  EXPECT_EQ(read(R"({"l":[1,"a"]})")->gsl("l", ok), (QStringList{"1", "a"}));
  // Null in a list becomes an empty text, unlike a null member, which becomes the text null. In
  // the next line the inner array is kept as its own compact JSON text.
  EXPECT_EQ(read(R"({"l":[null,"a"]})")->gsl("l", ok), (QStringList{"", "a"}));
  EXPECT_EQ(read(R"({"l":[[1,2],"x"]})")->gsl("l", ok), (QStringList{"[1,2]", "x"}));
  EXPECT_EQ(read(R"({"l":[true,false]})")->gsl("l", ok), (QStringList{"true", "false"}));
  const HSharedPtr records = read(R"({"l":[{"a":1},{"a":2},"s"]})");
  // Records in a list have no key of their own and take the name of the list.
  EXPECT_EQ(records->ghlAt("l", 1, ok)->getName(), QStringLiteral("l"));
}

TEST_F(Json, EveryKindSurvivesARoundTrip) {
  CHIntent nested("nested");
  nested.amm("deep", QStringList{"x", "y"});
  CHIntent r;
  // A list of booleans is left out of this record, because it comes back as a string list and
  // would not keep its kind.
  r.amm("b", true);
  r.amm("ll", 5000000001LL);
  r.amm("d", 1.0 / 3.0);
  r.amm("s", "text with \"quotes\" and \\ and \n");
  r.amm("sl", QStringList{"a", "b"});
  r.amm("il", IntList{1, -2, 3});
  r.amm("dl", DoubleList{0.5, 0.25});
  r.amm("h", &nested, false);
  r.amm("hl", HIntentList{HSharedPtr(nested.clone()), HSharedPtr(nested.clone())}, false);
  // The nested record and the two clones in the list go through the same reader as the outer one,
  // so the deep lists below check the recursion.
  const HSharedPtr back = read(json(r));
  ASSERT_FALSE(back.isNull());
  bool ok = false;
  EXPECT_TRUE(back->gb("b", ok));
  EXPECT_EQ(back->gll("ll", ok), 5000000001LL);
  EXPECT_EQ(back->gd("d", ok), 1.0 / 3.0);
  EXPECT_EQ(back->gs("s", ok), r.gs("s", ok));
  EXPECT_EQ(back->gsl("sl", ok), r.gsl("sl", ok));
  EXPECT_EQ(back->gil("il", ok), r.gil("il", ok));
  EXPECT_EQ(back->gdl("dl", ok), r.gdl("dl", ok));
  EXPECT_EQ(back->gh("h", ok)->gsl("deep", ok), (QStringList{"x", "y"}));
  EXPECT_EQ(back->lcount("hl"), 2);
  EXPECT_EQ(back->ghlAt("hl", 1, ok)->gsl("deep", ok), (QStringList{"x", "y"}));
  // Read back and written again, the text is the same but for member order.
  const HSharedPtr again = read(json(*back));
  // The first text has the members in the order they were added, the reader then sorts them, and
  // from there on the order is stable. That is why the second text is compared with the third and
  // not with the first.
  ASSERT_FALSE(again.isNull());
  EXPECT_EQ(json(*again), json(*back));
}

TEST_F(Json, ARegisteredClassNameGivesAnInstanceWhoseDefaultsKeepTheirKinds) {
  const HSharedPtr r =
      read(R"({"CJsonProbe":{"Ratio":2,"Count":7.9,"Values":[1,2],"Names":[3,4],"Extra":"x"}})");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  const HSharedPtr probe = r->gh("CJsonProbe", ok);
  // The cast proves that the registered class was built and not a plain record. It gives null for
  // a null pointer as well, so the lines below may dereference the probe.
  ASSERT_NE(dynamic_cast<CJsonProbe *>(probe.data()), nullptr);
  EXPECT_EQ(probe->type("Ratio"), QMetaType::Double);  // 2 stays a double
  EXPECT_DOUBLE_EQ(probe->gd("Ratio", ok), 2.0);
  EXPECT_EQ(probe->gll("Count", ok), 7);  // a double into an integer is truncated
  // By the array rule [1,2] alone would be an integer list. The default list of doubles decides
  // the kind here, and in the same way the numbers 3 and 4 become text in the next line.
  EXPECT_EQ(probe->gdl("Values", ok), (DoubleList{1.0, 2.0}));
  EXPECT_EQ(probe->gsl("Names", ok), (QStringList{"3", "4"}));
  EXPECT_EQ(probe->gs("Label", ok), QStringLiteral("probe"));  // default for what the text lacks
  // The class has no default for this name, so the member is added with the kind the text gives
  // it.
  EXPECT_EQ(probe->gs("Extra", ok), QStringLiteral("x"));
  // A value the class's default refuses is dropped; the default stays.
  const HSharedPtr clash = read(R"({"CJsonProbe":{"Label":5}})");
  // A number is not turned into text for a single string member, although it is for the elements
  // of a string list.
  EXPECT_EQ(clash->gh("CJsonProbe", ok)->gs("Label", ok), QStringLiteral("probe"));
}

TEST_F(Json, BadTextGivesNoRecordAndNoCrash) {
  // Valid JSON is refused too when it is not an object with at least one member. 1e400 is beyond
  // the range of a double. The long runs of brackets test deep nesting: a reader that recurses
  // without a limit could run out of stack on them, and then the whole test program would end.
  const std::vector<std::string> bad = {
      "",
      "{}",
      "[1,2]",
      "5",
      "\"text\"",
      "true",
      R"({"a":1,"b":)",
      R"({"a":1e400})",
      "{\"a\" 1}",
      std::string(100000, '['),
      std::string(5000, '[') + std::string(5000, ']'),
  };
  for (const std::string &text : bad) {
    // Cut to 40 characters so that a failure does not print 100000 brackets.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_TRUE(read(text).isNull());
  }
  // Comments are allowed.
  const HSharedPtr commented = read("/* head */ {\"a\": 1 // tail\n}");
  // Both comment forms are covered, the block form before the object and the line form between a
  // value and the closing brace.
  ASSERT_FALSE(commented.isNull());
  bool ok = false;
  EXPECT_EQ(commented->gll("a", ok), 1);
}

TEST_F(Json, TheSameRecordAlwaysGivesTheSameBytes) {
  auto build = [](bool reversed) {
    CHIntent r;
    const QStringList names{"zeta", "alpha", "mid"};
    // The value is the position of adding, not of the name: reversed gives mid 0, alpha 1 and zeta
    // 2. The order in the text must follow the order of adding in both cases.
    for (int i = 0; i < names.size(); ++i) r.amm(names.at(reversed ? names.size() - 1 - i : i), i);
    return r;
  };
  EXPECT_EQ(json(build(false)), json(build(false)));
  EXPECT_EQ(json(build(false)), R"({"zeta":0,"alpha":1,"mid":2})");
  EXPECT_EQ(json(build(true)), R"({"mid":0,"alpha":1,"zeta":2})");
}

TEST_F(Json, DataSetFilesAreReadWrittenAndDeleted) {
  const std::string folder = dataSetFolder();
  const std::string path = folder + "/Probe.json";
  EXPECT_EQ(str(CHIntent::jsonFilePath("Probe")), path);

  CHIntent r;
  r.amm("a", 1);
  r.amm("s", "x");
  bool written = false;
  // The clone has its own members, so r can be changed and written again below without touching
  // the record handed over.
  CHIntent::updateJsonFile(HSharedPtr(r.clone()), "Probe", written);
  EXPECT_TRUE(written);
  // The file holds exactly the writer's text, with no line feed added at its end.
  EXPECT_EQ(vantis::test::readFile(path), json(r));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The permission bits are compared as a whole, so any access for the group or others fails the
  // test.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r.amm("a", 2);
  CHIntent::updateJsonFile(HSharedPtr(r.clone()), "Probe", written);
  EXPECT_TRUE(written);
  // The second write replaces the content; text appended to the first version would differ here.
  EXPECT_EQ(vantis::test::readFile(path), json(r));

  bool found = false;
  const HSharedPtr back = CHIntent::findJson("Probe", found);
  ASSERT_TRUE(found);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back->getName(), QStringLiteral("anonymous"));
  bool ok = false;
  EXPECT_EQ(back->gll("a", ok), 2);

  EXPECT_TRUE(CHIntent::deleteJsonFile("Probe"));
  EXPECT_FALSE(vantis::test::fileExists(path));
  // Deleting is judged by the outcome: with the file already absent it still counts as a success.
  EXPECT_TRUE(CHIntent::deleteJsonFile("Probe"));  // already gone
  // The flag is still true from the earlier find, so false afterwards shows that findJson() sets
  // it when there is no file.
  CHIntent::findJson("Probe", found);
  EXPECT_FALSE(found);
}

// What an interrupted write left ("<name>.json.XXXXXX", owner-only, older
// than any write under way) goes at the next write to the folder; anything
// else that looks similar stays.
TEST_F(Json, StaleTemporaryFilesOfAnInterruptedWriteGoAtTheNextWrite) {
  // The ages below are plain seconds, so the scale is fixed here and a value from the caller's
  // environment can't change the result.
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1");
  const std::string folder = dataSetFolder();
  enum Kind { File, Link, Folder };
  struct Case {
    const char *name;
    Kind kind;
    mode_t mode;
    int ageSeconds;
    bool removed;
  };
  // Each row that stays differs from a removed one in one point: too fresh, readable by others,
  // three or seven characters after the last dot instead of six, no .json before it, a link, or a
  // folder. Other.json goes although Probe is the name written, so the sweep covers the whole
  // folder.
  const std::vector<Case> cases = {
      {"Probe.json.aB3xYz", File, 0600, 3600, true},  {"Other.json.QwErTy", File, 0600, 120, true},
      {"Probe.json.Fresh1", File, 0600, 0, false},    {"Probe.json.OpenTo", File, 0644, 3600, false},
      {"Probe.json.bak", File, 0600, 3600, false},    {"Probe.json.abcdefg", File, 0600, 3600, false},
      {"notes.txt.aB3xYz", File, 0600, 3600, false},  {"Link.json.aB3xYz", Link, 0600, 3600, false},
      {"Dir.json.aB3xYz", Folder, 0700, 3600, false},
  };
  const std::string target = m_dir.file("link-target");
  vantis::test::writeFile(target, "kept");
  for (const Case &c : cases) {
    const std::string path = folder + "/" + c.name;
    if (c.kind == File) vantis::test::writeFile(path, "{\"half\":");
    if (c.kind == Folder) vantis::test::makeDirs(path);
    // chmod() follows a link and would change the target, so links keep their own mode.
    if (c.kind == Link) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    const struct timespec times[2] = {{::time(nullptr) - c.ageSeconds, 0},
                                      {::time(nullptr) - c.ageSeconds, 0}};
    // The time is set last, because writing the content would make the file fresh again. The
    // no-follow flag ages the link itself; without it the link would be new and might stay for its
    // age alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  CHIntent r;
  r.amm("a", 1);
  bool written = false;
  CHIntent::updateJsonFile(HSharedPtr(r.clone()), "Probe", written);
  EXPECT_TRUE(written);
  EXPECT_EQ(vantis::test::readFile(folder + "/Probe.json"), json(r));
  for (const Case &c : cases)
    EXPECT_EQ(vantis::test::fileExists(folder + "/" + c.name), !c.removed) << c.name;
  // The link's target must be untouched too, which shows that the sweep did not reach through the
  // link.
  EXPECT_EQ(vantis::test::readFile(target), "kept");
}

TEST_F(Json, DataSetFilesWithBadContent) {
  const std::string folder = dataSetFolder();
  struct Case {
    const char *name;
    std::string content;
    bool found;
  };
  // The file reader is more lenient than the text reader: an empty object counts as a record, and
  // an object that breaks off gives what was read so far. Content that does not start an object
  // gives nothing.
  const std::vector<Case> cases = {
      {"Empty", "", false},
      {"EmptyObject", "{}", true},
      {"Array", "[1,2]", false},
      {"Number", "42", false},
      {"Truncated", R"({"a":1,"b":"two","c":)", true},
      {"NotEvenAnObject", "garbage", false},
      {"BadUtf8", "{\"a\":\"\xff\xfe ok\"}", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vantis::test::writeFile(folder + "/" + c.name + ".json", c.content);
    // Starts as the opposite of what is expected, so a call that leaves the flag alone fails in
    // both directions.
    bool found = !c.found;
    const HSharedPtr record = CHIntent::findJson(c.name, found);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(record.isNull(), !c.found);
  }
  bool found = false;
  EXPECT_TRUE(CHIntent::findJson("EmptyObject", found)->getMemberList().isEmpty());
  EXPECT_TRUE(read("{}").isNull());  // while the text reader gives none
  // A file that breaks off keeps the members read before the break.
  const HSharedPtr partial = CHIntent::findJson("Truncated", found);
  bool ok = false;
  EXPECT_EQ(partial->gll("a", ok), 1);
  EXPECT_EQ(partial->gs("b", ok), QStringLiteral("two"));
  // Bytes that are no UTF-8 become replacement characters, and the text
  // written from them again is valid.
  const HSharedPtr decoded = CHIntent::findJson("BadUtf8", found);
  // Each bad byte gives one replacement character: 0xff and 0xfe become two, each written as the
  // three bytes ef bf bd.
  EXPECT_EQ(decoded->gs("a", ok), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd ok"));
  // Called for its side effect: the text is noted and goes to the independent parser in
  // TearDown().
  json(*decoded);

  CHIntent::findJson("Missing", found);
  EXPECT_FALSE(found);
}

TEST_F(Json, AFailedWriteIsReportedAndLeavesWhatWasThere) {
  const std::string folder = dataSetFolder();
  CHIntent r;
  r.amm("a", 1);
  bool written = true;
  // The data-set folder is not created here.
  vantis::test::removeTree(folder);
  // The flag starts as true here and in the two cases below, so the failure has to be reported and
  // can't be a leftover false.
  CHIntent::updateJsonFile(HSharedPtr(r.clone()), "Probe", written);
  EXPECT_FALSE(written);
  EXPECT_FALSE(vantis::test::fileExists(folder + "/Probe.json"));

  // A folder in the file's place is not replaced.
  vantis::test::makeDirs(folder + "/Blocked.json/keep");
  // The inner folder makes Blocked.json non-empty, and its survival shows that nothing was removed
  // to make room for the file.
  written = true;
  CHIntent::updateJsonFile(HSharedPtr(r.clone()), "Blocked", written);
  EXPECT_FALSE(written);
  EXPECT_TRUE(QDir(QString::fromStdString(folder + "/Blocked.json/keep")).exists());

  written = true;
  // A null record counts as a failed write and must not be dereferenced.
  CHIntent::updateJsonFile(HSharedPtr(), "Probe", written);
  EXPECT_FALSE(written);
}
