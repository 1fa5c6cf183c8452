// The Security framework's code signing types, functions and constants that
// the Mac build uses (install/system/code_signature_macos.cpp), declared with the
// signatures Apple's documentation gives, for the macOS cross-check alone:
// make_dependencies.py makes Security.framework of this header and a stub of
// the symbols declared `extern` here. A real Mac compiles against the SDK's
// own header. Each item names its documentation page.
#ifndef VELTRA_CROSS_CHECK_SECURITY_H
#define VELTRA_CROSS_CHECK_SECURITY_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/security/seccode
typedef struct __SecCode* SecCodeRef;
// https://developer.apple.com/documentation/security/secstaticcode
// (a running program's SecCode may stand wherever a SecStaticCode is asked)
typedef const struct __SecCode* SecStaticCodeRef;
// https://developer.apple.com/documentation/security/secrequirement
typedef struct __SecRequirement* SecRequirementRef;

// https://developer.apple.com/documentation/security/seccsflags
typedef uint32_t SecCSFlags;
enum : SecCSFlags {
  // https://developer.apple.com/documentation/security/seccsflags/kseccsdefaultflags
  kSecCSDefaultFlags = 0,
};
// https://developer.apple.com/documentation/security/static-code-validation-flags
enum : uint32_t {
  // https://developer.apple.com/documentation/security/kseccscheckallarchitectures
  kSecCSCheckAllArchitectures = 1 << 0,
  // https://developer.apple.com/documentation/security/kseccschecknestedcode
  kSecCSCheckNestedCode = 1 << 3,
  // https://developer.apple.com/documentation/security/kseccsstrictvalidate
  kSecCSStrictValidate = 1 << 4,
};
// https://developer.apple.com/documentation/security/code-signing-information-flags
enum : uint32_t {
  // https://developer.apple.com/documentation/security/kseccssigninginformation
  kSecCSSigningInformation = 1 << 1,
};

// https://developer.apple.com/documentation/security/security-framework-result-codes
enum : OSStatus {
  // https://developer.apple.com/documentation/security/errsecsuccess
  errSecSuccess = 0,
  // https://developer.apple.com/documentation/security/errsecallocate
  errSecAllocate = -108,
};
// https://developer.apple.com/documentation/security/code-signing-services-result-codes
enum : OSStatus {
  // https://developer.apple.com/documentation/security/errseccsunsigned
  errSecCSUnsigned = -67062,
};

// https://developer.apple.com/documentation/security/kseccodeinfoteamidentifier
extern const CFStringRef kSecCodeInfoTeamIdentifier;

// https://developer.apple.com/documentation/security/seccodecopyself(_:_:)
extern OSStatus SecCodeCopySelf(SecCSFlags flags, SecCodeRef* self);
// https://developer.apple.com/documentation/security/seccodecopysigninginformation(_:_:_:)
extern OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                              CFDictionaryRef* information);
// https://developer.apple.com/documentation/security/secstaticcodecreatewithpath(_:_:_:)
extern OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                            SecStaticCodeRef* staticCode);
// https://developer.apple.com/documentation/security/secrequirementcreatewithstring(_:_:_:)
extern OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags,
                                               SecRequirementRef* requirement);
// https://developer.apple.com/documentation/security/secstaticcodecheckvaliditywitherrors(_:_:_:_:)
extern OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef staticCode, SecCSFlags flags,
                                                     SecRequirementRef requirement,
                                                     CFErrorRef* errors);
// https://developer.apple.com/documentation/security/seccopyerrormessagestring(_:_:)
extern CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_SECURITY_H
