// The record's two XML forms, on Qt's stream reader and writer.
//
// Element dialect: a member is an element named after it; attributes are
// kept in "<attribute>__attr" members and the own text of an element with
// attributes in "<element>__value"; repeated elements become lists. The
// update manager's result files are read this way.
//
// Record dialect: "CHIntent" elements holding typed "Member" elements, so
// that a record and its member kinds read back exactly.
//
// Every reader step consumes what it reads up to and including the end tag
// of its own element, so an end tag that a loop meets directly is always the
// end of the element that loop reads, whatever the elements are named.

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

#include "CHIntent.h"

namespace {

// Turns records into XML text and back, in either of two layouts. Writing goes through toXml,
// which walks the members recursively into one stream writer. Reading starts at a static entry
// point that opens a stream reader, steps to the first element and descends one call per element.
// Both descents share a per-thread depth counter and pass one error flag along by reference; once
// it is set, the entry points that take a text or a file give a null record instead of a
// half-filled one. A reader function that is given an element name expects the reader to stand on
// that start tag already.
const QString kAttrSuffix = QStringLiteral("__attr");
const QString kValueSuffix = QStringLiteral("__value");
const QString kRecordElement = QStringLiteral("CHIntent");
const QString kMemberElement = QStringLiteral("Member");

// Deeper documents are refused rather than read by ever deeper recursion.
const int kMaxDepth = 512;
// One counter for the nested reads of a thread, shared by readElement and readHIntentNextNode;
// thread_local keeps documents read at the same time on different threads from adding to each
// other's depth.
thread_local int t_depth = 0;

// Counts one level of recursion for as long as it lives. Early returns take the level off again
// too; if one did not, later documents on the same thread would be refused too soon.
class DepthGuard {
 public:
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
  // A copy would take off a level that it never added.
  DepthGuard(const DepthGuard &) = delete;
  DepthGuard &operator=(const DepthGuard &) = delete;
  // The guard has counted itself by now, so level 512 is still read and level 513 is refused.
  bool tooDeep() const { return t_depth > kMaxDepth; }
};

// ---- Text forms of values ----

QString doubleText(double value) {
  // Infinities and NaN bypass formatDouble and take Qt's own words for them, such as inf and nan.
  return std::isfinite(value) ? CHIntent::formatDouble(value) : QString::number(value, 'g', 6);
}

// The capitalised form serves a single Bool member of the record dialect, the small one the other
// places. readsAsTrue ignores case, so both read back.
QString boolText(bool value, bool capitalised) {
  if (capitalised) return value ? QStringLiteral("True") : QStringLiteral("False");
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A decimal whole number greater than 0, or "true" in any letter case.
bool readsAsTrue(const QString &text) {
  // The digits are only looked at, not converted, so a number of any length works: 007 is true and
  // 000 is false. A sign is not a digit, so -1 is false, as is empty text.
  const QString trimmed = text.trimmed();
  bool digitsOnly = !trimmed.isEmpty();
  bool nonZero = false;
  for (const QChar c : trimmed) {
    // isDigit also accepts the digits of other scripts; the bound keeps it to 0 to 9.
    digitsOnly = digitsOnly && c.isDigit() && c.unicode() < 0x80;
    // A letter sets this too, but nonZero is used only when all characters were digits.
    nonZero = nonZero || (c != QLatin1Char('0'));
  }
  if (digitsOnly) return nonZero;
  return trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// On failure, which includes a number that does not fit 64 bits, value is overwritten with 0, so
// callers use it only after a true result.
bool readsAsLongLong(const QString &text, long long &value) {
  bool ok = false;
  value = text.trimmed().toLongLong(&ok);
  return ok;
}

bool readsAsDouble(const QString &text, double &value) {
  bool ok = false;
  value = text.trimmed().toDouble(&ok);
  return ok;
}

// ---- Reader helpers ----

bool failed(QXmlStreamReader &reader, QXmlStreamReader::TokenType token) {
  // readNext gives Invalid for malformed input and also when there is nothing left to read, so a
  // document that breaks off inside an element counts as failed.
  return token == QXmlStreamReader::Invalid || reader.hasError();
}

// Advances to the document's first element, past the declaration, comments,
// processing instructions and a document type; false when there is none.
bool advanceToFirstElement(QXmlStreamReader &reader) {
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) return true;
    if (failed(reader, token)) return false;
  }
  return false;
}

// Takes the element's name, or with none given advances to the document's
// first element and takes its name; false, with the error set, when there is
// no element or the document is nested too deeply.
bool enterElement(QXmlStreamReader &reader, QString &name, const DepthGuard &guard, bool &error) {
  // The depth is tested first, so a refused element does not move the reader. An empty name marks
  // the outermost call; a nested call passes the name of the start tag it stands on.
  if (guard.tooDeep() || (name.isEmpty() && !advanceToFirstElement(reader))) {
    error = true;
    return false;
  }
  if (name.isEmpty()) name = reader.name().toString();
  return true;
}

// Reads past the rest of the current element, up to its end tag.
void finishElement(QXmlStreamReader &reader) {
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    // Skipping leaves the reader on the child's end tag, but token still says StartElement, so
    // that end tag is not mistaken for the one this loop waits for.
    if (token == QXmlStreamReader::StartElement) reader.skipCurrentElement();
    if (token == QXmlStreamReader::EndElement || failed(reader, token)) return;
  }
}

