#pragma once
// The library's REST client. redfish::Client keeps the REST session (token
// and location), the default request headers and one transport; it logs in,
// performs requests and follows one redirect. The transport here is the
// local one: each request is written as HTTP/1.1 text and carried to the
// controller's REST service through the BLOB store over a Pask channel
// (Bxo::BLOB::Redfish), and the reply text is parsed back (HTTP.h).
//
// Results are library codes (RetCode.h): 0; -1 the controller refused the
// transfer; -2 bad arguments; -3 a malformed reply; -4 not supported here or
// out of order; -5, -7, -8, -13 channel problems; -11 no transport; -12 an
// HTTP status outside 200..299, with the parsed reply left for the caller.
// Nothing here raises; secrets never reach the debug log.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorvasrv/Credentials.h"
#include "qorvasrv/HTTP.h"
#include "qorvasrv/PaskAPI.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/uSTL.h"

namespace redfish {

struct Request : qorvasrv::HttpRequest {};

struct Response : qorvasrv::HttpResponse {
  std::int32_t result = 0;  // the transaction's library code
};

class Client;

// Base of the transports: the owning client and the credentials it loaded.
class Transport {
 public:
  explicit Transport(Client &client);
  virtual ~Transport();
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Releases what was loaded and loads the record (ProcessCredentials).
  virtual int UseCredentials(const QORVASRV_CREDENTIALS *credentials);
  // A REST session by the kind of the loaded credentials.
  virtual int Login();
  // Deletes the session at its location.
  virtual int Logout();
  virtual bool IsOK() { return false; }
  virtual int Transaction(Request * /*request*/, Response * /*response*/) { return QORVASRV_E_NOT_SUPPORTED; }

 protected:
  Client &m_client;
  QORVASRV_CREDENTIALS m_credentials;

 private:
  int LoginWithPassword();
};

class LocalTransport : public Transport {
 public:
  // Over the caller's channel (which the caller keeps owning), or, with
  // null, over a channel of its own created on first use.
  LocalTransport(Client &client, PASK::Channel *channel);
  ~LocalTransport() override;

  // Hands the credentials to the channel security too, every time, so that
  // credentials changed later in the process reach the next channel login.
  int UseCredentials(const QORVASRV_CREDENTIALS *credentials) override;
  int Login() override;
  int Logout() override;
  bool IsOK() override;
  int Transaction(Request *request, Response *response) override;

  // A channel error number as a library code.
  static int PaskErrorToRedfishError(int channelError);

 private:
  bool CreateChannel();
  // The channel's current session key into the token; false when it has none.
  bool ReadChannelKey(ustl::string &token) const;
  void UseChannelToken();
  // A token taken from the channel follows its session key, which a reset of
  // the channel renews; true when it changed.
  bool RenewChannelToken();
  // One request written, carried and its reply parsed.
  int Transfer(Request &request, Response &response);
  int ChannelFailure() const { return PaskErrorToRedfishError(m_channel->lastResult); }

  PASK::Channel m_ownChannel;
  PASK::Channel *m_channel;
  bool m_tokenTried = false;
  bool m_channelToken = false;  // the client's token is the channel's session key
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // A local transport over the caller's channel; -4 when a transport exists.
  int UseLocalServer(PASK::Channel *channel);
  // The transport by server name (redfishNetwork.cpp): "local:" or "pask:"
  // a local transport with a channel of its own; "vnic:" the controller's
  // virtual NIC over HTTPS; any other name an HTTPS address. -4 when a
  // transport exists, -2 for no name, -6 without a NIC address or for an
  // address that does not parse.
  int SetServerName(const char *name);

  int Login(const QORVASRV_CREDENTIALS *credentials);
  int Login(const char *userName, const char *password);
  // "user:password", split at the first ':'.
  int Login(const char *userColonPassword);
  // Adopts a session made elsewhere (not deleted at destruction).
  int UseAuthToken(const char *token, const char *location);

  // A request from its parts. The body (with its length; both or neither)
  // is sent with Content-Type application/json unless the caller names a
  // type, and with its Content-Length.
  int Transaction(const char *method, const char *path, const qorvasrv::HttpHeaders *extraHeaders,
                  const void *body, std::size_t bodyLength, Response *response);
  int Transaction(Request *request, Response *response);

  int Logout();
  // Back to the state after construction (a transport must be given again).
  void Reset();

  int GetResult() const { return m_result; }
  bool HasSessionToken() const { return !m_sessionToken.empty(); }
  const ustl::string &GetSessionLocation() const { return m_sessionLocation; }
  bool OwnsSession() const { return m_ownsSession; }
  bool HasTransport() const { return m_transport != nullptr; }
  void SetOmitODataVersion(bool omit) { m_omitODataVersion = omit; }
  bool OmitsODataVersion() const { return m_omitODataVersion; }
  qorvasrv::HttpHeaders &DefaultHeaders() { return m_defaultHeaders; }

 private:
  friend class Transport;
  friend class LocalTransport;
  friend class NetworkTransport;

  int Store(int result) { return m_result = result; }
  void ForgetSession();
  // Takes token and location from a successful login reply.
  void ExtractSessionInfoFromLoginResponse(const Response &response);

  std::int32_t m_result = -1;
  ustl::string m_sessionToken;
  ustl::string m_sessionLocation;
  bool m_ownsSession = true;
  bool m_omitODataVersion = false;
  qorvasrv::HttpHeaders m_defaultHeaders;
  std::unique_ptr<Transport> m_transport;
};

// The library's text of a code ("UNKNOWN" outside 0 to -34).
const char *GetErrorMessage(int code);

}  // namespace redfish
