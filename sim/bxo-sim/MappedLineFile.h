#pragma once
// The packet journal: an append-only file of lines written through a shared
// mapping, so that a line costs a copy into the page cache and no system
// call. A line is in the file as soon as append() returns, for any reader
// and after the simulator is killed, just as after write(2).
//
// The file grows in chunks, so while the simulator runs (or after it was
// killed) the lines are followed by unused zero bytes; an orderly close cuts
// them off. Readers take the text up to the first zero byte. A line is
// copied with its first byte last, so a reader that stops at the first zero
// byte never sees part of a line.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "JsonLines.h"

namespace bxosim {

class MappedLineFile {
 public:
  // The bytes the file grows by when a line does not fit.
  static constexpr std::size_t kChunk = 1u << 20;

  explicit MappedLineFile(std::string path) : m_path(std::move(path)) {}
  ~MappedLineFile();
  MappedLineFile(const MappedLineFile &) = delete;
  MappedLineFile &operator=(const MappedLineFile &) = delete;
  bool append(const JsonLine &record);
  bool clear();
  // Cuts the unused tail off and closes the file (the destructor does it
  // too); a later line opens it again.
  void close();
  const std::string &path() const { return m_path; }

 private:
  // Opens and maps the file when it is not; false on failure. Text an
  // earlier run left after its last whole line (a line it was killed in)
  // is cut off, so the next line starts where the whole lines end.
  bool openLocked();
  // Room for `size` more bytes after the lines, growing the file and the
  // mapping by whole chunks.
  bool reserveLocked(std::size_t size);
  // Sets the file's size (cuts or extends it with zeros).
  bool cutTo(std::size_t size);
  void closeLocked();
  bool writeLine(std::string_view text, std::string_view end);

  std::string m_path;
  int m_fd = -1;
  char *m_map = nullptr;
  std::size_t m_capacity = 0;  // the file's size and the mapping's
  std::size_t m_used = 0;      // the bytes of the whole lines
  std::mutex m_mutex;
};

}  // namespace bxosim
