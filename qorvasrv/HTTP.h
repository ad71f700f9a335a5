#pragma once
// HTTP/1.1 messages as the REST client handles them: the ordered header list,
// the request and reply records, the request text and the parser of reply
// text. The parser takes the whole reply at once (it comes back from the
// controller as one text) and refuses malformed replies with a reason
// instead of guessing: a bad status line, a header line without a name, no
// headers, an oversize header block, a bad or conflicting Content-Length, a
// body shorter or longer than its Content-Length.

#include <cstddef>
#include <cstdint>

#include "qorvasrv/uSTL.h"

namespace qorvasrv {

using HttpHeader = ustl::pair<ustl::string, ustl::string>;

// Header pairs in the order of insertion, which is the order of the header
// lines. Names compare case-insensitively.
class HttpHeaders : public ustl::vector<HttpHeader> {
 public:
  // Leading blanks of the value are skipped. A new name is appended; an
  // existing one is left alone unless `replace`, which appends a further
  // pair for the names that may repeat (AllowsMultipleHeadersOfSameName) and
  // replaces the first one's value in place for every other name.
  void AddHeader(const char *name, const char *value, bool replace);
  // Appends the pair with leading white space removed from both texts.
  void append(const char *name, const char *value);
  // The first header of that name, or null.
  const HttpHeader *find_first(const char *name) const;
  HttpHeader *find_first(const char *name);
  // A copy of the first value of that name; empty when there is none.
  ustl::string GetHeader(const char *name) const;
  bool HasHeader(const char *name) const { return find_first(name) != nullptr; }
  // AddHeader with replace for every header of the other list, in its order.
  void MergeHeaders(const HttpHeaders &other);
  // Appends "name: value\r\n" for every header in order.
  void GetHeaderLines(ustl::string &text) const;
  std::size_t GetHeaderLinesLength() const;
  // "Cookie", "Set-Cookie", "Connection", "Server-Timing" and "Via".
  static bool AllowsMultipleHeadersOfSameName(const char *name);
};

struct HttpRequest {
  ustl::string method;
  ustl::string path;
  HttpHeaders headers;
  ustl::string body;  // bytes; may hold NULs (gzip uploads)
};

struct HttpResponse {
  std::int32_t statusCode = 0;
  ustl::string statusText;
  HttpHeaders headers;
  ustl::string body;
  void Clear();
};

// Limits of a reply's header block; a reply beyond them is refused.
constexpr std::size_t kHttpMaxHeaderLine = 8192;
constexpr std::size_t kHttpMaxHeaderBlock = 65536;  // status line and all header lines
constexpr std::size_t kHttpMaxHeaderCount = 256;

// Why a reply text was refused.
enum class HttpReplyFault {
  None,
  NotHttp11,           // does not begin with "HTTP/1.1 "
  BadStatusCode,       // not three digits from 100 to 999 followed by a blank or the line end
  HeaderWithoutColon,  // a header line holds no ':'
  BadHeaderName,       // empty, or holding blanks or control characters
  NoHeaders,
  OversizeHeaders,     // a line, the block or the count beyond the limits above
  BadContentLength,    // not a plain decimal number
  ConflictingLengths,  // Content-Length values that differ, or with Transfer-Encoding
  TruncatedBody,       // fewer body bytes than Content-Length
  ExcessBody,          // more body bytes than Content-Length
};

// A short English text of the fault ("bad status line" ...); a static text.
const char *DescribeHttpReplyFault(HttpReplyFault fault);

// Parses one whole reply into the response, which is cleared first (and left
// cleared after a fault). Line ends are CR LF, LF or CR; header values keep
// their trailing blanks; the body is every byte after the empty line, which
// must agree with Content-Length when the reply names one (replies that
// carry no body by definition, 1xx, 204 and 304, are exempt).
HttpReplyFault ParseHttpResponse(const void *data, std::size_t length, HttpResponse &response);

// The request text: the method upper-cased, a blank, the path, " HTTP/1.1",
// one line per header in list order, an empty line, then the body unchanged.
void CreateHttpRequest(const HttpRequest &request, ustl::memblock &text);

}  // namespace qorvasrv
