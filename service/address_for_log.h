#pragma once

#include <string>

namespace veltra {

// The address as it may go into the log, without anything that may be a
// credential: every query value but the launch service's own channel,
// platform and version becomes "..." (a signed download address's signature
// or token, this machine's agent), as do a bare query value, a user name and
// password before the host, and a fragment.
std::string addressForLog(const std::string& address);

}  // namespace veltra
