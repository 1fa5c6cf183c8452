#include "app/installer.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

class InstallerProgramTest : public ::testing::Test {
 protected:
  ProcessResult runInstaller(std::map<std::string, std::string> environment) {
    return runProcess({VELTRA_INSTALLER_PATH}, environment);
  }

  TempDir home;
};

TEST_F(InstallerProgramTest, WithoutTheMediaLibraryExitsOneWithOneLineAndNoBox) {
  auto environment = headlessEnvironment(home.path());
  environment["SDL_VIDEODRIVER"] = "nosuchdriver";
  const ProcessResult result = runInstaller(environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Failed to initialize SDL: nosuchdriver not available\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(InstallerProgramTest, ARendererFailureReachesStandardErrorAfterTheBox) {
  // SDL's dummy driver offers no accelerated renderer unless software
  // rendering is asked for; the error box cannot be shown there either, and
  // the failure still reaches standard error once.
  auto environment = headlessEnvironment(home.path());
  environment.erase("SDL_RENDER_DRIVER");
  const ProcessResult result = runInstaller(environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Failed to create renderer: Couldn't find matching render driver\n");
}

TEST_F(InstallerProgramTest, WithoutHomeFailsBeforeAnythingElse) {
  // The locations come first: without HOME there is no configuration
  // directory, and nothing is contacted or touched.
  auto environment = headlessEnvironment(home.path());
  environment.erase("HOME");
  const ProcessResult result = runInstaller(environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Failed to get home directory\n");
}

TEST_F(InstallerProgramTest, ArgumentsAreIgnored) {
  auto environment = headlessEnvironment(home.path());
  environment["SDL_VIDEODRIVER"] = "nosuchdriver";
  const ProcessResult result =
      runProcess({VELTRA_INSTALLER_PATH, "--help", "--version"}, environment);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Failed to initialize SDL: nosuchdriver not available\n");
}

TEST(HitTest, EveryPointDragsTheInstallersWindow) {
  int installer = 0;
  const SDL_Point corner{0, 0};
  const SDL_Point bar{450, 120};
  EXPECT_EQ(hitTest(nullptr, &corner, &installer), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(hitTest(nullptr, &bar, &installer), SDL_HITTEST_DRAGGABLE);
  EXPECT_EQ(hitTest(nullptr, &bar, nullptr), SDL_HITTEST_NORMAL);
}

}  // namespace
