// The Core Foundation types, functions and constants that the Mac build uses
// (install/system/code_signature_macos.cpp, service/system_proxies_macos.cpp),
// declared with the signatures Apple's documentation gives, for the macOS
// cross-check alone: make_dependencies.py makes CoreFoundation.framework of
// this header and a stub of the symbols declared `extern` here. A real Mac
// compiles against the SDK's own header. Each item names its documentation
// page.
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
// https://developer.apple.com/documentation/corefoundation/cfarray
typedef const struct __CFArray* CFArrayRef;
// https://developer.apple.com/documentation/corefoundation/cfnumber
typedef const struct __CFNumber* CFNumberRef;
// https://developer.apple.com/documentation/corefoundation/cfboolean
typedef const struct __CFBoolean* CFBooleanRef;
// https://developer.apple.com/documentation/corefoundation/cfrunloop
typedef struct __CFRunLoop* CFRunLoopRef;
// https://developer.apple.com/documentation/corefoundation/cfrunloopsource
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
// https://developer.apple.com/documentation/corefoundation/cfrunloopmode
typedef CFStringRef CFRunLoopMode;
// https://developer.apple.com/documentation/corefoundation/cftimeinterval
typedef double CFTimeInterval;

// https://developer.apple.com/documentation/corefoundation/cfnumbertype
enum CFNumberType : CFIndex {
  // https://developer.apple.com/documentation/corefoundation/cfnumbertype/sint64type
  kCFNumberSInt64Type = 4,
};

// https://developer.apple.com/documentation/corefoundation/cfrunlooprunresult
enum CFRunLoopRunResult : SInt32 {
  // https://developer.apple.com/documentation/corefoundation/cfrunlooprunresult/finished
  kCFRunLoopRunFinished = 1,
  // https://developer.apple.com/documentation/corefoundation/cfrunlooprunresult/stopped
  kCFRunLoopRunStopped = 2,
  // https://developer.apple.com/documentation/corefoundation/cfrunlooprunresult/timedout
  kCFRunLoopRunTimedOut = 3,
  // https://developer.apple.com/documentation/corefoundation/cfrunlooprunresult/handledsource
  kCFRunLoopRunHandledSource = 4,
};

// https://developer.apple.com/documentation/corefoundation/cfstreamclientcontext
typedef struct {
  // Picks the layout of the rest of the structure; 0 is the version Core Foundation defines for
  // these five fields, so a caller sets it to 0 before passing the context on.
  // CFNetworkExecuteProxyAutoConfigurationURL takes the structure by address, so the framework
  // reads the fields by position: their order and widths are part of the binary interface. With
  // 8-byte longs and pointers, version is at offset 0, info at 8, retain at 16, release at 24 and
  // copyDescription at 32, 40 bytes in all. Swapping two fields would still compile here, but the
  // framework would then take one pointer for another.
  CFIndex version;
  // The caller's own pointer, which Core Foundation doesn't look into. For a proxy configuration
  // run it comes back as the client argument of CFProxyAutoConfigurationResultCallback, which is
  // how the callback finds where to put its result without a global. The type is lost on the way,
  // so the callback has to cast it back to exactly the type that was stored. If retain is null,
  // nothing here keeps the pointee alive: an object on the caller's stack has to outlast every
  // moment at which the callback can still run, which means until the run loop source has
  // delivered its result or been invalidated.
  void* info;
  // Optional: null means that info is used as it is, with no ownership taken. It returns a pointer
  // rather than void because the result stands for the retained object, so a function supplied
  // here has to return info, or its replacement, and not null. A caller whose info is a plain
  // local object can leave both this and release null.
  void* (*retain)(void* info);
  // The counterpart of retain, also optional. The two belong together: a release without a retain
  // gives up a reference that was never taken, and a retain without a release leaks one. The
  // parameter is void*, whereas CFRelease above takes a CFTypeRef, which is const void*; C++
  // doesn't convert between those function pointer types, so a Core Foundation object as info
  // needs a small wrapper function here rather than CFRelease itself.
  void (*release)(void* info);
  // Optional text describing info, for debugging output; null is accepted. Under Core Foundation's
  // naming rule, Copy means that the receiver owns the returned string and releases it. A function
  // supplied here therefore returns a newly created string, for example from
  // CFStringCreateWithCString, or one it has retained first. Handing out a borrowed string would
  // release a reference that its real owner still counts on.
  CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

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
// https://developer.apple.com/documentation/corefoundation/cfequal(_:_:)
extern Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);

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

// https://developer.apple.com/documentation/corefoundation/cfdictionarygettypeid()
extern CFTypeID CFDictionaryGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfdictionarygetvalue(_:_:)
extern const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

// https://developer.apple.com/documentation/corefoundation/cfarraygettypeid()
extern CFTypeID CFArrayGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfarraygetcount(_:)
extern CFIndex CFArrayGetCount(CFArrayRef theArray);
// https://developer.apple.com/documentation/corefoundation/cfarraygetvalueatindex(_:_:)
extern const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// https://developer.apple.com/documentation/corefoundation/cfnumbergettypeid()
extern CFTypeID CFNumberGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfnumbergetvalue(_:_:_:)
extern Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// https://developer.apple.com/documentation/corefoundation/cfbooleangettypeid()
extern CFTypeID CFBooleanGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfbooleangetvalue(_:)
extern Boolean CFBooleanGetValue(CFBooleanRef boolean);

// https://developer.apple.com/documentation/corefoundation/cferrorcopydescription(_:)
extern CFStringRef CFErrorCopyDescription(CFErrorRef err);

// https://developer.apple.com/documentation/corefoundation/cfurlcreatefromfilesystemrepresentation(_:_:_:_:)
extern CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator,
                                                        const UInt8* buffer, CFIndex bufLen,
                                                        Boolean isDirectory);
// https://developer.apple.com/documentation/corefoundation/cfurlgettypeid()
extern CFTypeID CFURLGetTypeID(void);
// https://developer.apple.com/documentation/corefoundation/cfurlcreatewithstring(_:_:_:)
extern CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString,
                                      CFURLRef baseURL);
// https://developer.apple.com/documentation/corefoundation/cfurlgetstring(_:)
extern CFStringRef CFURLGetString(CFURLRef anURL);

// https://developer.apple.com/documentation/corefoundation/cfrunloopgetcurrent()
extern CFRunLoopRef CFRunLoopGetCurrent(void);
// https://developer.apple.com/documentation/corefoundation/cfrunloopaddsource(_:_:_:)
extern void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// https://developer.apple.com/documentation/corefoundation/cfrunloopremovesource(_:_:_:)
extern void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// https://developer.apple.com/documentation/corefoundation/cfrunloopruninmode(_:_:_:)
extern CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                             Boolean returnAfterSourceHandled);
// https://developer.apple.com/documentation/corefoundation/cfrunloopsourceinvalidate(_:)
extern void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_COREFOUNDATION_H
