// The installation's steps, each made to fail or quit in turn, through its
// two doors: a release source that gives what a test scripts, and an install
// target that works on a real folder of the test's own (the machine's
// processes and volumes only recorded). No root, no network, no service:
// for each row, the exact message the user reads, the tree left behind and
// the log's lines. The real source and target together are
// installation_test.cpp's.

#include "app/installation/installation_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/installation/installation_progress.h"
#include "app/installation/system_installation_target.h"
#include "base/failure.h"
#include "install/installer_log.h"
#include "install/launch_configuration.h"
#include "install/platform.h"
#include "install/system/code_signature.h"
#include "tests/app/installation/earlier_installation.h"
#include "tests/support/expect_failure.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// Every step of an installation that can fail or be quit, in their order.
enum class Step {
  kNone,
  kPredecessor,
  kStoredConfiguration,
  kReregistration,
  kRegistration,
  kVersion,
  kMessages,
  kDownload,
  kUnpack,
  kSignature,
  kFlush,
  kConfiguration,
  kRunningCopies,
  kBundleSwap,
  kConfigurationSwap,
  kLaunch,
  kEject,
  kOldBundleRemoval,
};

// What happens at the step: it fails with the text a real step fails with,
// or the user quits while it runs.
enum class Event { kFails, kQuits };

struct Script {
  Step step = Step::kNone;
  Event event = Event::kFails;
  std::string text;
  // What the service names as the version to install.
  std::string version = "2.0.0";
};

// The release as a script gives it. Its failures carry the prefixes the real
// requests, download and unpacking put on theirs; a quit is the test's quit
// flag raised, then heard through the installation's own progress.
class ScriptedSource final : public ReleaseSource {
 public:
  bool isStaging() const override { return false; }
  ScriptedSource(const Script& script, ReleaseProgress& progress, Cancellation& quit)
      : script_(script), progress_(progress), quit_(quit) {}

  AgentRegistration registerAgent() override {
    at(Step::kRegistration);
    return {"agent-new", "stable", script_.version};
  }
  AgentRegistration reregisterAgent(const std::string& agent) override {
    at(Step::kReregistration);
    return {agent, "stable", script_.version};
  }
  VersionInfo versionInfo(const std::string&, const std::string&) override {
    at(Step::kVersion);
    return {"https://downloads.example/veltra.zip", "Contents/MacOS/Veltra", ""};
  }
  std::vector<std::string> messages() override {
    at(Step::kMessages);
    return {"Almost there"};
  }
  std::int64_t download(const VersionInfo&, const std::string& archive,
                        const std::string& folder) override {
    folder_ = folder;
    writeFile(archive, "the archive");
    try {
      withFailurePrefix("Download failed: ", [&] {
        progress_.downloading(5, 10);
        at(Step::kDownload);
        // What the stream unpacks while the archive arrives.
        Platform().createDirectories(folder + "/Contents/MacOS");
        writeFile(folder + "/Contents/MacOS/Veltra", "new product");
        progress_.downloading(10, 10);
      });
    } catch (...) {
      // After a failed download its file is gone.
      Platform().removeFile(archive);
      throw;
    }
    return 10;
  }
  Unpacked unpack(const std::string&) override {
    withFailurePrefix("Failed to unzip: ", [&] {
      progress_.unpacking(2, 11, 0);
      at(Step::kUnpack);
      writeFile(folder_ + "/Contents/Info.plist", "<plist/>");
      progress_.unpacking(2, 11, 11);
    });
    return {true, 2, 11};
  }
  void stopUnpacking() noexcept override {}

 private:
  void at(Step step) {
    if (script_.step != step) return;
    if (script_.event == Event::kQuits) {
      quit_.cancel();
      quit_.throwIfCancelled();
    }
    fail(script_.text);
  }

  const Script& script_;
  ReleaseProgress& progress_;
  Cancellation& quit_;
  std::string folder_;
};

// The machine, below the test's folder: the real operations on files, and
// the processes and the volume recorded, each step failing or quitting as
// the script says.
class ScriptedTarget final : public InstallationTarget {
 public:
  ScriptedTarget(const Script& script, const Locations& locations, Cancellation& quit)
      : script_(script), real_(platform_, locations), quit_(quit) {}

