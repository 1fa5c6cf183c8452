/*
 * Runs ZipExtractor on archives packed by real tools or crafted entry by entry, then compares the
 * disk, the failure text and the progress calls with what is expected. A test writes archive(),
 * calls the fixture's extract(), and inspects the result with kindAt, permissions, linkTarget and
 * readFile. The destination, the archive path and the calls vector are shared by the runs inside
 * one test, so a loop over cases must remove the destination before a run, and clear calls where
 * it checks them. Tests that might overflow the stack or need their own mounts extract in a child
 * process, which hands the failure's text back through standard error.
 */
#include "install/zip/zip_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_archive.h"

namespace veltra {

namespace {

// The arguments of one progress call without the data pointer, in the callback's order, so that
// {4, 1, 14, 7} reads: 4 entries, about to do index 1, 14 bytes in total, 7 of them done.
struct ProgressCall {
  std::uint64_t count;
  std::uint64_t index;
  std::int64_t total;
  std::int64_t done;
  bool operator==(const ProgressCall& other) const {
    return std::tie(count, index, total, done) ==
           std::tie(other.count, other.index, other.total, other.done);
  }
};

// GoogleTest picks this up when it prints a vector of calls; without it a mismatch would show as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ProgressCall& call) {
  return out << "(" << call.count << ", " << call.index << ", " << call.total << ", " << call.done
             << ")";
}

// The data pointer must lead to a vector of ProgressCall, which extract() arranges when it is
// given none. Returning true lets the extraction go on.
bool recordProgress(void* data, std::uint64_t count, std::uint64_t index, std::int64_t total,
                    std::int64_t done) {
  static_cast<std::vector<ProgressCall>*>(data)->push_back({count, index, total, done});
  return true;
}

enum class Kind { Missing, File, Directory, Link, Other };

// Uses lstat, so a link is reported as a link whatever it points to, and a dangling one is not
// taken for Missing. Any lstat failure counts as Missing, including a parent that does not exist.
Kind kindAt(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Kind::Missing;
  if (S_ISREG(info.st_mode)) return Kind::File;
  if (S_ISDIR(info.st_mode)) return Kind::Directory;
  if (S_ISLNK(info.st_mode)) return Kind::Link;
  return Kind::Other;
}

// The mask 07777 keeps the set-id and sticky bits next to the rwx bits, so one that survived
// extraction makes a comparison with 0755 fail. A path that cannot be examined gives 0, the same
// as a file with no permissions.
mode_t permissions(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// readlink adds no terminating null, so the string is built from the returned length. The buffer
// is larger than the longest target used here, 4095 bytes, because readlink cuts a longer one
// without an error. Failure gives an empty string.
std::string linkTarget(const std::string& path) {
  std::vector<char> buffer(8192);
  const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
  return length < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(length));
}

// The mask can be read with umask() only by setting it, so it is 0 for a moment and then put back.
// It belongs to the whole process: a file made by another thread in between would get too wide a
// mode.
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// GoogleTest builds a new fixture for each test, so tests share neither the temp directory nor the
// recorded calls. Runs within one test do share them, along with the same extractor object.
class ZipExtractorTest : public ::testing::Test {
 protected:
  // Like the install directory, the destination ends in a separator, so the
  // entries' paths hold a doubled '/'.
  std::string destination() const { return dir / "Veltra.app/"; }
  std::string at(const std::string& name) const { return destination() + "/" + name; }
  std::string archive() const { return dir / "package.zip"; }

  // Extracts archive() and returns the failure's text (kNoFailure on success).
  std::string extract(bool strict = false, ExtractProgress progress = recordProgress,
                      void* data = nullptr) {
    // Without a data pointer the callback receives the fixture's vector, which is what
    // recordProgress needs. The vector is not cleared here, so a second extract() in the same test
    // appends to the calls of the first.
    if (data == nullptr) data = &calls;
    return failureOf<std::runtime_error>([&] {
      extractor.extract(platform, archive(), destination(), progress, data,
                        strict ? Strictness::kStrict : Strictness::kLenient);
    });
  }

  Platform platform;
  ZipExtractor extractor;
  TempDir dir;
  // Filled by recordProgress in the order of the calls; tests that pass another callback leave it
  // as it was.
  std::vector<ProgressCall> calls;
};

// The tree a release holds, made on disk and packed by a real archiver.
void makeBundleTree(const std::string& root) {
  // chmod follows each writeFile so that the modes do not depend on the umask: 0755 and 0640 are
  // what the archivers see, and what the test later expects back exactly.
  const Platform platform;
  platform.createDirectories(root + "/Contents/MacOS");
  platform.createDirectories(root + "/Contents/Frameworks/Versions/A");
  platform.createDirectories(root + "/Contents/Resources");
  writeFile(root + "/Contents/MacOS/Veltra", "#!/bin/sh\n");
  chmod((root + "/Contents/MacOS/Veltra").c_str(), 0755);
  writeFile(root + "/Contents/Info.plist", "<plist/>");
  chmod((root + "/Contents/Info.plist").c_str(), 0640);
  // The link made below leads to this folder, so an archiver that follows links has a real file to
  // store under Current.
  writeFile(root + "/Contents/Frameworks/Versions/A/lib", "lib");
  // A directory mode the extraction must not copy.
  chmod((root + "/Contents/Resources").c_str(), 0700);
  // The target is relative to the link's own folder, and the test compares it as text, so it must
  // come back unresolved.
  symlink("Versions/A", (root + "/Contents/Frameworks/Current").c_str());
}

// Packs one tree with three archiver setups and expects the same result from each, except for the
// link. File modes must match the archive exactly, while folders get the default mode whatever the
// archive says.
TEST_F(ZipExtractorTest, RealArchiversGiveModesDirectoriesAndLinks) {
  const struct {
    const char* archiver;
    void (*pack)(const std::string& archive, const std::string& directory);
    // False where the archiver stores a copy of the folder in place of the link, so that a real
    // directory is expected on disk.
    bool keepsLinks;
  } cases[] = {
      {"Info-ZIP zip --symlinks",
       [](const std::string& a, const std::string& d) {
         zipWithInfoZip(a, d, {"Contents"}, {"--symlinks"});
       },
       true},
      {"bsdtar",
       [](const std::string& a, const std::string& d) { zipWithBsdtar(a, d, {"Contents"}); }, true},
      // Without --symlinks zip stores what a link points to.
      {"Info-ZIP zip",
       [](const std::string& a, const std::string& d) { zipWithInfoZip(a, d, {"Contents"}); },
       false},
  };
  makeBundleTree(dir / "tree");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archiver);
    platform.removeAll(destination());
    // zip adds to an archive that already exists, so one left by the previous case would mix its
    // entries with the new ones.
    platform.removeFile(archive());
    c.pack(archive(), dir / "tree");

