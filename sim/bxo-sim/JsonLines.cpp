#include "JsonLines.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace bxosim {

std::string jsonQuote(const std::string &text) {
  std::string out = "\"";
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
  return out;
}

void JsonLine::addRaw(const std::string &key, const std::string &rawValue) {
  if (!m_members.empty()) m_members.push_back(',');
  m_members += jsonQuote(key) + ":" + rawValue;
}

JsonLine &JsonLine::add(const std::string &key, const std::string &value) {
  addRaw(key, jsonQuote(value));
  return *this;
}

JsonLine &JsonLine::add(const std::string &key, std::int64_t value) {
  addRaw(key, std::to_string(value));
  return *this;
}

JsonLine &JsonLine::add(const std::string &key, bool value) {
  addRaw(key, value ? "true" : "false");
  return *this;
}

std::string isoTimeNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return text;
}

bool LineFile::append(const std::string &line) {
  const std::string whole = line + "\n";
  std::lock_guard<std::mutex> lock(m_mutex);
  const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, whole.data(), whole.size());
  ::close(fd);
  return written == static_cast<ssize_t>(whole.size());
}

bool LineFile::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace bxosim
