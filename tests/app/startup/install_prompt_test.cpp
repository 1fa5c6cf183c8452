#include "app/startup/install_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/launch_configuration.h"
#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/proc_children.h"
#include "tests/support/proc_isolation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace veltra {

namespace {

const char kTitle[] = "Veltra is already installed";

// What the prompt handed to the dialog function, and the button it gets back.
struct RecordedDialog {
  int calls = 0;
  Uint32 flags = 0;
  SDL_Window* window = nullptr;
  std::string title;
  std::string message;
  struct Button {
    Uint32 flags;
    int id;
    std::string text;
  };
  std::vector<Button> buttons;
  bool colorScheme = false;
  int answer = 0;
};
RecordedDialog recorded;

int recordDialog(const SDL_MessageBoxData* data, int* buttonId) {
  ++recorded.calls;
  recorded.flags = data->flags;
  recorded.window = data->window;
  recorded.title = data->title;
  recorded.message = data->message;
  recorded.buttons.clear();
  for (int i = 0; i < data->numbuttons; ++i) {
    recorded.buttons.push_back(
        {data->buttons[i].flags, data->buttons[i].buttonid, data->buttons[i].text});
  }
  recorded.colorScheme = data->colorScheme != nullptr;
  *buttonId = recorded.answer;
  return 0;
}

// Runs `body` in a child process and hands back the text it returns.
std::unique_ptr<ChildProcess> inChild(const std::function<std::string()>& body) {
  return std::make_unique<ChildProcess>([body](int fd) { writeAll(fd, body()); });
}

// The child's text; false when it has not finished within `timeoutMs`.
bool resultOf(ChildProcess& child, std::string& text, int timeoutMs) {
  if (!child.waitFor(std::chrono::milliseconds(timeoutMs))) return false;
  text = child.result().out;
  if (child.result().status != 0) {
    text += " (child ended with status " + std::to_string(child.result().status) + ")";
  }
  return true;
}

// The path of the executable chosen to start; "" to go on installing.
std::string chosen(const std::optional<BundleExecutable>& executable) {
  return executable ? executable->path() : "";
}

class InstallPromptTest : public ::testing::Test {
 public:  // the table of broken installations prepares through the fixture
  void SetUp() override { recorded = RecordedDialog(); }

  std::string configDirectory() const { return dir / "home/Library/Application Support/veltra/"; }
  // Like the real install directory, the location ends in a separator.
  std::string location() const { return dir / "Applications/Veltra.app/"; }
  std::string executablePath() const { return location() + "/Contents/MacOS/Veltra"; }

  void writeConfiguration(const std::string& location, const std::string& executable) {
    LaunchConfiguration configuration;
    configuration.id = "agent-1";
    configuration.platform = "darwin-x64";
    configuration.channel = "stable";
    configuration.version = "2.4.1";
    configuration.location = location;
    configuration.executable = executable;
    configuration.write(platform, configDirectory());
  }

  // A launch.json naming an executable that is there.
  void install() {
    platform.createDirectories(location() + "/Contents/MacOS");
    writeFile(executablePath(), "#!/bin/sh\n");
    writeConfiguration(location(), "Contents/MacOS/Veltra");
  }

  // What asking with the recording dialog throws.
  std::string askFailure() {
    return failureOf([&] { prompt.ask(platform, nullptr, configDirectory(), recordDialog); });
  }

