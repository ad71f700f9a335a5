/*
 * Picks a client's transport from a server name and carries requests over the library's HTTP
 * client when that name is a network address. Client::SetServerName must run before a login, since
 * it creates the transport that Login and Transaction then use. NetworkTransport reads the session
 * token from its client for each request and leaves each outcome in the HTTP client, where IsOK
 * finds it.
 */
#include "qorvasrv/redfishNetwork.h"

#include <strings.h>

#include <cctype>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/VNIC.h"

namespace redfish {
namespace {

constexpr const char *kCertificateLoginPath = "/html/login_cert.html";

// The session location's last segment in lower case (a trailing "/" does
// not count as the segment's start); a location without a "/" before its
// last segment stays as it is.
void lowerLastSegment(ustl::string &location) {
  // "/Sessions/AB12" becomes "/Sessions/ab12", and "/Sessions/AB12/" becomes "/Sessions/ab12/".
  // "/AB12" stays as it is, because its only slash is at index 0.
  std::size_t slash = location.find_last_of('/');
  if (slash == ustl::npos) return;
  if (slash + 1 == location.size()) {
    if (slash == 0) return;
    slash = location.find_last_of('/', slash - 1);
    if (slash == ustl::npos) return;
  }
  if (slash == 0) return;
  for (std::size_t i = slash; i < location.size(); ++i)
    location[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(location[i])));
}

// "vnic:" as the virtual NIC's HTTPS address; empty without a NIC address.
ustl::string vnicAddress() {
  const ustl::string address = Bxo::VNIC::GetIPAddress();
  if (address.empty()) return address;
  ustl::string url = "https://" + address;
  const int port = Bxo::VNIC::GetServicePort();
  // Port 443 is implied by https and 0 adds nothing, so both leave the address bare; 8443 would
  // append ":8443".
  if (port != 443 && port != 0) url.AppendFormat(":%d", port);
  return url;
}

}  // namespace

NetworkTransport::NetworkTransport(Client &client, const qorvasrv::URL &url) : Transport(client) {
  m_http.Connect(url);
}

NetworkTransport::~NetworkTransport() = default;

bool NetworkTransport::IsOK() {
  return m_http.GetLastResult() == QORVASRV_OK;
}

int NetworkTransport::Transaction(Request *request, Response *response) {
  if (request == nullptr || response == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  // The token goes into the caller's own request object, so that object is changed by the call.
  // Before a login the token is empty and no header is added.
  if (!m_client.m_sessionToken.empty())
    request->headers.AddHeader("X-Auth-Token", m_client.m_sessionToken.c_str(), true);
  int result = m_http.SendRequest(*request);
  // The reply is read only after a successful send; otherwise the send error is the result.
  if (result == QORVASRV_OK) result = m_http.ReceiveResponse(*response);
  m_http.SetLastResult(result);
  response->result = result;
  return result;
}

int NetworkTransport::Login() {
  if (m_credentials.CredentialType != QORVASRV_CREDENTIALS_PUBLIC_KEY) return Transport::Login();
  return LoginWithCertificate();
}

int NetworkTransport::LoginWithCertificate() {
  // The certificate is handed to the HTTP client before the GET, because it is presented while the
  // TLS connection is set up. It is withdrawn again after the exchange.
  int result = m_http.UseCredentials(&m_credentials);
  if (result != QORVASRV_OK) return result;
  Response response;
  result = m_client.Transaction("GET", kCertificateLoginPath, nullptr, nullptr, 0, &response);
  m_client.ExtractSessionInfoFromLoginResponse(response);
  m_http.UseCredentials(nullptr);
  lowerLastSegment(m_client.m_sessionLocation);
  return result;
}

int Client::SetServerName(const char *name) {
  // This test comes first, so a second call gives -4 even for a null name, and the existing
  // transport stays in place.
  if (m_transport != nullptr) return Store(QORVASRV_E_NOT_SUPPORTED);
  if (name == nullptr || *name == '\0') return Store(QORVASRV_E_INVALID_PARAMETER);
  ustl::string server(name);
  if (strcasecmp(name, "local:") == 0) server = "pask:";
  if (strcasecmp(name, "vnic:") == 0) {
    // The NIC address replaces the name and then takes the same parsing path as an address given
    // by the caller.
    server = vnicAddress();
    if (server.empty()) return Store(QORVASRV_E_INVALID_SERVER_NAME);
  }
  if (server.comparei("pask:") == 0) {
    m_transport = std::make_unique<LocalTransport>(*this, nullptr);
    QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::SetServerName: Using local channel\n");
    return Store(QORVASRV_OK);
  }
  qorvasrv::URL url;
  if (!url.Parse(server.c_str())) return Store(QORVASRV_E_INVALID_SERVER_NAME);
  // Only HTTPS, and a password never rides in the address.
  url.scheme = "https";
  // Clearing these before the transport is built also keeps them out of the debug line below,
  // which prints the whole URL.
  url.username.clear();
  url.password.clear();
  m_transport = std::make_unique<NetworkTransport>(*this, url);
  QDEBUG(DEBUG_LEVEL_DETAIL, "redfish::Client::SetServerName: Using %s\n", url.ToString().c_str());
  return Store(QORVASRV_OK);
}

}  // namespace redfish
