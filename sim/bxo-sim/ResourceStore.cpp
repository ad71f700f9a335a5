/*
 * Keeps JSON documents in a map under normalized paths and mirrors the map to one file. Public
 * calls turn their path into a key with keyOf(), take the mutex and work on the map; those that
 * change it call save() before they let go of the lock. open() fills the map from that file and
 * should run before the first write, which would otherwise replace the stored content.
 */
#include "ResourceStore.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "BlobStore.h"
#include "JsonText.h"

namespace bxosim {
namespace {

// Unlike keyOf() it keeps the case, for display: "/A/b?x" becomes "/A/b/".
std::string withSlash(const std::string &path) {
  const std::string bare = path.substr(0, path.find('?'));
  return !bare.empty() && bare.back() == '/' ? bare : bare + "/";
}

// For the parent "/a", "/a/b" passes, "/a/b/c" has a further '/' and "/ab" lacks the one after the
// parent. The size test asks for at least one character after that '/'.
bool isDirectChild(const std::string &parentKey, const std::string &key) {
  if (key.size() <= parentKey.size() + 1 || key.compare(0, parentKey.size(), parentKey) != 0 ||
      key[parentKey.size()] != '/')
    return false;
  return key.find('/', parentKey.size() + 1) == std::string::npos;
}

bool isBelow(const std::string &parentKey, const std::string &key) {
  return key.size() > parentKey.size() && key.compare(0, parentKey.size(), parentKey) == 0 &&
         key[parentKey.size()] == '/';
}

}  // namespace

std::string ResourceStore::keyOf(const std::string &path) {
  // The query is cut first, otherwise the '/' in "/Redfish/V1/?x=1" would not be at the end and
  // would stay; the key is "/redfish/v1". Both "/" and "" give the empty key.
  std::string key = path.substr(0, path.find('?'));
  while (!key.empty() && key.back() == '/') key.pop_back();
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

bool ResourceStore::open(std::string &error) {
  const auto slash = m_file.rfind('/');
  if (slash != std::string::npos && !makeDirectories(m_file.substr(0, slash))) {
    error = "cannot create the folder of " + m_file;
    return false;
  }
  std::string text;
  if (!readWholeFile(m_file, text)) return true;  // nothing stored yet
  const auto entries = json::objectMembers(text);
  if (!entries) {
    error = "the resource file " + m_file + " is not a JSON object";
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const json::Member &entry : *entries) {
    const auto fields = json::objectMembers(entry.value);
    const auto path = fields ? json::memberValue(*fields, "path") : std::nullopt;
    const auto etag = fields ? json::memberValue(*fields, "etag") : std::nullopt;
    const auto document = fields ? json::memberValue(*fields, "document") : std::nullopt;
    const auto pathText = path ? json::stringValue(*path) : std::nullopt;
    // The digit test comes before stoull, which would throw on text that does not start with a
    // number.
    if (!pathText || !etag || !document || etag->find_first_not_of("0123456789") != std::string::npos) {
      error = "the resource file " + m_file + " holds a broken entry " + entry.name;
      return false;
    }
    Resource resource{*pathText, *document, std::stoull(*etag)};
    // The counter resumes from the highest stored value: after loading ETags 3 and 7 the next
    // put() gives 8, so a restart does not hand out a stored tag again.
    m_etagCounter = std::max(m_etagCounter, resource.etag);
    m_resources[keyOf(*pathText)] = resource;
  }
  return true;
}

// Must not lock the mutex itself, since it is not recursive and the callers hold it. After a
// failed write the change stays in memory, and the next successful save() writes it out, as the
// whole map is written each time.
bool ResourceStore::save() const {
  std::vector<json::Member> entries;
  for (const auto &entry : m_resources) {
    const Resource &r = entry.second;
    // The document goes in as raw JSON, not as a quoted string, so it has to be valid JSON or the
    // file cannot be loaded again.
    const std::vector<json::Member> fields = {
        {"path", json::quote(r.path)}, {"etag", std::to_string(r.etag)}, {"document", r.document}};
    entries.push_back({entry.first, json::objectText(fields)});
  }
  if (writeFileAtomically(m_file, json::objectText(entries) + "\n")) return true;
  std::cerr << "bxo-sim: cannot write " << m_file << std::endl;
  return false;
}

std::optional<Resource> ResourceStore::get(const std::string &path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_resources.find(keyOf(path));
  if (found == m_resources.end()) return std::nullopt;
  return found->second;
}

std::vector<Resource> ResourceStore::children(const std::string &path) const {
  const std::string parent = keyOf(path);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Resource> result;
  for (const auto &entry : m_resources)
    if (isDirectChild(parent, entry.first)) result.push_back(entry.second);
  return result;
}

Resource ResourceStore::put(const std::string &path, const std::string &document) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Resource &resource = m_resources[keyOf(path)];
  // An empty path marks an entry that operator[] has just created; later writes under another
  // spelling leave the first one in place.
  if (resource.path.empty()) resource.path = withSlash(path);
  resource.document = document;
  resource.etag = ++m_etagCounter;
  save();
  return resource;
}

bool ResourceStore::remove(const std::string &path) {
  const std::string key = keyOf(path);
  std::lock_guard<std::mutex> lock(m_mutex);
  bool removed = m_resources.erase(key) > 0;
  // Scans the whole map because the documents below a path need not follow it directly: "/a-b"
  // sorts between "/a" and "/a/b", as '-' comes before '/'.
  for (auto it = m_resources.begin(); it != m_resources.end();) {
    if (!isBelow(key, it->first)) {
      ++it;
      continue;
    }
    it = m_resources.erase(it);
    removed = true;
  }
  if (removed) save();
  return removed;
}

std::string ResourceStore::freeChildName(const std::string &path) const {
  const std::string parent = keyOf(path);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Gaps are filled: with "1" and "3" taken the result is "2". The name is not reserved, so
  // callers must keep others from writing between this call and their put().
  for (unsigned long n = 1;; ++n) {
    const std::string name = std::to_string(n);
    if (m_resources.count(parent + "/" + name) == 0) return name;
  }
}

void ResourceStore::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_etagCounter is left alone, so documents written after a clear do not repeat ETags handed out
  // earlier in this run.
  m_resources.clear();
  save();
}

}  // namespace bxosim