// ---- Element dialect ----

// Attaches a record-kind element to a parent member that holds records; an
// element without a record (no attributes, no children) gives one holding
// its text, so that nothing of the document is lost.
void attachRecord(CHIntent &parent, const QString &name, HSharedPtr record, const QString &text) {
  // record is this function's own copy of the pointer, so the caller's stays null and readElement
  // still returns null for such an element.
  if (record.isNull()) {
    record.reset(new CHIntent(name));
    if (!text.isEmpty()) record->addModifyMember(name + kValueSuffix, text);
  }
  // The second record of a name first turns the single one into a list, which append then extends.
  if (parent.type(name) == CHIntent::m_hsharedptr_id) parent.changeBasicToList(name);
  parent.append(name, record, false);
}

// The first element of a name sets the member, as text or as a record, and later ones extend it.
// Three elements with the texts 1, 2 and 3 give the string 1, then a list made from it with 2
// appended, and then 3 is appended directly. Kind 0 stands for a member the parent does not have
// yet; a member of a kind not named here is left alone.
void attachElement(CHIntent &parent, const QString &name, const HSharedPtr &record, const QString &text) {
  const int kind = parent.type(name);
  if (kind == 0) {
    if (record.isNull())
      parent.addModifyMember(name, text);
    else
      parent.addModifyMember(name, record, false);
  } else if (kind == QMetaType::QString) {
    parent.changeBasicToList(name);
    parent.append(name, text);
  } else if (kind == QMetaType::QStringList) {
    parent.append(name, text);
  } else if (kind == CHIntent::m_hsharedptr_id || kind == CHIntent::m_hintentlist_id) {
    attachRecord(parent, name, record, text);
  }
}

// The typed reader converts the text to the kind the parent already holds;
// text that does not read as the number leaves the member as it is.
void attachTypedElement(CHIntent &parent, const QString &name, const HSharedPtr &record,
                        const QString &text) {
  // For the number and bool lists each repeated element adds one entry, and an unreadable number
  // adds none, so the list can be shorter than the run of elements. Absent members and records,
  // among others, follow the rules of attachElement.
  const int kind = parent.type(name);
  long long integer = 0;
  double real = 0.0;
  if (kind == QMetaType::Bool) {
    parent.addModifyMember(name, readsAsTrue(text));
  } else if (kind == QMetaType::LongLong) {
    if (readsAsLongLong(text, integer)) parent.addModifyMember(name, integer);
  } else if (kind == QMetaType::Double) {
    if (readsAsDouble(text, real)) parent.addModifyMember(name, real);
  } else if (kind == CHIntent::m_intlist_id) {
    if (readsAsLongLong(text, integer)) parent.append(name, integer);
  } else if (kind == CHIntent::m_doublelist_id) {
    if (readsAsDouble(text, real)) parent.append(name, real);
  } else if (kind == CHIntent::m_boollist_id) {
    parent.append(name, readsAsTrue(text));
  } else {
    attachElement(parent, name, record, text);
  }
}

