#pragma once
// The controller's BLOB store: the BLOB command (create, write, read, get
// information, delete, finalize, REST transfer), the legacy list command and
// the Bxo::BLOB operations on top of them, among them the REST transfer that
// carries one HTTP request text to the controller and its reply text back.

#include <cstddef>
#include <cstdint>

#include "qorvasrv/TREM.Cmd.h"
#include "qorvasrv/uSTL.h"

namespace TREM {
namespace CMD {

class BLOB : public FixedCommand<0x011C, 4016, 4096, 30000, true> {
 public:
  // Namespace (15 characters at most) and key (31 at most), NUL-terminated.
  struct ID {
    char Namespace[16];
    char Key[32];
    // Longer names are cut.
    void Init(const char *nameSpace, const char *key);
  };

#pragma pack(push, 1)
  struct HEADER {
    std::uint32_t HeaderWord;
    char ContentType[64];
    char ContentEncoding[32];
    char ETag[64];
    char CreatorName[64];
    char ExtraAttributes[140];
    // HeaderWord 2, "application/json", "identity", "00000000",
    // "libqorvasrv", "none".
    static HEADER Default();
  };
#pragma pack(pop)

  enum SubCommand : std::uint8_t {
    SubCreate = 1,
    SubWrite = 2,
    SubGetInfo = 3,
    SubRead = 4,
    SubDelete = 5,
    SubFinalize = 6,
    SubRedfish = 7,
  };

  static constexpr std::uint32_t kMaxPiece = 3820;
  static constexpr std::uint32_t kMaxBlobRead = 32u * 1024u * 1024u;
  static constexpr std::uint32_t kMaxInlineReply = 4096 - 20;

  explicit BLOB(PASK::Channel *onChannel) : FixedCommand(onChannel) {}

  // Each returns true on success; on failure transactionResult and
  // commandStatus tell why. Bad arguments give EINVAL and send nothing.
  bool Create(const char *nameSpace, const char *key, const HEADER *header, const char *ifNoneMatch);
  // One piece of at most kMaxPiece bytes at an offset.
  bool Write(const char *nameSpace, const char *key, std::uint32_t offset, const void *data,
             std::uint32_t length, const char *ifMatch, const char *newETag);
  // Any length, in pieces from offset 0; a length of 0 sends nothing.
  bool Write(const char *nameSpace, const char *key, const void *data, std::size_t length,
             const char *ifMatch, const char *newETag);
  // At least one output is required.
  bool GetInfo(const char *nameSpace, const char *key, HEADER *header, std::uint32_t *dataLength);
  // One piece of at most kMaxPiece bytes; count is what the reply holds.
  bool Read(const char *nameSpace, const char *key, std::uint32_t offset, void *buffer, std::uint32_t length,
            std::uint32_t *count, const char *ifMatch);
  // The whole BLOB (at most kMaxBlobRead bytes).
  bool Read(const char *nameSpace, const char *key, ustl::vector<std::uint8_t> &data, HEADER *header,
            const char *ifMatch);
  bool Delete(const char *nameSpace, const char *key, const char *ifMatch);
  bool Finalize(const char *nameSpace, const char *key, const char *ifMatch);
  // The REST transfer: the request text inline (requestBlob null, at most
  // kMaxPiece bytes) or in a request BLOB; the reply comes inline or, when
  // ReplyIsInBlob, in the reply BLOB.
  bool Redfish(const ID &replyBlob, const void *inlineText, std::uint32_t inlineLength,
               const ID *requestBlob);
  bool ReplyIsInBlob() const {
    return Reply32(12) != 0;
  }
  // The inline reply text; false when its length does not fit the reply.
  bool InlineReply(const std::uint8_t **text, std::uint32_t *length) const;

 private:
  bool Prepare(SubCommand sub, const char *nameSpace, const char *key);
  bool Conditional(SubCommand sub, const char *nameSpace, const char *key, const char *ifMatch);
  bool RunPieces(const char *nameSpace, const char *key, const std::uint8_t *data, std::size_t length,
                 const char *ifMatch, const char *newETag);
};

class LegacyBLOB : public FixedCommand<0x0108, 80, 4096, 30000, true> {
 public:
  explicit LegacyBLOB(PASK::Channel *onChannel) : FixedCommand(onChannel) {}
  // One list pass from the start index; status 1 means more follow.
  bool List(const char *nameSpace, std::uint32_t startIndex);
  std::uint32_t EntryCount() const { return Reply32(40); }
  // The names text of the reply (up to its NUL or the reply's end).
  ustl::string NamesText() const;
};

}  // namespace CMD
}  // namespace TREM

namespace Bxo {
namespace BLOB {

// BLOB result codes: 0 success, 2 a missing channel, name or data, 0xFFFF
// the exchange failed (the channel's lastResult says why), else the mapped
// controller status (100 -> 1, 101 -> 6, 200 and above -> s - 200).
enum : std::uint32_t {
  kSuccess = 0,
  kInvalidArgument = 2,
  kTransactionFailed = 0xFFFF,
};

using HEADER = TREM::CMD::BLOB::HEADER;

std::uint32_t GetRetCode(const TREM::COMMAND &command);

std::uint32_t Create(PASK::Channel *channel, const char *nameSpace, const char *key,
                     const HEADER *header = nullptr, const char *ifNoneMatch = nullptr);
std::uint32_t Write(PASK::Channel *channel, const char *nameSpace, const char *key, const void *data,
                    std::size_t length, const char *ifMatch = nullptr, const char *newETag = nullptr);
std::uint32_t GetInfo(PASK::Channel *channel, const char *nameSpace, const char *key, HEADER *header,
                      std::uint32_t *dataLength);
std::uint32_t Read(PASK::Channel *channel, const char *nameSpace, const char *key,
                   ustl::vector<std::uint8_t> &data, HEADER *header = nullptr, const char *ifMatch = nullptr);
std::uint32_t Delete(PASK::Channel *channel, const char *nameSpace, const char *key,
                     const char *ifMatch = nullptr);
std::uint32_t Finalize(PASK::Channel *channel, const char *nameSpace, const char *key,
                       const char *ifMatch = nullptr);
// The namespace's key names (legacy list command, paged).
std::uint32_t List(PASK::Channel *channel, const char *nameSpace, ustl::vector<ustl::string> &names);
// One HTTP request text to the controller's REST service; the reply text.
std::uint32_t Redfish(PASK::Channel *channel, const void *requestText, std::size_t length,
                      ustl::vector<std::uint8_t> &replyText);

// 31 random capital letters and a NUL (buffer of at least 32 bytes).
void GetRandomName(char *buffer);

}  // namespace BLOB
}  // namespace Bxo