  const Locations& locations() const override { return real_.locations(); }
  char pathSeparator() const override { return real_.pathSeparator(); }

  void removePredecessor(Cancellation&) override {
    record("predecessor removed");
    // The real removal lets its command finish after a quit, then stops.
    if (script_.step == Step::kPredecessor && script_.event == Event::kQuits) {
      quit_.cancel();
      fail("Aborted");
    }
    at(Step::kPredecessor);
  }
  std::optional<LaunchConfiguration> readConfiguration() override {
    at(Step::kStoredConfiguration);
    return real_.readConfiguration();
  }
  void writeConfiguration(const LaunchConfiguration& configuration) override {
    at(Step::kConfiguration);
    real_.writeConfiguration(configuration);
  }
  void createDirectories(const std::string& path) override { real_.createDirectories(path); }
  void flushTree(const std::string& path) override {
    at(Step::kFlush);
    real_.flushTree(path);
  }
  void endRunningCopies() override {
    record("running copies ended");
    at(Step::kRunningCopies);
  }
  void replaceDirectory(const std::string& staged, const std::string& target) override {
    at(target == locations().installDirectory ? Step::kBundleSwap : Step::kConfigurationSwap);
    real_.replaceDirectory(staged, target);
  }
  void removeAll(const std::string& path) override {
    // The old bundle is at the swap name once the new one took its place.
    if (path == locations().installSwapDirectory && platform_.exists(path + "/Contents/old.txt"))
      at(Step::kOldBundleRemoval);
    real_.removeAll(path);
  }
  bool removeFile(const std::string& path) noexcept override { return real_.removeFile(path); }
  void launch(const BundleExecutable& program) override {
    at(Step::kLaunch);
    record("launched " + program.path());
  }
  void ejectInstallerVolume() override {
    at(Step::kEject);
    record("volume detached");
  }

  // What it did to the machine beyond the files, in order.
  std::vector<std::string> done;

 private:
  void at(Step step) {
    if (script_.step != step) return;
    // A quit here comes while the step runs, which then goes on.
    if (script_.event == Event::kQuits) {
      quit_.cancel();
      return;
    }
    fail(script_.text);
  }
  void record(const std::string& what) { done.push_back(what); }

  const Script& script_;
  const Platform platform_{};
  SystemInstallationTarget real_;
  Cancellation& quit_;
};

// A checker that refuses the bundle when the script says so.
class ScriptedSignatures final : public SignatureCheck {
 public:
  explicit ScriptedSignatures(const Script& script) : script_(script) {}
  std::string verify(const std::string&) const override {
    if (script_.step == Step::kSignature) fail(kSignatureFailurePrefix + script_.text);
    return std::string();
  }

 private:
  const Script& script_;
};

// What a run left behind.
enum class Left {
  // The earlier bundle and configuration, byte for byte, and nothing at the
  // swap names.
  kEarlier,
  // The new release and its configuration, and nothing else.
  kNew,
  // The new bundle with the earlier configuration, and nothing at the swap
  // names: the old bundle and the new launch.json that could not take its
  // place are removed before the run ends.
  kNewBundleOnly,
  // The new release and its configuration, the old bundle still at the
  // swap name.
  kNewAndTheOldBundle,
};

