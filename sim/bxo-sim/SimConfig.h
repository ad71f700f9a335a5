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

  // What the status command reports. Generation 4 by default: a controller
  // of generation 5 or later negotiates channel security on every channel,
  // which this simulator does not serve yet.
  int generation = 4;
  int firmwareMajor = 2;
  int firmwareMinor = 30;
  int buildYear = 2019;
  int buildMonth = 3;
  int buildDay = 7;
  int securityState = 3;  // 3 production, 4 high security, 5 FIPS, 6 CNSA
  std::string passString = "SIMPASS";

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
};

// The device node path template of the controller's channel driver.
extern const char *const kNodeTemplate;

// Parses the arguments; on failure the message says what was wrong.
// `wantsHelp` is set for --help (the result is then empty without error).
std::optional<SimConfig> parseArguments(int argc, char **argv, std::string &error, bool &wantsHelp);
const char *usageText();

}  // namespace bxosim
