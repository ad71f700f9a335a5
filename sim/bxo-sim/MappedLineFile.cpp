#include "MappedLineFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace bxosim {

namespace {

// Faults the pages of a fresh stretch in, writable, in one call, rather
// than one page fault for every few lines. Only a speed-up: on a kernel
// without it the pages fault in as lines reach them.
void prefault(char *from, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size > 0) ::madvise(from, size, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)size;
#endif
}

std::size_t wholeChunks(std::size_t size) {
  const std::size_t chunks = (size + MappedLineFile::kChunk - 1) / MappedLineFile::kChunk;
  return (chunks == 0 ? 1 : chunks) * MappedLineFile::kChunk;
}

}  // namespace

MappedLineFile::~MappedLineFile() {
  close();
}

bool MappedLineFile::openLocked() {
  if (m_map != nullptr) return true;
  m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct stat status {};
  if (m_fd < 0 || ::fstat(m_fd, &status) != 0) {
    closeLocked();
    return false;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t capacity = wholeChunks(size);
  if (size != capacity && !cutTo(capacity)) {
    closeLocked();
    return false;
  }
  void *map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (map == MAP_FAILED) {
    cutTo(size);
    closeLocked();
    return false;
  }
  m_map = static_cast<char *>(map);
  m_capacity = capacity;
  // The lines end at the first zero byte (the unused tail of a killed run)
  // and with the last line end before it.
  const void *zero = std::memchr(m_map, 0, size);
  std::size_t end = zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char *>(zero) - m_map);
  const void *lastEnd = end == 0 ? nullptr : ::memrchr(m_map, '\n', end);
  end = lastEnd == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char *>(lastEnd) - m_map) + 1;
  // Whatever follows becomes zeros again, so the next line is not read as
  // the rest of a broken one.
  m_used = end;
  if (end < size && (!cutTo(end) || !cutTo(capacity))) {
    closeLocked();
    return false;
  }
  prefault(m_map + m_used, m_capacity - m_used);
  return true;
}

bool MappedLineFile::reserveLocked(std::size_t size) {
  if (m_capacity - m_used >= size) return true;
  const std::size_t capacity = wholeChunks(m_used + size);
  if (!cutTo(capacity)) return false;
  void *map = ::mremap(m_map, m_capacity, capacity, MREMAP_MAYMOVE);
  if (map == MAP_FAILED) return false;
  m_map = static_cast<char *>(map);
  prefault(m_map + m_capacity, capacity - m_capacity);
  m_capacity = capacity;
  return true;
}

bool MappedLineFile::cutTo(std::size_t size) {
  return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

void MappedLineFile::closeLocked() {
  if (m_map != nullptr) {
    ::munmap(m_map, m_capacity);
    // The file ends with its last line again.
    cutTo(m_used);
  }
  if (m_fd >= 0) ::close(m_fd);
  m_map = nullptr;
  m_fd = -1;
  m_capacity = 0;
  m_used = 0;
}

void MappedLineFile::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  closeLocked();
}

bool MappedLineFile::writeLine(std::string_view text, std::string_view end) {
  if (text.empty()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!openLocked() || !reserveLocked(text.size() + end.size())) return false;
  char *at = m_map + m_used;
  std::memcpy(at + 1, text.data() + 1, text.size() - 1);
  std::memcpy(at + text.size(), end.data(), end.size());
  // Until its first byte is stored the line reads as the zero tail.
  __atomic_store_n(at, text.front(), __ATOMIC_RELEASE);
  m_used += text.size() + end.size();
  return true;
}

bool MappedLineFile::append(const JsonLine &record) {
  return writeLine(std::string_view(record.m_text.data(), record.m_used), "}\n");
}

bool MappedLineFile::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!openLocked()) return false;
  // Cut to nothing and grown to one chunk again, as a new file starts: the
  // pages of the old lines are dropped and read as zeros.
  if (!cutTo(0)) return false;
  m_used = 0;
  void *map = MAP_FAILED;
  if (cutTo(kChunk) && (map = ::mremap(m_map, m_capacity, kChunk, MREMAP_MAYMOVE)) != MAP_FAILED) {
    m_map = static_cast<char *>(map);
    m_capacity = kChunk;
    prefault(m_map, m_capacity);
    return true;
  }
  closeLocked();  // a mapping past the end of the file is not written to
  return false;
}

}  // namespace bxosim
