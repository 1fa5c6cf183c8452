#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

// A private root for one program run under bubblewrap: the machine's /usr,
// read-only, with the usual /bin, /lib, /lib64 and /sbin links; fresh /proc,
// /dev and /tmp; a process table of its own, so the program sees and signals
// only what it starts; a network of its own with nothing in it, so nothing
// it tries to reach leaves the sandbox; and the top-level directories the
// test names (such as
// "Applications" and "etc"), each a temporary directory that the test fills
// in from outside. Nothing else of the machine is there.
class SandboxRoot {
 public:
  explicit SandboxRoot(const std::vector<std::string>& directories);

  // Where a path inside the sandbox ("/etc/sudoers.d/x") lies on the machine.
  // The path must start with one of the named directories.
  std::string hostPath(const std::string& inside) const;

  // Puts the machine's `program` (such as "/bin/bash") at /bin/sh, for a
  // test that needs a Mac's shell: Debian's dash clears the signal mask it
  // starts with, bash keeps it.
  void setShell(const std::string& program) { shell_ = program; }

  // Runs the machine's `program`, seen inside as "/program", with the
  // arguments and exactly `environment`, and waits for it.
  ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment) const;

  // Whether bubblewrap can make such a sandbox here; tests skip otherwise.
  static bool available();

 private:
  TempDir dir_;
  std::vector<std::string> directories_;
  std::string shell_;
};

}  // namespace veltra
