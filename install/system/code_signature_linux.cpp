//===-- install/code_signature_linux.cpp - Signature check, Linux ----------===//
//
// Only the Linux checker lives here. Linux has no code signing for an
// application bundle: nothing in the system seals a bundle's files or names
// who made them, so there is nothing to check, and the log says so. The
// macOS twin, code_signature_macos.cpp, asks the Security framework.
//
//===----------------------------------------------------------------------===//

#include "install/system/code_signature.h"

namespace veltra {

namespace {

class NoSignatureCheck final : public SignatureCheck {
 public:
  std::string verify(const std::string&) const override { return kNoCodeSigningLogLine; }
};

}  // namespace

const SignatureCheck& systemSignatureCheck() {
  static const NoSignatureCheck check;
  return check;
}

}  // namespace veltra
