// The System Configuration types, functions and constants that the Mac build
// uses (service/system_proxies_macos.cpp: the network settings' proxies),
// declared with the signatures Apple's documentation gives, for the macOS
// cross-check alone: make_dependencies.py makes SystemConfiguration.framework
// of this header and a stub of the symbols declared `extern` here. A real
// Mac compiles against the SDK's own header. Each item names its
// documentation page.
#ifndef VELTRA_CROSS_CHECK_SYSTEMCONFIGURATION_H
#define VELTRA_CROSS_CHECK_SYSTEMCONFIGURATION_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/systemconfiguration/scdynamicstore
typedef const struct __SCDynamicStore* SCDynamicStoreRef;

// https://developer.apple.com/documentation/systemconfiguration/scdynamicstorecopyproxies(_:)
extern CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

// The keys of the dictionary it returns:
// https://developer.apple.com/documentation/systemconfiguration/proxies-entity-keys
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxieshttpsenable-swift.var
extern const CFStringRef kSCPropNetProxiesHTTPSEnable;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxieshttpsproxy-swift.var
extern const CFStringRef kSCPropNetProxiesHTTPSProxy;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxieshttpsport-swift.var
extern const CFStringRef kSCPropNetProxiesHTTPSPort;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxiesexceptionslist-swift.var
extern const CFStringRef kSCPropNetProxiesExceptionsList;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxiesexcludesimplehostnames-swift.var
extern const CFStringRef kSCPropNetProxiesExcludeSimpleHostnames;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxiesproxyautoconfigenable-swift.var
extern const CFStringRef kSCPropNetProxiesProxyAutoConfigEnable;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxiesproxyautoconfigurlstring-swift.var
extern const CFStringRef kSCPropNetProxiesProxyAutoConfigURLString;
// https://developer.apple.com/documentation/systemconfiguration/kscpropnetproxiesproxyautodiscoveryenable-swift.var
extern const CFStringRef kSCPropNetProxiesProxyAutoDiscoveryEnable;

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_SYSTEMCONFIGURATION_H
