#pragma once
// The REST service's resources: JSON documents by path, each with an ETag
// that changes on every write. Paths match without regard to case, with the
// trailing '/' optional; a document keeps the spelling of the path it was
// first written under (for its "@odata.id" in collections). A path with
// documents below it and none of its own reads as a collection.
//
// The store is kept in one file (STATE/rest/resources.json), rewritten
// whole after every change, so that a restart keeps it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bxosim {

struct Resource {
  std::string path;  // as first written, with a trailing '/'
  std::string document;
  std::uint64_t etag = 0;
  std::string etagText() const { return "W/\"" + std::to_string(etag) + "\""; }
};

class ResourceStore {
 public:
  explicit ResourceStore(std::string file) : m_file(std::move(file)) {}
  // Loads the file when it exists; false with a message when it is unreadable.
  bool open(std::string &error);

  // The key of a path: lower case, no query, no trailing '/'.
  static std::string keyOf(const std::string &path);

  std::optional<Resource> get(const std::string &path) const;
  // The documents directly below the path, in the order of their paths.
  std::vector<Resource> children(const std::string &path) const;
  // Creates or replaces the document; the new state.
  Resource put(const std::string &path, const std::string &document);
  // Removes the document and everything below it; false when nothing was there.
  bool remove(const std::string &path);
  // A free numeric child name below the path ("1", "2", ...).
  std::string freeChildName(const std::string &path) const;
  void clear();

 private:
  bool save() const;  // the caller holds the lock

  std::string m_file;
  mutable std::mutex m_mutex;
  std::map<std::string, Resource> m_resources;
  std::uint64_t m_etagCounter = 0;
};

}  // namespace bxosim
