/*
 * Fetches a repository file in pieces. Each pass sends the current offset, checks the length of
 * the reply, appends the bytes to the local file and moves the offset on, until a short piece ends
 * the file. One command object serves the whole transfer, so each piece must be written out before
 * the next exchange reuses the reply buffer. A failed transfer ends with an extra request that
 * resets it on the controller.
 */
#include "qorvasrv/TREM.Cmd.GetOEM.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qorvasrv/DebugPrintImpl.h"

namespace TREM {
namespace CMD {

// The name field fills the end of the request exactly (24 + 128 = 152 bytes), so at most 127
// characters of a name are sent.
void GetOEM::Fill(std::uint32_t offset, const char *name) {
  ClearRequestPayload();
  SetRequest32(8, 7);
  SetRequest32(16, offset);
  SetRequestText(24, 128, name == nullptr ? "" : name);
}

// Capping n first keeps the sum from wrapping and the read inside the buffer: a full piece needs
// 40 + 2048 = 2088 bytes, the whole reply. The pointer handed out leads into the command's own
// reply buffer.
bool GetOEM::Piece(const std::uint8_t **data, std::uint32_t *length) const {
  constexpr std::uint32_t kData = 40;
  const std::uint32_t n = Reply32(24);
  if (n > kMaxPiece || kData + n > ReplyPacketLength()) return false;
  *data = reply + kData;
  *length = n;
  return true;
}

}  // namespace CMD
}  // namespace TREM

namespace Bxo {
namespace {

// Passes that bring no byte at all before the first one, after which the
// download gives up.
constexpr int kMaxEmptyPieces = 3;

// A write may take fewer bytes than asked, so the loop goes on with the rest. A result of 0 counts
// as failure, otherwise the loop could spin forever.
bool writeAll(int fd, const std::uint8_t *data, std::uint32_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::uint32_t>(n);
  }
  return true;
}

// The destination is opened when the first piece arrives; a link planted
// there is refused rather than written through.
int openDestination(const char *localPath) {
  return ::open(localPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int download(PASK::Channel *channel, const char *name, const char *localPath) {
  TREM::CMD::GetOEM command(channel);
  int fd = -1;
  std::uint32_t offset = 0;
  int emptyPieces = 0;
  bool ok = false;
  for (;;) {
    command.Fill(offset, name);
    if (!command.ExecuteCommand(0)) {
      ReportFailure("Bxo::GetFileFromRepo", command);
      break;
    }
    const std::uint8_t *piece = nullptr;
    std::uint32_t length = 0;
    if (!command.Piece(&piece, &length)) {
      QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: Bad piece length %u\n", command.Reply32(24));
      break;
    }
    // Opening only once there are bytes leaves an existing local file untouched when the
    // controller delivers nothing.
    if (length > 0 && fd < 0) {
      fd = openDestination(localPath);
      if (fd < 0) {
        QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: Can't open %s (%d)\n", localPath, errno);
        break;
      }
    }
    if (length > 0 && !writeAll(fd, piece, length)) {
      QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: Can't write %s (%d)\n", localPath, errno);
      break;
    }
    // Tested before the addition, because a wrapped 32-bit offset would ask for the start of the
    // file again.
    if (length > 0xFFFFFFFFu - offset) {
      QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: %s is too large\n", localPath);
      break;
    }
    offset += length;
    // The offset is 0 only until the first byte arrives; the same request is then repeated, and
    // the third empty reply gives up.
    if (offset == 0) {
      if (++emptyPieces == kMaxEmptyPieces) {
        QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: No data for %s\n", name == nullptr ? "" : name);
        break;
      }
      continue;
    }
    // A piece shorter than a whole one ends the file (a final empty piece
    // after an exact multiple too).
    if (length != TREM::CMD::GetOEM::kMaxPiece) {
      ok = true;
      break;
    }
  }
  // A delayed write error may surface only at close, so it still turns success into failure.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) return 0;
  // Let the controller forget the half-done transfer.
  command.Fill(0, "");
  if (!command.ExecuteCommand(0)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: Reseting the file transfer request failed\n");
  }
  return 1;
}

}  // namespace

bool IsPlainFileName(const char *name) {
  if (name == nullptr || *name == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

int GetFileFromRepo(PASK::Channel *channel, const char *name, const char *localPath) {
  if (localPath == nullptr) return 1;
  const char *slash = std::strrchr(localPath, '/');
  // A path such as "/tmp/" has nothing after its last slash and is refused before any channel is
  // opened.
  if (!IsPlainFileName(slash == nullptr ? localPath : slash + 1)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::GetFileFromRepo: Not a file path: %s\n", localPath);
    return 1;
  }
  return RunOnChannel(channel, [&](PASK::Channel *ch) { return download(ch, name, localPath); });
}

}  // namespace Bxo
