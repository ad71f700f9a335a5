/*
 * Answers file-system questions through stat and does path work on plain text. SplitPath feeds the
 * name and folder getters, the two-part Combine forwards to the counted one, and GetFullPath
 * supplies the absolute text that Normalize then reduces. No state is kept between calls, and null
 * paths are accepted throughout, mostly by reading them as empty text.
 */
#include "qorvasrv/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qorvasrv/AppInfo.h"

namespace qorvasrv {
namespace Path {

namespace {

const char *orEmpty(const char *text) { return text == nullptr ? "" : text; }

// Position of the last of ".", ":", "/" and "\", or npos.
std::size_t lastSpecial(const ustl::string &path) { return path.find_last_of(".:/\\"); }

// Follows symbolic links. A failed stat for whatever reason, a denied folder as well as a missing
// entry, makes the three queries below answer false.
bool statPath(const char *path, struct stat &st) { return path != nullptr && ::stat(path, &st) == 0; }

}  // namespace

bool IsRooted(const char *path) { return path != nullptr && path[0] == '/'; }
bool IsAbsolute(const char *path) { return IsRooted(path); }

bool Exists(const char *path) {
  struct stat st;
  return statPath(path, st);
}

bool IsFile(const char *path) {
  struct stat st;
  return statPath(path, st) && S_ISREG(st.st_mode);
}

bool IsDirectory(const char *path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

// "/a/b.txt" gives "/a/" and "b.txt"; "/a/" gives "/a/" and an empty file; "b.txt" gives an empty
// folder.
void SplitPath(const char *path, ustl::string *directory, ustl::string *file) {
  const ustl::string text(orEmpty(path));
  const std::size_t slash = text.find_last_of('/');
  if (slash == ustl::npos) {
    if (directory != nullptr) directory->clear();
    if (file != nullptr) *file = text;
    return;
  }
  if (directory != nullptr) *directory = text.substr(0, slash + 1);
  if (file != nullptr) *file = text.substr(slash + 1);
}

ustl::string GetDirectoryName(const char *path) {
  ustl::string directory;
  SplitPath(path, &directory, nullptr);
  return directory;
}

ustl::string GetFileName(const char *path) {
  ustl::string file;
  SplitPath(path, nullptr, &file);
  return file;
}

// Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty string.
ustl::string GetFileNameWithoutExtension(const char *path) {
  ustl::string file = GetFileName(path);
  const std::size_t dot = file.find_last_of('.');
  return dot == ustl::npos ? file : file.substr(0, dot);
}

// Searching the file name alone keeps a dotted folder out of it: "/x.d/run" has no extension. The
// result excludes the dot.
ustl::string GetExtension(const char *path) {
  const ustl::string file = GetFileName(path);
  const std::size_t dot = file.find_last_of('.');
  return dot == ustl::npos ? ustl::string() : file.substr(dot + 1);
}

bool HasExtension(const char *path) {
  const ustl::string text(orEmpty(path));
  // The dot must be the last special character, so "/x.d/run" is false because "/" comes later.
  // "run." is true although GetExtension returns nothing for it.
  const std::size_t at = lastSpecial(text);
  return at != ustl::npos && text[at] == '.';
}

// The extension may come with or without its dot: "a/b.txt" with "bin" or ".bin" gives "a/b.bin".
// Null or empty just removes the old one.
ustl::string ChangeExtension(const char *path, const char *extension) {
  ustl::string text(orEmpty(path));
  const std::size_t at = lastSpecial(text);
  if (at != ustl::npos && text[at] == '.') text = text.substr(0, at);
  if (extension != nullptr && *extension != '\0') {
    text += ".";
    text += extension[0] == '.' ? extension + 1 : extension;
  }
  return text;
}

ustl::string Combine(int count, const char *const *parts) {
  ustl::string result;
  for (int i = 0; i < count && parts != nullptr; ++i) {
    const char *part = parts[i];
    if (part == nullptr || *part == '\0') continue;
    if (IsRooted(part)) {
      result = part;  // a rooted part drops everything before it
      continue;
    }
    if (!result.empty()) {
      const char last = result.back();
      // A part that already ends in a separator gets no second one: "/a/" and "b" give "/a/b", and
      // "x:" and "b" give "x:b".
      if (last != '/' && last != ':' && last != '\\') result += "/";
    }
    result += part;
  }
  return result;
}

ustl::string Combine(const char *first, const char *second) {
  const char *parts[] = {first, second};
  return Combine(2, parts);
}

ustl::string GetFullPath(const char *path) {
  if (IsAbsolute(path)) return ustl::string(path);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return ustl::string(orEmpty(path));
  return Combine(cwd, path);
}

// Works on text alone, so links are not resolved: "/a/./b/../c" becomes "/a/c", and ".." at the
// root is dropped.
ustl::string Normalize(const char *path) {
  const ustl::string full = GetFullPath(path);
  const bool rooted = !full.empty() && full[0] == '/';
  ustl::vector<ustl::string> segments;
  std::size_t start = 0;
  // With "<=" the pass at the very end yields an empty segment, which is skipped; end + 1 then
  // stops the loop.
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == ustl::npos) end = full.size();
    const ustl::string segment = full.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  ustl::string result = rooted ? ustl::string("/") : ustl::string();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += "/";
    result += segments[i];
  }
  return result;
}

// A rooted name is returned unchanged, because Combine drops the folder before it.
ustl::string FileInApplicationDirectory(const char *name) {
  return Combine(System::GetApplicationDirectory().c_str(), name);
}

}  // namespace Path
}  // namespace qorvasrv