    ASSERT_EQ(extract(), kNoFailure);
    EXPECT_EQ(readFile(at("Contents/MacOS/Veltra")), "#!/bin/sh\n");
    EXPECT_EQ(permissions(at("Contents/MacOS/Veltra")), 0755u);  // rwxr-xr-x exactly
    EXPECT_EQ(permissions(at("Contents/Info.plist")), 0640u);
    EXPECT_EQ(kindAt(at("Contents/Resources")), Kind::Directory);
    // The tree holds 0700 here, but the expected value comes from 0755 less the umask: with a
    // umask of 022 that is 0755, so a copied mode would show.
    EXPECT_EQ(permissions(at("Contents/Resources")), 0755 & ~currentUmask());
    if (c.keepsLinks) {
      EXPECT_EQ(kindAt(at("Contents/Frameworks/Current")), Kind::Link);
      EXPECT_EQ(linkTarget(at("Contents/Frameworks/Current")), "Versions/A");
    } else {
      // zip followed the link while packing, so the archive holds Current as a folder with its own
      // copy of lib.
      EXPECT_EQ(kindAt(at("Contents/Frameworks/Current")), Kind::Directory);
      EXPECT_EQ(readFile(at("Contents/Frameworks/Current/lib")), "lib");
    }
  }
}

// One archive holds an entry for each combination of host system and attributes. In the case with
// both bits, the upper half of 0xE0000000 is 0xE000, which is the link type 0xA000 with the
// directory bit 0x4000 added; it must come out as a directory.
TEST_F(ZipExtractorTest, EntryKindComesFromHostSystemAndAttributes) {
  const mode_t mask = currentUmask();
  const struct {
    CraftedEntry entry;
    Kind kind;
    // A mode given by a Unix file entry is expected as it stands, without the umask. Folders and
    // files with the default mode are expected with the umask taken off, since the archive's mode
    // is not used for them. For links the value is not looked at.
    mode_t mode;          // for files and directories
    const char* content;  // file content or link target
  } cases[] = {
      // Unix: the mode in the upper half decides, names carry no hint.
      {{"unix-tool", "bin", 3, unixAttributes(0100755)}, Kind::File, 0755, "bin"},
      {{"unix-private", "key", 3, unixAttributes(0100600)}, Kind::File, 0600, "key"},
      {{"unix-dir", "", 3, unixAttributes(040755)}, Kind::Directory, 0755 & ~mask, ""},
      {{"unix-link", "unix-tool", 3, unixAttributes(0120777)}, Kind::Link, 0, "unix-tool"},
      // Directory and link bits together: the directory test wins.
      {{"unix-both", "", 3, 0xE0000000u}, Kind::Directory, 0755 & ~mask, ""},
      // MS-DOS: 0x10 directory, 0x400 reparse point, 0x20 archive bit only.
      {{"dos-dir", "", 0, 0x10}, Kind::Directory, 0755 & ~mask, ""},
      {{"dos-link", "unix-tool", 0, 0x400}, Kind::Link, 0, "unix-tool"},
      {{"dos-file", "text", 0, 0x20}, Kind::File, 0644 & ~mask, "text"},
      // Any other host: always a file with the default mode.
      {{"ntfs-entry", "n", 10, unixAttributes(040755) | 0x10}, Kind::File, 0644 & ~mask, "n"},
  };
  std::vector<CraftedEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  writeCraftedZip(archive(), entries);

  ASSERT_EQ(extract(), kNoFailure);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const std::string path = at(c.entry.name);
    EXPECT_EQ(kindAt(path), c.kind);
    // Links are compared by target text alone, and the rest of the loop is skipped for them
    // because the table's mode of 0 is no expectation.
    if (c.kind == Kind::Link) {
      EXPECT_EQ(linkTarget(path), c.content);
      continue;
    }
    EXPECT_EQ(permissions(path), c.mode);
    if (c.kind == Kind::File) {
      EXPECT_EQ(readFile(path), c.content);
    }
  }
}

// The archive names just the file, so its three parent folders must come from the extractor. They
// get the mode that a folder with an entry would get, 0755 less the umask.
TEST_F(ZipExtractorTest, CreatesMissingParentDirectories) {
  writeCraftedZip(archive(),
                  {{"Contents/Resources/en.lproj/Strings", "s", 3, unixAttributes(0100644)}});
  ASSERT_EQ(extract(), kNoFailure);
  EXPECT_EQ(readFile(at("Contents/Resources/en.lproj/Strings")), "s");
  EXPECT_EQ(permissions(at("Contents/Resources")), 0755 & ~currentUmask());
}

