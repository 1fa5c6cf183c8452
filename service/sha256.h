#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace veltra {

// An incremental SHA-256 digest: fed piece by piece while a file is written,
// so a large download is never read a second time.
//
// The digest itself lives in a platform file: sha256_openssl.cpp (OpenSSL's
// EVP interface) elsewhere, sha256_macos.cpp (CommonCrypto) on macOS. Every
// failure of the library throws "Failed to compute checksum".
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Forgets everything fed so far.
  void restart();
  void update(const void* data, std::size_t length);
  // The digest of everything fed since the start or the last restart, as 64
  // lower-case hexadecimal digits. The digest then starts afresh.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True for exactly 64 hexadecimal digits, in either case.
bool isSha256Hex(const std::string& text);

}  // namespace veltra
