#include "JsonLines.h"

#include <fcntl.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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

// Writes the JSON string literal of a text (see jsonQuote) at `out`, which
// has room for 6 * text.size() + 2 characters; the end of what it wrote.
char *writeQuoted(char *out, std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  *out++ = '"';
  for (const char c : text) {
    if (!needsEscape(c)) {
      *out++ = c;
    } else if (c == '"' || c == '\\') {
      *out++ = '\\';
      *out++ = c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      const char escaped[] = {'\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xF]};
      std::memcpy(out, escaped, sizeof escaped);
      out += sizeof escaped;
    }
  }
  *out++ = '"';
  return out;
}

constexpr std::size_t quotedRoom(std::size_t size) {
  return 6 * size + 2;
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
  std::string out(quotedRoom(text.size()), '\0');
  out.resize(static_cast<std::size_t>(writeQuoted(out.data(), text) - out.data()));
  return out;
}

JsonLine::JsonLine() : m_text(kRecordReserve, '\0') {
  clear();
}

void JsonLine::clear() {
  m_text[0] = '{';
  m_used = 1;
}

char *JsonLine::room(std::size_t size) {
  if (m_text.size() - m_used < size) m_text.resize(std::max(2 * m_text.size(), m_used + size));
  return m_text.data() + m_used;
}

void JsonLine::commit(const char *end) {
  m_used = static_cast<std::size_t>(end - m_text.data());
}

// The key, with the comma before it and the colon after it; keys are plain
// names given by the code, so they go in without escaping.
char *JsonLine::writeKey(std::string_view key, std::size_t valueRoom) {
  char *out = room(key.size() + 4 + valueRoom);
  if (m_used > 1) *out++ = ',';
  *out++ = '"';
  std::memcpy(out, key.data(), key.size());
  out += key.size();
  *out++ = '"';
  *out++ = ':';
  return out;
}

JsonLine &JsonLine::add(std::string_view key, std::string_view value) {
  char *out = writeKey(key, quotedRoom(value.size()));
  commit(writeQuoted(out, value));
  return *this;
}

JsonLine &JsonLine::add(std::string_view key, std::int64_t value) {
  constexpr std::size_t kDigits = 20;  // the sign and 19 digits
  char *out = writeKey(key, kDigits);
  commit(std::to_chars(out, out + kDigits, value).ptr);
  return *this;
}

JsonLine &JsonLine::add(std::string_view key, bool value) {
  const std::string_view text = value ? "true" : "false";
  char *out = writeKey(key, text.size());
  std::memcpy(out, text.data(), text.size());
  commit(out + text.size());
  return *this;
}

JsonLine &JsonLine::addTimeNow(std::string_view key) {
  char *out = writeKey(key, kTimeTextSize + 2);
  *out++ = '"';
  formatTimeNow(out);
  out += kTimeTextSize;
  *out++ = '"';
  commit(out);
  return *this;
}

std::string JsonLine::text() const {
  return std::string(m_text.data(), m_used) + "}";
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
  return writeLine(std::string_view(record.m_text.data(), record.m_used), "}\n");
}

bool LineFile::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Appends go to the end, so after the cut the next line starts the file.
  const int fd = descriptor();
  return fd >= 0 && ::ftruncate(fd, 0) == 0;
}

}  // namespace bxosim
