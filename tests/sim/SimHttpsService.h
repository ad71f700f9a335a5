#pragma once
// The simulated controller's REST service over HTTPS on 127.0.0.1, for
// tests that speak to it as a network client would: a test CA and a server
// certificate for 127.0.0.1, bxo-sim started with the REST account set and
// tokens required, and its TLS listener on a free port.
//
//   SimHttpsService service;
//   ASSERT_EQ(service.start(), "");
//   ... connect to 127.0.0.1:service.port(), trusting service.caFile() ...

#include <string>

#include "../qorvasrv/TestPki.h"
#include "BxoSimHarness.h"
#include "TestSupport.h"

namespace vantis::test {

class SimHttpsService {
 public:
  static constexpr const char *kUser = "admin";
  static constexpr const char *kPassword = "s3cret:pw";

  // Empty, or what failed.
  std::string start() {
    TestPki pki(m_certificates.path());
    std::string failed = pki.MakeCa("ca");
    if (failed.empty()) failed = pki.MakeServerCertificate("bxo", "ca");
    if (!failed.empty()) return failed;
    if (!m_sim.start()) return "bxo-sim did not start: " + m_sim.log();
    if (!m_sim.controlOk(std::string("rest-account ") + kUser + " " +
                         BxoSimHarness::percentEncode(kPassword)) ||
        !m_sim.controlOk("rest-auth on"))
      return "control requests failed";
    const std::string reply =
        m_sim.control("tls-listen " + BxoSimHarness::percentEncode(pki.file("bxo.pem")) + " " +
                      BxoSimHarness::percentEncode(pki.file("bxo.key")));
    if (reply.rfind("ok port=", 0) != 0) return "tls-listen: " + reply;
    m_port = reply.substr(8);
    return std::string();
  }

  BxoSimHarness &sim() { return m_sim; }
  const std::string &port() const { return m_port; }
  std::string caFile() const { return m_certificates.file("ca.pem"); }
  std::string url() const { return "https://127.0.0.1:" + m_port; }

  bool seed(const std::string &path, const std::string &document) {
    return m_sim.controlOk("rest-put " + BxoSimHarness::percentEncode(path) + " " +
                           BxoSimHarness::hex(document));
  }
  // The stored document, or a text saying why there is none.
  std::string stored(const std::string &path) {
    const std::string reply = m_sim.control("rest-get " + BxoSimHarness::percentEncode(path));
    if (reply.rfind("ok ", 0) != 0) return "(missing: " + reply + ")";
    return BxoSimHarness::unhex(reply.substr(reply.rfind(' ') + 1));
  }

 private:
  TempDir m_certificates{"vantis-sim-https"};
  BxoSimHarness m_sim;
  std::string m_port;
};

}  // namespace vantis::test
