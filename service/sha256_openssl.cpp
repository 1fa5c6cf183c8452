// SHA-256 through OpenSSL's EVP digest interface. Only the digest lives
// here: no other OpenSSL use, nothing platform-specific beyond the library.
#include <openssl/evp.h>

#include <stdexcept>

#include "base/failure.h"
#include "service/sha256.h"
#include "service/sha256_hex.h"

namespace veltra {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

void check(int result) {
  if (result != 1) throw Failure("Failed to compute checksum");
}

}  // namespace

struct Sha256::State {
  DigestContext context;
};

Sha256::Sha256() : state_(new State) {
  state_->context.reset(EVP_MD_CTX_new());
  // A throw from here on skips ~Sha256, but state_ is already built, so its own destructor still
  // frees the context.
  if (!state_->context) throw Failure("Failed to compute checksum");
  restart();
}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Sha256::~Sha256() = default;

void Sha256::restart() {
  check(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr));
}

void Sha256::update(const void* data, std::size_t length) {
  check(EVP_DigestUpdate(state_->context.get(), data, length));
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // Set by the final call: 32 for SHA-256, so 64 digits come out, however large the buffer.
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(state_->context.get(), digest, &length));
  // A finalised context takes no more data until initialised again; the digest is already in the
  // local buffer.
  restart();
  return sha256Hex(digest, length);
}

}  // namespace veltra
