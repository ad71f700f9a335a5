#pragma once
// A real HTTPS server for the network tests: Debian's nginx, started by the
// test on free ports of 127.0.0.1 with its own configuration, pid and log
// files under a temporary folder, and two test CAs made with the openssl
// command line. The "trusted" server's certificate comes from CA 1, the
// "foreign" server's from CA 2. The trusted server takes client certificates
// of CA 1 (one is made: client1.pem, client1.key). The server is stopped
// when the object goes.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "TestSupport.h"

extern char **environ;

namespace vantis::test {

class HttpsTestServer {
 public:
  HttpsTestServer() : m_dir("vantis-https"), m_pki(m_dir.path()) {}
  ~HttpsTestServer() { Stop(); }
  HttpsTestServer(const HttpsTestServer &) = delete;
  HttpsTestServer &operator=(const HttpsTestServer &) = delete;

  // Makes the CAs and certificates, writes the resources and starts nginx;
  // an empty text on success, else what failed.
  std::string Start(const std::string &locations) {
    std::string problem = m_pki.MakeCa("ca1");
    problem += m_pki.MakeCa("ca2");
    problem += m_pki.MakeServerCertificate("server1", "ca1");
    problem += m_pki.MakeServerCertificate("server2", "ca2");
    problem += m_pki.MakeCertificate("misnamed", "ca1", "/CN=127.0.0.2", "subjectAltName=IP:127.0.0.2\n");
    problem += m_pki.MakeCertificate("client1", "ca1", "/CN=vantis-client", "extendedKeyUsage=clientAuth\n");
    if (!problem.empty()) return problem;
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_trustedPort = FreePort();
      m_foreignPort = FreePort();
      m_misnamedPort = FreePort();
      WriteConfig(locations);
      if (Launch()) return "";
      Stop();
    }
    return "nginx did not start: " +
           (fileExists(m_dir.file("error.log")) ? readFile(m_dir.file("error.log")) : "");
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  std::string File(const std::string &name) const { return m_dir.file(name); }
  std::string Www(const std::string &relative) const { return m_dir.file("www/" + relative); }
  int TrustedPort() const { return m_trustedPort; }
  int ForeignPort() const { return m_foreignPort; }
  // A server whose certificate (from CA 1) names 127.0.0.2.
  int MisnamedPort() const { return m_misnamedPort; }
  std::string Ca1() const { return m_dir.file("ca1.pem"); }
  std::string Ca2() const { return m_dir.file("ca2.pem"); }

 private:
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }

  void WriteConfig(const std::string &locations) {
    const std::string root = m_dir.path();
    std::string conf = "daemon off;\nmaster_process off;\npid " + root + "/nginx.pid;\nerror_log " + root +
                       "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log " + root +
                       "/access.log;\n";
    for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf += std::string("  ") + temp + "_temp_path " + root + "/" + temp + ";\n";
    conf += "  default_type application/json;\n  keepalive_timeout 30;\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(m_trustedPort) +
            " ssl;\n    ssl_certificate " + root + "/server1.pem;\n    ssl_certificate_key " + root +
            "/server1.key;\n" + "    ssl_verify_client optional;\n    ssl_client_certificate " + root +
            "/ca1.pem;\n    root " + root + "/www;\n" + locations + "  }\n";
    conf += PlainServer(m_foreignPort, "server2") + PlainServer(m_misnamedPort, "misnamed") + "}\n";
    writeFile(m_dir.file("nginx.conf"), conf);
    makeDirs(m_dir.file("www"));
  }

  std::string PlainServer(int port, const std::string &certificate) const {
    const std::string root = m_dir.path();
    return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + root +
           "/" + certificate + ".pem;\n    ssl_certificate_key " + root + "/" + certificate +
           ".key;\n    location / { return 200 '{}'; }\n  }\n";
  }

  bool Launch() {
    const std::string prefix = m_dir.path() + "/";
    std::vector<std::string> args = {"nginx", "-p", prefix, "-c", m_dir.file("nginx.conf")};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = m_dir.file("nginx.out");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&m_pid, "nginx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      m_pid = -1;
      return false;
    }
    // Ready when nginx wrote its pid (it does so only after binding every
    // port, so the ports are its own and not another test's) and the ports
    // take connections; gone when the child ended.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      const std::string pid = fileExists(m_dir.file("nginx.pid")) ? readFile(m_dir.file("nginx.pid")) : "";
      if (pid == std::to_string(m_pid) + "\n" && Accepts(m_trustedPort) && Accepts(m_foreignPort) &&
          Accepts(m_misnamedPort))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  static bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  TempDir m_dir;
  TestPki m_pki;
  pid_t m_pid = -1;
  int m_trustedPort = 0;
  int m_foreignPort = 0;
  int m_misnamedPort = 0;
};

}  // namespace vantis::test
