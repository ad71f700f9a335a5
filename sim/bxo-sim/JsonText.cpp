/*
 * Checks and edits JSON without building a tree: a value stays the text it was written as, and
 * only member names and requested strings are decoded. The scan functions move a shared position
 * over the text and return false at the first error, leaving the position wherever they stopped.
 * objectMembers and arrayElements split just the outermost level, so a caller splits a nested
 * value again when it needs its parts. Edits go through setMember, and objectText joins the
 * members into a document again.
 */
#include "JsonText.h"

#include <cstdio>
#include <cstring>

namespace bxosim::json {
namespace {

// Nesting deeper than this is refused, so a hostile body cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// strchr also matches the terminating NUL of its list, so a NUL byte in the text must be excluded
// explicitly or it would pass as space.
void skipSpace(const std::string &text, std::size_t &pos) {
  while (pos < text.size() && std::strchr(" \t\r\n", text[pos]) != nullptr && text[pos] != '\0') ++pos;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first byte tells the length and each further byte carries six bits: code 0x20AC becomes E2
// 82 AC.
void appendUtf8(std::string &out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Needs four hex digits at `pos`; callers check them with isHex first, because stoul throws on
// text without digits and would accept a sign or leading blanks.
unsigned hexValue(const std::string &text, std::size_t pos) {
  return static_cast<unsigned>(std::stoul(text.substr(pos, 4), nullptr, 16));
}

// A string starting at its quote; `decoded` (when given) receives its text.
bool scanString(const std::string &text, std::size_t &pos, std::string *decoded) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') {
      ++pos;
      return true;
    }
    // JSON allows control characters in strings only as escapes.
    if (c < 0x20) return false;
    if (c != '\\') {
      if (decoded) decoded->push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    if (pos + 1 >= text.size()) return false;
    const char e = text[pos + 1];
    pos += 2;
    // The two tables run in parallel: 'n' is at index 5 of kSimple, and kMeaning[5] is the line
    // feed. A NUL is kept away from strchr, which would find the table's terminator.
    static const char kSimple[] = "\"\\/bfnrt";
    static const char kMeaning[] = "\"\\/\b\f\n\r\t";
    const char *simple = e != '\0' ? std::strchr(kSimple, e) : nullptr;
    if (simple != nullptr) {
      if (decoded) decoded->push_back(kMeaning[simple - kSimple]);
      continue;
    }
    if (e != 'u' || pos + 4 > text.size()) return false;
    for (std::size_t i = 0; i < 4; ++i)
      if (!isHex(text[pos + i])) return false;
    unsigned code = hexValue(text, pos);
    pos += 4;
    // A surrogate pair makes one code point; a lone half stands for itself.
    if (code >= 0xD800 && code < 0xDC00 && pos + 6 <= text.size() && text[pos] == '\\' &&
        text[pos + 1] == 'u' && isHex(text[pos + 2]) && isHex(text[pos + 3]) && isHex(text[pos + 4]) &&
        isHex(text[pos + 5])) {
      // When the second escape is not a low half, `pos` stays in front of it and the next round
      // decodes it by itself. For D83D and DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      const unsigned low = hexValue(text, pos + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        pos += 6;
      }
    }
    if (decoded) appendUtf8(*decoded, code);
  }
  return false;
}

// Stops at the first character that cannot continue the number and leaves it to the caller to
// judge: "12x" succeeds here with `pos` at the x, and isValid then refuses the rest.
bool scanNumber(const std::string &text, std::size_t &pos) {
  const std::size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  const auto digits = [&]() {
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - first;
  };
  const std::size_t intStart = pos;
  const std::size_t intDigits = digits();
  // A leading zero must stand alone, so "0" and "0.5" pass while "01" does not; a bare "-" has no
  // digits and fails.
  if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0')) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (digits() == 0) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  return pos > start;
}

// Declared ahead because scanContainer and scanValue call each other.
bool scanValue(const std::string &text, std::size_t &pos, int depth);

// An object or array from its opening bracket; each member (objects) goes to `members`.
bool scanContainer(const std::string &text, std::size_t &pos, int depth, std::vector<Member> *members) {
  const char open = text[pos];
  const char close = open == '{' ? '}' : ']';
  ++pos;
  skipSpace(text, pos);
  // The empty container is handled only here. After a comma the loop demands another item, so
  // "[1,]" fails.
  if (pos < text.size() && text[pos] == close) {
    ++pos;
    return true;
  }
  for (;;) {
    // A fresh Member each round, since scanString appends to the name. For array elements the name
    // stays empty.
    Member member;
    if (open == '{') {
      if (!scanString(text, pos, &member.name)) return false;
      skipSpace(text, pos);
      if (pos >= text.size() || text[pos] != ':') return false;
      ++pos;
      skipSpace(text, pos);
    }
    const std::size_t valueStart = pos;
    // The scan both checks the value and finds its end; the text between is then copied as
    // written, inner spaces included. Only the outermost call collects members, because scanValue
    // passes nullptr for nested containers.
    if (!scanValue(text, pos, depth + 1)) return false;
    if (members != nullptr) {
      member.value = text.substr(valueStart, pos - valueStart);
      members->push_back(std::move(member));
    }
    skipSpace(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == close) {
      ++pos;
      return true;
    }
    if (text[pos] != ',') return false;
    ++pos;
    skipSpace(text, pos);
  }
}

bool scanValue(const std::string &text, std::size_t &pos, int depth) {
  // The outermost value has depth 0, so values down to depth 64 are accepted. The end-of-text test
  // also lets scanContainer read its opening bracket without a check.
  if (depth > kMaxDepth || pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '{' || c == '[') return scanContainer(text, pos, depth, nullptr);
  if (c == '"') return scanString(text, pos, nullptr);
  for (const char *literal : {"true", "false", "null"}) {
    const std::size_t length = std::strlen(literal);
    // Matches only the beginning, so "nullx" passes here and fails in the caller at the x.
    if (text.compare(pos, length, literal) == 0) {
      pos += length;
      return true;
    }
  }
  return scanNumber(text, pos);
}

}  // namespace

