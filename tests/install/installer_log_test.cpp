/*
 * Tests the installer's log file through what ends up on disk: the form of its lines, the access
 * modes, the move to ".old" when the file has grown too large, and the text kept for tolerated
 * failures. Tests mostly open a log, write, and let it go before reading the file back with
 * lines() and eventOf(). Where the log cannot be written, the calls have to return as if nothing
 * had happened.
 */
#include "install/installer_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// The event of a log line, after checking the time and the version in front.
std::string eventOf(const std::string& line) {
  // The version is fixed at 9.8, so the tests that read lines back must open their logs with it. A
  // line of another form comes back marked "malformed: " and fails the comparison with its full
  // text.
  static const std::regex kLine(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Veltra Installer 9\.8: (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, kLine)) return "malformed: " + line;
  return match[1];
}

class InstallLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, which therefore has to be declared first. The folders do not exist yet;
  // opening the log creates them.
  std::string path = dir / "Library/Logs/Veltra Installer.log";
};

TEST_F(InstallLogTest, AppendsOneLineAnEventToAPrivateFile) {
  {
    InstallerLog log(path, "9.8");
    log.write("start");
    log.write("failed: two\nlines");
  }
  // Opens the same file a second time, which has to add a third line and keep the first two.
  InstallerLog(path, "9.8").write("start");

  const auto written = lines(readFile(path));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(eventOf(written[0]), "start");
  // The line break inside the event became a space, which keeps one event to one line.
  EXPECT_EQ(eventOf(written[1]), "failed: two lines");
  EXPECT_EQ(eventOf(written[2]), "start");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "Library/Logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InstallLogTest, MovesALargeLogAsideWhenOpened) {
  InstallerLog(path, "9.8").write("start");
  // One byte over the limit is the smallest size that is moved. The file replaces the ".old"
  // already there, so a single earlier log is kept.
  const std::string old(InstallerLog::kRotateBytes + 1, 'x');
  writeFile(path, old);
  writeFile(path + ".old", "older still\n");

  InstallerLog(path, "9.8").write("start");
  EXPECT_EQ(readFile(path + ".old"), old);
  const auto written = lines(readFile(path));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(eventOf(written[0]), "start");

  // Just at the limit it stays.
  writeFile(path, std::string(InstallerLog::kRotateBytes, 'y'));
  InstallerLog(path, "9.8").write("start");
  // With exactly kRotateBytes bytes nothing moves: ".old" still holds the 'x' bytes and not the
  // 'y' ones.
  EXPECT_EQ(readFile(path + ".old"), old);
}

TEST_F(InstallLogTest, NeverFollowsALinkNorFails) {
  // Creates the folders, so that the link can be put in the log's place below.
  InstallerLog(path, "9.8").write("start");
  ASSERT_EQ(unlink(path.c_str()), 0);
  writeFile(dir / "elsewhere", "keep\n");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), path.c_str()), 0);
  InstallerLog(path, "9.8").write("start");
  EXPECT_EQ(readFile(dir / "elsewhere"), "keep\n");

  // No place for the log at all: the events are simply not written.
  writeFile(dir / "file", "");
  InstallerLog(dir / "file/Library/Logs/Veltra Installer.log", "9.8").write("start");
  InstallerLog("", "9.8").write("start");
  EXPECT_EQ(readFile(dir / "file"), "");
}

TEST_F(InstallLogTest, AFullDiskLosesEventsQuietly) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::string folder = dir / "full";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The statement runs in a process of its own, which takes the mount with it when it ends. The
  // 4096-byte filler uses up the 4k file system before the log is opened, and code 0 is reached
  // only if none of the 100 writes throws or crashes.
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        mountTmpfs(folder, "size=4k");
        writeFile(folder + "/filler", std::string(4096, 'f'));
        InstallerLog log(folder + "/Veltra Installer.log", "9.8");
        for (int i = 0; i < 100; ++i) log.write("start");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InstallLogTest, ToleratedFailuresKeepTheirTextButNotWhatAParserRead) {
  std::string parseError;
  try {
    const auto parsed = nlohmann::json::parse(R"({"id": "agent-secret" oops})");
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const nlohmann::json::parse_error& failure) {
    parseError = failure.what();
    InstallerLog(path, "9.8").tolerated("Failed to read launch.json: ", failure);
  }
  // The parser's own text quotes what it read: the agent identifier.
  ASSERT_NE(parseError.find("agent-secret"), std::string::npos) << parseError;
  InstallerLog(path, "9.8")
      .tolerated("Failed to get messages: ", std::runtime_error("Request failed: timed out"));

  const auto written = lines(readFile(path));
  ASSERT_EQ(written.size(), 2u);
  // Only the error's number and position are kept. Byte 23 is the 'o' of "oops": the opening brace
  // is byte 1, the closing quote of the identifier byte 21 and the space byte 22.
  EXPECT_EQ(eventOf(written[0]), "Failed to read launch.json: parse error 101 at byte 23");
  EXPECT_EQ(eventOf(written[1]), "Failed to get messages: Request failed: timed out");
}

}  // namespace

}  // namespace veltra
