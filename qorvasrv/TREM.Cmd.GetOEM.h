#pragma once
// Download of a named file from the controller's component repository,
// which hands it out in pieces of at most 2048 bytes.

#include <cstdint>

#include "qorvasrv/TREM.Cmd.h"

namespace TREM {
namespace CMD {

class GetOEM : public FixedCommand<0x0129, 152, 2088, 0, false> {
 public:
  static constexpr std::uint32_t kMaxPiece = 2048;
  explicit GetOEM(PASK::Channel *onChannel) : FixedCommand(onChannel) {}
  // Asks for the piece of the named file that starts at the offset; an empty
  // name with offset 0 resets the transfer on the controller.
  void Fill(std::uint32_t offset, const char *name);
  // The piece of the last reply; false when its length is beyond what a
  // piece or the reply may hold.
  bool Piece(const std::uint8_t **data, std::uint32_t *length) const;
};

}  // namespace CMD
}  // namespace TREM

namespace Bxo {

// True for a name that is one plain path component: not empty, not "." or
// "..", without '/' or NUL. Callers that build a local path from a name the
// controller gave check it with this first.
bool IsPlainFileName(const char *name);

// Writes the repository file `name` to `localPath` (created or truncated;
// a symbolic link there is refused, not followed). 0 when the file was
// written, 1 on failure. A null channel: one of its own.
int GetFileFromRepo(PASK::Channel *channel, const char *name, const char *localPath);

}  // namespace Bxo
