#pragma once
// CConditionParser: the recursive-descent parser of the query conditions
// that the record type's searches accept: comparisons of a dotted member
// name with a value in braces or with another member, joined by AND and
// OR, with parentheses. It checks a condition and rewrites it into a token
// text for the search builders:
//   "( " and " )" for parentheses; "<left>|$|<operator>|$|<right>" for a
//   comparison, a value written as "..." with every space as %20; " AND "
//   or " OR " between comparisons.
// The first error throws CParserException, whose text names the fault and
// the part of the condition read before it.

#include <QString>
#include <exception>
#include <string>

class CParserException : public std::exception {
 public:
  explicit CParserException(const QString &text) : m_text(text), m_utf8(text.toStdString()) {}
  const QString &text() const { return m_text; }
  const char *what() const noexcept override { return m_utf8.c_str(); }

 private:
  QString m_text;
  std::string m_utf8;
};

class CConditionParser {
 public:
  CConditionParser();
  explicit CConditionParser(const QString &condition);
  virtual ~CConditionParser();

  // Parses the whole condition once; the token text, or throws.
  QString start();

  QChar readNext();
  QChar lookAhead(int places) const;
  QChar current() const;

  bool LPARENTHSES();
  bool RPARENTHSES();
  bool SPACE();
  bool ident();
  void lhs();
  void rhs();
  bool value();
  bool LFLOWERB();
  bool RFLOWERB();
  void operatar();
  bool LT();
  bool GT();
  bool EQ();
  bool LTE();
  bool GTE();
  bool NEQ();
  bool LIKE();
  bool stringOperator();
  void condition();

 private:
  // True when a character follows the position and it is c.
  bool pr_nextIs(QChar c, int places = 1) const;
  bool pr_atEnd() const;
  // Consumes the letters of word (any case) while they match; true when
  // the whole word was read. The letters read are appended when copy is set.
  bool pr_readWord(const char *word, bool copy);
  [[noreturn]] void pr_fail(const char *message) const;

  int m_position = -1;
  int m_depth = 0;
  QString m_output;
  QString m_input;
};
