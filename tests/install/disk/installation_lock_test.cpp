// One installer at a time: the lock beside the bundle, taken by this process
// and by others, released however its holder ends.

#include "install/disk/installation_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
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

}  // namespace

}  // namespace veltra
