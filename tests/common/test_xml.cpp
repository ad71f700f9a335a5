// The record's XML forms: the element dialect of the update manager's files,
// the typed record dialect, the typed element reader, and bad documents.

#include <gtest/gtest.h>

#include <QXmlStreamReader>
#include <memory>
#include <string>
#include <vector>

#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"
#include "TestSupport.h"

namespace {

// A registered class whose default kinds the typed reader converts to.
class CXmlProbe : public CHIntentInheritor {
 public:
  // The defaults do two jobs: their kind decides what the typed reader converts an element's text
  // to, and their values show up in results. Ratio keeps 0.5 when its text is no number, and
  // Label's "probe" becomes the first item of the list read later. Changing a default here changes
  // those expectations.
  CXmlProbe() {
    setName(QStringLiteral("CXmlProbe"));
    addModifyMember(QStringLiteral("Count"), 1);
    addModifyMember(QStringLiteral("Flag"), false);
    addModifyMember(QStringLiteral("Ratio"), 0.5);
    addModifyMember(QStringLiteral("Ids"), IntList{});
    addModifyMember(QStringLiteral("Shares"), DoubleList{});
    addModifyMember(QStringLiteral("Bits"), BoolList{});
    addModifyMember(QStringLiteral("Label"), QStringLiteral("probe"));
    enableActiveRecord();
  }
  CXmlProbe(const CXmlProbe &other) = default;
  // The copy is a new CXmlProbe, so a clone put in a record list can still be told from a plain
  // CHIntent by dynamic_cast after a round trip.
  CHIntent *clone() const override { return new CXmlProbe(*this); }
  // Unlike clone(), this gives an object with the constructor's defaults, whatever values the
  // present one holds.
  CHIntent *instance() const override { return new CXmlProbe(); }
};

// Built during static initialisation, before the tests run. The name given here is the one the
// typed test uses as an element name, so that the reader makes a CXmlProbe and not a plain record.
CRegisterHelper<CXmlProbe> g_registerProbe(QStringLiteral("CXmlProbe"));

// Untyped reader: element names become member names and text stays a string. The result is null
// for a document that can't be read, so tests assert on it before using it.
HSharedPtr elements(const char *xml) {
  return CHIntent::toHIntentFromNormalXML(QString::fromUtf8(xml));
}
// Reads the CHIntent/Member dialect, where each member states its name and type in attributes.
HSharedPtr records(const char *xml) {
  return CHIntent::toHIntent(QString::fromUtf8(xml));
}
// Reads the same plain elements as elements(), but converts text to the kinds that a registered
// class holds.
HSharedPtr typed(const char *xml) {
  return CHIntent::iToHIntentFromNormalXML(QString::fromUtf8(xml));
}
std::string str(const QString &text) {
  return text.toStdString();
}

}  // namespace

TEST(XmlElementDialect, ASingleElementWithTextIsAnAnonymousRecord) {
  const HSharedPtr r = elements("<version>1.2</version>");
  ASSERT_FALSE(r.isNull());
  EXPECT_EQ(r->getName(), QStringLiteral("anonymous"));
  bool ok = false;
  // The element name is used up as the member's name, which leaves the record itself "anonymous".
  // The text looks like a number but must stay a string.
  EXPECT_EQ(r->type("version"), QMetaType::QString);
  EXPECT_EQ(r->gs("version", ok), QStringLiteral("1.2"));
}

TEST(XmlElementDialect, AttributesAndOwnTextRoundTrip) {
  const HSharedPtr r = elements(R"(<result><status code="5">done</status></result>)");
  ASSERT_FALSE(r.isNull());
  EXPECT_EQ(r->getName(), QStringLiteral("result"));
  bool ok = false;
  const HSharedPtr status = r->gh("status", ok);
  ASSERT_TRUE(ok);
  // An attribute is stored under its name plus "__attr" and an element's own text under the
  // element's name plus "__value". Here code="5" becomes code__attr and "done" becomes
  // status__value; the writer turns both back.
  EXPECT_EQ(status->gs("code__attr", ok), QStringLiteral("5"));
  EXPECT_EQ(status->gs("status__value", ok), QStringLiteral("done"));
  EXPECT_EQ(str(r->toXml(true)), "\n<result>\n  <status code=\"5\">done</status>\n</result>");
}

