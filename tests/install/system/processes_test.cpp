#include "install/system/processes.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/proc_children.h"
#include "tests/support/proc_isolation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

// Every scenario runs in a process table of its own: the copies started here
// are the only ones it can see, and a kill can reach nothing else.

namespace {

constexpr const char kSleep[] = "/bin/sleep";
constexpr int kNobody = 65534;

std::string yesNo(bool value) {
  return value ? "true" : "false";
}

// Takes CAP_KILL in or out of this process's effective set. Without it,
// signals reach only processes of the same user, while /proc/<pid>/exe of
// other users stays readable.
bool setKillCapability(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  if (on) {
    data[0].effective |= 1u << CAP_KILL;
  } else {
    data[0].effective &= ~(1u << CAP_KILL);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

class RunningCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canUsePrivateProcessTable()) GTEST_SKIP() << "no private process table here";
    // Other users must reach the programs below the temporary directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    copyProgram(kSleep, copy);
    copyProgram(kSleep, otherCopy);
    copyProgram(kSleep, namedVeltra);
  }

  TempDir dir;
  Platform platform;
  // Copies of the product: the path holds "Veltra.app" in any letter case,
  // whatever the program inside the bundle is called.
  std::string copy = dir / "Veltra.app/Contents/MacOS/Veltra";
  std::string otherCopy = dir / "Other/veltra.APP/Contents/MacOS/x";
  // Not a copy: the program is called Veltra, but not inside a bundle.
  std::string namedVeltra = dir / "bin/Veltra";
};

TEST_F(RunningCopiesTest, NothingFoundWithoutACopy) {
  const std::string report = runWithPrivateProcessTable([&] {
    const pid_t named = startProgram(namedVeltra, {namedVeltra, "60"});
    // Only the executable counts, not the name the program was started under.
    const pid_t disguised =
        startProgram(kSleep, {"/Applications/Veltra.app/Contents/MacOS/Veltra", "60"});
    const bool looked = findRunningCopies(false);
    const bool killed = findRunningCopies(true);
    return yesNo(looked) + " " + yesNo(killed) + " named:" + stopAndReport(named) +
           " disguised:" + stopAndReport(disguised);
  });
  EXPECT_EQ(report, "false false named:TERM disguised:TERM");
}

TEST_F(RunningCopiesTest, LookingSignalsNothing) {
  const std::string report = runWithPrivateProcessTable([&] {
    const pid_t first = startProgram(copy, {copy, "60"});
    const pid_t second = startProgram(otherCopy, {otherCopy, "60"});
    const bool found = findRunningCopies(false);
    return yesNo(found) + " first:" + stopAndReport(first) + " second:" + stopAndReport(second);
  });
  EXPECT_EQ(report, "true first:TERM second:TERM");
}

TEST_F(RunningCopiesTest, KillingEndsEveryCopyAndNothingElse) {
  const std::string report = runWithPrivateProcessTable([&] {
    const pid_t first = startProgram(copy, {copy, "60"});
    const pid_t named = startProgram(namedVeltra, {namedVeltra, "60"});
    const pid_t second = startProgram(otherCopy, {otherCopy, "60"});
    const bool found = findRunningCopies(true);
    return yesNo(found) + " first:" + waitForEnd(first) + " second:" + waitForEnd(second) +
           " named:" + stopAndReport(named);
  });
  EXPECT_EQ(report, "true first:KILL second:KILL named:TERM");
}

TEST_F(RunningCopiesTest, ACopyOfAnotherUserIsFoundToo) {
  const std::string report = runWithPrivateProcessTable([&] {
    const pid_t other = startProgram(copy, {copy, "60"}, kNobody);
    const bool found = findRunningCopies(true);
    return yesNo(found) + " other:" + waitForEnd(other);
  });
  EXPECT_EQ(report, "true other:KILL");
}

// A kill that fails ends the scan: the copies before it stay killed, those
// after it are not touched.
TEST_F(RunningCopiesTest, AFailedKillStopsTheScan) {
  const std::string report = runWithPrivateProcessTable([&] {
    // Process ids rise in start order, and the table lists them in that order.
    const pid_t before = startProgram(copy, {copy, "60"});
    const pid_t refusing = startProgram(otherCopy, {otherCopy, "60"}, kNobody);
    const pid_t after = startProgram(copy, {copy, "60"});
    if (!setKillCapability(false)) return std::string("cannot drop CAP_KILL");
    const std::string failure = failureOf<std::runtime_error>([&] { findRunningCopies(true); });
    if (!setKillCapability(true)) return std::string("cannot take CAP_KILL back");
    return failure + " | before:" + waitForEnd(before) + " refusing:" + stopAndReport(refusing) +
           " after:" + stopAndReport(after);
  });
  EXPECT_EQ(report,
            "Failed to kill process: " + otherCopy + " | before:KILL refusing:TERM after:TERM");
}

// The table as the system's own file reads it: every process with the path
// of its executable, whatever name it was started under, the caller
// included, in the order of their ids.
TEST_F(RunningCopiesTest, TheProcessListHoldsEveryProcessWithItsExecutable) {
  char selfPath[PATH_MAX];
  char sleepPath[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", selfPath), nullptr);
  ASSERT_NE(realpath(kSleep, sleepPath), nullptr);
  const std::string report = runWithPrivateProcessTable([&] {
    const pid_t first = startProgram(copy, {copy, "60"});
    const pid_t disguised =
        startProgram(kSleep, {"/Applications/Veltra.app/Contents/MacOS/Veltra", "60"});
    std::string listed;
    for (const ProcessEntry& process : listProcesses()) {
      const std::string who = process.pid == getpid()    ? "self"
                              : process.pid == first     ? "first"
                              : process.pid == disguised ? "disguised"
                                                         : std::to_string(process.pid);
      listed += who + "=" + process.executablePath + "\n";
    }
    return listed + "first:" + stopAndReport(first) + " disguised:" + stopAndReport(disguised);
  });
  EXPECT_EQ(report, "self=" + std::string(selfPath) + "\nfirst=" + copy +
                        "\ndisguised=" + sleepPath + "\nfirst:TERM disguised:TERM");
}

// The installer itself may run from inside a bundle; it never counts, and
// never kills itself.
TEST_F(RunningCopiesTest, TheCallerItselfNeverCounts) {
  const std::string installer = dir / "Veltra.app/Contents/MacOS/installer";
  copyProgram(VELTRA_SYSTEM_HELPER, installer);
  const std::string report = runWithPrivateProcessTable([&] {
    const auto alone = runProcess({installer, "find-running-copies", "kill"}, {});
    const pid_t other = startProgram(copy, {copy, "60"});
    const auto withCopy = runProcess({installer, "find-running-copies", "kill"}, {});
    return "alone: " + std::to_string(alone.status) + " " + alone.out +
           "with a copy: " + std::to_string(withCopy.status) + " " + withCopy.out +
           "copy: " + waitForEnd(other);
  });
  EXPECT_EQ(report, "alone: 0 false\nwith a copy: 0 true\ncopy: KILL");
}

}  // namespace

}  // namespace veltra
