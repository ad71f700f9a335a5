// The record type: member kinds, setter rules, getters and their failure
// values, nesting, copying, structure operations and the class registry.

#include <gtest/gtest.h>

#include <QMetaType>
#include <QTextCodec>
#include <cmath>
#include <functional>
#include <memory>

#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"

namespace {

// A small record class of the test's own, registered like the real ones.
class CTestPart : public CHIntentInheritor {
 public:
  CTestPart() {
    setName(QStringLiteral("CTestPart"));
    addModifyMember(QStringLiteral("Label"), QStringLiteral("part"));
    addModifyMember(QStringLiteral("Count"), 3);
    enableActiveRecord();
  }
  CTestPart(const CTestPart &other) = default;
  CHIntent *clone() const override { return new CTestPart(*this); }
  CHIntent *instance() const override { return new CTestPart(); }
};

CRegisterHelper<CTestPart> g_registerTestPart(QStringLiteral("CTestPart"));

const QString kName = QStringLiteral("m");

}  // namespace

TEST(HIntentKinds, TypeIdsAreTheBuiltInOnesAndFiveDistinctCustomOnes) {
  CHIntent r;
  r.amm("b", true);
  r.amm("i", 5);
  r.amm("ll", 5000000000LL);
  r.amm("d", 1.5);
  r.amm("s", "text");
  r.amm("std", std::string("text"));
  r.amm("sl", QStringList{"a"});
  r.amm("il", IntList{1});
  r.amm("dl", DoubleList{1.0});
  r.amm("bl", BoolList{true});
  r.amm("h", HSharedPtr(new CHIntent), false);
  r.amm("hl", HIntentList{}, false);
  EXPECT_EQ(r.type("b"), 1);
  EXPECT_EQ(r.type("i"), 4);  // an int is stored as LONGLONG
  EXPECT_EQ(r.type("ll"), 4);
  EXPECT_EQ(r.type("d"), 6);
  EXPECT_EQ(r.type("s"), 10);
  EXPECT_EQ(r.type("std"), 10);
  EXPECT_EQ(r.type("sl"), 11);
  EXPECT_EQ(r.type("h"), CHIntent::m_hsharedptr_id);
  EXPECT_EQ(r.type("hl"), CHIntent::m_hintentlist_id);
  EXPECT_EQ(r.type("il"), CHIntent::m_intlist_id);
  EXPECT_EQ(r.type("dl"), CHIntent::m_doublelist_id);
  EXPECT_EQ(r.type("bl"), CHIntent::m_boollist_id);
  EXPECT_EQ(r.type("missing"), 0);

  const QList<int> custom{CHIntent::m_hsharedptr_id, CHIntent::m_hintentlist_id, CHIntent::m_intlist_id,
                          CHIntent::m_doublelist_id, CHIntent::m_boollist_id};
  for (int id : custom) {
    EXPECT_GE(id, 1024);
    EXPECT_EQ(custom.count(id), 1);
  }
  EXPECT_EQ(QMetaType::type("HSharedPtr"), CHIntent::m_hsharedptr_id);
  EXPECT_EQ(QMetaType::type("HIntentList"), CHIntent::m_hintentlist_id);
  EXPECT_EQ(QMetaType::type("IntList"), CHIntent::m_intlist_id);
  EXPECT_EQ(QMetaType::type("DoubleList"), CHIntent::m_doublelist_id);
  EXPECT_EQ(QMetaType::type("BoolList"), CHIntent::m_boollist_id);
}

TEST(HIntentKinds, TextFromCAndStandardStringsIsUtf8) {
  CHIntent r;
  r.amm("c", "gr\xc3\xbc\xc3\x9f");
  r.amm("s", std::string("\xe2\x82\xac"));
  bool ok = false;
  EXPECT_EQ(r.gs("c", ok), QString::fromUtf8("grüß"));
  EXPECT_EQ(r.gs("s", ok), QString(QChar(0x20AC)));
}

// One setter call on a member that already holds another kind.
struct SetterClash {
  const char *what;
  std::function<void(CHIntent &)> first;
  std::function<bool(CHIntent &)> second;
  bool accepted;
  int typeAfter;
};

