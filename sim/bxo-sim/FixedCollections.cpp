/*
 * Answers a GET on a registered path by building the member list anew for each request, so it
 * follows what the store holds at that moment. add() records the key and default text and seeds
 * the store; serve() then finds the key, picks the stored or default document and overwrites its
 * list and count. The store is held by reference and must outlive this object.
 */
#include "FixedCollections.h"

#include "JsonText.h"
#include "RestService.h"

namespace bxosim {

void seedDocument(ResourceStore &store, const std::string &path, const std::string &document) {
  if (!store.get(path)) store.put(path, document);
}

void FixedCollections::add(const std::string &path, const std::string &defaultDocument) {
  m_collections.emplace_back(ResourceStore::keyOf(path), defaultDocument);
  seedDocument(m_store, path, defaultDocument);
}

std::optional<HttpReplyText> FixedCollections::serve(const HttpRequestText &request) const {
  if (request.method != "GET") return std::nullopt;
  const std::string key = ResourceStore::keyOf(request.path);
  for (const auto &collection : m_collections) {
    if (collection.first != key) continue;
    const std::optional<Resource> stored = m_store.get(request.path);
    // Text that is not a JSON object gives a 500 here instead of falling through to nullopt, which
    // means "not one of these collections".
    auto members = json::objectMembers(stored ? stored->document : collection.second);
    if (!members) return RestService::errorText(500, "InternalError", "The collection document is broken");
    const bool expand = request.query.find("$expand=") != std::string::npos;
    std::string list;
    const std::vector<Resource> children = m_store.children(request.path);
    for (const Resource &child : children) {
      if (!list.empty()) list += ",";
      list += expand ? child.document : "{\"@odata.id\":" + json::quote(child.path) + "}";
    }
    // Replaces any count the document already had; two children give 2, none gives 0 and an empty
    // array.
    json::setMember(*members, "Members@odata.count", std::to_string(children.size()));
    json::setMember(*members, "Members", "[" + list + "]");
    Resource reply = stored.value_or(Resource{});
    reply.document = json::objectText(*members);
    return RestService::documentText(200, reply);
  }
  return std::nullopt;
}

}  // namespace bxosim
