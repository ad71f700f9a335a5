#include "JsonLines.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace bxosim {

namespace {

// Appends the JSON string literal of a text (see jsonQuote).
void appendQuoted(std::string &out, const std::string &text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

std::string jsonQuote(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

void JsonLine::addKey(const std::string &key) {
  if (!m_members.empty()) m_members.push_back(',');
  appendQuoted(m_members, key);
  m_members.push_back(':');
}

JsonLine &JsonLine::add(const std::string &key, const std::string &value) {
  addKey(key);
  appendQuoted(m_members, value);
  return *this;
}

JsonLine &JsonLine::add(const std::string &key, std::int64_t value) {
  addKey(key);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  m_members.append(digits, static_cast<std::size_t>(end - digits));
  return *this;
}

JsonLine &JsonLine::add(const std::string &key, bool value) {
  addKey(key);
  m_members += value ? "true" : "false";
  return *this;
}

std::string isoTimeNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The text down to the seconds is made once per second (per thread).
  thread_local time_t cachedSecond = -1;
  thread_local char head[48];
  if (now.tv_sec != cachedSecond) {
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    cachedSecond = now.tv_sec;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03dZ", head, static_cast<int>(now.tv_usec / 1000));
  return text;
}

LineFile::~LineFile() {
  if (m_fd >= 0) ::close(m_fd);
}

int LineFile::descriptor() {
  if (m_fd < 0) m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return m_fd;
}

bool LineFile::append(const std::string &line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::lock_guard<std::mutex> lock(m_mutex);
  const int fd = descriptor();
  return fd >= 0 && ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

bool LineFile::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Appends go to the end, so after the cut the next line starts the file.
  const int fd = descriptor();
  return fd >= 0 && ::ftruncate(fd, 0) == 0;
}

}  // namespace bxosim
