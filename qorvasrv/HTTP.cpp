/*
 * Turns the raw bytes of one HTTP/1.1 reply into an HttpResponse, and an HttpRequest into the
 * bytes to send. Parsing goes line by line: the status line, header lines up to an empty line,
 * then the rest as body, which is finally held against Content-Length. A fault ends the parse
 * through one function that logs it and clears the response, so a refused reply leaves nothing
 * half filled. Header names compare without regard to case, and parsed headers keep their order
 * and duplicates, on which the length check relies.
 */
#include "qorvasrv/HTTP.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "qorvasrv/DebugPrintImpl.h"

namespace qorvasrv {
namespace {

constexpr const char *kParseTrace = "redfish::LocalTransport::ParseHttpResponse: ";

bool sameName(const ustl::string &name, const char *other) {
  const std::size_t length = std::strlen(other);
  return name.size() == length && strncasecmp(name.c_str(), other, length) == 0;
}

const char *skipBlanks(const char *text) {
  if (text == nullptr) return "";
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

const char *skipWhiteSpace(const char *text) {
  if (text == nullptr) return "";
  while (*text != '\0' && std::strchr(" \t\r\n\v\f", *text) != nullptr) ++text;
  return text;
}

// One line of the reply: [begin, end) without its line end; `next` is where
// the following line starts. CR LF counts as one line end, CR or LF alone too.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// The steps after the scan settle CR, CR LF and LF. For "A\r\nB" from 0, end is 1 and next is 3.
// An empty line has end equal to begin; when no line end follows, next is the data length.
Line readLine(const char *data, std::size_t length, std::size_t start) {
  Line line;
  line.begin = start;
  std::size_t i = start;
  while (i < length && data[i] != '\r' && data[i] != '\n') ++i;
  line.end = i;
  if (i < length && data[i] == '\r') ++i;
  if (line.end < length && data[line.end] == '\r' && i < length && data[i] == '\n') ++i;
  if (line.end < length && data[line.end] == '\n') i = line.end + 1;
  line.next = i;
  return line;
}

bool isValidName(const char *text, std::size_t length) {
  if (length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Refuses control characters, spaces and DEL. A space before the colon therefore fails, and so
    // does a continuation line that starts with a blank, instead of being folded.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A Content-Length value: decimal digits only (trailing blanks allowed), no
// sign, not beyond what a reply can hold.
bool parseLength(const ustl::string &value, std::size_t &out) {
  std::size_t end = value.size();
  while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
  // Twelve digits at most, leading zeros included, so the number stays below 10^12 and cannot wrap
  // a 64-bit size_t.
  if (end == 0 || end > 12) return false;
  std::size_t number = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    number = number * 10 + static_cast<std::size_t>(value[i] - '0');
  }
  out = number;
  return true;
}

bool carriesNoBody(std::int32_t status) {
  // In HTTP, 1xx, 204 and 304 replies end at the header; a Content-Length in a 304 describes a
  // body that is not sent.
  return status < 200 || status == 204 || status == 304;
}

HttpReplyFault refuse(HttpReplyFault fault, HttpResponse &response) {
  QDEBUG(DEBUG_LEVEL_ERROR, "%s%s\n", kParseTrace, DescribeHttpReplyFault(fault));
  response.Clear();
  return fault;
}

HttpReplyFault parseStatusLine(const char *text, const Line &line, HttpResponse &response) {
  static const char kVersion[] = "HTTP/1.1 ";
  const std::size_t versionLength = sizeof kVersion - 1;
  if (line.end - line.begin < versionLength || std::memcmp(text, kVersion, versionLength) != 0)
    return HttpReplyFault::NotHttp11;
  const std::size_t digits = line.begin + versionLength;
  int status = 0;
  for (std::size_t i = digits; i < digits + 3; ++i) {
    if (i >= line.end || text[i] < '0' || text[i] > '9') return HttpReplyFault::BadStatusCode;
    status = status * 10 + (text[i] - '0');
  }
  // The three digits must end the line or be followed by a space: "2000" and "200OK" are refused,
  // as is "099".
  if (status < 100 || (digits + 3 < line.end && text[digits + 3] != ' '))
    return HttpReplyFault::BadStatusCode;
  response.statusCode = status;
  QDEBUG(DEBUG_LEVEL_DETAIL, "%sStatus code = %d\n", kParseTrace, status);
  // For "HTTP/1.1 200 OK" digits is 9 and the text starts at 13; a line that stops after the code
  // gets an empty status text.
  const std::size_t reason = digits + 3 < line.end ? digits + 4 : line.end;
  response.statusText.assign(text + reason, line.end - reason);
  QDEBUG(DEBUG_LEVEL_DETAIL, "%sStatus text = %s\n", kParseTrace, response.statusText.c_str());
  return HttpReplyFault::None;
}

HttpReplyFault parseHeaderLine(const char *text, const Line &line, HttpResponse &response) {
  if (line.end - line.begin > kHttpMaxHeaderLine) return HttpReplyFault::OversizeHeaders;
  const char *begin = text + line.begin;
  // The first colon divides, so a value may hold more of them, as a time such as 10:30:00 does.
  const void *colon = std::memchr(begin, ':', line.end - line.begin);
  if (colon == nullptr) return HttpReplyFault::HeaderWithoutColon;
  const std::size_t nameLength = static_cast<std::size_t>(static_cast<const char *>(colon) - begin);
  if (!isValidName(begin, nameLength)) return HttpReplyFault::BadHeaderName;
  const ustl::string name(begin, nameLength);
  const ustl::string value(begin + nameLength + 1, line.end - line.begin - nameLength - 1);
  response.headers.append(name.c_str(), value.c_str());
  return HttpReplyFault::None;
}

// The body against Content-Length: every Content-Length must agree, none may
// stand beside Transfer-Encoding, and the body must hold exactly that many bytes.
HttpReplyFault checkBodyLength(const HttpResponse &response) {
  bool haveLength = false;
  std::size_t expected = 0;
  for (const HttpHeader &header : response.headers) {
    if (!sameName(header.first, "Content-Length")) continue;
    std::size_t value = 0;
    if (!parseLength(header.second, value)) return HttpReplyFault::BadContentLength;
    if (haveLength && value != expected) return HttpReplyFault::ConflictingLengths;
    haveLength = true;
    expected = value;
  }
  // The lengths have been parsed and compared by now, even for a status without a body. With no
  // Content-Length at all, the body is taken as received.
  if (!haveLength || carriesNoBody(response.statusCode)) return HttpReplyFault::None;
  if (response.headers.HasHeader("Transfer-Encoding")) return HttpReplyFault::ConflictingLengths;
  if (response.body.size() < expected) return HttpReplyFault::TruncatedBody;
  if (response.body.size() > expected) return HttpReplyFault::ExcessBody;
  return HttpReplyFault::None;
}

}  // namespace

// With replace false a header already present wins and the new value is dropped, even for a name
// that may repeat. With replace true, Cookie and its like are added beside the old one, while
// other names overwrite the first match.
void HttpHeaders::AddHeader(const char *name, const char *value, bool replace) {
  if (name == nullptr) return;
  const char *text = skipBlanks(value);
  HttpHeader *found = find_first(name);
  if (found == nullptr) {
    push_back(HttpHeader(name, text));
    return;
  }
  if (!replace) return;
  if (AllowsMultipleHeadersOfSameName(name))
    push_back(HttpHeader(name, text));
  else
    found->second = text;
}

// Does not look for an existing name, so a second Content-Length in a reply stays visible to
// checkBodyLength.
void HttpHeaders::append(const char *name, const char *value) {
  push_back(HttpHeader(skipWhiteSpace(name), skipWhiteSpace(value)));
}

const HttpHeader *HttpHeaders::find_first(const char *name) const {
  if (name == nullptr) return nullptr;
  for (const HttpHeader &header : *this)
    if (sameName(header.first, name)) return &header;
  return nullptr;
}

HttpHeader *HttpHeaders::find_first(const char *name) {
  return const_cast<HttpHeader *>(static_cast<const HttpHeaders &>(*this).find_first(name));
}

ustl::string HttpHeaders::GetHeader(const char *name) const {
  const HttpHeader *found = find_first(name);
  return found == nullptr ? ustl::string() : found->second;
}

// A name in both lists takes the value from other; names that may repeat are added, so merging the
// same list twice doubles its Cookie lines.
void HttpHeaders::MergeHeaders(const HttpHeaders &other) {
  for (const HttpHeader &header : other) AddHeader(header.first.c_str(), header.second.c_str(), true);
}

void HttpHeaders::GetHeaderLines(ustl::string &text) const {
  text.reserve(text.size() + GetHeaderLinesLength());
  for (const HttpHeader &header : *this) {
    text += header.first;
    text += ": ";
    text += header.second;
    text += "\r\n";
  }
}

std::size_t HttpHeaders::GetHeaderLinesLength() const {
  std::size_t length = 0;
  // The 4 covers ": " and CR LF: Host with the value a counts 4 + 1 + 4 = 9. It must match what
  // GetHeaderLines and CreateHttpRequest write.
  for (const HttpHeader &header : *this) length += header.first.size() + header.second.size() + 4;
  return length;
}

bool HttpHeaders::AllowsMultipleHeadersOfSameName(const char *name) {
  static const char *const kNames[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};
  if (name == nullptr) return false;
  for (const char *known : kNames)
    if (strcasecmp(name, known) == 0) return true;
  return false;
}

void HttpResponse::Clear() {
  statusCode = 0;
  statusText.clear();
  headers.clear();
  body.clear();
}

const char *DescribeHttpReplyFault(HttpReplyFault fault) {
  switch (fault) {
    case HttpReplyFault::None:
      return "no fault";
    case HttpReplyFault::NotHttp11:
      return "Doesn't begin with HTTP/1.1";
    case HttpReplyFault::BadStatusCode:
      return "Invalid status code";
    case HttpReplyFault::HeaderWithoutColon:
      return "Header line has no colon";
    case HttpReplyFault::BadHeaderName:
      return "Header line has an invalid name";
    case HttpReplyFault::NoHeaders:
      return "No headers found";
    case HttpReplyFault::OversizeHeaders:
      return "Header block too large";
    case HttpReplyFault::BadContentLength:
      return "Invalid Content-Length";
    case HttpReplyFault::ConflictingLengths:
      return "Conflicting body lengths";
    case HttpReplyFault::TruncatedBody:
      return "Body shorter than its Content-Length";
    case HttpReplyFault::ExcessBody:
      return "Body longer than its Content-Length";
  }
  return "unknown fault";
}

HttpReplyFault ParseHttpResponse(const void *data, std::size_t length, HttpResponse &response) {
  response.Clear();
  // Null data counts as an empty reply, which fails as NotHttp11 before anything is read through
  // the pointer.
  if (data == nullptr) length = 0;
  const char *text = static_cast<const char *>(data);
  const Line status = readLine(text, length, 0);
  if (status.end > kHttpMaxHeaderLine) return refuse(HttpReplyFault::OversizeHeaders, response);
  HttpReplyFault fault = parseStatusLine(text, status, response);
  if (fault != HttpReplyFault::None) return refuse(fault, response);

  std::size_t position = status.next;
  bool sawEmptyLine = false;
  while (position < length) {
    const Line line = readLine(text, length, position);
    position = line.next;
    if (line.end == line.begin) {
      sawEmptyLine = true;
      break;
    }
    // Tested after the empty line, so that line never trips a limit. position counts from the
    // start of the data and so includes the status line; the count is checked before adding, so no
    // more than kHttpMaxHeaderCount are stored.
    if (position > kHttpMaxHeaderBlock || response.headers.size() >= kHttpMaxHeaderCount)
      return refuse(HttpReplyFault::OversizeHeaders, response);
    fault = parseHeaderLine(text, line, response);
    if (fault != HttpReplyFault::None) return refuse(fault, response);
  }
  // At least one header is required, so a bare status line fails even with a status that has no
  // body.
  if (response.headers.empty()) return refuse(HttpReplyFault::NoHeaders, response);
  // For "HTTP/1.1 200 OK", "Content-Length: 2", an empty line and "hi", 40 bytes with CR LF ends,
  // position goes 17, 36, 38 and leaves 2 for the body. Data that stops before an empty line has
  // no body, which checkBodyLength then judges.
  if (sawEmptyLine && position < length) {
    response.body.assign(text + position, length - position);
    QDEBUG(DEBUG_LEVEL_DETAIL, "%sBody length = %lu bytes\n", kParseTrace,
           static_cast<unsigned long>(response.body.size()));
  }
  fault = checkBodyLength(response);
  if (fault != HttpReplyFault::None) return refuse(fault, response);
  return HttpReplyFault::None;
}

void CreateHttpRequest(const HttpRequest &request, ustl::memblock &text) {
  // Sized once: the text may carry a password, and a reallocation would
  // leave a copy behind in freed memory.
  const std::size_t size = request.method.size() + 1 + request.path.size() + 11 +
                           request.headers.GetHeaderLinesLength() + 2 + request.body.size();
  text.clear();
  // For GET on / without headers or body the size is 3 + 1 + 1 + 11 + 0 + 2 + 0 = 18. A piece
  // written below but not counted there would make the block grow.
  text.reserve(size);
  // Only the method is changed, to upper case; path, headers and body are copied as they are. No
  // header is added here, so a Content-Length has to come from request.headers.
  for (const char c : request.method)
    text.push_back(static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))));
  const auto put = [&text](const char *bytes, std::size_t count) {
    text.insert(text.end(), bytes, bytes + count);
  };
  put(" ", 1);
  put(request.path.data(), request.path.size());
  put(" HTTP/1.1\r\n", 11);
  for (const HttpHeader &header : request.headers) {
    put(header.first.data(), header.first.size());
    put(": ", 2);
    put(header.second.data(), header.second.size());
    put("\r\n", 2);
  }
  put("\r\n", 2);
  put(request.body.data(), request.body.size());
}

}  // namespace qorvasrv