// An archive made without directory entries (zip -D) may hold a link before
// any file of its folder: the link's folders are made as a file's are.
TEST_F(ZipExtractorTest, ALinkWhoseFoldersHaveNoEntryGetsThemMade) {
  const std::string tree = dir / "tree";
  platform.createDirectories(tree + "/Lib.framework/Versions/A");
  writeFile(tree + "/Lib.framework/Versions/A/Lib", "lib");
  ASSERT_EQ(symlink("A", (tree + "/Lib.framework/Versions/Current").c_str()), 0);
  // With -D the archive holds no entry for Lib.framework or Versions, so the extractor cannot rely
  // on an earlier entry having made the folder in which it creates the link.
  zipWithInfoZip(archive(), tree, {"Lib.framework/Versions/Current", "Lib.framework/Versions/A"},
                 {"--symlinks", "-D"});

  ASSERT_EQ(extract(), kNoFailure);
  EXPECT_EQ(kindAt(at("Lib.framework/Versions/Current")), Kind::Link);
  EXPECT_EQ(linkTarget(at("Lib.framework/Versions/Current")), "A");
  // Reads through the link: Current leads to A beside it, so this succeeds only if the relative
  // target was kept and the sibling folder was extracted.
  EXPECT_EQ(readFile(at("Lib.framework/Versions/Current/Lib")), "lib");
}

// Names that climb out of the destination or start at the root are passed over without a failure,
// and the entries after them are still extracted.
TEST_F(ZipExtractorTest, SkipsNamesOutsideTheDestinationButCountsThem) {
  writeCraftedZip(archive(), {
                                 {"../evil", "1234567", 3, unixAttributes(0100644)},
                                 {"Contents/../../evil2", "12", 3, unixAttributes(0100644)},
                                 {"/etc/evil", "123", 3, unixAttributes(0100644)},
                                 {"Contents/ok", "ok", 3, unixAttributes(0100644)},
                             });
  ASSERT_EQ(extract(), kNoFailure);
  // The destination is a direct child of dir, so both "../evil" and "Contents/../../evil2" would
  // land right here if they were followed.
  EXPECT_EQ(kindAt(dir / "evil"), Kind::Missing);
  EXPECT_EQ(kindAt(dir / "evil2"), Kind::Missing);
  // An absolute name is not moved below the destination either: the entry is dropped, not
  // rewritten to etc/evil.
  EXPECT_EQ(kindAt(at("etc")), Kind::Missing);
  EXPECT_EQ(readFile(at("Contents/ok")), "ok");
  // The sizes are 7, 2, 3 and 2, which makes a total of 14. The bytes of a skipped entry count as
  // done once it is passed, so the calls show 0, 7, 9 and 12, and a progress bar still reaches its
  // end.
  EXPECT_EQ(calls, (std::vector<ProgressCall>{
                       {4, 0, 14, 0}, {4, 1, 14, 7}, {4, 2, 14, 9}, {4, 3, 14, 12}}));
}

