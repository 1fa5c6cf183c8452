/*
 * Builds a bubblewrap command line and runs it through runProcess, so the caller gets the captured
 * output and status. The constructor makes one directory per name on the machine; run binds each
 * of them writable at the top of the sandbox, and hostPath maps a path inside back to it.
 */
#include "tests/support/sandbox_root.h"

#include <sys/stat.h>

#include <stdexcept>

namespace veltra {

namespace {

constexpr const char kBubblewrap[] = "/usr/bin/bwrap";

}  // namespace

SandboxRoot::SandboxRoot(const std::vector<std::string>& directories) : directories_(directories) {
  for (const auto& name : directories_) {
    if (mkdir((dir_ / name).c_str(), 0755) != 0) {
      throw std::runtime_error("mkdir failed: " + (dir_ / name));
    }
  }
}

std::string SandboxRoot::hostPath(const std::string& inside) const {
  // `inside` brings its own leading slash, so the two parts join without one.
  return dir_.path() + inside;
}

ProcessResult SandboxRoot::run(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) const {
  std::vector<std::string> argv = {
      kBubblewrap,     "--die-with-parent",
      "--unshare-pid", "--unshare-net",
      "--ro-bind",     "/usr",
      "/usr",          "--symlink",
      "usr/bin",       "/bin",
      "--symlink",     "usr/sbin",
      "/sbin",         "--symlink",
      "usr/lib",       "/lib",
      "--symlink",     "usr/lib64",
      "/lib64",        "--proc",
      "/proc",         "--dev",
      "/dev",          "--tmpfs",
      "/tmp",          "--ro-bind",
      program,         "/program",
      "--clearenv",
  };
  // bubblewrap applies its options in order, so this must follow the bind of /usr that it covers.
  // /bin is a link to usr/bin, which makes /bin/sh change too.
  if (!shell_.empty()) argv.insert(argv.end(), {"--ro-bind", shell_, "/usr/bin/sh"});
  for (const auto& name : directories_) {
    argv.insert(argv.end(), {"--bind", dir_ / name, "/" + name});
  }
  for (const auto& [name, value] : environment) argv.insert(argv.end(), {"--setenv", name, value});
  // The first word that is no option ends bubblewrap's own options; the rest goes to the program.
  argv.push_back("/program");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // This PATH is for bubblewrap itself; --clearenv drops it before the program starts.
  return runProcess(argv, {{"PATH", "/usr/bin:/bin"}});
}

bool SandboxRoot::available() {
  // The trial run happens once per process, and later calls reuse its answer.
  static const bool usable = [] {
    struct stat info;
    if (stat(kBubblewrap, &info) != 0) return false;
    try {
      return SandboxRoot({}).run("/bin/true", {}, {}).status == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return usable;
}

}  // namespace veltra
