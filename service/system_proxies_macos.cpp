//===-- service/system_proxies_macos.cpp - The system's proxies, macOS ----===//
//
// Only the Mac's reading of its proxy settings lives here: the network
// settings of the network in use (System Configuration's
// SCDynamicStoreCopyProxies), and an automatic configuration run by the
// system for each address (CFNetwork's CFNetworkCopyProxiesForURL and
// CFNetworkExecuteProxyAutoConfigurationURL, on this thread's run loop in a
// mode of our own). What the settings mean for an address is decided by the
// portable routeFromSettings; the Linux twin, system_proxies_linux.cpp,
// reads the environment alone. No keychain, no password is read here.
//
//===----------------------------------------------------------------------===//

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core_foundation_owner.h"
#include "base/text.h"
#include "service/address_for_log.h"
#include "service/system_proxies.h"

namespace veltra {

namespace {

// The longest an automatic configuration may take to load and answer for
// one address: past it the request goes directly rather than wait forever
// for a configuration server that does not answer.
constexpr std::chrono::seconds kPacTimeLimit{30};
// The run loop runs in slices this long, so that a quit is heard within
// them while the configuration loads.
constexpr CFTimeInterval kRunLoopSlice = 0.05;
// A run loop mode of our own: only the configuration's source runs while
// we wait, never a source that something else scheduled on this thread.
constexpr char kRunLoopMode[] = "com.veltra.installer.proxy-autoconfiguration";

// The value at `key` if it is of the type `typeId` names; nullptr otherwise,
// so that a setting of an unexpected type counts as one not made.
const void* valueOf(CFDictionaryRef dictionary, CFStringRef key, CFTypeID typeId) {
  if (dictionary == nullptr || key == nullptr) return nullptr;
  const void* value = CFDictionaryGetValue(dictionary, key);
  return value != nullptr && CFGetTypeID(value) == typeId ? value : nullptr;
}

std::string textOf(CFDictionaryRef dictionary, CFStringRef key) {
  return utf8(static_cast<CFStringRef>(valueOf(dictionary, key, CFStringGetTypeID())));
}

std::optional<std::int64_t> numberOf(CFDictionaryRef dictionary, CFStringRef key) {
  const auto* number = static_cast<CFNumberRef>(valueOf(dictionary, key, CFNumberGetTypeID()));
  std::int64_t value = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &value)) {
    return std::nullopt;
  }
  return value;
}

// The settings' switches are numbers, 0 or 1; a Boolean is taken too.
bool flagOf(CFDictionaryRef dictionary, CFStringRef key) {
  if (const auto* flag =
          static_cast<CFBooleanRef>(valueOf(dictionary, key, CFBooleanGetTypeID()))) {
    return CFBooleanGetValue(flag);
  }
  return numberOf(dictionary, key).value_or(0) != 0;
}

// A port the settings give; 0 (which the portable choice reads as the
// protocol's own) for none or one that cannot be a port.
long portOf(CFDictionaryRef dictionary, CFStringRef key) {
  const std::int64_t port = numberOf(dictionary, key).value_or(0);
  return port > 0 && port <= 65535 ? static_cast<long>(port) : 0;
}

