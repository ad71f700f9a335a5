/*
 * Runs HTTP/1.1 exchanges over a single NetSocket; HttpClient hands its calls to an HttpClientImpl
 * and records their results. Connect only stores host, port and TLS choice. SendRequest opens the
 * socket when it is closed, writes the request and marks a reply as pending; ReceiveResponse
 * clears that mark and reads status line, headers and body, in that order, from the same stream. A
 * failure while writing or reading closes the socket, since leftover bytes would be taken for the
 * next reply. Credentials loaded earlier become a header or a TLS client certificate at sending
 * time.
 */
#include "qorvasrv/HTTPNet.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "qorvasrv/Credentials.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/base64.h"
#include "qorvasrv/obscure.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv {
namespace {

// Only a default: headers from AddRequestHeader and from the request are merged later and replace
// it.
constexpr const char *kUserAgent = "libqorvasrv/1.7.0.0 (VMware)";
// Reads of a Content-Length body grow the buffer in steps of this size, so
// that a length the server does not deliver costs no memory.
constexpr std::size_t kBodyStep = 65536;

// Overwrites the bytes before clearing, because clear() alone drops the length and leaves the
// secret in the buffer. The empty test keeps &text[0] from being taken on a text without bytes.
void scrub(ustl::string &text) {
  if (!text.empty()) crypto::detail::secureFill(&text[0], text.size(), 0);
  text.clear();
}

// A decimal Content-Length or a hexadecimal chunk size; false for anything
// else or a value that does not fit.
bool parseNumber(const ustl::string &text, int base, std::uint64_t &value) {
  // Sixteen digits are the bound that makes overflow impossible: 16 hexadecimal digits fill
  // exactly 64 bits, and 16 decimal digits stay below 10^16. Signs, blanks and a "0x" prefix fail
  // the digit test below, so callers trim first.
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) != 0
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0) return false;
    // With base 16, "1A" gives 1, then 1 * 16 + 10 = 26.
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return true;
}

