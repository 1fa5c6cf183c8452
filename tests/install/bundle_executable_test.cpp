// The program a release or a launch.json names is started only when it lies
// inside the bundle: as a text, and on the disk, through every link on its
// way.

#include "install/bundle_executable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "install/platform.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

TEST(BundleExecutableTest, APathInsideTheBundleAsTheTextTellsIt) {
  const struct {
    std::string executable;
    bool inside;
  } rows[] = {
      {"Contents/MacOS/Veltra", true},
      {"Veltra", true},
      // Empty and "." components stay where they are.
      {"Contents//MacOS/./Veltra", true},
      {"./Contents/MacOS/Veltra", true},
      // ".." that comes back down stays inside.
      {"Contents/../Contents/MacOS/Veltra", true},
      {"Contents/MacOS/../../Veltra", true},
      // Out of the bundle, however it is spelled.
      {"../../../tmp/evil", false},
      {"..", false},
      {"Contents/../../Veltra", false},
      {"Contents/./../../tmp/evil", false},
      {"/tmp/evil", false},
      {"//tmp/evil", false},
      // The bundle itself is no program.
      {"", false},
      {".", false},
      {"Contents/..", false},
      {"./", false},
      // A name that the system would cut at its NUL.
      {std::string("Contents/MacOS/Veltra\0/../../../../tmp/evil", 44), false},
      // A backslash is part of a name on the Mac, not a separator.
      {"..\\..\\tmp\\evil", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.executable);
    EXPECT_EQ(namesPathInsideBundle(row.executable), row.inside);
  }
}

class ReachBelowTest : public ::testing::Test {
 protected:
  ReachBelowTest() {
    platform.createDirectories(bundle + "/Contents/MacOS");
    platform.createDirectories(bundle + "/Contents/Versions/A");
    platform.createDirectories(dir / "tmp");
    writeFile(bundle + "/Contents/MacOS/Veltra", "#!/bin/sh\n");
    writeFile(bundle + "/Contents/Versions/A/Veltra", "#!/bin/sh\n");
    writeFile(dir / "tmp/evil", "#!/bin/sh\n");
  }

  // A link at `path` below the bundle to `target`.
  void link(const std::string& path, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (bundle + "/" + path).c_str()), 0) << path;
  }

  TempDir dir;
  const Platform platform{};
  // As the install directory, with its trailing separator.
  const std::string bundle = dir / "Applications/Veltra.app/";
};

TEST_F(ReachBelowTest, EveryLinkOnTheWayMustStayInsideTheBundle) {
  link("Contents/Versions/Current", "A");
  link("Contents/MacOS/Current", "../Versions/Current/Veltra");
  link("Contents/MacOS/Absolute", bundle + "/Contents/MacOS/Veltra");
  link("Contents/MacOS/Out", "../../../../tmp/evil");
  link("Contents/Out", "../../tmp");
  link("Contents/Loop", "Loop");
  link("Contents/Dangling", "nothing");
  const struct {
    const char* executable;
    Reach reach;
  } rows[] = {
      {"Contents/MacOS/Veltra", Reach::kInside},
      {"Contents/Versions/Current/Veltra", Reach::kInside},
      // A link to a link to the program, inside.
      {"Contents/MacOS/Current", Reach::kInside},
      // An absolute link is a place outside, whatever it names.
      {"Contents/MacOS/Absolute", Reach::kOutside},
      // The program is a link that climbs out of the bundle...
      {"Contents/MacOS/Out", Reach::kOutside},
      // ...or a folder on its way is.
      {"Contents/Out/evil", Reach::kOutside},
      {"Contents/Loop", Reach::kOutside},
      {"../../tmp/evil", Reach::kOutside},
      {"Contents/Dangling", Reach::kMissing},
      {"Contents/MacOS/Missing", Reach::kMissing},
      // A folder, and a file where a folder is needed.
      {"Contents/MacOS", Reach::kMissing},
      {"Contents/MacOS/Veltra/x", Reach::kMissing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.executable);
    EXPECT_EQ(reachBelow(bundle, row.executable), row.reach);
  }
  EXPECT_EQ(reachBelow(dir / "no-bundle", "Contents/MacOS/Veltra"), Reach::kMissing);
}

}  // namespace

}  // namespace veltra