// Reads one element with all its content, then attaches the result to parent itself, which is why
// the recursive call's return value is not used. record stays null until a child or an attribute
// calls for one, and that is how attachElement tells a text element from a nested record. On an
// error the function returns what it has so far without attaching it, so a direct caller has to
// look at error first.
HSharedPtr readElement(QXmlStreamReader &reader, QString name, CHIntent *parent, bool &error, bool typed) {
  const DepthGuard guard;
  if (!enterElement(reader, name, guard, error)) return HSharedPtr();
  // The attributes belong to the current start tag and must be taken before the next readNext
  // moves on. The typed reader takes none.
  const QXmlStreamAttributes attributes = typed ? QXmlStreamAttributes() : reader.attributes();
  HSharedPtr record;
  QString text;
  bool ended = false;
  while (!ended && !error) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (failed(reader, token)) {
      error = true;
    } else if (token == QXmlStreamReader::StartElement) {
      // The typed record comes from factory because attachTypedElement goes by the kinds of the
      // members the parent already has.
      if (record.isNull()) record.reset(typed ? CHIntent::factory(name, true) : new CHIntent(name));
      readElement(reader, reader.name().toString(), record.data(), error, typed);
      // The typed reader keeps only the text that follows the last child.
      if (typed) text.clear();
    } else if (token == QXmlStreamReader::Characters) {
      // One text can arrive in several pieces, for instance around a comment, so the pieces are
      // joined.
      text += reader.text();
    } else if (token == QXmlStreamReader::EndElement) {
      ended = true;
    }
  }
  if (error) return record;

  // attachElement stores the first element of a name without its text when there is a record, so
  // the text has to move into the record. An element file with the attribute size of 3 and the
  // text a.txt becomes a record file with size__attr 3 and file__value a.txt.
  if (!attributes.isEmpty()) {
    if (record.isNull()) record.reset(new CHIntent(name));
    for (const QXmlStreamAttribute &attribute : attributes)
      record->addModifyMember(attribute.name().toString() + kAttrSuffix, attribute.value().toString());
    if (!text.isEmpty()) record->addModifyMember(name + kValueSuffix, text);
  }
  if (parent != nullptr) {
    if (typed)
      attachTypedElement(*parent, name, record, text);
    else
      attachElement(*parent, name, record, text);
  } else if (record.isNull() && !name.isEmpty()) {
    // A document that is one element with text only.
    record.reset(new CHIntent(QStringLiteral("anonymous")));
    // A document that is just the element v with the text 1.2 gives a record anonymous whose
    // member v is 1.2.
    record->addModifyMember(name, text);
  }
  return record;
}

// ---- Record dialect ----

bool isListTypeName(const QString &type) {
  // These are the types that populateMembers can store. Its last branch takes whatever is left for
  // BoolList, so a new list type has to be added in both places.
  return type == QLatin1String("StringList") || type == QLatin1String("IntList") ||
         type == QLatin1String("DoubleList") || type == QLatin1String("BoolList") ||
         type == QLatin1String("HIntentList");
}

// A number that does not read fails its condition and matches no later branch, so the member is
// not set, just as for an unknown type. A Bool is set in any case: text that does not read as true
// gives false.
void setTypedScalar(CHIntent &record, const QString &type, const QString &name, const QString &text) {
  long long integer = 0;
  double real = 0.0;
  if (type == QLatin1String("Bool"))
    record.addModifyMember(name, readsAsTrue(text));
  else if (type == QLatin1String("LongLong") && readsAsLongLong(text, integer))
    record.addModifyMember(name, integer);
  else if (type == QLatin1String("Double") && readsAsDouble(text, real))
    record.addModifyMember(name, real);
  else if (type == QLatin1String("String"))
    record.addModifyMember(name, text);
}

// The record inside a "Member" element of type "CHIntent"; the reader is
// left on the member's end tag.
HSharedPtr readNestedRecord(QXmlStreamReader &reader, bool &error) {
  // A member without an element inside gives null. Only the first element inside is read as a
  // record.
  HSharedPtr nested;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (failed(reader, token)) {
      error = true;
      return nested;
    }
    if (token == QXmlStreamReader::EndElement) return nested;
    if (token == QXmlStreamReader::StartElement) {
      nested = CHIntent::readHIntentNextNode(reader, reader.name().toString(), error);
      // The nested read stops on the record's own end tag. Without this step the enclosing loop
      // would meet the Member end tag next, take it for its own end and drop the members that
      // follow.
      if (!error) finishElement(reader);
      return nested;
    }
  }
  return nested;
}

QString elementText(QXmlStreamReader &reader) {
  // By default readElementText raises an error at a child element; with this option the child's
  // text is taken in instead.
  return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

}  // namespace

// ---- Writing ----

