/*
 * Runs the zip extractor against archives packed by real tools or crafted entry by entry, then
 * compares the resulting tree, the progress calls and the failure text with what is expected. A
 * test writes the archive, calls the fixture's extract helper, which turns a runtime_error into a
 * string, and inspects the disk through lstat, so that links are seen as links. The fixture gives
 * each test its own temporary directory and list of progress calls. That list grows with every
 * recorded extraction, so a test that loops or extracts twice must clear it or check it in time.
 * The expectations fix modes, skipping, abort points and exact messages.
 */
#include "install/zip_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "install/platform.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_archive.h"

namespace {

// One progress call as the extractor made it: {4, 2, 14, 9} is the call before the third of four
// entries, with 14 bytes in the whole archive and 9 in the two entries ahead of it.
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

// googletest prints mismatching calls through this operator. It finds it by argument-dependent
// lookup, so the operator must stay in the same namespace as ProgressCall.
std::ostream& operator<<(std::ostream& out, const ProgressCall& call) {
  return out << "(" << call.count << ", " << call.index << ", " << call.total << ", " << call.done
             << ")";
}

// The data pointer must point to a vector of ProgressCall, since the cast cannot check it.
// Returning true lets the extraction go on; false would abort it.
bool recordProgress(void* data, std::uint64_t count, std::uint64_t index, std::int64_t total,
                    std::int64_t done) {
  static_cast<std::vector<ProgressCall>*>(data)->push_back({count, index, total, done});
  return true;
}

enum class Kind { Missing, File, Directory, Link, Other };

// Any lstat failure counts as Missing. Because lstat doesn't follow links, a dangling link is
// still reported as Link, which the link tests depend on.
Kind kindAt(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Kind::Missing;
  if (S_ISREG(info.st_mode)) return Kind::File;
  if (S_ISDIR(info.st_mode)) return Kind::Directory;
  if (S_ISLNK(info.st_mode)) return Kind::Link;
  return Kind::Other;
}

mode_t permissions(const std::string& path) {
  struct stat info;
  // The mask 07777 keeps the setuid, setgid and sticky bits, so an unexpected one makes a
  // comparison fail. A path that cannot be examined gives 0.
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string linkTarget(const std::string& path) {
  // The buffer is larger than the longest target tested, 4095 bytes, so a target is not cut short
  // unnoticed.
  std::vector<char> buffer(8192);
  const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink adds no terminating null, so the string is built from the returned length. An error,
  // such as a path that is no link, gives an empty string.
  return length < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(length));
}

// umask can only be read by setting it, so the old value is put back at once. The mask belongs to
// the whole process: a file created by another thread between the two calls would get unmasked
// permissions.
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class ZipExtractorTest : public ::testing::Test {
 protected:
  // Like the install directory, the destination ends in a separator, so the
  // entries' paths hold a doubled '/'.
  std::string destination() const { return dir / "Veltra.app/"; }
  // Adds a separator of its own, giving ".../Veltra.app//Contents/ok". The system treats the
  // doubled '/' as one, but messages are compared as text, so expected messages must build their
  // paths with this function too.
  std::string at(const std::string& name) const { return destination() + "/" + name; }
  std::string archive() const { return dir / "package.zip"; }

  // Extracts archive() and returns the failure's text, empty on success.
  std::string extract(bool strict = false, ExtractProgress progress = recordProgress,
                      void* data = nullptr) {
    // A default argument cannot name a non-static member, so null stands for the fixture's list
    // here.
    if (data == nullptr) data = &calls;
    try {
      // Only runtime_error becomes text. An exception of another type leaves the helper and fails
      // the test.
      extractor.extract(platform, archive(), destination(), progress, data, strict);
    } catch (const std::runtime_error& failure) {
      return failure.what();
    }
    return std::string();
  }

  Platform platform;
  ZipExtractor extractor;
  TempDir dir;
  // Filled by recordProgress and never emptied by extract(), so a second extraction appends to the
  // calls of the first.
  std::vector<ProgressCall> calls;
};

// The tree a release holds, made on disk and packed by a real archiver.
void makeBundleTree(const std::string& root) {
  const Platform platform;
  platform.createDirectories(root + "/Contents/MacOS");
  platform.createDirectories(root + "/Contents/Frameworks/Versions/A");
  platform.createDirectories(root + "/Contents/Resources");
  writeFile(root + "/Contents/MacOS/Veltra", "#!/bin/sh\n");
  // chmod ignores the umask, so the archived modes are the same whatever environment the tests run
  // in.
  chmod((root + "/Contents/MacOS/Veltra").c_str(), 0755);
  writeFile(root + "/Contents/Info.plist", "<plist/>");
  chmod((root + "/Contents/Info.plist").c_str(), 0640);
  writeFile(root + "/Contents/Frameworks/Versions/A/lib", "lib");
  // A directory mode the extraction must not copy.
  chmod((root + "/Contents/Resources").c_str(), 0700);
  // The target is relative to the link's own directory, so it leads to
  // Contents/Frameworks/Versions/A and also holds after the tree is unpacked elsewhere.
  symlink("Versions/A", (root + "/Contents/Frameworks/Current").c_str());
}

TEST_F(ZipExtractorTest, RealArchiversGiveModesDirectoriesAndLinks) {
  const struct {
    const char* archiver;
    void (*pack)(const std::string& archive, const std::string& directory);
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
  // The tree is built once and packed by each archiver in turn, so differences between the cases
  // come from the archives alone.
  makeBundleTree(dir / "tree");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archiver);
    platform.removeAll(destination());
    // zip adds to an archive that already exists, so a leftover package would mix its entries, the
    // link among them, into the next case.
    platform.removeFile(archive());
    c.pack(archive(), dir / "tree");

    ASSERT_EQ(extract(), "");
    EXPECT_EQ(readFile(at("Contents/MacOS/Veltra")), "#!/bin/sh\n");
    EXPECT_EQ(permissions(at("Contents/MacOS/Veltra")), 0755u);  // rwxr-xr-x exactly
    EXPECT_EQ(permissions(at("Contents/Info.plist")), 0640u);
    EXPECT_EQ(kindAt(at("Contents/Resources")), Kind::Directory);
    // Directories get the default mode instead of the archived one: with a umask of 022 this is
    // 0755, although the packed directory had 0700. File modes above are expected exactly,
    // whatever the umask.
    EXPECT_EQ(permissions(at("Contents/Resources")), 0777 & ~currentUmask());
    if (c.keepsLinks) {
      EXPECT_EQ(kindAt(at("Contents/Frameworks/Current")), Kind::Link);
      EXPECT_EQ(linkTarget(at("Contents/Frameworks/Current")), "Versions/A");
    } else {
      // The archive holds a copy of Versions/A under the link's name, so a real directory with its
      // own lib file must appear.
      EXPECT_EQ(kindAt(at("Contents/Frameworks/Current")), Kind::Directory);
      EXPECT_EQ(readFile(at("Contents/Frameworks/Current/lib")), "lib");
    }
  }
}

