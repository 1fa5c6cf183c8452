#include "app/locations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "install/install_log.h"
#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

class LocationsTest : public ::testing::Test {
 protected:
  TempDir dir;
  const Platform platform{};
  Locations where = Locations::below(dir.path());
  const std::string logPath = dir / "installer.log";

  LocationsTest() {
    platform.createDirectories(dir / "Applications");
    platform.createDirectories(dir / "home/Library/Application Support");
  }

  // A folder an earlier run left, with a file in it.
  void leave(const std::string& name) const {
    platform.createDirectories(name + "/Contents");
    writeFile(name + "/Contents/half", "x");
  }

  // A folder that cannot be removed: an empty file system is mounted in it.
  // Only in a private mount namespace.
  void leaveStuck(const std::string& name) const {
    platform.createDirectories(name + "/stuck");
    mountTmpfs(name + "/stuck", "ro,size=4k");
  }

  // The events of the log, without the time and version in front.
  std::vector<std::string> logEvents() const {
    std::vector<std::string> events;
    std::istringstream lines(platform.exists(logPath) ? readFile(logPath) : "");
    for (std::string line; std::getline(lines, line);) {
      events.push_back(line.substr(line.find(": ") + 2));
    }
    return events;
  }
};

TEST_F(LocationsTest, ClearStagingRemovesLeftoversAndKeepsTheFirstNames) {
  const std::string staging = where.staging;
  const std::string configurationStaging = where.configurationStaging;
  leave(staging);
  leave(staging + ".3");
  leave(configurationStaging + ".10");
  InstallLog log(logPath, "test");

  where.clearStaging(platform, log);

  EXPECT_EQ(where.staging, staging);
  EXPECT_EQ(where.configurationStaging, configurationStaging);
  EXPECT_FALSE(platform.exists(staging));
  EXPECT_FALSE(platform.exists(staging + ".3"));
  EXPECT_FALSE(platform.exists(configurationStaging + ".10"));
  EXPECT_TRUE(logEvents().empty());
}

TEST_F(LocationsTest, ClearStagingRefusesALinkOrAFileAtAName) {
  platform.createDirectories(dir / "elsewhere");
  writeFile(dir / "elsewhere/precious", "keep");
  for (const std::string& name : {where.staging, where.configurationStaging + ".2"}) {
    SCOPED_TRACE(name);
    Locations each = Locations::below(dir.path());
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), name.c_str()), 0);
    InstallLog log(logPath, "test");
    expectFailure([&] { each.clearStaging(platform, log); },
                  "Refusing to remove what is not a directory: " + name);
    EXPECT_EQ(readFile(dir / "elsewhere/precious"), "keep");
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  writeFile(where.staging + ".7", "a file");
  InstallLog log(logPath, "test");
  expectFailure([&] { where.clearStaging(platform, log); },
                "Refusing to remove what is not a directory: " + where.staging + ".7");
}

// What the body finds is written to standard error and compared there, as
// the body runs in a child whose mounts vanish with it.
TEST_F(LocationsTest, ClearStagingPassesOverFoldersThatResist) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::string staging = where.staging;
  const std::string configurationStaging = where.configurationStaging;
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        leaveStuck(staging);
        leaveStuck(staging + ".2");
        leave(staging + ".3");
        leaveStuck(configurationStaging + ".4");
        InstallLog log(logPath, "test");
        where.clearStaging(platform, log);
        const auto events = logEvents();
        std::fprintf(stderr, "%s %s %s %zu %s", where.staging.c_str(),
                     where.configurationStaging.c_str(),
                     platform.exists(staging + ".3") ? "left" : "removed", events.size(),
                     events.empty() ? "" : events[0].c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex(staging + ".3 " + configurationStaging + " removed 3 " +
                 "Failed to remove what an earlier run left: Failed to delete directory: " +
                 staging + "/stuck"));
}

TEST_F(LocationsTest, ClearStagingFailsWhenEveryNameResists) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::string staging = where.staging;
  EXPECT_FAILURE_IN_PRIVATE_MOUNTS(
      [&] {
        leaveStuck(staging);
        for (int number = 2; number <= 10; ++number) {
          leaveStuck(staging + "." + std::to_string(number));
        }
      },
      [&] {
        InstallLog log(logPath, "test");
        where.clearStaging(platform, log);
      },
      "Failed to find a free staging directory: " + staging + " and 9 more are taken");
}

}  // namespace

}  // namespace veltra