ustl::string trimmed(const ustl::string &text) {
  static const char *const kSpace = " \t\r\n\v\f";
  const std::size_t first = text.std().find_first_not_of(kSpace);
  // A text of nothing but white space gives an empty one, which parseNumber then refuses.
  if (first == std::string::npos) return ustl::string();
  const std::size_t last = text.std().find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Statuses whose replies carry no body whatever their headers say.
bool carriesNoBody(std::int32_t status) {
  return status < 200 || status == 204 || status == 304;
}

// What every implementation shares: the server, the credentials and the
// default headers.
class HttpClientImplCommon : public HttpClient::ImplBase {
 public:
  // Each client asks for the crypto start-up, which runs once per process, and keeps the answer; a
  // client built after a failed start-up stays unusable for its whole life.
  HttpClientImplCommon() : m_usable(crypto::Initialize() == 0) {}
  ~HttpClientImplCommon() override { FreeLoadedCredentials(&m_credentials); }

  int UseCredentials(const QORVASRV_CREDENTIALS *credentials) override {
    if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
    // The old credentials go before the new ones are processed, so a record that fails to process
    // does not bring them back.
    FreeLoadedCredentials(&m_credentials);
    if (credentials == nullptr) return QORVASRV_OK;
    return ProcessCredentials(credentials, &m_credentials);
  }

  int Connect(const URL &url) override;

  int AddRequestHeader(const char *name, const char *value) override {
    if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
    if (name == nullptr || *name == '\0') return QORVASRV_E_INVALID_PARAMETER;
    m_defaultHeaders.AddHeader(name, value, true);
    return QORVASRV_OK;
  }

 protected:
  bool m_usable;
  // Target of the next socket connection, set by Connect and read by SendRequest. The port is
  // never 0 after a successful Connect.
  bool m_secure = true;
  int m_port = 0;
  ustl::string m_host;
  QORVASRV_CREDENTIALS m_credentials;
  // Merged into each request after the built-in headers and before the request's own, so it
  // overrides the former and yields to the latter.
  HttpHeaders m_defaultHeaders;
};

int HttpClientImplCommon::Connect(const URL &url) {
  if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
  if (url.host.empty()) return QORVASRV_E_INVALID_SERVER_NAME;
  if (!url.username.empty()) {
    // The record borrows the URL's texts for the duration of this call only; the const_casts are
    // there because its fields are non-const pointers.
    QORVASRV_CREDENTIALS login;
    login.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
    login.pszUserName = const_cast<char *>(url.username.c_str());
    login.pszPassword = const_cast<char *>(url.password.c_str());
    FreeLoadedCredentials(&m_credentials);
    const int result = ProcessCredentials(&login, &m_credentials);
    if (result != QORVASRV_OK) return result;
  }
  if (url.scheme.empty() || url.scheme.comparei("https") == 0)
    m_secure = true;
  else if (url.scheme.comparei("http") == 0)
    m_secure = false;
  else
    return QORVASRV_E_INVALID_DATA_FORMAT;
  // Port 0 means the URL named none: "https" or no scheme then gives 443, "http" gives 80.
  m_port = url.port != 0 ? url.port : (m_secure ? 443 : 80);
  m_host = url.host;
  return QORVASRV_OK;
}

class HttpClientImpl : public HttpClientImplCommon {
 public:
  // Makes the server known without opening a socket. A failed call leaves m_connected false, so
  // SendRequest refuses to work until a later Connect succeeds.
  int Connect(const URL &url) override {
    // A new server: the connection to the old one goes.
    Close();
    const int result = HttpClientImplCommon::Connect(url);
    m_connected = result == QORVASRV_OK;
    return result;
  }
  int Close() override {
    if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
    // Forgets a reply that was still due, since it can no longer arrive on a closed socket;
    // otherwise the next SendRequest would be refused as out of order. m_connected stays set, so
    // that request reopens the socket to the same server.
    m_responsePending = false;
    if (m_socket.IsOpen()) m_socket.Close();
    return QORVASRV_OK;
  }
  int SendRequest(const HttpRequest &request) override;
  int ReceiveResponse(HttpResponse &response) override;
  bool IsConnectionOpen() const override { return m_socket.IsOpen(); }

 private:
  int AddCredentialHeaders(HttpHeaders &headers);
  int ReadStatusLine(HttpResponse &response);
  int ReadHeaders(HttpResponse &response);
  int ReadBody(HttpResponse &response);
  int ReadChunkedBody(ustl::string &body);
  int ReadSizedBody(std::uint64_t length, ustl::string &body);
  // Closes the connection but returns the code it was given, so the caller sees the first failure
  // and not the result of Close.
  int Fail(int result) {
    Close();
    return result;
  }

  NetSocket m_socket;
  // True once a server has been accepted by Connect; it says nothing about the socket, which may
  // be closed between requests.
  bool m_connected = false;
  // Enforces the strict alternation: set after a request is fully flushed, cleared by
  // ReceiveResponse and Close.
  bool m_responsePending = false;
};

// Basic authorization (RFC 7617) from the scrambled user name and password,
// or the session token. The plain texts are overwritten at once.
int HttpClientImpl::AddCredentialHeaders(HttpHeaders &headers) {
  if (m_credentials.CredentialType == QORVASRV_CREDENTIALS_SESSION_TOKEN) {
    headers.AddHeader("X-Auth-Token", m_credentials.SessionToken, true);
    return QORVASRV_OK;
  }
  // Other credential types add no header; a public key is handed to the socket as the client
  // certificate in SendRequest.
  if (m_credentials.CredentialType != QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD) return QORVASRV_OK;
  char *user = DecodeCredentialData(m_credentials.pszUserName);
  char *password = DecodeCredentialData(m_credentials.pszPassword);
  // Stays the result unless every step succeeds: both texts decoded and the Base64 text produced.
  int result = QORVASRV_E_ACCESS_DENIED;
  if (user != nullptr && password != nullptr) {
    // Sized once: a reallocation would leave a copy of the password behind.
    ustl::string pair;
    // For "ab" and "xyz" this reserves 2 + 1 + 3 = 6 bytes, just what "ab:xyz" takes.
    pair.reserve(std::strlen(user) + 1 + std::strlen(password));
    pair += user;
    pair += ':';
    pair += password;
    char *encoded = Base64Encode(pair.data(), pair.size(), "Basic ");
    scrub(pair);
    if (encoded != nullptr) {
      headers.AddHeader("Authorization", encoded, true);
      FreeCredentialDataBuffer(encoded);
      result = QORVASRV_OK;
    }
  }
  // Reached on every path through the decoding, also when only one of the two texts could be
  // decoded.
  FreeCredentialDataBuffer(user);
  FreeCredentialDataBuffer(password);
  return result;
}

int HttpClientImpl::SendRequest(const HttpRequest &request) {
  if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
  if (!m_connected) return QORVASRV_E_NOT_CONNECTED;
  // A second request is refused while a reply is due, because replies carry no mark telling which
  // request they answer.
  if (m_responsePending) return QORVASRV_E_INVALID_OPERATION;
  if (request.method.empty() || request.path.empty()) return QORVASRV_E_INVALID_PARAMETER;
  // A kept-alive socket is reused; otherwise it is opened here. The credentials go along only for
  // TLS with a public key, so plain connections never get a client certificate.
  if (!m_socket.IsOpen()) {
    const bool certificate = m_secure && m_credentials.CredentialType == QORVASRV_CREDENTIALS_PUBLIC_KEY;
    const int result =
        m_socket.Connect(m_host.c_str(), m_port, m_secure, certificate ? &m_credentials : nullptr);
    if (result != QORVASRV_OK) return result;
  }

  // Built from general to specific: later entries replace earlier ones of the same name, so a
  // request can override Content-Type or even Authorization. "Connection" is among the names that
  // may repeat, so a further value is added beside Keep-Alive instead of replacing it.
  HttpHeaders headers;
  headers.AddHeader("Host", m_host.c_str(), true);
  headers.AddHeader("Accept", "*/*", true);
  headers.AddHeader("Accept-Encoding", "identity", true);
  headers.AddHeader("Connection", "Keep-Alive", true);
  headers.AddHeader("User-Agent", kUserAgent, true);
  if (!request.body.empty()) {
    headers.AddHeader("Content-Type", "application/octet-string", true);
    headers.AddHeader("Content-Length",
                      ustl::WUFormatA("%lu", static_cast<unsigned long>(request.body.size())).c_str(), true);
  }
  const int credentials = AddCredentialHeaders(headers);
  if (credentials != QORVASRV_OK) return Fail(credentials);
  headers.MergeHeaders(m_defaultHeaders);
  headers.MergeHeaders(request.headers);

  ustl::string text;
  for (const char c : request.method) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text += ' ';
  text += request.path;
  text += " HTTP/1.1\r\n";
  headers.GetHeaderLines(text);
  text += "\r\n";
  // The header block may hold a password or a token: overwritten once sent.
  int result = m_socket.Write(text.data(), text.size());
  scrub(text);
  // Clears the values in this local list only; m_defaultHeaders and the caller's request keep
  // theirs for later use.
  for (HttpHeader &header : headers) scrub(header.second);
  if (result == QORVASRV_OK && !request.body.empty())
    result = m_socket.Write(request.body.data(), request.body.size());
  if (result == QORVASRV_OK) result = m_socket.Flush();
  if (result != QORVASRV_OK) return Fail(result);
  // Set only after the flush succeeded; the failing paths above have closed the socket and expect
  // no reply.
  m_responsePending = true;
  return QORVASRV_OK;
}

int HttpClientImpl::ReadStatusLine(HttpResponse &response) {
  ustl::string line;
  const int result = m_socket.ReadLine(line, kHttpClientMaxLine);
  // The stream ending where a reply is due is an I/O failure here, not a normal end.
  if (result == QORVASRV_E_END_OF_FILE) return QORVASRV_E_IO_ERROR;
  if (result != QORVASRV_OK) return result;
  if (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Not an HTTP reply\n");
    return QORVASRV_E_INVALID_DATA_FORMAT;
  }
  std::uint64_t status = 0;
  // In "HTTP/1.1 200 OK" the prefix fills positions 0 to 8, the code 9 to 11, the blank 12, and
  // the text starts at 13. A fourth digit, as in "2000", lands on position 12 and is refused.
  if (!parseNumber(line.substr(9, 3), 10, status) || status < 100 || status > 999 ||
      (line.size() > 12 && line[12] != ' ')) {
    QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Invalid status code\n");
    return QORVASRV_E_INVALID_DATA_FORMAT;
  }
  response.statusCode = static_cast<std::int32_t>(status);
  response.statusText = trimmed(line.substr(13));
  return QORVASRV_OK;
}

int HttpClientImpl::ReadHeaders(HttpResponse &response) {
  for (;;) {
    ustl::string line;
    const int result = m_socket.ReadLine(line, kHttpClientMaxLine);
    if (result == QORVASRV_E_END_OF_FILE) return QORVASRV_E_IO_ERROR;
    if (result != QORVASRV_OK) return result;
    // Trimming first makes a line of blanks count as the empty line that ends the header block.
    line.TrimRight();
    if (line.empty()) return QORVASRV_OK;
    const std::size_t colon = line.find(':');
    // With 256 headers stored, one more line is refused, which bounds the memory a reply can take.
    if (colon == ustl::npos || colon == 0 || response.headers.size() >= kHttpMaxHeaderCount) {
      QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Invalid header line\n");
      return QORVASRV_E_INVALID_DATA_FORMAT;
    }
    // For "Content-Length: 5" the colon is at 14, so the name is the 14 characters before it;
    // append drops the blank before the 5. Repeated names are kept as separate pairs.
    response.headers.append(line.substr(0, colon).c_str(), line.substr(colon + 1).c_str());
  }
}

// Appends exactly `length` bytes to the body, so ReadChunkedBody can call it once per chunk. If
// every read is full, 150000 bytes arrive in pieces of 65536, 65536 and 18928.
int HttpClientImpl::ReadSizedBody(std::uint64_t length, ustl::string &body) {
  while (length > 0) {
    const std::size_t piece = length < kBodyStep ? static_cast<std::size_t>(length) : kBodyStep;
    const std::size_t start = body.size();
    body.resize(start + piece);
    std::size_t got = 0;
    const int result = m_socket.Read(&body[start], piece, &got);
    // A read may deliver less than asked; the body shrinks to what came and the loop asks for the
    // rest.
    body.resize(start + got);
    if (result != QORVASRV_OK) return result;
    // A body cut short by the end of the stream is not the reply the server
    // announced.
    if (got == 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Body ended early\n");
      return QORVASRV_E_IO_ERROR;
    }
    length -= got;
  }
  return QORVASRV_OK;
}

int HttpClientImpl::ReadChunkedBody(ustl::string &body) {
  for (;;) {
    ustl::string line;
    int result = m_socket.ReadLine(line, kHttpClientMaxLine);
    if (result == QORVASRV_E_END_OF_FILE) return QORVASRV_E_IO_ERROR;
    if (result != QORVASRV_OK) return result;
    // Chunk extensions after ';' are ignored.
    const std::size_t extension = line.find(';');
    std::uint64_t size = 0;
    // "1A;name=value" is cut at the semicolon and read as 26 bytes.
    if (!parseNumber(trimmed(extension == ustl::npos ? line : line.substr(0, extension)), 16, size)) {
      QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Invalid chunk size\n");
      return QORVASRV_E_INVALID_DATA_FORMAT;
    }
    if (size == 0) break;
    result = ReadSizedBody(size, body);
    if (result != QORVASRV_OK) return result;
    // Each chunk's data is followed by its own line end. Anything before that line end means size
    // and data disagree, and the next size line could not be found reliably.
    result = m_socket.ReadLine(line, kHttpClientMaxLine);
    if (result == QORVASRV_E_END_OF_FILE) return QORVASRV_E_IO_ERROR;
    if (result != QORVASRV_OK) return result;
    if (!line.empty()) return QORVASRV_E_INVALID_DATA_FORMAT;
  }
  // The trailer section up to its empty line belongs to this reply; left
  // unread it would be taken for the next reply's status line.
  for (std::size_t count = 0;; ++count) {
    ustl::string line;
    const int result = m_socket.ReadLine(line, kHttpClientMaxLine);
    if (result == QORVASRV_E_END_OF_FILE) return QORVASRV_E_IO_ERROR;
    if (result != QORVASRV_OK) return result;
    // Trailer lines are read and dropped. The empty line is tested before the count, so up to 256
    // trailer lines are accepted.
    if (line.empty()) return QORVASRV_OK;
    if (count >= kHttpMaxHeaderCount) return QORVASRV_E_INVALID_DATA_FORMAT;
  }
}

// Chooses the framing: statuses without a body first, then chunked coding, then Content-Length.
// The first test must precede the others, because a 304 may name a Content-Length whose bytes
// never come and the read would wait for them.
int HttpClientImpl::ReadBody(HttpResponse &response) {
  if (carriesNoBody(response.statusCode)) return QORVASRV_OK;
  if (response.headers.GetHeader("Transfer-Encoding") == "chunked") return ReadChunkedBody(response.body);
  const HttpHeader *length = response.headers.find_first("Content-Length");
  if (length == nullptr) return QORVASRV_OK;
  std::uint64_t size = 0;
  if (!parseNumber(trimmed(length->second), 10, size)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "qorvasrv::HttpClient::ReceiveResponse: Invalid Content-Length\n");
    return QORVASRV_E_INVALID_DATA_FORMAT;
  }
  return ReadSizedBody(size, response.body);
}

