#pragma once
// JSON as text for the REST resource store. Documents are kept exactly as
// they were written; only the members of objects are taken apart (for PATCH
// and for the collections), each member's value staying the text it was.
// So a document keeps its member order and its spelling of numbers.

#include <optional>
#include <string>
#include <vector>

namespace bxosim::json {

struct Member {
  std::string name;   // decoded
  std::string value;  // the value's JSON text, as written
};

// Whether the text is exactly one JSON value (white space around allowed).
bool isValid(const std::string &text);
// The members of a JSON object in their order; empty optional when the text
// is not one valid object.
std::optional<std::vector<Member>> objectMembers(const std::string &text);
// The values of a JSON array as their texts, in order; empty optional when
// the text is not one valid array.
std::optional<std::vector<std::string>> arrayElements(const std::string &text);
// The text of a JSON string value decoded; empty optional for anything else.
std::optional<std::string> stringValue(const std::string &valueText);
// A JSON string literal of the text.
std::string quote(const std::string &text);
// An object from its members, in order, without white space.
std::string objectText(const std::vector<Member> &members);
// The value of the first member of that name (JSON names are case-sensitive).
std::optional<std::string> memberValue(const std::vector<Member> &members, const std::string &name);
// Replaces the value of the first member of that name, or appends the member.
void setMember(std::vector<Member> &members, const std::string &name, const std::string &value);
// A partial update applied to a value: where both are objects, each member
// of the patch is merged into the old one in turn (new members appended, the
// order of the others kept); anything else (arrays, null, scalars) replaces
// the old value whole.
std::string merged(const std::string &oldValue, const std::string &patch);

}  // namespace bxosim::json
