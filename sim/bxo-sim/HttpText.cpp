#include "HttpText.h"

#include <strings.h>

#include "Packet.h"

namespace bxosim {
namespace {

// The next line from `pos` without its line end (CR LF or LF); false at the
// end of the text without a line end.
bool nextLine(const std::string &text, std::size_t &pos, std::string &line) {
  const std::size_t end = text.find('\n', pos);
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

bool parseRequestLine(const std::string &line, HttpRequestText &request, std::string &error) {
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.substr(second + 1) != "HTTP/1.1") {
    error = "bad request line";
    return false;
  }
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  if (request.method.empty() || request.target.empty() || request.target[0] != '/') {
    error = "bad request line";
    return false;
  }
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

bool parseHttpRequest(const std::string &text, HttpRequestText &request, std::string &error) {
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
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      error = "bad header line";
      return false;
    }
    request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  const std::string remaining = text.substr(pos);
  if (!request.hasHeader("Content-Length")) {
    if (!remaining.empty()) error = "body without Content-Length";
    return remaining.empty();
  }
  const auto length = parseNumber(request.header("Content-Length"));
  if (!length || request.header("Content-Length").rfind("0x", 0) == 0 || *length != remaining.size()) {
    error = "Content-Length does not match the body";
    return false;
  }
  request.body = remaining;
  return true;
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
    default:
      return "Status";
  }
}

std::string renderHttpReply(const HttpReplyText &reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto &entry : reply.headers) text += entry.first + ": " + entry.second + "\r\n";
  text += "OData-Version: 4.0\r\n";
  if (reply.status != 204) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += "\r\n";
  return text + reply.body;
}

}  // namespace bxosim
