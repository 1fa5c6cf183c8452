#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install/platform.h"
#include "tests/support/proc_children.h"
#include "tests/support/sandbox_root.h"
#include "tests/support/sandbox_stand_ins.h"
#include "tests/support/temp_dir.h"

namespace veltra {

// The removal runs in a sandbox with its own /Applications and /etc, and a
// search path of recording stand-ins for every tool its commands call: the
// test sees each command as the shell parsed it, and nothing real runs.

namespace {

using Call = std::vector<std::string>;

const std::vector<std::string> kTools = {"sudo", "networksetup", "launchctl", "security",
                                         "rm",   "mv",           "awk"};

constexpr const char kMarker[] = "/Applications/Tarvik.app/Contents/Resources/uninstall/uninstall";
constexpr const char kDropIn[] = "/etc/sudoers.d/tarvik";
constexpr const char kBackup[] = "/Applications/Tarvik.app/Contents/Resources/util/sudoers_backup";
constexpr const char kCopy[] = "/Applications/Veltra.app/Contents/MacOS/Veltra";

// The seventeen cleanup commands, as the shell hands them to the tools.
const std::vector<Call> kCleanupCalls = {
    {"sudo", "networksetup", "-setwebproxystate", "Wi-fi", "off"},
    {"sudo", "networksetup", "-setsecurewebproxystate", "Wi-fi", "off"},
    {"sudo", "networksetup", "-setwebproxystate", "Ethernet", "off"},
    {"sudo", "networksetup", "-setsecurewebproxystate", "Ethernet", "off"},
    {"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.login.plist"},
    {"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.relaunch.plist"},
    {"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.installed.plist"},
    {"sudo", "rm", "/Library/LaunchAgents/com.tarvik.login.plist"},
    {"sudo", "rm", "/Library/LaunchAgents/com.tarvik.relaunch.plist"},
    {"sudo", "rm", "/Library/LaunchAgents/com.tarvik.installed.plist"},
    {"sudo", "launchctl", "unload", "/Library/LaunchDaemons/com.tarvik.maxfiles.plist"},
    {"sudo", "launchctl", "unload", "/Library/LaunchDaemons/com.tarvik.maxproc.plist"},
    {"sudo", "rm", "/Library/LaunchDaemons/com.tarvik.maxfiles.plist"},
    {"sudo", "rm", "/Library/LaunchDaemons/com.tarvik.maxproc.plist"},
    // One pipeline: the awk program reaches awk whole, its quotes and $NF
    // untouched by the shell.
    {"sudo", "security", "find-certificate", "-c", "tarvik_ca", "-a", "-Z"},
    {"awk", "/^SHA-1 hash: [0-9A-Fa-f]+$/{system(\"sudo security delete-certificate -Z \"$NF)}"},
    {"sudo", "rm", "/etc/sysctl.conf"},
    {"sudo", "rm", "-rf", "/Library/Tarvik"},
};
const Call kRemoveDropIn = {"sudo", "rm", "/etc/sudoers.d/tarvik"};
const Call kRestoreBackup = {"sudo", "mv",
                             "/Applications/Tarvik.app/Contents/Resources/util/sudoers_backup",
                             "/etc/sudoers"};

// One call per line, each argument in brackets so its bounds show.
std::string describe(const std::vector<Call>& calls) {
  std::string text;
  for (const auto& call : calls) {
    text += call[0];
    for (size_t i = 1; i < call.size(); ++i) text += " [" + call[i] + "]";
    text += "\n";
  }
  return text;
}

enum class Kind { kNone, kFile, kDirectory, kLink };

// Puts a file, a directory or a link to a file at `path` (on the machine).
void place(const std::string& path, Kind kind) {
  if (kind == Kind::kNone) return;
  Platform().createParentDirectories(path);
  switch (kind) {
    case Kind::kFile:
      writeFile(path, "x");
      break;
    case Kind::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
    case Kind::kLink:
      writeFile(path + ".real", "x");
      ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
      break;
    case Kind::kNone:
      break;
  }
}

TEST(PredecessorRemoval, RunsTheCleanupOnlyWhenTheMarkerIsAFile) {
  if (!SandboxRoot::available()) GTEST_SKIP() << "no bubblewrap sandbox here";
  struct Case {
    const char* comment;
    Kind marker;
    Kind dropIn;
    Kind backup;
    bool cleanup;         // the seventeen commands run
    const Call* sudoers;  // the sudoers step, if any
  };
  const Case cases[] = {
      {"no marker: nothing killed, nothing run", Kind::kNone, Kind::kFile, Kind::kFile, false,
       nullptr},
      {"a directory is no marker", Kind::kDirectory, Kind::kFile, Kind::kFile, false, nullptr},
      {"a link to a file is no marker", Kind::kLink, Kind::kFile, Kind::kFile, false, nullptr},
      {"neither sudoers file: the seventeen commands only", Kind::kFile, Kind::kNone, Kind::kNone,
       true, nullptr},
      {"drop-in and backup: only the drop-in goes", Kind::kFile, Kind::kFile, Kind::kFile, true,
       &kRemoveDropIn},
      {"only the backup: it is moved back", Kind::kFile, Kind::kNone, Kind::kFile, true,
       &kRestoreBackup},
      {"a link is no drop-in: the backup is moved back", Kind::kFile, Kind::kLink, Kind::kFile,
       true, &kRestoreBackup},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.comment);
    SandboxRoot sandbox({"Applications", "etc", "stand-ins", "record"});
    writeRecordingStandIns(sandbox.hostPath("/stand-ins"), kTools, "/record/calls");
    place(sandbox.hostPath(kMarker), row.marker);
    place(sandbox.hostPath(kDropIn), row.dropIn);
    place(sandbox.hostPath(kBackup), row.backup);
    // A running copy of the product, which only the cleanup kills.
    copyProgram("/bin/sleep", sandbox.hostPath(kCopy));

    const auto result =
        sandbox.run(VELTRA_SYSTEM_HELPER, {"remove-predecessor", kCopy}, {{"PATH", "/stand-ins"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, row.cleanup ? "copy: KILL\n" : "copy: TERM\n");

    std::vector<Call> expected;
    if (row.cleanup) expected = kCleanupCalls;
    if (row.sudoers != nullptr) expected.push_back(*row.sudoers);
    EXPECT_EQ(describe(readRecordedCalls(sandbox.hostPath("/record/calls"))), describe(expected));
  }
}

// What `security find-certificate -a -Z` lists for two certificates named
// with "tarvik_ca": the real one, and one whose maker put "SHA-1" and shell
// syntax into its name.
constexpr const char kCertificateListing[] =
    "SHA-256 hash: 2C26B46B68FFC68FF99B453C1D30413413422D706483BFA0F98A5E886266E7AE\n"
    "SHA-1 hash: 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B\n"
    "keychain: \"/Library/Keychains/System.keychain\"\n"
    "attributes:\n"
    "    \"labl\"<blob>=\"tarvik_ca\"\n"
    "SHA-1 hash: 0BEEC7B5EA3F0FDBC95D0DD47F3C5BC275DA8A33\n"
    "keychain: \"/Users/ann/Library/Keychains/login.keychain-db\"\n"
    "attributes:\n"
    "    \"labl\"<blob>=\"tarvik_ca SHA-1 ;launchctl${IFS}injected;#\"\n";

// With the real awk reading that listing, each certificate is deleted by its
// hash, and nothing from a certificate's name reaches a shell.
TEST(PredecessorRemoval, DeletesCertificatesOnlyByTheirHashes) {
  if (!SandboxRoot::available()) GTEST_SKIP() << "no bubblewrap sandbox here";
  SandboxRoot sandbox({"Applications", "etc", "stand-ins", "record"});
  const std::string standIns = sandbox.hostPath("/stand-ins");
  writeRecordingStandIns(standIns, {"networksetup", "launchctl", "security", "rm", "mv"},
                         "/record/calls");
  // Every sudo call prints the listing; only the pipeline reads it.
  writeRecordingStandIn(standIns, "sudo", "/record/calls", kCertificateListing);
  ASSERT_EQ(symlink("/usr/bin/mawk", (standIns + "/awk").c_str()), 0);
  place(sandbox.hostPath(kMarker), Kind::kFile);

  const auto result =
      sandbox.run(VELTRA_SYSTEM_HELPER, {"remove-predecessor"}, {{"PATH", "/stand-ins"}});
  EXPECT_EQ(result.status, 0) << result.err;

  std::vector<Call> deletions;
  for (const auto& call : readRecordedCalls(sandbox.hostPath("/record/calls"))) {
    if (call.size() > 2 && call[1] == "security" && call[2] == "delete-certificate") {
      deletions.push_back(call);
    } else if (call[0] != "sudo") {
      deletions.push_back(call);  // a command only an injection would run
    }
  }
  EXPECT_EQ(describe(deletions),
            describe({{"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.login.plist"},
                      {"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.relaunch.plist"},
                      {"launchctl", "unload", "/Library/LaunchAgents/com.tarvik.installed.plist"},
                      {"sudo", "security", "delete-certificate", "-Z",
                       "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B"},
                      {"sudo", "security", "delete-certificate", "-Z",
                       "0BEEC7B5EA3F0FDBC95D0DD47F3C5BC275DA8A33"}}));
}

// The installation's thread blocks the quit signals; the commands it runs
// must not inherit that, or a stuck one could not be stopped. The shell is
// bash, as on a Mac: it keeps the mask it starts with.
TEST(PredecessorRemoval, RunsTheCommandsWithTheQuitSignalsUnblocked) {
  if (!SandboxRoot::available()) GTEST_SKIP() << "no bubblewrap sandbox here";
  SandboxRoot sandbox({"Applications", "etc", "stand-ins", "record"});
  sandbox.setShell("/bin/bash");
  writeRecordingStandIns(sandbox.hostPath("/stand-ins"), kTools, "/record/calls");
  // launchctl is called without sudo: it notes the signals it has blocked.
  const std::string launchctl = sandbox.hostPath("/stand-ins/launchctl");
  writeFile(launchctl,
            "#!/bin/sh\n"
            "while read -r key value; do\n"
            "  if [ \"$key\" = SigBlk: ]; then echo \"$value\" >> /record/masks; fi\n"
            "done < /proc/self/status\n");
  ASSERT_EQ(chmod(launchctl.c_str(), 0755), 0);
  place(sandbox.hostPath(kMarker), Kind::kFile);

  const auto result =
      sandbox.run(VELTRA_SYSTEM_HELPER, {"remove-predecessor"}, {{"PATH", "/stand-ins"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(sandbox.hostPath("/record/masks")),
            "0000000000000000\n0000000000000000\n0000000000000000\n");
}

// A Ctrl-C while a command runs reaches the installer too, and ends the
// removal right after that command: here the first launchctl call sends
// SIGINT to the installer (the helper) as a terminal would.
TEST(PredecessorRemoval, AQuitDuringACommandEndsTheRemovalAfterIt) {
  if (!SandboxRoot::available()) GTEST_SKIP() << "no bubblewrap sandbox here";
  SandboxRoot sandbox({"Applications", "etc", "stand-ins", "record"});
  writeRecordingStandIns(sandbox.hostPath("/stand-ins"), kTools, "/record/calls");
  const std::string launchctl = sandbox.hostPath("/stand-ins/launchctl");
  // It waits (five seconds at most) until the installer has heard the quit.
  writeFile(launchctl, readFile(launchctl) +
                           "kill -INT \"$VELTRA_HELPER_PID\"\n"
                           "i=0\n"
                           "while [ $i -lt 500 ] && [ ! -s /record/quit ]; do\n"
                           "  /usr/bin/sleep 0.01; i=$((i + 1))\n"
                           "done\n");
  place(sandbox.hostPath(kMarker), Kind::kFile);

  const auto result =
      sandbox.run(VELTRA_SYSTEM_HELPER, {"remove-predecessor"},
                  {{"PATH", "/stand-ins"}, {"VELTRA_HELPER_QUIT_NOTE", "/record/quit"}});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "failure: Aborted\n");
  const std::vector<Call> upToTheQuit(kCleanupCalls.begin(), kCleanupCalls.begin() + 5);
  EXPECT_EQ(describe(readRecordedCalls(sandbox.hostPath("/record/calls"))), describe(upToTheQuit));
}

}  // namespace

}  // namespace veltra