// Each case plants a link and then an entry whose path runs through it or equals it. Entries below
// a link are skipped, while a file at the link's own path takes the link's place and leaves its
// target alone.
TEST_F(ZipExtractorTest, NeverWritesThroughALink) {
  const std::string outside = dir / "outside";
  const std::uint32_t link = unixAttributes(0120777);
  // The mode is deliberately wide: a chmod that followed a link would turn the victim's 0600 into
  // something else, and the check of its mode below would notice.
  const std::uint32_t file = unixAttributes(0100777);
  const std::uint32_t directory = unixAttributes(040755);
  const struct {
    const char* what;
    std::vector<CraftedEntry> entries;
    const char* replaced;  // an entry that must end as a plain file, or null
  } cases[] = {
      {"a file below a link",
       {{"Contents/", "", 3, directory},
        {"Contents/x", outside, 3, link},
        {"Contents/x/passwd", "owned", 3, file}},
       nullptr},
      {"a directory below a link",
       {{"Contents/", "", 3, directory},
        {"Contents/x", outside, 3, link},
        {"Contents/x/sub/", "", 3, directory}},
       nullptr},
      {"a link below a link",
       {{"Contents/", "", 3, directory},
        {"Contents/x", outside, 3, link},
        {"Contents/x/passwd", "/", 3, link}},
       nullptr},
      {"a deeper file below a link, through a '.' component",
       {{"Contents/", "", 3, directory},
        {"Contents/x", outside, 3, link},
        {"Contents/./x/a/b", "owned", 3, file}},
       nullptr},
      {"a file at the link's own path",
       {{"a", outside + "/victim", 3, link}, {"a", "new", 3, file}},
       "a"},
      {"a file at a dangling link's path",
       {{"b", outside + "/created", 3, link}, {"b", "new", 3, file}},
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.removeAll(destination());
    platform.removeAll(outside);
    // The folder is made anew for each case, so that whatever is found in it afterwards can come
    // only from this extraction.
    platform.createDirectories(outside);
    platform.createDirectories(destination());
    writeFile(outside + "/victim", "precious");
    chmod((outside + "/victim").c_str(), 0600);
    auto entries = c.entries;
    // An ordinary entry at the end shows that a skipped entry does not end the extraction.
    entries.push_back({"after", "after", 3, unixAttributes(0100644)});
    writeCraftedZip(archive(), entries);
    // The number of calls is compared with the number of entries of this case, so the calls of
    // earlier cases must go.
    calls.clear();

    ASSERT_EQ(extract(), kNoFailure);
    // Nothing outside changed: no new entry, the victim's bytes and mode kept.
    EXPECT_EQ(kindAt(outside + "/passwd"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/sub"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/a"), Kind::Missing);
    // Opening a dangling link for writing with creation allowed would make its target, so this
    // path must stay absent even though no earlier entry touched it.
    EXPECT_EQ(kindAt(outside + "/created"), Kind::Missing);
    EXPECT_EQ(readFile(outside + "/victim"), "precious");
    EXPECT_EQ(permissions(outside + "/victim"), 0600u);
    if (c.replaced != nullptr) {
      EXPECT_EQ(kindAt(at(c.replaced)), Kind::File);
      EXPECT_EQ(readFile(at(c.replaced)), "new");
      // The entry says 0777; without the write bits of the group and others, 0777 & ~022, that
      // leaves 0755.
      EXPECT_EQ(permissions(at(c.replaced)), 0755u);
    }
    // Skipped entries still count, and the extraction went on.
    EXPECT_EQ(calls.size(), entries.size());
    EXPECT_EQ(readFile(at("after")), "after");
  }
}

// A link entry at the name of a folder that an earlier entry made replaces
// the folder when it is empty, and fails the extraction when it holds
// anything; what comes below the name afterwards meets the link and is
// skipped, so nothing lands where the link leads.
TEST_F(ZipExtractorTest, ALinkReplacesAnEmptyFolderButNotOneThatHoldsAnything) {
  const std::string outside = dir / "outside";
  const std::uint32_t link = unixAttributes(0120777);
  const std::uint32_t file = unixAttributes(0100644);
  const std::uint32_t directory = unixAttributes(040755);
  const struct {
    const char* what;
    std::vector<CraftedEntry> entries;
    // Holds the whole expected text, kNoFailure included, so the same comparison serves both
    // cases. It is a std::string because the message contains at("e"), which depends on the temp
    // directory.
    std::string failure;
  } cases[] = {
      {"a link over an empty folder, then entries through it",
       {{"d/", "", 3, directory},
        {"d", outside, 3, link},
        {"d/x.txt", "planted", 3, file},
        {"d/sub/", "", 3, directory},
        {"d/l2", "/", 3, link}},
       kNoFailure},
      {"a link over a folder that holds a file",
       {{"e/", "", 3, directory}, {"e/f.txt", "kept", 3, file}, {"e", outside, 3, link}},
       "Failed to unzip: Failed to create symlink: " + at("e") + ": File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.removeAll(destination());
    platform.removeAll(outside);
    platform.createDirectories(outside);
    // The destination does not exist at this point: the archive's first entry, a folder, causes it
    // to be made.
    writeCraftedZip(archive(), c.entries);

    EXPECT_EQ(extract(), c.failure);
    // Nothing reached the folder the link names.
    EXPECT_EQ(kindAt(outside + "/x.txt"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/sub"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/l2"), Kind::Missing);
    // In the first case the three entries behind the link are skipped without an error. In the
    // second the link entry itself fails, and the folder with its file must be just as the earlier
    // entries left them.
    if (c.failure == kNoFailure) {
      EXPECT_EQ(kindAt(at("d")), Kind::Link);
      EXPECT_EQ(linkTarget(at("d")), outside);
    } else {
      EXPECT_EQ(kindAt(at("e")), Kind::Directory);
      EXPECT_EQ(readFile(at("e/f.txt")), "kept");
    }
  }
}

// The sizes 0, 10, 0, 7, 1 and 25 add up to 43. The skipped entry moves the done count from 10 to
// 17, the link's one-byte target moves it to 18, and the deflated file enters the total with its
// 25 unpacked bytes.
TEST_F(ZipExtractorTest, ReportsProgressBeforeEachEntry) {
  writeCraftedZip(archive(), {
                                 {"d/", "", 3, unixAttributes(040755)},
                                 {"d/a", "0123456789", 3, unixAttributes(0100644)},
                                 {"d/empty", "", 3, unixAttributes(0100644)},
                                 {"../skipped", "1234567", 3, unixAttributes(0100644)},
                                 {"d/link", "a", 3, unixAttributes(0120777)},
                                 {"d/b", std::string(25, 'b'), 3, unixAttributes(0100644),
                                  /*deflated=*/true},
                             });
  ASSERT_EQ(extract(), kNoFailure);
  // Bytes done counts the entries before each one; no call after the last.
  EXPECT_EQ(calls, (std::vector<ProgressCall>{{6, 0, 43, 0},
                                              {6, 1, 43, 0},
                                              {6, 2, 43, 10},
                                              {6, 3, 43, 10},
                                              {6, 4, 43, 17},
                                              {6, 5, 43, 18}}));
  EXPECT_EQ(readFile(at("d/empty")), "");
  EXPECT_EQ(readFile(at("d/b")), std::string(25, 'b'));
}

// A large file reports its progress piece by piece (256 KiB each), not only
// before it starts, and can be stopped in the middle.
TEST_F(ZipExtractorTest, ReportsProgressInsideALargeFile) {
  // Must equal the extractor's piece size, since the expected calls are multiples of it.
  constexpr std::int64_t kPiece = 256 * 1024;
  // Three full pieces and a rest of 100 bytes, 786532 in all. The rest makes a fourth, shorter
  // piece, which ends the entry and gets no call of its own.
  const std::string large(3 * kPiece + 100, 'L');
  writeCraftedZip(archive(), {
                                 {"large", large, 3, unixAttributes(0100644)},
                                 {"small", "s", 3, unixAttributes(0100644)},
                             });
  const std::int64_t total = static_cast<std::int64_t>(large.size()) + 1;
  ASSERT_EQ(extract(), kNoFailure);
  // After each piece but the last: the next entry's call follows at once.
  EXPECT_EQ(calls, (std::vector<ProgressCall>{{2, 0, total, 0},
                                              {2, 0, total, kPiece},
                                              {2, 0, total, 2 * kPiece},
                                              {2, 0, total, 3 * kPiece},
                                              {2, 1, total, total - 1}}));
  EXPECT_EQ(readFile(at("large")), large);

  // The large file from the first run must go, or its full content could hide how much the stopped
  // run wrote.
  platform.removeAll(destination());
  // Says stop at the first call with done at 262144, which comes after the first piece is written.
  // The call with done at 0 passes, so the file exists and holds exactly one piece.
  const ExtractProgress stopInside = [](void*, std::uint64_t, std::uint64_t, std::int64_t,
                                        std::int64_t done) { return done < kPiece; };
  EXPECT_EQ(extract(false, stopInside), "Failed to unzip: Aborted");
  // What was written before the stop stays, as with any failure.
  EXPECT_EQ(readFile(at("large")), large.substr(0, kPiece));
  EXPECT_EQ(kindAt(at("small")), Kind::Missing);
}

// Entries without data still get their calls, each with a total of 0, so a callback that works out
// a percentage must not divide by the total unchecked.
TEST_F(ZipExtractorTest, ReportsATotalOfZero) {
  writeCraftedZip(archive(), {
                                 {"d/", "", 3, unixAttributes(040755)},
                                 {"d/empty", "", 3, unixAttributes(0100644)},
                                 {"e/", "", 0, 0x10},
                             });
  ASSERT_EQ(extract(), kNoFailure);
  EXPECT_EQ(calls, (std::vector<ProgressCall>{{3, 0, 0, 0}, {3, 1, 0, 0}, {3, 2, 0, 0}}));
}

// The destination itself comes into being only when an entry needs it, so with no entries there is
// neither a folder nor a progress call.
TEST_F(ZipExtractorTest, AnEmptyArchiveCreatesNothing) {
  writeCraftedZip(archive(), {});
  ASSERT_EQ(extract(), kNoFailure);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(kindAt(destination()), Kind::Missing);
}

// Stopping by false and stopping by an exception must leave the same state. The call for index 2
// comes before the third entry is touched, so the first two files stay on disk and the third is
// not even created.
TEST_F(ZipExtractorTest, TheCallbackEndsTheExtractionAtTheThirdEntry) {
  const struct {
    const char* what;
    ExtractProgress progress;
    // The text of a thrown exception is kept behind the common prefix, while a plain false gives
    // the fixed word Aborted.
    const char* message;
  } cases[] = {
      {"returns false",
       [](void*, std::uint64_t, std::uint64_t index, std::int64_t, std::int64_t) {
         return index < 2;
       },
       "Failed to unzip: Aborted"},
      {"throws",
       [](void*, std::uint64_t, std::uint64_t index, std::int64_t, std::int64_t) -> bool {
         if (index == 2) throw std::runtime_error("Window closed");
         return true;
       },
       "Failed to unzip: Window closed"},
  };
  writeCraftedZip(archive(), {
                                 {"one", "1", 3, unixAttributes(0100644)},
                                 {"two", "2", 3, unixAttributes(0100644)},
                                 {"three", "3", 3, unixAttributes(0100644)},
                                 {"four", "4", 3, unixAttributes(0100644)},
                             });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the previous case would otherwise satisfy the checks for "one" and "two".
    platform.removeAll(destination());
    EXPECT_EQ(extract(false, c.progress), c.message);
    EXPECT_EQ(readFile(at("one")), "1");
    EXPECT_EQ(readFile(at("two")), "2");
    EXPECT_EQ(kindAt(at("three")), Kind::Missing);
    EXPECT_EQ(kindAt(at("four")), Kind::Missing);
  }
}

// Covers a file that is no archive and a path with no file. Both end before any folder is made,
// which the last line checks for the two runs together.
TEST_F(ZipExtractorTest, AnArchiveThatCannotBeOpenedFails) {
  writeFile(archive(), "This is a text file, not a zip archive.\n");
  EXPECT_EQ(extract(), "Failed to unzip: Failed to open zip file: Not a zip archive");
  platform.removeFile(archive());
  EXPECT_EQ(extract(), "Failed to unzip: Failed to open zip file: No such file");
  EXPECT_EQ(kindAt(destination()), Kind::Missing);
}

// Puts an entry that cannot be opened between two good ones. The first must be extracted, the
// second must fail by name, and the third must not be reached, with either strictness.
TEST_F(ZipExtractorTest, AnEntryThatCannotBeOpenedFailsWhateverTheStrictFlag) {
  const struct {
    const char* what;
    // Builds the archive at the first path; the second is the folder with the source files, which
    // the crafted cases do not use.
    void (*make)(const std::string& archive, const std::string& directory);
    const char* message;
  } cases[] = {
      {"an entry that needs a password",
       [](const std::string& a, const std::string& d) {
         // Three runs on the same archive path: zip adds to what is there, so only the middle
         // entry gets a password.
         zipWithInfoZip(a, d, {"plain.txt"});
         zipWithInfoZip(a, d, {"secret.txt"}, {"-P", "password"});
         zipWithInfoZip(a, d, {"later.txt"});
       },
       "Failed to unzip: Failed to open zip entry secret.txt: No password provided"},
      // zstd (93): a method this libzip was built without.
      {"a method this libzip lacks",
       [](const std::string& a, const std::string&) {
         CraftedEntry secret{"secret.txt", "secret", 3, unixAttributes(0100644)};
         secret.method = 93;
         writeCraftedZip(a, {{"plain.txt", "plain", 3, unixAttributes(0100644)},
                             secret,
                             {"later.txt", "later", 3, unixAttributes(0100644)}});
       },
       "Failed to unzip: Failed to open zip entry secret.txt: Compression method not supported"},
      {"a method no zip tool knows",
       [](const std::string& a, const std::string&) {
         CraftedEntry secret{"secret.txt", "secret", 3, unixAttributes(0100644)};
         secret.method = 77;
         writeCraftedZip(a, {{"plain.txt", "plain", 3, unixAttributes(0100644)},
                             secret,
                             {"later.txt", "later", 3, unixAttributes(0100644)}});
       },
       "Failed to unzip: Failed to open zip entry secret.txt: Compression method not supported"},
  };
  // Sources for the zip runs of the password case; the crafted archives carry their own data.
  platform.createDirectories(dir / "src");
  writeFile(dir / "src/plain.txt", "plain");
  writeFile(dir / "src/secret.txt", "secret");
  writeFile(dir / "src/later.txt", "later");
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ", lenient"));
      platform.removeAll(destination());
      // The password case adds to its archive, so one left by an earlier round has to be removed
      // first.
      platform.removeFile(archive());
      c.make(archive(), dir / "src");
      calls.clear();
      EXPECT_EQ(extract(strict), c.message);
      EXPECT_EQ(readFile(at("plain.txt")), "plain");
      // No empty file is left behind, so the entry has to be opened before its file is created on
      // disk.
      EXPECT_EQ(kindAt(at("secret.txt")), Kind::Missing);
      EXPECT_EQ(kindAt(at("later.txt")), Kind::Missing);
      // One call for plain.txt and one for secret.txt: progress is reported before the entry is
      // opened, so the failing entry is counted and later.txt is not.
      EXPECT_EQ(calls.size(), 2u);
    }
  }
}

