// An account that may not replace the bundle or the configuration there
// are, or remove them afterwards, is told so before anything is asked or
// written, naming the first folder it may not change.

#include "install/disk/write_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

constexpr uid_t kNobody = 65534;

std::string mayNotWrite(const std::string& folder) {
  return "This account may not write to " + folder +
         ": log in with an administrator's account, then run Veltra Installer again";
}

// What requireRightToReplace(path) says to nobody, an account of its own.
std::string asNobody(const std::string& path) {
  return failureOf([&] { requireRightToReplace(path); });
}

TEST(WriteAccessTest, TheFirstFolderThatAnotherAccountOwnsIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  TempDir dir;
  const Platform platform;
  const std::string applications = dir / "Applications";
  const std::string bundle = applications + "/Veltra.app";
  // nobody's own: everything below `root` (its folders only; files need no
  // right of their own to be removed).
  const auto giveToNobody = [&](const std::string& root) {
    for (const std::string& path :
         {root, root + "/Contents", root + "/Contents/MacOS", root + "/Contents/Frameworks"}) {
      if (platform.isDirectory(path)) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
      }
    }
  };
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::string path;      // what is to be replaced
    std::string expected;  // what nobody is told
  } rows[] = {
      {"a bundle that is all its own", [&] { giveToNobody(bundle); }, bundle + "/", kNoFailure},
      // Files of another account in its folders can still be removed.
      {"a file of another account in a folder of its own",
       [&] {
         giveToNobody(bundle);
         writeFile(bundle + "/Contents/MacOS/Veltra", "root's");
       },
       bundle + "/", kNoFailure},
      {"a folder in the bundle that another account owns",
       [&] {
         giveToNobody(bundle);
         ASSERT_EQ(chown((bundle + "/Contents/Frameworks").c_str(), 0, 0), 0);
       },
       bundle + "/", mayNotWrite(bundle + "/Contents/Frameworks")},
      {"a bundle that another account owns",
       [&] {
         giveToNobody(bundle);
         ASSERT_EQ(chown(bundle.c_str(), 0, 0), 0);
       },
       bundle, mayNotWrite(bundle)},
      {"nothing there yet, in a folder of its own", [] {}, applications + "/New.app/", kNoFailure},
      // The nearest folder that is there decides where nothing is yet.
      {"nothing there yet, below a folder of another account",
       [&] { ASSERT_EQ(chown(applications.c_str(), 0, 0), 0); }, applications + "/a/b/veltra/",
       mayNotWrite(applications)},
      // A link is replaced by itself: what it leads to does not count.
      {"a link to a folder of another account",
       [&] {
         platform.createDirectories(dir / "elsewhere/locked");
         ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (applications + "/Linked").c_str()), 0);
       },
       applications + "/Linked/", kNoFailure},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    platform.removeAll(applications);
    platform.removeAll(dir / "elsewhere");
    platform.createDirectories(bundle + "/Contents/MacOS");
    platform.createDirectories(bundle + "/Contents/Frameworks");
    // Everyone may look inside; nobody owns the folder that holds the bundle.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(applications.c_str(), kNobody, kNobody), 0);
    row.prepare();
    EXPECT_EXIT(
        {
          if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
          std::fprintf(stderr, "%s", asNobody(row.path).c_str());
          _exit(0);
        },
        ::testing::ExitedWithCode(0), exactRegex(row.expected));
  }
}

}  // namespace

}  // namespace veltra