TEST(HIntentSetters, AMemberNeverChangesItsKindExceptBetweenNumbers) {
  const std::vector<SetterClash> cases = {
      {"string over bool", [](CHIntent &r) { r.amm(kName, true); },
       [](CHIntent &r) { return r.amm(kName, QStringLiteral("x")); }, false, QMetaType::Bool},
      {"bool over string", [](CHIntent &r) { r.amm(kName, "x"); },
       [](CHIntent &r) { return r.amm(kName, false); }, false, QMetaType::QString},
      {"string list over int list", [](CHIntent &r) { r.amm(kName, IntList{1}); },
       [](CHIntent &r) { return r.amm(kName, QStringList{"a"}); }, false, CHIntent::m_intlist_id},
      {"bool list over double list", [](CHIntent &r) { r.amm(kName, DoubleList{1.0}); },
       [](CHIntent &r) { return r.amm(kName, BoolList{true}); }, false, CHIntent::m_doublelist_id},
      {"record over string", [](CHIntent &r) { r.amm(kName, "x"); },
       [](CHIntent &r) { return r.amm(kName, HSharedPtr(new CHIntent), false); }, false, QMetaType::QString},
      {"record list over record", [](CHIntent &r) { r.amm(kName, HSharedPtr(new CHIntent), false); },
       [](CHIntent &r) { return r.amm(kName, HIntentList{}, false); }, false, CHIntent::m_hsharedptr_id},
      {"int over double stays double", [](CHIntent &r) { r.amm(kName, 1.5); },
       [](CHIntent &r) { return r.amm(kName, 3); }, true, QMetaType::Double},
      {"double over long long stays long long", [](CHIntent &r) { r.amm(kName, 1LL); },
       [](CHIntent &r) { return r.amm(kName, 2.9); }, true, QMetaType::LongLong},
      {"same kind replaces", [](CHIntent &r) { r.amm(kName, "a"); },
       [](CHIntent &r) { return r.amm(kName, "b"); }, true, QMetaType::QString},
  };
  for (const SetterClash &c : cases) {
    SCOPED_TRACE(c.what);
    CHIntent r;
    c.first(r);
    CHIntent before(r);
    EXPECT_EQ(c.second(r), c.accepted);
    EXPECT_EQ(r.type(kName), c.typeAfter);
    if (!c.accepted) {
      bool ok = false;
      EXPECT_EQ(r.gs(kName, ok), before.gs(kName, ok));  // the value is kept too
      EXPECT_EQ(r.lcount(kName), before.lcount(kName));
    }
  }
}

TEST(HIntentSetters, NumericExceptionsConvertTheValue) {
  CHIntent r;
  bool ok = false;
  r.amm("ll", 1LL);
  EXPECT_TRUE(r.amm("ll", 2.9));
  EXPECT_EQ(r.gll("ll", ok), 2);
  EXPECT_TRUE(r.amm("ll", -2.9));
  EXPECT_EQ(r.gll("ll", ok), -2);
  // A double that no 64-bit integer can hold is refused, not made up.
  EXPECT_FALSE(r.amm("ll", 1e300));
  EXPECT_FALSE(r.amm("ll", std::nan("")));
  EXPECT_EQ(r.gll("ll", ok), -2);

  r.amm("d", 0.5);
  EXPECT_TRUE(r.amm("d", 3LL));
  EXPECT_EQ(r.type("d"), QMetaType::Double);
  EXPECT_DOUBLE_EQ(r.gd("d", ok), 3.0);
}

TEST(HIntentSetters, EmptyNamesAreRefusedEverywhere) {
  CHIntent r;
  const QString empty;
  EXPECT_FALSE(r.amm(empty, true));
  EXPECT_FALSE(r.amm(empty, 1));
  EXPECT_FALSE(r.amm(empty, 1.0));
  EXPECT_FALSE(r.amm(empty, "x"));
  EXPECT_FALSE(r.amm(empty, QStringList{}));
  EXPECT_FALSE(r.amm(empty, IntList{}));
  EXPECT_FALSE(r.amm(empty, HSharedPtr(new CHIntent), false));
  EXPECT_FALSE(r.amm(empty, HIntentList{}, false));
  EXPECT_TRUE(r.getMemberList().isEmpty());
  bool ok = true;
  r.gs(empty, ok);
  EXPECT_FALSE(ok);
  ok = true;
  r.gh(empty, ok);
  EXPECT_FALSE(ok);
}