// Each crafted entry gives a name, its content, the host system number and the external
// attributes. Expected modes follow from these: a Unix file keeps its stored mode exactly, while
// directories and files from other hosts get the default reduced by the umask, for instance 0666
// to 0644 under 022.
TEST_F(ZipExtractorTest, EntryKindComesFromHostSystemAndAttributes) {
  const mode_t mask = currentUmask();
  const struct {
    CraftedEntry entry;
    Kind kind;
    mode_t mode;          // for files and directories
    const char* content;  // file content or link target
  } cases[] = {
      // Unix: the mode in the upper half decides, names carry no hint.
      {{"unix-tool", "bin", 3, unixAttributes(0100755)}, Kind::File, 0755, "bin"},
      {{"unix-private", "key", 3, unixAttributes(0100600)}, Kind::File, 0600, "key"},
      {{"unix-dir", "", 3, unixAttributes(040755)}, Kind::Directory, 0777 & ~mask, ""},
      {{"unix-link", "unix-tool", 3, unixAttributes(0120777)}, Kind::Link, 0, "unix-tool"},
      // Directory and link bits together: the directory test wins.
      {{"unix-both", "", 3, 0xE0000000u}, Kind::Directory, 0777 & ~mask, ""},
      // MS-DOS: 0x10 directory, 0x400 reparse point, 0x20 archive bit only.
      {{"dos-dir", "", 0, 0x10}, Kind::Directory, 0777 & ~mask, ""},
      {{"dos-link", "unix-tool", 0, 0x400}, Kind::Link, 0, "unix-tool"},
      {{"dos-file", "text", 0, 0x20}, Kind::File, 0666 & ~mask, "text"},
      // Any other host: always a file with the default mode.
      {{"ntfs-entry", "n", 10, unixAttributes(040755) | 0x10}, Kind::File, 0666 & ~mask, "n"},
  };
  // All entries go into one archive, so the cases share a single extraction and their names must
  // differ. In "unix-both" the upper half 0xE000 is 0x4000, the directory type, combined with
  // 0xA000, the link type. The "ntfs-entry" carries both the Unix and the MS-DOS directory marks,
  // yet host 10 makes it a file.
  std::vector<CraftedEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  writeCraftedZip(archive(), entries);

  ASSERT_EQ(extract(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const std::string path = at(c.entry.name);
    EXPECT_EQ(kindAt(path), c.kind);
    if (c.kind == Kind::Link) {
      EXPECT_EQ(linkTarget(path), c.content);
      // A link has no expected mode, its table value 0 being a filler, so the permission check
      // must not be reached.
      continue;
    }
    EXPECT_EQ(permissions(path), c.mode);
    if (c.kind == Kind::File) {
      EXPECT_EQ(readFile(path), c.content);
    }
  }
}

// The archive has no directory entries, so all three parents have to come from the file's name
// alone, with the same default mode as listed directories.
TEST_F(ZipExtractorTest, CreatesMissingParentDirectories) {
  writeCraftedZip(archive(),
                  {{"Contents/Resources/en.lproj/Strings", "s", 3, unixAttributes(0100644)}});
  ASSERT_EQ(extract(), "");
  EXPECT_EQ(readFile(at("Contents/Resources/en.lproj/Strings")), "s");
  EXPECT_EQ(permissions(at("Contents/Resources")), 0777 & ~currentUmask());
}

TEST_F(ZipExtractorTest, SkipsNamesOutsideTheDestinationButCountsThem) {
  writeCraftedZip(archive(), {
                                 {"../evil", "1234567", 3, unixAttributes(0100644)},
                                 {"Contents/../../evil2", "12", 3, unixAttributes(0100644)},
                                 {"/etc/evil", "123", 3, unixAttributes(0100644)},
                                 {"Contents/ok", "ok", 3, unixAttributes(0100644)},
                             });
  ASSERT_EQ(extract(), "");
  // Seen from the destination, "../evil" would land directly in the temporary directory, and
  // "Contents/../../evil2" beside it, because its second ".." climbs past the destination.
  EXPECT_EQ(kindAt(dir / "evil"), Kind::Missing);
  EXPECT_EQ(kindAt(dir / "evil2"), Kind::Missing);
  // An absolute name is skipped altogether, not placed below the destination with its leading '/'
  // removed.
  EXPECT_EQ(kindAt(at("etc")), Kind::Missing);
  EXPECT_EQ(readFile(at("Contents/ok")), "ok");
  // The skipped entries' 7, 2 and 3 bytes still count as done, so the last call shows 12 of 14 and
  // a progress display stays consistent with the total.
  EXPECT_EQ(calls, (std::vector<ProgressCall>{
                       {4, 0, 14, 0}, {4, 1, 14, 7}, {4, 2, 14, 9}, {4, 3, 14, 12}}));
}

// An earlier entry in each case plants a link out of the destination, and a later one uses its
// path. Entries below the link must be skipped, while a file at the link's own path must replace
// the link. The '.' case shows that comparing names as text is not enough, since
// "Contents/./x/a/b" does not start with "Contents/x".
TEST_F(ZipExtractorTest, NeverWritesThroughALink) {
  const std::string outside = dir / "outside";
  const std::uint32_t link = unixAttributes(0120777);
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
    // The outside directory must exist, or a write through the link would fail by itself and the
    // case would prove nothing.
    platform.createDirectories(outside);
    platform.createDirectories(destination());
    writeFile(outside + "/victim", "precious");
    // The mode 0600 differs from the 0777 of the replacing file, so a chmod that followed the link
    // would show up as well as a write.
    chmod((outside + "/victim").c_str(), 0600);
    auto entries = c.entries;
    // A harmless last entry shows that skipping or replacing does not end the extraction.
    entries.push_back({"after", "after", 3, unixAttributes(0100644)});
    writeCraftedZip(archive(), entries);
    // Without this the calls of earlier cases would add up and the count below would be wrong from
    // the second case on.
    calls.clear();

    ASSERT_EQ(extract(), "");
    // Nothing outside changed: no new entry, the victim's bytes and mode kept.
    EXPECT_EQ(kindAt(outside + "/passwd"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/sub"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/a"), Kind::Missing);
    EXPECT_EQ(kindAt(outside + "/created"), Kind::Missing);
    EXPECT_EQ(readFile(outside + "/victim"), "precious");
    EXPECT_EQ(permissions(outside + "/victim"), 0600u);
    if (c.replaced != nullptr) {
      EXPECT_EQ(kindAt(at(c.replaced)), Kind::File);
      EXPECT_EQ(readFile(at(c.replaced)), "new");
      // The stored mode must arrive in full, without the umask, on the new file that took the
      // link's place.
      EXPECT_EQ(permissions(at(c.replaced)), 0777u);
    }
    // Skipped entries still count, and the extraction went on.
    EXPECT_EQ(calls.size(), entries.size());
    EXPECT_EQ(readFile(at("after")), "after");
  }
}

