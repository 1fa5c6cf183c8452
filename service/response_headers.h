#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltra {

// The header lines of one response, as they came ("HTTP/1.1 302 Found\r\n",
// "Location: /there\r\n", ..., "\r\n").
using HeaderLines = std::vector<std::string>;

// The value of the header `name`, in any letter case, without surrounding
// blanks; "" when there is none; the last one when there are several.
std::string headerValue(const HeaderLines& lines, const std::string& name);

// Where the response redirects to, as libcurl follows a redirect: a 3xx
// status with a Location, made absolute against `requested` (the address
// the response answered), with what a Location may hold unencoded (a blank)
// encoded. nullopt for any other response.
std::optional<std::string> redirectTarget(const HeaderLines& lines, const std::string& requested);

}  // namespace veltra