QString CHIntent::toXml(bool elementDialect) const {
  // The text begins with the root element, as no XML declaration is written. In the element
  // dialect the empty name makes the root take the record's own name, while nested records are
  // named after the member that holds them.
  QString xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  if (elementDialect)
    generateNormalXML(writer, QString());
  else
    generateHIntentXML(writer);
  return xml;
}

// Has to run straight after writeStartElement, because the stream writer takes attributes only
// until the first content is written. The suffix is cut out again: size__attr becomes size.
void CHIntent::writeAttributes(QXmlStreamWriter &writer) const {
  for (const Member &member : m_members) {
    if (!member.name.contains(kAttrSuffix)) continue;
    writer.writeAttribute(QString(member.name).remove(kAttrSuffix), member.value->toString());
  }
}

// A list has no element of its own; each entry becomes one element named after the member. An
// empty list therefore leaves no trace, and a string list of one entry comes back from
// readNextNode as a plain string.
void CHIntent::generateNormalXML(QXmlStreamWriter &writer, const QString &elementName) const {
  writer.writeStartElement(elementName.isEmpty() ? m_name : elementName);
  writeAttributes(writer);
  for (const Member &member : m_members) {
    const QString &name = member.name;
    // Attributes are already written, and default members are left out of this dialect, whereas
    // generateHIntentXML writes them.
    if (isDefaultMember(name) || name.contains(kAttrSuffix)) continue;
    const QVariant &value = *member.value;
    const int kind = value.userType();
    if (kind == QMetaType::LongLong) {
      writer.writeTextElement(name, QString::number(value.toLongLong()));
    } else if (kind == QMetaType::Bool) {
      writer.writeTextElement(name, boolText(value.toBool(), false));
    } else if (kind == QMetaType::Double) {
      writer.writeTextElement(name, doubleText(value.toDouble()));
    } else if (kind == QMetaType::QString) {
      // The own text goes straight into the element that is open now, the reverse of what
      // readElement does for an element with attributes.
      if (name.contains(kValueSuffix))
        writer.writeCharacters(value.toString());
      else
        writer.writeTextElement(name, value.toString());
    } else if (kind == QMetaType::QStringList) {
      for (const QString &text : value.toStringList()) {
        writer.writeStartElement(name);
        writer.writeCDATA(text);
        writer.writeEndElement();
      }
    } else if (kind == m_intlist_id) {
      for (long long element : value.value<IntList>())
        writer.writeTextElement(name, QString::number(element));
    } else if (kind == m_doublelist_id) {
      for (double element : value.value<DoubleList>()) writer.writeTextElement(name, doubleText(element));
    } else if (kind == m_boollist_id) {
      for (bool element : value.value<BoolList>()) writer.writeTextElement(name, boolText(element, false));
    } else if (kind == m_hintentlist_id) {
      for (const HSharedPtr &element : value.value<HIntentList>())
        if (!element.isNull()) element->generateNormalXML(writer, name);
    } else if (kind == m_hsharedptr_id) {
      const HSharedPtr nested = value.value<HSharedPtr>();
      if (!nested.isNull()) nested->generateNormalXML(writer, name);
    }
  }
  writer.writeEndElement();
}

// Name and Type are written before any content, since attributes cannot follow it. A kind not
// listed here gets no Type, and setTypedScalar then sets nothing for it. An empty list keeps its
// Member element and reads back as an empty list; null entries of a record list are left out.
void CHIntent::generateHIntentXML(QXmlStreamWriter &writer) const {
  writer.writeStartElement(kRecordElement);
  writer.writeAttribute(QStringLiteral("CType"), m_name);
  for (const Member &member : m_members) {
    const QVariant &value = *member.value;
    const int kind = value.userType();
    writer.writeStartElement(kMemberElement);
    writer.writeAttribute(QStringLiteral("Name"), member.name);
    if (kind == QMetaType::LongLong) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
      writer.writeCharacters(QString::number(value.toLongLong()));
    } else if (kind == QMetaType::Bool) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
      writer.writeCharacters(boolText(value.toBool(), true));
    } else if (kind == QMetaType::Double) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
      writer.writeCharacters(doubleText(value.toDouble()));
    } else if (kind == QMetaType::QString) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
      writer.writeCDATA(value.toString());
    } else if (kind == QMetaType::QStringList) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
      for (const QString &text : value.toStringList()) {
        // populateMembers goes by these element names, string here and qlonglong, double and bool
        // below, so a name changed on one side only would lose the entries.
        writer.writeStartElement(QStringLiteral("string"));
        writer.writeCDATA(text);
        writer.writeEndElement();
      }
    } else if (kind == m_intlist_id) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("IntList"));
      for (long long element : value.value<IntList>())
        writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(element));
    } else if (kind == m_doublelist_id) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("DoubleList"));
      for (double element : value.value<DoubleList>())
        writer.writeTextElement(QStringLiteral("double"), doubleText(element));
    } else if (kind == m_boollist_id) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("BoolList"));
      for (bool element : value.value<BoolList>())
        writer.writeTextElement(QStringLiteral("bool"), boolText(element, false));
    } else if (kind == m_hintentlist_id) {
      writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("HIntentList"));
      for (const HSharedPtr &element : value.value<HIntentList>())
        if (!element.isNull()) element->generateHIntentXML(writer);
    } else if (kind == m_hsharedptr_id) {
      // A null record leaves the Member element empty; readNestedRecord gives null for that, so
      // the member is absent after reading.
      writer.writeAttribute(QStringLiteral("Type"), kRecordElement);
      const HSharedPtr nested = value.value<HSharedPtr>();
      if (!nested.isNull()) nested->generateHIntentXML(writer);
    }
    writer.writeEndElement();
  }
  writer.writeEndElement();
}