TEST(XmlElementDialect, RepeatedElementsBecomeLists) {
  // Two and three occurrences are separate cases: the second turns a single value into a list, the
  // third must be appended to that list. The rec elements have attributes, so they form a list of
  // records, not of strings.
  const HSharedPtr r = elements(
      "<r><two>a</two><two>b</two><three>1</three><three>2</three><three>3</three>"
      "<rec id='1'/><rec id='2'/><one>x</one></r>");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  EXPECT_EQ(r->gsl("two", ok), (QStringList{"a", "b"}));
  EXPECT_EQ(r->gsl("three", ok), (QStringList{"1", "2", "3"}));
  ASSERT_EQ(r->type("rec"), CHIntent::m_hintentlist_id);
  EXPECT_EQ(r->ghlAt("rec", 1, ok)->gs("id__attr", ok), QStringLiteral("2"));
  // One occurrence stays a plain string and not a list of one, so code reading such a member has
  // to expect either kind.
  EXPECT_EQ(r->type("one"), QMetaType::QString);
  // Lists keep the place of their first element.
  EXPECT_EQ(r->getMemberList(), (QStringList{"two", "three", "rec", "one"}));
}

TEST(XmlElementDialect, WhiteSpaceOfAnElementWithAttributesIsItsValue) {
  const HSharedPtr r = elements("<r><w a=\"1\">\n  <c>1</c>\n</w><plain>\n  <c>2</c>\n</plain></r>");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  const HSharedPtr w = r->gh("w", ok);
  // The value joins the text on both sides of the child: "\n  " before <c> and "\n" after it give
  // "\n  \n".
  EXPECT_EQ(w->gs("w__value", ok), QStringLiteral("\n  \n"));
  EXPECT_EQ(w->gs("c", ok), QStringLiteral("1"));
  EXPECT_FALSE(r->gh("plain", ok)->hasMember("plain__value"));  // no attributes, no value member
}

TEST(XmlElementDialect, WriterFormsOfEveryKind) {
  CHIntent nested("n");
  nested.amm("k", "v");
  CHIntent r("rec");
  r.enableActiveRecord();  // bookkeeping members are not written
  // The suffix makes this an attribute of the start tag, written without "__attr", and not a child
  // element.
  r.amm("code__attr", "5");
  r.amm("a", 1);
  r.amm("b", true);
  r.amm("d", 0.5);
  r.amm("s", "x<&>y");
  // The characters "]]>" would end a CDATA section early, so the writer cuts between "]]" and ">":
  // the first section holds "q]]" and the second ">r".
  r.amm("sl", QStringList{"p", "q]]>r"});
  // A list is written as one element per item, so an empty one leaves no trace in the text and
  // can't come back when it is read.
  r.amm("none", QStringList{});
  r.amm("il", IntList{1, 2});
  r.amm("bl", BoolList{false});
  r.amm("h", &nested, false);
  r.amm("hl", HIntentList{HSharedPtr(nested.clone()), HSharedPtr(nested.clone())}, false);
  EXPECT_EQ(str(r.toXml(true)),
            "\n<rec code=\"5\">\n"
            "  <a>1</a>\n"
            "  <b>true</b>\n"
            "  <d>0.5</d>\n"
            "  <s>x&lt;&amp;&gt;y</s>\n"
            "  <sl><![CDATA[p]]></sl>\n"
            "  <sl><![CDATA[q]]]]><![CDATA[>r]]></sl>\n"
            "  <il>1</il>\n"
            "  <il>2</il>\n"
            "  <bl>false</bl>\n"
            "  <h>\n    <k>v</k>\n  </h>\n"
            "  <hl>\n    <k>v</k>\n  </hl>\n"
            "  <hl>\n    <k>v</k>\n  </hl>\n"
            "</rec>");
  // And it reads back: the split CDATA section joins again.
  const HSharedPtr back = CHIntent::toHIntentFromNormalXML(r.toXml(true));
  ASSERT_FALSE(back.isNull());
  bool ok = false;
  EXPECT_EQ(back->gsl("sl", ok), (QStringList{"p", "q]]>r"}));
  EXPECT_EQ(back->gs("s", ok), QStringLiteral("x<&>y"));
  EXPECT_EQ(back->gs("code__attr", ok), QStringLiteral("5"));
  // Both hl elements hold child elements, so they return as a list of two records.
  EXPECT_EQ(back->lcount("hl"), 2);
}

