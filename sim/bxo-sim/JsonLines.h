#pragma once
// Flat JSON records, one per line, appended to a file that tests read
// (the packet journal and the event-log records). Members keep the order in
// which they are added, so the same record always gives the same text.

#include <cstdint>
#include <mutex>
#include <string>

namespace bxosim {

class JsonLine {
 public:
  JsonLine &add(const std::string &key, const std::string &value);
  JsonLine &add(const std::string &key, const char *value) { return add(key, std::string(value)); }
  JsonLine &add(const std::string &key, std::int64_t value);
  JsonLine &add(const std::string &key, bool value);
  // The record as one line of text, without the line end.
  std::string text() const { return "{" + m_members + "}"; }

 private:
  void addKey(const std::string &key);
  std::string m_members;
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
  bool append(const std::string &line);
  bool clear();
  const std::string &path() const { return m_path; }

 private:
  // The open descriptor (opened or created when none is); -1 on failure.
  int descriptor();

  std::string m_path;
  int m_fd = -1;
  std::mutex m_mutex;
};

}  // namespace bxosim
