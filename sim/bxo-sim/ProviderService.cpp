/*
 * Answers the REST requests that concern external providers. route() chooses the path: requests at
 * the providers collection register, delete or read descriptions, gzip uploads are unpacked and
 * stored, and the rest goes to providedResource(), where an empty optional leaves the request to
 * m_rest. What is served follows from the descriptions in the store, which listings() reads anew
 * for each decision, so no second list has to be kept in step. Deleting a provider takes the
 * listings first, then changes the store, then lets dropUnlisted() compare the two states.
 */
#include "ProviderService.h"

#include <zlib.h>

#include <algorithm>

#include "JsonText.h"

namespace bxosim {
namespace {

constexpr const char *kProviders = "/redfish/v1/Providers/";
constexpr const char *kProviderHeader = "X-DRAL-RIS-PROVIDER-ID";
// Where the program's and the infrastructure manager's data sets live; a
// resource there that no provider lists is missing.
constexpr const char *kProviderSpace[] = {
    "/redfish/v1/systems/1/qorvavantis", "/redfish/v1/systems/1/qorvaserversettings",
    "/rest/v1/systems/1/qorvavantis", "/rest/v1/systems/1/qorvaserversettings"};
constexpr const char *kUploadStores[] = {"/redfish/v1/registrystore", "/redfish/v1/schemastore",
                                         "/rest/v1/registrystore", "/rest/v1/schemastore"};
constexpr const char *kInfraManagerId = "QORVATOLLIS-PROVIDER";
constexpr const char *kInfraManagerHref = "/redfish/v1/systems/1/qorvaserversettings/";
constexpr const char *kInfraManagerType = "#QorvaServerSettings.v1_0_0.QorvaServerSettings";
// An upload unpacks to at most this much; the controller's stores are small.
constexpr std::size_t kMaxUnpacked = 64u * 1024u * 1024u;

// Both arguments must be results of keyOf(), as the comparison is exact. The '/' test keeps
// siblings apart: "/a/bc" starts with "/a/b" but is not below it.
bool atOrBelow(const std::string &key, const std::string &baseKey) {
  return key == baseKey || (key.size() > baseKey.size() && key.compare(0, baseKey.size(), baseKey) == 0 &&
                            key[baseKey.size()] == '/');
}

template <std::size_t N>
bool atOrBelowAny(const std::string &key, const char *const (&bases)[N]) {
  return std::any_of(std::begin(bases), std::end(bases),
                     [&key](const char *base) { return atOrBelow(key, ResourceStore::keyOf(base)); });
}

// The id becomes one path segment under kProviders. A '/' would nest the document deeper, where
// listings() does not look, and keyOf() would cut the key at a '?'. The unsigned char parameter
// keeps isalnum defined for bytes above 127.
bool isProviderId(const std::string &id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

std::optional<std::string> textMember(const std::vector<json::Member> &members, const std::string &name) {
  const auto value = json::memberValue(members, name);
  return value ? json::stringValue(*value) : std::nullopt;
}

// The bytes of a gzip stream; none when they are not one whole stream or unpack too large.
std::optional<std::string> gunzip(const std::string &packed) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib accept a gzip header and trailer only, so a raw or
  // zlib-wrapped deflate stream fails.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  // The limit is tested once per 16384-byte block, so `out` passes 64 MiB by one block at most
  // before the loop stops and the result is refused.
  while (result == Z_OK && out.size() <= kMaxUnpacked) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ended early
  }
  // Input left over after the end of the stream also refuses the upload, so two gzip members
  // joined into one file do not pass.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && out.size() <= kMaxUnpacked;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

ProviderService::ProviderService(RestService &rest) : m_rest(rest), m_collections(rest.store()) {}

void ProviderService::install(Control &control) {
  m_collections.add(kProviders,
                    "{\"@odata.id\":\"/redfish/v1/Providers/\",\"Members@odata.count\":0,\"Members\":[]}");
  // Both lambdas keep `this`, so the service must stay in place for as long as m_rest and the
  // control can call them.
  m_rest.addRouteHook([this](const HttpRequestText &request) { return route(request); });
  control.addVerb("infra-manager",
                  [this](const std::vector<std::string> &words) { return infraManager(words); });
}

// Descriptions without a `Resources` array and entries without a usable href are skipped, so one
// of them does not hide what the others list. A missing Type becomes "", which providedResource()
// takes as "add no type".
std::vector<ProviderService::Listing> ProviderService::listings() const {
  std::vector<Listing> result;
  for (const Resource &provider : m_rest.store().children(kProviders)) {
    const auto members = json::objectMembers(provider.document);
    const auto resources = members ? json::memberValue(*members, "Resources") : std::nullopt;
    const auto entries = resources ? json::arrayElements(*resources) : std::nullopt;
    if (!entries) continue;
    for (const std::string &entry : *entries) {
      const auto fields = json::objectMembers(entry);
      const auto href = fields ? textMember(*fields, "href") : std::nullopt;
      if (!href || href->empty()) continue;
      result.push_back(Listing{ResourceStore::keyOf(*href), *href, textMember(*fields, "Type").value_or("")});
    }
  }
  return result;
}

std::optional<HttpReplyText> ProviderService::route(const HttpRequestText &request) {
  const std::string key = ResourceStore::keyOf(request.path);
  const std::string providersKey = ResourceStore::keyOf(kProviders);
  if (atOrBelow(key, providersKey)) {
    if (request.method == "POST" && key == providersKey && request.hasHeader(kProviderHeader))
      return registerProvider(request, request.header(kProviderHeader));
    if (request.method == "DELETE") {
      // Has to be read before the delete: afterwards the description that named the resources is
      // gone, and nothing would tell which ones to drop.
      const std::vector<Listing> before = listings();
      HttpReplyText reply = m_rest.storeReply(request);
      if (reply.status == 204) dropUnlisted(before);
      return reply;
    }
    return m_collections.serve(request);
  }
  if (request.method == "PUT" && equalsIgnoreCase(request.header("Content-Encoding"), "gzip") &&
      atOrBelowAny(key, kUploadStores))
    return gzipUpload(request);
  return providedResource(request);
}

HttpReplyText ProviderService::registerProvider(const HttpRequestText &request,
                                                const std::string &providerId) {
  auto members = json::objectMembers(request.body);
  if (!members)
    return RestService::errorText(400, "MalformedJSON", "The provider description is not a JSON object");
  if (!isProviderId(providerId))
    return RestService::errorText(400, "PropertyValueFormatError",
                                  "The provider id " + providerId + " is not a valid resource name");
  const std::string path = std::string(kProviders) + providerId + "/";
  ResourceStore &store = m_rest.store();
  // Asked before put(), which creates the document and would make a first registration look like a
  // replacement.
  const bool replaced = store.get(path).has_value();
  json::setMember(*members, "@odata.id", json::quote(path));
  HttpReplyText reply =
      RestService::documentText(replaced ? 200 : 201, store.put(path, json::objectText(*members)));
  if (!replaced) reply.headers.emplace_back("Location", path);
  return reply;
}

std::optional<HttpReplyText> ProviderService::providedResource(const HttpRequestText &request) {
  const std::string key = ResourceStore::keyOf(request.path);
  const Listing *listing = nullptr;
  // `listing` points into this vector, so it must outlive the loop. The longest matching key wins:
  // with /a and /a/b listed, a request for /a/b/c falls under /a/b and takes its type from there.
  const std::vector<Listing> all = listings();
  for (const Listing &candidate : all)
    if (atOrBelow(key, candidate.key) && (!listing || candidate.key.size() > listing->key.size()))
      listing = &candidate;
  if (!listing) {
    // Outside the provider space an unlisted path is none of this service's business; inside it
    // the missing listing itself is the error, even if a document is still stored there.
    if (!atOrBelowAny(key, kProviderSpace)) return std::nullopt;
    return RestService::errorText(404, "ResourceMissingAtURI", "No provider serves " + request.path);
  }
  if (request.method == "GET" || request.method == "HEAD") {
    // get() finds a document at this very path only, so a listed path that merely has documents
    // below it answers 204 as well.
    if (m_rest.store().get(request.path)) return std::nullopt;
    HttpReplyText empty;
    empty.status = 204;  // provided, never written
    return empty;
  }
  if (request.header(kProviderHeader).empty())
    return RestService::errorText(
        400, "HeaderMissing",
        std::string("Writes to a provider's resources need the ") + kProviderHeader + " header");
  // Only a PUT under a typed listing has its body changed. Other writes, bodies that are not JSON
  // objects and bodies that bring their own "@odata.type" go on as they came.
  if (request.method != "PUT" || listing->type.empty()) return std::nullopt;
  auto members = json::objectMembers(request.body);
  if (!members || json::memberValue(*members, "@odata.type")) return std::nullopt;
  // A data set below the listed resource is typed after it and its own path.
  std::string type = listing->type;
  // With the listing /x of type "#T" and a PUT to /x/Disks/1, `relative` is "disks/1" and the type
  // becomes "#T.disks.1"; the added part is lower case because it is cut from the key. The + 1
  // skips the '/' between them.
  if (key.size() > listing->key.size()) {
    std::string relative = key.substr(listing->key.size() + 1);
    std::replace(relative.begin(), relative.end(), '/', '.');
    type += "." + relative;
  }
  members->push_back({"@odata.type", json::quote(type)});
  HttpRequestText typed = request;
  typed.body = json::objectText(*members);
  return m_rest.storeReply(typed);
}

HttpReplyText ProviderService::gzipUpload(const HttpRequestText &request) {
  const std::optional<std::string> text = gunzip(request.body);
  if (!text)
    return RestService::errorText(415, "UnsupportedMediaType", "The upload is not one whole gzip file");
  if (!json::objectMembers(*text))
    return RestService::errorText(415, "UnsupportedMediaType", "The unpacked upload is not a JSON object");
  HttpRequestText unpacked = request;
  unpacked.body = *text;
  auto &headers = unpacked.headers;
  // Content-Encoding and Content-Length describe the packed body and would be false for the
  // unpacked text; Content-Type goes too, as it may name the gzip form.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [](const auto &header) {
                                 return equalsIgnoreCase(header.first, "Content-Encoding") ||
                                        equalsIgnoreCase(header.first, "Content-Type") ||
                                        equalsIgnoreCase(header.first, "Content-Length");
                               }),
                headers.end());
  return m_rest.storeReply(unpacked);
}