TEST(HIntentGetters, MissingMembersGiveTheFailureValuesWithOkFalse) {
  const CHIntent r;
  const QString n = QStringLiteral("absent");
  bool ok = true;
  EXPECT_EQ(r.gll(n, ok), -3276890);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(r.gi(n, ok), -3276890);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_DOUBLE_EQ(r.gd(n, ok), -65335.0);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_FALSE(r.gb(n, ok));
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_TRUE(r.gs(n, ok).isNull());
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_TRUE(r.gsl(n, ok).isEmpty());
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_TRUE(r.gbl(n, ok).isEmpty());
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_TRUE(r.gh(n, ok).isNull());
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_TRUE(r.ghl(n, ok).isEmpty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.lcount(n), -1);
}

TEST(HIntentGetters, ConvertibleScalarsAreConvertedListsMustMatchExactly) {
  CHIntent r;
  r.amm("num", "42");
  r.amm("word", "abc");
  r.amm("ll", 7LL);
  r.amm("flag", true);
  r.amm("big", 5000000001LL);
  r.amm("sl", QStringList{"x"});
  r.amm("bl", BoolList{true, false});
  bool ok = false;
  EXPECT_EQ(r.gll("num", ok), 42);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.gll("word", ok), 0);  // not a number, yet a conversion
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(r.gd("ll", ok), 7.0);
  EXPECT_EQ(r.gs("ll", ok), QStringLiteral("7"));
  EXPECT_EQ(r.gs("flag", ok), QStringLiteral("true"));
  EXPECT_EQ(r.gi("big", ok), static_cast<int>(5000000001LL));  // narrowed to 32 bits
  EXPECT_TRUE(ok);
  r.gil("sl", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.gbl("bl", ok), (BoolList{true, false}));
  EXPECT_TRUE(ok);
  r.gsl("bl", ok);
  EXPECT_FALSE(ok);
}

TEST(HIntentGetters, ElementGettersCheckKindAndIndex) {
  CHIntent r;
  r.amm("sl", QStringList{"a", "b"});
  r.amm("il", IntList{10, 20});
  r.amm("dl", DoubleList{0.5});
  r.amm("bl", BoolList{false, true});
  r.amm("hl", HIntentList{HSharedPtr(new CHIntent("one"))}, false);
  bool ok = false;
  EXPECT_EQ(r.gslAt("sl", 1, ok), QStringLiteral("b"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.gilAt("il", 1, ok), 20);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(r.gdlAt("dl", 0, ok), 0.5);
  EXPECT_TRUE(r.gblAt("bl", 1, ok));
  EXPECT_EQ(r.ghlAt("hl", 0, ok)->getName(), QStringLiteral("one"));
  EXPECT_EQ(r.ghlAtsr("hl", 0, ok), r.ghlAt("hl", 0, ok));

  for (long long bad : {2LL, -1LL}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(r.gilAt("il", bad, ok), -32768);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(r.gslAt("sl", bad, ok).isEmpty());
    EXPECT_FALSE(ok);
  }
  EXPECT_DOUBLE_EQ(r.gdlAt("dl", 1, ok), -65335.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.gilAt("sl", 0, ok), -32768);  // wrong list kind
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.ghlAt("hl", 1, ok).isNull());
  EXPECT_FALSE(ok);
}

TEST(HIntentLists, CountAndAppend) {
  CHIntent r;
  r.amm("s", "x");
  r.amm("empty", IntList{});
  r.amm("sl", QStringList{"a"});
  EXPECT_EQ(r.lcount("s"), -1);
  EXPECT_EQ(r.lcount("empty"), 0);

  EXPECT_TRUE(r.append("sl", "b"));  // a literal reaches the text overload
  EXPECT_TRUE(r.append("empty", 5LL));
  EXPECT_FALSE(r.append("nothing", QStringLiteral("x")));
  EXPECT_FALSE(r.hasMember("nothing"));
  EXPECT_FALSE(r.append("sl", 1.5));  // wrong list kind
  EXPECT_FALSE(r.append("s", QStringLiteral("x")));
  bool ok = false;
  EXPECT_EQ(r.gsl("sl", ok), (QStringList{"a", "b"}));
  EXPECT_EQ(r.gil("empty", ok), (IntList{5}));

  // A returned list is a copy.
  QStringList copy = r.gsl("sl", ok);
  copy.append("c");
  EXPECT_EQ(r.lcount("sl"), 2);
}

