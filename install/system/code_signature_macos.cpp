//===-- install/code_signature_macos.cpp - Signature check, macOS ----------===//
//
// Only the macOS checker lives here: the Security framework's code signing
// calls, through its C interface (no Objective-C), read the team in the
// installer's own signature and check the unpacked bundle against it. The
// Linux twin, code_signature_linux.cpp, checks nothing.
//
//===----------------------------------------------------------------------===//

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>

#include "base/core_foundation_owner.h"
#include "install/system/code_signature.h"

namespace veltra {

namespace {

// The Security framework's own words for a result, else the description of
// the error it gave, then the number, which support can look up.
std::string reason(OSStatus status, CFErrorRef error = nullptr) {
  const CFOwner<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  std::string text = utf8(message.get());
  if (text.empty() && error != nullptr) {
    const CFOwner<CFStringRef> description(CFErrorCopyDescription(error));
    text = utf8(description.get());
  }
  if (text.empty()) text = "no description";
  return text + " (OSStatus " + std::to_string(status) + ")";
}

[[noreturn]] void failReadingOwnSignature(OSStatus status) {
  failSignatureCheck("the installer's own signature could not be read: " + reason(status));
}

// The team identifier in the installer's own signature; empty when the
// installer has none: not signed at all, or signed ad hoc, as the linker
// signs a developer's own build for Apple silicon.
std::string ownTeam() {
  CFOwner<SecCodeRef> self;
  OSStatus status = SecCodeCopySelf(kSecCSDefaultFlags, self.out());
  if (status == errSecCSUnsigned) return std::string();
  if (status != errSecSuccess) failReadingOwnSignature(status);

  CFOwner<CFDictionaryRef> information;
  status = SecCodeCopySigningInformation(self.get(), kSecCSSigningInformation, information.out());
  if (status == errSecCSUnsigned) return std::string();
  if (status != errSecSuccess) failReadingOwnSignature(status);

  const void* team = CFDictionaryGetValue(information.get(), kSecCodeInfoTeamIdentifier);
  if (team == nullptr) return std::string();
  // Present but not text: refused below like any malformed identifier,
  // never taken for an unsigned installer.
  if (CFGetTypeID(team) != CFStringGetTypeID()) return "?";
  const std::string text = utf8(static_cast<CFStringRef>(team));
  return text.empty() ? "?" : text;
}

class SecuritySignatureCheck final : public SignatureCheck {
 public:
  std::string verify(const std::string& bundle) const override {
    const std::string team = ownTeam();
    if (team.empty()) return kUnsignedInstallerLogLine;
    const std::string requirementText = teamRequirement(team);

    const CFOwner<CFURLRef> location(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundle.data()),
        static_cast<CFIndex>(bundle.size()), true));
    if (location.get() == nullptr) {
      failSignatureCheck(bundle + " could not be read as code: " + reason(errSecAllocate));
    }
    CFOwner<SecStaticCodeRef> code;
    OSStatus status = SecStaticCodeCreateWithPath(location.get(), kSecCSDefaultFlags, code.out());
    if (status != errSecSuccess) {
      failSignatureCheck(bundle + " could not be read as code: " + reason(status));
    }

    const CFOwner<CFStringRef> text(CFStringCreateWithCString(
        kCFAllocatorDefault, requirementText.c_str(), kCFStringEncodingUTF8));
    CFOwner<SecRequirementRef> requirement;
    status = text.get() == nullptr ? errSecAllocate
                                   : SecRequirementCreateWithString(text.get(), kSecCSDefaultFlags,
                                                                    requirement.out());
    if (status != errSecSuccess) {
      failSignatureCheck("the requirement for team " + team +
                         " could not be made: " + reason(status));
    }

    // Every architecture of a universal binary, every framework and helper
    // inside the bundle, and a bundle laid out so that no file escapes the
    // seal: a single altered or unsigned piece fails the whole bundle.
    CFOwner<CFErrorRef> error;
    status = SecStaticCodeCheckValidityWithErrors(
        code.get(), kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate,
        requirement.get(), error.out());
    if (status != errSecSuccess) failSignatureCheck(reason(status, error.get()));
    return std::string();
  }
};

}  // namespace

const SignatureCheck& systemSignatureCheck() {
  static const SecuritySignatureCheck check;
  return check;
}

}  // namespace veltra