// The sizes 0, 10, 0, 7, 1 and 25 add up to 43. The skipped entry moves the count from 10 to 17,
// the link adds the one byte of its target, and the deflated entry counts with its 25 unpacked
// bytes.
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
  ASSERT_EQ(extract(), "");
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

// Directories and empty files alone give a total of 0, and the callback still runs for each entry.
// A callback that works out a percentage must therefore not divide by the total unchecked.
TEST_F(ZipExtractorTest, ReportsATotalOfZero) {
  writeCraftedZip(archive(), {
                                 {"d/", "", 3, unixAttributes(040755)},
                                 {"d/empty", "", 3, unixAttributes(0100644)},
                                 {"e/", "", 0, 0x10},
                             });
  ASSERT_EQ(extract(), "");
  EXPECT_EQ(calls, (std::vector<ProgressCall>{{3, 0, 0, 0}, {3, 1, 0, 0}, {3, 2, 0, 0}}));
}

TEST_F(ZipExtractorTest, AnEmptyArchiveCreatesNothing) {
  writeCraftedZip(archive(), {});
  ASSERT_EQ(extract(), "");
  EXPECT_TRUE(calls.empty());
  // Not even the destination directory is made when there is no entry to put into it.
  EXPECT_EQ(kindAt(destination()), Kind::Missing);
}