// ---- Reading ----

HSharedPtr CHIntent::readNextNode(QXmlStreamReader &reader, QString elementName, CHIntent *parent,
                                  bool &error) {
  return readElement(reader, elementName, parent, error, false);
}

// Differs from readNextNode in that text is converted to the kinds the parent already holds and
// attributes are ignored.
HSharedPtr CHIntent::iReadNextNode(QXmlStreamReader &reader, QString elementName, CHIntent *parent,
                                   bool &error) {
  return readElement(reader, elementName, parent, error, true);
}

HSharedPtr CHIntent::readXML(QXmlStreamReader &reader, bool elementDialect) {
  // A new reader has no token yet. This stops at the document start, from where the reader
  // functions step on to the first element.
  while (!reader.atEnd() && !reader.hasError() && reader.tokenType() != QXmlStreamReader::StartDocument)
    reader.readNext();
  bool error = false;
  const HSharedPtr record = elementDialect ? readNextNode(reader, QString(), nullptr, error)
                                           : readHIntentNextNode(reader, QString(), error);
  if (error || reader.hasError()) return HSharedPtr();
  return record;
}

// Null covers an empty path, a file that is missing or cannot be opened and malformed XML alike,
// so a caller cannot tell them apart.
HSharedPtr CHIntent::toHIntentFromNormalXMLFile(const QString &path) {
  if (path.isEmpty()) return HSharedPtr();
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return HSharedPtr();
  QXmlStreamReader reader(&file);
  return readXML(reader, true);
}

HSharedPtr CHIntent::toHIntentFromNormalXML(const QString &xml) {
  if (xml.isEmpty()) return HSharedPtr();
  QXmlStreamReader reader(xml);
  return readXML(reader, true);
}

HSharedPtr CHIntent::toHIntent(const QString &xml) {
  if (xml.trimmed().isEmpty()) return HSharedPtr();
  QXmlStreamReader reader(xml);
  return readXML(reader, false);
}

HSharedPtr CHIntent::iToHIntentFromNormalXML(const QString &xml) {
  if (xml.isEmpty()) return HSharedPtr();
  QXmlStreamReader reader(xml);
  // These are the steps of readXML, done here because readXML chooses only between the untyped
  // element reader and the record dialect.
  while (!reader.atEnd() && !reader.hasError() && reader.tokenType() != QXmlStreamReader::StartDocument)
    reader.readNext();
  bool error = false;
  const HSharedPtr record = iReadNextNode(reader, QString(), nullptr, error);
  if (error || reader.hasError()) return HSharedPtr();
  return record;
}

