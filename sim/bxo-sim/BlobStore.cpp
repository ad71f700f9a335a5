/*
 * Keeps BLOBs as pairs of files on disk while serving reads and writes from a copy in memory. A
 * request for a BLOB takes m_mutex and gets its Blob from find, which loads it on first use and
 * leaves it in m_blobs. Written bytes gather in memory for the one BLOB that holds the slot
 * (m_openBlob and m_openFd); takeSlot, finalize and flush bring them to the data file. The private
 * helpers that touch this state expect the mutex to be held already. It is not recursive, so a
 * public method that calls another one must not hold it.
 */
#include "BlobStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace bxosim {

// Walks the path from left to right and makes one prefix per slash: "a/b/c" gives "a", "a/b" and
// "a/b/c". The search starts one past the last slash, so the leading slash of an absolute path is
// skipped.
bool makeDirectories(const std::string &path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = path.find('/', position + 1);
    partial = path.substr(0, position);
    if (partial.empty()) continue;
    // A folder that is already there is no failure, which lets the store open again on its old
    // folder.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported when a plain file has the name, so the end result is checked to be a
  // folder.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkstemp replaces the six X in place, hence the writable string. The temporary name lies beside
// the target because rename cannot cross file systems.
bool writeFileAtomically(const std::string &path, const std::string &bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // No fsync: the rename keeps the file whole when the simulator is killed,
  // and a test stand-in has no power loss to survive.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close stands first in the expression so that the descriptor is released even after a failed or
  // short write; its own error counts as a failure too.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. `out` is
// untouched if the open fails, but may hold part of the file after a read error.
bool readWholeFile(const std::string &path, std::string &out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  // read gives 0 at the end of the file and -1 on an error, so the last result tells a whole file
  // from a broken-off one.
  return got == 0;
}

namespace {

// Two hex digits per byte: the name "ab" becomes "6162". nameFromHex is the way back, used for
// file names in list and for the ETag in loadMeta.
std::string hexName(const std::string &name) {
  return toHex(reinterpret_cast<const std::uint8_t *>(name.data()), name.size());
}

std::optional<std::string> nameFromHex(const std::string &hex) {
  const auto bytes = fromHex(hex);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Empty for anything but a regular file, so loadMeta does not accept a folder named like a data
// file.
std::optional<std::uint64_t> fileSize(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Seeds the ETag counter. A restarted store then begins above the values it gave out before,
// provided the clock was not set back and fewer than one ETag per microsecond was taken.
std::uint64_t microsecondsNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
}

// The key of a BLOB in memory; a NUL never stands in a valid name.
std::string blobId(const std::string &ns, const std::string &key) {
  // The separator keeps pairs apart that would join to the same text: "ab" with "c" and "a" with
  // "bc".
  std::string id;
  id.reserve(ns.size() + 1 + key.size());
  id.append(ns).push_back('\0');
  id.append(key);
  return id;
}

// An empty condition and "*" both accept any ETag; checkCondition asks only after the BLOB was
// found, so "*" comes down to "it exists".
bool conditionHolds(const std::string &condition, const std::string &etag) {
  return condition.empty() || condition == "*" || condition == etag;
}

}  // namespace

// Touches no file; the folder is made in open, which can report an error.
BlobStore::BlobStore(std::string dir, std::uint64_t maxSize, bool strictCreate)
    : m_dir(std::move(dir)),
      m_maxSize(maxSize),
      m_strictCreate(strictCreate),
      m_etagCounter(microsecondsNow()) {}

bool BlobStore::open(std::string &error) {
  if (makeDirectories(m_dir)) return true;
  error = "cannot create the BLOB folder " + m_dir + ": " + std::strerror(errno);
  return false;
}

// The text fields lie end to end after the first word: 4+64=68, 68+32=100, 100+64=164, 164+64=228
// and 228+140=368, which is kHeaderRecordSize. A change to one width shifts all the fields behind
// it.
Bytes BlobStore::defaultHeader() {
  Bytes header(kHeaderRecordSize, 0);
  writeU32(header, 0, 2);
  writeText(header, 4, 64, "application/json");
  writeText(header, 68, 32, "identity");
  writeText(header, kHeaderEtagOffset, kEtagFieldSize, "00000000");
  writeText(header, 164, 64, "libqorvasrv");
  writeText(header, 228, 140, "none");
  return header;
}

// The limits count bytes, not characters. A NUL is refused because blobId uses it as the
// separator.
bool BlobStore::isValidName(const std::string &ns, const std::string &key) {
  const auto hasNul = [](const std::string &text) { return text.find('\0') != std::string::npos; };
  return !ns.empty() && !key.empty() && ns.size() <= kNamespaceMax && key.size() <= kKeyMax && !hasNul(ns) &&
         !hasNul(key);
}

std::string BlobStore::namespaceDir(const std::string &ns) const {
  return m_dir + "/" + hexName(ns);
}

std::string BlobStore::basePath(const std::string &ns, const std::string &key) const {
  return namespaceDir(ns) + "/" + hexName(key);
}

// Changes m_etagCounter, so the caller must hold the mutex. Digits are filled from the right, four
// bits at a time, and 16 of them cover the whole 64-bit value: a counter of 31 gives fourteen
// zeros and "1F".
std::string BlobStore::freshEtag() {
  // 16 upper-case hex digits of the counter.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  std::uint64_t value = ++m_etagCounter;
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4) *digit = kDigits[value & 0xF];
  return text;
}

// Reads pairs of words in any order and passes over names it does not know. A missing ETag or
// header, or a header of the wrong size, makes the load fail, while a missing finalized line
// leaves the flag false. `info` may be partly filled on failure.
bool BlobStore::loadMeta(const std::string &base, BlobInfo &info) const {
  std::string text;
  if (!readWholeFile(base + ".meta", text)) return false;
  std::istringstream lines(text);
  std::string name, value;
  bool haveHeader = false, haveEtag = false;
  while (lines >> name >> value) {
    if (name == "etag") {
      // "-" stands for an empty ETag, as saveMeta writes it.
      const auto etag = nameFromHex(value == "-" ? std::string() : value);
      if (!etag) return false;
      info.etag = *etag;
      haveEtag = true;
    } else if (name == "finalized") {
      info.finalized = value == "1";
    } else if (name == "header") {
      const auto header = fromHex(value);
      if (!header || header->size() != kHeaderRecordSize) return false;
      info.header = *header;
      haveHeader = true;
    }
  }
  // The size is not stored in the meta file but taken from the data file, which must therefore
  // exist.
  const auto size = fileSize(base + ".data");
  if (!size || !haveHeader || !haveEtag) return false;
  info.size = *size;
  return true;
}

bool BlobStore::saveMeta(const std::string &base, const BlobInfo &info) const {
  // With nothing after "etag" the reader would skip the line break and take the word "finalized"
  // as the ETag value, so an empty ETag needs a mark of its own.
  const std::string etag = info.etag.empty() ? "-" : hexName(info.etag);
  const std::string text = "etag " + etag + "\nfinalized " + (info.finalized ? "1" : "0") + "\nheader " +
                           toHex(info.header) + "\n";
  return writeFileAtomically(base + ".meta", text);
}

// flush takes the mutex itself, so it has to run before the lock here. It also has to come before
// closeData, which drops the descriptor without writing.
BlobStore::~BlobStore() {
  flush();
  std::lock_guard<std::mutex> lock(m_mutex);
  closeData();
}

bool BlobStore::flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the BLOB in the slot can have unwritten bytes, so one writeData covers the data files. A
  // failure here does not stop the meta files from being written.
  bool ok = m_openBlob == nullptr || writeData(*m_openBlob);
  for (auto &entry : m_blobs) {
    Blob &blob = entry.second;
    if (!blob.metaStale) continue;
    // A meta file that could not be written stays marked, so the next flush tries it again.
    blob.metaStale = !saveMeta(blob.base, blob.info);
    ok = ok && !blob.metaStale;
  }
  return ok;
}

// The pointer stays good while other BLOBs come and go, because a std::map does not move its
// nodes; it ends when forget erases the entry. Failed loads are not remembered, so the next call
// looks at the disk again.
BlobStore::Blob *BlobStore::find(const std::string &ns, const std::string &key) {
  std::string id = blobId(ns, key);
  const auto found = m_blobs.find(id);
  if (found != m_blobs.end()) return &found->second;
  Blob loaded;
  loaded.base = basePath(ns, key);
  std::string bytes;
  if (!loadMeta(loaded.base, loaded.info) || !readWholeFile(loaded.base + ".data", bytes)) return nullptr;
  loaded.data.assign(bytes.begin(), bytes.end());
  // The size must equal the bytes held in memory, because write checks the offset against it and
  // then subtracts that offset from data.size().
  loaded.info.size = loaded.data.size();
  return &m_blobs.emplace(std::move(id), std::move(loaded)).first->second;
}

// The first failing check decides the status: name, existence, then ETag. `blob` is safe to use
// only after kOk.
std::uint32_t BlobStore::checkCondition(const std::string &ns, const std::string &key,
                                        const std::string &ifMatch, Blob *&blob) {
  if (!isValidName(ns, key)) return blobstatus::kInvalid;
  blob = find(ns, key);
  if (blob == nullptr) return blobstatus::kNotFound;
  if (!conditionHolds(ifMatch, blob->info.etag)) return blobstatus::kEtagMismatch;
  return blobstatus::kOk;
}

// Writes from the lowest changed offset to the end, so unchanged bytes behind that offset are
// written again. On failure unwrittenFrom keeps its value and a later call starts from the same
// place.
bool BlobStore::writeData(Blob &blob) {
  // kAllWritten is the largest std::size_t, so this one test covers both "nothing pending" and an
  // empty BLOB.
  if (blob.unwrittenFrom >= blob.data.size()) {
    blob.unwrittenFrom = kAllWritten;
    return true;
  }
  if (m_openBlob != &blob || m_openFd < 0) return false;
  std::size_t at = blob.unwrittenFrom;
  while (at < blob.data.size()) {
    const ssize_t put =
        ::pwrite(m_openFd, blob.data.data() + at, blob.data.size() - at, static_cast<off_t>(at));
    // A signal may interrupt the call before a byte is written; that is retried, and a short write
    // just moves `at` on.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<std::size_t>(put);
  }
  blob.unwrittenFrom = kAllWritten;
  return true;
}

// The old BLOB is written out before closeData because writeData needs the open descriptor. If
// that fails, the old BLOB keeps the slot and its pending bytes; if the new open fails, the slot
// is left empty.
bool BlobStore::takeSlot(Blob *blob) {
  if (m_openBlob == blob) return true;
  if (m_openBlob != nullptr && !writeData(*m_openBlob)) return false;
  closeData();
  if (blob == nullptr) return true;
  // There is no O_CREAT: create has made the data file, and one that has gone missing is a
  // failure.
  m_openFd = ::open((blob->base + ".data").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (m_openFd < 0) return false;
  m_openBlob = blob;
  return true;
}

// Pending bytes are not written here; a caller that wants them on disk calls writeData first.
void BlobStore::closeData() {
  if (m_openFd >= 0) ::close(m_openFd);
  m_openFd = -1;
  m_openBlob = nullptr;
}

void BlobStore::forget(const std::string &ns, const std::string &key) {
  const auto found = m_blobs.find(blobId(ns, key));
  if (found == m_blobs.end()) return;
  // m_openBlob points into the map entry, so the slot must be emptied before the erase below.
  // Pending bytes are dropped with it.
  if (m_openBlob == &found->second) closeData();
  // The largest buffer let go is kept for the next BLOB: a store that keeps
  // deleting and creating BLOBs of a size then neither regrows nor refaults
  // its memory for each of them.
  Bytes &data = found->second.data;
  if (data.capacity() > m_spare.capacity()) {
    m_spare = std::move(data);
    m_spare.clear();
  }
  m_blobs.erase(found);
}

// An existing BLOB is replaced unless strict mode or ifNoneMatch forbids it; "*" forbids it
// whatever the ETag, and another value only when it equals the present one.
std::uint32_t BlobStore::create(const std::string &ns, const std::string &key, const Bytes &header,
                                const std::string &ifNoneMatch) {
  if (!isValidName(ns, key)) return blobstatus::kInvalid;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (const Blob *existing = find(ns, key)) {
    if (m_strictCreate) return blobstatus::kExists;
    if (!ifNoneMatch.empty() && (ifNoneMatch == "*" || ifNoneMatch == existing->info.etag))
      return blobstatus::kExists;
  }
  if (!makeDirectories(namespaceDir(ns))) return blobstatus::kFailed;
  forget(ns, key);
  // The BLOB in use is written out before the new one takes its place.
  if (!takeSlot(nullptr)) return blobstatus::kFailed;
  Blob created;
  created.base = basePath(ns, key);
  created.data = std::move(m_spare);
  created.data.clear();
  // A moved-from buffer has no promised content, so the spare is set back to a plain empty one.
  m_spare = Bytes();
  const int fd =
      ::open((created.base + ".data").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return blobstatus::kFailed;
  created.info.header = header;
  // Pads a short record with zeros and cuts a long one, since loadMeta refuses any other size.
  created.info.header.resize(kHeaderRecordSize, 0);
  // An ETag in the caller's header wins; a fresh one is made only when that field gives no text.
  const auto givenEtag = readText(created.info.header, kHeaderEtagOffset, kEtagFieldSize);
  created.info.etag = givenEtag && !givenEtag->empty() ? *givenEtag : freshEtag();
  if (!saveMeta(created.base, created.info)) {
    ::close(fd);
    return blobstatus::kFailed;
  }
  // The new BLOB is the one in use: its descriptor stays open.
  m_openFd = fd;
  m_openBlob = &m_blobs.emplace(blobId(ns, key), std::move(created)).first->second;
  return blobstatus::kOk;
}

// Changes memory only, apart from writing out another BLOB that must leave the slot. The ETag
// changes with each accepted write, so a caller with a condition needs the new one for its next
// piece.
std::uint32_t BlobStore::write(const std::string &ns, const std::string &key, std::uint64_t offset,
                               const std::uint8_t *data, std::size_t length, const std::string &ifMatch,
                               const std::string &newEtag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, ifMatch, blob);
  if (status != blobstatus::kOk) return status;
  BlobInfo &info = blob->info;
  if (info.finalized) return blobstatus::kFinalized;
  // Writes extend the BLOB at its end or overwrite inside it; holes are refused.
  if (length > kPieceMax || offset > info.size) return blobstatus::kInvalid;
  // The sum cannot wrap, as the check above has bounded the offset by the BLOB's size and the
  // length by kPieceMax.
  if (offset + length > m_maxSize) return blobstatus::kTooLarge;
  // An empty write leaves the data and the slot alone but still gives the BLOB a new ETag.
  if (length > 0) {
    if (!takeSlot(blob)) return blobstatus::kFailed;
    // What lies inside is overwritten, the rest appended (never zero-filled
    // first); the data file gets it when the BLOB leaves the slot.
    Bytes &bytes = blob->data;
    // With 5000 bytes held, 3820 bytes at offset 3820 overwrite 1180 and append 2640, which makes
    // 7640.
    const std::size_t inside = std::min<std::size_t>(length, bytes.size() - offset);
    if (inside > 0) std::memcpy(bytes.data() + offset, data, inside);
    bytes.insert(bytes.end(), data + inside, data + length);
    info.size = bytes.size();
    // The lowest offset since the last writeData is kept, because that one writes everything from
    // there on.
    blob->unwrittenFrom = std::min<std::size_t>(blob->unwrittenFrom, offset);
  }
  info.etag = newEtag.empty() ? freshEtag() : newEtag;
  blob->metaStale = true;
  return blobstatus::kOk;
}

std::uint32_t BlobStore::info(const std::string &ns, const std::string &key, BlobInfo &out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, std::string(), blob);
  if (status == blobstatus::kOk) out = blob->info;
  return status;
}

// Served from memory, so pieces not yet in the data file are seen as well.
std::uint32_t BlobStore::read(const std::string &ns, const std::string &key, std::uint64_t offset,
                              std::size_t length, const std::string &ifMatch, Bytes &out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, ifMatch, blob);
  if (status != blobstatus::kOk) return status;
  const std::uint64_t size = blob->data.size();
  if (offset > size) return blobstatus::kInvalid;
  // The smallest of three limits: at offset 3820 of 5000 bytes, a request for 3820 gets 1180. The
  // subtraction cannot go below zero after the offset check.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>({length, kPieceMax, size - offset}));
  const auto first = blob->data.begin() + static_cast<std::ptrdiff_t>(offset);
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(count));
  return blobstatus::kOk;
}

