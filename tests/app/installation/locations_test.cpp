#include "app/installation/locations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "install/installer_log.h"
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

TEST_F(LocationsTest, ClearSwapFoldersRemovesLeftoversAndKeepsTheFirstNames) {
  const std::string swap = where.installSwapDirectory;
  const std::string configurationSwap = where.configSwapDirectory;
  leave(swap);
  leave(swap + ".3");
  leave(configurationSwap + ".10");
  InstallerLog log(logPath, "test");

  where.clearSwapFolders(platform, log);

  EXPECT_EQ(where.installSwapDirectory, swap);
  EXPECT_EQ(where.configSwapDirectory, configurationSwap);
  EXPECT_FALSE(platform.exists(swap));
  EXPECT_FALSE(platform.exists(swap + ".3"));
  EXPECT_FALSE(platform.exists(configurationSwap + ".10"));
  EXPECT_TRUE(logEvents().empty());
}

// A killed run can leave a link at a swap name (the configuration folder
// the user keeps elsewhere, swapped out) or a file: each is removed by
// itself, never what a link leads to, and the run goes on.
TEST_F(LocationsTest, ClearSwapFoldersRemovesALinkOrAFileByItself) {
  platform.createDirectories(dir / "dotfiles/veltra");
  writeFile(dir / "dotfiles/veltra/launch.json", "keep");
  const std::string links[] = {where.installSwapDirectory, where.configSwapDirectory,
                               where.configSwapDirectory + ".2"};
  for (const std::string& name : links) {
    ASSERT_EQ(symlink((dir / "dotfiles/veltra").c_str(), name.c_str()), 0);
  }
  writeFile(where.installSwapDirectory + ".7", "a file");
  const std::string swap = where.installSwapDirectory;
  const std::string configurationSwap = where.configSwapDirectory;
  InstallerLog log(logPath, "test");

  where.clearSwapFolders(platform, log);

  EXPECT_EQ(where.installSwapDirectory, swap);
  EXPECT_EQ(where.configSwapDirectory, configurationSwap);
  for (const std::string& name : links) EXPECT_FALSE(platform.exists(name)) << name;
  EXPECT_FALSE(platform.exists(swap + ".7"));
  EXPECT_EQ(readFile(dir / "dotfiles/veltra/launch.json"), "keep");
  EXPECT_TRUE(logEvents().empty());
}

// On a file system without an atomic exchange a replacement takes three
// renames, between a mark that says the new version is whole and its
// removal: the old one aside (to the swap name + ".old"), the new one into
// its place, the old one on to the swap name. A run cut short in between
// leaves one of these states; the next finishes it before anything else,
// forward only to a new version marked whole, so that the installation is
// never lost and never a half-removed folder.
TEST_F(LocationsTest, ClearSwapFoldersFinishesAReplacementCutShort) {
  const struct {
    const char* comment;
    const char* staged;    // what is at the swap name: "new", "half" (a removal cut short), ""
    bool marked;           // the mark that the new version is whole
    bool aside;            // the old version is set aside
    bool target;           // something is at the target (the new version)
    const char* expected;  // what the target then holds; "" for nothing
    bool logged;           // "finished the interrupted replacement of ..."
  } cases[] = {
      {"cut after the old one went aside: forward to the new one, marked whole", "new", true, true,
       false, "new", true},
      {"cut after the old one went aside, but the new one is not marked: back", "new", false, true,
       false, "old", true},
      {"the new one's removal was cut short, unmarked: back to the old one", "half", false, true,
       false, "old", true},
      {"cut after the new one took its place: the old one and the mark go", "", true, true, true,
       "new", false},
      {"the new one is gone: back to the old one", "", false, true, false, "old", true},
      {"the new one is gone, its mark stayed: back to the old one", "", true, true, false, "old",
       true},
      {"no replacement was under way: nothing moves", "new", false, false, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir root;
    Locations each = Locations::below(root.path());
    platform.createDirectories(root / "Applications");
    platform.createDirectories(root / "home/Library/Application Support");
    const std::string logFile = root / "installer.log";
    const std::pair<std::string, std::string> replacements[] = {
        {each.installSwapDirectory, each.installDirectory},
        {each.configSwapDirectory, each.configDirectory}};
    for (const auto& [swap, target] : replacements) {
      if (std::string(c.staged) == "new") {
        platform.createDirectories(swap);
        writeFile(swap + "/version", "new");
      } else if (std::string(c.staged) == "half") {
        platform.createDirectories(swap + "/Contents/MacOS");
      }
      if (c.marked) writeFile(Platform::wholeMarkName(swap), "");
      if (c.aside) {
        platform.createDirectories(Platform::setAsideName(swap));
        writeFile(Platform::setAsideName(swap) + "/version", "old");
      }
      if (c.target) {
        platform.createDirectories(target);
        writeFile(target + "/version", "new");
      }
    }
    InstallerLog log(logFile, "test");

    each.clearSwapFolders(platform, log);

    std::vector<std::string> expectedLog;
    for (const auto& [swap, target] : replacements) {
      if (*c.expected == '\0') {
        EXPECT_FALSE(platform.exists(target));
      } else {
        EXPECT_EQ(readFile(target + "/version"), c.expected) << target;
      }
      EXPECT_EQ(each.installSwapDirectory == swap || each.configSwapDirectory == swap, true);
      EXPECT_FALSE(platform.exists(swap)) << swap;
      EXPECT_FALSE(platform.exists(Platform::setAsideName(swap))) << swap;
      EXPECT_FALSE(platform.exists(Platform::wholeMarkName(swap))) << swap;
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
TEST_F(LocationsTest, ClearSwapFoldersPassesOverFoldersThatResist) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::string swap = where.installSwapDirectory;
  const std::string configurationSwap = where.configSwapDirectory;
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        leaveStuck(swap);
        leaveStuck(swap + ".2");
        leave(swap + ".3");
        leaveStuck(configurationSwap + ".4");
        InstallerLog log(logPath, "test");
        where.clearSwapFolders(platform, log);
        const auto events = logEvents();
        std::fprintf(stderr, "%s %s %s %zu %s", where.installSwapDirectory.c_str(),
                     where.configSwapDirectory.c_str(),
                     platform.exists(swap + ".3") ? "left" : "removed", events.size(),
                     events.empty() ? "" : events[0].c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex(swap + ".3 " + configurationSwap + " removed 3 " +
                 "Failed to remove what an earlier run left: Failed to delete directory: " + swap +
                 "/stuck"));
}

TEST_F(LocationsTest, ClearSwapFoldersFailsWhenEveryNameResists) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::string swap = where.installSwapDirectory;
  EXPECT_FAILURE_IN_PRIVATE_MOUNTS(
      [&] {
        leaveStuck(swap);
        for (int number = 2; number <= 10; ++number) {
          leaveStuck(swap + "." + std::to_string(number));
        }
      },
      [&] {
        InstallerLog log(logPath, "test");
        where.clearSwapFolders(platform, log);
      },
      "Failed to find a free staging directory: " + swap + " and 9 more are taken");
}

}  // namespace

}  // namespace veltra
