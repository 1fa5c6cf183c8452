#include <pthread.h>
#include <signal.h>

#include <cstdlib>

#include "install/platform.h"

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

// Runs one command line through the shell and waits for it.
void run(const char* command) {
  // The shell starts with the calling thread's signal mask, and the
  // installation's thread blocks the quit signals: not so for the commands,
  // which must stay as stoppable as ever.
  sigset_t quit;
  sigset_t blocked;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &quit, &blocked);
  // The status is ignored on purpose: a missing file, tool or network
  // service leaves that step without effect and the rest still runs.
  const int status = std::system(command);
  static_cast<void>(status);
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
}

}  // namespace

void Platform::removePredecessor() const {
  if (!isRegularFile(kPredecessorMarker)) return;

  findRunningCopies(true);
  for (const char* command : kCleanupCommands) run(command);

  // The sudoers rule goes last: every command above may still need sudo.
  if (isRegularFile(kSudoersDropIn)) {
    run("sudo rm /etc/sudoers.d/tarvik");
  } else if (isRegularFile(kSudoersBackup)) {
    run("sudo mv /Applications/Tarvik.app/Contents/Resources/util/sudoers_backup /etc/sudoers");
  }
}

}  // namespace veltra
