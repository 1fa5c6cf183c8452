// The CFNetwork proxy support that the Mac build uses
// (service/system_proxies_macos.cpp: the proxies that an automatic
// configuration names), declared with the signatures Apple's documentation
// gives, for the macOS cross-check alone: make_dependencies.py makes
// CFNetwork.framework of this header and a stub of the symbols declared
// `extern` here. A real Mac compiles against the SDK's own header. Each item
// names its documentation page.
#ifndef VELTRA_CROSS_CHECK_CFNETWORK_H
#define VELTRA_CROSS_CHECK_CFNETWORK_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/cfnetwork/cfproxyautoconfigurationresultcallback
typedef void (*CFProxyAutoConfigurationResultCallback)(void* client, CFArrayRef proxyList,
                                                       CFErrorRef error);

// https://developer.apple.com/documentation/cfnetwork/cfnetworkcopyproxiesforurl(_:_:)
extern CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef url, CFDictionaryRef proxySettings);
// https://developer.apple.com/documentation/cfnetwork/cfnetworkexecuteproxyautoconfigurationurl(_:_:_:_:)
extern CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(
    CFURLRef proxyAutoConfigURL, CFURLRef targetURL, CFProxyAutoConfigurationResultCallback cb,
    CFStreamClientContext* clientContext);

// The keys of a proxy's dictionary:
// https://developer.apple.com/documentation/cfnetwork/property-keys
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypekey
extern const CFStringRef kCFProxyTypeKey;
// https://developer.apple.com/documentation/cfnetwork/kcfproxyhostnamekey
extern const CFStringRef kCFProxyHostNameKey;
// https://developer.apple.com/documentation/cfnetwork/kcfproxyportnumberkey
extern const CFStringRef kCFProxyPortNumberKey;
// https://developer.apple.com/documentation/cfnetwork/kcfproxyautoconfigurationurlkey
extern const CFStringRef kCFProxyAutoConfigurationURLKey;

// The values of kCFProxyTypeKey:
// https://developer.apple.com/documentation/cfnetwork/proxy-types
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypenone
extern const CFStringRef kCFProxyTypeNone;
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypehttp
extern const CFStringRef kCFProxyTypeHTTP;
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypehttps
extern const CFStringRef kCFProxyTypeHTTPS;
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypesocks
extern const CFStringRef kCFProxyTypeSOCKS;
// https://developer.apple.com/documentation/cfnetwork/kcfproxytypeautoconfigurationurl
extern const CFStringRef kCFProxyTypeAutoConfigurationURL;

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_CFNETWORK_H
