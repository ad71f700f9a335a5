// HTTP text of the REST client without a controller: the header list rules,
// the request text, and the reply parser with a table of malformed replies,
// each refused with its reason and nothing left behind in the response.
#include <gtest/gtest.h>

#include <string>

#include "MalformedHttpReplies.h"
#include "qorvasrv/HTTP.h"

using qorvasrv::HttpHeaders;
using qorvasrv::HttpReplyFault;
using qorvasrv::HttpResponse;
using vantis::test::malformedReplies;
using vantis::test::MalformedReply;

namespace {

HttpReplyFault parse(const std::string &text, HttpResponse &response) {
  return qorvasrv::ParseHttpResponse(text.data(), text.size(), response);
}

std::string requestText(const qorvasrv::HttpRequest &request) {
  ustl::memblock text;
  qorvasrv::CreateHttpRequest(request, text);
  return std::string(text.begin(), text.end());
}

}  // namespace

TEST(HttpHeadersTest, AddHeaderReplacesInPlaceExceptForRepeatableNames) {
  HttpHeaders headers;
  headers.AddHeader("Content-Type", "text/plain", false);
  headers.AddHeader("Accept", "  */*", false);
  headers.AddHeader("content-type", "application/json", true);
  headers.AddHeader("CONTENT-TYPE", "ignored", false);
  headers.AddHeader("Set-Cookie", "a=1", true);
  headers.AddHeader("set-cookie", "b=2", true);
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0].first, "Content-Type");  // position and spelling kept
  EXPECT_EQ(headers[0].second, "application/json");
  EXPECT_EQ(headers[1].second, "*/*");  // leading blanks skipped
  EXPECT_EQ(headers[2].second, "a=1");
  EXPECT_EQ(headers[3].second, "b=2");
  EXPECT_EQ(headers.GetHeader("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.GetHeader("Missing"), "");
  // Same length is part of the match: a prefix is another name.
  EXPECT_EQ(headers.find_first("Content"), nullptr);

  ustl::string text;
  headers.GetHeaderLines(text);
  EXPECT_EQ(text.std(),
            "Content-Type: application/json\r\nAccept: */*\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n");
  EXPECT_EQ(headers.GetHeaderLinesLength(), text.size());

  HttpHeaders merged;
  merged.AddHeader("Accept", "text/html", false);
  merged.MergeHeaders(headers);
  EXPECT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged.GetHeader("Accept"), "*/*");
}

TEST(HttpHeadersTest, AppendDropsLeadingWhiteSpaceOnly) {
  HttpHeaders headers;
  headers.append(" \tName", "\r\n value \t");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "Name");
  EXPECT_EQ(headers[0].second, "value \t");
}

TEST(HttpRequestTextTest, MethodUpperCasedHeadersInOrderBodyUnchanged) {
  qorvasrv::HttpRequest request;
  request.method = "patch";
  request.path = "/redfish/v1/Systems/1/?$expand=.";
  request.headers.AddHeader("A", "1", false);
  request.headers.AddHeader("B", "2", false);
  request.body = std::string("x\0y\n", 4);
  EXPECT_EQ(requestText(request),
            "PATCH /redfish/v1/Systems/1/?$expand=. HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n" + request.body);
}

TEST(HttpReplyParserTest, WellFormedRepliesParse) {
  HttpResponse response;
  ASSERT_EQ(
      parse("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", response),
      HttpReplyFault::None);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.statusText, "OK");
  EXPECT_EQ(response.headers.GetHeader("content-length"), "2");
  EXPECT_EQ(response.body, "{}");

  // LF alone and CR alone end lines like CR LF; values keep trailing blanks.
  ASSERT_EQ(parse("HTTP/1.1 201 Created\nETag: W/\"3\"  \rX: y\n\nbody bytes", response),
            HttpReplyFault::None);
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.headers.GetHeader("ETag"), "W/\"3\"  ");
  EXPECT_EQ(response.headers.GetHeader("X"), "y");
  EXPECT_EQ(response.body, "body bytes");  // no Content-Length: every byte after the empty line

  // A status line without a reason, headers up to the end of the data.
  ASSERT_EQ(parse("HTTP/1.1 204\r\nOData-Version: 4.0", response), HttpReplyFault::None);
  EXPECT_EQ(response.statusCode, 204);
  EXPECT_EQ(response.statusText, "");
  EXPECT_TRUE(response.body.empty());

  // Binary bodies and repeated equal lengths are fine; bodiless statuses
  // may announce a length they do not carry.
  const std::string binary =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n" + std::string("\0\xff\n", 3);
  ASSERT_EQ(parse(binary, response), HttpReplyFault::None);
  EXPECT_EQ(response.body, std::string("\0\xff\n", 3));
  EXPECT_EQ(parse("HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", response), HttpReplyFault::None);
}

TEST(HttpReplyParserTest, MalformedRepliesAreRefusedWithTheirReason) {
  for (const MalformedReply &reply : malformedReplies()) {
    HttpResponse response;
    response.statusCode = 999;
    response.body = "stale";
    EXPECT_EQ(parse(reply.text, response), reply.fault) << reply.name;
    EXPECT_EQ(response.statusCode, 0) << reply.name;
    EXPECT_TRUE(response.headers.empty() && response.body.empty() && response.statusText.empty())
        << reply.name;
    EXPECT_STRNE(qorvasrv::DescribeHttpReplyFault(reply.fault), "unknown fault");
  }
}

TEST(HttpReplyParserTest, NullDataIsAnEmptyReply) {
  HttpResponse response;
  EXPECT_EQ(qorvasrv::ParseHttpResponse(nullptr, 100, response), HttpReplyFault::NotHttp11);
}
