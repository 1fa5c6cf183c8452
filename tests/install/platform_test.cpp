#include "install/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string linkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

mode_t permissions(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets HOME for the scope of a test and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value)
      setenv("HOME", value, 1);
    else
      unsetenv("HOME");
  }
  ~ScopedHome() {
    if (saved_)
      setenv("HOME", saved_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

class PlatformTest : public ::testing::Test {
 protected:
  Platform platform;
  TempDir dir;
};

TEST(PlatformLocations, FixedValues) {
  Platform platform;
  EXPECT_EQ(platform.installDirectory(), "/Applications/Veltra.app/");
  EXPECT_EQ(platform.tempDirectory(), "/tmp/");
  EXPECT_EQ(platform.installSwapDirectory(), "/Applications/.Veltra.app.new");
  EXPECT_EQ(platform.pathSeparator(), '/');
  EXPECT_FALSE(platform.isStaging());
}

TEST(PlatformLocations, ConfigDirectoryFollowsHomeUnchanged) {
  Platform platform;
  {
    ScopedHome home("/Users/ann");
    EXPECT_EQ(platform.configDirectory(), "/Users/ann/Library/Application Support/veltra/");
    EXPECT_EQ(platform.configSwapDirectory(), "/Users/ann/Library/Application Support/.veltra.new");
  }
  {
    ScopedHome home("/Users/ann/");
    EXPECT_EQ(platform.configDirectory(), "/Users/ann//Library/Application Support/veltra/");
  }
  {
    ScopedHome home("");
    EXPECT_EQ(platform.configDirectory(), "/Library/Application Support/veltra/");
  }
  {
    ScopedHome home(nullptr);
    expectFailure([&] { platform.configDirectory(); }, "Failed to get home directory");
    expectFailure([&] { platform.configSwapDirectory(); }, "Failed to get home directory");
  }
}

TEST_F(PlatformTest, CreateDirectoriesMakesEveryMissingAncestor) {
  platform.createDirectories(dir / "x/y/z");
  EXPECT_TRUE(isDirectory(dir / "x/y/z"));
  // Mode 0777 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(permissions(dir / "x/y"), 0777 & ~mask);
}

TEST_F(PlatformTest, CreateDirectoriesAcceptsWhatIsAlreadyThere) {
  platform.createDirectories(dir.path());
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  platform.createDirectories(dir / "link");
  EXPECT_EQ(linkTarget(dir / "link"), "real");
  // A dangling link: mkdir reports that the path exists, nothing is created.
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  platform.createDirectories(dir / "dangling");
  EXPECT_FALSE(platform.exists(dir / "nowhere"));
}

TEST_F(PlatformTest, CreateDirectoriesWithTrailingSeparator) {
  platform.createDirectories(dir / "x/y/");
  EXPECT_TRUE(isDirectory(dir / "x/y"));
}

TEST_F(PlatformTest, CreateDirectoriesRefusesAFileInTheWay) {
  writeFile(dir / "file", "x");
  expectFailure([&] { platform.createDirectories(dir / "file"); },
                "Failed to create directory: " + (dir / "file"));
  // The message names the ancestor that is in the way.
  expectFailure([&] { platform.createDirectories(dir / "file/sub/deeper"); },
                "Failed to create directory: " + (dir / "file"));
}

TEST_F(PlatformTest, CreateDirectoriesOfTheEmptyPathFails) {
  expectFailure([&] { platform.createDirectories(""); },
                "Directory creation failed: : No such file or directory");
  expectFailure([&] { platform.createParentDirectories("/file"); },
                "Directory creation failed: : No such file or directory");
}

TEST_F(PlatformTest, CreateDirectoriesReportsTheDirectoryMkdirRefused) {
  const std::string readOnly = dir / "ro";
  ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
  EXPECT_FAILURE_IN_PRIVATE_MOUNTS(
      [&] {
        mountTmpfs(readOnly, "size=64k");
        remountReadOnly(readOnly);
      },
      [&] { platform.createDirectories(dir / "ro/a/b"); },
      "Directory creation failed: " + (dir / "ro/a") + ": Read-only file system");
}

TEST_F(PlatformTest, CreateParentDirectories) {
  platform.createParentDirectories(dir / "a/b/file.txt");
  EXPECT_TRUE(isDirectory(dir / "a/b"));
  EXPECT_FALSE(platform.exists(dir / "a/b/file.txt"));
  // A backslash separates too.
  platform.createParentDirectories(dir / "c\\d");
  EXPECT_TRUE(isDirectory(dir / "c"));
  // No separator at all: nothing to do.
  platform.createParentDirectories("plain-name");
}

TEST_F(PlatformTest, CreateSymlinkReplacesWhatStandsThere) {
  const struct {
    const char* what;
    void (*prepare)(const std::string& path);
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [](const std::string& path) { writeFile(path, "old"); }},
      {"a link", [](const std::string& path) { ASSERT_EQ(symlink("old", path.c_str()), 0); }},
      {"an empty directory",
       [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "link";
    platform.removeAll(path);
    c.prepare(path);
    platform.createSymlink(path, "Versions/Current/Veltra");
    EXPECT_EQ(linkTarget(path), "Versions/Current/Veltra");
  }
}

TEST_F(PlatformTest, CreateSymlinkKeepsAFullDirectory) {
  ASSERT_EQ(mkdir((dir / "full").c_str(), 0755), 0);
  writeFile(dir / "full/keep", "kept");
  expectFailure([&] { platform.createSymlink(dir / "full", "target"); },
                "Failed to create symlink: " + (dir / "full") + ": File exists");
  EXPECT_EQ(readFile(dir / "full/keep"), "kept");
}

TEST_F(PlatformTest, SetFileModeUsesOnlyThePermissionBits) {
  writeFile(dir / "tool", "#!/bin/sh\n");
  // A zip entry's upper attribute half: regular-file type bits and rwxr-xr-x.
  platform.setFileMode(dir / "tool", 0100755);
  EXPECT_EQ(permissions(dir / "tool"), 0755u);
  platform.setFileMode(dir / "tool", 0600);
  EXPECT_EQ(permissions(dir / "tool"), 0600u);
  expectFailure([&] { platform.setFileMode(dir / "missing", 0644); },
                "Failed set file attributes: " + (dir / "missing"));
}

TEST_F(PlatformTest, RemoveFileReportsThroughItsResult) {
  writeFile(dir / "f", "x");
  EXPECT_EQ(platform.removeFile(dir / "f"), 0);
  EXPECT_FALSE(platform.exists(dir / "f"));
  EXPECT_NE(platform.removeFile(dir / "f"), 0);
}

TEST_F(PlatformTest, RemoveAllDeletesATreeWithoutFollowingLinks) {
  // Outside the tree: must survive.
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  writeFile(dir / "outside/precious", "keep");

  platform.createDirectories(dir / "tree/Contents/MacOS");
  writeFile(dir / "tree/Contents/MacOS/Veltra", "bin");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/Contents/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "tree/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);

  platform.removeAll(dir / "tree");
  EXPECT_FALSE(platform.exists(dir / "tree"));
  EXPECT_EQ(readFile(dir / "outside/precious"), "keep");
}

TEST_F(PlatformTest, DeepTreesNeedNoDeepStack) {
  // A thousand levels: a frame per level would not fit the stack below.
  std::string deepest = dir / "tree";
  for (int i = 0; i < 1000; ++i) deepest += "/d";
  // Far deeper than a path allows: the creation stops where paths end, after
  // a few components as long as a component may be.
  std::vector<std::string> more(8, std::string(NAME_MAX, 'c'));
  more.resize(30000, "e");
  std::string tooDeep = deepest;
  for (const auto& component : more) tooDeep += "/" + component;
  std::string firstTooLong = deepest;
  for (std::size_t i = 0; firstTooLong.size() < PATH_MAX; ++i) firstTooLong += "/" + more[i];
  EXPECT_EXIT(
      {
        runOnSmallStack(
            [&] {
              platform.createDirectories(deepest);
              writeFile(deepest + "/file", "x");
              const std::string failure =
                  failureOf<std::runtime_error>([&] { platform.createDirectories(tooDeep); });
              fprintf(stderr, "%s", failure.c_str());
              platform.removeAll(dir / "tree");
            },
            128 * 1024);
        _exit(platform.exists(dir / "tree") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex("Directory creation failed: " + firstTooLong + ": File name too long"));
}

// A link at the path given is removed as a link, however the path is
// written: the configuration folder's path ends in a separator, and a user
// may keep that folder elsewhere behind a link.
TEST_F(PlatformTest, RemovalsOfALinkRemoveOnlyTheLink) {
  ASSERT_EQ(mkdir((dir / "target").c_str(), 0755), 0);
  writeFile(dir / "target/file", "keep");
  const std::string suffixes[] = {"", "/", "//"};
  for (const std::string& suffix : suffixes) {
    SCOPED_TRACE("named with \"" + suffix + "\"");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    platform.removeAll(dir / "link" + suffix);
    EXPECT_FALSE(platform.exists(dir / "link"));
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    EXPECT_EQ(platform.removeFile(dir / "link" + suffix), 0);
    EXPECT_FALSE(platform.exists(dir / "link"));
    EXPECT_EQ(readFile(dir / "target/file"), "keep");
  }
}

TEST_F(PlatformTest, RemoveAllOfAMissingPathDoesNothing) {
  platform.removeAll(dir / "missing");
  platform.removeAll(dir / "missing/deeper");
}

TEST_F(PlatformTest, RemoveAllNamesTheEntryThatFailed) {
  platform.createDirectories(dir / "tree");
  writeFile(dir / "tree/first", "x");
  // The tree's root is given with a trailing separator: entries below it are
  // still joined with one more '/', and the message names the entry itself.
  const std::string locked = dir / "tree/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  EXPECT_FAILURE_IN_PRIVATE_MOUNTS(
      [&] {
        mountTmpfs(locked, "size=64k");
        writeFile(locked + "/file", "x");
        remountReadOnly(locked);
      },
      [&] { platform.removeAll(dir / "tree/"); },
      "Failed to delete file: " + (dir / "tree/") + "/locked/file");
}

TEST_F(PlatformTest, RemoveAllRemovesALeftTreeALinkOrAFileButNothingALinkLeadsTo) {
  // A tree left by an interrupted run goes, with a link in it but not what
  // the link points at.
  platform.createDirectories(dir / "staged/Contents");
  writeFile(dir / "staged/Contents/half", "x");
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  writeFile(dir / "outside/precious", "keep");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "staged/link").c_str()), 0);
  platform.removeAll(dir / "staged/");
  EXPECT_FALSE(platform.exists(dir / "staged"));
  EXPECT_EQ(readFile(dir / "outside/precious"), "keep");
  // Nothing there is no error.
  platform.removeAll(dir / "staged/");

  // A link at the name, even to a directory and named with a trailing
  // separator, goes by itself; so does a file.
  for (const char* name : {"linked", "linked/"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "linked").c_str()), 0);
    platform.removeAll(dir / name);
    EXPECT_FALSE(platform.exists(dir / "linked"));
    EXPECT_EQ(readFile(dir / "outside/precious"), "keep");
  }
  writeFile(dir / "file", "left");
  platform.removeAll(dir / "file");
  EXPECT_FALSE(platform.exists(dir / "file"));
}