// Call it after the store has changed, with the listings from before. A resource stays when
// another provider lists it or a path above it: if /x/y loses its own entry while /x is still
// listed, /x/y is kept. Otherwise remove() takes the document and all below it.
void ProviderService::dropUnlisted(const std::vector<Listing> &before) {
  const std::vector<Listing> after = listings();
  for (const Listing &gone : before) {
    const bool stillListed = std::any_of(after.begin(), after.end(), [&gone](const Listing &listed) {
      return atOrBelow(gone.key, listed.key);
    });
    if (!stillListed) m_rest.store().remove(gone.href);
  }
}

std::string ProviderService::infraManager(const std::vector<std::string> &words) {
  // Any other number of words leaves `mode` empty, which the next line answers with the usage
  // text.
  const std::string mode = words.size() == 1 ? words[0] : std::string();
  if (mode != "on" && mode != "off") return "error usage: infra-manager on|off";
  const std::string path = std::string(kProviders) + kInfraManagerId + "/";
  // Runs as one exclusive() step because "off" is a sequence: the listings before, the removal and
  // the drop must all refer to the same state of the store.
  m_rest.exclusive([&]() {
    ResourceStore &store = m_rest.store();
    if (mode == "on") {
      seedDocument(
          store, path,
          json::objectText({{"@odata.id", json::quote(path)},
                            {"Name", "\"QorvaTollis\""},
                            {"Resources", "[" +
                                              json::objectText({{"href", json::quote(kInfraManagerHref)},
                                                                {"Type", json::quote(kInfraManagerType)}}) +
                                              "]"}}));
      return;
    }
    const std::vector<Listing> before = listings();
    // Without a stored provider remove() returns false and no resource is touched; the verb still
    // answers "ok", so "off" can be repeated.
    if (store.remove(path)) dropUnlisted(before);
  });
  return "ok";
}

}  // namespace bxosim