struct Row {
  const char* name;
  Script script;
  // The message the user reads; kNoFailure for a finished installation.
  std::string failure;
  Left left;
  // The log's lines (numbers of seconds written as #).
  std::vector<std::string> log;
  // Processes and the volume.
  std::vector<std::string> done;
  // Whether it installs where nothing was installed yet.
  bool fresh = false;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The lines of a reinstallation that went through, around `middle`.
std::vector<std::string> reinstallLog(const std::string& bundle,
                                      const std::vector<std::string>& early = {},
                                      const std::vector<std::string>& late = {}) {
  std::vector<std::string> lines{"installing again"};
  lines.insert(lines.end(), early.begin(), early.end());
  lines.insert(lines.end(),
               {"downloaded 10 bytes in # s (# MB/s)", "extracted 2 entries, 11 bytes in # s",
                "replaced " + bundle, "launched " + bundle + "/Contents/MacOS/Veltra",
                "volume detach scheduled"});
  lines.insert(lines.end(), late.begin(), late.end());
  return lines;
}

class InstallationSequenceTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform.createDirectories(locations.tempDirectory);
    installEarlier(locations, "agent-earlier", "old product");
    earlierBundle = treeOf(locations.installDirectory);
    earlierConfiguration = treeOf(locations.configDirectory);
  }

  // The row with the test's own locations in place of their names.
  Row withLocations(Row row) const {
    const std::vector<std::pair<std::string, std::string>> names{
        {"{bundle}", locations.installDirectory},
        {"{bundle swap}", locations.installSwapDirectory},
        {"{configuration swap}", locations.configSwapDirectory},
        {"{configuration}", locations.configDirectory}};
    const auto put = [&](std::string& text) {
      for (const auto& [name, path] : names) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
          text.replace(at, name.size(), path);
      }
    };
    put(row.script.text);
    put(row.failure);
    for (std::string& line : row.log) put(line);
    for (std::string& line : row.done) put(line);
    return row;
  }

  // The log's events, without their time stamps, numbers of seconds as #.
  std::vector<std::string> logEvents() const {
    std::vector<std::string> events;
    std::istringstream lines(platform.exists(logPath) ? readFile(logPath) : "");
    const std::regex seconds("[0-9]+\\.[0-9]+");
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(": ");
      events.push_back(std::regex_replace(line.substr(at + 2), seconds, "#"));
    }
    return events;
  }

  const Platform platform{};
  TempDir dir;
  const Locations locations = Locations::below(dir.path());
  const std::string logPath = dir / "installer.log";
  FileTree earlierBundle;
  FileTree earlierConfiguration;
};

TEST_P(InstallationSequenceTable, EachStepFailsOrIsQuit) {
  const Row row = withLocations(GetParam());
  if (row.fresh) {
    platform.removeAll(locations.installDirectory);
    platform.removeAll(locations.configDirectory);
    earlierBundle.clear();
    earlierConfiguration.clear();
  }
  Cancellation quit;
  InstallerLog log(logPath, "test");
  StatusModel status;
  InstallationProgress progress(status);
  ScriptedSource source(row.script, progress, quit);
  ScriptedTarget target(row.script, locations, quit);
  const ScriptedSignatures signatures(row.script);
  std::string failure;
  {
    InstallationSequence sequence(source, target, signatures, log, status, quit);
    failure = failureOf([&] { sequence.run(!row.fresh); });
  }

  EXPECT_EQ(failure, row.failure);
  EXPECT_EQ(logEvents(), row.log);
  EXPECT_EQ(target.done, row.done);

  const std::string archive = locations.tempDirectory + "/veltra-2.0.0.zip";
  const FileTree newBundle{{"Contents", {'d', "", ""}},
                           {"Contents/Info.plist", {'f', "", "<plist/>"}},
                           {"Contents/MacOS", {'d', "", ""}},
                           {"Contents/MacOS/Veltra", {'f', "", "new product"}}};
  const auto withoutModes = [](FileTree tree) {
    for (auto& entry : tree) std::get<1>(entry.second).clear();
    return tree;
  };
  // The agent and version of the configuration in `folder`, alone there.
  const auto configurationIn = [&](const std::string& folder) {
    EXPECT_EQ(treeOf(folder).size(), 1u) << "launch.json alone in " << folder;
    LaunchConfiguration stored;
    stored.read(platform, folder);
    return stored.id + " " + stored.version;
  };
  const bool newAgent = row.fresh || row.script.step == Step::kStoredConfiguration ||
                        row.script.step == Step::kReregistration;
  const std::string newConfiguration =
      (newAgent ? "agent-new" : "agent-earlier") + std::string(" 2.0.0");
  const bool earlier = row.left == Left::kEarlier;
  // Not even an archive that could not be unpacked stays to take room.
  EXPECT_FALSE(platform.exists(archive));
  if (earlier) {
    EXPECT_EQ(treeOf(locations.installDirectory), earlierBundle);
    EXPECT_EQ(treeOf(locations.configDirectory), earlierConfiguration);
    EXPECT_FALSE(platform.exists(locations.installSwapDirectory));
    EXPECT_FALSE(platform.exists(locations.configSwapDirectory));
    return;
  }
  EXPECT_EQ(withoutModes(treeOf(locations.installDirectory)), newBundle);
  const bool oldBundleLeft = row.left != Left::kNew && row.left != Left::kNewBundleOnly;
  EXPECT_EQ(treeOf(locations.installSwapDirectory), oldBundleLeft ? earlierBundle : FileTree());
  switch (row.left) {
    case Left::kNewBundleOnly:
      EXPECT_EQ(treeOf(locations.configDirectory), earlierConfiguration);
      EXPECT_FALSE(platform.exists(locations.configSwapDirectory));
      break;
    default:
      EXPECT_EQ(configurationIn(locations.configDirectory), newConfiguration);
      EXPECT_FALSE(platform.exists(locations.configSwapDirectory));
      break;
  }
}

