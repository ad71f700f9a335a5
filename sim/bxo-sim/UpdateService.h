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
  std::string componentAdd(const std::vector<std::string> &words);

  RestService &m_rest;
  Repository &m_repository;
  FixedCollections m_collections;
};

}  // namespace bxosim