  Platform platform;
  InstallPrompt prompt;
  TempDir dir;
};

TEST_F(InstallPromptTest, WithoutALaunchConfigurationThereIsNoDialog) {
  EXPECT_EQ(chosen(prompt.ask(platform, nullptr, configDirectory(), recordDialog)), "");
  // A directory of that name is no launch configuration either.
  platform.createDirectories(configDirectory() + "/launch.json");
  EXPECT_EQ(chosen(prompt.ask(platform, nullptr, configDirectory(), recordDialog)), "");
  EXPECT_EQ(recorded.calls, 0);
}

TEST_F(InstallPromptTest, ABrokenInstallationFailsWithoutADialog) {
  const struct {
    const char* what;
    std::function<void(InstallPromptTest&)> prepare;
    const char* message;
  } cases[] = {
      {"the location was deleted",
       [](InstallPromptTest& t) { t.writeConfiguration(t.location(), "Contents/MacOS/Veltra"); },
       "Installation path is empty"},
      {"an empty location",
       [](InstallPromptTest& t) { t.writeConfiguration("", "Contents/MacOS/Veltra"); },
       "Installation path is empty"},
      {"no executable",
       [](InstallPromptTest& t) {
         t.install();
         t.platform.removeFile(t.executablePath());
       },
       "Executable not found"},
      {"the executable is a link to a regular file",
       [](InstallPromptTest& t) {
         t.install();
         writeFile(t.location() + "/real", "bin");
         t.platform.createSymlink(t.location() + "/link", t.location() + "/real");
         t.writeConfiguration(t.location(), "link");
       },
       "Executable not found"},
      {"the executable is a directory",
       [](InstallPromptTest& t) {
         t.install();
         t.writeConfiguration(t.location(), "Contents/MacOS");
       },
       "Executable not found"},
      // A program outside the bundle, even one that is there, is never
      // started: a launch.json the installer would not have written.
      {"the executable leaves the bundle",
       [](InstallPromptTest& t) {
         t.install();
         writeFile(t.dir / "evil", "#!/bin/sh\n");
         t.writeConfiguration(t.location(), "../../evil");
       },
       "Executable is outside the bundle"},
      {"the executable is absolute",
       [](InstallPromptTest& t) {
         t.install();
         t.writeConfiguration(t.location(), t.executablePath());
       },
       "Executable is outside the bundle"},
      {"a link on the executable's way leaves the bundle",
       [](InstallPromptTest& t) {
         t.install();
         t.platform.createDirectories(t.dir / "elsewhere");
         writeFile(t.dir / "elsewhere/Veltra", "#!/bin/sh\n");
         t.platform.removeAll(t.location() + "/Contents/MacOS");
         t.platform.createSymlink(t.location() + "/Contents/MacOS", t.dir / "elsewhere");
       },
       "Executable is outside the bundle"},
      {"launch.json is not JSON",
       [](InstallPromptTest& t) {
         t.install();
         writeFile(t.configDirectory() + "/launch.json", "{");
       },
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.removeAll(dir / "Applications");
    platform.removeAll(dir / "home");
    c.prepare(*this);
    EXPECT_EQ(askFailure(), c.message);
  }
  EXPECT_EQ(recorded.calls, 0);
}

// A bundle's folders may be links that stay inside it (a framework's
// Versions/Current): its program is offered as any other.
TEST_F(InstallPromptTest, AnExecutableReachedThroughALinkInsideTheBundleIsOffered) {
  install();
  platform.createDirectories(location() + "/Contents/Versions/A");
  writeFile(location() + "/Contents/Versions/A/Veltra", "#!/bin/sh\n");
  platform.createSymlink(location() + "/Contents/Versions/Current", "A");
  writeConfiguration(location(), "Contents/Versions/Current/Veltra");
  recorded.answer = 0;
  EXPECT_EQ(chosen(prompt.ask(platform, nullptr, configDirectory(), recordDialog)),
            location() + "/Contents/Versions/Current/Veltra");
}

TEST_F(InstallPromptTest, TheDialogAndItsAnswers) {
  install();
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("Veltra Installer", 0, 0, 500, 140, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  const struct {
    int answer;
    std::string expected;
  } cases[] = {
      {0, location() + "/Contents/MacOS/Veltra"},  // "Open" or "Launch"
      {1, ""},                                     // "Reinstall"
      {-1, ""},                                    // no button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    recorded.answer = c.answer;
    EXPECT_EQ(chosen(prompt.ask(platform, window, configDirectory(), recordDialog)), c.expected);
    EXPECT_EQ(recorded.flags, static_cast<Uint32>(SDL_MESSAGEBOX_WARNING));
    EXPECT_EQ(recorded.window, window);
    EXPECT_EQ(recorded.title, kTitle);
    EXPECT_EQ(recorded.message, "Please select an option below to continue.");
    ASSERT_EQ(recorded.buttons.size(), 2u);
    EXPECT_EQ(recorded.buttons[0].flags,
              static_cast<Uint32>(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT));
    EXPECT_EQ(recorded.buttons[0].id, 0);
    EXPECT_EQ(recorded.buttons[1].flags,
              static_cast<Uint32>(SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT));
    EXPECT_EQ(recorded.buttons[1].id, 1);
    EXPECT_EQ(recorded.buttons[1].text, "Reinstall");
    EXPECT_FALSE(recorded.colorScheme);
  }
  EXPECT_EQ(recorded.calls, 3);
  SDL_DestroyWindow(window);
  SDL_Quit();
  unsetenv("SDL_VIDEODRIVER");
}

TEST_F(InstallPromptTest, TheFirstButtonSaysOpenWhileACopyRuns) {
  install();
  // A real program whose executable path holds "Veltra.app", the way the
  // installed product runs.
  const std::string copy = dir / "Other/Veltra.app/Contents/MacOS/Veltra";
  copyProgram("/bin/sleep", copy);

  const struct {
    bool copyRunning;
    const char* label;
  } cases[] = {
      {false, "Launch"},
      {true, "Open"},
  };
  if (!canUsePrivateProcessTable()) GTEST_SKIP() << "no private process table here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // In a process table of its own, the only copies the prompt can find
    // are the ones started here (nothing a parallel test starts).
    const std::string label = runWithPrivateProcessTable([&]() -> std::string {
      std::unique_ptr<ChildProcess> running;
      if (c.copyRunning)
        running = std::make_unique<ChildProcess>(copy, std::vector<std::string>{copy, "60"});
      prompt.ask(platform, nullptr, configDirectory(), recordDialog);
      running.reset();
      return recorded.buttons.empty() ? "no dialog" : recorded.buttons[0].text;
    });
    EXPECT_EQ(label, c.label);
  }
}

TEST_F(InstallPromptTest, ADialogThatCannotBeShownFails) {
  install();
  // No display of any kind: SDL has no way to show the dialog.
  const auto child = inChild([&]() -> std::string {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string failure =
        failureOf<std::runtime_error>([&] { prompt.ask(platform, nullptr, configDirectory()); });
    const std::string expected = std::string("Failed to show message box: ") + SDL_GetError();
    if (failure != expected) return failure + " != " + expected;
    return SDL_GetError()[0] == '\0' ? "empty SDL error" : "ok";
  });
  std::string result;
  ASSERT_TRUE(resultOf(*child, result, 20000));
  EXPECT_EQ(result, "ok");
}

// The real dialog on a real X server, answered from the keyboard.
TEST_F(InstallPromptTest, TheRealDialogAnswersReturnAndEscape) {
  install();
  XvfbServer server;
  const struct {
    const char* key;
    std::string expected;
  } cases[] = {
      {"Return", location() + "/Contents/MacOS/Veltra"},
      {"Escape", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto child = inChild([&]() -> std::string {
      setenv("DISPLAY", server.display().c_str(), 1);
      // SDL tries zenity before its own X11 box; keep it out of reach so
      // the dialog under test is always the same one.
      setenv("PATH", "/nonexistent", 1);
      return "result:" + chosen(prompt.ask(platform, nullptr, configDirectory()));
    });
    std::string result;
    bool done = false;
    for (int attempt = 0; attempt < 100 && !done; ++attempt) {
      // Window ids are reused once a dialog closes, so look afresh each time.
      for (const auto& window : server.windowsNamed(kTitle)) server.sendKeys(window, c.key);
      done = resultOf(*child, result, 200);
    }
    ASSERT_TRUE(done) << "the dialog never answered";
    EXPECT_EQ(result, "result:" + c.expected);
  }
}

}  // namespace

}  // namespace veltra