TEST(XmlElementDialect, SameNamedNestingAndTextAfterRecordsLoseNothing) {
  // An element directly inside one of the same name.
  const HSharedPtr nested = elements("<a><a><a>deep</a></a><b>after</b></a>");
  // The outer <a> is the returned record, the middle one its member and the innermost a string in
  // that. A reader that took the first </a> for the end of the outer element would lose <b>.
  ASSERT_FALSE(nested.isNull());
  bool ok = false;
  EXPECT_EQ(nested->gh("a", ok)->gs("a", ok), QStringLiteral("deep"));
  EXPECT_EQ(nested->gs("b", ok), QStringLiteral("after"));
  // A text-only element after siblings that were records joins their list.
  const HSharedPtr mixed = elements("<r><x id='1'/><x>text</x></r>");
  ASSERT_FALSE(mixed.isNull());
  ASSERT_EQ(mixed->lcount("x"), 2);
  // A list of records can't hold a bare string, so the text is wrapped in a record of its own as
  // x__value, although the element has no attributes.
  EXPECT_EQ(mixed->ghlAt("x", 1, ok)->gs("x__value", ok), QStringLiteral("text"));
}

TEST(XmlElementDialect, FilesAndBadDocuments) {
  vantis::test::TempDir dir;
  // The declaration and the comment come before the outermost element and must be passed over to
  // reach Result.
  vantis::test::writeFile(dir.file("result.xml"),
                          "<?xml version=\"1.0\"?>\n<!-- written by the update manager -->\n"
                          "<Result><Code>0</Code><Item n='1'/></Result>\n");
  const HSharedPtr r = CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(dir.file("result.xml")));
  ASSERT_FALSE(r.isNull());
  EXPECT_EQ(r->getName(), QStringLiteral("Result"));
  bool ok = false;
  EXPECT_EQ(r->gs("Code", ok), QStringLiteral("0"));

  EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString()).isNull());
  EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(dir.file("missing.xml"))).isNull());
  // XML itself declares only five entities (amp, lt, gt, quot, apos), so &nbsp; is an error
  // without a DTD, and the whole file gives null, not a record lacking Code.
  vantis::test::writeFile(dir.file("entity.xml"), "<Result><Code>&nbsp;</Code></Result>\n");
  EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(dir.file("entity.xml"))).isNull());
  vantis::test::makeDirs(dir.file("folder.xml"));
  EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(dir.file("folder.xml"))).isNull());

  // Each text goes through both element readers, which must agree on returning null. A new entry
  // with a control character needs care: a \x escape takes in every hex digit that follows it.
  const std::vector<std::string> bad = {
      "",
      "   ",
      "not xml",
      "<r><a>1</a>",         // premature end
      "<r><a>1</b></r>",     // mismatched tag
      "<r>&undefined;</r>",  // entity that is not declared
      "<r a='1' a='2'/>",    // repeated attribute
      "<r>\x01</r>",         // character XML does not allow
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(elements(text.c_str()).isNull());
    EXPECT_TRUE(typed(text.c_str()).isNull());
  }
  // Deep nesting is refused instead of recursing without end.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  EXPECT_TRUE(elements(deep.c_str()).isNull());
  // The unclosed text would fail for its premature end alone. This one is well formed, so a null
  // result can only come from the depth limit, which 5000 levels must exceed.
  std::string deepButClosed = deep + "x";
  for (int i = 0; i < 5000; ++i) deepButClosed += "</d>";
  EXPECT_TRUE(elements(deepButClosed.c_str()).isNull());
}

