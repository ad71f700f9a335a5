/*
 * Adds two fixed collections to the REST service and two control verbs that let a test change what
 * lies below them. component-add writes a repository file and then its record; after-reads stores
 * a rule that countRead, hooked into request handling, counts down on GETs and applies when due.
 * Both verbs do their work inside m_rest.exclusive, which keeps rules, files and documents in step
 * with requests being served.
 */
#include "UpdateService.h"

#include "JsonText.h"

namespace bxosim {
namespace {

constexpr const char *kTaskQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
constexpr const char *kComponents = "/redfish/v1/UpdateService/ComponentRepository/";
// Where the controller serves a component's file; its last segment is the file name.
constexpr const char *kComponentFiles = "/repository/";

}  // namespace

UpdateService::UpdateService(RestService &rest, Repository &repository)
    : m_rest(rest), m_repository(repository), m_collections(rest.store()) {}

// The hooks and verbs capture this, so the object must stay alive as long as the REST service and
// the control may call them.
void UpdateService::install(Control &control) {
  m_collections.add(kTaskQueue,
                    "{\"@odata.id\":\"/redfish/v1/UpdateService/UpdateTaskQueue/\",\"@odata.type\":"
                    "\"#UpdateTaskQueueCollection.UpdateTaskQueueCollection\",\"Name\":\"Update Task Queue\","
                    "\"Members@odata.count\":0,\"Members\":[]}");
  m_collections.add(kComponents,
                    "{\"@odata.id\":\"/redfish/v1/UpdateService/ComponentRepository/\",\"@odata.type\":"
                    "\"#ComponentCollection.ComponentCollection\",\"Name\":\"Component Repository\","
                    "\"Members@odata.count\":0,\"Members\":[]}");
  m_rest.addRouteHook([this](const HttpRequestText &request) { return m_collections.serve(request); });
  m_rest.addRouteHook([this](const HttpRequestText &request) { return countRead(request); });
  control.addVerb("component-add",
                  [this](const std::vector<std::string> &words) { return componentAdd(words); });
  control.addVerb("after-reads", [this](const std::vector<std::string> &words) { return afterReads(words); });
}

std::string UpdateService::afterReads(const std::vector<std::string> &words) {
  // Each parse runs only if the one before succeeded, so words[1] is not touched when the word
  // count is wrong.
  const auto path = words.size() == 2 || words.size() == 3 ? percentDecode(words[0]) : std::nullopt;
  const auto count = path ? parseNumber(words[1]) : std::nullopt;
  if (!path || path->empty() || !count || *count == 0 || *count > 1000000)
    return "error usage: after-reads PATH N [JSONHEX]";
  ReadRule rule{*path, static_cast<int>(*count), std::nullopt};
  if (words.size() == 3) {
    const auto bytes = fromHex(words[2]);
    const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    if (!bytes || !json::objectMembers(text)) return "error the change is not a JSON object";
    rule.patch = text;
  }
  // Rules are stored under keyOf(path), the same key countRead looks up. A second rule for a path
  // replaces the first and starts its count afresh.
  m_rest.exclusive([&]() { m_readRules[ResourceStore::keyOf(*path)] = rule; });
  return "ok";
}

std::optional<HttpReplyText> UpdateService::countRead(const HttpRequestText &request) {
  if (request.method != "GET") return std::nullopt;
  const auto found = m_readRules.find(ResourceStore::keyOf(request.path));
  // The count drops as part of this test. With N = 3 the first two GETs leave 2 and 1 and are
  // passed over; the third reaches 0 and goes on.
  if (found == m_readRules.end() || --found->second.remaining > 0) return std::nullopt;
  // Copied because the erase destroys the map's rule, which is still needed below.
  const ReadRule rule = found->second;
  m_readRules.erase(found);
  // The reply is built before the change, so the N-th reader still sees the old document and the
  // next one sees the result.
  HttpReplyText reply = m_rest.storeReply(request);
  ResourceStore &store = m_rest.store();
  const std::optional<Resource> existing = store.get(rule.path);
  if (!rule.patch)
    store.remove(rule.path);
  else if (existing)
    store.put(rule.path, json::merged(existing->document, *rule.patch));
  return reply;
}

std::string UpdateService::componentAdd(const std::vector<std::string> &words) {
  const auto name = words.size() == 2 || words.size() == 3 ? percentDecode(words[0]) : std::nullopt;
  const auto bytes = name ? fromHex(words[1]) : std::nullopt;
  if (!name || !bytes) return "error usage: component-add NAME HEX [JSONHEX]";
  // The name must equal its own file name part, as it becomes both a repository file and the end
  // of a URI.
  if (Repository::fileNameOf(*name) != *name) return "error invalid component file name";
  std::vector<json::Member> given;
  if (words.size() == 3) {
    const auto text = fromHex(words[2]);
    const auto members = text ? json::objectMembers(std::string(text->begin(), text->end())) : std::nullopt;
    if (!members) return "error the component members are not a JSON object";
    given = *members;
  }
  std::string result;
  m_rest.exclusive([&]() {
    // The file comes first: if it cannot be written, no record is left pointing to it.
    if (!m_repository.put(*name, *bytes)) {
      result = "error cannot write the repository file";
      return;
    }
    ResourceStore &store = m_rest.store();
    // The free name is picked and used within one exclusive section, so two adds cannot get the
    // same one.
    const std::string path = std::string(kComponents) + store.freeChildName(kComponents) + "/";
    std::vector<json::Member> record = {{"@odata.id", json::quote(path)},
                                        {"Filename", json::quote(*name)},
                                        {"SizeBytes", std::to_string(bytes->size())},
                                        {"ComponentUri", json::quote(kComponentFiles + *name)}};
    // Given members may replace even "@odata.id", but the record is still stored at, and reported
    // as, the path chosen above.
    for (const json::Member &member : given) json::setMember(record, member.name, member.value);
    store.put(path, json::objectText(record));
    result = "ok path=" + percentEncode(path);
  });
  return result;
}

}  // namespace bxosim
