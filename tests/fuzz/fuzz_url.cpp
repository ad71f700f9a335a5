// libFuzzer target for the URL parser: any text is either refused with every
// part left empty, or accepted into parts whose text form parses back to the
// same parts (and the same text). The request path and percent encoding see
// every shape the parser lets through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorvasrv/URL.h"

namespace {

bool sameParts(const qorvasrv::URL &a, const qorvasrv::URL &b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

bool isEmpty(const qorvasrv::URL &url) {
  return sameParts(url, qorvasrv::URL());
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The parser takes C text: the input up to its first NUL.
  const std::string text(reinterpret_cast<const char *>(data), size);
  qorvasrv::URL url;
  url.host = "left over";
  if (!url.Parse(text.c_str())) {
    check(isEmpty(url));
    return 0;
  }
  check(url.port >= 0 && url.port <= 65535);
  check(url.host.find('@') == ustl::npos);
  check(url.query.empty() || url.query[0] == '?');
  check(url.fragment.empty() || url.fragment[0] == '#');
  check(!url.GetRequestPath().empty());
  check(qorvasrv::URL::NeedsEncoding(url.path.c_str()) ==
        (qorvasrv::URL::Encode(url.path.c_str()) != url.path));

  const ustl::string written = url.ToString();
  if (written.empty()) return 0;
  qorvasrv::URL again;
  check(again.Parse(written.c_str()));
  check(sameParts(again, url));
  check(again.ToString() == written);
  return 0;
}
