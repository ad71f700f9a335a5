#pragma once
// What the start-up could not finish because a folder was full (the store
// with the stored credentials' record, the data-set files made from their
// defaults) is done again by the service's automatic passes, so that
// freeing the space is enough.

class CJSONInterface;

namespace vantis::app {

void retryUnfinishedStartup(CJSONInterface &localStore);

}  // namespace vantis::app
