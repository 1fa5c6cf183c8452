/*
 * Picks single facts out of one response's raw header lines: the value of a header, and the
 * absolute address a redirect leads to. The redirect lookup takes the status from the first line,
 * gets the Location through the header lookup, and leaves joining it to the requested address to
 * libcurl's URL parser.
 */
#include "service/response_headers.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/text.h"

namespace veltra {

std::string headerValue(const HeaderLines& lines, const std::string& name) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view text = *line;
    // The size test comes first so that the index stays in range; the colon test keeps "Location"
    // from matching a longer name that begins with it.
    if (text.size() <= name.size() || text[name.size()] != ':' ||
        !equalsIgnoringAsciiCase(text.substr(0, name.size()), name)) {
      continue;
    }
    // The line comes as it was sent: the value's own blanks, then "\r\n".
    std::string_view value = text.substr(name.size() + 1);
    const auto last = value.find_last_not_of(" \t\r\n");
    value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
    return std::string(trimBlanks(value));
  }
  return "";
}

std::optional<std::string> redirectTarget(const HeaderLines& lines, const std::string& requested) {
  if (lines.empty()) return std::nullopt;
  const std::string& statusLine = lines.front();
  const auto space = statusLine.find(' ');
  std::int64_t status = 0;
  if (space != std::string::npos) {
    // In "HTTP/1.1 302 Found" the three characters after the first blank give 302; text that is no
    // number gives 0, which is no redirect.
    status = parseDecimal(std::string_view(statusLine).substr(space + 1, 3)).value_or(0);
  }
  const std::string location = headerValue(lines, "Location");
  if (status < 300 || status > 399 || location.empty()) return std::nullopt;
  struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  unsigned flags = CURLU_URLENCODE;
#ifdef CURLU_ALLOW_SPACE
  flags |= CURLU_ALLOW_SPACE;
#endif
  char* next = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, requested.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &next, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string target = next;
  curl_free(next);
  return target;
}

}  // namespace veltra
