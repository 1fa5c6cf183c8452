// The real thing, as the installer puts it together: the sequence with the
// launch service as its release source (the local one, over loopback, with
// an archive made by Info-ZIP) and this machine as its install target, in a
// folder of the test's own. Each run happens in a process table and mount
// table of its own, so that the copies it ends and the volumes it detaches
// are only its own. What each step's failure or a quit leaves is the table
// of installation_sequence_test.cpp.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/installation/installation_progress.h"
#include "app/installation/installation_sequence.h"
#include "app/installation/service_release_source.h"
#include "app/installation/system_installation_target.h"
#include "base/posix_owners.h"
#include "install/installer_log.h"
#include "install/launch_configuration.h"
#include "install/platform.h"
#include "install/system/code_signature.h"
#include "service/json_exchange.h"
#include "tests/app/installation/earlier_installation.h"
#include "tests/service/service_test.h"
#include "tests/support/expect_failure.h"
#include "tests/support/file_tree.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/proc_isolation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_archive.h"

namespace veltra {

namespace {

using Tree = FileTree;

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Waits (five seconds at most) for a file a started program writes.
std::string awaitFile(const std::string& path) {
  for (int waited = 0; waited < 5000 && !exists(path); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exists(path) ? readFile(path) : "missing";
}

class InstallationTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (!canUsePrivateProcessTable()) GTEST_SKIP() << "no private process table here";
    Platform().createDirectories(locations.tempDirectory);
    makeRelease(dir / "release");
    zipWithInfoZip(dir / "release.zip", dir / "release", {"Contents"}, {"--symlinks"});
  }

  // The release: the product (which writes where it was started from), a
  // plist, a framework with its Current link.
  void makeRelease(const std::string& root) {
    const Platform platform;
    platform.createDirectories(root + "/Contents/MacOS");
    platform.createDirectories(root + "/Contents/Frameworks/Lib.framework/Versions/A");
    writeFile(root + "/Contents/MacOS/Veltra",
              "#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + started + "'\n");
    chmod((root + "/Contents/MacOS/Veltra").c_str(), 0755);
    writeFile(root + "/Contents/Info.plist", "<plist/>\n");
    chmod((root + "/Contents/Info.plist").c_str(), 0644);
    writeFile(root + "/Contents/Frameworks/Lib.framework/Versions/A/Lib", "lib");
    symlink("A", (root + "/Contents/Frameworks/Lib.framework/Versions/Current").c_str());
  }

  void installEarlier(const std::string& agent) {
    veltra::installEarlier(locations, agent, "#!/bin/sh\n");
  }

  // What runs beside the installation, on a thread of its own: it may raise
  // the quit, and should return once `running` is false.
  using Beside = std::function<void(Cancellation& quit, const std::atomic<bool>& running)>;

  // Runs the sequence in a process table and mount table of its own and
  // returns its failure's text (kNoFailure when it succeeded); `shown` is
  // then what the status model last held. `prepare` runs after the swap
  // folders are cleared, `during` beside the installation.
  std::string install(bool configured, const Beside& during = nullptr,
                      const std::function<void()>& prepare = nullptr) {
    const std::string base = service->baseAddress();
    const std::string authorities = sharedAuthority().caFile();
    const std::string outcome = runWithPrivateProcessTable([&] {
      Locations where = locations;
      InstallerLog log(logPath, "test");
      where.clearSwapFolders(platform, log);
      if (prepare) prepare();
      StatusModel status;
      Cancellation quit;
      std::atomic<bool> running{true};
      InstallationProgress progress(status);
      // The installer trusts the system's store: here, the test's authority.
      trustOnly(authorities);
      ServiceReleaseSource source(platform, ServiceAccess{base}, log, progress, quit);
      SystemInstallationTarget target(platform, where);
      InstallationSequence sequence(source, target, *signatures, log, status, quit);
      std::thread beside;
      if (during) beside = std::thread([&] { during(quit, running); });
      const std::string failure = failureOf([&] { sequence.run(configured); });
      running = false;
      if (beside.joinable()) beside.join();
      // What the product writes when it starts, before its process table goes.
      if (failure == kNoFailure) awaitFile(started);
      const StatusModel::View view = status.view(0);
      return failure + "\n" + (view.status == U"Extracting..." ? "the phase" : "a message") +
             ", stage " + std::to_string(view.stageStart) + " to " + std::to_string(view.stageEnd);
    });
    const auto end = outcome.find('\n');
    shown = outcome.substr(end + 1);
    return outcome.substr(0, end);
  }

  std::vector<std::string> logEvents() const {
    std::vector<std::string> events;
    std::istringstream lines(exists(logPath) ? readFile(logPath) : "");
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(": ");
      events.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return events;
  }

  std::vector<std::string> requestPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : service->requests()) {
      paths.push_back(request["method"].get<std::string>() + " " +
                      request["path"].get<std::string>());
    }
    return paths;
  }

