/*
 * Turns raw request bytes into an HttpRequestText and a reply back into text, with each parser
 * working by offset into one string. parseHttpRequest expects the complete request: parseHttpHead
 * reads the request line and headers and reports where the body begins, then either decodeChunked
 * or the Content-Length check takes the rest. Bytes left over after the body make the request
 * fail. decodeChunked tells an unfinished body from a malformed one, so it also suits text that is
 * still arriving.
 */
#include "HttpText.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

#include "Packet.h"

namespace bxosim {
namespace {

// The next line from `pos` without its line end (CR LF or LF); false at the
// end of the text without a line end.
bool nextLine(const std::string &text, std::size_t &pos, std::string &line) {
  const std::size_t end = text.find('\n', pos);
  // On failure `pos` and `line` stay untouched; decodeChunked turns this case into Incomplete.
  if (end == std::string::npos) return false;
  line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pos = end + 1;
  return true;
}

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Splits at the first two spaces and takes everything after the second as the version. An extra
// space therefore ends up in the version text and fails the comparison: "GET  /a HTTP/1.1" yields
// the version "/a HTTP/1.1". A missing space leaves the version empty, which fails the same way,
// so the substr calls below run only with both positions found.
bool parseRequestLine(const std::string &line, HttpRequestText &request, std::string &error) {
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
  const std::string version = second == std::string::npos ? std::string() : line.substr(second + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    error = "bad request line";
    return false;
  }
  request.version = version;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  if (request.method.empty() || request.target.empty() || request.target[0] != '/') {
    error = "bad request line";
    return false;
  }
  // For "/a?b=1" the path is "/a" and the query "b=1". Without a '?', substr(0, npos) makes the
  // path the whole target.
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  return true;
}

}  // namespace

bool equalsIgnoreCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string HttpRequestText::header(const std::string &name) const {
  for (const auto &entry : headers)
    if (equalsIgnoreCase(entry.first, name)) return entry.second;
  return std::string();
}

bool HttpRequestText::hasHeader(const std::string &name) const {
  for (const auto &entry : headers)
    if (equalsIgnoreCase(entry.first, name)) return true;
  return false;
}

// Looks through every header of that name, not just the first, since a list may be spread over
// repeated headers. Tokens are compared whole after trimming, so "keep-alive, close" contains
// "close" but "closed" does not.
bool HttpRequestText::headerHasToken(const std::string &name, const std::string &token) const {
  for (const auto &entry : headers) {
    if (!equalsIgnoreCase(entry.first, name)) continue;
    std::size_t pos = 0;
    while (pos <= entry.second.size()) {
      // The last token has no comma, so the end of the value stands in for one; `pos` then becomes
      // size + 1 and ends the loop.
      const std::size_t comma = std::min(entry.second.find(',', pos), entry.second.size());
      if (equalsIgnoreCase(trimmed(entry.second.substr(pos, comma - pos)), token)) return true;
      pos = comma + 1;
    }
  }
  return false;
}

bool HttpRequestText::keepsConnection() const {
  // Tested first, so "close" wins when both tokens are present.
  if (headerHasToken("Connection", "close")) return false;
  return version == "HTTP/1.1" || headerHasToken("Connection", "keep-alive");
}

bool parseHttpHead(const std::string &text, HttpRequestText &request, std::size_t &bodyStart,
                   std::string &error) {
  request = HttpRequestText();
  std::size_t pos = 0;
  std::string line;
  if (!nextLine(text, pos, line) || !parseRequestLine(line, request, error)) {
    if (error.empty()) error = "no request line";
    return false;
  }
  for (;;) {
    if (!nextLine(text, pos, line)) {
      error = "header block not ended by an empty line";
      return false;
    }
    if (line.empty()) break;
    // Only the first colon separates, so "Host: a:80" gives the value "a:80". A line starting with
    // a colon has no name and is refused.
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      error = "bad header line";
      return false;
    }
    request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  bodyStart = pos;
  return true;
}

// Decodes from `start` and appends each chunk's data to `body`. For "5\r\nhello\r\n0\r\n\r\n" from
// offset 0, the size line ends at 3, the data at 8 and its line end at 10; the zero chunk and the
// empty line bring `end` to 15. On Incomplete or Bad, `end` is not set and `body` may hold the
// chunks decoded so far.
ChunkedBody decodeChunked(const std::string &text, std::size_t start, std::size_t maxBody, std::string &body,
                          std::size_t &end) {
  body.clear();
  std::size_t pos = start;
  std::string line;
  for (;;) {
    if (!nextLine(text, pos, line)) return ChunkedBody::Incomplete;
    // The size in hex, then optional extensions after ';'.
    const std::string size = trimmed(line.substr(0, line.find(';')));
    std::size_t length = 0;
    // from_chars takes neither a sign nor a "0x" prefix and reports overflow, and the check on
    // result.ptr refuses trailing characters. The limit is tested by subtraction, which cannot
    // wrap because `body` never grows beyond maxBody.
    const auto result = std::from_chars(size.data(), size.data() + size.size(), length, 16);
    if (size.empty() || result.ec != std::errc() || result.ptr != size.data() + size.size() ||
        length > maxBody - body.size())
      return ChunkedBody::Bad;
    if (length == 0) break;
    // Asks for one byte more than the data, so text[pos] below is a real character. If that byte
    // is a CR at the very end of the text, the LF may still come and the result is Incomplete; a
    // CR followed by something else is Bad.
    if (text.size() - pos < length + 1) return ChunkedBody::Incomplete;
    body.append(text, pos, length);
    pos += length;
    // The chunk's data ends with CR LF (or LF).
    if (text.compare(pos, 2, "\r\n") == 0)
      pos += 2;
    else if (text[pos] == '\n')
      ++pos;
    else if (text[pos] != '\r' || pos + 1 < text.size())
      return ChunkedBody::Bad;
    else
      return ChunkedBody::Incomplete;
  }
  // Trailer lines up to the empty line; they carry nothing the service uses.
  for (;;) {
    if (!nextLine(text, pos, line)) return ChunkedBody::Incomplete;
    if (line.empty()) break;
  }
  end = pos;
  return ChunkedBody::Complete;
}

bool parseHttpRequest(const std::string &text, HttpRequestText &request, std::string &error) {
  std::size_t pos = 0;
  if (!parseHttpHead(text, request, pos, error)) return false;
  if (request.hasHeader("Transfer-Encoding")) {
    // Only a plain "chunked" is decoded, and a Content-Length beside it is refused because the two
    // could give different body ends.
    if (!equalsIgnoreCase(request.header("Transfer-Encoding"), "chunked") ||
        request.hasHeader("Content-Length")) {
      error = "unsupported Transfer-Encoding " + request.header("Transfer-Encoding");
      return false;
    }
    std::size_t end = 0;
    // Incomplete is an error here too, as no more bytes will follow. The text's own size serves as
    // the limit, since decoded data is never longer than its encoding.
    if (decodeChunked(text, pos, text.size(), request.body, end) != ChunkedBody::Complete ||
        end != text.size()) {
      error = "malformed chunked body";
      return false;
    }
    return true;
  }
  const std::string remaining = text.substr(pos);
  if (!request.hasHeader("Content-Length")) {
    // A request without a length is accepted when nothing follows the headers, and its body stays
    // empty.
    if (!remaining.empty()) error = "body without Content-Length";
    return remaining.empty();
  }
  const auto length = parseNumber(request.header("Content-Length"));
  // The length must match the remaining bytes exactly, so both a short body and surplus bytes are
  // refused. Hex notation is turned away separately, whatever parseNumber makes of it.
  if (!length || request.header("Content-Length").rfind("0x", 0) == 0 || *length != remaining.size()) {
    error = "Content-Length does not match the body";
    return false;
  }
  request.body = remaining;
  return true;
}

// Each group of four characters fills 24 bits, six at a time, and gives three bytes less one per
// '='. "TQ==" has the digits 19 and 16, so the top byte is (19 * 64 + 16) >> 4 = 77, the letter M.
// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> base64Decode(const std::string &text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      const bool last = i + 4 == text.size();
      // Padding counts only in the last group, as its fourth character or as its third and fourth
      // together; "TQ=A" fails because the third is '=' and the fourth is not.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        value <<= 6;
        continue;
      }
      const auto digit = kAlphabet.find(c);
      if (digit == std::string::npos || padding > 0) return std::nullopt;
      value = (value << 6) | static_cast<unsigned>(digit);
    }
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((value >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(value & 0xFF));
  }
  return out;
}

const char *reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 415:
      return "Unsupported Media Type";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // Statuses not listed still need some phrase, so the status line keeps its three parts.
    default:
      return "Status";
  }
}

std::string renderHttpReply(const HttpReplyText &reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto &entry : reply.headers) text += entry.first + ": " + entry.second + "\r\n";
  text += "OData-Version: 4.0\r\n";
  // A 204 has no body, and HTTP forbids a Content-Length on it. For other statuses the length
  // counts bytes, and 0 is written for an empty body.
  if (reply.status != 204) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += "\r\n";
  return text + reply.body;
}

}  // namespace bxosim
