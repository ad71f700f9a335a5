/*
 * Takes URL text apart into its fields and puts it together again. Parse moves one position from
 * left to right, cutting each part at the next delimiter, and leaves all fields empty when it
 * fails. Query and fragment keep their leading '?' and '#', and the functions that build text add
 * the mark only where it is absent. Percent-encoding is a separate step that neither parsing nor
 * joining performs. The address tests at the end look only at which characters occur.
 */
#include "qorvasrv/URL.h"

#include <cctype>
#include <cstring>

namespace qorvasrv {
namespace {

constexpr const char *kReserved = "!*'();:@&=+$,/?%#[]";

// Returns the text's length when nothing is found, so callers can use the result directly as an
// end position.
std::size_t findAny(const ustl::string &text, const char *set, std::size_t start) {
  const std::size_t found = text.find_first_of(set, start);
  return found == ustl::npos ? text.size() : found;
}

// The limit is checked after each digit, so the value cannot overflow however long the text is.
// "00443" gives 443, while "0", "65536" and an empty text are refused; port changes only on
// success.
bool parsePort(const ustl::string &digits, std::int32_t &port) {
  if (digits.empty()) return false;
  std::int32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;  // leading zeros are fine, overflow is not
  }
  if (value < 1) return false;
  port = value;
  return true;
}

// The set includes '%', so encoding twice alters the text again: "a b" becomes "a%20b", then
// "a%2520b". A NUL would match the set's terminator in strchr, but the first comparison already
// catches it.
bool needsPercent(unsigned char c) {
  return c < '!' || c > 0x7F || std::strchr(kReserved, c) != nullptr;
}

// The required character keeps plain words out: "1234" has only IPv4 characters but no '.', so it
// fails.
bool onlyCharacters(const char *text, bool (*allowed)(unsigned char), char required) {
  if (text == nullptr || *text == '\0') return false;
  bool sawRequired = false;
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!allowed(c)) return false;
    sawRequired = sawRequired || c == static_cast<unsigned char>(required);
  }
  return sawRequired;
}

bool isIPv4Character(unsigned char c) {
  return std::isdigit(c) != 0 || c == '.';
}

bool isIPv6Character(unsigned char c) {
  return std::isxdigit(c) != 0 || c == ':' || c == '%' || c == '[' || c == ']';
}

}  // namespace

void URL::Clear() {
  scheme.clear();
  username.clear();
  password.clear();
  host.clear();
  port = 0;
  path.clear();
  query.clear();
  fragment.clear();
}

bool URL::Parse(const char *input) {
  Clear();
  const ustl::string text(input);
  std::size_t position = 0;

  // A ':' not followed by a digit ends the scheme; one followed by a digit
  // is a port after a host written without scheme.
  const std::size_t first = findAny(text, ":/?#", 0);
  if (first < text.size() && text[first] == ':') {
    if (first == 0) return false;
    // "host:443/x" keeps position 0 and is read as host and port below, while "host:" at the end
    // of the text counts as a scheme.
    if (first + 1 == text.size() || std::isdigit(static_cast<unsigned char>(text[first + 1])) == 0) {
      scheme = text.substr(0, first);
      position = first + 1;
    }
  }

  // After a scheme only "//" opens an authority ("https:user@host/x" is all
  // path); without a scheme the text may begin with a host and port.
  const bool hasAuthority = text.compare(position, 2, "//") == 0;
  if (hasAuthority) {
    position += 2;
    const std::size_t authorityEnd = findAny(text, "/?#", position);
    const std::size_t at = text.find('@', position);
    if (at != ustl::npos && at < authorityEnd) {
      const std::size_t colon = text.find(':', position);
      // The first ':' divides user from password, so "u:a:b@h" has password "a:b"; a ':' after the
      // '@' introduces the port.
      const std::size_t nameEnd = colon != ustl::npos && colon < at ? colon : at;
      username = text.substr(position, nameEnd - position);
      if (nameEnd < at) password = text.substr(nameEnd + 1, at - nameEnd - 1);
      position = at + 1;
    }
  }
  // Text after a scheme without "//" skips this and goes to the path. Clearing on failure keeps a
  // caller from using a half-filled URL.
  if ((hasAuthority || scheme.empty()) && !parseHostAndPort(text, position)) {
    Clear();
    return false;
  }

  const std::size_t pathEnd = findAny(text, "?#", position);
  path = text.substr(position, pathEnd - position);
  position = pathEnd;
  if (position < text.size() && text[position] == '?') {
    const std::size_t queryEnd = findAny(text, "#", position);
    query = text.substr(position, queryEnd - position);
    position = queryEnd;
  }
  if (position < text.size()) fragment = text.substr(position);
  return true;
}

