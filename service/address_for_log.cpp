#include "service/address_for_log.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "base/text.h"

namespace veltra {

std::string addressForLog(const std::string& address) {
  // The launch service's own parameters say which release was asked for;
  // every other value may be a signature, a token or this machine's agent.
  static const std::string kKept[] = {"channel", "platform", "version"};
  std::string result = address;
  // A user name and password before the host.
  const auto scheme = result.find("://");
  if (scheme != std::string::npos) {
    const auto hostStart = scheme + 3;
    const auto hostEnd = std::min(result.find_first_of("/?#", hostStart), result.size());
    const auto at = result.rfind('@', hostEnd - 1);
    if (at != std::string::npos && at >= hostStart && at < hostEnd) {
      result.replace(hostStart, at - hostStart, "...");
    }
  }
  const auto query = result.find('?');
  const auto fragment = result.find('#');
  std::string logged = result.substr(0, std::min(query, fragment));
  if (query != std::string::npos && (fragment == std::string::npos || query < fragment)) {
    const std::string_view parameters = std::string_view(result).substr(
        query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    char separator = '?';
    for (const std::string_view parameter : splitAt(parameters, '&')) {
      logged += separator;
      separator = '&';
      const auto equals = parameter.find('=');
      const std::string_view name = parameter.substr(0, equals);
      const bool kept = equals != std::string_view::npos &&
                        std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept);
      if (kept) {
        logged += parameter;
      } else if (equals != std::string_view::npos) {
        logged += std::string(name) + "=...";
      } else {
        // A bare value may be a token by itself.
        logged += parameter.empty() ? "" : "...";
      }
    }
  }
  if (fragment != std::string::npos) logged += fragment + 1 < result.size() ? "#..." : "#";
  return logged;
}

}  // namespace veltra
