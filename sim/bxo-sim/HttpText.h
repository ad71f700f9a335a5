#pragma once
// HTTP/1.1 text as the controller's REST service reads and writes it: the
// request that arrives through the BLOB store, and the reply text that goes
// back. Bodies are bytes (gzip uploads), framed by Content-Length or sent
// chunked (decoded here).

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bxosim {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestText {
  std::string method;   // as sent (upper case by the host)
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::string target;   // path and query as sent
  std::string path;     // the target without its query
  std::string query;    // after the '?', empty when none
  HttpHeaderList headers;
  std::string body;

  // The first value of that name (case-insensitive); empty when none.
  std::string header(const std::string &name) const;
  bool hasHeader(const std::string &name) const;
  // Whether the header's value lists the token (comma-separated, any case).
  bool headerHasToken(const std::string &name, const std::string &token) const;
  // Whether the connection stays open after the reply: HTTP/1.1 unless it
  // says "close", HTTP/1.0 only when it asks for keep-alive.
  bool keepsConnection() const;
  bool isChunked() const { return headerHasToken("Transfer-Encoding", "chunked"); }
};

// Parses a whole request; false with the reason in `error`.
bool parseHttpRequest(const std::string &text, HttpRequestText &request, std::string &error);
// Parses the request line and headers up to the empty line; `bodyStart`
// receives the offset after it. False with the reason in `error`.
bool parseHttpHead(const std::string &text, HttpRequestText &request, std::size_t &bodyStart,
                   std::string &error);

enum class ChunkedBody { Complete, Incomplete, Bad };
// Decodes a chunked body that starts at `start` (chunks, the last chunk and
// any trailer lines); on Complete, `end` is the offset after it. Bodies
// larger than `maxBody` are Bad.
ChunkedBody decodeChunked(const std::string &text, std::size_t start, std::size_t maxBody, std::string &body,
                          std::size_t &end);

// Standard base64 (with padding); empty optional for anything else.
std::optional<std::string> base64Decode(const std::string &text);

struct HttpReplyText {
  int status = 200;
  HttpHeaderList headers;  // Content-Length and OData-Version are added when rendered
  std::string body;
};

const char *reasonPhrase(int status);
std::string renderHttpReply(const HttpReplyText &reply);

bool equalsIgnoreCase(const std::string &a, const std::string &b);

}  // namespace bxosim
