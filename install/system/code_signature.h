#pragma once

#include <string>

namespace veltra {

// Checks, before an unpacked bundle replaces anything, that it is signed by
// the same developer as this program.
//
// The checker of each system is stateless: verify may be called from any
// thread, and never changes the bundle.
class SignatureCheck {
 public:
  virtual ~SignatureCheck() = default;

  // Throws Failure(kSignatureFailurePrefix + what failed) for a bundle that
  // fails. Returns "" when the bundle passed, or, when no check can be
  // made, the line for the log that says so: an unsigned installer
  // (kUnsignedInstallerLogLine), a system without code signing
  // (kNoCodeSigningLogLine).
  virtual std::string verify(const std::string& bundle) const = 0;
};

// The production checker of this system. One definition per operating
// system, in code_signature_<system>.cpp:
//
// - macOS: the bundle, every architecture and all code nested in it, must be
//   validly signed (strict validation) with a certificate that Apple's
//   authority issued to the team whose identifier the installer's own
//   signature carries. An installer without a team identifier (a developer's
//   own build, unsigned or signed ad hoc) checks nothing and returns
//   kUnsignedInstallerLogLine.
// - Linux: checks nothing and returns kNoCodeSigningLogLine.
//
// The "what failed" texts on macOS, after kSignatureFailurePrefix:
//   "the installer's own signature could not be read: <system's reason>"
//   "the installer's team identifier is not ten letters and digits"
//   "<bundle> could not be read as code: <system's reason>"
//   "the requirement for team <team> could not be made: <system's reason>"
//   "<system's reason>" (the bundle is unsigned, altered, or signed by
//                        another team)
// where <system's reason> is the Security framework's own text for the
// result, then " (OSStatus <number>)".
const SignatureCheck& systemSignatureCheck();

// The start of every failure of the check.
constexpr char kSignatureFailurePrefix[] =
    "The downloaded application is not signed by Veltra's developer: ";
// Returned by the macOS checker when the installer is not signed by a team.
constexpr char kUnsignedInstallerLogLine[] =
    "The installer is not signed, so the downloaded application's signature was not checked";
// Returned by the checker of a system that has no code signing (Linux).
constexpr char kNoCodeSigningLogLine[] =
    "This system has no code signing, so the downloaded application's signature was not checked";

// Throws Failure(kSignatureFailurePrefix + what).
[[noreturn]] void failSignatureCheck(const std::string& what);

// The code requirement that a bundle signed by the developer team `team`
// meets: anchor apple generic and certificate leaf[subject.OU] = "<team>".
// A team identifier is ten ASCII letters and digits; anything else is
// refused (failSignatureCheck with "the installer's team identifier is not
// ten letters and digits") rather than put into the requirement's text,
// where a quote or a keyword would change what it asks.
std::string teamRequirement(const std::string& team);

}  // namespace veltra
