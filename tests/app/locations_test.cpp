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

// A killed run can leave a link at a staging name (the configuration folder
// the user keeps elsewhere, swapped out) or a file: each is removed by
// itself, never what a link leads to, and the run goes on.
TEST_F(LocationsTest, ClearStagingRemovesALinkOrAFileByItself) {
  platform.createDirectories(dir / "dotfiles/veltra");
  writeFile(dir / "dotfiles/veltra/launch.json", "keep");
  const std::string links[] = {where.staging, where.configurationStaging,
                               where.configurationStaging + ".2"};
  for (const std::string& name : links) {
    ASSERT_EQ(symlink((dir / "dotfiles/veltra").c_str(), name.c_str()), 0);
  }
  writeFile(where.staging + ".7", "a file");
  const std::string staging = where.staging;
  const std::string configurationStaging = where.configurationStaging;
  InstallLog log(logPath, "test");

  where.clearStaging(platform, log);

  EXPECT_EQ(where.staging, staging);
  EXPECT_EQ(where.configurationStaging, configurationStaging);
  for (const std::string& name : links) EXPECT_FALSE(platform.exists(name)) << name;
  EXPECT_FALSE(platform.exists(staging + ".7"));
  EXPECT_EQ(readFile(dir / "dotfiles/veltra/launch.json"), "keep");
  EXPECT_TRUE(logEvents().empty());
}

// On a file system without an atomic exchange a replacement takes three
// renames: the old one aside (to the staging name + ".old"), the new one
// into its place, the old one on to the staging name. A run cut short in
// between leaves one of these states; the next finishes it before anything
// else, so that the installation is never lost.
TEST_F(LocationsTest, ClearStagingFinishesAReplacementCutShort) {
  const struct {
    const char* comment;
    bool staged;           // the new version is at the staging name
    bool aside;            // the old version is set aside
    bool target;           // something is at the target (the new version)
    const char* expected;  // what the target then holds; "" for nothing
    bool logged;           // "finished the interrupted replacement of ..."
  } cases[] = {
      {"cut after the old one went aside: forward to the new one", true, true, false, "new", true},
      {"cut after the new one took its place: the old one goes", false, true, true, "new", false},
      {"the new one is gone: back to the old one", false, true, false, "old", true},
      {"no replacement was under way: nothing moves", true, false, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir root;
    Locations each = Locations::below(root.path());
    platform.createDirectories(root / "Applications");
    platform.createDirectories(root / "home/Library/Application Support");
    const std::string logFile = root / "installer.log";
    const std::pair<std::string, std::string> replacements[] = {
        {each.staging, each.bundle}, {each.configurationStaging, each.configuration}};
    for (const auto& [staging, target] : replacements) {
      if (c.staged) {
        platform.createDirectories(staging);
        writeFile(staging + "/version", "new");
      }
      if (c.aside) {
        platform.createDirectories(Platform::setAsideName(staging));
        writeFile(Platform::setAsideName(staging) + "/version", "old");
      }
      if (c.target) {
        platform.createDirectories(target);
        writeFile(target + "/version", "new");
      }
    }
    InstallLog log(logFile, "test");

    each.clearStaging(platform, log);

    std::vector<std::string> expectedLog;
    for (const auto& [staging, target] : replacements) {
      if (*c.expected == '\0') {
        EXPECT_FALSE(platform.exists(target));
      } else {
        EXPECT_EQ(readFile(target + "/version"), c.expected) << target;
      }
      EXPECT_EQ(each.staging == staging || each.configurationStaging == staging, true);
      EXPECT_FALSE(platform.exists(staging)) << staging;
      EXPECT_FALSE(platform.exists(Platform::setAsideName(staging))) << staging;
      if (c.logged) expectedLog.push_back("finished the interrupted replacement of " + target);
    }
    std::vector<std::string> events;
    std::istringstream lines(platform.exists(logFile) ? readFile(logFile) : "");
    for (std::string line; std::getline(lines, line);) {
      events.push_back(line.substr(line.find(": ") + 2));
    }
    EXPECT_EQ(events, expectedLog);
  }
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