// Starts at position and moves it to the first character after host and port. "[::1]:8080" gives
// host "[::1]", brackets included, and port 8080.
bool URL::parseHostAndPort(const ustl::string &text, std::size_t &position) {
  // A bracketed IPv6 address holds ':' of its own; the host ends after ']'.
  std::size_t hostEnd = findAny(text, ":/?#", position);
  if (position < text.size() && text[position] == '[') {
    const std::size_t close = text.find(']', position);
    // The ']' counts only inside the authority; one further on in the path must not stretch the
    // host across the '/'.
    if (close != ustl::npos && close < findAny(text, "/?#", position)) hostEnd = findAny(text, ":/?#", close);
  }
  host = text.substr(position, hostEnd - position);
  // A user part is only ever read after "//"; an '@' left in the host would
  // make the text name another server than the one connected to.
  if (host.find('@') != ustl::npos) return false;
  position = hostEnd;
  if (position < text.size() && text[position] == ':') {
    const std::size_t portEnd = findAny(text, "/?#", position + 1);
    if (!parsePort(text.substr(position + 1, portEnd - position - 1), port)) return false;
    position = portEnd;
  }
  return true;
}

ustl::string URL::ToString() const {
  const bool hasUser = !username.empty() || !password.empty();
  const bool hasAuthority = hasUser || !host.empty() || port != 0;
  if (!hasAuthority && path.empty() && fragment.empty()) return ustl::string();
  ustl::string out;
  if (!scheme.empty()) out += scheme + ":";
  // "//" also before a path that would otherwise read as an authority, and
  // never before a path that follows a scheme directly ("https:a@b/x").
  const bool pathTakenForAuthority = path.compare(0, 2, "//") == 0;
  const bool pathFollowsScheme = !scheme.empty() && !path.empty() && path[0] != '/';
  if (hasAuthority || pathTakenForAuthority || (!scheme.empty() && !pathFollowsScheme)) out += "//";
  if (hasUser) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  // Port 0 stands for "none given", which parsing never yields from digits.
  if (port != 0) out.AppendFormat(":%d", static_cast<int>(port));
  out += path;
  if (!query.empty()) out += (query[0] == '?' ? "" : "?") + query;
  if (!fragment.empty()) out += (fragment[0] == '#' ? "" : "#") + fragment;
  return out;
}

// The fragment is left out because HTTP does not send it to the server.
ustl::string URL::GetRequestPath() const {
  if (path.empty()) return "/";
  ustl::string out = path;
  if (!query.empty()) out += (query[0] == '?' ? "" : "?") + query;
  return out;
}

// Meant for single components, since '/' is escaped too: "a b/c" becomes "a%20b%2Fc".
ustl::string URL::Encode(const char *text) {
  ustl::string out;
  if (text == nullptr) return out;
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needsPercent(c))
      out.AppendFormat("%%%02X", static_cast<unsigned>(c));
    else
      out += static_cast<char>(c);
  }
  return out;
}

// True exactly when Encode would change the text, so text that already holds a '%' escape reports
// true as well.
bool URL::NeedsEncoding(const char *text) {
  if (text == nullptr) return false;
  for (const char *p = text; *p != '\0'; ++p)
    if (needsPercent(static_cast<unsigned char>(*p))) return true;
  return false;
}

ustl::string URL::Decode(const char *text) {
  return ustl::string(text);
}

bool IsNumericIPv4Address(const char *text) {
  return onlyCharacters(text, isIPv4Character, '.');
}

// Brackets are accepted, so a host as Parse stores it, such as "[::1]", passes unchanged.
bool IsNumericIPv6Address(const char *text) {
  return onlyCharacters(text, isIPv6Character, ':');
}

bool IsNumericIPAddress(const char *text) {
  return IsNumericIPv4Address(text) || IsNumericIPv6Address(text);
}

}  // namespace qorvasrv
