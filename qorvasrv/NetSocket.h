#pragma once
// A client connection over TCP, with TLS when asked, through the run-time
// loaded OpenSSL: a buffering layer over the TLS layer over the connection
// layer. The server's certificate is checked against the trust anchors of
// the process-wide TLS trust settings below and against the host it was
// asked for; a certificate that fails the check refuses the connection
// unless the settings accept it, and either outcome is logged.
//
// Operations return 0 or a library code (qorvasrv/RetCode.h).

#include <cstddef>
#include <memory>
#include <string>

#include "qorvasrv/uSTL.h"

struct QORVASRV_CREDENTIALS;

namespace qorvasrv {

// Where the trust anchors for server certificates come from.
struct TlsTrustSettings {
  // A PEM file of CA certificates and a folder of hashed CA certificates;
  // both empty: the host's default trust store.
  std::string caFile;
  std::string caFolder;
  // Lets a connection go on although the server's certificate failed the
  // check (untrusted issuer, wrong name, expired). Off by default.
  bool acceptUnverified = false;
};
void SetTlsTrustSettings(const TlsTrustSettings &settings);
TlsTrustSettings GetTlsTrustSettings();

// Receives the lines an administrator should see: a refused or an accepted
// unverified server certificate (level 2 or 4 of DebugPrintImpl.h). The
// library's own debug log gets them too. Null removes the handler. The text
// holds no secret.
using NET_LOG_HANDLER = void (*)(unsigned level, const char *message);
void SetNetLogHandler(NET_LOG_HANDLER handler);

// The time one read or write may wait for the peer (logical milliseconds,
// scaled by the clock seam), so that a silent server cannot hang a caller.
constexpr long kNetSocketIoTimeoutMs = 60000;

// How long opening a TCP connection may take (logical milliseconds).
constexpr long kNetSocketConnectTimeoutMs = 10000;

// A blocking TCP socket connected to the host (a name, or a numeric address
// with or without brackets) and port within the limit, trying each address
// the name resolves to; -1 on failure, with the reason in *failure when
// given. The caller closes the descriptor.
int ConnectTcp(const char *host, int port, long limitMs, std::string *failure);

class NetSocket {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual bool IsOpen() const = 0;
    virtual int Close() = 0;
    virtual int Connect(const char *host, int port, bool secure, const QORVASRV_CREDENTIALS *credentials) = 0;
    // Up to `size` bytes into the buffer; *count 0 at the end of the stream.
    virtual int Read(void *buffer, std::size_t size, std::size_t *count) = 0;
    // One line with its line end, NUL-terminated, at most size - 1 bytes;
    // *count 0 at the end of the stream.
    virtual int ReadLine(char *buffer, std::size_t size, std::size_t *count) = 0;
    // One line without its line end (CR LF or LF); -3 when it is longer
    // than `limit` bytes or the stream ends inside it, -34 when the stream
    // ends before it.
    virtual int ReadLine(ustl::string &line, std::size_t limit) = 0;
    virtual int Write(const void *data, std::size_t length) = 0;
    virtual int WriteString(const char *text) = 0;
    virtual int Flush() = 0;
  };

  NetSocket();
  ~NetSocket();
  NetSocket(const NetSocket &) = delete;
  NetSocket &operator=(const NetSocket &) = delete;

  bool IsOpen() const;
  int Close();
  // TLS when the port is 443 or `secure` is set. Credentials of the
  // public-key kind give the TLS client certificate; others are ignored.
  int Connect(const char *host, int port, bool secure, const QORVASRV_CREDENTIALS *credentials);
  int Read(void *buffer, std::size_t size, std::size_t *count);
  int ReadLine(char *buffer, std::size_t size, std::size_t *count);
  int ReadLine(ustl::string &line, std::size_t limit);
  int Write(const void *data, std::size_t length);
  int WriteString(const char *text);
  int Flush();
  int GetLastResult() const { return m_lastResult; }

 private:
  int Store(int result) { return m_lastResult = result; }

  std::unique_ptr<ImplBase> mp_impl;
  int m_lastResult = 0;
};

}  // namespace qorvasrv