std::vector<std::string> textsOf(CFDictionaryRef dictionary, CFStringRef key) {
  std::vector<std::string> texts;
  const auto* array = static_cast<CFArrayRef>(valueOf(dictionary, key, CFArrayGetTypeID()));
  if (array == nullptr) return texts;
  const CFIndex count = CFArrayGetCount(array);
  for (CFIndex i = 0; i < count; ++i) {
    const void* item = CFArrayGetValueAtIndex(array, i);
    if (item == nullptr || CFGetTypeID(item) != CFStringGetTypeID()) continue;
    std::string text = utf8(static_cast<CFStringRef>(item));
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

CFStringRef newString(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

CFURLRef newUrl(const std::string& text) {
  const CFOwner<CFStringRef> string(newString(text));
  if (string.get() == nullptr) return nullptr;
  return CFURLCreateWithString(kCFAllocatorDefault, string.get(), nullptr);
}

std::string describe(CFErrorRef error) {
  if (error == nullptr) return "the system gave no reason";
  const CFOwner<CFStringRef> description(CFErrorCopyDescription(error));
  std::string text = utf8(description.get());
  return text.empty() ? "the system gave no reason" : text;
}

// The proxies that an automatic configuration named for one address, in
// its order. CFNetwork types each by the traffic it carries: for an https
// address a "PROXY host:port" answer comes as kCFProxyTypeHTTPS, a proxy
// that tunnels with CONNECT, which is what libcurl's http:// proxy does, so
// it is an HTTP proxy here, never one spoken to over TLS.
std::vector<PacEntry> entriesOf(CFArrayRef proxies) {
  std::vector<PacEntry> entries;
  const CFIndex count = CFArrayGetCount(proxies);
  for (CFIndex i = 0; i < count; ++i) {
    const void* item = CFArrayGetValueAtIndex(proxies, i);
    if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
    const auto* proxy = static_cast<CFDictionaryRef>(item);
    const auto* type =
        static_cast<CFStringRef>(valueOf(proxy, kCFProxyTypeKey, CFStringGetTypeID()));
    if (type == nullptr) continue;
    PacEntry entry;
    if (CFEqual(type, kCFProxyTypeNone)) {
      entry.kind = PacEntry::Kind::kDirect;
    } else if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS)) {
      entry.kind = PacEntry::Kind::kHttp;
    } else if (CFEqual(type, kCFProxyTypeSOCKS)) {
      entry.kind = PacEntry::Kind::kSocks;
    } else {
      // FTP proxies and the like carry nothing for an https address.
      continue;
    }
    if (entry.kind != PacEntry::Kind::kDirect) {
      entry.host = textOf(proxy, kCFProxyHostNameKey);
      entry.port = portOf(proxy, kCFProxyPortNumberKey);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What one run of an automatic configuration came to.
struct PacRun {
  enum class Outcome { kAnswered, kFailed, kTimedOut, kQuit };
  Outcome outcome = Outcome::kFailed;
  std::vector<PacEntry> entries;
  // Why it failed, for the log.
  std::string reason;
};

// Where the configuration's callback leaves its answer; it runs on this
// thread, inside CFRunLoopRunInMode.
struct PacAnswer {
  bool arrived = false;
  bool failed = false;
  std::vector<PacEntry> entries;
  std::string reason;
};

void pacAnswered(void* client, CFArrayRef proxies, CFErrorRef error) {
  auto* answer = static_cast<PacAnswer*>(client);
  answer->arrived = true;
  // Nothing may unwind through the system's frames.
  try {
    if (error != nullptr || proxies == nullptr) {
      answer->failed = true;
      answer->reason = describe(error);
      return;
    }
    answer->entries = entriesOf(proxies);
  } catch (...) {
    answer->failed = true;
  }
}

// Keeps the configuration's source on this thread's run loop in our mode
// while it lives, and takes it off for good when it goes, on every path
// out: after that its callback can no longer reach the answer on our stack.
class ScheduledSource {
 public:
  ScheduledSource(CFRunLoopSourceRef source, CFRunLoopMode mode) noexcept
      : loop_(CFRunLoopGetCurrent()), source_(source), mode_(mode) {
    CFRunLoopAddSource(loop_, source_, mode_);
  }
  ScheduledSource(const ScheduledSource&) = delete;
  ScheduledSource& operator=(const ScheduledSource&) = delete;
  ~ScheduledSource() {
    CFRunLoopSourceInvalidate(source_);
    CFRunLoopRemoveSource(loop_, source_, mode_);
  }

 private:
  CFRunLoopRef loop_;
  CFRunLoopSourceRef source_;
  CFRunLoopMode mode_;
};

// Loads the configuration at `pacUrl` and runs it for `target`, waiting on
// this thread's run loop for at most kPacTimeLimit, and no longer than
// `stillWanted` says yes.
PacRun runPac(CFURLRef pacUrl, CFURLRef target, bool (*stillWanted)(void*), void* data) {
  PacRun run;
  const CFOwner<CFStringRef> mode(newString(kRunLoopMode));
  if (mode.get() == nullptr) {
    run.reason = "the system could not start it";
    return run;
  }
  PacAnswer answer;
  CFStreamClientContext context = {0, &answer, nullptr, nullptr, nullptr};
  const CFOwner<CFRunLoopSourceRef> source(
      CFNetworkExecuteProxyAutoConfigurationURL(pacUrl, target, &pacAnswered, &context));
  if (source.get() == nullptr) {
    run.reason = "the system could not start it";
    return run;
  }
  {
    const ScheduledSource scheduled(source.get(), mode.get());
    const auto deadline = std::chrono::steady_clock::now() + kPacTimeLimit;
    while (!answer.arrived) {
      if (stillWanted != nullptr && !stillWanted(data)) {
        run.outcome = PacRun::Outcome::kQuit;
        return run;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        run.outcome = PacRun::Outcome::kTimedOut;
        run.reason = "no answer within " + std::to_string(kPacTimeLimit.count()) + " s";
        return run;
      }
      // A mode left without our source would return at once, every time:
      // give up rather than spin until the time limit.
      if (CFRunLoopRunInMode(mode.get(), kRunLoopSlice, true) == kCFRunLoopRunFinished &&
          !answer.arrived) {
        run.reason = "the system ended it without an answer";
        return run;
      }
    }
  }
  if (answer.failed) {
    run.reason = answer.reason.empty() ? "the system gave no reason" : answer.reason;
    return run;
  }
  run.outcome = PacRun::Outcome::kAnswered;
  run.entries = std::move(answer.entries);
  return run;
}

// The scheme and authority of `address` ("https://host:port"), in lower
// case: the automatic configuration's answer is kept per host.
std::string originOf(const std::string& address) {
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return std::string();
  const auto end = address.find_first_of("/?#", scheme + 3);
  return asciiLower(address.substr(0, end));
}

// A direct route whose note says why, for the log. Never throws: it is
// where routeFor goes when something did.
ProxyRoute directBecause(const char* why) noexcept {
  ProxyRoute route;
  try {
    route.note = why;
  } catch (...) {
    // Not fatal: the route is direct with or without its note.
  }
  return route;
}

class SystemConfigurationProxies final : public ProxySource {
 public:
  ProxyRoute routeFor(const std::string& address, bool (*stillWanted)(void*),
                      void* data) noexcept override {
    try {
      // A program started from a terminal follows the terminal's proxies,
      // as the command line tools there do.
      if (environment_.namesProxy()) return routeFromEnvironment(environment_, address);
      // Read at the first address, not before: the installation may change
      // the settings before its first request.
      if (!read_) {
        readSettings();
        read_ = true;
      }
      if (!settings_.automatic) return routeFromSettings(settings_, address);
      return automaticRoute(address, stillWanted, data);
    } catch (...) {
      return directBecause(
          "the system's proxy settings could not be followed: connecting directly");
    }
  }

 private:
  // What the automatic configuration said for one origin: its answer, or
  // nullopt with the note that says why there is none.
  struct Cached {
    std::optional<std::vector<PacEntry>> answer;
    std::string note;
  };

  void readSettings() {
    // Not there (no network, or nothing set) is no proxy at all.
    dictionary_.reset(SCDynamicStoreCopyProxies(nullptr));
    const CFDictionaryRef proxies = dictionary_.get();
    settings_.httpsEnabled = flagOf(proxies, kSCPropNetProxiesHTTPSEnable);
    settings_.httpsHost = textOf(proxies, kSCPropNetProxiesHTTPSProxy);
    settings_.httpsPort = portOf(proxies, kSCPropNetProxiesHTTPSPort);
    settings_.exceptions = textsOf(proxies, kSCPropNetProxiesExceptionsList);
    settings_.excludeSimpleHostnames = flagOf(proxies, kSCPropNetProxiesExcludeSimpleHostnames);
    pacAddress_.clear();
    if (flagOf(proxies, kSCPropNetProxiesProxyAutoConfigEnable)) {
      pacAddress_ = textOf(proxies, kSCPropNetProxiesProxyAutoConfigURLString);
    }
    // Either a configuration's address, or one for the system to discover.
    settings_.automatic =
        !pacAddress_.empty() || flagOf(proxies, kSCPropNetProxiesProxyAutoDiscoveryEnable);
  }

  ProxyRoute automaticRoute(const std::string& address, bool (*stillWanted)(void*), void* data) {
    const std::string origin = originOf(address);
    const auto known = origin.empty() ? cache_.end() : cache_.find(origin);
    if (known != cache_.end()) return routeOf(address, known->second);

    Cached result;
    bool keep = false;
    std::string shownPac;
    const CFOwner<CFURLRef> target(newUrl(address));
    if (target.get() == nullptr) {
      result.note = couldNotBeUsed("", "the address could not be handed to the system");
    } else {
      CFOwner<CFURLRef> pacUrl;
      std::string reason;
      findPac(target.get(), pacUrl, shownPac, reason);
      if (pacUrl.get() == nullptr) {
        result.note = couldNotBeUsed(shownPac, reason);
        // Settings that name no usable configuration stay so.
        keep = true;
      } else {
        PacRun run = runPac(pacUrl.get(), target.get(), stillWanted, data);
        switch (run.outcome) {
          case PacRun::Outcome::kAnswered:
            result.answer = std::move(run.entries);
            keep = true;
            break;
          case PacRun::Outcome::kQuit:
            // The caller notices the quit itself; nothing is kept, nothing
            // is said.
            return ProxyRoute();
          case PacRun::Outcome::kTimedOut:
            // Another half minute for the next request would not help.
            keep = true;
            result.note = couldNotBeUsed(shownPac, run.reason);
            break;
          case PacRun::Outcome::kFailed:
            // A failure (a server not reached yet, on a laptop just woken)
            // is tried again with the next request.
            result.note = couldNotBeUsed(shownPac, run.reason);
            break;
        }
      }
    }
    ProxyRoute route = routeOf(address, result);
    if (keep && !origin.empty()) cache_.emplace(origin, std::move(result));
    return route;
  }

  ProxyRoute routeOf(const std::string& address, const Cached& cached) const {
    ProxyRoute route = routeFromSettings(settings_, address, cached.answer);
    if (!cached.answer && !cached.note.empty()) route.note = cached.note;
    return route;
  }

  // The configuration's address for `target`: the one the settings give,
  // else the one the system discovered for this network, which it hands
  // out as the first of its proxies for the address.
  void findPac(CFURLRef target, CFOwner<CFURLRef>& pacUrl, std::string& shown,
               std::string& reason) const {
    if (!pacAddress_.empty()) {
      shown = addressForLog(pacAddress_);
      pacUrl.reset(newUrl(pacAddress_));
      if (pacUrl.get() == nullptr) reason = "it is not an address";
      return;
    }
    reason = "the system found none for this network";
    if (dictionary_.get() == nullptr) return;
    const CFOwner<CFArrayRef> proxies(CFNetworkCopyProxiesForURL(target, dictionary_.get()));
    if (proxies.get() == nullptr) return;
    const CFIndex count = CFArrayGetCount(proxies.get());
    for (CFIndex i = 0; i < count; ++i) {
      const void* item = CFArrayGetValueAtIndex(proxies.get(), i);
      if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
      const auto* proxy = static_cast<CFDictionaryRef>(item);
      const void* type = valueOf(proxy, kCFProxyTypeKey, CFStringGetTypeID());
      if (type == nullptr || !CFEqual(type, kCFProxyTypeAutoConfigurationURL)) continue;
      const auto* url =
          static_cast<CFURLRef>(valueOf(proxy, kCFProxyAutoConfigurationURLKey, CFURLGetTypeID()));
      if (url == nullptr) continue;
      const std::string text = utf8(CFURLGetString(url));
      shown = addressForLog(text);
      pacUrl.reset(newUrl(text));
      if (pacUrl.get() == nullptr) reason = "it is not an address";
      return;
    }
  }

  static std::string couldNotBeUsed(const std::string& shownPac, const std::string& reason) {
    return "the automatic proxy configuration " + (shownPac.empty() ? "" : shownPac + " ") +
           "could not be used (" + reason + "): connecting directly";
  }

  const ProxyEnvironment environment_ = ProxyEnvironment::current();
  bool read_ = false;
  // The settings as the system gave them, kept for the discovery of an
  // automatic configuration, which reads them again for each address.
  CFOwner<CFDictionaryRef> dictionary_;
  SystemProxySettings settings_;
  // The configuration's address that the settings give ("" for none: the
  // system discovers one when the settings are automatic all the same).
  std::string pacAddress_;
  std::map<std::string, Cached> cache_;
};

}  // namespace

std::unique_ptr<ProxySource> systemProxies() {
  return std::make_unique<SystemConfigurationProxies>();
}

}  // namespace veltra
