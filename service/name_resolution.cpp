#include "service/name_resolution.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "base/posix_owners.h"

namespace veltra {

// What the owner and the resolving thread share; whichever of them lets go
// last frees it, the descriptors with it.
struct NameResolution::Shared {
  std::string host;
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
  Mutex mutex;
  bool done GUARDED_BY(mutex) = false;
  std::vector<std::string> addresses GUARDED_BY(mutex);
};

namespace {

std::vector<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      // The same address comes once per protocol on some systems.
      bool seen = false;
      for (const std::string& address : addresses) seen = seen || address == text;
      if (!seen) addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

NameResolution::NameResolution(const std::string& host) : shared_(std::make_shared<Shared>()) {
  shared_->host = host;
  int ends[2];
  if (pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  shared_->readEnd.reset(ends[0]);
  shared_->writeEnd.reset(ends[1]);
  // Children started meanwhile inherit neither end; the read end never
  // blocks its reader.
  for (const int end : ends) {
    if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0 || fcntl(end, F_SETFL, O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "fcntl");
    }
  }
  // The thread holds the state on its own, so the owner may go first.
  std::thread([shared = shared_] {
    std::vector<std::string> addresses = resolve(shared->host);
    {
      MutexLock lock(shared->mutex);
      shared->addresses = std::move(addresses);
      shared->done = true;
    }
    const char byte = 1;
    // Not checked: the pipe is empty until this one byte.
    static_cast<void>(write(shared->writeEnd.get(), &byte, 1));
  }).detach();
}

NameResolution::~NameResolution() = default;

int NameResolution::descriptor() const {
  return shared_->readEnd.get();
}

bool NameResolution::done() const {
  MutexLock lock(shared_->mutex);
  return shared_->done;
}

std::vector<std::string> NameResolution::addresses() const {
  MutexLock lock(shared_->mutex);
  return shared_->addresses;
}

}  // namespace veltra
