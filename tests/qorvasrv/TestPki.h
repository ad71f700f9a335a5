/*
 * Runs openssl to create keys and certificates, with the folder as the only state, so names tie
 * the steps together. MakeCa must come first, because signing reads the CA's certificate and key
 * by the name given to it. Problems are returned as text and nothing is thrown here for a failed
 * command, so callers need to check each result.
 */
#pragma once
// Test certificates made with the openssl command line: CAs, and
// certificates they sign, as PEM files NAME.pem and NAME.key in a folder.
// P-384 keys, the curve the channel library's certificates take.

#include <string>
#include <vector>

#include "TestSupport.h"

namespace vantis::test {

class TestPki {
 public:
  explicit TestPki(std::string folder) : m_folder(std::move(folder)) {}

  std::string file(const std::string &name) const { return m_folder + "/" + name; }

  // Each returns an empty text, or what failed.
  static std::string Openssl(const std::vector<std::string> &argv) {
    const ChildResult result = runProgram(argv);
    // Names the subcommand, as in "req failed: ...", so argv needs at least two entries.
    return result.exitCode == 0 ? "" : argv[1] + " failed: " + result.output;
  }

  std::string MakeCa(const std::string &name) {
    // With -nodes the key is written unencrypted, so openssl asks for no passphrase and can run
    // unattended.
    return Openssl({"openssl",
                    "req",
                    "-x509",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:P-384",
                    "-nodes",
                    "-keyout",
                    file(name + ".key"),
                    "-out",
                    file(name + ".pem"),
                    "-days",
                    "2",
                    "-subj",
                    "/CN=Vantis test " + name,
                    "-addext",
                    "basicConstraints=critical,CA:TRUE",
                    "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
  }

  std::string MakeServerCertificate(const std::string &name, const std::string &ca) {
    // Clients connect by address, so the address has to be in subjectAltName as an IP entry.
    return MakeCertificate(name, ca, "/CN=127.0.0.1",
                           "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  }

  std::string MakeCertificate(const std::string &name, const std::string &ca, const std::string &subject,
                              const std::string &extensions) {
    // The extensions are applied at signing through -extfile, not carried in the request, so this
    // file must exist before the x509 step.
    writeFile(file(name + ".ext"), extensions);
    const std::string request =
        Openssl({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
                 "-keyout", file(name + ".key"), "-out", file(name + ".csr"), "-subj", subject});
    // Without a new request there is nothing to sign, and the first error is the useful one.
    if (!request.empty()) return request;
    return Openssl({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".pem"), "-CAkey",
                    file(ca + ".key"), "-CAcreateserial", "-out", file(name + ".pem"), "-days", "2",
                    "-extfile", file(name + ".ext")});
  }

 private:
  std::string m_folder;
};

}  // namespace vantis::test
