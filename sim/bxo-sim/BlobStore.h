#pragma once
// The controller's BLOB store, kept on disk so that a restart keeps it.
//
// Layout: DIR/<hex of namespace>/<hex of key>.data holds the bytes and
// .meta the header record, the ETag and the finalized flag. Names are stored
// hex-encoded, so a name holding "/" or ".." can never leave the folder.
//
// Each BLOB's state is kept in memory once used (read from its files on
// first use, so a restart finds the store again). One BLOB at a time is in
// use: its data file stays open, and the pieces written to it are kept in
// memory until it is finalized, another BLOB is created or written, or the
// store closes; then they go to the data file at once. The meta file is
// written when a BLOB is created, finalized or deleted and when the store
// closes; the ETag of a write lives in memory until then. So a simulator
// that is killed rather than stopped finds every finalized BLOB whole, with
// the ETag of its finalize, and may lose the pieces of the BLOB in use.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Packet.h"

namespace bxosim {

// Status words of the BLOB commands (the host maps 100 to 1, 101 to 6 and
// s >= 200 to s - 200).
namespace blobstatus {
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kFailed = 100;  // storage failure
constexpr std::uint32_t kBusy = 101;
constexpr std::uint32_t kInvalid = 202;  // bad ID, offset or length
constexpr std::uint32_t kNotFound = 204;
constexpr std::uint32_t kExists = 205;
constexpr std::uint32_t kEtagMismatch = 207;
constexpr std::uint32_t kTooLarge = 208;
constexpr std::uint32_t kFinalized = 209;  // no more writes after Finalize
}  // namespace blobstatus

constexpr std::size_t kHeaderRecordSize = 368;
constexpr std::size_t kHeaderEtagOffset = 100;
constexpr std::size_t kEtagFieldSize = 64;
constexpr std::size_t kNamespaceMax = 15;
constexpr std::size_t kKeyMax = 31;
constexpr std::size_t kPieceMax = 3820;

struct BlobInfo {
  Bytes header;  // the header record as created, 368 bytes
  std::string etag;
  bool finalized = false;
  std::uint64_t size = 0;
};

class BlobStore {
 public:
  BlobStore(std::string dir, std::uint64_t maxSize, bool strictCreate);
  // Writes what only memory holds.
  ~BlobStore();
  BlobStore(const BlobStore &) = delete;
  BlobStore &operator=(const BlobStore &) = delete;
  bool open(std::string &error);
  // Writes the meta file of every BLOB whose ETag changed since it was last
  // written; false when one could not be written.
  bool flush();

  // The header record the host's library sends by default.
  static Bytes defaultHeader();
  static bool isValidName(const std::string &ns, const std::string &key);

  std::uint32_t create(const std::string &ns, const std::string &key, const Bytes &header,
                       const std::string &ifNoneMatch);
  // `newEtag` empty: the store picks a fresh one.
  std::uint32_t write(const std::string &ns, const std::string &key, std::uint64_t offset,
                      const std::uint8_t *data, std::size_t length, const std::string &ifMatch,
                      const std::string &newEtag);
  std::uint32_t info(const std::string &ns, const std::string &key, BlobInfo &out);
  // Appends at most `length` bytes to `out`; fewer at the end, none at
  // exactly the end (and none on failure).
  std::uint32_t read(const std::string &ns, const std::string &key, std::uint64_t offset, std::size_t length,
                     const std::string &ifMatch, Bytes &out);
  std::uint32_t remove(const std::string &ns, const std::string &key, const std::string &ifMatch);
  std::uint32_t finalize(const std::string &ns, const std::string &key, const std::string &ifMatch);
  // The namespace's keys in sorted order (empty when it has none).
  std::vector<std::string> list(const std::string &ns);
  // For tests: the whole BLOB made anew with the default header.
  std::uint32_t put(const std::string &ns, const std::string &key, const Bytes &data);
  std::uint32_t get(const std::string &ns, const std::string &key, Bytes &out);

 private:
  static constexpr std::size_t kAllWritten = static_cast<std::size_t>(-1);

  // One BLOB as memory holds it: its state and its bytes.
  struct Blob {
    std::string base;  // path of its files without the suffix
    BlobInfo info;
    Bytes data;
    bool metaStale = false;                   // the meta file lacks the latest ETag
    std::size_t unwrittenFrom = kAllWritten;  // the data file lacks the bytes from here on
  };

  std::string namespaceDir(const std::string &ns) const;
  std::string basePath(const std::string &ns, const std::string &key) const;
  bool loadMeta(const std::string &base, BlobInfo &info) const;
  bool saveMeta(const std::string &base, const BlobInfo &info) const;
  // The BLOB, read from its files when memory lacks it; null when it does
  // not exist (or its files cannot be read).
  Blob *find(const std::string &ns, const std::string &key);
  // Finds the BLOB and checks the name and the ETag condition.
  std::uint32_t checkCondition(const std::string &ns, const std::string &key, const std::string &ifMatch,
                               Blob *&blob);
  // Makes the BLOB the one in use (null: none), writing out the pieces of
  // the one in use before; false when they or the new descriptor fail.
  bool takeSlot(Blob *blob);
  // The BLOB's unwritten pieces into its data file; only the BLOB in use
  // holds any.
  bool writeData(Blob &blob);
  void closeData();
  void forget(const std::string &ns, const std::string &key);
  std::string freshEtag();

  std::string m_dir;
  std::uint64_t m_maxSize;
  bool m_strictCreate;
  std::uint64_t m_etagCounter;
  std::map<std::string, Blob> m_blobs;  // by namespace, NUL, key
  Bytes m_spare;                        // the memory of a BLOB let go, empty, for the next one
  Blob *m_openBlob = nullptr;           // the BLOB in use, whose data file is open
  int m_openFd = -1;
  std::mutex m_mutex;
};

// Creates every missing folder of the path; false (errno set) on failure.
bool makeDirectories(const std::string &path);
// Writes the file whole: a temporary file in the same folder, then renamed
// over the old one, so a reader sees the old file or the new one.
bool writeFileAtomically(const std::string &path, const std::string &bytes);
bool readWholeFile(const std::string &path, std::string &out);

}  // namespace bxosim