TEST(XmlRecordDialect, EveryKindRoundTripsExactly) {
  CHIntent nested("CHIntent");
  nested.amm("k", "v");
  CXmlProbe probe;
  CHIntent r("rec");
  r.amm("b", true);
  // 5000000001 is above 4294967295, the largest 32-bit value, so a reader or writer that narrowed
  // the number would be noticed.
  r.amm("ll", 5000000001LL);
  // One third has no exact decimal form. It comes back equal only if enough digits are written, 17
  // significant ones for a double in general.
  r.amm("d", 1.0 / 3.0);
  r.amm("s", "x<&>\"]]>y");
  r.amm("empty", "");
  r.amm("sl", QStringList{"p", "q"});
  r.amm("il", IntList{1, -2});
  r.amm("dl", DoubleList{0.25, 1e-7});
  r.amm("bl", BoolList{true, false});
  r.amm("h", &nested, false);
  r.amm("probe", &probe, false);
  r.amm("hl", HIntentList{HSharedPtr(nested.clone()), HSharedPtr(probe.clone())}, false);
  const QString xml = r.toXml(false);
  const HSharedPtr back = CHIntent::toHIntent(xml);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back->getName(), QStringLiteral("rec"));
  EXPECT_EQ(back->getMemberList(), r.getMemberList());
  // Kinds are compared as well as names, since a value that came back as a string could still look
  // right in the text.
  for (const QString &name : r.getMemberList()) EXPECT_EQ(back->type(name), r.type(name)) << str(name);
  bool ok = false;
  EXPECT_EQ(back->gll("ll", ok), 5000000001LL);
  EXPECT_EQ(back->gd("d", ok), 1.0 / 3.0);
  EXPECT_EQ(back->gs("s", ok), r.gs("s", ok));
  EXPECT_EQ(back->gdl("dl", ok), r.gdl("dl", ok));
  EXPECT_EQ(back->gbl("bl", ok), r.gbl("bl", ok));
  // Registered classes come back as their class, with the stored values.
  EXPECT_NE(dynamic_cast<CXmlProbe *>(back->gh("probe", ok).data()), nullptr);
  EXPECT_NE(dynamic_cast<CXmlProbe *>(back->ghlAt("hl", 1, ok).data()), nullptr);
  // Writing the copy again covers the members that have no check of their own above, such as il,
  // sl and the empty string.
  EXPECT_EQ(back->toXml(false), xml);
}

TEST(XmlRecordDialect, WriterForm) {
  CHIntent r("rec");
  r.amm("b", false);
  r.amm("sl", QStringList{"p"});
  // The outermost tag is CHIntent and the record's name moves to CType. Booleans are capitalised
  // here, "False", while the element dialect writes "false".
  EXPECT_EQ(str(r.toXml(false)),
            "\n<CHIntent CType=\"rec\">\n"
            "  <Member Name=\"b\" Type=\"Bool\">False</Member>\n"
            "  <Member Name=\"sl\" Type=\"StringList\">\n"
            "    <string><![CDATA[p]]></string>\n"
            "  </Member>\n"
            "</CHIntent>");
}

TEST(XmlRecordDialect, BooleansNumbersAndNullTypes) {
  const HSharedPtr r = records(
      "<CHIntent CType='x'>"
      "<Member Name='a' Type='Bool'>true</Member><Member Name='b' Type='Bool'>TRUE</Member>"
      "<Member Name='c' Type='Bool'>1</Member><Member Name='d' Type='Bool'>42</Member>"
      "<Member Name='e' Type='Bool'>0</Member><Member Name='f' Type='Bool'>yes</Member>"
      "<Member Name='g' Type='LongLong'>abc</Member><Member Name='h' Type='Double'>2.5</Member>"
      "<Member Name='i' Type='Unknown'>1</Member>"
      "<Member Name='l' "
      "Type='IntList'><qlonglong>1</qlonglong><qlonglong>x</qlonglong><other>3</other></Member>"
      "</CHIntent>");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  // True is the word in any case tried here or a number other than zero, so 42 counts. Zero and
  // other words such as "yes" give false, yet the member still exists.
  for (const char *yes : {"a", "b", "c", "d"}) EXPECT_TRUE(r->gb(yes, ok)) << yes;
  for (const char *no : {"e", "f"}) EXPECT_FALSE(r->gb(no, ok)) << no;
  // Text that is no number drops the member and does not store 0; an unknown type is dropped too.
  EXPECT_FALSE(r->hasMember("g"));
  EXPECT_DOUBLE_EQ(r->gd("h", ok), 2.5);
  EXPECT_FALSE(r->hasMember("i"));
  // List items are judged singly: "x" is no number and <other> is not an item tag, so 1 remains
  // and the list itself is kept.
  EXPECT_EQ(r->gil("l", ok), IntList{1});

  // The type NULL stands for no record at all, even with a readable member inside.
  EXPECT_TRUE(
      records("<CHIntent CType='NULL'><Member Name='a' Type='String'>x</Member></CHIntent>").isNull());
  EXPECT_TRUE(records("  \n ").isNull());
  // A nested record of type NULL is left out; the rest is read.
  const HSharedPtr withNull = records(
      "<CHIntent CType='x'><Member Name='n' Type='CHIntent'><CHIntent CType='NULL'/></Member>"
      "<Member Name='s' Type='String'>after</Member></CHIntent>");
  ASSERT_FALSE(withNull.isNull());
  EXPECT_FALSE(withNull->hasMember("n"));
  EXPECT_EQ(withNull->gs("s", ok), QStringLiteral("after"));
}

