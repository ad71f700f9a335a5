/*
 * Each call builds a fresh vector whose entries pair a readable label and raw reply bytes with the
 * single fault expected for them. Short cases are written as literals, while the oversize ones are
 * assembled at run time, partly from the parser's own limit constants so that they follow a change
 * of those limits. The entries share no state, so a test may walk them in any order.
 */
#pragma once
// Malformed HTTP reply texts with the reason the REST client's parser gives
// for each: the parser's own test checks the reasons, and the client test
// has the simulated controller send every one of them as its reply.

#include <string>
#include <vector>

#include "qorvasrv/HTTP.h"

namespace vantis::test {

using qorvasrv::HttpReplyFault;

// Filled by position in malformedReplies(), so the order of the three members matters: swapping or
// inserting one breaks or shifts every entry.
struct MalformedReply {
  const char *name;
  std::string text;
  // Holds one value only. A text with two defects would tie the case to the order of the parser's
  // checks.
  HttpReplyFault fault;
};

inline std::vector<MalformedReply> malformedReplies() {
  // The body cases turn on the declared length against the bytes present: a length of 10 with the
  // 5 bytes {"a": is truncated, while a length of 1 with the 2 bytes {} is excess.
  return {
      {"empty", "", HttpReplyFault::NotHttp11},
      {"version 1.0", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", HttpReplyFault::NotHttp11},
      {"lower-case version", "http/1.1 200 OK\r\nA: b\r\n\r\n", HttpReplyFault::NotHttp11},
      {"no blank after version", "HTTP/1.1200 OK\r\nA: b\r\n\r\n", HttpReplyFault::NotHttp11},
      {"status line only a prefix", "HTTP/1.", HttpReplyFault::NotHttp11},
      {"two-digit status", "HTTP/1.1 20 OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"status below 100", "HTTP/1.1 099 OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"letters in status", "HTTP/1.1 2x0 OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"signed status", "HTTP/1.1 +20 OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"status glued to reason", "HTTP/1.1 200OK\r\nA: b\r\n\r\n", HttpReplyFault::BadStatusCode},
      {"no headers", "HTTP/1.1 200 OK\r\n\r\n{}", HttpReplyFault::NoHeaders},
      {"status line alone", "HTTP/1.1 200 OK", HttpReplyFault::NoHeaders},
      {"header without colon", "HTTP/1.1 200 OK\r\nContent-Type application/json\r\n\r\n",
       HttpReplyFault::HeaderWithoutColon},
      {"empty header name", "HTTP/1.1 200 OK\r\n: value\r\n\r\n", HttpReplyFault::BadHeaderName},
      {"blank inside header name", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n{}",
       HttpReplyFault::BadHeaderName},
      {"folded header line", "HTTP/1.1 200 OK\r\nA: b\r\n c: d\r\n\r\n", HttpReplyFault::BadHeaderName},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HttpReplyFault::BadContentLength},
      {"hex length", "HTTP/1.1 200 OK\r\nContent-Length: 0x2\r\n\r\n{}", HttpReplyFault::BadContentLength},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", HttpReplyFault::BadContentLength},
      {"length with trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 2 2\r\n\r\n{}",
       HttpReplyFault::BadContentLength},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n{}",
       HttpReplyFault::BadContentLength},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       HttpReplyFault::ConflictingLengths},
      {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       HttpReplyFault::ConflictingLengths},
      {"truncated body",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\":", HttpReplyFault::TruncatedBody},
      {"body missing after headers", "HTTP/1.1 200 OK\r\nContent-Length: 2", HttpReplyFault::TruncatedBody},
      {"excess body", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n{}", HttpReplyFault::ExcessBody},
      {"oversize header line",
       "HTTP/1.1 200 OK\r\nA: " + std::string(qorvasrv::kHttpMaxHeaderLine, 'x') + "\r\n\r\n",
       HttpReplyFault::OversizeHeaders},
      {"oversize status line",
       "HTTP/1.1 200 " + std::string(qorvasrv::kHttpMaxHeaderLine, 'x') + "\r\nA: b\r\n\r\n",
       HttpReplyFault::OversizeHeaders},
      {"too many headers",
       [] {
         // A lambda called on the spot lets a loop build the text inside the initializer list.
         std::string text = "HTTP/1.1 200 OK\r\n";
         // The <= is deliberate: it writes one header more than the limit. With a limit of 3, i
         // runs from 0 to 3 and gives H0 to H3, four headers. The lines stay short so that their
         // number is what stands out.
         for (std::size_t i = 0; i <= qorvasrv::kHttpMaxHeaderCount; ++i)
           text += "H" + std::to_string(i) + ": v\r\n";
         return text + "\r\n";
       }(),
       HttpReplyFault::OversizeHeaders},
      {"oversize header block",
       [] {
         std::string text = "HTTP/1.1 200 OK\r\n";
         // Twenty lines of 4006 or 4007 bytes make a block of about 80 kB. Both numbers are fixed
         // here rather than taken from the limit constants, so check this case when a limit
         // changes: the fault is the same for each size limit and does not show which one was hit.
         for (int i = 0; i < 20; ++i)
           text += "H" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n";
         return text + "\r\n";
       }(),
       HttpReplyFault::OversizeHeaders},
  };
}

}  // namespace vantis::test
