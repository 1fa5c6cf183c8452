/*
 * Tests how launch.json is written, read and detected, including the exact bytes of the file and
 * the exact texts of failures. Tables of cases drive most of the checks: each case puts a file or
 * an obstacle in place below a temporary directory, calls write() or read(), and compares the
 * result. The reader is tested on hand-written content as well as on the writer's own output, so
 * that it is not bound to the writer's key order. Several cases share one directory, so later ones
 * replace or remove what earlier ones left.
 */
#include "install/launch_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

class LaunchConfigurationTest : public ::testing::Test {
 public:  // the tables of cases prepare through the fixture
  // Like the real configuration directory, it ends in a separator, so the
  // file's path holds a doubled '/'.
  std::string configDirectory() const { return dir / "Library/Application Support/veltra/"; }
  std::string filePath() const { return configDirectory() + "/launch.json"; }

  LaunchConfiguration sample() const {
    LaunchConfiguration config;
    config.version = "2.4.1";
    config.executable = "Contents/MacOS/Veltra";
    config.location = "/Applications/Veltra.app/";
    config.channel = "stable";
    config.platform = "darwin-x64";
    config.id = "agent-7f3a";
    return config;
  }

  // Writes `content` as launch.json and returns what the reader throws.
  std::string readFailure(const std::string& content) {
    platform.createDirectories(configDirectory());
    writeFile(filePath(), content);
    LaunchConfiguration config;
    // Gives kNoFailure when nothing is thrown. The configuration read here is dropped, but the
    // file stays, so a test that wants the values can read it again.
    return failureOf([&] { config.read(platform, configDirectory()); });
  }

  Platform platform;
  TempDir dir;
};

TEST_F(LaunchConfigurationTest, WritesSortedKeysWithFourSpacesAndAFinalNewline) {
  LaunchConfiguration staging = sample();
  staging.staging = true;
  LaunchConfiguration escapes;
  escapes.id = "a\"b\\c\x01\t/\x7f\xC3\xA9";
  const struct {
    const char* what;
    LaunchConfiguration config;
    const char* file;
  } cases[] = {
      // Every field, keys sorted; "staging" is left out while false.
      {"the fields", sample(),
       "{\n"
       "    \"channel\": \"stable\",\n"
       "    \"executable\": \"Contents/MacOS/Veltra\",\n"
       "    \"id\": \"agent-7f3a\",\n"
       "    \"location\": \"/Applications/Veltra.app/\",\n"
       "    \"platform\": \"darwin-x64\",\n"
       "    \"version\": \"2.4.1\"\n"
       "}\n"},
      // "staging" is written only when true, in its sorted place.
      {"staging", staging,
       "{\n"
       "    \"channel\": \"stable\",\n"
       "    \"executable\": \"Contents/MacOS/Veltra\",\n"
       "    \"id\": \"agent-7f3a\",\n"
       "    \"location\": \"/Applications/Veltra.app/\",\n"
       "    \"platform\": \"darwin-x64\",\n"
       "    \"staging\": true,\n"
       "    \"version\": \"2.4.1\"\n"
       "}\n"},
      // Empty texts stay; quote, backslash and control characters are
      // escaped, while '/', DEL and UTF-8 are written as they are.
      {"empty texts and escapes", escapes,
       "{\n"
       "    \"channel\": \"\",\n"
       "    \"executable\": \"\",\n"
       "    \"id\": \"a\\\"b\\\\c\\u0001\\t/\x7f\xC3\xA9\",\n"
       "    \"location\": \"\",\n"
       "    \"platform\": \"\",\n"
       "    \"version\": \"\"\n"
       "}\n"},
  };
  // The cases write to the same path without clearing it. The last document is shorter than the
  // one before, so bytes left over from that one would show up here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.config.write(platform, configDirectory());
    EXPECT_EQ(readFile(filePath()), c.file);
  }
}

// The old content is longer than the new document and made of a letter that sample() does not
// contain, so one remaining 'Z' proves that the file was not cut to its new length.
TEST_F(LaunchConfigurationTest, WriteReplacesTheWholeFile) {
  platform.createDirectories(configDirectory());
  writeFile(filePath(), std::string(4096, 'Z'));
  sample().write(platform, configDirectory());
  EXPECT_EQ(readFile(filePath()).back(), '\n');
  EXPECT_EQ(readFile(filePath()).find('Z'), std::string::npos);
}

