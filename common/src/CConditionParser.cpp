/*
 * Turns a query condition into token text in one left-to-right pass, without backtracking. The
 * methods share a read position, the output built so far and a parenthesis depth: start() drives
 * condition() and the connecting words, which call token methods that test the characters ahead,
 * consume them and append their rewritten form. A token method returning false mostly means "not
 * this one, try the next", while pr_fail() ends the parse by throwing. For example, `(a = {x y})
 * and b<2` becomes `( a|$|=|$|"x%20y" ) AND b|$|<|$|2`.
 */
#include "CConditionParser.h"

namespace {

bool isIdentChar(QChar c) {
  const ushort u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

}  // namespace

CConditionParser::CConditionParser() = default;

// Trimming means the input never ends in a blank, so a space seen after a comparison is always
// followed by more text.
CConditionParser::CConditionParser(const QString &condition) : m_input(condition.trimmed()) {}

CConditionParser::~CConditionParser() = default;

// ---- Characters ----

bool CConditionParser::pr_atEnd() const {
  // The position is the index of the last character read, -1 before the first, so the next unread
  // one is at position + 1.
  return m_position + 1 >= m_input.size();
}

bool CConditionParser::pr_nextIs(QChar c, int places) const {
  const int index = m_position + places;
  return index >= 0 && index < m_input.size() && m_input.at(index) == c;
}

QChar CConditionParser::readNext() {
  if (pr_atEnd()) return QChar();
  ++m_position;
  return m_input.at(m_position);
}

QChar CConditionParser::lookAhead(int places) const {
  const int index = m_position + places;
  return index >= 0 && index < m_input.size() ? m_input.at(index) : QChar();
}

QChar CConditionParser::current() const {
  return m_position >= 0 && m_position < m_input.size() ? m_input.at(m_position) : QChar();
}

// With `a ! b` the operator fails after the blank at index 1 was read, so the message ends in `a`.
// Before any read, the whole condition is quoted instead.
void CConditionParser::pr_fail(const char *message) const {
  // The condition up to, not including, the last character read.
  const QString readSoFar = m_position < 0 ? m_input : m_input.left(m_position);
  throw CParserException(QLatin1String(message) + readSoFar);
}

// The word must be given in lower case, since only the input is lowered. Letters matched before a
// mismatch stay consumed, so callers must treat false as fatal or try nothing else afterwards.
bool CConditionParser::pr_readWord(const char *word, bool copy) {
  for (const char *letter = word; *letter != '\0'; ++letter) {
    if (pr_atEnd() || lookAhead(1).toLower() != QLatin1Char(*letter)) return false;
    const QChar c = readNext();
    if (copy) m_output += c;
  }
  return true;
}

// ---- Tokens ----

bool CConditionParser::SPACE() {
  bool consumed = false;
  while (!pr_atEnd() && isBlank(lookAhead(1))) {
    readNext();
    consumed = true;
  }
  return consumed;
}

bool CConditionParser::LPARENTHSES() {
  if (!pr_nextIs(QLatin1Char('('))) return false;
  readNext();
  m_output += QLatin1String("( ");
  ++m_depth;
  return true;
}

bool CConditionParser::RPARENTHSES() {
  if (!pr_nextIs(QLatin1Char(')'))) return false;
  readNext();
  m_output += QLatin1String(" )");
  // Checking at each closing parenthesis rejects one that comes too early, which the final depth
  // test in start() alone could miss.
  if (--m_depth < 0) pr_fail("Error parsing, additional parenthese  ");
  return true;
}

bool CConditionParser::ident() {
  bool consumed = false;
  while (!pr_atEnd() && isIdentChar(lookAhead(1))) {
    m_output += readNext();
    consumed = true;
  }
  return consumed;
}

bool CConditionParser::LFLOWERB() {
  if (!pr_nextIs(QLatin1Char('{'))) return false;
  readNext();
  m_output += QLatin1Char('"');
  return true;
}

bool CConditionParser::RFLOWERB() {
  if (!pr_nextIs(QLatin1Char('}'))) return false;
  readNext();
  m_output += QLatin1Char('"');
  return true;
}

bool CConditionParser::LT() {
  // The second character is examined before anything is consumed, so `<=` and `<>` stay whole for
  // LTE() and NEQ().
  if (!pr_nextIs(QLatin1Char('<')) || pr_nextIs(QLatin1Char('='), 2) || pr_nextIs(QLatin1Char('>'), 2))
    return false;
  m_output += readNext();
  return true;
}

bool CConditionParser::GT() {
  if (!pr_nextIs(QLatin1Char('>')) || pr_nextIs(QLatin1Char('='), 2)) return false;
  m_output += readNext();
  return true;
}

bool CConditionParser::EQ() {
  // Both `=` and `==` are accepted and copied as written.
  if (!pr_nextIs(QLatin1Char('='))) return false;
  m_output += readNext();
  if (pr_nextIs(QLatin1Char('='))) m_output += readNext();
  return true;
}

bool CConditionParser::LTE() {
  if (!pr_nextIs(QLatin1Char('<')) || !pr_nextIs(QLatin1Char('='), 2)) return false;
  m_output += readNext();
  m_output += readNext();
  return true;
}

bool CConditionParser::GTE() {
  if (!pr_nextIs(QLatin1Char('>')) || !pr_nextIs(QLatin1Char('='), 2)) return false;
  m_output += readNext();
  m_output += readNext();
  return true;
}

bool CConditionParser::NEQ() {
  const bool bang = pr_nextIs(QLatin1Char('!')) && pr_nextIs(QLatin1Char('='), 2);
  const bool angles = pr_nextIs(QLatin1Char('<')) && pr_nextIs(QLatin1Char('>'), 2);
  if (!bang && !angles) return false;
  m_output += readNext();
  m_output += readNext();
  return true;
}

// Keeps the letter case of the input, unlike AND and OR, which are always written in capitals.
bool CConditionParser::LIKE() {
  return pr_readWord("like", true);
}

bool CConditionParser::stringOperator() {
  // The end of input is the only way to get false here; any other text that is not a connecting
  // word throws.
  if (pr_atEnd()) return false;
  const QChar first = lookAhead(1).toLower();
  if (first == QLatin1Char('a') && pr_readWord("and", false)) {
    m_output += QLatin1String("AND");
    return true;
  }
  if (first == QLatin1Char('o') && pr_readWord("or", false)) {
    m_output += QLatin1String("OR");
    return true;
  }
  pr_fail("Error parsing string operator at ");
}

// ---- Composites ----

bool CConditionParser::value() {
  if (!LFLOWERB()) return false;
  bool any = false;
  while (!pr_atEnd() && lookAhead(1) != QLatin1Char('{') && lookAhead(1) != QLatin1Char('}')) {
    const QChar c = readNext();
    if (c == QLatin1Char(' '))
      m_output += QLatin1String("%20");
    else
      m_output += c;
    any = true;
  }
  // An empty `{}`, a nested `{` or a missing `}` gives false with the opening brace already
  // consumed. rhs() then finds no identifier character next, so the parse still ends in an error.
  return any && RFLOWERB();
}

void CConditionParser::rhs() {
  if (!value() && !ident()) pr_fail("Error parsing ident/value at ");
}

void CConditionParser::lhs() {
  if (!ident()) pr_fail("Error parsing ident at ");
}

void CConditionParser::operatar() {
  // LIKE() has to come last because it can consume letters before failing; the others leave the
  // position untouched when they do not match.
  if (!(LT() || GT() || EQ() || LTE() || GTE() || NEQ() || LIKE())) pr_fail("Error parsing operator at ");
}

void CConditionParser::condition() {
  SPACE();
  lhs();
  SPACE();
  m_output += QLatin1String("|$|");
  operatar();
  m_output += QLatin1String("|$|");
  SPACE();
  rhs();
}

QString CConditionParser::start() {
  for (;;) {
    // Opening parentheses are accepted only here, before a comparison, and blanks among them are
    // dropped.
    while (LPARENTHSES() || SPACE()) {
    }
    condition();
    // Remembers whether a blank directly precedes the connecting word: a later closing parenthesis
    // clears it, so `(a=b )and c=d` is refused.
    bool endedWithSpace = false;
    for (;;) {
      if (RPARENTHSES())
        endedWithSpace = false;
      else if (SPACE())
        endedWithSpace = true;
      else
        break;
    }
    if (endedWithSpace) m_output += QLatin1Char(' ');
    if (!stringOperator()) break;
    // Blanks are required on both sides of the word, and a run of them shrinks to one in the
    // output. This also rejects `a=b andc=d`, where the letters of "and" match but no blank
    // follows.
    if (!endedWithSpace || !SPACE()) pr_fail("Error parsing, expecting a space at ");
    m_output += QLatin1Char(' ');
  }
  if (m_depth != 0) pr_fail("Error parsing, expecting a ) at ");
  return m_output;
}
