#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/expect_failure.h"

namespace veltra {

// Helpers for tests that need real mounts (a read-only or full file system).
// They are meant for a child process, such as the body of a gtest death test,
// so that the mounts vanish with it and never reach the machine.

// Moves the calling process into a private mount namespace. False when the
// system does not allow it (no privilege); the caller then skips.
bool enterPrivateMountNamespace();

// Mounts a tmpfs at `path` with the given mount options ("size=64k", "ro").
// Throws std::runtime_error when the mount fails.
void mountTmpfs(const std::string& path, const std::string& options);

// Makes the system's trust store (the CA bundle that Debian's libcurl reads
// when no other is set) hold only the certificates in `caFile`, by a bind
// mount. Only in a private mount namespace. Throws std::runtime_error when
// the mount fails.
void trustOnly(const std::string& caFile);

// Remounts the file system at `path` read-only.
void remountReadOnly(const std::string& path);

// True when this process may create a private mount namespace; checked in a
// throwaway child so the caller's own namespace stays as it is.
bool canUsePrivateMounts();

// Mounts at `path` a view of the folder `source` through bindfs, a FUSE
// file system that refuses renames with flags (the atomic exchange, the
// rename that refuses to replace) as NFS and SMB shares do. Only in a
// private mount namespace. Throws std::runtime_error when it cannot.
void mountWithoutExchange(const std::string& source, const std::string& path);
// Unmounts it again, which also ends bindfs (else it would outlive the
// namespace's last process).
void unmountWithoutExchange(const std::string& path);
// True when such a mount can be made here (FUSE and bindfs present);
// checked in a throwaway child.
bool canMountWithoutExchange();

// Escapes every character that the death-test regular expressions treat
// specially, so a message can be matched exactly.
std::string exactRegex(const std::string& text);

// The child's side of EXPECT_FAILURE_IN_PRIVATE_MOUNTS: enters a private
// mount namespace, runs `setup` (the mounts), then `body`, and writes what
// `body` threw (failureOf's text) to standard error.
template <class Setup, class Body>
[[noreturn]] void reportFailureInPrivateMounts(Setup setup, Body body) {
  if (!enterPrivateMountNamespace()) _exit(2);
  setup();
  std::fprintf(stderr, "%s", failureOf(body).c_str());
  _exit(0);
}

// Expects `body` to fail with exactly `message` once `setup` has mounted what
// it needs, all in a child process whose mounts vanish with it. Skips where
// no private mount namespace can be made.
#define EXPECT_FAILURE_IN_PRIVATE_MOUNTS(setup, body, message)                           \
  do {                                                                                   \
    if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";       \
    EXPECT_EXIT(reportFailureInPrivateMounts(setup, body), ::testing::ExitedWithCode(0), \
                exactRegex(message));                                                    \
  } while (false)

}  // namespace veltra