std::uint32_t BlobStore::remove(const std::string &ns, const std::string &key, const std::string &ifMatch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, ifMatch, blob);
  if (status != blobstatus::kOk) return status;
  // Copied, because forget destroys the Blob while the path is still needed for the data file.
  const std::string base = blob->base;
  // The meta file goes first: without it the BLOB no longer exists.
  if (::unlink((base + ".meta").c_str()) != 0) return blobstatus::kFailed;
  forget(ns, key);
  ::unlink((base + ".data").c_str());
  return blobstatus::kOk;
}

// The ETag stays as it is, and finalizing a second time succeeds. A BLOB outside the slot has no
// pending bytes, so its data needs no writing.
std::uint32_t BlobStore::finalize(const std::string &ns, const std::string &key, const std::string &ifMatch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, ifMatch, blob);
  if (status != blobstatus::kOk) return status;
  // The bytes are whole on disk before the meta file says finalized.
  if (m_openBlob == blob && !writeData(*blob)) return blobstatus::kFailed;
  blob->info.finalized = true;
  if (!saveMeta(blob->base, blob->info)) {
    // Takes the flag back so that writes are still accepted and the call can be repeated.
    blob->info.finalized = false;
    return blobstatus::kFailed;
  }
  // The meta file just written holds the latest ETag, so flush can pass this BLOB over.
  blob->metaStale = false;
  return blobstatus::kOk;
}

