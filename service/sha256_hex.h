#pragma once

#include <cstddef>
#include <string>

namespace veltra {

// The bytes of a digest as lower-case hexadecimal digits; shared by the
// platform files of Sha256.
std::string sha256Hex(const unsigned char* digest, std::size_t length);

}  // namespace veltra
