#pragma once
// The controller's component repository: files that the host downloads in
// pieces of 2048 bytes with command 0x0129. Files live in one folder of the
// state; tests put them there through the control socket or directly.

#include <cstdint>
#include <optional>
#include <string>

#include "Dispatcher.h"

namespace bxosim {

constexpr std::uint16_t kCommandGetOem = 0x0129;
constexpr std::size_t kRepositoryPiece = 2048;

class Repository {
 public:
  explicit Repository(std::string dir) : m_dir(std::move(dir)) {}
  bool open(std::string &error);

  // The repository file a requested name stands for: its last path segment
  // (the host may pass a URI). Empty for "", "." and "..".
  static std::optional<std::string> fileNameOf(const std::string &requested);

  bool put(const std::string &name, const Bytes &data);
  bool remove(const std::string &name);
  // One piece of at most 2048 bytes from the offset; a status word.
  std::uint32_t piece(const std::string &requested, std::uint64_t offset, Bytes &out) const;

  void registerWith(Dispatcher &dispatcher);

 private:
  Outcome getOem(const Request &request, ChannelContext &context) const;
  std::string m_dir;
};

}  // namespace bxosim
