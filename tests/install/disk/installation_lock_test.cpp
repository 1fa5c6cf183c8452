// One installer at a time: the lock beside the bundle, taken by this process
// and by others, released however its holder ends.

#include "install/disk/installation_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

constexpr char kBusy[] =
    "Another Veltra Installer is running: wait for it to finish, then try again";

class InstallationLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  const Platform platform{};
  const std::string path = dir / ".Veltra.app.lock";
};

TEST_F(InstallationLockTest, ASecondInstallerIsTurnedAwayUntilTheFirstEnds) {
  {
    const InstallationLock first(path);
    EXPECT_TRUE(platform.isRegularFile(path));
    // Another open file description, as another installer has: refused.
    expectFailure([&] { InstallationLock second(path); }, kBusy);
    // The refused one removed nothing.
    EXPECT_TRUE(platform.isRegularFile(path));
  }
  // Let go, and its file gone with it.
  EXPECT_FALSE(platform.exists(path));
  const InstallationLock again(path);
  EXPECT_TRUE(platform.isRegularFile(path));
}

// An installer that is killed (or crashes, or loses its power) never blocks
// the next one: the kernel lets go of its lock. Its file stays, and is
// taken over.
TEST_F(InstallationLockTest, AKilledHolderLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ChildProcess holder([&](int) {
    const InstallationLock held(path);
    const char byte = 1;
    static_cast<void>(write(ready[1], &byte, 1));
    pause();
  });
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  expectFailure([&] { InstallationLock second(path); }, kBusy);

  holder.signal(SIGKILL);
  holder.wait();
  EXPECT_TRUE(platform.isRegularFile(path));
  const InstallationLock next(path);
}

TEST_F(InstallationLockTest, ALinkOrAFolderAtTheNameIsRefusedAndLeftAlone) {
  platform.createDirectories(dir / "elsewhere");
  writeFile(dir / "elsewhere/precious", "keep");
  ASSERT_EQ(symlink((dir / "elsewhere/precious").c_str(), path.c_str()), 0);
  expectFailure([&] { InstallationLock lock(path); }, "Failed to lock the installation: " + path);
  EXPECT_EQ(readFile(dir / "elsewhere/precious"), "keep");
  ASSERT_EQ(unlink(path.c_str()), 0);

  // A link to nowhere is not followed to make a file there either.
  ASSERT_EQ(symlink((dir / "elsewhere/planted").c_str(), path.c_str()), 0);
  expectFailure([&] { InstallationLock lock(path); }, "Failed to lock the installation: " + path);
  EXPECT_FALSE(platform.exists(dir / "elsewhere/planted"));
  ASSERT_EQ(unlink(path.c_str()), 0);

  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  expectFailure([&] { InstallationLock lock(path); }, "Failed to lock the installation: " + path);
  EXPECT_TRUE(platform.isDirectory(path));
}

// A standard account may not write to the folder that holds the bundle (on
// a Mac, only administrators may write to /Applications): it is told so,
// and what to do, and nothing is made there.
TEST_F(InstallationLockTest, AnAccountThatMayNotWriteTheFolderIsToldSo) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  const std::string applications = dir / "Applications";
  platform.createDirectories(applications);
  // Only the right to write is missing: anyone may look inside.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(applications.c_str(), 0755), 0);
  const std::string locked = applications + "/.Veltra.app.lock";
  EXPECT_EXIT(
      {
        // nobody: an account of its own, which owns nothing here.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::fprintf(stderr, "%s", failureOf([&] { InstallationLock lock(locked); }).c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex("This account may not write to " + applications +
                 ": log in with an administrator's account, then run Veltra Installer again"));
  EXPECT_FALSE(platform.exists(locked));
  // The same account where it may write takes the lock as before.
  ASSERT_EQ(chmod(applications.c_str(), 0777), 0);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::fprintf(stderr, "%s", failureOf([&] { InstallationLock lock(locked); }).c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0), exactRegex(kNoFailure));
}

}  // namespace

}  // namespace veltra
