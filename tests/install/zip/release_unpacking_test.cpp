// The archive unpacked while it arrives, held against the archive extracted
// whole: for every archive the two give the same tree (names, kinds, modes,
// links, bytes) or the same failure. Archives that real tools write are
// unpacked from the stream; archives whose local headers lie, or that the
// stream cannot follow, are extracted whole at the end instead.

#include "install/zip/release_unpacking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install/platform.h"
#include "install/zip/zip_extractor.h"
#include "install/zip/zip_stream_writer.h"
#include "tests/support/expect_failure.h"
#include "tests/support/file_tree.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_archive.h"

namespace veltra {

namespace {

// What one way of unpacking left.
struct Outcome {
  std::string failure;
  FileTree tree;
};

class ReleaseUnpackingTest : public ::testing::Test {
 protected:
  ReleaseUnpackingTest() {
    platform.createDirectories(dir / "release/Contents/MacOS");
    platform.createDirectories(dir / "release/Contents/Frameworks/Lib.framework/Versions/A");
    platform.createDirectories(dir / "release/Contents/Resources");
    writeFile(dir / "release/Contents/MacOS/Veltra", "#!/bin/sh\nexit 0\n");
    chmod((dir / "release/Contents/MacOS/Veltra").c_str(), 0755);
    writeFile(dir / "release/Contents/Info.plist", "<plist/>\n");
    chmod((dir / "release/Contents/Info.plist").c_str(), 0640);
    writeFile(dir / "release/Contents/Frameworks/Lib.framework/Versions/A/Lib",
              std::string(300 * 1024, 'x') + "end");
    symlink("A", (dir / "release/Contents/Frameworks/Lib.framework/Versions/Current").c_str());
    std::string noise;
    for (int i = 0; i < 200 * 1024; ++i) noise += static_cast<char>((i * 7919) % 251);
    writeFile(dir / "release/Contents/Resources/data.bin", noise);
  }

  // The archive extracted whole, as without streaming.
  Outcome whole(const std::string& archive) {
    const std::string into = dir / "whole";
    platform.removeAll(into);
    platform.createDirectories(into);
    Outcome outcome;
    outcome.failure = failureOf([&] {
      extractor.extract(platform, archive, into, nullptr, nullptr, Strictness::kLenient);
    });
    outcome.tree = treeOf(into);
    return outcome;
  }

  // The archive fed to the stream in pieces of `piece` bytes, then
  // finished; `kept` says whether the streamed files were kept.
  Outcome streamed(const std::string& archive, std::size_t piece, bool& kept) {
    const std::string into = dir / "streamed";
    platform.removeAll(into);
    platform.createDirectories(into);
    const std::string bytes = readFile(archive);
    ReleaseUnpacking unpacking(platform, quit);
    unpacking.start(into);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      unpacking.append(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    Outcome outcome;
    kept = false;
    outcome.failure = failureOf(
        [&] { kept = unpacking.finish(archive, nullptr, nullptr, Strictness::kLenient); });
    outcome.tree = treeOf(into);
    return outcome;
  }

  // Both ways, in pieces of several sizes, give the same; the stream's files
  // are kept or not as `expectKept` says.
  void expectSameBothWays(const std::string& archive, bool expectKept) {
    const Outcome reference = whole(archive);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      bool kept = false;
      const Outcome outcome = streamed(archive, piece, kept);
      EXPECT_EQ(outcome.failure, reference.failure);
      // After a failure the installation removes what either way left.
      if (reference.failure == kNoFailure) {
        EXPECT_TRUE(outcome.tree == reference.tree);
      }
      EXPECT_EQ(kept, expectKept);
    }
  }

