#pragma once

#include <functional>
#include <string>

namespace veltra {

// Runs a test scenario in a child process with private views of the system,
// so that what it starts, kills or mounts never reaches the machine, and
// nothing on the machine reaches it. The scenario returns a text describing
// what it saw; the caller compares it with what it expects.

// The scenario runs in a private mount namespace. Throws std::runtime_error
// when the child fails or cannot be set up.
std::string runWithPrivateMounts(const std::function<std::string()>& scenario);

// The scenario runs as the first process of a new process table (a PID
// namespace with its own /proc), in a private mount namespace. It sees only
// the processes it starts, and they all end when it returns. Throws
// std::runtime_error when the child fails or cannot be set up.
std::string runWithPrivateProcessTable(const std::function<std::string()>& scenario);

// Whether this machine allows the two kinds of isolation (root, or a system
// that lets unprivileged users make namespaces); tests skip otherwise.
bool canUsePrivateProcessTable();

}  // namespace veltra
