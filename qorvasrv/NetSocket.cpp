/*
 * Opens client connections over TCP and optional TLS, and moves bytes and lines through a chain of
 * OpenSSL BIOs. Connect takes a copy of the trust settings, opens the socket with ConnectTcp,
 * stacks the TLS and buffering layers on it, and completes the handshake and certificate check
 * before it reports success. Reads and writes go through the top of that chain, so written data
 * may wait in the buffer until Flush. NetSocket forwards to the implementation and records result
 * codes. The trust settings and the log handler are shared by the whole process, while a
 * connection's own state has no lock.
 */
#include "qorvasrv/NetSocket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Clock.h"
#include "qorvasrv/Credentials.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/URL.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv {
namespace {

// ---- OpenSSL values used here (stable from 1.0.2 to 3.0) ----
constexpr int kBioCtrlFlush = 11;
// These are control numbers because OpenSSL offers the operations as macros over its ctrl
// functions, which leaves no symbol to look up at run time.
constexpr int kBioSetConnect = 100;
constexpr int kBioDoStateMachine = 101;
constexpr int kBioSetSsl = 109;
// As a close flag this hands ownership to the BIO: freeing the BIO also closes its socket or frees
// its SSL object.
constexpr long kBioClose = 1;
constexpr int kSslCtrlOptions = 32;  // the 1.0 form of SSL_CTX_set_options
constexpr int kSslCtrlSetTlsextHostname = 55;
constexpr long kTlsextNametypeHostName = 0;
constexpr int kSslVerifyNone = 0;
constexpr int kSslVerifyPeer = 1;
constexpr long kX509VOk = 0;
// No SSL 2, SSL 3 or compression.
constexpr std::uint64_t kContextOptions = 0x3020000;
// Leaves out, among others, suites without server authentication (aNULL) and those with static RSA
// key exchange (kRSA). OpenSSL configures TLS 1.3 suites through a separate call, so this list
// does not affect them.
constexpr const char *kCipherList = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";

// ---- The few TLS functions beyond the back end's table, from the same library ----
struct TlsImports {
  const openssl::BIO_METHOD *(*BIO_f_ssl)() = nullptr;
  openssl::BIO *(*BIO_new_socket)(int, int) = nullptr;
  std::uint64_t (*SSL_CTX_set_options)(openssl::SSL_CTX *, std::uint64_t) = nullptr;
  int (*SSL_CTX_load_verify_locations)(openssl::SSL_CTX *, const char *, const char *) = nullptr;
  int (*SSL_CTX_set_default_verify_paths)(openssl::SSL_CTX *) = nullptr;
  int (*SSL_set1_host)(openssl::SSL *, const char *) = nullptr;
  // True when the required functions were found. SSL_CTX_set_options does not count, since
  // CreateContext has another way to set the options.
  bool complete = false;
};

template <typename T>
void importInto(void *handle, const char *name, T &target) {
  // A missing symbol gives null, which the caller has to test before use.
  target = reinterpret_cast<T>(dlsym(handle, name));
}

// Resolved once from the library the back end loaded (opened by its absolute
// path; RTLD_NOLOAD only takes another reference to it).
const TlsImports &tlsImports() {
  // The static initializer runs once, even with several threads, and its outcome is kept for the
  // life of the process, a failed lookup included. The back end must therefore be loaded before
  // the first call.
  static const TlsImports imports = [] {
    TlsImports result;
    const std::string path = openssl::LoadedLibraryPath();
    // The handle is not closed, so the library stays loaded for as long as the pointers may be
    // used.
    void *handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return result;
    importInto(handle, "BIO_f_ssl", result.BIO_f_ssl);
    importInto(handle, "BIO_new_socket", result.BIO_new_socket);
    importInto(handle, "SSL_CTX_set_options", result.SSL_CTX_set_options);
    importInto(handle, "SSL_CTX_load_verify_locations", result.SSL_CTX_load_verify_locations);
    importInto(handle, "SSL_CTX_set_default_verify_paths", result.SSL_CTX_set_default_verify_paths);
    importInto(handle, "SSL_set1_host", result.SSL_set1_host);
    // SSL_set1_host is required because without it a certificate issued for another host would
    // pass the check.
    result.complete = result.BIO_f_ssl != nullptr && result.BIO_new_socket != nullptr &&
                      result.SSL_CTX_load_verify_locations != nullptr &&
                      result.SSL_CTX_set_default_verify_paths != nullptr && result.SSL_set1_host != nullptr;
    return result;
  }();
  return imports;
}

// ---- Trust settings and the administrator's log ----
std::mutex s_settingsLock;
// Guarded by s_settingsLock; users work on a copy, not on this object.
TlsTrustSettings s_settings;
// Atomic so that the handler can be changed while other threads are logging.
std::atomic<NET_LOG_HANDLER> s_logHandler{nullptr};

void netLog(unsigned level, const ustl::string &message) {
  QDEBUG(level, "%s\n", message.c_str());
  // The pointer is loaded once, so a handler removed between the test and the call cannot turn
  // into a call through null. The handler runs on the thread that logs.
  if (const NET_LOG_HANDLER handler = s_logHandler.load()) handler(level, message.c_str());
}

// The first queued OpenSSL error as text (the queue is emptied into the debug log).
ustl::string takeCryptoError(const char *prefix) {
  ustl::string text;
  // ERR_get_error takes the oldest entry out of the queue, so its text has to be saved before the
  // rest is drained below. The result is empty when nothing was queued, as after a plain timeout.
  const unsigned long error = openssl::ERR_get_error();
  if (error != 0) {
    char buffer[256];
    openssl::ERR_error_string_n(error, buffer, sizeof buffer);
    text = buffer;
    QDEBUG(DEBUG_LEVEL_ERROR, "%s: %s\n", prefix, buffer);
  }
  crypto::DebugPrintCryptoErrorMsg(prefix);
  return text;
}

const char *verifyText(long result) {
  // The function pointer may be null in the loaded library, so a fixed text stands in for it.
  const char *text = openssl::X509_verify_cert_error_string != nullptr
                         ? openssl::X509_verify_cert_error_string(result)
                         : nullptr;
  return text != nullptr ? text : "certificate verification failed";
}

// A write to a peer that has gone raises SIGPIPE, which would end the whole
// program; it is held back for this thread and dropped if it came.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else and must survive this object; the
    // destructor uses this flag to leave it alone.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    m_blocked = pthread_sigmask(SIG_BLOCK, &pipe, &m_old) == 0;
  }
  ~SigpipeBlock() {
    if (!m_blocked) return;
    sigset_t pending;
    sigpending(&pending);
    if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      // With a zero timeout this takes the pending signal without waiting. It must happen before
      // the old mask is restored, or the signal would be delivered at that moment.
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

 private:
  sigset_t m_old{};
  bool m_blocked = false;
  bool m_wasPending = false;
};

