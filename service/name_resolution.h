#pragma once

#include <memory>
#include <string>
#include <vector>

namespace veltra {

// A host name resolved by the system (getaddrinfo) on a thread of its own
// that nobody ever waits for. The system's resolver cannot be interrupted:
// one that does not answer holds its caller for as long as its time-outs
// say (ten seconds and more). Here the caller waits on descriptor() beside
// whatever else it waits for, and may simply go: the thread then finishes
// by itself, frees what it holds, and touches nothing of its caller's; a
// thread still waiting when the process exits ends with it.
//
// Thread: one owner; the resolving thread shares only a small state with it.
class NameResolution {
 public:
  // Starts resolving `host`. Throws std::system_error when the system
  // cannot start a thread or make the descriptor.
  explicit NameResolution(const std::string& host);
  // Abandons the resolution if it is still under way. Never waits.
  ~NameResolution();
  NameResolution(const NameResolution&) = delete;
  NameResolution& operator=(const NameResolution&) = delete;

  // Becomes readable once the answer is in.
  int descriptor() const;
  // True once the answer is in.
  bool done() const;
  // Once done: the addresses, as numeric text ("127.0.0.1", "::1"), in the
  // system's order; empty when the name could not be resolved.
  std::vector<std::string> addresses() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace veltra
