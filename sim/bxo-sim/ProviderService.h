#pragma once
// The controller's external providers: a program registers itself by POST of
// its provider description to /redfish/v1/Providers/ with its provider-id
// header, one provider per header value (201 new, 200 replaced), and the
// controller then serves the resources that the description's `Resources`
// links name (`href`, with a `Type`). Such a resource exists only while a
// provider lists it (else 404), answers 204 while it was never written,
// takes writes only with the provider-id header (else 400), carries the
// `@odata.type` of its listing once written whole, and goes with its
// provider. The registry and schema stores take gzip uploads, unpacked and
// checked as JSON (415 otherwise).
//
// Control request:
//   infra-manager on|off     the infrastructure manager's provider (listing
//                            /redfish/v1/systems/1/qorvaserversettings/) is
//                            added, or removed with its resources

#include <optional>
#include <string>
#include <vector>

#include "Control.h"
#include "FixedCollections.h"
#include "RestService.h"

namespace bxosim {

class ProviderService {
 public:
  explicit ProviderService(RestService &rest);
  void install(Control &control);

 private:
  struct Listing {
    std::string key;  // of the href
    std::string href;
    std::string type;
  };
  // Every `Resources` entry with a text `href` of every stored provider.
  std::vector<Listing> listings() const;
  std::optional<HttpReplyText> route(const HttpRequestText &request);
  HttpReplyText registerProvider(const HttpRequestText &request, const std::string &providerId);
  std::optional<HttpReplyText> providedResource(const HttpRequestText &request);
  HttpReplyText gzipUpload(const HttpRequestText &request);
  // Removes the resources that were listed before and are listed no more.
  void dropUnlisted(const std::vector<Listing> &before);
  std::string infraManager(const std::vector<std::string> &words);

  RestService &m_rest;
  FixedCollections m_collections;
};

}  // namespace bxosim