TEST(XmlRecordDialect, UnexpectedElementsAreReadPastBadDocumentsGiveNothing) {
  const HSharedPtr r = records(
      "<CHIntent CType='x'><Note><CHIntent CType='y'/><Member Name='hidden' Type='String'>h</Member></Note>"
      "<Member Name='s' Type='String'>kept</Member></CHIntent>");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  EXPECT_EQ(r->gs("s", ok), QStringLiteral("kept"));
  // Note is skipped with its whole content. If just its start tag were ignored, the Member inside
  // would land in the outer record.
  EXPECT_FALSE(r->hasMember("hidden"));
  EXPECT_EQ(r->getMemberList(), QStringList{"s"});

  // An error found partway discards what was already read; callers get null and never a partial
  // record.
  EXPECT_TRUE(
      records("<CHIntent CType='x'><Member Name='s' Type='String'>&bad;</Member></CHIntent>").isNull());
  EXPECT_TRUE(records("<CHIntent CType='x'><Member Name='s' Type='String'>cut").isNull());
  // Another outermost element makes no record.
  EXPECT_TRUE(records("<Other CType='x'><Member Name='s' Type='String'>v</Member></Other>").isNull());
}

TEST(XmlTypedReader, TextIsConvertedToTheKindsTheClassHolds) {
  const HSharedPtr r = typed(
      "<root><CXmlProbe><Count>5</Count><Flag>true</Flag><Ratio>abc</Ratio><Ids>1</Ids><Ids>x</Ids>"
      "<Ids>3</Ids><Shares>0.5</Shares><Bits>2</Bits><Bits>no</Bits><Label>one</Label><Label>two</Label>"
      "</CXmlProbe></root>");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  const HSharedPtr probe = r->gh("CXmlProbe", ok);
  ASSERT_NE(dynamic_cast<CXmlProbe *>(probe.data()), nullptr);
  EXPECT_EQ(probe->gll("Count", ok), 5);
  EXPECT_TRUE(probe->gb("Flag", ok));
  EXPECT_DOUBLE_EQ(probe->gd("Ratio", ok), 0.5);  // abc is no number: unchanged
  // An item that can't be converted is left out and the next one still read: 1, x, 3 gives {1, 3}.
  // For Bits, 2 is true and "no" is false.
  EXPECT_EQ(probe->gil("Ids", ok), (IntList{1, 3}));
  EXPECT_EQ(probe->gdl("Shares", ok), DoubleList{0.5});
  EXPECT_EQ(probe->gbl("Bits", ok), (BoolList{true, false}));
  // Label holds a single string by default, so repeated elements turn it into a list whose first
  // item is that default. Ids starts as an empty list and so gains no extra item.
  EXPECT_EQ(probe->gsl("Label", ok), (QStringList{"probe", "one", "two"}));

  // Attributes are not read by the typed reader.
  const HSharedPtr plain = typed("<r><s code='5'>done</s></r>");
  ASSERT_FALSE(plain.isNull());
  // With its attribute ignored, <s> is a plain string. The untyped reader would make it a record
  // with code__attr and s__value.
  EXPECT_EQ(plain->gs("s", ok), QStringLiteral("done"));
  EXPECT_FALSE(plain->hasMember("code__attr"));
}

TEST(XmlReaderSteps, ReadNextNodeOnAStartTagLeavesTheReaderAtItsEnd) {
  QXmlStreamReader reader(QStringLiteral("<r><a x='1'><b>2</b></a><c>3</c></r>"));
  // The first loop stops at <r>, the second at <a>. Neither checks for the end of the document, so
  // both tags must be present in the text above.
  while (reader.readNext() != QXmlStreamReader::StartElement) {
  }
  while (!(reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("a"))) {
  }
  CHIntent parent("parent");
  bool error = false;
  const HSharedPtr a = CHIntent::readNextNode(reader, QStringLiteral("a"), &parent, error);
  EXPECT_FALSE(error);
  ASSERT_FALSE(a.isNull());
  // Stopping on </a> itself lets a caller's loop go on with readNext() and meet <c> next; one step
  // further and that sibling would be missed.
  EXPECT_TRUE(reader.isEndElement());
  EXPECT_EQ(reader.name(), QLatin1String("a"));
  bool ok = false;
  // The node is both returned and stored in the given parent under its element name, with its
  // parent pointer set to that record.
  EXPECT_EQ(parent.gh("a", ok)->gs("b", ok), QStringLiteral("2"));
  EXPECT_EQ(parent.gh("a", ok)->getParent(), &parent);
}
