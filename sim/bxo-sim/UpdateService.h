#pragma once
// The controller's update service: the update task queue and the component
// repository, two collections that always exist. Their items are documents
// stored below them (a test seeds queue items with rest-put, and the host
// changes them with PATCH and removes them with DELETE); a GET of either
// collection lists them, whole with `$expand`.
//
// Control request:
//   component-add NAME HEX [JSONHEX]   the file NAME in the repository (for
//       downloads by 0x0129) and its record in the component repository:
//       `@odata.id`, `Filename`, `SizeBytes`, `ComponentUri`, then the
//       members of the JSON object given (which win) -> ok path=PATH
//   after-reads PATH N [JSONHEX]   once the N-th GET of PATH from now on is
//       answered, the JSON object is merged into the document (as a PATCH
//       merges), or the document is removed when none is given; as another
//       updater finishing or deleting an item while the host waits for it

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Control.h"
#include "FixedCollections.h"
#include "Repository.h"
#include "RestService.h"

namespace bxosim {

class UpdateService {
 public:
  UpdateService(RestService &rest, Repository &repository);
  void install(Control &control);

 private:
  // A change made to a document once it has been read a number of times.
  struct ReadRule {
    std::string path;
    int remaining = 1;
    std::optional<std::string> patch;  // none: remove the document
  };

  std::string componentAdd(const std::vector<std::string> &words);
  std::string afterReads(const std::vector<std::string> &words);
  // Serves a GET that a rule counts, then applies the rule when it is due.
  std::optional<HttpReplyText> countRead(const HttpRequestText &request);

  RestService &m_rest;
  Repository &m_repository;
  FixedCollections m_collections;
  std::map<std::string, ReadRule> m_readRules;  // by path key; used under the REST service's lock
};

}  // namespace bxosim
