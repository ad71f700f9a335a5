#pragma once
// The REST client's network transport: HTTP/1.1 over TCP, with TLS unless
// the address says "http", to a server given by name
// (redfish::Client::SetServerName), through the library's own HTTP client.

#include "qorvasrv/HTTPNet.h"
#include "qorvasrv/redfish.h"

namespace redfish {

class NetworkTransport : public Transport {
 public:
  // Takes the server from the URL at once; the connection opens at the
  // first request. A failure is kept for IsOK.
  NetworkTransport(Client &client, const qorvasrv::URL &url);
  ~NetworkTransport() override;

  // Certificate credentials log in over the TLS client certificate (a GET
  // of the certificate login page); every other kind as the base does.
  int Login() override;
  bool IsOK() override;
  int Transaction(Request *request, Response *response) override;

  qorvasrv::HttpClient &HttpClient() { return m_http; }

 private:
  int LoginWithCertificate();

  qorvasrv::HttpClient m_http;
};

}  // namespace redfish