// Each archive opens normally but its first entry disagrees with its own size, checksum or
// compressed stream. The extraction must fail at that entry, name it, and leave the next one
// undone, with either strictness.
TEST_F(ZipExtractorTest, DamagedEntryDataFailsWhateverTheStrictFlag) {
  std::string text;
  // Each line is 27 characters plus the digits of its number. 200 * 27 = 5400, and the digits add
  // 10 + 180 + 300 = 490, which gives the 5890 bytes named in a message below.
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the release notes\n";
  const std::string thousand(1000, 'x');
  const std::uint32_t file = unixAttributes(0100644);
  // Puts a wrong checksum into an otherwise sound entry. The CRC-32 of no bytes is 0, so any other
  // value contradicts an empty entry.
  const auto withCrc = [](CraftedEntry entry, long long crc) {
    entry.declaredCrc = crc;
    return entry;
  };
  // Gives the entry a size through the zip64 field, to show that this size is held against the
  // data like the ordinary one.
  const auto withZip64Size = [](CraftedEntry entry, long long size) {
    entry.zip64Size = size;
    return entry;
  };
  const struct {
    const char* what;
    CraftedEntry entry;
    const char* message;
    // An upper bound, not an exact size: a checksum can be judged only after the last byte, so by
    // then the whole text may be on disk. Data beyond an announced size must not be written, hence
    // 10 for an entry that announces 10.
    std::uint64_t mostWritten;  // what may stand on disk after the failure
  } cases[] = {
      {"stored data with a flipped byte",
       {"notes.txt", text, 3, file, /*deflated=*/false, /*corruptAt=*/100},
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error",
       text.size()},
      {"a flipped byte in the last stored block",
       {"notes.txt", text, 3, file, false, static_cast<long long>(text.size()) - 1},
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error",
       text.size()},
      {"a damaged deflate stream",
       {"notes.txt", text, 3, file, /*deflated=*/true, /*corruptAt=*/2},
       "Failed to unzip: Failed to read zip entry notes.txt: Zlib error: data error",
       text.size()},
      {"data shorter than its announced size",
       {"notes.txt", text, 3, file, /*deflated=*/true, -1,
        /*declaredSize=*/static_cast<long long>(text.size()) + 100},
       "Failed to unzip: Failed to read zip entry notes.txt: data ends after 5890 of 5990 bytes",
       text.size()},
      // libzip itself checks no checksum for an entry without data.
      {"an empty file whose checksum is not that of no bytes",
       withCrc({"notes.txt", "", 3, file}, 0x12345678),
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error", 0},
      {"an empty directory whose checksum is not that of no bytes",
       withCrc({"notes/", "", 3, unixAttributes(040755)}, 0x12345678),
       "Failed to unzip: Failed to read zip entry notes/: CRC error", 0},
      {"an empty link whose checksum is not that of no bytes",
       withCrc({"notes.txt", "", 3, unixAttributes(0120777)}, 0x12345678),
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error", 0},
      {"deflated data longer than its announced size",
       {"notes.txt", thousand, 3, file, /*deflated=*/true, -1, /*declaredSize=*/10},
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 10 bytes",
       10},
      {"stored data longer than its announced size",
       {"notes.txt", thousand, 3, file, /*deflated=*/false, -1, /*declaredSize=*/10},
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 10 bytes",
       10},
      {"a link target longer than its announced size",
       {"notes.txt", thousand, 3, unixAttributes(0120777), /*deflated=*/true, -1,
        /*declaredSize=*/10},
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 10 bytes",
       0},
      {"a directory holding more data than announced",
       {"notes/", thousand, 3, unixAttributes(040755), /*deflated=*/true, -1,
        /*declaredSize=*/10},
       "Failed to unzip: Failed to read zip entry notes/: data goes on past 10 bytes",
       0},
      {"zip64 sizes smaller than the data",
       withZip64Size({"notes.txt", thousand, 3, file, /*deflated=*/true}, 10),
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 10 bytes", 10},
      // libzip compares no size of 0 with the data it inflates.
      {"zip64 sizes of 0 for deflated data",
       withZip64Size({"notes.txt", thousand, 3, file, /*deflated=*/true}, 0),
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 0 bytes", 0},
      {"a size of 0 for deflated data",
       {"notes.txt", thousand, 3, file, /*deflated=*/true, -1, /*declaredSize=*/0},
       "Failed to unzip: Failed to read zip entry notes.txt: data goes on past 0 bytes",
       0},
      {"zip64 sizes larger than the data",
       withZip64Size({"notes.txt", thousand, 3, file, /*deflated=*/true}, 5000),
       "Failed to unzip: Failed to read zip entry notes.txt: data ends after 1000 of 5000 bytes",
       1000},
  };
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ", lenient"));
      platform.removeAll(destination());
      writeCraftedZip(archive(), {c.entry, {"after", "after", 3, file}});
      EXPECT_EQ(extract(strict), c.message);
      // A failing entry may leave no file at all, and some cases are folders or links, so the size
      // is checked only where a regular file stands.
      if (kindAt(at(c.entry.name)) == Kind::File) {
        EXPECT_LE(readFile(at(c.entry.name)).size(), c.mostWritten);
      }
      EXPECT_EQ(kindAt(at("after")), Kind::Missing);
    }
  }
}

