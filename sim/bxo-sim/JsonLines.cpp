#include "JsonLines.h"

#include <fcntl.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace bxosim {

namespace {

// Typical journal records fit, so a record rarely grows its buffer.
constexpr std::size_t kRecordReserve = 512;

bool needsEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || byte < 0x20 || byte >= 0x7F;
}

// Appends the JSON string literal of a text (see jsonQuote). Runs of plain
// characters go in whole.
void appendQuoted(std::string &out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!needsEscape(c)) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      const char escaped[] = {'\\', c};
      out.append(escaped, sizeof escaped);
    } else {
      static const char kDigits[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      const char escaped[] = {'\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

void appendDigits(char *at, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// Writes "YYYY-MM-DDThh:mm:ss.mmmZ" (24 characters, no NUL) at `out`.
void formatTimeNow(char *out) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The text down to the seconds is made once per second (per thread).
  thread_local time_t cachedSecond = -1;
  thread_local char head[20];
  if (now.tv_sec != cachedSecond) {
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::memcpy(head, text, sizeof head - 1);
    cachedSecond = now.tv_sec;
  }
  std::memcpy(out, head, 19);
  out[19] = '.';
  appendDigits(out + 20, static_cast<int>(now.tv_usec / 1000), 3);
  out[23] = 'Z';
}

constexpr std::size_t kTimeTextSize = 24;

}  // namespace

std::string jsonQuote(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

JsonLine::JsonLine() {
  m_text.reserve(kRecordReserve);
  m_text.push_back('{');
}

void JsonLine::clear() {
  m_text.assign(1, '{');
}

void JsonLine::addKey(std::string_view key) {
  if (m_text.size() > 1) m_text.push_back(',');
  appendQuoted(m_text, key);
  m_text.push_back(':');
}

JsonLine &JsonLine::add(std::string_view key, std::string_view value) {
  addKey(key);
  appendQuoted(m_text, value);
  return *this;
}

JsonLine &JsonLine::add(std::string_view key, std::int64_t value) {
  addKey(key);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  m_text.append(digits, static_cast<std::size_t>(end - digits));
  return *this;
}

JsonLine &JsonLine::add(std::string_view key, bool value) {
  addKey(key);
  m_text += value ? "true" : "false";
  return *this;
}

JsonLine &JsonLine::addTimeNow(std::string_view key) {
  char text[kTimeTextSize];
  formatTimeNow(text);
  return add(key, std::string_view(text, sizeof text));
}

std::string isoTimeNow() {
  char text[kTimeTextSize];
  formatTimeNow(text);
  return std::string(text, sizeof text);
}

LineFile::~LineFile() {
  if (m_fd >= 0) ::close(m_fd);
}

int LineFile::descriptor() {
  if (m_fd < 0) m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return m_fd;
}

bool LineFile::writeLine(std::string_view text, std::string_view end) {
  iovec pieces[2] = {{const_cast<char *>(text.data()), text.size()},
                     {const_cast<char *>(end.data()), end.size()}};
  const auto whole = static_cast<ssize_t>(text.size() + end.size());
  std::lock_guard<std::mutex> lock(m_mutex);
  const int fd = descriptor();
  return fd >= 0 && ::writev(fd, pieces, 2) == whole;
}

bool LineFile::append(std::string_view line) {
  return writeLine(line, "\n");
}

bool LineFile::append(const JsonLine &record) {
  return writeLine(record.m_text, "}\n");
}

bool LineFile::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Appends go to the end, so after the cut the next line starts the file.
  const int fd = descriptor();
  return fd >= 0 && ::ftruncate(fd, 0) == 0;
}

}  // namespace bxosim