  void expectReleaseInstalled() {
    EXPECT_EQ(treeOf(locations.installDirectory), treeOf(dir / "release"));
    EXPECT_FALSE(exists(locations.installSwapDirectory));
    EXPECT_FALSE(exists(locations.configSwapDirectory));
    EXPECT_FALSE(exists(locations.tempDirectory + "/veltra-1.2.3.zip"));
    EXPECT_EQ(readFile(started), locations.installDirectory + "/Contents/MacOS/Veltra\n");
  }

  // launch.json as written for `agent`, and alone in its folder.
  void expectConfigurationFor(const std::string& agent) {
    EXPECT_EQ(readFile(locations.configDirectory + "launch.json"),
              "{\n    \"channel\": \"stable\",\n    \"executable\": \"Contents/MacOS/Veltra\",\n"
              "    \"id\": \"" +
                  agent + "\",\n    \"location\": \"" + locations.installDirectory +
                  "\",\n    \"platform\": \"darwin-x64\",\n    \"version\": \"1.2.3\"\n}\n");
    EXPECT_EQ(treeOf(locations.configDirectory).size(), 1u);
  }

  // The system's checker unless a test sets its own.
  const SignatureCheck* signatures = &systemSignatureCheck();
  TempDir dir;
  const Locations locations = Locations::below(dir.path());
  const std::string logPath = dir / "installer.log";
  const std::string started = dir / "started";
  Platform platform;
  std::string shown;
};

TEST_F(InstallationTest, AFreshInstallation) {
  start(defaultConfiguration(), readFile(dir / "release.zip"));
  ASSERT_EQ(install(false), kNoFailure);

  expectReleaseInstalled();
  nlohmann::json stored =
      nlohmann::json::parse(readFile(locations.configDirectory + "launch.json"));
  expectConfigurationFor(stored["id"].get<std::string>());
  EXPECT_EQ(requestPaths(),
            (std::vector<std::string>{"POST /v1/launch/install", "GET /v1/launch/version-info",
                                      "GET /v1/launch/messages", "GET /releases/veltra.zip"}));
  const std::vector<std::string> events = logEvents();
  ASSERT_GE(events.size(), 9u);
  EXPECT_EQ(events[0], "installing: no existing installation");
  EXPECT_EQ(events[events.size() - 3], "replaced " + locations.installDirectory);
  EXPECT_EQ(events[events.size() - 2],
            "launched " + locations.installDirectory + "/Contents/MacOS/Veltra");
  EXPECT_EQ(events.back(), "volume detach scheduled");
  // The service's messages, and the bar's second half reached.
  EXPECT_EQ(shown, "a message, stage 0.500000 to 1.000000");
}

TEST_F(InstallationTest, AReinstallationKeepsTheAgentAndReplacesEverything) {
  nlohmann::json configuration = defaultConfiguration();
  configuration["agents"] = {"agent-earlier"};
  start(configuration, readFile(dir / "release.zip"));
  installEarlier("agent-earlier");
  ASSERT_EQ(install(true), kNoFailure);

  expectReleaseInstalled();
  expectConfigurationFor("agent-earlier");
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["path"], "/v1/launch/reinstall");
  EXPECT_EQ(requests[0]["query"], "agent=agent-earlier&platform=darwin-x64");
  EXPECT_EQ(logEvents().at(0), "installing again");
}

}  // namespace

}  // namespace veltra