TEST_F(PlatformTest, ReplaceDirectorySwapsOrMoves) {
  platform.createDirectories(dir / "new/Contents");
  writeFile(dir / "new/Contents/version", "2");
  platform.createDirectories(dir / "old/Contents");
  writeFile(dir / "old/Contents/version", "1");

  // Something stands at the target: the two change places, trailing
  // separators and all.
  platform.replaceDirectory(dir / "new/", dir / "old/");
  EXPECT_EQ(readFile(dir / "old/Contents/version"), "2");
  EXPECT_EQ(readFile(dir / "new/Contents/version"), "1");

  // Nothing there: a plain move.
  platform.replaceDirectory(dir / "new/", dir / "fresh/");
  EXPECT_EQ(readFile(dir / "fresh/Contents/version"), "1");
  EXPECT_FALSE(platform.exists(dir / "new"));

  // A link at the target is moved aside itself, never followed.
  ASSERT_EQ(symlink((dir / "fresh").c_str(), (dir / "linked").c_str()), 0);
  platform.createDirectories(dir / "staged");
  platform.replaceDirectory(dir / "staged/", dir / "linked/");
  struct stat info;
  ASSERT_EQ(lstat((dir / "staged").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(lstat((dir / "linked").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(readFile(dir / "fresh/Contents/version"), "1");

  // Nothing to move.
  expectFailure([&] { platform.replaceDirectory(dir / "missing/", dir / "fresh/"); },
                "Failed to replace " + (dir / "fresh/"));
  EXPECT_EQ(readFile(dir / "fresh/Contents/version"), "1");
}

// On a file system that refuses the atomic exchange and the rename that
// refuses to replace (bindfs here, as NFS and SMB shares there), a folder is
// still replaced, in steps, with the same result and nothing set aside left.
TEST_F(PlatformTest, ReplaceDirectoryWhereTheFileSystemRefusesTheExchange) {
  if (!canUsePrivateMounts() || !canMountWithoutExchange()) {
    GTEST_SKIP() << "no private mount namespace with FUSE and bindfs here";
  }
  platform.createDirectories(dir / "disk");
  platform.createDirectories(dir / "share");
  const std::string share = dir / "share";
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        mountWithoutExchange(dir / "disk", share);
        std::string seen;
        const auto note = [&seen](const std::string& what) { seen += what + ";"; };
        platform.createDirectories(share + "/new/Contents");
        writeFile(share + "/new/Contents/version", "2");
        platform.createDirectories(share + "/old/Contents");
        writeFile(share + "/old/Contents/version", "1");
        // The file system really refuses both.
        if (renameat2(AT_FDCWD, (share + "/new").c_str(), AT_FDCWD, (share + "/old").c_str(),
                      RENAME_EXCHANGE) != 0) {
          note(std::string("exchange: ") + std::strerror(errno));
        }
        if (renameat2(AT_FDCWD, (share + "/new").c_str(), AT_FDCWD, (share + "/else").c_str(),
                      RENAME_NOREPLACE) != 0) {
          note(std::string("noreplace: ") + std::strerror(errno));
        }
        const auto attempt = [&](const std::string& staged, const std::string& target) {
          try {
            platform.replaceDirectory(staged, target);
          } catch (const std::exception& failure) {
            note(failure.what());
          }
        };
        attempt(share + "/new/", share + "/old/");
        note("old " + readFile(share + "/old/Contents/version"));
        note("new " + readFile(share + "/new/Contents/version"));
        if (platform.exists(Platform::setAsideName(share + "/new"))) note("set aside left");
        attempt(share + "/new/", share + "/fresh/");
        note("fresh " + readFile(share + "/fresh/Contents/version"));
        if (platform.exists(share + "/new")) note("new left");
        // A link at the target moves itself, never what it leads to.
        symlink((share + "/fresh").c_str(), (share + "/linked").c_str());
        platform.createDirectories(share + "/staged");
        attempt(share + "/staged/", share + "/linked/");
        note(linkTarget(share + "/staged") == share + "/fresh" ? "link moved" : "link lost");
        note(isDirectory(share + "/linked") ? "folder in place" : "no folder");
        // Nothing to move.
        attempt(share + "/missing/", share + "/fresh/");
        unmountWithoutExchange(share);
        std::fprintf(stderr, "%s", seen.c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex("exchange: Invalid argument;noreplace: Invalid argument;old 2;new 1;fresh 1;"
                 "link moved;folder in place;Failed to replace " +
                 share + "/fresh/;"));
}

// Where the exchange is refused and the second of the three renames fails
// for real (the new folder is a mount point on the disk below the share, so
// the share's own rename of it is refused with EBUSY), the old folder is put
// back before the failure is reported, and neither the set-aside name nor
// the mark is left: the bundle as the configuration.
TEST_F(PlatformTest, AReplacementThatFailsHalfwayPutsTheOldFolderBack) {
  if (!canUsePrivateMounts() || !canMountWithoutExchange()) {
    GTEST_SKIP() << "no private mount namespace with FUSE and bindfs here";
  }
  const struct {
    const char* comment;
    const char* staged;  // the swap name, beside the target
    const char* target;
    const char* file;  // what each version holds
  } cases[] = {
      {"the bundle", ".Veltra.app.new", "Veltra.app/", "Contents/MacOS/Veltra"},
      {"the configuration", ".veltra.new", "veltra/", "launch.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir root;
    const std::string disk = root / "disk";
    const std::string share = root / "share";
    platform.createDirectories(disk);
    platform.createDirectories(share);
    const std::string staged = share + "/" + c.staged;
    const std::string target = share + "/" + c.target;
    EXPECT_EXIT(
        {
          if (!enterPrivateMountNamespace()) _exit(2);
          mountWithoutExchange(disk, share);
          std::string seen;
          const auto note = [&seen](const std::string& what) { seen += what + ";"; };
          platform.createParentDirectories(staged + "/" + c.file);
          writeFile(staged + "/" + c.file, "new");
          platform.createParentDirectories(target + c.file);
          writeFile(target + c.file, "old");
          const std::string below = disk + "/" + c.staged;
          if (mount(below.c_str(), below.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(3);
          // The second rename really fails where the first succeeds.
          if (rename(staged.c_str(), (share + "/probe").c_str()) != 0) {
            note(std::string("staged: ") + std::strerror(errno));
          }
          try {
            platform.replaceDirectory(staged, target);
          } catch (const std::exception& failure) {
            note(failure.what());
          }
          note("target " + readFile(target + c.file));
          note("staged " + readFile(staged + "/" + c.file));
          if (platform.exists(Platform::setAsideName(staged))) note("set aside left");
          if (platform.exists(Platform::wholeMarkName(staged))) note("mark left");
          umount2(below.c_str(), 0);
          unmountWithoutExchange(share);
          std::fprintf(stderr, "%s", seen.c_str());
          _exit(0);
        },
        ::testing::ExitedWithCode(0),
        exactRegex("staged: Device or resource busy;Failed to replace " + target +
                   ";target old;staged new;"));
  }
}

TEST_F(PlatformTest, ExistsAndIsRegularFileLookAtThePathItself) {
  writeFile(dir / "file", "x");
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

  const struct {
    const char* name;
    bool exists;
    bool regular;
  } cases[] = {
      {"file", true, true},      {"dir", true, false},
      {"link", true, false},      // a link to a regular file is not one
      {"dangling", true, false},  // the link itself exists
      {"missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform.exists(dir / c.name), c.exists);
    EXPECT_EQ(platform.isRegularFile(dir / c.name), c.regular);
  }
}

TEST_F(PlatformTest, OpenFileReportsThroughTheStream) {
  std::ofstream out;
  out.setstate(std::ios_base::eofbit);
  platform.openFile(out, dir / "new", std::ios_base::out | std::ios_base::binary);
  EXPECT_TRUE(out.good());
  out << "data";
  out.close();
  EXPECT_EQ(readFile(dir / "new"), "data");

  std::ifstream in;
  in.exceptions(std::ios_base::badbit);
  platform.openFile(in, dir / "missing", std::ios_base::in);
  EXPECT_TRUE(in.fail());
  EXPECT_FALSE(in.bad());
}

}  // namespace

}  // namespace veltra