// Any single JSON value counts, a bare number or string included, with space around it; empty text
// does not.
bool isValid(const std::string &text) {
  std::size_t pos = 0;
  skipSpace(text, pos);
  if (!scanValue(text, pos, 0)) return false;
  skipSpace(text, pos);
  return pos == text.size();
}

// The parts of a text that is one whole object or array opened by `open`.
static std::optional<std::vector<Member>> containerParts(const std::string &text, char open) {
  std::size_t pos = 0;
  skipSpace(text, pos);
  if (pos >= text.size() || text[pos] != open) return std::nullopt;
  std::vector<Member> parts;
  if (!scanContainer(text, pos, 0, &parts)) return std::nullopt;
  skipSpace(text, pos);
  if (pos != text.size()) return std::nullopt;
  return parts;
}

// Names come back decoded, values as JSON text. Repeated names stay separate entries in their
// order, and memberValue and setMember act on the first of them.
std::optional<std::vector<Member>> objectMembers(const std::string &text) {
  return containerParts(text, '{');
}

// Strings among the elements keep their quotes and escapes; stringValue decodes them.
std::optional<std::vector<std::string>> arrayElements(const std::string &text) {
  auto values = containerParts(text, '[');
  if (!values) return std::nullopt;
  std::vector<std::string> result;
  for (Member &value : *values) result.push_back(std::move(value.value));
  return result;
}

std::optional<std::string> stringValue(const std::string &valueText) {
  std::size_t pos = 0;
  std::string decoded;
  // The text must be exactly one string literal: space around it is not skipped, unlike in
  // objectMembers.
  if (!scanString(valueText, pos, &decoded) || pos != valueText.size()) return std::nullopt;
  return decoded;
}

std::string quote(const std::string &text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

// Names are quoted here but values go in as they are, so each must already be valid JSON text; a
// plain string has to pass through quote() first.
std::string objectText(const std::vector<Member> &members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ",";
    out += quote(members[i].name) + ":" + members[i].value;
  }
  return out + "}";
}

std::optional<std::string> memberValue(const std::vector<Member> &members, const std::string &name) {
  for (const Member &member : members)
    if (member.name == name) return member.value;
  return std::nullopt;
}

// An existing member keeps its place in the order, and a new one goes to the end. As with
// objectText, `value` is JSON text.
void setMember(std::vector<Member> &members, const std::string &name, const std::string &value) {
  for (Member &member : members) {
    if (member.name == name) {
      member.value = value;
      return;
    }
  }
  members.push_back(Member{name, value});
}

// Merges member by member when both sides are objects; otherwise the patch replaces the old value
// whole, arrays included. {"a":{"x":1,"y":2},"b":3} patched with {"a":{"y":5}} gives
// {"a":{"x":1,"y":5},"b":3}.
std::string merged(const std::string &oldValue, const std::string &patch) {
  auto members = objectMembers(oldValue);
  const auto changes = objectMembers(patch);
  if (!members || !changes) return patch;
  // Recursion is bounded by the nesting limit that objectMembers enforces.
  for (const Member &change : *changes) {
    const auto old = memberValue(*members, change.name);
    // A null in the patch is stored as null and does not remove the member.
    setMember(*members, change.name, old ? merged(*old, change.value) : change.value);
  }
  return objectText(*members);
}

}  // namespace bxosim::json
