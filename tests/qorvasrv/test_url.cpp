// URL parsing, its text form, request paths, percent encoding and the
// numeric address tests.

#include <gtest/gtest.h>

#include "qorvasrv/URL.h"

namespace {

using qorvasrv::URL;

struct ParseCase {
  const char *text;
  bool accepted;
  const char *scheme, *username, *password, *host;
  int port;
  const char *path, *query, *fragment;
};

const ParseCase kParseCases[] = {
    {"https://admin:s3cret@bxo.example:8443/redfish/v1/?$expand=.#top", true, "https", "admin", "s3cret",
     "bxo.example", 8443, "/redfish/v1/", "?$expand=.", "#top"},
    {"host:443/p", true, "", "", "", "host", 443, "/p", "", ""},
    {"host:0/p", false, "", "", "", "", 0, "", "", ""},
    {"host:65536/p", false, "", "", "", "", 0, "", "", ""},
    {"host:65535", true, "", "", "", "host", 65535, "", "", ""},
    {"host:000443/p", true, "", "", "", "host", 443, "/p", "", ""},
    {"host:0000000000065536/p", false, "", "", "", "", 0, "", "", ""},
    {"host:44x/p", false, "", "", "", "", 0, "", "", ""},
    {":x", false, "", "", "", "", 0, "", "", ""},
    {"https://10.0.0.2", true, "https", "", "", "10.0.0.2", 0, "", "", ""},
    {"http://user@h/", true, "http", "user", "", "h", 0, "/", "", ""},
    {"https://[fe80::1]:8443/x", true, "https", "", "", "[fe80::1]", 8443, "/x", "", ""},
    {"//h/p?a=1", true, "", "", "", "h", 0, "/p", "?a=1", ""},
    {"/redfish/v1/Systems/1", true, "", "", "", "", 0, "/redfish/v1/Systems/1", "", ""},
    {"https://h/p#frag?notquery", true, "https", "", "", "h", 0, "/p", "", "#frag?notquery"},
    {"https://h:/p", false, "", "", "", "", 0, "", "", ""},
    {"pask:", true, "pask", "", "", "", 0, "", "", ""},
    {"", true, "", "", "", "", 0, "", "", ""},
    // After a scheme only "//" opens the authority.
    {"https:user@host/x", true, "https", "", "", "", 0, "user@host/x", "", ""},
    {"https:/x?q", true, "https", "", "", "", 0, "/x", "?q", ""},
    // A host never holds '@'.
    {"user@host:443/p", false, "", "", "", "", 0, "", "", ""},
    {"https://a@b@c/", false, "", "", "", "", 0, "", "", ""},
    {"//:pw@h/", true, "", "", "pw", "h", 0, "/", "", ""},
    {"//:8443/x", true, "", "", "", "", 8443, "/x", "", ""},
};

void expectSameParts(const URL &url, const URL &expected) {
  EXPECT_EQ(url.scheme, expected.scheme);
  EXPECT_EQ(url.username, expected.username);
  EXPECT_EQ(url.password, expected.password);
  EXPECT_EQ(url.host, expected.host);
  EXPECT_EQ(url.port, expected.port);
  EXPECT_EQ(url.path, expected.path);
  EXPECT_EQ(url.query, expected.query);
  EXPECT_EQ(url.fragment, expected.fragment);
}

URL partsOf(const ParseCase &c) {
  URL url;
  url.scheme = c.scheme;
  url.username = c.username;
  url.password = c.password;
  url.host = c.host;
  url.port = c.port;
  url.path = c.path;
  url.query = c.query;
  url.fragment = c.fragment;
  return url;
}

TEST(UrlTest, ParseTable) {
  for (const ParseCase &c : kParseCases) {
    SCOPED_TRACE(c.text);
    URL url;
    url.host = "left over";
    ASSERT_EQ(url.Parse(c.text), c.accepted);
    expectSameParts(url, partsOf(c));
  }
}

// Each text's form after parsing, and that form parses to the same parts.
TEST(UrlTest, ToStringGivesATextThatParsesToTheSameParts) {
  struct Case {
    const char *text;
    const char *written;
  };
  const Case cases[] = {
      {"https://admin:s3cret@bxo.example:8443/redfish/v1/?$expand=.#top",
       "https://admin:s3cret@bxo.example:8443/redfish/v1/?$expand=.#top"},
      {"http://h/p", "http://h/p"},
      {"https://user@h:99/a?b", "https://user@h:99/a?b"},
      {"/only/path", "/only/path"},
      {"https://[fe80::1]:8443/x", "https://[fe80::1]:8443/x"},
      // No authority after a scheme without "//": no "//" written either.
      {"https:user@host/x", "https:user@host/x"},
      {"https:/x", "https:///x"},
      // A host and port without scheme get the "//" that keeps them one.
      {"host:443/p", "//host:443/p"},
      // The user part whenever a user name or a password is there.
      {"//:pw@h/", "//:pw@h/"},
      {"https://u@/p", "https://u@/p"},
      {"//:8443", "//:8443"},
      {"////x", "////x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    URL url;
    ASSERT_TRUE(url.Parse(c.text));
    const ustl::string written = url.ToString();
    EXPECT_EQ(written, c.written);
    URL again;
    ASSERT_TRUE(again.Parse(written.c_str()));
    expectSameParts(again, url);
  }
  URL bare;
  bare.scheme = "https";
  EXPECT_EQ(bare.ToString(), "");  // no authority, path or fragment
  URL added;
  added.host = "h";
  added.query = "a=1";
  added.fragment = "f";
  EXPECT_EQ(added.ToString(), "//h?a=1#f");
  URL passwordOnly;
  passwordOnly.scheme = "https";
  passwordOnly.password = "pw";
  passwordOnly.host = "h";
  EXPECT_EQ(passwordOnly.ToString(), "https://:pw@h");
}

TEST(UrlTest, RequestPath) {
  URL url;
  ASSERT_TRUE(url.Parse("https://h"));
  EXPECT_EQ(url.GetRequestPath(), "/");
  ASSERT_TRUE(url.Parse("https://h?x=1"));
  EXPECT_EQ(url.GetRequestPath(), "/");  // no path: the query is left out
  ASSERT_TRUE(url.Parse("https://h/a/b?x=1#f"));
  EXPECT_EQ(url.GetRequestPath(), "/a/b?x=1");
  url.query = "y=2";
  EXPECT_EQ(url.GetRequestPath(), "/a/b?y=2");
}

TEST(UrlTest, EncodeAndDecode) {
  EXPECT_EQ(URL::Encode("a b"), "a%20b");
  EXPECT_EQ(URL::Encode("\xE9"), "%E9");
  EXPECT_EQ(URL::Encode("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(URL::Encode("!*'();:@&=+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
  EXPECT_EQ(URL::Encode("\t\x01"), "%09%01");
  EXPECT_FALSE(URL::NeedsEncoding("plain-Text_1"));
  EXPECT_TRUE(URL::NeedsEncoding("a/b"));
  EXPECT_TRUE(URL::NeedsEncoding("\x80"));
  EXPECT_EQ(URL::Decode("a%20b"), "a%20b");
}

TEST(UrlTest, NumericAddresses) {
  struct Case {
    const char *text;
    bool v4, v6;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false}, {"10", false, false},         {"host.example", false, false},
      {"::1", false, true},       {"[fe80::1%2]", false, true}, {"fe80::1%eth0", false, false},
      {"", false, false},         {"1.2.3.4:80", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qorvasrv::IsNumericIPv4Address(c.text), c.v4);
    EXPECT_EQ(qorvasrv::IsNumericIPv6Address(c.text), c.v6);
    EXPECT_EQ(qorvasrv::IsNumericIPAddress(c.text), c.v4 || c.v6);
  }
  EXPECT_FALSE(qorvasrv::IsNumericIPAddress(nullptr));
}

}  // namespace
