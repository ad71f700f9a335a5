#pragma once
// A client of the simulated controller of its own, for the tests of the
// simulator: channel packets built here from the packet tables, and REST
// requests carried by the BLOB command's REST transfer, so that the
// simulator is checked independently of the program's channel library.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BxoSimHarness.h"

namespace vantis::test::simclient {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t u32(const Bytes &data, std::size_t offset) {
  if (offset + 4 > data.size()) return 0xDEADDEAD;
  return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
         (std::uint32_t{data[offset + 3]} << 24);
}
inline std::uint16_t u16(const Bytes &data, std::size_t offset) {
  if (offset + 2 > data.size()) return 0xDEAD;
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}
inline void put16(Bytes &data, std::size_t offset, std::uint16_t value) {
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(Bytes &data, std::size_t offset, std::uint32_t value) {
  put16(data, offset, static_cast<std::uint16_t>(value));
  put16(data, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void putText(Bytes &data, std::size_t offset, const std::string &text) {
  std::memcpy(data.data() + offset, text.data(), text.size());
}
inline std::string textAt(const Bytes &data, std::size_t offset) {
  std::string text;
  for (std::size_t i = offset; i < data.size() && data[i] != 0; ++i)
    text.push_back(static_cast<char>(data[i]));
  return text;
}

// A request packet of `size` zero bytes with its header filled.
inline Bytes packet(std::size_t size, std::uint16_t command, std::uint16_t sequence,
                    std::uint8_t service = 0) {
  Bytes request(size, 0);
  put16(request, 0, static_cast<std::uint16_t>(size));
  put16(request, 2, sequence);
  put16(request, 4, command);
  request[6] = service;
  return request;
}

// One channel to a node: one send is one packet, one receive one reply.
class Channel {
 public:
  explicit Channel(const std::string &path) {
    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_connectError =
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
  }
  ~Channel() { close(); }
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;
  bool connected() const { return m_connectError == 0; }
  int connectError() const { return m_connectError; }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool send(const Bytes &request) const {
    return ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  // The next packet within the time; an empty optional when none came, an
  // empty packet when the simulator closed the channel.
  std::optional<Bytes> receive(int timeoutMs = 5000) const {
    pollfd polled{m_fd, POLLIN, 0};
    if (::poll(&polled, 1, timeoutMs) <= 0) return std::nullopt;
    Bytes reply(8192);
    const ssize_t got = ::recv(m_fd, reply.data(), reply.size(), 0);
    reply.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return reply;
  }
  Bytes exchange(const Bytes &request, int timeoutMs = 5000) const {
    if (!send(request)) return Bytes();
    return receive(timeoutMs).value_or(Bytes());
  }

 private:
  int m_fd = -1;
  int m_connectError = 0;
};

// A piece of a repository file (command 0x0129, sub-command 7).
inline Bytes repoRequest(const std::string &name, std::uint32_t offset) {
  Bytes request = packet(152, 0x0129, 3);
  put32(request, 8, 7);
  put32(request, 16, offset);
  putText(request, 24, name);
  return request;
}

// A repository file piece by piece; `status` the first non-zero status.
inline std::string downloadFile(const Channel &ch, const std::string &name,
                                std::vector<std::uint32_t> &pieces, std::uint32_t &status) {
  std::string file;
  status = 0;
  for (int pass = 0; pass < 100; ++pass) {
    const Bytes reply = ch.exchange(repoRequest(name, file.size()));
    status = u32(reply, 8);
    if (status != 0) return file;
    const std::uint32_t length = u32(reply, 24);
    if (length > 2048 || reply.size() != 40u + length) {
      status = 0xBAD;
      return file;
    }
    pieces.push_back(length);
    file.append(reply.begin() + 40, reply.end());
    if (!file.empty() && length != 2048) return file;
  }
  return file;
}

// One HTTP exchange with the REST service through the BLOB command's
// sub-command 7: the request inline when it fits, else in a request BLOB;
// the reply inline or from the reply BLOB that the simulator wrote.
struct HttpReply {
  int status = 0;  // 0: no HTTP reply (transport failure)
  std::string headers;
  std::string body;
  std::string header(const std::string &name) const {
    const std::string tag = "\r\n" + name + ": ";
    const auto found = ("\r\n" + headers).find(tag);
    if (found == std::string::npos) return std::string();
    const std::size_t start = found + tag.size() - 2;
    return headers.substr(start, headers.find("\r\n", start) - start);
  }
};

class RestClient {
 public:
  RestClient(const BxoSimHarness &sim, const Channel &channel) : m_sim(sim), m_channel(channel) {}

  // `headers`: extra header lines, each ending with CR LF.
  HttpReply send(const std::string &method, const std::string &path, const std::string &body = {},
                 const std::string &headers = {}) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() || method == "PUT" || method == "PATCH" || method == "POST")
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    const std::string replyKey = "REPLY" + std::to_string(++m_sequence);
    Bytes request = packet(4096, 0x011C, static_cast<std::uint16_t>(m_sequence));
    request[8] = 7;
    putText(request, 16, "volatile");
    putText(request, 32, replyKey);
    if (text.size() <= 3820) {
      request.resize(68 + text.size());
      put16(request, 0, static_cast<std::uint16_t>(request.size()));
      put32(request, 64, static_cast<std::uint32_t>(text.size()));
      putText(request, 68, text);
    } else {
      const std::string requestKey = "REQUEST" + std::to_string(m_sequence);
      if (!m_sim.seedBlob("volatile", requestKey, text)) return HttpReply{};
      put32(request, 12, 1);
      putText(request, 68, "volatile");
      putText(request, 84, requestKey);
    }
    const Bytes reply = m_channel.exchange(request);
    if (reply.size() < 20 || u32(reply, 8) != 0) return HttpReply{};
    std::string replyText;
    if (u32(reply, 12) == 1) {
      const std::string got = m_sim.control("blob-get volatile " + replyKey);
      if (got.rfind("ok ", 0) != 0) return HttpReply{};
      replyText = BxoSimHarness::unhex(got.substr(3));
      m_sim.control("blob-delete volatile " + replyKey);
    } else {
      replyText.assign(reply.begin() + 20, reply.begin() + 20 + u32(reply, 16));
    }
    return parse(replyText);
  }
  HttpReply get(const std::string &path) { return send("GET", path); }

 private:
  static HttpReply parse(const std::string &text) {
    HttpReply reply;
    const auto end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::stoi(text.substr(9, 3));
    const auto firstLine = text.find("\r\n");
    reply.headers = text.substr(firstLine + 2, end - firstLine);
    reply.body = text.substr(end + 4);
    return reply;
  }
  const BxoSimHarness &m_sim;
  const Channel &m_channel;
  unsigned m_sequence = 0;
};

}  // namespace vantis::test::simclient
