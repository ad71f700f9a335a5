#pragma once
// Flat JSON records, one per line, appended to a file that tests read
// (the packet journal and the event-log records). Members keep the order in
// which they are added, so the same record always gives the same text.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace bxosim {

// Keys are plain names (letters and digits) and go in as they are; values
// are escaped.
class JsonLine {
 public:
  JsonLine();
  JsonLine &add(std::string_view key, std::string_view value);
  JsonLine &add(std::string_view key, const std::string &value) { return add(key, std::string_view(value)); }
  JsonLine &add(std::string_view key, const char *value) { return add(key, std::string_view(value)); }
  JsonLine &add(std::string_view key, std::int64_t value);
  JsonLine &add(std::string_view key, bool value);
  // The current time as isoTimeNow() gives it.
  JsonLine &addTimeNow(std::string_view key);
  // Empties the record; the buffer is kept for the next one.
  void clear();
  // The record as one line of text, without the line end.
  std::string text() const;

 private:
  friend class LineFile;
  friend class MappedLineFile;
  // Room for `size` more characters at the end; commit() takes what was used.
  char *room(std::size_t size);
  void commit(const char *end);
  char *writeKey(std::string_view key, std::size_t valueRoom);

  std::string m_text;  // the buffer: "{" and the members in its first m_used characters
  std::size_t m_used = 0;
};

// A JSON string literal: quotes, backslashes and every byte outside printable
// ASCII are escaped, so any key or name a client sends stays one valid line.
std::string jsonQuote(const std::string &text);

// The current time as "YYYY-MM-DDThh:mm:ss.mmmZ".
std::string isoTimeNow();

// An append-only file of lines; each line goes out in one write so that
// concurrent writers never interleave and a reader never sees half a line.
// The file stays open from the first line on.
class LineFile {
 public:
  explicit LineFile(std::string path) : m_path(std::move(path)) {}
  ~LineFile();
  LineFile(const LineFile &) = delete;
  LineFile &operator=(const LineFile &) = delete;
  bool append(std::string_view line);
  bool append(const JsonLine &record);
  bool clear();
  const std::string &path() const { return m_path; }

 private:
  // The open descriptor (opened or created when none is); -1 on failure.
  int descriptor();
  // Writes the text and its line end in one system call.
  bool writeLine(std::string_view text, std::string_view end);

  std::string m_path;
  int m_fd = -1;
  std::mutex m_mutex;
};

}  // namespace bxosim