// Reads one record element up to its end tag. If the element is not named CHIntent, record stays
// null, but the content is still read so that the reader ends on the tag the caller expects. After
// an error the returned record may be incomplete.
HSharedPtr CHIntent::readHIntentNextNode(QXmlStreamReader &reader, QString elementName, bool &error) {
  const DepthGuard guard;
  if (!enterElement(reader, elementName, guard, error)) return HSharedPtr();
  const QXmlStreamAttributes attributes = reader.attributes();
  const bool hasType = attributes.hasAttribute(QStringLiteral("CType"));
  const QString typeName =
      hasType ? attributes.value(QStringLiteral("CType")).toString() : QStringLiteral("NULL");
  // Only a CType that says NULL outright stands for a null record. Without the attribute the
  // element is read on, and factory gets the text NULL as the type.
  if (hasType && typeName == QLatin1String("NULL")) {
    reader.skipCurrentElement();
    return HSharedPtr();
  }
  HSharedPtr record;
  if (elementName == kRecordElement) record.reset(factory(typeName, true));

  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (failed(reader, token)) {
      error = true;
      break;
    }
    if (token == QXmlStreamReader::EndElement) break;
    if (token != QXmlStreamReader::StartElement) continue;
    // Both are taken before the branches, which move the reader off this start tag.
    const QString type = reader.attributes().value(QStringLiteral("Type")).toString();
    const QString name = reader.attributes().value(QStringLiteral("Name")).toString();
    const bool isMember = reader.name() == kMemberElement;
    if (isMember && isListTypeName(type)) {
      populateMembers(reader, type, kMemberElement, name, record, error);
    } else if (type == kRecordElement) {
      const HSharedPtr nested = readNestedRecord(reader, error);
      if (!nested.isNull() && !record.isNull()) record->addModifyMember(name, nested, false);
    } else if (isMember) {
      const QString text = elementText(reader);
      if (!record.isNull()) setTypedScalar(*record, type, name, text);
    } else {
      // An element this dialect does not know is read past as a whole.
      reader.skipCurrentElement();
    }
    // readElementText and skipCurrentElement report a failure only through the reader, so it is
    // carried over into error here.
    if (error || reader.hasError()) {
      error = true;
      break;
    }
  }
  return record;
}

// Gathers the whole list first and sets the member once at the end, so an error leaves record as
// it was. With a null record the elements are still read, to bring the reader to the Member end
// tag.
void CHIntent::populateMembers(QXmlStreamReader &reader, const QString &listType, const QString &elementName,
                               const QString &memberName, HSharedPtr record, bool &error) {
  (void)elementName;  // the end of the "Member" element is its own end tag
  const bool records = listType == QLatin1String("HIntentList");
  QStringList texts;
  IntList integers;
  DoubleList doubles;
  BoolList bools;
  HIntentList nested;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (failed(reader, token)) {
      error = true;
      return;
    }
    if (token == QXmlStreamReader::EndElement) break;
    if (token != QXmlStreamReader::StartElement) continue;
    // Small letters make the comparisons below ignore case. A record's name is passed on
    // unchanged, though, and readHIntentNextNode compares it exactly: an element chintent is read
    // past and gives null, so nothing is appended.
    const QString name = reader.name().toString().toLower();
    if (records) {
      if (name == QLatin1String("chintent")) {
        const HSharedPtr element = readHIntentNextNode(reader, reader.name().toString(), error);
        if (error) return;
        if (!element.isNull()) nested.append(element);
      } else {
        reader.skipCurrentElement();
      }
      continue;
    }
    // Read before the name is checked, so that an element of another name is passed over too. A
    // number that does not read is left out: 1, x and 3 give a list of 1 and 3.
    const QString text = elementText(reader);
    long long integer = 0;
    double real = 0.0;
    if (listType == QLatin1String("StringList") && name == QLatin1String("string"))
      texts.append(text);
    else if (listType == QLatin1String("IntList") && name == QLatin1String("qlonglong") &&
             readsAsLongLong(text, integer))
      integers.append(integer);
    else if (listType == QLatin1String("DoubleList") && name == QLatin1String("double") &&
             readsAsDouble(text, real))
      doubles.append(real);
    else if (listType == QLatin1String("BoolList") && name == QLatin1String("bool"))
      bools.append(readsAsTrue(text));
  }
  // An error inside readElementText makes atEnd true, which ends the loop without reaching the
  // failed test at its top, so it is caught here.
  if (reader.hasError()) {
    error = true;
    return;
  }
  if (record.isNull()) return;
  if (records)
    record->addModifyMember(memberName, nested, false);
  else if (listType == QLatin1String("StringList"))
    record->addModifyMember(memberName, texts);
  else if (listType == QLatin1String("IntList"))
    record->addModifyMember(memberName, integers);
  else if (listType == QLatin1String("DoubleList"))
    record->addModifyMember(memberName, doubles);
  else
    record->addModifyMember(memberName, bools);
}
