// Where a response redirects to, as libcurl follows it, and a header's
// value as it was sent.

#include "service/response_headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltra {

namespace {

TEST(ResponseHeadersTest, WhereAResponseRedirectsTo) {
  const std::string requested = "https://launch.veltra.example/v1/launch/messages?platform=x";
  const struct {
    const char* what;
    HeaderLines lines;
    std::optional<std::string> target;
  } rows[] = {
      {"an absolute address",
       {"HTTP/1.1 302 Found\r\n", "Location: https://cdn.example/a.zip\r\n", "\r\n"},
       "https://cdn.example/a.zip"},
      {"a path, on the same host",
       {"HTTP/2 301 \r\n", "location: /releases/a.zip\r\n", "\r\n"},
       "https://launch.veltra.example/releases/a.zip"},
      {"a relative path",
       {"HTTP/1.1 307 Temporary Redirect\r\n", "Location: other\r\n", "\r\n"},
       "https://launch.veltra.example/v1/launch/other"},
      {"a blank in it, encoded",
       {"HTTP/1.1 303 See Other\r\n", "Location: /a b.zip\r\n", "\r\n"},
       "https://launch.veltra.example/a%20b.zip"},
      {"the last Location",
       {"HTTP/1.1 302 Found\r\n", "Location: /first\r\n", "Location: /second\r\n", "\r\n"},
       "https://launch.veltra.example/second"},
      {"no Location", {"HTTP/1.1 302 Found\r\n", "\r\n"}, std::nullopt},
      {"not a redirect", {"HTTP/1.1 200 OK\r\n", "Location: /elsewhere\r\n", "\r\n"}, std::nullopt},
      {"no status line", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(redirectTarget(row.lines, requested), row.target);
  }
  EXPECT_EQ(headerValue({"HTTP/1.1 200 OK\r\n", "ETag:  \"abc\" \t\r\n"}, "etag"), "\"abc\"");
  EXPECT_EQ(headerValue({"HTTP/1.1 200 OK\r\n", "X-ETag: no\r\n"}, "ETag"), "");
}

}  // namespace

}  // namespace veltra