TEST_F(ZipExtractorTest, DataThatInflatesPastItsSizeIsNeverWritten) {
  // 64 MiB of zeros deflate to some 64 KiB; the archive says 1 MiB.
  CraftedEntry bomb{"Contents/bomb", std::string(64 << 20, '\0'), 3, unixAttributes(0100644),
                    /*deflated=*/true};
  // Announces 1048576 bytes for data that unpacks to 67108864, so the extractor has to stop at the
  // announced size instead of following the stream to its end.
  bomb.declaredSize = 1 << 20;
  writeCraftedZip(archive(), {bomb});
  EXPECT_EQ(extract(),
            "Failed to unzip: Failed to read zip entry Contents/bomb: data goes on past 1048576 "
            "bytes");
  // Exactly the announced size: the surplus is noticed after the allowed bytes are written, and
  // none of it reaches the disk.
  EXPECT_EQ(readFile(at("Contents/bomb")).size(), 1u << 20);
}

// Each of these names comes down to the destination folder itself once "." and ".." are worked
// out. Taken literally, a file or link entry would have to replace that folder, so the entry is
// skipped whatever its kind and strictness.
TEST_F(ZipExtractorTest, NamesThatResolveToTheDestinationAreSkipped) {
  const std::vector<std::string> names = {"", ".", "./", "./.", ".//", "a/..", "./a/../"};
  const struct {
    const char* kind;
    std::uint32_t attributes;
    const char* data;
  } kinds[] = {
      {"file", unixAttributes(0100644), "replaced"},
      {"directory", unixAttributes(040755), ""},
      {"link", unixAttributes(0120777), "/"},
      {"MS-DOS file", 0x20, "replaced"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    std::vector<CraftedEntry> entries;
    for (const auto& name : names) {
      // Host 0 goes with the MS-DOS attribute value and host 3 with the Unix modes, since the host
      // decides how the attributes are read.
      entries.push_back({name, kind.data, kind.attributes == 0x20 ? 0u : 3u, kind.attributes});
    }
    entries.push_back({"after", "after", 3, unixAttributes(0100644)});
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict" : "lenient");
      platform.removeAll(destination());
      // The folder and a file in it exist beforehand, so that an entry which did replace or empty
      // the destination would be seen.
      platform.createDirectories(destination());
      writeFile(at("kept"), "kept");
      writeCraftedZip(archive(), entries);
      calls.clear();

      ASSERT_EQ(extract(strict), kNoFailure);
      EXPECT_EQ(kindAt(destination()), Kind::Directory);
      EXPECT_EQ(readFile(at("kept")), "kept");
      EXPECT_EQ(readFile(at("after")), "after");
      // For "a/.." the folder "a" must not be made on the way: the name is worked out as text
      // before anything is created.
      EXPECT_EQ(kindAt(at("a")), Kind::Missing);
      // Seven skipped names and the last file give eight calls, so skipping does not lose progress
      // here either.
      EXPECT_EQ(calls.size(), entries.size());
    }
  }
}

