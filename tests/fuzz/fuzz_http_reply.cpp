// libFuzzer target for the REST client's HTTP reply parser: any bytes must
// either parse into a consistent reply or be refused, never crash, hang or
// read outside the input. An accepted reply is also written back out as
// request text, so the header list and the text writer see every shape the
// parser lets through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qorvasrv/HTTP.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  qorvasrv::HttpResponse response;
  const qorvasrv::HttpReplyFault fault = qorvasrv::ParseHttpResponse(data, size, response);
  if (fault != qorvasrv::HttpReplyFault::None) {
    // A refused reply leaves nothing behind.
    if (response.statusCode != 0 || !response.headers.empty() || !response.body.empty()) std::abort();
    return 0;
  }
  if (response.statusCode < 100 || response.statusCode > 999 || response.headers.empty() ||
      response.headers.size() > qorvasrv::kHttpMaxHeaderCount || response.body.size() > size)
    std::abort();

  qorvasrv::HttpRequest request;
  request.method = "get";
  request.path = "/redfish/v1/";
  request.headers.MergeHeaders(response.headers);
  request.body = response.body;
  ustl::memblock text;
  qorvasrv::CreateHttpRequest(request, text);
  const std::size_t expected =
      3 + 1 + request.path.size() + 11 + request.headers.GetHeaderLinesLength() + 2 + request.body.size();
  if (text.size() != expected) std::abort();
  return 0;
}