int HttpClientImpl::ReceiveResponse(HttpResponse &response) {
  // Cleared before any check, so a refused call does not leave the previous reply in the record.
  response.Clear();
  if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
  if (!m_responsePending) return QORVASRV_E_INVALID_OPERATION;
  // Cleared before reading, so a failed receive cannot be repeated; the caller has to send again.
  m_responsePending = false;
  if (!m_socket.IsOpen()) return QORVASRV_E_NOT_CONNECTED;
  int result = ReadStatusLine(response);
  if (result == QORVASRV_OK) result = ReadHeaders(response);
  if (result == QORVASRV_OK) result = ReadBody(response);
  if (result != QORVASRV_OK) {
    // Drops the parts already read, so the caller never sees a half-filled reply.
    response.Clear();
    return Fail(result);
  }
  // A reply without a Connection header yields an empty text here, which differs from Keep-Alive
  // and closes the socket too. The next request then reconnects.
  if (response.headers.GetHeader("Connection").comparei("Keep-Alive") != 0) Close();
  return QORVASRV_OK;
}

}  // namespace

// The crypto start-up runs inside this construction; its failure is not thrown but shows in the
// result of later operations.
HttpClient::HttpClient() : mp_impl(new HttpClientImpl()) {}

HttpClient::~HttpClient() = default;

// Like the other operations below, it goes through Store, so GetLastResult gives the code that was
// just returned.
int HttpClient::UseCredentials(const QORVASRV_CREDENTIALS *credentials) {
  return Store(mp_impl->UseCredentials(credentials));
}

int HttpClient::Connect(const URL &url) {
  return Store(mp_impl->Connect(url));
}

int HttpClient::Close() {
  return Store(mp_impl->Close());
}

int HttpClient::AddRequestHeader(const char *name, const char *value) {
  return Store(mp_impl->AddRequestHeader(name, value));
}

int HttpClient::SendRequest(const HttpRequest &request) {
  return Store(mp_impl->SendRequest(request));
}

int HttpClient::ReceiveResponse(HttpResponse &response) {
  return Store(mp_impl->ReceiveResponse(response));
}

// A plain query that leaves the last result untouched.
bool HttpClient::IsConnectionOpen() const {
  return mp_impl->IsConnectionOpen();
}

}  // namespace qorvasrv
