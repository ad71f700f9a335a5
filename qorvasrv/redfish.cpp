/*
 * Talks to a Redfish REST service through a local channel to the management controller instead of
 * a network socket. Client checks arguments, adds the common headers, follows one redirect and
 * turns HTTP statuses into result codes; LocalTransport writes the request as HTTP text, sends it
 * as a BLOB over the channel and parses the reply. A transport has to be attached with
 * UseLocalServer before a login or a transaction can work. The session token and location live in
 * Client, but the transports read and change them, so logging in, renewing the channel key and
 * logging out all meet in those two strings. Secrets are overwritten after use, and the order of
 * those steps matters.
 */
#include "qorvasrv/redfish.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"
#include "qorvasrv/TREM.Cmd.GetStatus.h"
#include "qorvasrv/Util.h"
#include "qorvasrv/obscure.h"

#if __has_include("qorvasrv/PaskSecurity.h")
#include "qorvasrv/PaskSecurity.h"
// Without this header the build still works, but LocalTransport::UseCredentials then leaves out
// handing the credentials to the channel security.
#define QORVASRV_REST_HAVE_PASK_SECURITY 1
#endif

namespace redfish {
namespace {

constexpr const char *kSessionsPath = "/redfish/v1/SessionService/Sessions/";
// Room for the channel's session key in ReadChannelKey; a key reported as longer than this is
// rejected, not cut short.
constexpr std::size_t kChannelTokenCapacity = 64;

// Overwrites the characters before clear(), which by itself only has to reset the length. The test
// for empty keeps &text[0] from being taken when there is no character to wipe.
void scrub(ustl::string &text) {
  if (!text.empty()) SecureZeroMemory(&text[0], text.size());
  text.clear();
}

// Bodies and header values may hold a password or a token.
void scrub(Request &request) {
  scrub(request.body);
  for (qorvasrv::HttpHeader &header : request.headers) scrub(header.second);
}

// The path of an absolute URL ("scheme://server/path" gives "/path"): the
// text from the first '/' after a "//"; false when there is no such '/'.
bool pathOfAbsoluteUrl(const ustl::string &url, ustl::string &path) {
  const std::size_t pair = url.std().find("//");
  if (pair == std::string::npos) return false;
  const std::size_t slash = url.std().find('/', pair + 2);
  if (slash == std::string::npos) return false;
  path = url.substr(slash);
  return true;
}

// A JSON string with the escaping JSON requires, quotes included.
void appendJsonString(ustl::string &out, const char *text) {
  out += '"';
  for (const char *p = text; *p != '\0'; ++p) {
    // The cast matters for bytes from 0x80 up: as a signed char they would be negative, pass the
    // test for control characters below and be escaped wrongly. As unsigned values they go through
    // unchanged, which keeps UTF-8 text intact.
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool isSuccessStatus(std::int32_t status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport

Transport::Transport(Client &client) : m_client(client) {}

Transport::~Transport() {
  FreeLoadedCredentials(&m_credentials);
}

// The old credentials are released before the argument is checked, so a null argument leaves this
// object with none. LocalTransport's override checks for null first and never gets here in that
// case.
int Transport::UseCredentials(const QORVASRV_CREDENTIALS *credentials) {
  FreeLoadedCredentials(&m_credentials);
  if (credentials == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::UseCredentials: Using type %d credentials\n",
         static_cast<int>(credentials->CredentialType));
  return ProcessCredentials(credentials, &m_credentials);
}

// Chooses by the type that ProcessCredentials left in m_credentials, not by the one the caller
// passed. The plain user and password type has no case here, so it must have become the encoded
// type by now or the login ends in the default branch.
int Transport::Login() {
  switch (m_credentials.CredentialType) {
    case QORVASRV_CREDENTIALS_DEFAULT:
    case QORVASRV_CREDENTIALS_NONE:
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Not using credentials\n");
      return QORVASRV_OK;
    case QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD:
      return LoginWithPassword();
    case QORVASRV_CREDENTIALS_CERTIFICATE:
    case QORVASRV_CREDENTIALS_SMART_CARD:
    case QORVASRV_CREDENTIALS_PUBLIC_KEY:
      // The channel security logs in with these itself (UseCredentials).
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Unexpected certificate credentials\n");
      return QORVASRV_E_NOT_SUPPORTED;
    case QORVASRV_CREDENTIALS_SESSION_TOKEN:
      if (m_credentials.TokenLength == 0 || m_credentials.SessionToken[0] == '\0') {
        QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Invalid session token\n");
        return QORVASRV_E_NOT_SUPPORTED;
      }
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Using existing session\n");
      // strnlen stops at the first zero byte or at TokenLength, so the stored token needs no
      // terminator and trailing zeros do not become part of the header value.
      m_client.m_sessionToken.assign(m_credentials.SessionToken,
                                     strnlen(m_credentials.SessionToken, m_credentials.TokenLength));
      // The session was opened elsewhere, so the Client destructor must not end it.
      m_client.m_ownsSession = false;
      return QORVASRV_OK;
    default:
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Invalid credential type (%d)\n",
             static_cast<int>(m_credentials.CredentialType));
      return QORVASRV_E_NOT_SUPPORTED;
  }
}

// Decodes the stored credentials, posts them as JSON and lets the client pick the token and
// location out of the reply. The request goes through Client::Transaction, so it gets the same
// headers, redirect handling and status check as other requests.
int Transport::LoginWithPassword() {
  char *userName = DecodeCredentialData(m_credentials.pszUserName);
  char *password = DecodeCredentialData(m_credentials.pszPassword);
  // This value survives only when decoding fails; otherwise the transaction's result replaces it.
  int result = QORVASRV_E_ACCESS_DENIED;
  if (userName == nullptr || password == nullptr) {
    QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Invalid credential encoding\n");
  } else {
    QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Creating session\n");
    ustl::string body;
    // Reserved whole: every character may need six, and a reallocation would
    // leave a copy of the password in freed memory.
    body.reserve(32 + 6 * (std::strlen(userName) + std::strlen(password)));
    body += "{\"UserName\":";
    appendJsonString(body, userName);
    body += ",\"Password\":";
    appendJsonString(body, password);
    body += "}";
    Response response;
    result = m_client.Transaction("POST", kSessionsPath, nullptr, body.data(), body.size(), &response);
    // Wiped before the result is looked at, so a failed login leaves no password here either.
    scrub(body);
    if (result == QORVASRV_OK)
      m_client.ExtractSessionInfoFromLoginResponse(response);
    else
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Transport::Login: Login failed\n");
    // The client has its own copy of the token by now, so the one in the reply is overwritten.
    // This runs after a failed login too, since an error reply may also carry the header.
    qorvasrv::HttpHeader *token = response.headers.find_first("X-Auth-Token");
    if (token != nullptr) scrub(token->second);
  }
  // Reached on both paths, so a name that decoded is still released when the password did not.
  FreeCredentialDataBuffer(userName);
  FreeCredentialDataBuffer(password);
  return result;
}

// Ends the session by deleting the resource that the login reply named. Without a token there is
// nothing to end, which counts as success; a token without a location cannot be deleted this way,
// as with one taken from the channel or from session token credentials.
int Transport::Logout() {
  if (m_client.m_sessionToken.empty()) return QORVASRV_OK;
  if (m_client.m_sessionLocation.empty()) return QORVASRV_E_NOT_SUPPORTED;
  Response response;
  return m_client.Transaction("DELETE", m_client.m_sessionLocation.c_str(), nullptr, nullptr, 0, &response);
}

// ---------------------------------------------------------------------------
// LocalTransport

LocalTransport::LocalTransport(Client &client, PASK::Channel *channel)
    : Transport(client), m_channel(channel != nullptr ? channel : &m_ownChannel) {
  // Paired with PaskTerminate in the destructor, so each LocalTransport makes one call of either
  // kind.
  PaskInitialize(nullptr);
}

LocalTransport::~LocalTransport() {
  // The channel is closed while the layer below is still initialised. Only the object's own
  // channel is closed; one passed in stays open for its owner.
  m_ownChannel.Close();
  PaskTerminate();
}

// Maps errno values from the channel layer to the library's codes. A value not listed is reported
// as a failure to connect, so a new channel error never turns into success.
int LocalTransport::PaskErrorToRedfishError(int channelError) {
  switch (channelError) {
    case 0:
      return QORVASRV_OK;
    case ENODEV:
      return QORVASRV_E_DRIVER_NOT_INSTALLED;
    case EACCES:
      return QORVASRV_E_ACCESS_DENIED;
    case ENOEXEC:
    case EAGAIN:
    case EBUSY:
    case EPIPE:
    case ETIMEDOUT:
      return QORVASRV_E_IO_ERROR;
    case EINVAL:
    case ERANGE:
      return QORVASRV_E_INVALID_PARAMETER;
    case EPROTO:
      return QORVASRV_E_INVALID_DATA_FORMAT;
    case EOPNOTSUPP:
      return QORVASRV_E_NOT_SUPPORTED;
    default:
      return QORVASRV_E_CANT_CONNECT;
  }
}

int LocalTransport::UseCredentials(const QORVASRV_CREDENTIALS *credentials) {
  if (credentials == nullptr) return QORVASRV_E_INVALID_PARAMETER;
#ifdef QORVASRV_REST_HAVE_PASK_SECURITY
  // Every time, not only while the channel security holds none: credentials
  // changed later in the process must serve the next channel login.
  const int channelResult = PaskUseCredentials(credentials);
  if (channelResult != 0) return PaskErrorToRedfishError(channelResult);
#endif
  return Transport::UseCredentials(credentials);
}

// Tests the channel with a real command, because an open handle alone does not show that the
// controller answers.
bool LocalTransport::IsOK() {
  if (m_channel->handle == nullptr) return false;
  TREM::CMD::GetPilboInfo command(m_channel);
  command.ExecuteCommand(0);
  // Only the exchange counts; the reply's status is not looked at.
  return command.transactionResult == 0;
}

// Closes whatever is open and creates the channel anew, also when the channel belongs to the
// caller. A failed close prevents the create, and the outcome is kept in lastResult. The test
// command is sent only once the handle exists and both steps succeeded.
bool LocalTransport::CreateChannel() {
  int result = m_channel->Close();
  if (result == 0) result = m_channel->Create(0);
  m_channel->lastResult = result;
  return m_channel->handle != nullptr && result == 0 && IsOK();
}

bool LocalTransport::ReadChannelKey(ustl::string &token) const {
  char key[kChannelTokenCapacity] = {};
  std::uint32_t length = sizeof key;
  const int result = PaskGetSessionKey(m_channel->handle, key, &length);
  // The length is compared with the buffer before it is used, because assign would otherwise read
  // past the end of key. An empty key, or one starting with a zero byte, counts as no key.
  const bool read = result == 0 && length > 0 && length <= sizeof key && key[0] != '\0';
  if (read) token.assign(key, length);
  // The stack copy is wiped whether or not the key was accepted.
  SecureZeroMemory(key, sizeof key);
  return read;
}

void LocalTransport::UseChannelToken() {
  // The key is taken only when the client has no token yet, so one from UseAuthToken or an earlier
  // login is kept.
  if (m_tokenTried || !m_client.m_sessionToken.empty() || m_channel->handle == nullptr) return;
  // Set before the read, so a channel without a key is asked once and not on every request. Logout
  // clears the flag.
  m_tokenTried = true;
  if (ReadChannelKey(m_client.m_sessionToken)) {
    m_channelToken = true;
    // The session belongs to the channel, and the Client destructor must not try to end it.
    m_client.m_ownsSession = false;
    QDEBUG(DEBUG_LEVEL_INFO, "redfish::LocalTransport: Using TREM session token\n");
  } else {
    scrub(m_client.m_sessionToken);
  }
}

// Fetches the channel's current key and adopts it if it differs from the token in use. True means
// that the token changed, which Transaction takes as its reason to send again. A token that did
// not come from the channel is left alone.
bool LocalTransport::RenewChannelToken() {
  if (!m_channelToken || m_client.m_sessionToken.empty() || m_channel->handle == nullptr) return false;
  ustl::string current;
  const bool changed = ReadChannelKey(current) && current != m_client.m_sessionToken;
  if (changed) {
    scrub(m_client.m_sessionToken);
    // The swap hands over the string without making another copy of the key.
    m_client.m_sessionToken.swap(current);
    QDEBUG(DEBUG_LEVEL_INFO, "redfish::LocalTransport: Using the renewed TREM session token\n");
  }
  // After a swap this is the old, already wiped string; if the key was unchanged it still holds a
  // copy that has to go.
  scrub(current);
  return changed;
}

int LocalTransport::Login() {
  // An open channel is only tested, not replaced when the test fails; a new one is created only
  // when there is no handle.
  const bool ready = m_channel->handle != nullptr ? IsOK() : CreateChannel();
  if (!ready) return ChannelFailure();
  UseChannelToken();
  // A channel key makes a separate REST session needless, so the stored credentials are not
  // posted. They have already served the channel through UseCredentials where the channel security
  // is built in.
  if (!m_client.m_sessionToken.empty()) return QORVASRV_OK;
  return Transport::Login();
}

int LocalTransport::Logout() {
  if (m_channel->handle == nullptr) return QORVASRV_OK;
  // Has to come before the close, because the request that deletes the session travels over this
  // channel.
  const int result = Transport::Logout();
  if (m_channel == &m_ownChannel) m_ownChannel.Close();
  // With both flags cleared, the next login or request asks the channel for its key again.
  m_tokenTried = false;
  m_channelToken = false;
  return result;
}

int LocalTransport::Transaction(Request *request, Response *response) {
  if (request == nullptr || response == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  if (m_channel->handle == nullptr && !CreateChannel()) return response->result = ChannelFailure();
  UseChannelToken();
  // The channel may have been given a new key since the last request. Checking first avoids
  // sending a token that is already out of date; the return value does not matter here.
  RenewChannelToken();
  int result = Transfer(*request, *response);
  // A lost reply makes the command layer reset the channel, which logs in
  // again under a new session key, and repeat the request as it was written:
  // with the old key as its token, so the controller refused it unserved.
  // It goes once more with the current one.
  if (result == QORVASRV_OK && response->statusCode == 401 && RenewChannelToken())
    result = Transfer(*request, *response);
  // At most two transfers are made. A 401 while the key is unchanged goes back to the caller as it
  // is, since the same token would be refused again.
  return response->result = result;
}

// Sends the request once and parses the reply. The result tells only whether a well-formed HTTP
// reply arrived: a 404 is a success here, and Client::Transaction turns it into an error.
int LocalTransport::Transfer(Request &request, Response &response) {
  qorvasrv::HttpHeaders &headers = request.headers;
  headers.AddHeader("Host", "127.0.0.1", true);
  headers.AddHeader("Accept", "*/*", true);
  headers.AddHeader("Accept-Encoding", "identity", false);
  headers.AddHeader("Connection", "Keep-Alive", true);
  headers.AddHeader("User-Agent", "libqorvasrv/1.7.0.0 (VMware)", true);
  // Client::Transaction has already put a token into the headers, but the channel token may have
  // been read or renewed since, so the header is set again from the current value.
  if (!m_client.m_sessionToken.empty())
    headers.AddHeader("X-Auth-Token", m_client.m_sessionToken.c_str(), true);

  ustl::memblock text;
  qorvasrv::CreateHttpRequest(request, text);
  ustl::vector<std::uint8_t> reply;
  const std::uint32_t code = Bxo::BLOB::Redfish(m_channel, text.data(), text.size(), reply);
  // The serialised request holds the token and, during a login, the password.
  SecureZeroMemory(text.data(), text.size());

  // Stands for any BLOB code other than the two handled below.
  int result = QORVASRV_E_FAIL;
  if (code == Bxo::BLOB::kSuccess) {
    const qorvasrv::HttpReplyFault fault = qorvasrv::ParseHttpResponse(reply.data(), reply.size(), response);
    result = fault == qorvasrv::HttpReplyFault::None ? QORVASRV_OK : QORVASRV_E_INVALID_DATA_FORMAT;
  } else if (code == Bxo::BLOB::kTransactionFailed) {
    result = ChannelFailure();
    // Refused by the command layer itself (a reply BLOB beyond the whole-BLOB
    // limit): the channel holds no error then, and that is no success.
    if (result == QORVASRV_OK) result = QORVASRV_E_FAIL;
  }
  // The reply may carry a session token.
  if (!reply.empty()) SecureZeroMemory(reply.data(), reply.size());
  return result;
}

// ---------------------------------------------------------------------------
// Client

Client::Client() = default;

Client::~Client() {
  // The destructor ends only a session this client opened. It must run while the transport, token
  // and location still exist; the transport in turn goes before the token is wiped, as it refers
  // back to this client.
  if (m_ownsSession) Logout();
  m_transport.reset();
  scrub(m_sessionToken);
}

void Client::ForgetSession() {
  scrub(m_sessionToken);
  m_sessionLocation.clear();
}

int Client::UseLocalServer(PASK::Channel *channel) {
  // A second transport is refused; Reset has to drop the first one before another channel can be
  // used.
  if (m_transport != nullptr) return Store(QORVASRV_E_NOT_SUPPORTED);
  if (channel == nullptr) return Store(QORVASRV_E_INVALID_PARAMETER);
  // The transport keeps the caller's pointer, so the channel must outlive this client or its next
  // Reset.
  m_transport = std::make_unique<LocalTransport>(*this, channel);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::UseLocalServer: Using existing channel\n");
  return Store(QORVASRV_OK);
}

int Client::Login(const QORVASRV_CREDENTIALS *credentials) {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  // A client holds one session at a time, so Logout has to come before another login.
  if (!m_sessionToken.empty()) return Store(QORVASRV_E_NOT_SUPPORTED);
  if (credentials == nullptr) return Store(QORVASRV_E_INVALID_PARAMETER);
  int result = m_transport->UseCredentials(credentials);
  if (result != QORVASRV_OK) return Store(result);
  result = m_transport->Login();
  if (result == QORVASRV_OK) {
    if (!m_sessionToken.empty())
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Login: AuthToken = (hidden)\n");
    else
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Login: No AuthToken generated\n");
    if (!m_sessionLocation.empty())
      QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Login: Location  = %s\n", m_sessionLocation.c_str());
  }
  return Store(result);
}

int Client::Login(const char *userName, const char *password) {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  if (!m_sessionToken.empty()) return Store(QORVASRV_E_NOT_SUPPORTED);
  // An empty password is accepted, an empty user name is not.
  if (userName == nullptr || *userName == '\0' || password == nullptr)
    return Store(QORVASRV_E_INVALID_PARAMETER);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Login: UserName = %s\n", userName);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Login: Password = (hidden)\n");
  QORVASRV_CREDENTIALS credentials;
  credentials.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  credentials.pszUserName = const_cast<char *>(userName);
  credentials.pszPassword = const_cast<char *>(password);
  return Login(&credentials);
}

// Splits at the first colon, so a password may contain colons: "admin:pa:ss" gives the user
// "admin" and the password "pa:ss". Text without a colon is rejected, and an empty name is caught
// by the overload called below.
int Client::Login(const char *userColonPassword) {
  if (userColonPassword == nullptr || *userColonPassword == '\0') return Store(QORVASRV_E_INVALID_PARAMETER);
  ustl::string text(userColonPassword);
  const std::size_t colon = text.find(':');
  if (colon == ustl::npos) {
    scrub(text);
    return Store(QORVASRV_E_INVALID_PARAMETER);
  }
  // Turns the one buffer into two C strings without a further copy of the password. The string's
  // size does not change, so the scrub below still covers both halves.
  text[colon] = '\0';
  const int result = Login(text.c_str(), text.c_str() + colon + 1);
  scrub(text);
  return result;
}

// Adopts a session opened elsewhere. The location may be null but not empty; without it Logout
// cannot delete the session on the server and only forgets it. With a location, an explicit Logout
// does delete it, while the destructor leaves it alone.
int Client::UseAuthToken(const char *token, const char *location) {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  if (!m_sessionToken.empty()) return Store(QORVASRV_E_NOT_SUPPORTED);
  if (token == nullptr || *token == '\0' || (location != nullptr && *location == '\0'))
    return Store(QORVASRV_E_INVALID_PARAMETER);
  m_sessionToken = token;
  m_sessionLocation = location != nullptr ? location : "";
  m_ownsSession = false;
  return Store(QORVASRV_OK);
}

void Client::ExtractSessionInfoFromLoginResponse(const Response &response) {
  // Relies on Client::Transaction having stored its final result in the response, so an error
  // reply cannot set a token.
  if (response.result != QORVASRV_OK) return;
  const ustl::string token = response.headers.GetHeader("X-Auth-Token");
  if (!token.empty()) m_sessionToken = token;
  const ustl::string location = response.headers.GetHeader("Location");
  // An absolute URL is cut down to its path, because Logout sends the location as a request path;
  // a value that is already a path is stored unchanged.
  if (!location.empty() && !pathOfAbsoluteUrl(location, m_sessionLocation)) m_sessionLocation = location;
}

int Client::Transaction(const char *method, const char *path, const qorvasrv::HttpHeaders *extraHeaders,
                        const void *body, std::size_t bodyLength, Response *response) {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  // The body and its length must agree: a null body with length 5 is refused, and so is a non-null
  // body with length 0.
  if (method == nullptr || *method == '\0' || path == nullptr || *path == '\0' ||
      (body == nullptr) != (bodyLength == 0) || response == nullptr)
    return Store(QORVASRV_E_INVALID_PARAMETER);
  Request request;
  request.method = method;
  request.path = path;
  request.headers.MergeHeaders(m_defaultHeaders);
  if (extraHeaders != nullptr) request.headers.MergeHeaders(*extraHeaders);
  if (body != nullptr) {
    request.body.assign(static_cast<const char *>(body), bodyLength);
    const bool typed =
        request.headers.HasHeader("Content-Type") || request.headers.HasHeader("Content-Encoding");
    // Line ends are changed only for a body that the caller has not described by type or encoding
    // and that has no carriage return yet. Such a body is sent as JSON, where line breaks between
    // tokens are mere white space.
    if (!typed && request.body.find('\n') != ustl::npos && request.body.find('\r') == ustl::npos)
      request.body.Replace("\n", "\r\n");
    request.headers.AddHeader("Content-Type", "application/json", false);
    // Computed after the line ends were changed, because that alters the size: "a\nb" grows from 3
    // to 4 bytes. A 64-bit number has at most 20 digits, so 24 bytes are enough.
    char length[24];
    std::snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(request.body.size()));
    request.headers.AddHeader("Content-Length", length, true);
  }
  const int result = Transaction(&request, response);
  // The request was built here from copies, so its body and header values are wiped before they
  // are released.
  scrub(request);
  return result;
}

// Works on the caller's request directly: headers are added and a redirect changes its path, so
// the object differs afterwards.
int Client::Transaction(Request *request, Response *response) {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  if (request == nullptr || response == nullptr) return Store(QORVASRV_E_INVALID_PARAMETER);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Transaction: %s %s\n", request->method.c_str(),
         request->path.c_str());
  if (!m_sessionToken.empty()) request->headers.AddHeader("X-Auth-Token", m_sessionToken.c_str(), true);
  if (!m_omitODataVersion) request->headers.AddHeader("OData-Version", "4.0", true);

  int result = response->result = m_transport->Transaction(request, response);
  ustl::string redirect;
  // Follows one 308 with the same method and body. Only the path of the new URL is used, since the
  // request stays on the same transport. A second 308, or one whose Location is not an absolute
  // URL with a path, ends as an HTTP error below.
  if (result == QORVASRV_OK && response->statusCode == 308 &&
      pathOfAbsoluteUrl(response->headers.GetHeader("Location"), redirect)) {
    request->path = redirect;
    QDEBUG(DEBUG_LEVEL_INFO, "redfish::Client::Transaction: Redirect to %s\n", redirect.c_str());
    result = response->result = m_transport->Transaction(request, response);
  }
  // Only a completed exchange is judged by its status, so a transport failure keeps its own code.
  // The response still holds the status and body for the caller to examine.
  if (result == QORVASRV_OK && !isSuccessStatus(response->statusCode))
    result = response->result = QORVASRV_E_HTTP_ERROR;
  return Store(result);
}

int Client::Logout() {
  if (m_transport == nullptr) return Store(QORVASRV_E_NOT_CONNECTED);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::Logout: Ending session\n");
  const int result = m_transport->Logout();
  // Done after the transport has used the token and location for its request, and also when that
  // request failed, so the client never stays tied to a session it tried to end.
  ForgetSession();
  return Store(result);
}

void Client::Reset() {
  // Logs out regardless of who opened the session, unlike the destructor, which checks
  // m_ownsSession first.
  if (m_transport != nullptr) Logout();
  m_transport.reset();
  m_defaultHeaders.clear();
  m_result = -1;
  m_ownsSession = true;
  m_omitODataVersion = false;
}

const char *GetErrorMessage(int code) {
  return QORVASRV_GetMessage(code);
}

}  // namespace redfish
