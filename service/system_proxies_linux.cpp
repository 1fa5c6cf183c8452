// The proxies of a system without settings of its own for them: the
// environment's variables, as libcurl reads them. Nothing else lives here.

#include "service/system_proxies.h"

namespace veltra {

namespace {

class EnvironmentProxies final : public ProxySource {
 public:
  ProxyRoute routeFor(const std::string& address, bool (*)(void*), void*) noexcept override {
    try {
      return routeFromEnvironment(environment_, address);
    } catch (...) {
      // Not fatal: without a route of its own the request goes directly.
      return ProxyRoute();
    }
  }

 private:
  const ProxyEnvironment environment_ = ProxyEnvironment::current();
};

}  // namespace

std::unique_ptr<ProxySource> systemProxies() {
  return std::make_unique<EnvironmentProxies>();
}

}  // namespace veltra
