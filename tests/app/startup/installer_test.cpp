#include "app/startup/installer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sandbox_root.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// One run of the real program that fails before an installation starts:
// the headless environment with some variables changed, and what it leaves.
// Each runs in a sandbox of its own, with an /Applications and a home folder
// of its own and without a network: the installer locks and clears its
// names in /Applications first, and without a launch.json the
// installation's requests may start while the window is being made.
struct ProgramRun {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::optional<std::string>> changed;  // nullopt: unset
  int status;
  const char* err;
};

void PrintTo(const ProgramRun& run, std::ostream* out) {
  *out << run.name;
}

const ProgramRun kProgramRuns[] = {
    // Without SDL: one line on standard error, and no box.
    {"WithoutTheMediaLibrary",
     {},
     {{"SDL_VIDEODRIVER", "nosuchdriver"}},
     1,
     "Failed to initialize SDL: nosuchdriver not available\n"},
    // The locations come first: without HOME there is no configuration
    // directory, and nothing is contacted or touched.
    {"WithoutHome", {}, {{"HOME", std::nullopt}}, 1, "Failed to get home directory\n"},
    // Arguments are ignored.
    {"WithArguments",
     {"--help", "--version"},
     {{"SDL_VIDEODRIVER", "nosuchdriver"}},
     1,
     "Failed to initialize SDL: nosuchdriver not available\n"},
};

class InstallerProgramTest : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(InstallerProgramTest, ExitsWithItsStatusAndOneLine) {
  if (!SandboxRoot::available()) GTEST_SKIP() << "no bubblewrap sandbox here";
  const ProgramRun& run = GetParam();
  const SandboxRoot sandbox({"Applications", "home"});
  auto environment = headlessEnvironment("/home");
  for (const auto& [name, value] : run.changed) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  const ProcessResult result = sandbox.run(VELTRA_INSTALLER_PATH, run.arguments, environment);
  EXPECT_EQ(result.status, run.status);
  EXPECT_EQ(result.err, run.err);
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Runs, InstallerProgramTest, ::testing::ValuesIn(kProgramRuns),
                         [](const ::testing::TestParamInfo<ProgramRun>& info) {
                           return std::string(info.param.name);
                         });

TEST(HitTest, EveryPointDragsTheInstallersWindow) {
  int installer = 0;
  const SDL_Point corner{0, 0};
  const SDL_Point bar{450, 120};
  EXPECT_EQ(hitTest(nullptr, &corner, &installer), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(hitTest(nullptr, &bar, &installer), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(hitTest(nullptr, &bar, nullptr), SDL_HITTEST_NORMAL);
}

}  // namespace

}  // namespace veltra