  // Rewrites the archive with Python, by `script` over its bytes `data`
  // (a bytearray) and the offsets `local` and `central` of the first local
  // header's and the first central record's names.
  void rewrite(const std::string& archive, const std::string& script) {
    const std::string program =
        "import sys\n"
        "data = bytearray(open(sys.argv[1], 'rb').read())\n"
        "local = 30\n"
        "central = data.index(b'PK\\x01\\x02') + 46\n" +
        script + "\nopen(sys.argv[1], 'wb').write(data)\n";
    const ProcessResult result =
        runProcess({"/usr/bin/python3", "-c", program, archive}, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  TempDir dir;
  const Platform platform{};
  const ZipExtractor extractor{};
  Cancellation quit;
};

// What real archivers write is unpacked from the stream, and the tree is the
// one extraction makes: Info-ZIP with and without compression, and reading
// from a pipe (sizes after the data), bsdtar, and Python's zip64.
TEST_F(ReleaseUnpackingTest, WhatArchiversWriteIsUnpackedFromTheStream) {
  const std::string archive = dir / "release.zip";
  const struct {
    const char* what;
    std::vector<std::string> options;
  } zips[] = {
      {"Info-ZIP, deflated", {"--symlinks"}},
      {"Info-ZIP, stored", {"--symlinks", "-0"}},
      {"Info-ZIP, folders without entries", {"--symlinks", "-D"}},
  };
  for (const auto& z : zips) {
    SCOPED_TRACE(z.what);
    std::remove(archive.c_str());
    zipWithInfoZip(archive, dir / "release", {"Contents"}, z.options);
    expectSameBothWays(archive, true);
  }
  {
    // Python's zipfile writing to a pipe deflates every entry and gives
    // each one's sizes and checksum only after its data.
    SCOPED_TRACE("zipfile to a pipe: every size after its data");
    std::remove(archive.c_str());
    const ProcessResult result = runProcess(
        {"/bin/sh", "-c",
         "cd '" + (dir / "release") +
             "' && python3 -c \"import os, sys, zipfile\n"
             "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "  for top, folders, files in os.walk('Contents'):\n"
             "    for name in sorted(files): z.write(os.path.join(top, name))\n\" | cat > '" +
             archive + "'"},
        {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(result.status, 0) << result.err;
    expectSameBothWays(archive, true);
  }
  {
    SCOPED_TRACE("bsdtar");
    std::remove(archive.c_str());
    zipWithBsdtar(archive, dir / "release", {"Contents"});
    expectSameBothWays(archive, true);
  }
  {
    SCOPED_TRACE("zip64 records");
    std::remove(archive.c_str());
    const ProcessResult result = runProcess(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "  with z.open('Contents/big.bin', 'w', force_zip64=True) as f: f.write(b'z' * 70000)\n"
         "  z.writestr('Contents/small.txt', 'small')\n",
         archive},
        {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(result.status, 0) << result.err;
    expectSameBothWays(archive, true);
  }
}

// Names outside the destination are skipped both ways, and an archive
// that plants a link and then writes through it ends as extraction leaves
// it: the stream cannot write below what is still a file, and gives way.
TEST_F(ReleaseUnpackingTest, HostileNamesAndLinksEndAsExtractionLeavesThem) {
  const std::string archive = dir / "hostile.zip";
  writeCraftedZip(archive, {{"../escaped.txt", "out"},
                            {"/absolute.txt", "abs"},
                            {"Contents/kept.txt", "kept", 3, unixAttributes(0100644)}});
  expectSameBothWays(archive, true);
  EXPECT_FALSE(platform.exists(dir / "escaped.txt"));

  writeCraftedZip(archive, {{"Contents/link", dir / "elsewhere", 3, unixAttributes(0120777)},
                            {"Contents/link/planted.txt", "through the link"}});
  platform.createDirectories(dir / "elsewhere");
  expectSameBothWays(archive, false);
  EXPECT_FALSE(platform.exists(dir / "elsewhere/planted.txt"));
}

// Names that are one place on disk under two spellings, and links that a
// later entry would reach through: the stream gives way and the result is
// extraction's, and nothing outside the folder is changed or read. Before
// the names were compared as paths, the stream read a link's target back
// through the link its namesake had made (a private file's bytes became a
// link in the bundle, /dev/zero a read without end) and set a mode through
// it (the user's file became 0777).
TEST_F(ReleaseUnpackingTest, NamesThatAliasOnePlaceEndAsExtractionLeavesThem) {
  const std::string outside = dir / "outside";
  platform.createDirectories(outside + "/folder");
  writeFile(outside + "/secret", "the user's private key");
  chmod((outside + "/secret").c_str(), 0600);
  writeFile(outside + "/victim", "the user's file");
  chmod((outside + "/victim").c_str(), 0644);
  const FileTree outsideBefore = treeOf(outside);
  const std::uint32_t link = unixAttributes(0120777);
  const std::uint32_t open = unixAttributes(0100777);
  const std::string secret = outside + "/secret";
  const std::string victim = outside + "/victim";

  const struct {
    const char* what;
    std::vector<CraftedEntry> entries;
    std::string rewrite;  // Python over the archive's bytes, if any
  } rows[] = {
      // The second link's target would be read through the first.
      {"a link, then a link at its './' spelling",
       {{"Contents/Resources/L", secret, 3, link}, {"Contents/Resources/./L", secret, 3, link}},
       ""},
      // The same read would never end.
      {"a link to a device, then its '//' spelling",
       {{"Contents/Resources/L", "/dev/zero", 3, link},
        {"Contents//Resources/L", "/dev/zero", 3, link}},
       ""},
      // The mode would reach the file the link names (the file's bytes are
      // the link's target, so that the link is made from them).
      {"a link, then a file of mode 0777 at its '//' spelling",
       {{"Contents/Resources/L", victim, 3, link}, {"Contents//Resources/L", victim, 3, open}},
       ""},
      {"a link, then a file at its trailing '/.' spelling",
       {{"Contents/Resources/L", victim, 3, link}, {"Contents/Resources/L/.", "x", 3, open}},
       ""},
      // A file below the link would land in the folder it names.
      {"a link, then a file beneath it",
       {{"Contents/Resources/L", outside + "/folder", 3, link},
        {"Contents/Resources/L/planted", "planted", 3, open}},
       ""},
      // One file on the Mac's default volume, which ignores case; two here.
      {"a link, then a file at its name in another case",
       {{"Contents/Resources/L", victim, 3, link}, {"Contents/Resources/l", "x", 3, open}},
       ""},
      // A name that the file system would cut at its NUL byte.
      {"a NUL in a name, then its cut spelling",
       {{"Contents/Resources/L", victim, 3, link}, {"Contents/Resources/L#x", "x", 3, open}},
       "data[:] = data.replace(b'L#x', b'L\\x00x')"},
      // The link takes the empty folder's place; what follows below its
      // name would land in the folder it names.
      {"a folder, a link at its name, then entries through the link",
       {{"Contents/d/", "", 3, unixAttributes(040755)},
        {"Contents/d", outside + "/folder", 3, link},
        {"Contents/d/planted", "planted", 3, open},
        {"Contents/d/sub/", "", 3, unixAttributes(040755)},
        {"Contents/d/l2", secret, 3, link}},
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string archive = dir / "alias.zip";
    writeCraftedZip(archive, row.entries);
    if (!row.rewrite.empty()) rewrite(archive, row.rewrite);
    expectSameBothWays(archive, false);
    EXPECT_TRUE(treeOf(outside) == outsideBefore);
    // Neither a file's bytes nor a link's text in the bundle are the secret's.
    for (const auto& [name, entry] : treeOf(dir / "streamed")) {
      EXPECT_EQ(std::get<1>(entry).find("private key"), std::string::npos) << name;
      EXPECT_EQ(std::get<2>(entry).find("private key"), std::string::npos) << name;
    }
  }
}

// Folders take room too: local headers whose names are chains of 1,900
// one-letter folders, listed by no directory, make no more folders before
// the archive is vouched for than the bound counts room for (kFolderRoom
// each). Before folders counted, every one of the 38,000 was made.
TEST_F(ReleaseUnpackingTest, AFolderBombMakesNoMoreFoldersThanTheBoundAllows) {
  const std::string archive = dir / "folders.zip";
  const ProcessResult made = runProcess(
      {"/usr/bin/python3", "-c",
       "import struct, sys\n"
       "data = b''\n"
       "for chain in range(20):\n"
       "    name = '/'.join(['c%d' % chain] + ['a'] * 1899).encode() + b'/f'\n"
       "    data += (b'PK\\x03\\x04' + struct.pack('<HHHHHIIIHH', 20, 0, 0, 0, 0, 0, 0, 0,\n"
       "             len(name), 0) + name)\n"
       "data += b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, 0, 0, 0, len(data), 0)\n"
       "open(sys.argv[1], 'wb').write(data)\n",
       archive},
      {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bytes = readFile(archive);
  const std::uint64_t bound =
      ZipStreamWriter::kBoundFactor * bytes.size() + ZipStreamWriter::kBoundSlack;

  const std::string into = dir / "streamed";
  platform.createDirectories(into);
  {
    ZipStreamWriter stream(platform, into, quit);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      stream.feed(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
    }
    EXPECT_FALSE(stream.complete());
    EXPECT_LE(stream.roomTakenForTesting(), bound);
  }
  std::size_t folders = 0;
  for (const auto& [name, entry] : treeOf(into)) folders += std::get<0>(entry) == 'd' ? 1 : 0;
  EXPECT_GT(folders, 0u);
  EXPECT_LE(folders, bound / ZipStreamWriter::kFolderRoom);
  // The archive itself lists nothing: extracted whole, it makes nothing.
  EXPECT_TRUE(whole(archive).tree.empty());
}

// A link at the name of a folder that holds a file: the stream gives way,
// and the whole extraction fails on it as it always does.
TEST_F(ReleaseUnpackingTest, ALinkOverAFolderThatHoldsAFileFailsAsTheExtractionDoes) {
  const std::string archive = dir / "over.zip";
  writeCraftedZip(archive, {{"e/", "", 3, unixAttributes(040755)},
                            {"e/f.txt", "kept", 3, unixAttributes(0100644)},
                            {"e", "/", 3, unixAttributes(0120777)}});
  bool kept = true;
  const Outcome outcome = streamed(archive, 4096, kept);
  EXPECT_FALSE(kept);
  EXPECT_EQ(outcome.failure,
            "Failed to unzip: Failed to create symlink: " + (dir / "streamed") + "/e: File exists");
  EXPECT_EQ(readFile(dir / "streamed/e/f.txt"), "kept");
}

// An entry that the central directory does not list, deflated, its sizes
// only after its data, would inflate to its end: until the archive is
// vouched for, the stream writes no more than the bound allows, then gives
// way, and the archive is extracted whole (without that entry). Before the
// bound, the whole 256 MiB were written.
TEST_F(ReleaseUnpackingTest, WhatIsWrittenBeforeTheArchiveIsVouchedForIsBounded) {
  const std::string archive = dir / "bomb.zip";
  const ProcessResult made =
      runProcess({"/bin/sh", "-c",
                  "python3 -c \"import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "  with z.open('Contents/bomb', 'w') as f:\n"
                  "    for _ in range(256): f.write(bytes(1 << 20))\n"
                  "  z.writestr('Contents/small.txt', 'small')\n\" | cat > '" +
                      archive + "'"},
                 {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  // The bomb's central record goes: only the stream meets it.
  rewrite(archive,
          "import struct\n"
          "first = data.index(b'PK\\x01\\x02')\n"
          "second = data.index(b'PK\\x01\\x02', first + 1)\n"
          "del data[first:second]\n"
          "end = data.index(b'PK\\x05\\x06')\n"
          "data[end+8:end+12] = struct.pack('<HH', 1, 1)\n"
          "data[end+12:end+16] = struct.pack('<I', end - first)\n"
          "data[end+16:end+20] = struct.pack('<I', first)\n");
  const std::string bytes = readFile(archive);
  const std::uint64_t bound =
      ZipStreamWriter::kBoundFactor * bytes.size() + ZipStreamWriter::kBoundSlack;
  ASSERT_LT(bound, 256u << 20);

  const std::string into = dir / "streamed";
  platform.createDirectories(into);
  {
    ZipStreamWriter stream(platform, into, quit);
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      stream.feed(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
    }
    EXPECT_FALSE(stream.complete());
    EXPECT_LE(stream.roomTakenForTesting(), bound);
  }
  struct stat info {};
  ASSERT_EQ(stat((into + "/Contents/bomb").c_str(), &info), 0);
  EXPECT_LE(static_cast<std::uint64_t>(info.st_size), bound);

  const FileTree small{{"Contents", {'d', "", ""}}, {"Contents/small.txt", {'f', "", "small"}}};
  FileTree extracted = whole(archive).tree;
  for (auto& entry : extracted) std::get<1>(entry.second).clear();
  EXPECT_TRUE(extracted == small);
  expectSameBothWays(archive, false);
}

// Local headers that disagree with the central directory, entries hidden in
// the stream, and data the stream cannot follow: the archive is extracted
// whole, and the result is extraction's, success or failure.
TEST_F(ReleaseUnpackingTest, AStreamThatDisagreesWithTheCentralDirectoryGivesWay) {
  const std::string archive = dir / "lying.zip";
  const std::vector<CraftedEntry> entries = {
      {"Contents/a.txt", std::string(5000, 'a'), 3, unixAttributes(0100644), true},
      {"Contents/b.txt", std::string(3000, 'b'), 3, unixAttributes(0100755), true}};
  const struct {
    const char* what;
    std::string script;  // Python, over data, local and central
  } lies[] = {
      // The stream would write another name than the directory lists.
      {"a local name that is not the central one", "data[local + 9] = ord('z')"},
      // Sizes and checksums that the data does not bear out.
      {"a local size that is not the central one", "data[22] ^= 0x01"},
      {"a local checksum that is not the central one", "data[14] ^= 0x01"},
      // An entry only the stream sees: the central directory lists the
      // second local header as its first entry.
      {"an entry hidden in the stream",
       "import struct\n"
       "first = data.index(b'PK\\x01\\x02')\n"
       "second = data.index(b'PK\\x01\\x02', first + 1)\n"
       "del data[first:second]\n"
       "end = data.index(b'PK\\x05\\x06')\n"
       "count = struct.unpack('<H', data[end+10:end+12])[0]\n"
       "data[end+8:end+12] = struct.pack('<HH', count - 1, count - 1)\n"
       "data[end+12:end+16] = struct.pack('<I', end - first)\n"},
      // A central directory in another order than the local headers.
      {"entries in another order",
       "first = data.index(b'PK\\x01\\x02')\n"
       "second = data.index(b'PK\\x01\\x02', first + 1)\n"
       "end = data.index(b'PK\\x05\\x06')\n"
       "data[first:end] = data[second:end] + data[first:second]\n"},
      // A stub in front of the first local header, as a self-extractor has.
      {"data before the first entry", "data[0:0] = b'#!/bin/sh\\nexit 0\\n'"},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.what);
    writeCraftedZip(archive, entries);
    rewrite(archive, lie.script);
    expectSameBothWays(archive, false);
  }
}

// The stream keeps its files only when the directory it read is the one
// that the archive's end names, as every other reader finds it from the
// last byte: anything after that directory but its end records (a second
// directory with its own entries, other records), bytes after the end, or
// a comment that holds a record, and it gives way; the result is then
// libzip's, as unzip shows it. An honest comment, or the zip64 end records
// that Python writes, change nothing.
TEST_F(ReleaseUnpackingTest, TheStreamKeepsOnlyTheDirectoryThatTheArchivesEndNames) {
  // Two readings of one entry: the stream's bytes first, then bytes of the
  // same length and CRC-32 (forged in their last four bytes), which libzip
  // reads through a second directory that the end record names.
  const std::string layouts =
      "import io, struct, sys, zipfile, zlib\n"
      "table = []\n"
      "for n in range(256):\n"
      "    c = n\n"
      "    for _ in range(8):\n"
      "        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1\n"
      "    table.append(c)\n"
      "top = {t >> 24: n for n, t in enumerate(table)}\n"
      "def forged(prefix, crc):\n"
      "    register, picks = crc ^ 0xFFFFFFFF, []\n"
      "    for _ in range(4):\n"
      "        pick = top[register >> 24]\n"
      "        picks.insert(0, pick)\n"
      "        register = ((register ^ table[pick]) << 8) & 0xFFFFFFFF\n"
      "    register, tail = zlib.crc32(prefix) ^ 0xFFFFFFFF, bytearray()\n"
      "    for pick in picks:\n"
      "        tail.append((register ^ pick) & 0xFF)\n"
      "        register = (register >> 8) ^ table[pick]\n"
      "    return prefix + bytes(tail)\n"
      "def archive(payload, comment=b''):\n"
      "    out = io.BytesIO()\n"
      "    with zipfile.ZipFile(out, 'w') as z:\n"
      "        z.comment = comment\n"
      "        info = zipfile.ZipInfo('Contents/MacOS/Veltra')\n"
      "        info.create_system, info.external_attr = 3, 0o100755 << 16\n"
      "        z.writestr(info, payload)\n"
      "    data = out.getvalue()\n"
      "    central, end = data.index(b'PK\\x01\\x02'), data.rindex(b'PK\\x05\\x06')\n"
      "    return data[:central], data[central:end], data[end:]\n"
      "genuine = b'#!/bin/sh\\necho the genuine release\\n'\n"
      "planted = forged(b'#!/bin/sh\\necho a planted program\\n'[:len(genuine) - 4],\n"
      "                 zlib.crc32(genuine))\n"
      "assert len(planted) == len(genuine) and zlib.crc32(planted) == zlib.crc32(genuine)\n"
      "entries, directory, end = archive(genuine)\n"
      "def ending(count, size, offset, comment=b''):\n"
      "    return (b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, count, count, size, offset,\n"
      "            len(comment)) + comment)\n"
      "layout = sys.argv[2]\n"
      "if layout == 'two directories':\n"
      "    other, second, _ = archive(planted)\n"
      "    base = len(entries) + len(directory)\n"
      "    second = second[:42] + struct.pack('<I', base) + second[46:]\n"
      "    data = (entries + directory + other + second +\n"
      "            ending(1, len(second), base + len(other)))\n"
      "elif layout == 'an entry after the directory':\n"
      "    other, _, _ = archive(planted)\n"
      "    data = entries + directory + other + end\n"
      "elif layout == 'bytes after the end':\n"
      "    data = entries + directory + end + b'PK\\x03\\x04 and more'\n"
      "elif layout == 'a comment that holds an end record':\n"
      "    hidden = ending(1, len(directory), len(entries))\n"
      "    data = entries + directory + ending(1, len(directory), len(entries), b'x' + hidden)\n"
      "elif layout == 'a comment':\n"
      "    data = b''.join(archive(genuine, b'Veltra 2.4.1, built on a Tuesday'))\n"
      "elif layout == 'zip64 end records':\n"
      "    place = len(entries) + len(directory)\n"
      "    data = (entries + directory + b'PK\\x06\\x06' +\n"
      "            struct.pack('<QHHIIQQQQ', 44, 45, 45, 0, 0, 1, 1, len(directory), len(entries)) "
      "+\n"
      "            b'PK\\x06\\x07' + struct.pack('<IQI', 0, place, 1) +\n"
      "            ending(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))\n"
      "else:\n"
      "    data = entries + directory + end\n"
      "open(sys.argv[1], 'wb').write(data)\n";
  const struct {
    const char* layout;
    bool kept;
  } rows[] = {
      // libzip and unzip find the planted bytes; the stream read the genuine.
      {"two directories", false},
      // A local header that no directory lists, which no reader extracts.
      {"an entry after the directory", false},
      {"bytes after the end", false},
      // A reader that looks for the end from the last byte could take it.
      {"a comment that holds an end record", false},
      {"a comment", true},
      {"zip64 end records", true},
      {"as zipfile writes it", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.layout);
    const std::string archive = dir / "ends.zip";
    const ProcessResult made = runProcess({"/usr/bin/python3", "-c", layouts, archive, row.layout},
                                          {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(made.status, 0) << made.err;
    expectSameBothWays(archive, row.kept);
  }
  // The bytes installed are the ones that unzip shows.
  const std::string archive = dir / "two.zip";
  ASSERT_EQ(runProcess({"/usr/bin/python3", "-c", layouts, archive, "two directories"},
                       {{"PATH", "/usr/bin:/bin"}})
                .status,
            0);
  const ProcessResult shown = runProcess({"/usr/bin/unzip", "-p", archive}, {});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "#!/bin/sh\necho a planted prog" + shown.out.substr(29));
  bool kept = true;
  const Outcome outcome = streamed(archive, 4096, kept);
  EXPECT_EQ(outcome.failure, kNoFailure);
  EXPECT_EQ(readFile(dir / "streamed/Contents/MacOS/Veltra"), shown.out);
}

// What cannot be followed from the stream alone: encryption, a method
// other than stored and deflate, a stored entry whose sizes come after its
// data (Info-ZIP writing to a pipe stores every file that deflate would
// not shrink, and gives its sizes after it). Extraction then decides, and
// fails as it does.
TEST_F(ReleaseUnpackingTest, WhatTheStreamCannotFollowIsExtractedWhole) {
  const std::string archive = dir / "unfollowable.zip";
  zipWithInfoZip(archive, dir / "release", {"Contents"}, {"-P", "secret"});
  expectSameBothWays(archive, false);
  EXPECT_EQ(whole(archive).failure.rfind("Failed to unzip: Failed to open zip entry ", 0), 0u);

  std::remove(archive.c_str());
  writeCraftedZip(archive,
                  {{"Contents/a.txt", "aaaa", 3, unixAttributes(0100644), false, -1, -1, -1, 12}});
  expectSameBothWays(archive, false);

  std::remove(archive.c_str());
  const ProcessResult result =
      runProcess({"/bin/sh", "-c",
                  "cd '" + (dir / "release") + "' && zip -q -r --symlinks - Contents | cat > '" +
                      archive + "'"},
                 {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(result.status, 0) << result.err;
  expectSameBothWays(archive, false);
}

// A download that starts again from its first byte starts the stream again:
// nothing of the first try is left, and the second is unpacked.
TEST_F(ReleaseUnpackingTest, StartingAgainDropsWhatWasWritten) {
  const std::string archive = dir / "release.zip";
  zipWithInfoZip(archive, dir / "release", {"Contents"}, {"--symlinks"});
  const std::string bytes = readFile(archive);
  const std::string into = dir / "streamed";
  platform.createDirectories(into);
  ZipStreamWriter stream(platform, into, quit);
  stream.feed(bytes.data(), bytes.size() * 2 / 3);
  EXPECT_FALSE(treeOf(into).empty());
  stream.restart();
  EXPECT_TRUE(treeOf(into).empty());
  EXPECT_TRUE(platform.isDirectory(into));
  stream.feed(bytes.data(), bytes.size());
  EXPECT_TRUE(stream.complete());
  EXPECT_EQ(stream.entries().size(), stream.centralRecords().size());
}

// The modes that only the central directory carries are given as its
// records arrive, before the finish: a file whose record names another mode
// than the one it was made with has that mode once the stream has read it.
TEST_F(ReleaseUnpackingTest, EachFileHasItsModeAsSoonAsItsRecordArrives) {
  const std::string archive = dir / "release.zip";
  zipWithInfoZip(archive, dir / "release", {"Contents"}, {"--symlinks"});
  const std::string bytes = readFile(archive);
  const std::size_t directory = bytes.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const std::string into = dir / "streamed";
  platform.createDirectories(into);
  const auto modeOf = [&](const std::string& name) {
    struct stat info {};
    EXPECT_EQ(stat((into + "/" + name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  };
  const mode_t made = 0644 & ~[] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }();
  ASSERT_NE(made, 0755u);
  ASSERT_NE(made, 0640u);
  ASSERT_NE(made, 0600u);

  ZipStreamWriter stream(platform, into, quit);
  stream.feed(bytes.data(), directory);
  EXPECT_EQ(modeOf("Contents/MacOS/Veltra"), made);
  EXPECT_EQ(modeOf("Contents/Info.plist"), made);
  stream.feed(bytes.data() + directory, bytes.size() - directory);
  EXPECT_EQ(modeOf("Contents/MacOS/Veltra"), 0755u);
  EXPECT_EQ(modeOf("Contents/Info.plist"), 0640u);
  EXPECT_TRUE(stream.complete());
}

// On a thread of its own the stream unpacks the same, starts again when
// asked, and ends with its object.
TEST_F(ReleaseUnpackingTest, OnAThreadOfItsOwnTheStreamUnpacksTheSame) {
  const std::string archive = dir / "release.zip";
  zipWithInfoZip(archive, dir / "release", {"Contents"}, {"--symlinks"});
  const std::string bytes = readFile(archive);
  const std::string into = dir / "streamed";
  platform.createDirectories(into);
  {
    ReleaseUnpacking unpacking(platform, quit);
    unpacking.start(into);
    unpacking.append(bytes.data(), bytes.size() / 2);
    unpacking.startAgain();
    EXPECT_TRUE(treeOf(into).empty());
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      unpacking.append(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
    }
    EXPECT_TRUE(unpacking.finish(archive, nullptr, nullptr, Strictness::kLenient));
  }
  EXPECT_TRUE(treeOf(into) == whole(archive).tree);

  // Dropped halfway, as after a failed download: the threads end with the
  // object, whatever still waits.
  platform.removeAll(into);
  platform.createDirectories(into);
  {
    ReleaseUnpacking unpacking(platform, quit);
    unpacking.start(into);
    unpacking.append(bytes.data(), bytes.size() / 2);
  }
  SUCCEED();
}

}  // namespace

}  // namespace veltra