TEST_F(ZipExtractorTest, AVeryDeepNameFailsWithoutExhaustingTheStack) {
  // 30,000 components: far more than a path may hold. The first ones are as
  // long as a component may be, so that the directories made before the
  // path grows too long form a short chain.
  std::vector<std::string> components(15, std::string(NAME_MAX, 'c'));
  // Keeps the 15 long components and fills up with "a". On Linux, where NAME_MAX is 255, the long
  // ones with their slashes take 15 * 256 = 3840 characters, so few short levels remain before the
  // limit of 4096.
  components.resize(30000, "a");
  std::string name = components[0];
  for (std::size_t i = 1; i < components.size(); ++i) name += "/" + components[i];
  // Directories are made one level at a time until the path is too long.
  std::string tooLong = at(components[0]);
  // Finds the path that the message will name: the first prefix of PATH_MAX or more characters.
  // PATH_MAX includes the terminating null, so a path of 4095 characters still works and one of
  // 4096 fails.
  for (std::size_t i = 1; tooLong.size() < PATH_MAX; ++i) tooLong += "/" + components[i];
  const struct {
    const char* kind;
    std::string name;
    std::uint32_t attributes;
    std::string message;
  } cases[] = {
      {"file", name, unixAttributes(0100644),
       "Failed to unzip: Directory creation failed: " + tooLong + ": File name too long"},
      {"directory", name + "/", unixAttributes(040755),
       "Failed to unzip: Directory creation failed: " + tooLong + ": File name too long"},
      // A link's parent directories are made as a file's are.
      {"link", name, unixAttributes(0120777),
       "Failed to unzip: Directory creation failed: " + tooLong + ": File name too long"},
  };
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (strict ? ", strict" : ", lenient"));
      platform.removeAll(destination());
      // The extraction runs in a child, so a stack overflow would kill only the child and show as
      // a wrong exit status. The child ends with _exit, which runs no destructors, so it does not
      // clean up the temp directory that the parent still uses.
      writeCraftedZip(archive(), {{c.name, "x", 3, c.attributes}});
      // A quarter of a megabyte of stack is far more than the extraction
      // needs, and far less than a frame per component would take.
      EXPECT_EXIT(
          {
            std::string failure;
            runOnSmallStack([&] { failure = extract(strict); });
            fprintf(stderr, "%s", failure.c_str());
            _exit(0);
          },
          ::testing::ExitedWithCode(0), exactRegex(c.message));
    }
  }
}

