// The Core Foundation types, functions and constants that the Mac build uses
// (install/system/code_signature_macos.cpp), declared with the signatures Apple's
// documentation gives, for the macOS cross-check alone: make_dependencies.py
// makes CoreFoundation.framework of this header and a stub of the symbols
// declared `extern` here. A real Mac compiles against the SDK's own header.
// Each item names its documentation page.
#ifndef VELTRA_CROSS_CHECK_COREFOUNDATION_H
#define VELTRA_CROSS_CHECK_COREFOUNDATION_H

#include <MacTypes.h>  // Boolean, UInt8, UInt32, OSStatus: Zig has Apple's own
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/corefoundation/cfindex
typedef signed long CFIndex;
// https://developer.apple.com/documentation/corefoundation/cftypeid
typedef unsigned long CFTypeID;
// https://developer.apple.com/documentation/corefoundation/cftyperef
typedef const void* CFTypeRef;
// https://developer.apple.com/documentation/corefoundation/cfallocator
typedef const struct __CFAllocator* CFAllocatorRef;
// https://developer.apple.com/documentation/corefoundation/cfstring
typedef const struct __CFString* CFStringRef;
// https://developer.apple.com/documentation/corefoundation/cfdictionary
typedef const struct __CFDictionary* CFDictionaryRef;
// https://developer.apple.com/documentation/corefoundation/cferror
typedef struct __CFError* CFErrorRef;
// https://developer.apple.com/documentation/corefoundation/cfurl
typedef const struct __CFURL* CFURLRef;

// https://developer.apple.com/documentation/corefoundation/cfstringencoding
typedef UInt32 CFStringEncoding;
// https://developer.apple.com/documentation/corefoundation/cfstringbuiltinencodings/utf8
enum CFStringBuiltInEncodings : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

// https://developer.apple.com/documentation/corefoundation/kcfallocatordefault
extern const CFAllocatorRef kCFAllocatorDefault;

// https://developer.apple.com/documentation/corefoundation/cfrelease(_:)
extern void CFRelease(CFTypeRef cf);
// https://developer.apple.com/documentation/corefoundation/cfgettypeid(_:)
extern CFTypeID CFGetTypeID(CFTypeRef cf);

// https://developer.apple.com/documentation/corefoundation/cfstringgettypeid()
extern CFTypeID CFStringGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfstringcreatewithcstring(_:_:_:)
extern CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                             CFStringEncoding encoding);
// https://developer.apple.com/documentation/corefoundation/cfstringgetlength(_:)
extern CFIndex CFStringGetLength(CFStringRef theString);
// https://developer.apple.com/documentation/corefoundation/cfstringgetmaximumsizeforencoding(_:_:)
extern CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// https://developer.apple.com/documentation/corefoundation/cfstringgetcstring(_:_:_:_:)
extern Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                  CFStringEncoding encoding);

// https://developer.apple.com/documentation/corefoundation/cfdictionarygetvalue(_:_:)
extern const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

// https://developer.apple.com/documentation/corefoundation/cferrorcopydescription(_:)
extern CFStringRef CFErrorCopyDescription(CFErrorRef err);

// https://developer.apple.com/documentation/corefoundation/cfurlcreatefromfilesystemrepresentation(_:_:_:_:)
extern CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator,
                                                        const UInt8* buffer, CFIndex bufLen,
                                                        Boolean isDirectory);

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_COREFOUNDATION_H
