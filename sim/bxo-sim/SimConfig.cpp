/*
 * Turns the command line into a SimConfig and supplies the help text and the device node paths.
 * parseArguments walks the arguments once: switches without a value are handled in the loop
 * itself, while options with a value are looked up in one table of parser functions that check the
 * text and write the matching field. The root and the state folder are settled only after the
 * loop, because the default state folder is built from the final root. A failure returns no config
 * at all, so a half-filled one does not reach the caller.
 */
#include "SimConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "Packet.h"
#include "PathRoot.h"

namespace bxosim {

// In the order the firmware writes it, CN first: the host recognises the
// factory-default certificate by the issuer's text as printed.
const char *const kDefaultIssuer =
    "CN=Default Issuer (Do not trust),O=Qorva Enterprise,OU=Bxo Firmware,L=Ashvale,ST=Brenna,C=US";
// Used as a printf format with one int argument, so it must keep exactly one %d.
const char *const kNodeTemplate = "/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb%d";

// The path is the root followed by the filled-in template: root /tmp/r and node 3 give
// /tmp/r/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb3. The template starts with a slash, which is
// why the root is kept without a trailing one.
std::string SimConfig::nodePath(int node) const {
  // snprintf cuts a longer text off without an error, so a longer template needs a larger buffer.
  char name[64];
  std::snprintf(name, sizeof name, kNodeTemplate, node);
  return root + name;
}

// The defaults and ranges are typed out by hand here, so a change in SimConfig or in valueOptions
// needs the same change in this text. For example, 33554432 is the 32 * 1024 * 1024 of
// maxBlobSize.
const char *usageText() {
  return "usage: bxo-sim [--root DIR] [options]\n"
         "  --root DIR            path root for the device nodes (default: $VANTIS_ROOT)\n"
         "  --state DIR           state folder (default: ROOT/bxo-sim)\n"
         "  --nodes N             channel device nodes, 1 to 24 (default 8)\n"
         "  --exclusive           one connection per node, like the driver's exclusive open\n"
         "  --no-reply-bit        replies carry the request's command without bit 15\n"
         "  --generation G        controller generation, 1 to 9 (default 5)\n"
         "  --firmware M.mm       firmware version (default 2.30)\n"
         "  --firmware-date Y-M-D firmware build date, or 0 for none (default 2019-03-07)\n"
         "  --security-state S    3 production, 4 high security, 5 FIPS, 6 CNSA (default 3)\n"
         "  --pass-string TEXT    answer of the legacy pass-string query\n"
         "  --max-blob-size N     largest BLOB in bytes (default 33554432)\n"
         "  --list-page N         names per BLOB list reply, 0 = as many as fit (default 0)\n"
         "  --strict-create       refuse Create of an existing BLOB\n"
         "  --cert-key rsa|ec     key of the controller certificate (default rsa)\n"
         "  --cert-kind K         ca (signed by STATE/ca.pem), self-signed or default (default ca)\n"
         "  --users FILE          login users, \"name password [privileges]\" a line (default STATE/users)\n"
         "  --client-ca FILE      CA of client certificates (none: certificate login refused)\n"
         "  --require-encryption  states 4 and above: plain non-exempt commands are denied\n";
}

namespace {

// Both bounds are inclusive and must not be negative: they are compared as unsigned, where -1
// would become a huge number. On failure `out` is left as it was.
bool parseInt(const std::string &text, long long low, long long high, long long &out) {
  const auto value = parseNumber(text);
  if (!value || *value < static_cast<unsigned long long>(low) ||
      *value > static_cast<unsigned long long>(high))
    return false;
  out = static_cast<long long>(*value);
  return true;
}

// Expects exactly two digits' room after the first dot, so 2.30 gives major 2 and minor 30, and
// 2.05 gives minor 5, while 2.3 is refused rather than read as 3 or 30. The config is written only
// once both parts have passed.
bool parseFirmware(const std::string &text, SimConfig &config) {
  const auto dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 != 2) return false;
  long long major = 0, minor = 0;
  if (!parseInt(text.substr(0, dot), 0, 255, major) || !parseInt(text.substr(dot + 1), 0, 99, minor))
    return false;
  config.firmwareMajor = static_cast<int>(major);
  config.firmwareMinor = static_cast<int>(minor);
  return true;
}

// Splits at the first two dashes: in 2019-03-07 they are at 4 and 7, giving 2019, 03 and 07. A
// lone 0 sets all three fields to zero, which stands for no build date.
bool parseDate(const std::string &text, SimConfig &config) {
  if (text == "0") {
    config.buildYear = config.buildMonth = config.buildDay = 0;
    return true;
  }
  long long year = 0, month = 0, day = 0;
  const auto first = text.find('-');
  // Without a first dash the search is skipped, since npos + 1 wraps to 0.
  const auto second = first == std::string::npos ? first : text.find('-', first + 1);
  if (second == std::string::npos) return false;
  // The date word holds the year as an offset from 1990 in six bits.
  if (!parseInt(text.substr(0, first), 1990, 2053, year) ||
      !parseInt(text.substr(first + 1, second - first - 1), 1, 12, month) ||
      !parseInt(text.substr(second + 1), 1, 31, day))
    return false;
  config.buildYear = static_cast<int>(year);
  config.buildMonth = static_cast<int>(month);
  config.buildDay = static_cast<int>(day);
  return true;
}

using ValueOption = std::function<bool(const std::string &, SimConfig &)>;

// Builds a parser for one int field. The member pointer and the bounds are captured by value, so
// the returned function stays valid after this call. With bounds 1 and 24, the text 24 is stored
// and 25 is refused with the field untouched.
ValueOption intOption(int SimConfig::*field, long long low, long long high) {
  return [field, low, high](const std::string &text, SimConfig &config) {
    long long value = 0;
    if (!parseInt(text, low, high, value)) return false;
    config.*field = static_cast<int>(value);
    return true;
  };
}

// Accepts only an exact, case-sensitive match with one of the choices, so code reading the field
// can rely on it holding one of them or the default.
ValueOption choiceOption(std::string SimConfig::*field, std::vector<std::string> choices) {
  return [field, choices](const std::string &text, SimConfig &config) {
    for (const std::string &choice : choices) {
      if (choice != text) continue;
      config.*field = text;
      return true;
    }
    return false;
  };
}

// Stores the text before checking it; an empty value still fails, and parseArguments then drops
// the whole config.
ValueOption textOption(std::string SimConfig::*field) {
  return [field](const std::string &text, SimConfig &config) {
    config.*field = text;
    return !text.empty();
  };
}

// The map is built on the first call and shared by later ones, so parseArguments may compare an
// iterator from one call with end() from another. A new option with a value needs only an entry
// here and a line in usageText.
const std::map<std::string, ValueOption> &valueOptions() {
  static const std::map<std::string, ValueOption> options = {
      {"--root",
       [](const std::string &text, SimConfig &c) {
         c.root = text;
         return !text.empty();
       }},
      {"--state",
       [](const std::string &text, SimConfig &c) {
         c.stateDir = text;
         return !text.empty();
       }},
      {"--nodes", intOption(&SimConfig::nodeCount, 1, 24)},
      {"--generation", intOption(&SimConfig::generation, 1, 9)},
      {"--security-state", intOption(&SimConfig::securityState, 0, 255)},
      {"--list-page", intOption(&SimConfig::listPageEntries, 0, 4096)},
      {"--firmware", parseFirmware},
      {"--cert-key", choiceOption(&SimConfig::certificateKey, {"rsa", "ec"})},
      {"--cert-kind", choiceOption(&SimConfig::certificateKind, {"ca", "self-signed", "default"})},
      {"--users", textOption(&SimConfig::usersFile)},
      {"--client-ca", textOption(&SimConfig::clientCaFile)},
      {"--firmware-date", parseDate},
      {"--pass-string",
       [](const std::string &text, SimConfig &c) {
         // Unlike the other text options, an empty text is accepted here.
         c.passString = text;
         return true;
       }},
      {"--max-blob-size",
       [](const std::string &text, SimConfig &c) {
         long long value = 0;
         // Parsed by hand because the upper bound, 2 to the power 40, does not fit the int fields
         // that intOption serves.
         if (!parseInt(text, 0, 1ll << 40, value)) return false;
         c.maxBlobSize = static_cast<std::uint64_t>(value);
         return true;
       }},
  };
  return options;
}

// Stops at one character, so a path of slashes only becomes "/" and not an empty text;
// parseArguments relies on that to recognise the system root.
std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// When an option is repeated, the last one wins. Arguments are handled in order, so --help counts
// only if no earlier argument has already failed.
std::optional<SimConfig> parseArguments(int argc, char **argv, std::string &error, bool &wantsHelp) {
  SimConfig config;
  wantsHelp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      wantsHelp = true;
      return std::nullopt;
    }
    if (arg == "--exclusive") {
      config.exclusiveNodes = true;
      continue;
    }
    if (arg == "--no-reply-bit") {
      config.replyBit = false;
      continue;
    }
    if (arg == "--require-encryption") {
      config.requireEncryption = true;
      continue;
    }
    if (arg == "--strict-create") {
      config.strictCreate = true;
      continue;
    }
    // The name must match a whole argument, so --root=DIR is reported as unknown.
    const auto option = valueOptions().find(arg);
    if (option == valueOptions().end()) {
      error = "unknown option " + arg;
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = "option " + arg + " needs a value";
      return std::nullopt;
    }
    // The next argument is taken as the value whatever it looks like: in "--nodes --exclusive" the
    // second word is the value of --nodes and is refused as a number.
    const std::string value = argv[++i];
    if (!option->second(value, config)) {
      error = "invalid value for " + arg + ": " + value;
      return std::nullopt;
    }
  }
  // Never create device nodes on the real system folders: a root is required.
  if (config.root.empty()) config.root = vantis::pathRoot();
  config.root = stripTrailingSlashes(config.root);
  // Tested after the slashes are stripped, so "//" is caught as well as "/".
  if (config.root.empty() || config.root == "/") {
    error = "no path root: give --root DIR or set VANTIS_ROOT";
    return std::nullopt;
  }
  // Must come after the root is final: root /tmp/r/ has become /tmp/r by now and gives
  // /tmp/r/bxo-sim.
  if (config.stateDir.empty()) config.stateDir = config.root + "/bxo-sim";
  config.stateDir = stripTrailingSlashes(config.stateDir);
  return config;
}

}  // namespace bxosim
