// Every operation of the confined folder, with a link at each place on its
// way: the operation fails, and what the link names outside is neither
// changed nor read. Without links, each does what it says.

#include "install/zip/confined_folder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "install/platform.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

class ConfinedFolderTest : public ::testing::Test {
 protected:
  ConfinedFolderTest() {
    platform.createDirectories(inside);
    platform.createDirectories(outside + "/folder");
    writeFile(outside + "/file", "outside");
    chmod((outside + "/file").c_str(), 0600);
  }

  TempDir dir;
  const Platform platform{};
  const std::string inside = dir / "inside";
  const std::string outside = dir / "outside";
};

TEST_F(ConfinedFolderTest, WithoutLinksEachOperationDoesWhatItSays) {
  ConfinedFolder folder(inside);
  ASSERT_TRUE(folder.isOpen());
  EXPECT_GE(folder.folder("a/b", ConfinedFolder::Missing::kMake), 0);
  FileDescriptor file = folder.createFile("a/b/c", ConfinedFolder::Existing::kRefuse);
  ASSERT_TRUE(file);
  ASSERT_EQ(write(file.get(), "bytes", 5), 5);
  file.reset();
  // A name already taken is refused, or replaced when asked.
  EXPECT_FALSE(folder.createFile("a/b/c", ConfinedFolder::Existing::kRefuse));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(folder.readSmallFile("a/b/c", 5), "bytes");
  EXPECT_EQ(folder.readSmallFile("a/b/c", 4), std::nullopt);
  EXPECT_TRUE(folder.setMode("a/b/c", 0751));
  struct stat info {};
  ASSERT_EQ(stat((inside + "/a/b/c").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_TRUE(folder.createLink("a/l", "b/c"));
  EXPECT_TRUE(folder.createFile("a/b/c", ConfinedFolder::Existing::kReplace));
  FileTree tree = treeOf(inside);
  for (auto& [name, entry] : tree) {
    if (std::get<0>(entry) != 'l') std::get<1>(entry).clear();
  }
  EXPECT_TRUE(tree == (FileTree{{"a", {'d', "", ""}},
                                {"a/b", {'d', "", ""}},
                                {"a/b/c", {'f', "", ""}},
                                {"a/l", {'l', "b/c", ""}}}));
  EXPECT_EQ(folder.pathOf("a/b/c"), inside + "/a/b/c");
}

// A link to the outside, at the end of the path or on the way: every
// operation fails, and the outside is as it was.
TEST_F(ConfinedFolderTest, NoOperationFollowsALinkAnywhereOnItsWay) {
  ASSERT_EQ(symlink((outside + "/file").c_str(), (inside + "/tofile").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/folder").c_str(), (inside + "/tofolder").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (inside + "/todevice").c_str()), 0);
  platform.createDirectories(inside + "/real");
  ASSERT_EQ(symlink("../tofolder", (inside + "/real/up").c_str()), 0);
  const FileTree before = treeOf(outside);
  ConfinedFolder folder(inside);
  using Missing = ConfinedFolder::Missing;
  using Existing = ConfinedFolder::Existing;

  const struct {
    const char* what;
    std::function<bool()> operation;
  } rows[] = {
      {"a folder that is a link", [&] { return folder.folder("tofolder", Missing::kMake) >= 0; }},
      {"a folder below a link", [&] { return folder.folder("tofolder/new", Missing::kMake) >= 0; }},
      {"a folder below a link below a folder",
       [&] { return folder.folder("real/up/new", Missing::kMake) >= 0; }},
      {"a file below a link",
       [&] { return static_cast<bool>(folder.createFile("tofolder/new", Existing::kReplace)); }},
      {"a file at a link's name, refused",
       [&] { return static_cast<bool>(folder.createFile("tofile", Existing::kRefuse)); }},
      {"a link below a link", [&] { return folder.createLink("tofolder/new", "x"); }},
      {"the mode of a link", [&] { return folder.setMode("tofile", 0777); }},
      {"the mode of a file below a link", [&] { return folder.setMode("tofolder/x", 0777); }},
      {"reading a link to a file", [&] { return folder.readSmallFile("tofile", 100).has_value(); }},
      {"reading a link to a device",
       [&] { return folder.readSmallFile("todevice", 100).has_value(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(row.operation());
    EXPECT_TRUE(treeOf(outside) == before);
  }
  // The link itself is no outside file: replacing it leaves its target.
  EXPECT_TRUE(folder.createFile("tofile", Existing::kReplace));
  EXPECT_TRUE(treeOf(outside) == before);
}

// A link takes the place of a file, a link or an empty folder, never of a
// folder that holds anything; and once it stands where a folder was, what
// goes below that name meets the link, not the folder it replaced.
TEST_F(ConfinedFolderTest, ALinkReplacesAnEmptyFolderButNotOneThatHoldsAnything) {
  using Missing = ConfinedFolder::Missing;
  const std::string target = outside + "/folder";
  const FileTree outsideBefore = treeOf(outside);
  const struct {
    const char* what;
    std::function<void(ConfinedFolder&)> before;  // what stands at "d" first
    bool made;                                    // whether the link is made
    FileTree tree;                                // the folder's tree afterwards
  } rows[] = {
      {"an empty folder",
       [](ConfinedFolder& f) { f.folder("d", Missing::kMake); },
       true,
       {{"d", {'l', target, ""}}}},
      {"a file",
       [](ConfinedFolder& f) { f.createFile("d", ConfinedFolder::Existing::kRefuse); },
       true,
       {{"d", {'l', target, ""}}}},
      {"a folder that holds a file",
       [](ConfinedFolder& f) { f.createFile("d/x.txt", ConfinedFolder::Existing::kRefuse); },
       false,
       {{"d", {'d', "", ""}}, {"d/x.txt", {'f', "", ""}}}},
      {"a folder that holds an empty folder",
       [](ConfinedFolder& f) { f.folder("d/sub", Missing::kMake); },
       false,
       {{"d", {'d', "", ""}}, {"d/sub", {'d', "", ""}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    platform.removeAll(inside);
    platform.createDirectories(inside);
    ConfinedFolder folder(inside);
    row.before(folder);
    EXPECT_EQ(folder.createLink("d", target), row.made);
    if (!row.made) {
      EXPECT_EQ(errno, EEXIST);
    }
    FileTree tree = treeOf(inside);
    for (auto& [name, entry] : tree) {
      if (std::get<0>(entry) != 'l') std::get<1>(entry).clear();
    }
    EXPECT_TRUE(tree == row.tree);
    EXPECT_TRUE(treeOf(outside) == outsideBefore);
  }

  // The folder was resolved (and its descriptor kept) before the link took
  // its place: every way below the name now ends at the link.
  platform.removeAll(inside);
  platform.createDirectories(inside);
  ConfinedFolder folder(inside);
  ASSERT_GE(folder.folder("d", Missing::kMake), 0);
  ASSERT_TRUE(folder.createLink("d", target));
  EXPECT_LT(folder.folder("d", Missing::kFail), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_LT(folder.folder("d/sub", Missing::kMake), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(folder.createFile("d/x.txt", ConfinedFolder::Existing::kReplace));
  EXPECT_FALSE(folder.createLink("d/l2", "/"));
  EXPECT_FALSE(folder.setMode("d/x.txt", 0777));
  EXPECT_TRUE(treeOf(outside) == outsideBefore);
}

// A folder whose path the system could not take is not made, and the part
// of the path at fault is told.
TEST_F(ConfinedFolderTest, APathTooLongForTheSystemIsNotMade) {
  ConfinedFolder folder(inside);
  std::string relative = "a";
  while (inside.size() + 1 + relative.size() < PATH_MAX + 10) relative += "/a";
  std::size_t failedAt = 0;
  EXPECT_LT(folder.folder(relative, ConfinedFolder::Missing::kMake, &failedAt), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_GE(inside.size() + 1 + failedAt, static_cast<std::size_t>(PATH_MAX));
  EXPECT_LT(inside.size() + 1 + failedAt, static_cast<std::size_t>(PATH_MAX) + 2);
}

}  // namespace

}  // namespace veltra
