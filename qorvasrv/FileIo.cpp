/*
 * Reads whole files into memory, either as a growing byte block or as text cut into lines in
 * place, and finds or creates files by name. Both readers take the size from the open file, refuse
 * what is not a regular file or is too large, then read exactly that many bytes. Since the
 * contents may be keys or credentials, old data is overwritten before its memory is given up. A
 * failed load returns false without an error code.
 */
#include "qorvasrv/FileIo.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PathRoot.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/Path.h"
#include "qorvasrv/Util.h"

namespace qorvasrv {

namespace {

struct FileCloser {
  void operator()(FILE *file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Size of an open file, or -1 when it is not a regular file.
long long fileSize(FILE *file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool readAll(FILE *file, unsigned char *into, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // fread may deliver less than asked, so the loop goes on from done; zero means an error or a
    // file that shrank after its size was taken.
    const std::size_t got = std::fread(into + done, 1, length - done, file);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool FileExists(const char *path) { return path != nullptr && access(path, F_OK) == 0; }

bool FileData::Load(const char *path) {
  // Cleared before the attempt, so a failed Load leaves the object empty, whereas a failed
  // LoadAndAppend keeps the earlier data.
  SecureClear();
  return Append(path);
}

bool FileData::LoadAndAppend(const char *path) { return Append(path); }

bool FileData::Append(const char *path) {
  if (path == nullptr) return false;
  FilePtr file(std::fopen(path, m_mode.c_str()));
  if (!file) return false;
  const long long size = fileSize(file.get());
  if (size < 0 || static_cast<unsigned long long>(size) + m_size > kMaxFileDataSize) return false;
  const std::size_t length = static_cast<std::size_t>(size);
  // Built beside the old block so that a failed read changes nothing. With 10 bytes held and 5 to
  // add it has 17: the new bytes go to 10-14, and the zeros at 15 and 16 close the text.
  ustl::memblock grown(m_size + length + 2, 0);
  if (m_size > 0) std::memcpy(grown.data(), m_data.data(), m_size);
  if (!readAll(file.get(), grown.data() + m_size, length)) {
    SecureZeroMemory(grown.data(), grown.size());
    return false;
  }
  // The swap hands the old storage to grown, which frees it on return, so it is wiped first.
  SecureZeroMemory(m_data.data(), m_data.size());
  m_data.swap(grown);
  m_size += length;
  return true;
}

void FileData::SecureClear() {
  SecureZeroMemory(m_data.data(), m_data.size());
  m_data.clear();
  m_size = 0;
}

bool TextFileReader::Load(const char *path) {
  Close();
  if (path == nullptr) return false;
  FilePtr file(std::fopen(path, "rb"));
  if (!file) return false;
  const long long size = fileSize(file.get());
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxFileDataSize) return false;
  const std::size_t length = static_cast<std::size_t>(size);
  m_buffer = static_cast<char *>(umalloc(length + 1));
  if (!readAll(file.get(), reinterpret_cast<unsigned char *>(m_buffer), length)) {
    Close();
    return false;
  }
  m_buffer[length] = '\0';
  m_end = m_buffer + length;
  m_position = m_buffer;
  return true;
}

// Hands out pointers into the buffer, valid until the next Load or Close. "a\r\n\r\nb" yields "a",
// "" and "b"; a newline at the very end gives no extra empty line.
char *TextFileReader::ReadLine() {
  if (m_buffer == nullptr || m_position >= m_end) return nullptr;
  char *line = m_position;
  char *at = line;
  while (at < m_end && *at != '\n') {
    if (*at == '\r') *at = '\0';  // a carriage return ends the text, not the line
    ++at;
  }
  if (at < m_end) *at++ = '\0';
  m_position = at;
  return line;
}

bool TextFileReader::Split(char *line, char **name, char **value, char separator) {
  if (line == nullptr || name == nullptr || value == nullptr) return false;
  while (*line != '\0' && isBlank(*line)) ++line;
  if (*line == '\0') return false;
  // Only the first separator counts: " key = a=b " with '=' gives "key" and "a=b". An empty name
  // or value is accepted, and the outputs stay untouched on failure.
  char *split = std::strchr(line, separator);
  if (split == nullptr) return false;
  char *nameEnd = split;
  while (nameEnd > line && isBlank(nameEnd[-1])) --nameEnd;
  *nameEnd = '\0';
  char *rest = split + 1;
  while (*rest != '\0' && isBlank(*rest)) ++rest;
  char *valueEnd = rest + std::strlen(rest);
  while (valueEnd > rest && isBlank(valueEnd[-1])) --valueEnd;
  *valueEnd = '\0';
  *name = line;
  *value = rest;
  return true;
}

void TextFileReader::Close() {
  if (m_buffer != nullptr) SecureZeroMemory(m_buffer, static_cast<std::size_t>(m_end - m_buffer));
  ufree(m_buffer);
  m_buffer = m_end = m_position = nullptr;
}

ustl::vector<ustl::string> GetFileList(const char *pattern) {
  ustl::vector<ustl::string> list;
  if (pattern == nullptr || std::strchr(pattern, '/') == nullptr) return list;
  ustl::string directory;
  ustl::string filePattern;
  Path::SplitPath(pattern, &directory, &filePattern);
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return list;
  // Entries come in directory order, unsorted. Without FNM_PERIOD a leading dot needs no explicit
  // match, so "*" also lists "." and "..".
  while (const dirent *entry = readdir(dir.get())) {
    if (fnmatch(filePattern.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
      list.push_back(Path::Combine(directory.c_str(), entry->d_name));
  }
  return list;
}

ustl::string FindFirstMatchingFile(const char *pattern) {
  const auto list = GetFileList(pattern);
  return list.empty() ? ustl::string() : list.front();
}

ustl::string GenerateTempFileName() {
  static std::atomic<long> counter{1};
  ustl::string name = vantis::rootedPath(std::string("/tmp/qorvaXXXXXX"));
  const mode_t old = umask(077);  // the file is created 0600
  // mkstemp replaces the six X in place and creates the file, which stays on disk, empty, for the
  // caller to use and remove.
  const int fd = mkstemp(name.data());
  umask(old);
  if (fd >= 0) {
    close(fd);
    return name;
  }
  ustl::string fallback;
  // Only a name such as qorva000001.tmp, relative to the working directory; no file is created.
  // The atomic counter gives concurrent callers different numbers.
  fallback.Format("qorva%06ld.tmp", counter.fetch_add(1));
  return fallback;
}

}  // namespace qorvasrv
