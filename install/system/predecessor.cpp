#include "install/system/predecessor.h"

#include <sys/stat.h>

#include "base/failure.h"
#include "install/system/processes.h"
#include "install/system/spawn.h"

namespace veltra {

namespace {

// Tarvik, the product Veltra replaces, is installed when its uninstaller is.
constexpr const char kPredecessorMarker[] =
    "/Applications/Tarvik.app/Contents/Resources/uninstall/uninstall";
constexpr const char kSudoersDropIn[] = "/etc/sudoers.d/tarvik";
constexpr const char kSudoersBackup[] =
    "/Applications/Tarvik.app/Contents/Resources/util/sudoers_backup";

// What Tarvik changed in the system, undone in this order. The texts are
// fixed: nothing from outside goes into a command line.
constexpr const char* kCleanupCommands[] = {
    // Web proxies of the network services.
    "sudo networksetup -setwebproxystate \"Wi-fi\" off",
    "sudo networksetup -setsecurewebproxystate \"Wi-fi\" off",
    "sudo networksetup -setwebproxystate \"Ethernet\" off",
    "sudo networksetup -setsecurewebproxystate \"Ethernet\" off",
    // Launch agents of the logged-in user.
    "launchctl unload /Library/LaunchAgents/com.tarvik.login.plist",
    "launchctl unload /Library/LaunchAgents/com.tarvik.relaunch.plist",
    "launchctl unload /Library/LaunchAgents/com.tarvik.installed.plist",
    "sudo rm /Library/LaunchAgents/com.tarvik.login.plist",
    "sudo rm /Library/LaunchAgents/com.tarvik.relaunch.plist",
    "sudo rm /Library/LaunchAgents/com.tarvik.installed.plist",
    // Launch daemons.
    "sudo launchctl unload /Library/LaunchDaemons/com.tarvik.maxfiles.plist",
    "sudo launchctl unload /Library/LaunchDaemons/com.tarvik.maxproc.plist",
    "sudo rm /Library/LaunchDaemons/com.tarvik.maxfiles.plist",
    "sudo rm /Library/LaunchDaemons/com.tarvik.maxproc.plist",
    // The trusted certificate, deleted by each SHA-1 hash the keychains list.
    // Only a hash line is taken: the listing also shows each certificate's
    // name, which its maker chose and which would otherwise reach the shell.
    ("sudo security find-certificate -c \"tarvik_ca\" -a -Z | "
     "awk '/^SHA-1 hash: [0-9A-Fa-f]+$/{system(\"sudo security delete-certificate -Z \"$NF)}'"),
    // The kernel settings file and the shared data folder.
    "sudo rm /etc/sysctl.conf",
    "sudo rm -rf /Library/Tarvik",
};

// Runs one command line through the shell and waits for it. Not system(),
// which ignores the quit signals in the installer while the command runs: a
// Ctrl-C would reach the command alone and be lost to the installer. The
// command starts with no signal blocked, as stoppable as ever.
void run(const char* command) {
  // The status is ignored on purpose: a missing file, tool or network
  // service leaves that step without effect and the rest still runs; so
  // does a shell that could not start.
  try {
    waitForProgram(startProgram("/bin/sh", {"sh", "-c", command}));
  } catch (const Failure&) {
  }
}

// A regular file itself at `path`, not a link to one.
bool isRegularFile(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void removePredecessor(const Cancellation& quit) {
  if (!isRegularFile(kPredecessorMarker)) return;

  findRunningCopies(true);
  // A quit is heard between two commands: the one running is let finish.
  const auto runUnlessQuit = [&quit](const char* command) {
    quit.throwIfCancelled();
    run(command);
  };
  for (const char* command : kCleanupCommands) runUnlessQuit(command);

  // The sudoers rule goes last: every command above may still need sudo.
  if (isRegularFile(kSudoersDropIn)) {
    runUnlessQuit("sudo rm /etc/sudoers.d/tarvik");
  } else if (isRegularFile(kSudoersBackup)) {
    runUnlessQuit(
        "sudo mv /Applications/Tarvik.app/Contents/Resources/util/sudoers_backup /etc/sudoers");
  }
  quit.throwIfCancelled();
}

}  // namespace veltra
