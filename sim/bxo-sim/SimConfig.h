#pragma once
// Start-up settings of the simulated controller, taken from the command line.

#include <cstdint>
#include <optional>
#include <string>

namespace bxosim {

struct SimConfig {
  std::string root;             // the path root under which the device nodes live
  std::string stateDir;         // persistent state, control socket, journal, ready marker
  int nodeCount = 8;            // channel device nodes 0 .. nodeCount - 1 (1 to 24)
  bool exclusiveNodes = false;  // one connection per node, as the real driver's exclusive open
  bool replyBit = true;         // replies carry the request's command with bit 15 set

  // What the status command reports. From generation 5 on the host
  // negotiates channel security on every channel.
  int generation = 5;
  int firmwareMajor = 2;
  int firmwareMinor = 30;
  int buildYear = 2019;
  int buildMonth = 3;
  int buildDay = 7;
  int securityState = 3;  // 3 production, 4 high security, 5 FIPS, 6 CNSA
  std::string passString = "SIMPASS";

  // Channel security (generation 5 and later).
  std::string certificateKey = "rsa";  // "rsa" (2048) or "ec" (P-384)
  std::string certificateKind = "ca";  // "ca" (signed by STATE/ca.pem), "self-signed" or "default"
  std::string usersFile;               // "name password [privileges]" lines (default STATE/users)
  std::string clientCaFile;            // CA of client certificates; empty: certificate login refused
  bool requireEncryption = false;      // states 4 and above: plain non-exempt commands are denied

  // BLOB store.
  std::uint64_t maxBlobSize = 32u * 1024u * 1024u;
  int listPageEntries = 0;    // 0: as many names as fit in one reply
  bool strictCreate = false;  // refuse Create of an existing key instead of emptying it

  std::string nodePath(int node) const;
  std::string controlSocketPath() const { return stateDir + "/control.sock"; }
  std::string readyPath() const { return stateDir + "/ready"; }
  std::string journalPath() const { return stateDir + "/journal.jsonl"; }
  std::string eventsPath() const { return stateDir + "/events.jsonl"; }
  std::string blobDir() const { return stateDir + "/blobs"; }
  std::string repositoryDir() const { return stateDir + "/repository"; }
  std::string caCertificatePath() const { return stateDir + "/ca.pem"; }
  std::string certificatePath() const { return stateDir + "/controller-cert.pem"; }
  std::string privateKeyPath() const { return stateDir + "/controller-key.pem"; }
  std::string usersPath() const { return usersFile.empty() ? stateDir + "/users" : usersFile; }
};

// The issuer text of the controller's factory-default certificate.
extern const char *const kDefaultIssuer;

// The device node path template of the controller's channel driver.
extern const char *const kNodeTemplate;

// Parses the arguments; on failure the message says what was wrong.
// `wantsHelp` is set for --help (the result is then empty without error).
std::optional<SimConfig> parseArguments(int argc, char **argv, std::string &error, bool &wantsHelp);
const char *usageText();

}  // namespace bxosim
