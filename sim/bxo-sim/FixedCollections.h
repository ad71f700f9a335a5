#pragma once
// Collections of the REST service that always exist, such as the update task
// queue: a GET answers the stored collection document (or its default, when a
// test removed it) with `Members` and `Members@odata.count` filled from the
// documents stored below it, by reference or whole with `$expand`. So the
// items are plain documents below the collection, written and read by the
// store's own PUT, PATCH and DELETE.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HttpText.h"
#include "ResourceStore.h"

namespace bxosim {

class FixedCollections {
 public:
  explicit FixedCollections(ResourceStore &store) : m_store(store) {}
  // Registers the collection and stores its document when none is stored.
  void add(const std::string &path, const std::string &defaultDocument);
  // The reply to a GET of one of the collections; none for anything else.
  std::optional<HttpReplyText> serve(const HttpRequestText &request) const;

 private:
  ResourceStore &m_store;
  std::vector<std::pair<std::string, std::string>> m_collections;  // key, default document
};

// Stores the document at the path unless one is stored there already.
void seedDocument(ResourceStore &store, const std::string &path, const std::string &document);

}  // namespace bxosim
