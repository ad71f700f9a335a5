#pragma once
// Whole-file reads of the channel library (certificates, keys, credential
// files), file lists by wildcard and temporary file names.

#include <cstddef>

#include "qorvasrv/uSTL.h"

namespace qorvasrv {

// Whole-file reads are refused above this size.
constexpr std::size_t kMaxFileDataSize = 64u * 1024u * 1024u;

bool FileExists(const char *path);

// A whole file as bytes. After a successful load two NUL bytes follow the
// data inside the storage, so the contents can also be read as a text.
class FileData {
 public:
  FileData() = default;
  explicit FileData(const char *mode) : m_mode(mode == nullptr ? "rb" : mode) {}

  void SetMode(const char *mode) { m_mode = mode == nullptr ? "rb" : mode; }
  bool Load(const char *path);
  bool LoadAndAppend(const char *path);

  const unsigned char *data() const { return m_data.data(); }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The contents as a NUL-terminated text.
  const char *c_str() const { return m_data.empty() ? "" : reinterpret_cast<const char *>(m_data.data()); }
  // Overwrites the bytes (for key material) and empties the block.
  void SecureClear();

 private:
  bool Append(const char *path);

  ustl::memblock m_data;  // the file's bytes and the two closing NULs
  std::size_t m_size = 0;
  ustl::string m_mode = "rb";
};

// A whole text file read line by line in place.
class TextFileReader {
 public:
  TextFileReader() = default;
  ~TextFileReader() { Close(); }
  TextFileReader(const TextFileReader &) = delete;
  TextFileReader &operator=(const TextFileReader &) = delete;

  bool Load(const char *path);
  // The next line, NUL-terminated inside the buffer, or null after the last.
  char *ReadLine();
  // Splits a line in place at the first separator, trimming white space.
  static bool Split(char *line, char **name, char **value, char separator);
  void Close();

 private:
  char *m_buffer = nullptr;
  char *m_end = nullptr;
  char *m_position = nullptr;
};

ustl::vector<ustl::string> GetFileList(const char *pattern);
ustl::string FindFirstMatchingFile(const char *pattern);
ustl::string GenerateTempFileName();

}  // namespace qorvasrv