TEST_F(LaunchConfigurationTest, ReadsBackWhatWasWritten) {
  for (const bool staging : {false, true}) {
    LaunchConfiguration written = sample();
    written.staging = staging;
    written.write(platform, configDirectory());
    ASSERT_TRUE(LaunchConfiguration::exists(platform, configDirectory()));

    LaunchConfiguration read;
    // Starts from the opposite value, so the reader has to set the field in both rounds. When
    // false was written the key is missing from the file, and reading must still turn the earlier
    // true into false.
    read.staging = !staging;
    read.read(platform, configDirectory());
    EXPECT_EQ(read.id, "agent-7f3a");
    EXPECT_EQ(read.platform, "darwin-x64");
    EXPECT_EQ(read.channel, "stable");
    EXPECT_EQ(read.version, "2.4.1");
    EXPECT_EQ(read.location, "/Applications/Veltra.app/");
    EXPECT_EQ(read.executable, "Contents/MacOS/Veltra");
    EXPECT_EQ(read.staging, staging);
  }
}

TEST_F(LaunchConfigurationTest, ReadsAnyOrderExtraKeysBomAndLastDuplicate) {
  EXPECT_EQ(readFailure("\xEF\xBB\xBF{\"version\":\"1\",\"executable\":\"e\",\"location\":\"l\","
                        "\"channel\":\"c\",\"platform\":\"p\",\"id\":\"old\",\"id\":\"new\","
                        "\"extra\":[1,2],\"staging\":false}"),
            kNoFailure);
  // Reads the same file once more to look at the values, as readFailure only reports whether
  // reading failed.
  LaunchConfiguration config;
  config.read(platform, configDirectory());
  EXPECT_EQ(config.id, "new");
  EXPECT_EQ(config.version, "1");
  EXPECT_FALSE(config.staging);
}

