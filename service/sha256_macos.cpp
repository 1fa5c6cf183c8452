// SHA-256 through CommonCrypto, which every macOS has; nothing else of the
// system is used here.
#include <CommonCrypto/CommonDigest.h>

#include <stdexcept>

#include "base/failure.h"
#include "service/sha256.h"
#include "service/sha256_hex.h"

namespace veltra {

namespace {

void check(int result) {
  if (result != 1) throw Failure("Failed to compute checksum");
}

}  // namespace

struct Sha256::State {
  CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(new State) {
  restart();
}

Sha256::~Sha256() = default;

void Sha256::restart() {
  check(CC_SHA256_Init(&state_->context));
}

void Sha256::update(const void* data, std::size_t length) {
  // CommonCrypto takes 32-bit lengths: feed larger pieces in parts.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const CC_LONG part = length > 0x40000000u ? 0x40000000u : static_cast<CC_LONG>(length);
    check(CC_SHA256_Update(&state_->context, bytes, part));
    bytes += part;
    length -= part;
  }
}

std::string Sha256::finishHex() {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  check(CC_SHA256_Final(digest, &state_->context));
  restart();
  return sha256Hex(digest, sizeof digest);
}

}  // namespace veltra