// No installed file lets another account change it or run with another's
// rights: the group's and others' write bits go, and so do the set-id and
// sticky bits; the owner's bits and the execute bits stay as the archive
// gives them.
TEST_F(ZipExtractorTest, OnlyThePermissionBitsOfAModeThatNoOtherAccountMayUseAreApplied) {
  const struct {
    const char* name;
    // The leading 0100000 marks a regular file. Of the rest, the bits in 0755 survive: 0106777
    // gives 0755, 0100666 gives 0644, 0100770 gives 0750 and 0100602 gives 0600.
    std::uint32_t mode;
    mode_t applied;
  } cases[] = {
      {"setuid", 0104755, 0755},       {"setgid", 0102755, 0755},
      {"both", 0106777, 0755},         {"sticky", 0101777, 0755},
      {"plain", 0100640, 0640},        {"writable by all", 0100666, 0644},
      {"everything", 0100777, 0755},   {"group may write", 0100770, 0750},
      {"owner's only", 0100700, 0700}, {"others may only write", 0100602, 0600},
  };
  std::vector<CraftedEntry> entries;
  // Each file holds its own name, so the content check also shows that no entry was written to
  // another's path.
  for (const auto& c : cases) entries.push_back({c.name, c.name, 3, unixAttributes(c.mode)});
  writeCraftedZip(archive(), entries);
  ASSERT_EQ(extract(), kNoFailure);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(permissions(at(c.name)), c.applied);
    EXPECT_EQ(readFile(at(c.name)), c.name);
  }
}

TEST_F(ZipExtractorTest, AFileThatCannotBeCreatedFails) {
  // A directory with content stands where the file belongs.
  platform.createDirectories(at("Contents/Info.plist"));
  // After the failure this file must still be there: making room for an entry must not delete a
  // folder together with its content.
  writeFile(at("Contents/Info.plist/keep"), "kept");
  writeCraftedZip(archive(), {{"Contents/Info.plist", "<plist/>", 0, 0x20}});
  EXPECT_EQ(extract(), "Failed to unzip: Failed to create file: " + at("Contents/Info.plist") +
                           ": File exists");
  EXPECT_EQ(readFile(at("Contents/Info.plist/keep")), "kept");
}

TEST_F(ZipExtractorTest, AFullDiskFails) {
  // Mounting a small file system needs a private mount namespace, which not every machine or
  // container allows.
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  // The second entry unpacks to far more than the 64 KiB mounted below, though deflated it takes
  // little room in the archive. The total is 4 + 524288 = 524292 bytes, which in units of 1000 is
  // the 524.3 KB of the message.
  writeCraftedZip(archive(), {{"small", "fits", 3, unixAttributes(0100644)},
                              {"Contents/big.bin", std::string(512 * 1024, '\0'), 3,
                               unixAttributes(0100644), /*deflated=*/true}});
  // The mount point must exist before the child mounts over it.
  platform.createDirectories(destination());
  // The system's reason, and the room that the whole archive needs: its
  // two entries, 4 + 512 KiB.
  const std::string expected = "Failed to unzip: Failed to write file: " + at("Contents/big.bin") +
                               ": No space left on device (the disk is full: the release needs "
                               "524.3 KB of space on it)";
  // Mounting in a child keeps the tiny file system away from the other tests. Since only the child
  // sees it, the child also checks the small file: it exits with 0 if that file is intact, 1 if
  // not, and 2 if the namespace could not be entered.
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        mountTmpfs(destination(), "size=64k");
        const std::string failure = extract();
        fprintf(stderr, "%s", failure.c_str());
        _exit(readFile(at("small")) == "fits" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), exactRegex(expected));
}

TEST_F(ZipExtractorTest, ALinkTargetHoldsAtMost4095Bytes) {
  // One slash and 4094 letters make 4095 bytes, the longest target that leaves room for the
  // terminating null within 4096.
  const std::string longest = "/" + std::string(4094, 'a');
  platform.createDirectories(destination());
  writeCraftedZip(archive(), {{"fits", longest, 3, unixAttributes(0120777)}});
  ASSERT_EQ(extract(), kNoFailure);
  EXPECT_EQ(linkTarget(at("fits")), longest);

  // One byte more, 4096, must fail and not be cut to fit, since a shortened target would lead
  // somewhere else.
  writeCraftedZip(archive(), {{"too-long", longest + "b", 3, unixAttributes(0120777)},
                              {"after", "after", 3, unixAttributes(0100644)}});
  EXPECT_EQ(extract(), "Failed to unzip: Symbolic link target too long: " + at("too-long"));
  // The length is checked before the link is made, so nothing stands at its path, and the failure
  // keeps the next entry from being extracted.
  EXPECT_EQ(kindAt(at("too-long")), Kind::Missing);
  EXPECT_EQ(kindAt(at("after")), Kind::Missing);
}

}  // namespace

}  // namespace veltra