// The callback runs before its entry is written, so stopping at index 2 leaves "one" and "two" on
// disk and never creates "three". A false return and an exception end the same way, as a failure
// with the common prefix; what was already extracted is not rolled back.
TEST_F(ZipExtractorTest, TheCallbackEndsTheExtractionAtTheThirdEntry) {
  const struct {
    const char* what;
    ExtractProgress progress;
    const char* message;
  } cases[] = {
      {"returns false",
       [](void*, std::uint64_t, std::uint64_t index, std::int64_t, std::int64_t) {
         return index < 2;
       },
       "Failed to unzip: Aborted"},
      {"throws",
       [](void*, std::uint64_t, std::uint64_t index, std::int64_t, std::int64_t) -> bool {
         // The exception's own text must survive into the message the caller sees.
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
    // Files left by the previous case would otherwise satisfy the checks for "one" and "two".
    platform.removeAll(destination());
    EXPECT_EQ(extract(false, c.progress), c.message);
    EXPECT_EQ(readFile(at("one")), "1");
    EXPECT_EQ(readFile(at("two")), "2");
    EXPECT_EQ(kindAt(at("three")), Kind::Missing);
    EXPECT_EQ(kindAt(at("four")), Kind::Missing);
  }
}

TEST_F(ZipExtractorTest, AnArchiveThatCannotBeOpenedFails) {
  writeFile(archive(), "This is a text file, not a zip archive.\n");
  EXPECT_EQ(extract(), "Failed to unzip: Failed to open zip file: Not a zip archive");
  platform.removeFile(archive());
  EXPECT_EQ(extract(), "Failed to unzip: Failed to open zip file: No such file");
  // Both failures come before anything is created, so the destination must still be absent.
  EXPECT_EQ(kindAt(destination()), Kind::Missing);
}

TEST_F(ZipExtractorTest, AnEncryptedEntryIsSkippedUnlessStrict) {
  platform.createDirectories(dir / "src");
  writeFile(dir / "src/plain.txt", "plain");
  writeFile(dir / "src/secret.txt", "secret");
  writeFile(dir / "src/later.txt", "later");
  zipWithInfoZip(archive(), dir / "src", {"plain.txt"});
  // Each zip call adds to the same archive, which puts the encrypted entry between two readable
  // ones. This order lets the test tell skipping from stopping.
  zipWithInfoZip(archive(), dir / "src", {"secret.txt"}, {"-P", "password"});
  zipWithInfoZip(archive(), dir / "src", {"later.txt"});

  ASSERT_EQ(extract(/*strict=*/false), "");
  EXPECT_EQ(readFile(at("plain.txt")), "plain");
  EXPECT_EQ(kindAt(at("secret.txt")), Kind::Missing);
  EXPECT_EQ(readFile(at("later.txt")), "later");
  // Checked before the strict run, which would append further calls. The skipped entry is one of
  // the three.
  EXPECT_EQ(calls.size(), 3u);

  platform.removeAll(destination());
  EXPECT_EQ(extract(/*strict=*/true),
            "Failed to unzip: Failed to open zip entry secret.txt: No password provided");
  EXPECT_EQ(readFile(at("plain.txt")), "plain");
  // In strict mode the extraction stops at the encrypted entry: the file before it stays, the one
  // after it is never reached.
  EXPECT_EQ(kindAt(at("later.txt")), Kind::Missing);
}

// Strictness decides only whether an entry that cannot be opened is fatal; once reading has begun,
// bad data fails either way.
TEST_F(ZipExtractorTest, DamagedEntryDataFailsWhateverTheStrictFlag) {
  std::string text;
  // The lines hold 27 characters besides the number, and the numbers take 10 + 180 + 300 digits,
  // so the text has 200 * 27 + 490 = 5890 bytes. The last case's message spells out this size and
  // the announced 5990, so changing the text means changing the message.
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the release notes\n";
  const std::uint32_t file = unixAttributes(0100644);
  const struct {
    const char* what;
    CraftedEntry entry;
    const char* message;
  } cases[] = {
      {"stored data with a flipped byte",
       {"notes.txt", text, 3, file, /*deflated=*/false, /*corruptAt=*/100},
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error"},
      {"a flipped byte in the last stored block",
       {"notes.txt", text, 3, file, false, static_cast<long long>(text.size()) - 1},
       "Failed to unzip: Failed to read zip entry notes.txt: CRC error"},
      {"a damaged deflate stream",
       {"notes.txt", text, 3, file, /*deflated=*/true, /*corruptAt=*/2},
       "Failed to unzip: Failed to read zip entry notes.txt: Zlib error: data error"},
      {"data shorter than its announced size",
       {"notes.txt", text, 3, file, /*deflated=*/true, -1,
        /*declaredSize=*/static_cast<long long>(text.size()) + 100},
       "Failed to unzip: Failed to read zip entry notes.txt: data ends after 5890 of 5990 bytes"},
  };
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ", lenient"));
      platform.removeAll(destination());
      writeCraftedZip(archive(), {c.entry, {"after", "after", 3, file}});
      EXPECT_EQ(extract(strict), c.message);
      // A lenient run must not treat the damage as a skipped entry and carry on to the next one.
      EXPECT_EQ(kindAt(at("after")), Kind::Missing);
    }
  }
}

