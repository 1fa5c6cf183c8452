/*
 * Checks that the owners of POSIX resources give back what they hold exactly when they should: at
 * the end of their scope, on reset and on being assigned over, but not after a move or a release.
 * The tests ask the kernel rather than the owner, either about one descriptor number or by
 * counting the open ones before and after.
 */
#include "base/posix_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <utility>

namespace veltra {

namespace {

bool isOpen(int descriptor) {
  // F_GETFD only reads the descriptor's flags, so asking changes nothing; it fails for a number
  // that is not open.
  return fcntl(descriptor, F_GETFD) != -1;
}

int openNull() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The descriptors this process has open, counted in /proc/self/fd.
int openDescriptors() {
  // Opening the directory takes a descriptor that is counted too. It is there in each count, so
  // differences between two counts stay right.
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(directory)) count += entry->d_name[0] != '.';
  closedir(directory);
  return count;
}

TEST(FileDescriptorTest, ClosesWhatItHoldsWhenItGoesOrIsReset) {
  int descriptor = -1;
  {
    const FileDescriptor owner(openNull());
    ASSERT_TRUE(owner);
    descriptor = owner.get();
    EXPECT_TRUE(isOpen(descriptor));
  }
  EXPECT_FALSE(isOpen(descriptor));

  FileDescriptor owner(openNull());
  const int first = owner.get();
  // Opened while the first is still held: the kernel hands out the lowest free number, so closing
  // first could give both the same one and the checks below would tell nothing.
  const int second = openNull();
  owner.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_TRUE(isOpen(second));
  owner.reset();
  EXPECT_FALSE(isOpen(second));
  EXPECT_FALSE(owner);
  owner.reset();  // nothing held: nothing happens
}

TEST(FileDescriptorTest, AMovedFromOwnerIsEmptyAndTheDescriptorClosesOnce) {
  FileDescriptor first(openNull());
  const int descriptor = first.get();
  FileDescriptor second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), descriptor);

  // Assigning closes what the target held before.
  FileDescriptor third(openNull());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(isOpen(replaced));
  EXPECT_FALSE(second);
  EXPECT_EQ(third.get(), descriptor);
  EXPECT_TRUE(isOpen(descriptor));
  third.reset();
  EXPECT_FALSE(isOpen(descriptor));
}

TEST(FileDescriptorTest, ReleaseGivesTheDescriptorUpOpen) {
  int descriptor = -1;
  {
    FileDescriptor owner(openNull());
    descriptor = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(isOpen(descriptor));
  // The owner no longer closes it, so the test has to.
  close(descriptor);
}

TEST(DirectoryStreamTest, ClosesTheStreamWhenItGoes) {
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  {
    DirectoryStream directory(opendir("/"));
    ASSERT_TRUE(directory);
    EXPECT_EQ(openDescriptors(), before + 1);
    const DirectoryStream moved(std::move(directory));
    EXPECT_FALSE(directory);
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The settings allocate once actions are added; the sanitizer build's leak
// check fails this test when the owners do not destroy them.
TEST(SpawnSettingsTest, InitialisedSettingsAreUsableAndDestroyed) {
  SpawnFileActions actions;
  SpawnAttributes attributes;
  // The numbers need not be open, because the actions are only recorded here and no process is
  // spawned.
  for (int descriptor = 3; descriptor < 40; ++descriptor)
    EXPECT_EQ(posix_spawn_file_actions_addclose(&actions.get(), descriptor), 0);
  EXPECT_EQ(posix_spawnattr_setflags(&attributes.get(), POSIX_SPAWN_SETSIGMASK), 0);
}

}  // namespace

}  // namespace veltra
