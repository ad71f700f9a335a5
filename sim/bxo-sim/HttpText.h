#pragma once
// HTTP/1.1 text as the controller's REST service reads and writes it: the
// request that arrives through the BLOB store, and the reply text that goes
// back. Bodies are bytes (gzip uploads), framed by Content-Length.

#include <string>
#include <utility>
#include <vector>

namespace bxosim {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestText {
  std::string method;  // as sent (upper case by the host)
  std::string target;  // path and query as sent
  std::string path;    // the target without its query
  std::string query;   // after the '?', empty when none
  HttpHeaderList headers;
  std::string body;

  // The first value of that name (case-insensitive); empty when none.
  std::string header(const std::string &name) const;
  bool hasHeader(const std::string &name) const;
};

// Parses a whole request; false with the reason in `error`.
bool parseHttpRequest(const std::string &text, HttpRequestText &request, std::string &error);

struct HttpReplyText {
  int status = 200;
  HttpHeaderList headers;  // Content-Length and OData-Version are added when rendered
  std::string body;
};

const char *reasonPhrase(int status);
std::string renderHttpReply(const HttpReplyText &reply);

bool equalsIgnoreCase(const std::string &a, const std::string &b);

}  // namespace bxosim
