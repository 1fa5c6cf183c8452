/*
 * Wraps the mount calls that tests use to get read-only, full or limited file systems, and probes
 * whether they are possible here. A process first enters a private namespace and then mounts; the
 * probes do this in a child and report through its exit status. Failed mounts throw with the
 * system's or the tool's error text.
 */
#include "tests/support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/process.h"

namespace veltra {

bool enterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Keep our mounts from propagating back to the machine's namespace.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void mountTmpfs(const std::string& path, const std::string& options) {
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw std::runtime_error("mount tmpfs at " + path + ": " + std::strerror(errno));
  }
}

void trustOnly(const std::string& caFile) {
  const char* const store = "/etc/ssl/certs/ca-certificates.crt";
  // The bind mount covers the bundle without changing the file beneath, and needs that file to
  // exist as its target.
  if (mount(caFile.c_str(), store, nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("bind " + caFile + " at " + store + ": " + std::strerror(errno));
  }
}

void remountReadOnly(const std::string& path) {
  // Without MS_BIND the flag applies to the file system itself, not just to this mount point, so
  // use it on one mounted for the test.
  if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error("remount read-only " + path + ": " + std::strerror(errno));
  }
}

bool canUsePrivateMounts() {
  ChildProcess child([](int) {
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (!enterPrivateMountNamespace()) _exit(1);
  });
  return child.wait().status == 0;
}

void mountWithoutExchange(const std::string& source, const std::string& path) {
  // bindfs goes into the background once the view is mounted, so a zero status means that the path
  // is ready.
  const ProcessResult mounted = runProcess({"/usr/bin/bindfs", "--no-allow-other", source, path},
                                           {{"PATH", "/usr/bin:/bin"}});
  if (mounted.status != 0) {
    throw std::runtime_error("bindfs " + source + " " + path + ": " + mounted.err);
  }
}

void unmountWithoutExchange(const std::string& path) {
  if (umount2(path.c_str(), 0) != 0) {
    throw std::runtime_error("umount " + path + ": " + std::strerror(errno));
  }
}

bool canMountWithoutExchange() {
  if (access("/usr/bin/bindfs", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return false;
  ChildProcess child([](int) {
    char folder[] = "/tmp/installer-test-bindfs-XXXXXX";
    // The namespace comes first, so a refusal leaves no folder behind; mkdtemp then fills in the
    // X's in place, which is why the name is a writable array.
    if (!enterPrivateMountNamespace() || mkdtemp(folder) == nullptr) _exit(1);
    const std::string view = std::string(folder) + "/view";
    int status = 1;
    if (mkdir(view.c_str(), 0700) == 0) {
      try {
        mountWithoutExchange(folder, view);
        unmountWithoutExchange(view);
        // Reached only when both mounting and unmounting worked; anything else leaves the status
        // at 1.
        status = 0;
      } catch (const std::exception&) {
      }
    }
    // The view lies inside the folder, so it has to be removed first.
    rmdir(view.c_str());
    rmdir(folder);
    _exit(status);
  });
  return child.wait().status == 0;
}

// The anchors make the match cover the whole text: "a.b (1)" becomes "^a\.b \(1\)$".
std::string exactRegex(const std::string& text) {
  std::string pattern = "^";
  for (const char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

}  // namespace veltra
