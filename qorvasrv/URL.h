#pragma once
// URLs as the network transport takes them: a parser into the eight parts,
// the text form back, the request path of an HTTP request line, percent
// encoding, and tests for numeric host addresses.

#include <cstdint>

#include "qorvasrv/uSTL.h"

namespace qorvasrv {

class URL {
 public:
  ustl::string scheme;
  ustl::string username;
  ustl::string password;
  ustl::string host;      // an IPv6 address keeps its brackets
  std::int32_t port = 0;  // 0 when the text names none
  ustl::string path;
  ustl::string query;     // with its leading "?"
  ustl::string fragment;  // with its leading "#"

  // Clears every part, then reads the text; false (and the parts cleared)
  // when it is refused: a ':' at the start, a host holding '@', or a port
  // that is not a number from 1 to 65535. After a scheme, a user part, host
  // and port are read only when "//" follows.
  bool Parse(const char *text);
  // Empty unless a user part, host, port, path or fragment is present. The
  // text parses back to the same parts.
  ustl::string ToString() const;
  // The path and the query ("/" alone when there is no path).
  ustl::string GetRequestPath() const;
  void Clear();

  // Every byte below '!' (control characters, blank, bytes above 0x7F) and
  // every reserved character becomes "%XX".
  static ustl::string Encode(const char *text);
  static bool NeedsEncoding(const char *text);
  // The text unchanged: callers pass paths through as they are.
  static ustl::string Decode(const char *text);

 private:
  // Reads the host and an optional port from `position` on; false when
  // either is refused.
  bool parseHostAndPort(const ustl::string &text, std::size_t &position);
};

// Only digits and '.', with at least one '.'.
bool IsNumericIPv4Address(const char *text);
// Only hexadecimal digits, ':', '%', '[' and ']', with at least one ':'.
bool IsNumericIPv6Address(const char *text);
bool IsNumericIPAddress(const char *text);

}  // namespace qorvasrv
