// bxo-simctl: sends one control request to a running bxo-sim and prints its
// reply, for shell scripts that seed and inspect the simulator.
//
//   bxo-simctl [--root DIR] [--state DIR] [--out FILE] REQUEST [WORD...]
//
// The request words are joined by single blanks into one control line. A
// word "@FILE" stands for the bytes of FILE as hex, so documents come from
// files ("rest-put /redfish/v1/x/ @item.json"); "@@..." is a word that
// starts with one "@". With --out, the reply's last word (the hex of a
// document or BLOB) is decoded into FILE and left out of the printed line.
//
// Exit status: 0 for an "ok" reply, 1 for an "error" reply or when the
// simulator cannot be reached, 2 for a command line or file that cannot be
// used.

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "SimSocketIo.h"

namespace {

const char *const kUsage = "usage: bxo-simctl [--root DIR] [--state DIR] [--out FILE] REQUEST [WORD...]\n";

struct Options {
  std::string root;
  std::string state;
  std::string out;
  std::vector<std::string> words;
};

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unhex(const std::string &text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::optional<std::string> readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool writeWhole(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// The options, or nothing (with the reason on stderr).
std::optional<Options> parse(int argc, char **argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "bxo-simctl: " << flag << " needs a value\n" << kUsage;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (flag == "--root")
      options.root = value;
    else if (flag == "--state")
      options.state = value;
    else if (flag == "--out")
      options.out = value;
    else {
      std::cerr << "bxo-simctl: unknown option " << flag << "\n" << kUsage;
      return std::nullopt;
    }
  }
  for (; i < argc; ++i) options.words.emplace_back(argv[i]);
  if (options.words.empty()) {
    std::cerr << kUsage;
    return std::nullopt;
  }
  if (options.root.empty()) {
    const char *root = std::getenv("VANTIS_ROOT");
    if (root != nullptr) options.root = root;
  }
  if (options.state.empty() && options.root.empty()) {
    std::cerr << "bxo-simctl: no path root (--root DIR or VANTIS_ROOT)\n";
    return std::nullopt;
  }
  if (options.state.empty()) options.state = options.root + "/bxo-sim";
  return options;
}

// The control line, or nothing when a file word cannot be read.
std::optional<std::string> controlLine(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &word : words) {
    std::string piece = word;
    if (word.rfind("@@", 0) == 0) {
      piece = word.substr(1);
    } else if (word.size() > 1 && word[0] == '@') {
      const auto bytes = readWhole(word.substr(1));
      if (!bytes) {
        std::cerr << "bxo-simctl: cannot read " << word.substr(1) << ": " << std::strerror(errno) << "\n";
        return std::nullopt;
      }
      piece = hex(*bytes);
    }
    if (piece.find_first_of("\r\n") != std::string::npos) {
      std::cerr << "bxo-simctl: a request word may not hold a line break\n";
      return std::nullopt;
    }
    if (!line.empty()) line += ' ';
    line += piece;
  }
  return line;
}

// Closes the descriptor on every way out.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The reply line without its line end; nothing (errno kept) on failure.
std::optional<std::string> request(const std::string &socketPath, const std::string &line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Socket socket;
  socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket.fd < 0) return std::nullopt;
  // A simulator that stopped answering must not hang the script.
  timeval timeout{30, 0};
  ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return std::nullopt;
  if (!vantis::sim::sendAll(socket.fd, line + "\n")) return std::nullopt;
  std::string reply;
  char chunk[65536];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t count = ::recv(socket.fd, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) errno = ECONNRESET;
    if (count <= 0) return std::nullopt;
    reply.append(chunk, static_cast<std::size_t>(count));
  }
  return reply.substr(0, reply.find('\n'));
}

// The reply with its last word decoded into the file; the printed line, or
// nothing when there is no hex word to decode or the file cannot be written.
std::optional<std::string> decodeInto(const std::string &reply, const std::string &path) {
  const auto blank = reply.rfind(' ');
  if (blank == std::string::npos) {
    std::cerr << "bxo-simctl: the reply carries no data for " << path << "\n";
    return std::nullopt;
  }
  const auto bytes = unhex(reply.substr(blank + 1));
  if (!bytes) {
    std::cerr << "bxo-simctl: the reply's last word is not hex data\n";
    return std::nullopt;
  }
  if (!writeWhole(path, *bytes)) {
    std::cerr << "bxo-simctl: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  return reply.substr(0, blank);
}

}  // namespace

int main(int argc, char **argv) {
  const auto options = parse(argc, argv);
  if (!options) return 2;
  const auto line = controlLine(options->words);
  if (!line) return 2;
  const std::string socketPath = options->state + "/control.sock";
  const auto reply = request(socketPath, *line);
  if (!reply) {
    std::cerr << "bxo-simctl: no reply from " << socketPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const bool ok = reply->rfind("ok", 0) == 0;
  std::string shown = *reply;
  if (ok && !options->out.empty()) {
    const auto rest = decodeInto(*reply, options->out);
    if (!rest) return 2;
    shown = *rest;
  }
  std::cout << shown << "\n";
  return ok ? 0 : 1;
}