// Reads the folder rather than m_blobs, so BLOBs not loaded since the start are listed too; create
// writes the meta file at once, so new ones are there as well.
std::vector<std::string> BlobStore::list(const std::string &ns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> keys;
  if (ns.empty() || ns.size() > kNamespaceMax) return keys;
  DIR *dir = ::opendir(namespaceDir(ns).c_str());
  if (dir == nullptr) return keys;
  const std::string suffix = ".meta";
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Passes over data files, the dot entries and temporary files, whose names go on after
    // ".meta".
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const auto key = nameFromHex(name.substr(0, name.size() - suffix.size()));
    if (key && isValidName(ns, *key)) keys.push_back(*key);
  }
  ::closedir(dir);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Takes no lock, as create and write do so themselves. The size is checked first so that data too
// large does not replace an existing BLOB. 10000 bytes go in as pieces of 3820, 3820 and 2360.
std::uint32_t BlobStore::put(const std::string &ns, const std::string &key, const Bytes &data) {
  if (data.size() > m_maxSize) return blobstatus::kTooLarge;
  std::uint32_t status = create(ns, key, defaultHeader(), std::string());
  for (std::size_t offset = 0; status == blobstatus::kOk && offset < data.size(); offset += kPieceMax) {
    const std::size_t length = std::min(kPieceMax, data.size() - offset);
    status = write(ns, key, offset, data.data() + offset, length, std::string(), std::string());
  }
  return status;
}

// Gives the whole BLOB without the kPieceMax limit of read; `out` is emptied even when the request
// fails.
std::uint32_t BlobStore::get(const std::string &ns, const std::string &key, Bytes &out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  out.clear();
  Blob *blob = nullptr;
  const std::uint32_t status = checkCondition(ns, key, std::string(), blob);
  if (status == blobstatus::kOk) out = blob->data;
  return status;
}

}  // namespace bxosim