TEST(HIntentNesting, StoredRecordsAreCopiesWithThisRecordAsParent) {
  CHIntent outer("outer");
  CHIntent inner("inner");
  inner.amm("v", 1);
  ASSERT_TRUE(outer.amm("child", &inner, false));
  inner.amm("v", 2);  // the caller's record is not the member
  bool ok = false;
  HSharedPtr stored = outer.gh("child", ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(stored->gll("v", ok), 1);
  EXPECT_EQ(stored->getParent(), &outer);
  stored->amm("v", 3);  // the record obtained from gh is the member
  EXPECT_EQ(outer.gh("child", ok)->gll("v", ok), 3);

  EXPECT_FALSE(outer.amm("nullchild", static_cast<const CHIntent *>(nullptr), false));
  EXPECT_FALSE(outer.append("child", &inner, false));  // no list there
}

TEST(HIntentNesting, RecordListsDropNullsAndCopyEachElement) {
  CHIntent outer;
  HSharedPtr a(new CHIntent("a"));
  HSharedPtr b(new CHIntent("b"));
  ASSERT_TRUE(outer.amm("list", HIntentList{a, HSharedPtr(), b}, false));
  EXPECT_EQ(outer.lcount("list"), 2);
  bool ok = false;
  const HIntentList stored = outer.ghl("list", ok);
  EXPECT_NE(stored.at(0), a);
  EXPECT_EQ(stored.at(1)->getName(), QStringLiteral("b"));
  EXPECT_EQ(stored.at(1)->getParent(), &outer);
  EXPECT_TRUE(outer.append("list", a, false));
  EXPECT_FALSE(outer.append("list", HSharedPtr(), false));
  EXPECT_EQ(outer.lcount("list"), 3);
}

TEST(HIntentNesting, AddDefaultsAppliesOnlyToActiveRecords) {
  CHIntent outer;
  CTestPart part;
  part.removeDefaultMembers();
  CHIntent plain("plain");
  outer.amm("with", &part, true);
  outer.amm("without", &part, false);
  outer.amm("plain", &plain, true);
  bool ok = false;
  EXPECT_TRUE(outer.gh("with", ok)->hasMember("h_id"));
  EXPECT_FALSE(outer.gh("without", ok)->hasMember("h_id"));
  EXPECT_FALSE(outer.gh("plain", ok)->hasMember("h_id"));
}

TEST(HIntentCopy, CloneKeepsClassesAndValuesDeeply) {
  CHIntent outer("outer");
  CTestPart part;
  part.amm("Label", "changed");
  outer.amm("part", &part, true);
  outer.amm("parts", HIntentList{HSharedPtr(part.clone())}, true);
  outer.amm("sl", QStringList{"x"});

  std::unique_ptr<CHIntent> copy(outer.clone());
  bool ok = false;
  HSharedPtr copiedPart = copy->gh("part", ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(copiedPart, outer.gh("part", ok));
  EXPECT_EQ(copiedPart->getParent(), copy.get());
  EXPECT_EQ(copiedPart->gs("Label", ok), QStringLiteral("changed"));
  // The nested copy is still of the record class: its instance gives defaults.
  std::unique_ptr<CHIntent> fresh(copiedPart->instance());
  EXPECT_EQ(fresh->gs("Label", ok), QStringLiteral("part"));
  EXPECT_NE(dynamic_cast<CTestPart *>(copy->ghlAt("parts", 0, ok).data()), nullptr);

  copiedPart->amm("Label", "copy only");
  EXPECT_EQ(outer.gh("part", ok)->gs("Label", ok), QStringLiteral("changed"));
  EXPECT_EQ(copy->getMemberList(), outer.getMemberList());
}

TEST(HIntentCopy, AssignmentReplacesEverythingAndSurvivesSelfAndChildSources) {
  CHIntent a("a");
  a.amm("only_a", 1);
  CHIntent b("b");
  b.amm("only_b", "x");
  a = b;
  EXPECT_EQ(a.getName(), QStringLiteral("b"));
  EXPECT_EQ(a.getMemberList(), QStringList{"only_b"});

  a = a;
  EXPECT_EQ(a.getMemberList(), QStringList{"only_b"});

  CHIntent child("child");
  child.amm("deep", 7);
  a.amm("child", &child, false);
  bool ok = false;
  const HSharedPtr stored = a.gh("child", ok);
  a = *stored;  // the source is a member of the target
  EXPECT_EQ(a.getName(), QStringLiteral("child"));
  EXPECT_EQ(a.gll("deep", ok), 7);
}

TEST(HIntentStructure, ClearKeepsFlagAndPrimaryKey) {
  CTestPart part;
  ASSERT_TRUE(part.addPrimaryKey("Label"));
  EXPECT_FALSE(part.addPrimaryKey("Label"));  // already there
  EXPECT_FALSE(part.addPrimaryKey("missing"));
  part.clearHIntent();
  EXPECT_TRUE(part.getName().isEmpty());
  EXPECT_TRUE(part.getMemberList().isEmpty());
  EXPECT_TRUE(part.isActiveRecord());
  EXPECT_EQ(part.getPrimaryKey(), QStringList{"Label"});
}

TEST(HIntentStructure, ChangeMemberToType) {
  CHIntent r;
  r.amm("s", "12");
  r.amm("sl", QStringList{"a"});
  r.amm("ll", 4LL);
  r.amm("b", true);
  EXPECT_TRUE(r.changeMemberToType("s", QMetaType::LongLong));
  EXPECT_EQ(r.type("s"), QMetaType::LongLong);
  bool ok = false;
  EXPECT_EQ(r.gll("s", ok), 12);
  EXPECT_FALSE(r.changeMemberToType("sl", QMetaType::LongLong));
  EXPECT_FALSE(r.changeMemberToType("ll", QMetaType::QStringList));
  EXPECT_EQ(r.type("ll"), QMetaType::LongLong);
  EXPECT_TRUE(r.changeMemberToType("ll", QMetaType::LongLong));
  EXPECT_TRUE(r.changeMemberToType("b", QMetaType::QString));
  EXPECT_EQ(r.gs("b", ok), QStringLiteral("true"));
  EXPECT_FALSE(r.changeMemberToType("missing", QMetaType::Bool));
  // The member keeps its place.
  EXPECT_EQ(r.getMemberList(), (QStringList{"s", "sl", "ll", "b"}));
}

TEST(HIntentStructure, ChangeBasicToList) {
  CHIntent r;
  r.amm("s", "one");
  r.amm("sl", QStringList{"a"});
  r.amm("ll", 5LL);
  CHIntent nested("n");
  r.amm("h", &nested, false);
  bool ok = false;
  EXPECT_TRUE(r.changeBasicToList("s"));
  EXPECT_EQ(r.gsl("s", ok), QStringList{"one"});
  EXPECT_FALSE(r.changeBasicToList("sl"));
  EXPECT_FALSE(r.changeBasicToList("missing"));
  EXPECT_TRUE(r.changeBasicToList("ll"));
  EXPECT_EQ(r.gil("ll", ok), IntList{5});
  EXPECT_TRUE(r.changeBasicToList("h"));
  ASSERT_EQ(r.lcount("h"), 1);
  EXPECT_EQ(r.ghlAt("h", 0, ok)->getName(), QStringLiteral("n"));
  EXPECT_EQ(r.ghlAt("h", 0, ok)->getParent(), &r);
}

TEST(HIntentStructure, TreePath) {
  CHIntent top;
  CHIntent middle;
  CHIntent leaf("leaf");
  middle.amm("leaf", &leaf, false);
  top.amm("middle", &middle, false);
  top.amm("text", "x");
  EXPECT_EQ(top.getTreePathHIntent({"middle", "leaf"})->getName(), QStringLiteral("leaf"));
  EXPECT_TRUE(top.getTreePathHIntent({"text", "leaf"}).isNull());
  EXPECT_TRUE(top.getTreePathHIntent({"middle", "nope"}).isNull());
  EXPECT_TRUE(top.getTreePathHIntent({}).isNull());
}

TEST(HIntentStructure, MembersCopySkipsDefaultsAttributesAndExclusions) {
  HSharedPtr source(new CTestPart);
  source->amm("code__attr", "5");
  source->amm("skip", "x");
  source->amm("kept", 1.5);
  HSharedPtr target(new CHIntent);
  target->amm("Count", "text");  // a clash: the target's member stays
  EXPECT_TRUE(CHIntent::membersCopy(source, target, {"skip"}));
  EXPECT_EQ(target->getMemberList(), (QStringList{"Count", "Label", "kept"}));
  bool ok = false;
  EXPECT_EQ(target->gs("Count", ok), QStringLiteral("text"));
  EXPECT_FALSE(CHIntent::membersCopy(source, HSharedPtr(), {}));
  HSharedPtr onlyDefaults(new CHIntent);
  onlyDefaults->addDefaultMembers();
  EXPECT_FALSE(onlyDefaults->membersCopy(target, {}));
}

TEST(HIntentStructure, ResetActiveRecordResetsTheWholeTree) {
  CTestPart top;
  CTestPart child;
  top.amm("child", &child, true);
  top.amm("list", HIntentList{HSharedPtr(child.clone())}, true);
  top.amm("h_id", 11LL);
  bool ok = false;
  top.gh("child", ok)->amm("h_id", 12LL);
  top.ghlAt("list", 0, ok)->amm("created_at", "yesterday");
  top.resetActiveRecord();
  EXPECT_EQ(top.gll("h_id", ok), -1);
  EXPECT_EQ(top.gh("child", ok)->gll("h_id", ok), -1);
  EXPECT_EQ(top.ghlAt("list", 0, ok)->gs("created_at", ok), QStringLiteral(""));
}

TEST(HIntentOrder, MembersKeepInsertionOrderThroughRemovalAndCopy) {
  CHIntent r;
  for (const char *name : {"zeta", "alpha", "mid", "beta"}) r.amm(name, 1);
  EXPECT_TRUE(r.removeMember("alpha"));
  EXPECT_FALSE(r.removeMember("alpha"));
  r.amm("alpha", 2);
  r.amm("zeta", 3);  // a replaced value keeps its place
  EXPECT_EQ(r.getMemberList(), (QStringList{"zeta", "mid", "beta", "alpha"}));
  bool ok = false;
  EXPECT_EQ(r.gll("beta", ok), 1);
  EXPECT_EQ(CHIntent(r).getMemberList(), r.getMemberList());
}

TEST(HIntentRegistry, FirstRegistrationWinsAndLookupIsCaseSensitive) {
  const QSharedPointer<CHIntent> first = CHIntent::getRegisteredClass("CTestPart");
  ASSERT_FALSE(first.isNull());
  CHIntent::registerClass("CTestPart", QSharedPointer<CHIntent>(new CHIntent("impostor")));
  EXPECT_EQ(CHIntent::getRegisteredClass("CTestPart"), first);
  EXPECT_TRUE(CHIntent::isClassRegistered("CTestPart"));
  EXPECT_FALSE(CHIntent::isClassRegistered("ctestpart"));
  EXPECT_TRUE(CHIntent::getRegisteredClass("ctestpart").isNull());
}

TEST(HIntentRegistry, FactoryMakesInstancesNotCopiesOfThePrototype) {
  const QSharedPointer<CHIntent> prototype = CHIntent::getRegisteredClass("CTestPart");
  prototype->amm("Label", "changed prototype");
  std::unique_ptr<CHIntent> made(CHIntent::factory("CTestPart", false));
  ASSERT_NE(made, nullptr);
  bool ok = false;
  EXPECT_EQ(made->gs("Label", ok), QStringLiteral("part"));
  EXPECT_EQ(made->getName(), QStringLiteral("CTestPart"));
  EXPECT_TRUE(made->isActiveRecord());
  EXPECT_EQ(made->gll("h_id", ok), -1);
  EXPECT_EQ(CHIntent::getRegisteredClass("CTestPart")->gs("Label", ok), QStringLiteral("changed prototype"));
  prototype->amm("Label", "part");

  std::unique_ptr<CHIntent> plain(CHIntent::factory("Unknown", true));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getName(), QStringLiteral("Unknown"));
  EXPECT_TRUE(plain->getMemberList().isEmpty());
  EXPECT_FALSE(plain->isActiveRecord());
  EXPECT_EQ(CHIntent::factory("Unknown", false), nullptr);
}

TEST(HIntentRegistry, LocaleCodecIsUtf8AfterStartUp) {
  ASSERT_NE(QTextCodec::codecForLocale(), nullptr);
  EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}
