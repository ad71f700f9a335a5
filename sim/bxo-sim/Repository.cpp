/*
 * Serves the files of one folder to the host piece by piece, and lets others add or remove them
 * there. registerWith() hooks getOem() into the dispatcher; getOem() decodes the request, has
 * piece() read from the file and packs the bytes into the reply. No transfer state is kept: each
 * request names its file and offset, and the file is opened afresh for it.
 */
#include "Repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BlobStore.h"

namespace bxosim {

namespace {

constexpr std::uint32_t kFileSubCommand = 7;
constexpr std::size_t kOffsetField = 16;
constexpr std::size_t kNameField = 24;
constexpr std::size_t kNameSize = 128;
// Shares offset 24 with kNameField without conflict: the name is in the request, the piece length
// in the reply.
constexpr std::size_t kPieceLengthField = 24;
constexpr std::size_t kPieceData = 40;

std::optional<std::uint32_t> oemSubCommand(const Bytes &packet) {
  return readU32(packet, 8);
}

}  // namespace

bool Repository::open(std::string &error) {
  if (makeDirectories(m_dir)) return true;
  // errno is read straight after makeDirectories(), before another call can change it.
  error = "cannot create the repository folder " + m_dir + ": " + std::strerror(errno);
  return false;
}

// "/a/b/fw.bin" gives "fw.bin", while "/a/b/" ends in an empty segment and gives none. As the
// result holds no '/', joining it to m_dir stays within that folder.
std::optional<std::string> Repository::fileNameOf(const std::string &requested) {
  const auto slash = requested.find_last_of('/');
  const std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
  return name;
}

bool Repository::put(const std::string &name, const Bytes &data) {
  const auto file = fileNameOf(name);
  // A name with a folder part is refused here, not shortened as piece() does, so the caller never
  // writes to a file other than the one it named.
  if (!file || *file != name) return false;
  return writeFileAtomically(m_dir + "/" + *file, std::string(data.begin(), data.end()));
}

bool Repository::remove(const std::string &name) {
  const auto file = fileNameOf(name);
  return file && *file == name && ::unlink((m_dir + "/" + *file).c_str()) == 0;
}

std::uint32_t Repository::piece(const std::string &requested, std::uint64_t offset, Bytes &out) const {
  out.clear();
  const auto file = fileNameOf(requested);
  if (!file) return blobstatus::kInvalid;
  // O_NOFOLLOW makes a symbolic link fail to open, which is reported as kFailed; only a missing
  // file is kNotFound.
  const int fd = ::open((m_dir + "/" + *file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? blobstatus::kNotFound : blobstatus::kFailed;
  struct stat info {};
  std::uint32_t status = blobstatus::kOk;
  // A folder can be opened read-only too, so the type is checked, on the open descriptor rather
  // than by name.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    status = blobstatus::kFailed;
  } else if (info.st_size == 0) {
    // An empty file would give the host nothing but empty pieces.
    status = blobstatus::kFailed;
  } else if (offset > static_cast<std::uint64_t>(info.st_size)) {
    // An offset equal to the size is allowed and gives an empty piece with kOk. A file of 5000
    // bytes yields 2048, 2048 and 904 bytes at offsets 0, 2048 and 4096, nothing at 5000, and
    // kInvalid from 5001 on.
    status = blobstatus::kInvalid;
  } else {
    out.resize(kRepositoryPiece);
    const ssize_t got = ::pread(fd, out.data(), kRepositoryPiece, static_cast<off_t>(offset));
    if (got < 0) status = blobstatus::kFailed;
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  }
  ::close(fd);
  return status;
}

void Repository::registerWith(Dispatcher &dispatcher) {
  CommandEntry entry;
  // 24 + 128 = 152 bytes, so the whole name field is present.
  entry.minRequestSize = kNameField + kNameSize;
  entry.statusReplySize = kPieceData;
  entry.subCommandOf = oemSubCommand;
  entry.run = [this](const Request &request, ChannelContext &context) { return getOem(request, context); };
  dispatcher.add(kServiceCommands, kCommandGetOem, std::move(entry));
}

Outcome Repository::getOem(const Request &request, ChannelContext &context) const {
  if (request.subCommand.value_or(0) != kFileSubCommand)
    return Outcome::errorReply(request, kErrorUnknown, "unknown repository sub-command");
  const auto name = readText(request.packet, kNameField, kNameSize);
  const std::uint32_t offset = readU32(request.packet, kOffsetField);
  if (!name) return statusOutcome(request, context, kPieceData, blobstatus::kInvalid);
  // An empty name at offset 0 ends (resets) a transfer.
  if (name->empty())
    return statusOutcome(request, context, kPieceData, offset == 0 ? blobstatus::kOk : blobstatus::kInvalid,
                         "reset");
  Bytes data;
  const std::uint32_t status = piece(*name, offset, data);
  // Sized for header fields plus data: a last piece of 904 bytes makes a reply of 944. When
  // piece() fails, data is empty and the reply is the bare 40 bytes with length 0.
  Outcome outcome = statusOutcome(request, context, kPieceData + data.size(), status,
                                  *name + " at " + std::to_string(offset));
  writeU32(outcome.reply, kPieceLengthField, static_cast<std::uint32_t>(data.size()));
  writeBytes(outcome.reply, kPieceData, data.data(), data.size());
  return outcome;
}

}  // namespace bxosim