Row row(const char* name, Step step, Event event, std::string text, std::string failure, Left left,
        std::vector<std::string> log, std::vector<std::string> done) {
  Row made;
  made.name = name;
  made.script.step = step;
  made.script.event = event;
  made.script.text = std::move(text);
  made.failure = std::move(failure);
  made.left = left;
  made.log = std::move(log);
  made.done = std::move(done);
  return made;
}

std::vector<Row> rows() {
  // The locations are the test's own: the rows name them {bundle},
  // {bundle swap}, {configuration}, {configuration swap}, and the test puts
  // them in.
  const std::string bundle = "{bundle}";
  const std::vector<std::string> upToCopies{"predecessor removed", "running copies ended"};
  const std::vector<std::string> everything{"predecessor removed", "running copies ended",
                                            "launched {bundle}/Contents/MacOS/Veltra",
                                            "volume detached"};
  const std::vector<std::string> nothing{"predecessor removed"};
  const std::vector<std::string> failedEarly{"installing again"};
  const std::vector<std::string> failedAfterDownload{"installing again",
                                                     "downloaded 10 bytes in # s (# MB/s)"};
  const std::vector<std::string> failedAfterUnpacking{"installing again",
                                                      "downloaded 10 bytes in # s (# MB/s)",
                                                      "extracted 2 entries, 11 bytes in # s"};
  std::vector<Row> all{
      // Nothing goes wrong.
      row("Finishes", Step::kNone, Event::kFails, "", kNoFailure, Left::kNew, reinstallLog(bundle),
          everything),
      // The predecessor's removal, the stored configuration, the
      // re-registration and the messages are not needed: their failures are
      // logged and the installation goes on (a new agent where the stored
      // one could not be registered again).
      row("PredecessorFails", Step::kPredecessor, Event::kFails, "Failed to kill process: /opt/v1",
          kNoFailure, Left::kNew,
          reinstallLog(bundle, {"Failed to uninstall v1: Failed to kill process: /opt/v1"}),
          everything),
      row("StoredConfigurationUnreadable", Step::kStoredConfiguration, Event::kFails,
          "Failed to read launch configuration: {configuration}", kNoFailure, Left::kNew,
          reinstallLog(bundle, {"Failed to reinstall: Failed to read launch configuration: "
                                "{configuration}"}),
          everything),
      row("ReregistrationRefused", Step::kReregistration, Event::kFails,
          "Agent reregister failed: Request status code: 404", kNoFailure, Left::kNew,
          reinstallLog(bundle, {"Failed to reinstall: Agent reregister failed: Request status "
                                "code: 404"}),
          everything),
      row("MessagesFail", Step::kMessages, Event::kFails,
          "Failed to get launch messages: Request status code: 500", kNoFailure, Left::kNew,
          reinstallLog(bundle, {"Failed to get messages: Failed to get launch messages: Request "
                                "status code: 500"}),
          everything),
      // What the installation needs: its failure is the installation's, and
      // the earlier installation stays as it was.
      row("VersionFails", Step::kVersion, Event::kFails,
          "Failed to get version download url: Request status code: 500",
          "Failed to get version download url: Request status code: 500", Left::kEarlier,
          failedEarly, nothing),
      row("DownloadFails", Step::kDownload, Event::kFails, "Request status code: 404",
          "Download failed: Request status code: 404", Left::kEarlier, failedEarly, nothing),
      row("UnpackingFails", Step::kUnpack, Event::kFails,
          "Failed to open zip file: Not a zip archive",
          "Failed to unzip: Failed to open zip file: Not a zip archive", Left::kEarlier,
          failedAfterDownload, nothing),
      row("SignatureRefused", Step::kSignature, Event::kFails, "code object is not signed at all",
          std::string(kSignatureFailurePrefix) + "code object is not signed at all", Left::kEarlier,
          failedAfterUnpacking, nothing),
      row("FlushFails", Step::kFlush, Event::kFails, "Failed to write to disk: {bundle swap}",
          "Failed to write to disk: {bundle swap}", Left::kEarlier, failedAfterUnpacking, nothing),
      row("ConfigurationCannotBeWritten", Step::kConfiguration, Event::kFails,
          "Failed to create directory: {configuration swap}",
          "Failed to create launch configuration: Failed to create directory: {configuration "
          "swap}",
          Left::kEarlier, failedAfterUnpacking, nothing),
      row("RunningCopiesCannotBeEnded", Step::kRunningCopies, Event::kFails,
          "Failed to kill process: /Applications/Veltra.app/Contents/MacOS/Veltra",
          "Failed to kill process: /Applications/Veltra.app/Contents/MacOS/Veltra", Left::kEarlier,
          failedAfterUnpacking, upToCopies),
      row("BundleCannotBeReplaced", Step::kBundleSwap, Event::kFails, "Failed to replace {bundle}",
          "Failed to replace {bundle}", Left::kEarlier, failedAfterUnpacking, upToCopies),
      // After the bundle's swap the new release is the installation: what
      // fails now leaves it in place.
      row("ConfigurationCannotBeReplaced", Step::kConfigurationSwap, Event::kFails,
          "Failed to replace {configuration}",
          "Failed to create launch configuration: Failed to replace {configuration}",
          Left::kNewBundleOnly,
          {"installing again", "downloaded 10 bytes in # s (# MB/s)",
           "extracted 2 entries, 11 bytes in # s", "replaced {bundle}"},
          upToCopies),
      // A release that will not start may never be followed by another
      // run: the old bundle and configuration go all the same.
      row("ProductCannotBeStarted", Step::kLaunch, Event::kFails,
          "Failed to launch {bundle}/Contents/MacOS/Veltra",
          "Failed to launch {bundle}/Contents/MacOS/Veltra", Left::kNew,
          {"installing again", "downloaded 10 bytes in # s (# MB/s)",
           "extracted 2 entries, 11 bytes in # s", "replaced {bundle}"},
          upToCopies),
      row("OldBundleCannotBeRemoved", Step::kOldBundleRemoval, Event::kFails,
          "Failed to delete directory: {bundle swap}/Contents", kNoFailure,
          Left::kNewAndTheOldBundle,
          reinstallLog(bundle, {},
                       {"Failed to remove the previous bundle: Failed to delete directory: "
                        "{bundle swap}/Contents"}),
          everything),
      // A quit ends the installation with "Aborted", with the prefix of the
      // download or the extraction when it comes there, up to the swap.
      row("QuitDuringThePredecessor", Step::kPredecessor, Event::kQuits, "", "Aborted",
          Left::kEarlier, {"installing again"}, nothing),
      row("QuitDuringTheRegistration", Step::kReregistration, Event::kQuits, "", "Aborted",
          Left::kEarlier, failedEarly, nothing),
      row("QuitDuringTheDownload", Step::kDownload, Event::kQuits, "", "Download failed: Aborted",
          Left::kEarlier, failedEarly, nothing),
      row("QuitDuringTheUnpacking", Step::kUnpack, Event::kQuits, "", "Failed to unzip: Aborted",
          Left::kEarlier, failedAfterDownload, nothing),
      row("QuitWhileTheConfigurationIsWritten", Step::kConfiguration, Event::kQuits, "", "Aborted",
          Left::kEarlier, failedAfterUnpacking, nothing),
      row("QuitWhileTheCopiesAreEnded", Step::kRunningCopies, Event::kQuits, "", "Aborted",
          Left::kEarlier, failedAfterUnpacking, upToCopies),
      row("QuitAfterTheSwap", Step::kConfigurationSwap, Event::kQuits, "", kNoFailure, Left::kNew,
          reinstallLog(bundle), everything),
  };
  // A fresh installation registers a new agent, and needs it.
  Row fresh = row("AFreshInstallationFinishes", Step::kNone, Event::kFails, "", kNoFailure,
                  Left::kNew, reinstallLog(bundle), everything);
  fresh.log.front() = "installing: no existing installation";
  fresh.fresh = true;
  all.push_back(fresh);
  Row refused = row("RegistrationRefused", Step::kRegistration, Event::kFails,
                    "Agent registration failed: Request status code: 503",
                    "Agent registration failed: Request status code: 503", Left::kEarlier,
                    {"installing: no existing installation"}, nothing);
  refused.fresh = true;
  all.push_back(refused);
  // A version that is not a single file name.
  Row invalid = row("InvalidVersion", Step::kNone, Event::kFails, "", "Invalid version: ../2.0.0",
                    Left::kEarlier, failedEarly, nothing);
  invalid.script.version = "../2.0.0";
  all.push_back(invalid);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallationSequenceTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// A release whose unpacking goes on, slowly, after its download: it writes a
// file into the swap folder every few milliseconds until it is stopped, and
// the user quits as the last byte arrives.
class SlowlyUnpackingSource final : public ReleaseSource {
 public:
  bool isStaging() const override { return false; }
  explicit SlowlyUnpackingSource(Cancellation& quit) : quit_(quit) {}
  ~SlowlyUnpackingSource() override { stopUnpacking(); }

  AgentRegistration registerAgent() override { return {"agent-new", "stable", "2.0.0"}; }
  AgentRegistration reregisterAgent(const std::string& agent) override {
    return {agent, "stable", "2.0.0"};
  }
  VersionInfo versionInfo(const std::string&, const std::string&) override {
    return {"https://downloads.example/veltra.zip", "Contents/MacOS/Veltra", ""};
  }
  std::vector<std::string> messages() override { return {}; }
  std::int64_t download(const VersionInfo&, const std::string& archive,
                        const std::string& folder) override {
    writeFile(archive, "the archive");
    unpacking_ = std::thread([this, folder] {
      for (int file = 0; !stopped_; ++file) {
        Platform().createDirectories(folder + "/Contents/Resources");
        writeFile(folder + "/Contents/Resources/" + std::to_string(file), "unpacked");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    quit_.cancel();
    return 10;
  }
  Unpacked unpack(const std::string&) override {
    stopUnpacking();
    return {true, 1, 8};
  }
  void stopUnpacking() noexcept override {
    stopped_ = true;
    if (unpacking_.joinable()) unpacking_.join();
  }

 private:
  Cancellation& quit_;
  std::atomic<bool> stopped_{false};
  std::thread unpacking_;
};

class QuitAsTheLastByteArrives : public InstallationSequenceTable {};

// The unpacking is stopped, and has ended, before the swap folder is
// removed: nothing is left of it, however long one waits. (Before, the
// folder was removed while the unpacking still wrote into it, and came
// back.)
TEST_F(QuitAsTheLastByteArrives, TheUnpackingEndsBeforeItsFolderIsRemoved) {
  Cancellation quit;
  InstallerLog log(logPath, "test");
  StatusModel status;
  SlowlyUnpackingSource source(quit);
  const Script script;
  ScriptedTarget target(script, locations, quit);
  const ScriptedSignatures signatures(script);
  InstallationSequence sequence(source, target, signatures, log, status, quit);
  EXPECT_EQ(failureOf([&] { sequence.run(true); }), "Aborted");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(platform.exists(locations.installSwapDirectory));
  EXPECT_TRUE(treeOf(locations.installDirectory) == earlierBundle);
  EXPECT_TRUE(treeOf(locations.configDirectory) == earlierConfiguration);
}

}  // namespace

}  // namespace veltra