struct ContextDeleter {
  void operator()(openssl::SSL_CTX *context) const { openssl::SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(openssl::SSL *ssl) const { openssl::SSL_free(ssl); }
};
using OwnedContext = std::unique_ptr<openssl::SSL_CTX, ContextDeleter>;
using OwnedSsl = std::unique_ptr<openssl::SSL, SslDeleter>;

// Turns "[::1]" into "::1", the form that name lookup and the certificate check expect. Other text
// is returned unchanged.
ustl::string withoutBrackets(const char *host) {
  ustl::string name(host);
  if (name.size() >= 2 && name[0] == '[' && name[name.size() - 1] == ']')
    name = name.substr(1, name.size() - 2);
  return name;
}

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase {
 public:
  // The order matters: tlsImports() keeps its first answer, so it is asked only after Initialize
  // has succeeded. When either fails, the object still exists but Connect returns
  // QORVASRV_E_NOT_SUPPORTED.
  NetSocketImpl_OpenSSL() : m_usable(crypto::Initialize() == 0 && tlsImports().complete) {}
  ~NetSocketImpl_OpenSSL() override { Close(); }

  bool IsOpen() const override { return m_chain != nullptr; }

  // Can be called in any state and more than once, and leaves the object ready for another
  // Connect. It does not flush, so Flush has to come first if written data must reach the peer.
  int Close() override {
    if (m_established && m_ssl != nullptr) {
      SigpipeBlock noSigpipe;
      // Tells the peer that the TLS stream ends here. It is sent only after a completed handshake,
      // and it must precede the reset of m_chain, which frees the SSL object.
      openssl::SSL_shutdown(m_ssl);
    }
    m_established = false;
    m_chain.reset();
    // The chain owned this object, so the pointer would dangle from here on.
    m_ssl = nullptr;
    m_context.reset();
    m_secure = false;
    if (m_usable) crypto::DebugPrintCryptoErrorMsg("NetSocket::Close");
    return QORVASRV_OK;
  }

  int Connect(const char *host, int port, bool secure, const QORVASRV_CREDENTIALS *credentials) override;
  int Read(void *buffer, std::size_t size, std::size_t *count) override;
  int ReadLine(char *buffer, std::size_t size, std::size_t *count) override;
  int ReadLine(ustl::string &line, std::size_t limit) override;
  int Write(const void *data, std::size_t length) override;
  // A null text counts as an empty one and succeeds on an open connection.
  int WriteString(const char *text) override { return Write(text, text == nullptr ? 0 : std::strlen(text)); }
  int Flush() override;

 private:
  int CreateContext(const TlsTrustSettings &settings);
  int AddTls(openssl::BIO *&top, const char *host, const QORVASRV_CREDENTIALS *credentials);
  int CheckServerCertificate(const char *host, const TlsTrustSettings &settings) const;
  void SetIoTimeouts(int fd) const;
  // Connect's error exit: it drops whatever has been stored in the members so far, so a failed
  // attempt leaves the object closed and reusable.
  int Fail(int result) {
    Close();
    return result;
  }

  bool m_usable;
  bool m_secure = false;
  // Tells Close whether a TLS shutdown message may be sent.
  bool m_established = false;  // the TLS handshake completed
  OwnedContext m_context;
  openssl::Owned<openssl::BIO> m_chain;  // the buffering layer and everything below it
  // Kept for the verify result and the shutdown; never freed through this pointer.
  openssl::SSL *m_ssl = nullptr;         // owned by the TLS layer of the chain
};

int NetSocketImpl_OpenSSL::CreateContext(const TlsTrustSettings &settings) {
  const TlsImports &imports = tlsImports();
  // Newer libraries have TLS_client_method; SSLv23_client_method is the older name for the method
  // that negotiates the version.
  const openssl::SSL_METHOD *method =
      openssl::TLS_client_method != nullptr ? openssl::TLS_client_method() : openssl::SSLv23_client_method();
  m_context.reset(method == nullptr ? nullptr : openssl::SSL_CTX_new(method));
  if (m_context == nullptr) {
    takeCryptoError("NetSocket::Connect: SSL_CTX_new");
    return QORVASRV_E_FAIL;
  }
  openssl::SSL_CTX *context = m_context.get();
  // In OpenSSL 1.0 this was a macro and not an exported function, hence the control call as the
  // other way.
  if (imports.SSL_CTX_set_options != nullptr)
    imports.SSL_CTX_set_options(context, kContextOptions);
  else
    openssl::SSL_CTX_ctrl(context, kSslCtrlOptions, static_cast<long>(kContextOptions), nullptr);
  if (openssl::SSL_CTX_set_cipher_list(context, kCipherList) != 1) {
    takeCryptoError("NetSocket::Connect: SSL_CTX_set_cipher_list");
    return QORVASRV_E_FAIL;
  }
  // Naming a file or a folder replaces the host's trust store; the two are not combined.
  const bool ownAnchors = !settings.caFile.empty() || !settings.caFolder.empty();
  const int loaded = ownAnchors ? imports.SSL_CTX_load_verify_locations(
                                      context, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                                      settings.caFolder.empty() ? nullptr : settings.caFolder.c_str())
                                : imports.SSL_CTX_set_default_verify_paths(context);
  if (loaded != 1) {
    // Without anchors no certificate can pass, so the check below refuses
    // (or, when the settings say so, accepts with a warning).
    const ustl::string reason = takeCryptoError("NetSocket::Connect: loading trust anchors");
    netLog(DEBUG_LEVEL_WARNING,
           ustl::WUFormatA("TLS trust anchors could not be loaded from \"%s\" \"%s\": %s",
                           settings.caFile.c_str(), settings.caFolder.c_str(), reason.c_str()));
  }
  // The handshake itself refuses a failed check unless the settings accept
  // it; the outcome is read back and logged after the handshake either way.
  openssl::SSL_CTX_set_verify(context, settings.acceptUnverified ? kSslVerifyNone : kSslVerifyPeer, nullptr);
  return QORVASRV_OK;
}

// On entry top is the connection layer, owned by the caller. On success top becomes the TLS layer
// with the connection beneath it, and the caller has to move its ownership to the new top. On
// failure top is unchanged and the caller still owns it.
int NetSocketImpl_OpenSSL::AddTls(openssl::BIO *&top, const char *host,
                                  const QORVASRV_CREDENTIALS *credentials) {
  openssl::Owned<openssl::BIO> tls(openssl::BIO_new(tlsImports().BIO_f_ssl()));
  OwnedSsl ssl(openssl::SSL_new(m_context.get()));
  if (tls == nullptr || ssl == nullptr) {
    takeCryptoError("NetSocket::Connect: SSL_new");
    return QORVASRV_E_FAIL;
  }
  const ustl::string name = withoutBrackets(host);
  // The name check; for a numeric address the library checks the address.
  if (tlsImports().SSL_set1_host(ssl.get(), name.c_str()) != 1) {
    takeCryptoError("NetSocket::Connect: SSL_set1_host");
    return QORVASRV_E_FAIL;
  }
  // Server name indication carries host names only, so it is left out for a numeric address such
  // as 192.0.2.1.
  if (!IsNumericIPAddress(name.c_str()))
    openssl::SSL_ctrl(ssl.get(), kSslCtrlSetTlsextHostname, kTlsextNametypeHostName,
                      const_cast<char *>(name.c_str()));
  if (credentials != nullptr && credentials->CredentialType == QORVASRV_CREDENTIALS_PUBLIC_KEY &&
      credentials->pPublicKey != nullptr) {
    openssl::X509 *certificate = credentials->pPublicKey->GetInternalCertificate();
    openssl::EVP_PKEY *key = credentials->pPublicKey->GetInternalPrivateKey();
    // Public-key credentials that lack a certificate or private key fail the connection instead of
    // going on without client authentication. OpenSSL takes its own references to both, so the
    // credentials keep theirs.
    if (certificate == nullptr || key == nullptr ||
        openssl::SSL_use_certificate(ssl.get(), certificate) != 1 ||
        openssl::SSL_use_PrivateKey(ssl.get(), key) != 1) {
      takeCryptoError("NetSocket::Connect: client certificate");
      return QORVASRV_E_FAIL;
    }
  }
  openssl::SSL_set_connect_state(ssl.get());
  // Saved before release() below gives the SSL object to the TLS layer.
  m_ssl = ssl.get();
  openssl::BIO_ctrl(tls.get(), kBioSetSsl, kBioClose, ssl.release());
  // The push is what gives the SSL object its transport, so the object must already be attached to
  // the TLS layer.
  openssl::BIO_push(tls.get(), top);
  top = tls.release();
  return QORVASRV_OK;
}

// Logs the outcome of the server certificate check; -7 when it failed and
// the settings do not accept that.
int NetSocketImpl_OpenSSL::CheckServerCertificate(const char *host, const TlsTrustSettings &settings) const {
  const long verdict = openssl::SSL_get_verify_result(m_ssl);
  if (verdict == kX509VOk) return QORVASRV_OK;
  if (!settings.acceptUnverified) {
    netLog(DEBUG_LEVEL_ERROR,
           ustl::WUFormatA("TLS connection to %s refused: the server certificate failed the "
                           "check (%s)",
                           host, verifyText(verdict)));
    return QORVASRV_E_CANT_CONNECT;
  }
  netLog(DEBUG_LEVEL_WARNING, ustl::WUFormatA("TLS connection to %s accepted although the server certificate "
                                              "failed the check (%s), because the trust settings accept "
                                              "unverified certificates",
                                              host, verifyText(verdict)));
  return QORVASRV_OK;
}

void NetSocketImpl_OpenSSL::SetIoTimeouts(int fd) const {
  // The clock seam may scale the wait, so the socket gets real time. A result of 1500 ms becomes 1
  // second and 500000 microseconds.
  const std::int64_t ms = vantis::eventWaitMilliseconds(kNetSocketIoTimeoutMs);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  // The limit applies to each single wait on the socket, not to a whole transfer: a peer that
  // keeps sending slowly does not run into it. TLS handshake traffic is covered too, since this is
  // set before the handshake.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

int NetSocketImpl_OpenSSL::Connect(const char *host, int port, bool secure,
                                   const QORVASRV_CREDENTIALS *credentials) {
  if (!m_usable) return QORVASRV_E_NOT_SUPPORTED;
  // An open connection is left untouched; the caller has to Close it before connecting again.
  if (IsOpen()) return QORVASRV_E_INVALID_OPERATION;
  if (host == nullptr || *host == '\0' || port <= 0 || port > 65535) return QORVASRV_E_INVALID_PARAMETER;
  // One copy serves the whole attempt, so a change made meanwhile by another thread cannot make
  // the handshake and the later check follow different rules.
  const TlsTrustSettings settings = GetTlsTrustSettings();
  // Port 443 means TLS even when secure is false; another port, such as 8443, needs the flag.
  m_secure = port == 443 || secure;
  if (m_secure) {
    const int result = CreateContext(settings);
    if (result != QORVASRV_OK) return Fail(result);
  }

  ustl::string address(host);
  // Brackets keep the port apart from the address in log lines: "::1" with port 443 becomes
  // "[::1]:443".
  if (address.find('[') == ustl::npos && IsNumericIPv6Address(host)) address = "[" + address + "]";
  address.AppendFormat(":%d", port);
  // The connection is opened here, not by the connection layer, so that a
  // host that does not answer costs a bounded time.
  std::string failure;
  const int fd = ConnectTcp(host, port, kNetSocketConnectTimeoutMs, &failure);
  if (fd < 0) {
    netLog(DEBUG_LEVEL_ERROR, ustl::WUFormatA("Cannot connect to %s: %s", address.c_str(), failure.c_str()));
    return Fail(QORVASRV_E_CANT_CONNECT);
  }
  SetIoTimeouts(fd);
  openssl::BIO *connection = tlsImports().BIO_new_socket(fd, kBioClose);
  if (connection == nullptr) {
    // The descriptor still belongs to this method here; once BIO_new_socket succeeds, the BIO
    // closes it.
    close(fd);
    takeCryptoError("NetSocket::Connect: BIO_new_socket");
    return Fail(QORVASRV_E_CANT_CONNECT);
  }
  openssl::BIO *top = connection;
  // Frees the layers built so far on an early return, until m_chain takes them over.
  openssl::Owned<openssl::BIO> guard(top);
  if (m_secure) {
    const int result = AddTls(top, host, credentials);
    if (result != QORVASRV_OK) return Fail(result);
    // AddTls has put the connection beneath the TLS layer. Releasing first avoids freeing the
    // connection, which reset alone would do while the TLS layer still uses it.
    guard.release();
    guard.reset(top);
  }
  openssl::Owned<openssl::BIO> buffer(openssl::BIO_new(openssl::BIO_f_buffer()));
  if (buffer == nullptr) {
    takeCryptoError("NetSocket::Connect: BIO_new(buffer)");
    return Fail(QORVASRV_E_FAIL);
  }
  openssl::BIO_push(buffer.get(), guard.release());
  // From here on IsOpen() is true and Close can take everything down, which the failure exits
  // after the handshake rely on.
  m_chain = std::move(buffer);

  if (!m_secure) return QORVASRV_OK;
  SigpipeBlock noSigpipe;
  // Runs the handshake now instead of with the first read or write, so the certificate is judged
  // before the caller can send anything.
  if (openssl::BIO_ctrl(top, kBioDoStateMachine, 0, nullptr) <= 0) {
    const ustl::string reason = takeCryptoError("NetSocket::Connect: handshake");
    // Tells a rejected certificate from other handshake failures, such as a timeout or no common
    // cipher, so that the log names the real cause.
    const bool refusedCertificate =
        !settings.acceptUnverified && openssl::SSL_get_verify_result(m_ssl) != kX509VOk;
    if (refusedCertificate)
      CheckServerCertificate(address.c_str(), settings);
    else
      netLog(DEBUG_LEVEL_ERROR, ustl::WUFormatA("TLS handshake with %s failed: %s", address.c_str(),
                                                reason.empty() ? "no reason given" : reason.c_str()));
    return Fail(QORVASRV_E_CANT_CONNECT);
  }
  // With acceptUnverified set, the handshake succeeds despite a bad certificate, and this call
  // writes the warning.
  const int checked = CheckServerCertificate(address.c_str(), settings);
  if (checked != QORVASRV_OK) return Fail(checked);
  m_established = true;
  return QORVASRV_OK;
}

int NetSocketImpl_OpenSSL::Read(void *buffer, std::size_t size, std::size_t *count) {
  // Cleared before any check, so the caller never sees an old count after an error.
  if (count != nullptr) *count = 0;
  if (!IsOpen()) return QORVASRV_E_NOT_CONNECTED;
  if (buffer == nullptr || count == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  if (size == 0) return QORVASRV_OK;
  // BIO_read takes an int, so a larger request is capped; the caller must go by *count and not by
  // the size it asked for.
  const int wanted = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int got = openssl::BIO_read(m_chain.get(), buffer, wanted);
  if (got < 0) {
    takeCryptoError("NetSocket::Read");
    return QORVASRV_E_IO_ERROR;
  }
  *count = static_cast<std::size_t>(got);
  return QORVASRV_OK;
}

int NetSocketImpl_OpenSSL::ReadLine(char *buffer, std::size_t size, std::size_t *count) {
  if (count != nullptr) *count = 0;
  if (!IsOpen()) return QORVASRV_E_NOT_CONNECTED;
  // Two bytes are the least that hold one character and the NUL.
  if (buffer == nullptr || count == nullptr || size < 2) return QORVASRV_E_INVALID_PARAMETER;
  // Leaves an empty string in the buffer if the read fails or the stream has ended.
  buffer[0] = '\0';
  const int wanted = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  // Stops after a line feed or when the buffer is full. A line that does not fit comes back
  // without its line feed, and its remainder is returned by the next read.
  const int got = openssl::BIO_gets(m_chain.get(), buffer, wanted);
  if (got < 0) {
    takeCryptoError("NetSocket::ReadLine");
    return QORVASRV_E_IO_ERROR;
  }
  *count = static_cast<std::size_t>(got);
  return QORVASRV_OK;
}

int NetSocketImpl_OpenSSL::ReadLine(ustl::string &line, std::size_t limit) {
  line.clear();
  // Room for the line, its CR LF and the NUL.
  std::string buffer(limit + 3, '\0');
  std::size_t count = 0;
  const int result = ReadLine(&buffer[0], buffer.size(), &count);
  if (result != QORVASRV_OK) return result;
  if (count == 0) return QORVASRV_E_END_OF_FILE;
  // Either the line was too long for the buffer or the stream ended inside it. The bytes read so
  // far are consumed and line stays empty.
  if (buffer[count - 1] != '\n') return QORVASRV_E_INVALID_DATA_FORMAT;
  --count;
  if (count > 0 && buffer[count - 1] == '\r') --count;
  // The room kept for CR LF can let a longer line through when it ends in LF alone. With a limit
  // of 5, "abcdef" and LF fill the 7 bytes, and the 6 characters left are refused here.
  if (count > limit) return QORVASRV_E_INVALID_DATA_FORMAT;
  line.assign(buffer.data(), count);
  return QORVASRV_OK;
}

// Success means that the chain took all the bytes, not that they were sent; call Flush before
// waiting for an answer. After an error an unknown part of the data may already have gone out.
int NetSocketImpl_OpenSSL::Write(const void *data, std::size_t length) {
  if (!IsOpen()) return QORVASRV_E_NOT_CONNECTED;
  if (data == nullptr && length != 0) return QORVASRV_E_INVALID_PARAMETER;
  SigpipeBlock noSigpipe;
  const char *bytes = static_cast<const char *>(data);
  while (length > 0) {
    // BIO_write takes an int length. A block of 3000000000 bytes is offered as at most 2147483647
    // first, and the loop carries on with what is left.
    const int piece = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    const int written = openssl::BIO_write(m_chain.get(), bytes, piece);
    if (written <= 0) {
      takeCryptoError("NetSocket::Write");
      return QORVASRV_E_IO_ERROR;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return QORVASRV_OK;
}

// Pushes the buffered bytes through the TLS layer, if there is one, to the socket. A broken
// connection may be noticed only here, after the writes have succeeded.
int NetSocketImpl_OpenSSL::Flush() {
  if (!IsOpen()) return QORVASRV_E_NOT_CONNECTED;
  SigpipeBlock noSigpipe;
  if (openssl::BIO_ctrl(m_chain.get(), kBioCtrlFlush, 0, nullptr) <= 0) {
    takeCryptoError("NetSocket::Flush");
    return QORVASRV_E_IO_ERROR;
  }
  return QORVASRV_OK;
}

struct AddressListDeleter {
  void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

// One non-blocking connection attempt within the real time left; the
// socket, back in blocking mode, or -1 with errno set.
int connectOne(const addrinfo &address, std::int64_t realMs) {
  // Non-blocking only for the attempt, so that poll can limit the wait; close-on-exec keeps the
  // descriptor out of programs started later.
  const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // EINPROGRESS is the normal answer here and means that the outcome comes later.
  int error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, static_cast<int>(realMs > INT_MAX ? INT_MAX : realMs));
    socklen_t size = sizeof error;
    if (ready == 0)
      error = ETIMEDOUT;
    else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      error = errno;
  }
  if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return fd;
  close(fd);
  errno = error != 0 ? error : errno;
  return -1;
}

}  // namespace

int ConnectTcp(const char *host, int port, long limitMs, std::string *failure) {
  std::string reason = "invalid address";
  int fd = -1;
  if (host != nullptr && *host != '\0' && port > 0 && port <= 65535) {
    const ustl::string name = withoutBrackets(host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int looked = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    // Owns the list, so it is freed on every way out; a failed lookup leaves it empty.
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    reason = looked != 0 ? gai_strerror(looked) : "no address";
    // One deadline is shared by all addresses and starts after the name lookup. With a limit of
    // 10000 ms and no scaling, a first address that uses up 7000 ms leaves 3000 ms for the next.
    const vantis::EventDeadline deadline(limitMs);
    for (const addrinfo *address = list.get(); looked == 0 && address != nullptr && fd < 0;
         address = address->ai_next) {
      const std::int64_t left = deadline.remainingMilliseconds();
      if (left <= 0) {
        reason = std::strerror(ETIMEDOUT);
        break;
      }
      fd = connectOne(*address, left);
      // A later failure replaces an earlier one, so the caller is told about the last address
      // tried.
      if (fd < 0) reason = std::strerror(errno);
    }
  }
  if (fd < 0 && failure != nullptr) *failure = reason;
  return fd;
}

// Applies to later Connect calls; a connection that is already open is not checked again.
void SetTlsTrustSettings(const TlsTrustSettings &settings) {
  {
    // Released before the message is logged, so a log handler may itself call GetTlsTrustSettings
    // without a deadlock.
    const std::lock_guard<std::mutex> lock(s_settingsLock);
    s_settings = settings;
  }
  const bool host = settings.caFile.empty() && settings.caFolder.empty();
  netLog(settings.acceptUnverified ? DEBUG_LEVEL_WARNING : DEBUG_LEVEL_INFO,
         ustl::WUFormatA(
             "TLS server certificates are checked against %s%s%s%s; one that fails the check %s",
             host ? "the host's trust store" : "the trust anchors ", settings.caFile.c_str(),
             !settings.caFile.empty() && !settings.caFolder.empty() ? " and " : "", settings.caFolder.c_str(),
             settings.acceptUnverified ? "is accepted with a warning" : "refuses the connection"));
}

// Returns a copy made under the lock, so file, folder and flag belong to the same update.
TlsTrustSettings GetTlsTrustSettings() {
  const std::lock_guard<std::mutex> lock(s_settingsLock);
  return s_settings;
}

void SetNetLogHandler(NET_LOG_HANDLER handler) {
  s_logHandler = handler;
}

NetSocket::NetSocket() : mp_impl(new NetSocketImpl_OpenSSL()) {}

NetSocket::~NetSocket() = default;

// Unlike the calls below, this does not change the last result.
bool NetSocket::IsOpen() const {
  return mp_impl->IsOpen();
}

// Replaces the last result too, so read GetLastResult before closing if the earlier error still
// matters.
int NetSocket::Close() {
  return Store(mp_impl->Close());
}

int NetSocket::Connect(const char *host, int port, bool secure, const QORVASRV_CREDENTIALS *credentials) {
  return Store(mp_impl->Connect(host, port, secure, credentials));
}

int NetSocket::Read(void *buffer, std::size_t size, std::size_t *count) {
  return Store(mp_impl->Read(buffer, size, count));
}

int NetSocket::ReadLine(char *buffer, std::size_t size, std::size_t *count) {
  return Store(mp_impl->ReadLine(buffer, size, count));
}

int NetSocket::ReadLine(ustl::string &line, std::size_t limit) {
  return Store(mp_impl->ReadLine(line, limit));
}

int NetSocket::Write(const void *data, std::size_t length) {
  return Store(mp_impl->Write(data, length));
}

int NetSocket::WriteString(const char *text) {
  return Store(mp_impl->WriteString(text));
}

int NetSocket::Flush() {
  return Store(mp_impl->Flush());
}

}  // namespace qorvasrv