TEST_F(LaunchConfigurationTest, ReaderFailuresCarryTheJsonLibrarysTexts) {
  // Every required field except "id", without braces, so that each case can add its own id, leave
  // it out or give it the wrong type.
  const std::string all =
      "\"platform\":\"p\",\"channel\":\"c\",\"version\":\"v\",\"location\":\"l\","
      "\"executable\":\"e\"";
  const struct {
    const char* what;
    std::string content;
    std::string message;
  } cases[] = {
      {"empty file", "",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"only whitespace", "  \n",
       "[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"trailing text", "{\"id\":\"a\"," + all + "} x",
       "[json.exception.parse_error.101] parse error at line 1, column 87: syntax error while "
       "parsing value - invalid literal; last read: '\"e\"} x'; expected end of input"},
      {"comment", "// note\n{\"id\":\"a\"," + all + "}",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '/'"},
      {"null", "null", "[json.exception.type_error.302] type must be string, but is null"},
      {"array", "[1]",
       "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
      {"missing id", "{" + all + "}",
       "[json.exception.type_error.302] type must be string, but is null"},
      {"numeric id", "{\"id\":7," + all + "}",
       "[json.exception.type_error.302] type must be string, but is number"},
      {"staging not a boolean", "{\"id\":\"a\"," + all + ",\"staging\":\"yes\"}",
       "[json.exception.type_error.302] type must be boolean, but is string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readFailure(c.content), c.message);
  }
}

// Arrays nested `depth` levels deep around `inner`.
std::string nested(int depth, const std::string& inner) {
  // nested(2, "1") gives "[[1]]"; with an empty `inner` the innermost array is empty.
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The limit is 64 levels, and an object counts as one: nested(64, "") inside an object makes 65
// and is refused, nested(63, "") makes 64 and is accepted. The accepted documents still fail, but
// with a type error, which shows that they got past the depth check. The limit also holds for a
// member such as "extra" that the reader does not use.
TEST_F(LaunchConfigurationTest, ADocumentNestedTooDeeplyIsRefused) {
  const struct {
    const char* what;
    std::string content;
    std::string message;
  } cases[] = {
      // A hundred thousand levels would exhaust the stack if they were built.
      {"100,000 arrays", nested(100000, ""), "JSON nested deeper than 64 levels"},
      {"65 levels of objects and arrays", "{\"id\":" + nested(64, "") + "}",
       "JSON nested deeper than 64 levels"},
      {"a deep member after every field",
       "{\"id\":\"a\",\"platform\":\"p\",\"channel\":\"c\",\"version\":\"v\",\"location\":"
       "\"l\",\"executable\":\"e\",\"extra\":" +
           nested(100000, "") + "}",
       "JSON nested deeper than 64 levels"},
      // The deepest document accepted reaches the fields' own checks.
      {"64 levels", nested(64, ""),
       "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
      {"64 levels of objects and arrays", "{\"id\":" + nested(63, "") + "}",
       "[json.exception.type_error.302] type must be string, but is array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readFailure(c.content), c.message);
  }
}

// A file that is not there gives the same kind of error, number 101, as an empty one, so callers
// cannot tell the two apart by it.
TEST_F(LaunchConfigurationTest, ReadingAMissingFileIsAParseError) {
  LaunchConfiguration config;
  expectFailureThat<nlohmann::json::parse_error>(
      [&] { config.read(platform, configDirectory()); },
      [](const nlohmann::json::parse_error& failure) { EXPECT_EQ(failure.id, 101); });
}

TEST_F(LaunchConfigurationTest, PresenceTestWantsTheFileItself) {
  EXPECT_FALSE(LaunchConfiguration::exists(platform, configDirectory()));
  platform.createDirectories(configDirectory());

  // A directory of the right name does not count as a configuration. It is removed again below to
  // free the name for the link.
  ASSERT_EQ(mkdir(filePath().c_str(), 0755), 0);
  EXPECT_FALSE(LaunchConfiguration::exists(platform, configDirectory()));
  ASSERT_EQ(rmdir(filePath().c_str()), 0);

  // Writes the real file one place higher, directly in the temporary directory, and then links to
  // it from the expected path. exists() judges the link itself, whereas read() opens what it
  // points to.
  sample().write(platform, dir.path());
  ASSERT_EQ(symlink((dir / "launch.json").c_str(), filePath().c_str()), 0);
  EXPECT_FALSE(LaunchConfiguration::exists(platform, configDirectory()));
  // The reader follows the link all the same.
  LaunchConfiguration config;
  config.read(platform, configDirectory());
  EXPECT_EQ(config.id, "agent-7f3a");
}

TEST_F(LaunchConfigurationTest, WriteFailures) {
  LaunchConfiguration bad = sample();
  // The bad byte comes after 's' at index 0 and 't' at index 1, which is the index 2 in the
  // expected message.
  bad.channel = "st\xFF";
  // Each case carries its own obstacle and the full text it must lead to. For a file in place of a
  // directory the message names "Library", the part of the path that is in the way, and not the
  // whole configuration directory. The prepare functions capture nothing and receive the fixture
  // as an argument.
  const struct {
    const char* what;
    std::function<void(LaunchConfigurationTest&)> prepare;
    LaunchConfiguration config;
    std::string message;
  } cases[] = {
      // Invalid UTF-8 is the JSON library's type error.
      {"invalid UTF-8", [](LaunchConfigurationTest&) {}, bad,
       "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF"},
      // A file where the directory should be.
      {"a file for a directory",
       [](LaunchConfigurationTest& t) { writeFile(t.dir / "Library", ""); }, sample(),
       "Failed to create directory: " + (dir / "Library")},
      // The file cannot be opened: a directory stands at its path.
      {"a directory for the file",
       [](LaunchConfigurationTest& t) { t.platform.createDirectories(t.filePath()); }, sample(),
       "Failed to write launch configuration: " + filePath() + ": Is a directory"},
      // Every write fails: the full device takes the flush.
      {"a full device",
       [](LaunchConfigurationTest& t) {
         t.platform.createDirectories(t.configDirectory());
         // /dev/full can be opened like a file, but writing to it reports a full disk. A document
         // this small can wait in a buffer, so the error may not appear before the flush, and
         // write() has to check that too.
         ASSERT_EQ(symlink("/dev/full", t.filePath().c_str()), 0);
       },
       sample(),
       "Failed to write launch configuration: " + filePath() +
           ": No space left on device (the disk is full)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the obstacle of the case before, such as the plain file named "Library", which would
    // otherwise make the next case fail for the wrong reason.
    platform.removeAll(dir / "Library");
    c.prepare(*this);
    expectFailure([&] { c.config.write(platform, configDirectory()); }, c.message);
  }
}

}  // namespace

}  // namespace veltra
