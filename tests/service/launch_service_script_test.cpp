/*
 * Starts the launch service through its shell script and talks to it with curl, following the
 * order of an installation: register, ask for the version, download the archive, fetch messages.
 * The port comes from a file the service writes, and the certificate authority from the directory
 * given to the script. The digest from the version answer is kept to be compared with the
 * downloaded archive. The request log is checked last, so an extra curl call anywhere above
 * changes the expected count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/service/service_test.h"
#include "tests/support/process.h"

namespace veltra {

namespace {

// The README's command, started the way a developer starts it, answers curl
// that trusts the authority it made.
TEST(LaunchServiceScript, StartsAndAnswersCurlThatTrustsItsAuthority) {
  // Declared before the process, so it is destroyed after it: the directory holds the files the
  // running service uses.
  TempDir dir;
  BackgroundProcess script(
      {"/bin/bash", std::string(VELTRA_SOURCE_DIR) + "/scripts/launch-service.sh", "--dir",
       dir.path(), "--port", "0", "--", "--port-file", dir / "port", "--log", dir / "requests.log",
       "--fault", R"(messages={"status":503,"body":"<html>Down</html>"})"},
      {{"PATH", "/usr/bin:/bin"}, {"VELTRA_LAUNCH_SERVICE", launchServiceProgram()}},
      dir / "output.log");
  const std::string origin =
      "https://localhost:" + std::to_string(script.waitForPort(dir / "port"));
  const std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}};
  // Puts the program and its fixed options in front of the given arguments. With -sS curl shows no
  // progress but still prints errors, which the assertions below quote.
  const auto curl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/curl", "-sS", "--cacert", dir / "ca.pem"});
    return runProcess(arguments, environment);
  };

  // An empty -d makes curl send a POST with an empty body.
  const ProcessResult registration =
      curl({"-d", "", origin + "/v1/launch/install?platform=darwin-x64"});
  ASSERT_EQ(registration.status, 0) << registration.err;
  const nlohmann::json agent = nlohmann::json::parse(registration.out);
  EXPECT_THAT(agent["agent"].get<std::string>(), ::testing::StartsWith("agent-"));
  EXPECT_EQ(agent["channel"], "stable");
  EXPECT_EQ(agent["version"], "1.0.0");

  const ProcessResult info =
      curl({origin + "/v1/launch/version-info?channel=stable&platform=darwin-x64&version=1.0.0"});
  ASSERT_EQ(info.status, 0) << info.err;
  // Not const: the digest is taken out so that the remaining members can be compared as one exact
  // object, which also catches unexpected extra members.
  nlohmann::json versionInfo = nlohmann::json::parse(info.out);
  const std::string sha256 = versionInfo.value("sha256", "");
  versionInfo.erase("sha256");
  EXPECT_EQ(versionInfo, (nlohmann::json{{"url", origin + "/releases/veltra-1.0.0.zip"},
                                         {"executable", "Contents/MacOS/Veltra"}}));

  const ProcessResult archive =
      curl({"-o", dir / "release.zip", origin + "/releases/veltra-1.0.0.zip"});
  ASSERT_EQ(archive.status, 0) << archive.err;
  // The digest sent with the version information is the archive's own.
  const ProcessResult digest = runProcess({"/usr/bin/sha256sum", dir / "release.zip"}, environment);
  ASSERT_EQ(digest.status, 0) << digest.err;
  // sha256sum prints the digest, two spaces, the file name and a newline. A missing digest was
  // read as an empty string and would fail here.
  EXPECT_EQ(sha256 + "  " + (dir / "release.zip") + "\n", digest.out);
  const ProcessResult listing =
      runProcess({"/usr/bin/unzip", "-Z1", dir / "release.zip"}, environment);
  // With -Z1 unzip lists one name per line, so the newline makes sure the entry's name ends there.
  EXPECT_THAT(listing.out, ::testing::HasSubstr("Contents/MacOS/Veltra\n"));

  // A fault chosen on the command line.
  const ProcessResult messages =
      curl({"-w", " %{http_code}", origin + "/v1/launch/messages?platform=darwin-x64"});
  // curl's -w appends the status after the body. Both come from the fault given to the script.
  EXPECT_EQ(messages.out, "<html>Down</html> 503");

  // Without the authority, curl refuses the certificate (exit status 60).
  const ProcessResult untrusted = runProcess(
      {"/usr/bin/curl", "-sS", origin + "/v1/launch/messages?platform=darwin-x64"}, environment);
  EXPECT_EQ(untrusted.status, 60);

  // One line per request, in the order received; the refused one never got
  // past the handshake.
  const std::string log = readFile(dir / "requests.log");
  // Stops after "curl/" because the version that follows depends on the machine.
  EXPECT_THAT(log,
              ::testing::StartsWith(
                  R"({"method":"POST","path":"/v1/launch/install","query":"platform=darwin-x64",)"
                  R"("userAgent":"curl/)"));
  // Install, version information, archive and messages make four.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

}  // namespace

}  // namespace veltra
