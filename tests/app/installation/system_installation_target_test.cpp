// The machine's install target starts a bundle's program only when its way
// stays inside the bundle: a program reached through a link that leads out
// is never run, however the link got there.

#include "app/installation/system_installation_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

TEST(SystemInstallTargetTest, AProgramReachedThroughALinkThatLeavesTheBundleIsNeverStarted) {
  TempDir dir;
  const Platform platform;
  const Locations locations = Locations::below(dir.path());
  const std::string started = dir / "started.txt";
  // A program that says so when it runs.
  const auto program = [&](const std::string& path) {
    platform.createParentDirectories(path);
    writeFile(path, "#!/bin/sh\necho \"$0\" >> '" + started + "'\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  };
  program(locations.installDirectory + "/Contents/Versions/A/Veltra");
  program(dir / "tmp/evil/Veltra");
  platform.createSymlink(locations.installDirectory + "/Contents/Versions/Current", "A");
  platform.createSymlink(locations.installDirectory + "/Contents/Out", "../../../tmp/evil");
  SystemInstallationTarget target(platform, locations);

  const BundleExecutable outside{locations.installDirectory, "Contents/Out/Veltra"};
  expectFailure([&] { target.launch(outside); },
                "Failed to launch " + outside.path() + ": it is outside the bundle");

  const BundleExecutable inside{locations.installDirectory, "Contents/Versions/Current/Veltra"};
  target.launch(inside);
  for (int wait = 0; wait < 100 && !platform.exists(started); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Only the program inside ran.
  EXPECT_EQ(readFile(started), inside.path() + "\n");
}

}  // namespace

}  // namespace veltra