TEST_F(ZipExtractorTest, AFileThatCannotBeCreatedFails) {
  // A directory with content stands where the file belongs.
  platform.createDirectories(at("Contents/Info.plist"));
  // The content keeps the directory from being removed by a plain rmdir, and shows afterwards that
  // nothing was cleared to make room for the file.
  writeFile(at("Contents/Info.plist/keep"), "kept");
  writeCraftedZip(archive(), {{"Contents/Info.plist", "<plist/>", 0, 0x20}});
  EXPECT_EQ(extract(), "Failed to unzip: Failed to create file: " + at("Contents/Info.plist"));
  EXPECT_EQ(readFile(at("Contents/Info.plist/keep")), "kept");
}

TEST_F(ZipExtractorTest, AFullDiskFails) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  // The 512 KiB of zeros deflate to very little, and the archive lies outside the small mount, so
  // only the unpacked file runs out of space.
  writeCraftedZip(archive(), {{"small", "fits", 3, unixAttributes(0100644)},
                              {"Contents/big.bin", std::string(512 * 1024, '\0'), 3,
                               unixAttributes(0100644), /*deflated=*/true}});
  // The mount point has to exist before the child process mounts over it.
  platform.createDirectories(destination());
  const std::string expected = "Failed to unzip: Failed to write file: " + at("Contents/big.bin");
  // The statement runs in a child process, so the mount disappears with it. The failure text
  // travels over stderr, which is matched against the expected message, and the exit code tells
  // the rest: 2 for no namespace, 1 for a wrong "small" file, 0 for success. That file must be
  // read in the child, as the parent cannot see the mount.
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
  // One '/' and 4094 letters make 4095 bytes, the longest path Linux accepts, since its limit of
  // 4096 includes the terminating null.
  const std::string longest = "/" + std::string(4094, 'a');
  platform.createDirectories(destination());
  writeCraftedZip(archive(), {{"fits", longest, 3, unixAttributes(0120777)}});
  ASSERT_EQ(extract(), "");
  EXPECT_EQ(linkTarget(at("fits")), longest);

  writeCraftedZip(archive(), {{"too-long", longest + "b", 3, unixAttributes(0120777)},
                              {"after", "after", 3, unixAttributes(0100644)}});
  // One more byte makes 4096, which is an error even without the strict flag, not a skipped entry
  // or a shortened link. The entry after it is not extracted.
  EXPECT_EQ(extract(), "Failed to unzip: Symbolic link target too long: " + at("too-long"));
  EXPECT_EQ(kindAt(at("too-long")), Kind::Missing);
  EXPECT_EQ(kindAt(at("after")), Kind::Missing);
}

}  // namespace
