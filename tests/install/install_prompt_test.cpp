/*
 * Tests the question put to the user when a launch configuration is already there: when no dialog
 * appears, which broken installations fail, and what each answer returns. Tests that pass
 * recordDialog in place of SDL's message box read the global `recorded` afterwards. Tests that
 * need a process table or a display setting of their own run ask() in a forked Child, which sends
 * its answer through a pipe. The parent can check only that text, as whatever the body changes in
 * memory stays in the child.
 */
#include "install/install_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "install/launch_configuration.h"
#include "install/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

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
// Global because SDL_MessageBoxData has no field that could tell recordDialog where to store
// things. A forked Child fills its own copy and leaves the parent's as it was.
RecordedDialog recorded;

int recordDialog(const SDL_MessageBoxData* data, int* buttonId) {
  ++recorded.calls;
  recorded.flags = data->flags;
  recorded.window = data->window;
  recorded.title = data->title;
  recorded.message = data->message;
  // Each call replaces the buttons of the one before, so a test that asks several times checks its
  // latest dialog.
  recorded.buttons.clear();
  for (int i = 0; i < data->numbuttons; ++i) {
    recorded.buttons.push_back(
        {data->buttons[i].flags, data->buttons[i].buttonid, data->buttons[i].text});
  }
  recorded.colorScheme = data->colorScheme != nullptr;
  *buttonId = recorded.answer;
  return 0;
}

// Reads everything from `fd` until the writer closes it or `timeoutMs` pass.
// Returns false on a timeout.
bool readAll(int fd, std::string& text, int timeoutMs) {
  // One deadline covers the whole call, so neither signals nor text arriving in small pieces can
  // stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Time is cut to whole milliseconds, so 0.4 ms left counts as 0. A negative value must not get
    // through, as poll would take it as no time limit.
    if (left <= 0) return false;
    pollfd wait = {fd, POLLIN, 0};
    const int polled = poll(&wait, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    // Zero is a timeout and a negative value an error; both return false. What was read so far
    // stays in `text`, so a later call can carry on from there.
    if (polled <= 0) return false;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe, reached once no process holds the write end. A read error ends
    // the call the same way.
    if (count <= 0) return true;
    text.append(buffer, static_cast<size_t>(count));
  }
}

// Goes on after a short or interrupted write from the first byte not yet written. Another error
// ends it silently, and the reader gets only the first part.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count <= 0 && errno != EINTR) return;
    if (count > 0) done += static_cast<size_t>(count);
  }
}

// A child process that runs `body` and hands back the text it returns; with
// `privateProcessTable`, in its own PID namespace with its own /proc, so the
// only processes it sees are its own (nothing a parallel test starts).
class Child {
 public:
  // Forks at once, so the body works on a copy of the test's memory: it can read captured
  // variables, but the parent does not see its changes.
  Child(std::function<std::string()> body, bool privateProcessTable) {
    int pipeFds[2];
    // Close-on-exec keeps a program started by the body from inheriting the pipe and holding off
    // the end of the text while it runs.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(pipeFds[0]);
      // When this returns, the code is running in the grandchild; the process in between stays
      // inside the function to wait for it.
      if (privateProcessTable) enterPrivateProcessTable(pipeFds[1]);
      std::string result;
      try {
        result = body();
      } catch (const std::exception& failure) {
        result = std::string("exception: ") + failure.what();
      }
      writeAll(pipeFds[1], result);
      // Ends the child here, because returning would let the rest of the test run in two
      // processes. Exit handlers and buffers copied from the parent are left alone.
      _exit(0);
    }
    // The parent's copy of the write end has to go, or readAll would never see the end of the
    // text.
    close(pipeFds[1]);
    fd_ = pipeFds[0];
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The body's text; false when it has not finished within `timeoutMs`.
  bool result(std::string& text, int timeoutMs) {
    if (!readAll(fd_, text, timeoutMs)) return false;
    int status = 0;
    waitpid(pid_, &status, 0);
    // The id may be reused once the process is reaped, so the destructor must not signal it. Do
    // not call result() again after it has returned true, since waitpid takes -1 as any child.
    pid_ = -1;
    // An exit code of 1 appears here as status 256. The added note makes the test's comparison
    // fail even if the body had already sent the expected text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      text += " (child ended with status " + std::to_string(status) + ")";
    }
    return true;
  }

 private:
  // Runs in the child: the rest of the body runs in a grandchild that is
  // process 1 of a new PID namespace with /proc mounted afresh.
  static void enterPrivateProcessTable(int resultFd) {
    // The new PID namespace takes in children forked later, not the caller itself, hence the fork
    // below.
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
      // With exit code 0 result() adds nothing, so the test receives a text that begins with
      // "skip:" and can skip itself.
      writeAll(resultFd, "skip: no private PID namespace here");
      _exit(0);
    }
    const pid_t inner = fork();
    if (inner < 0) _exit(1);
    if (inner > 0) {
      int status = 0;
      while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    // The mounts are made private first; if they were still shared with the outer namespace, the
    // new /proc would be mounted there as well.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, nullptr) != 0) {
      writeAll(resultFd, "skip: cannot mount a private /proc");
      _exit(0);
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

// Starts `program` and returns once it runs (its exec closed the pipe).
pid_t startProgram(const std::string& program) {
  int ready[2];
  // The child's write end closes on a successful exec and also when _exit(127) ends it, so the
  // wait below does not need the full 10 seconds in either case.
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string ignored;
  readAll(ready[0], ignored, 10000);
  close(ready[0]);
  return pid;
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  writeFile(to, readFile(from));
  chmod(to.c_str(), mode);
}

class InstallPromptTest : public ::testing::Test {
 public:  // the table of broken installations prepares through the fixture
  void SetUp() override { recorded = RecordedDialog(); }

  std::string configDirectory() const { return dir / "home/Library/Application Support/veltra/"; }
  // Like the real install directory, the location ends in a separator.
  std::string location() const { return dir / "Applications/Veltra.app/"; }
  // Holds a doubled '/', as location() already ends in one. ask() is expected to return the path
  // in this form, and the tests compare it as text.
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

  std::string failureOf(SDL_Window* window = nullptr) {
    try {
      prompt.ask(platform, window, configDirectory(), recordDialog);
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "no failure";
  }

  Platform platform;
  InstallPrompt prompt;
  TempDir dir;
};

TEST_F(InstallPromptTest, WithoutALaunchConfigurationThereIsNoDialog) {
  EXPECT_EQ(prompt.ask(platform, nullptr, configDirectory(), recordDialog), "");
  // A directory of that name is no launch configuration either.
  platform.createDirectories(configDirectory() + "/launch.json");
  EXPECT_EQ(prompt.ask(platform, nullptr, configDirectory(), recordDialog), "");
  EXPECT_EQ(recorded.calls, 0);
}

// Each case has to fail before the user is asked. A deleted location and an empty one share a
// message, and a link is refused as the executable even though its target is a regular file.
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
    // Each case builds its installation from nothing, so an executable left by an earlier one
    // cannot hide what the next one lacks.
    platform.removeAll(dir / "Applications");
    platform.removeAll(dir / "home");
    c.prepare(*this);
    EXPECT_EQ(failureOf(), c.message);
  }
  EXPECT_EQ(recorded.calls, 0);
}

// Asks three times with the same window and changes only the button reported: id 0 returns the
// path of the installed executable, while 1 and -1 return the empty string.
TEST_F(InstallPromptTest, TheDialogAndItsAnswers) {
  install();
  // The dummy driver provides a window without a display. It has to be chosen before SDL_Init,
  // which picks the driver.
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
    EXPECT_EQ(prompt.ask(platform, window, configDirectory(), recordDialog), c.expected);
    EXPECT_EQ(recorded.flags, static_cast<Uint32>(SDL_MESSAGEBOX_WARNING));
    EXPECT_EQ(recorded.window, window);
    EXPECT_EQ(recorded.title, kTitle);
    EXPECT_EQ(recorded.message, "Please select an option below to continue.");
    ASSERT_EQ(recorded.buttons.size(), 2u);
    EXPECT_EQ(recorded.buttons[0].flags,
              static_cast<Uint32>(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT));
    // This button's text is left out here because it depends on which processes are running; the
    // test below checks it in a private process table.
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

// The running copy lies under "Other", outside location(), so the label follows from the program's
// path and not from the place named in launch.json.
TEST_F(InstallPromptTest, TheFirstButtonSaysOpenWhileACopyRuns) {
  install();
  // A real program whose executable path holds "Veltra.app", the way the
  // installed product runs.
  const std::string copy = dir / "Other/Veltra.app/Contents/MacOS/Veltra";
  platform.createParentDirectories(copy);
  copyFile("/bin/sleep", copy, 0755);

  const struct {
    bool copyRunning;
    const char* label;
  } cases[] = {
      {false, "Launch"},
      {true, "Open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Child child(
        [&]() -> std::string {
          // Started inside the child so that it belongs to the process table ask() sees there.
          const pid_t running = c.copyRunning ? startProgram(copy) : -1;
          prompt.ask(platform, nullptr, configDirectory(), recordDialog);
          if (running > 0) {
            kill(running, SIGKILL);
            waitpid(running, nullptr, 0);
          }
          // ask() filled the child's copy of `recorded`, so the label has to travel back as text.
          return recorded.buttons.empty() ? "no dialog" : recorded.buttons[0].text;
        },
        /*privateProcessTable=*/true);
    std::string label;
    // Longer than the 10 seconds startProgram may wait, so a slow start alone is not taken for a
    // hang.
    ASSERT_TRUE(child.result(label, 20000));
    if (label.rfind("skip:", 0) == 0) GTEST_SKIP() << label;
    EXPECT_EQ(label, c.label);
  }
}

TEST_F(InstallPromptTest, ADialogThatCannotBeShownFails) {
  install();
  // No display of any kind: SDL has no way to show the dialog.
  Child child(
      [&]() -> std::string {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        try {
          prompt.ask(platform, nullptr, configDirectory());
        } catch (const std::runtime_error& failure) {
          const std::string expected = std::string("Failed to show message box: ") + SDL_GetError();
          if (failure.what() != expected) return failure.what() + std::string(" != ") + expected;
          // The comparison above would also hold if SDL's error were empty on both sides, so that
          // is ruled out separately.
          return SDL_GetError()[0] == '\0' ? "empty SDL error" : "ok";
        }
        return "no failure";
      },
      /*privateProcessTable=*/false);
  std::string result;
  ASSERT_TRUE(child.result(result, 20000));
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
    Child child(
        [&]() -> std::string {
          setenv("DISPLAY", server.display().c_str(), 1);
          // SDL tries zenity before its own X11 box; keep it out of reach so
          // the dialog under test is always the same one.
          setenv("PATH", "/nonexistent", 1);
          // Escape gives an empty answer, which alone could not be told from a body that sent
          // nothing; the prefix shows that ask() returned.
          return "result:" + prompt.ask(platform, nullptr, configDirectory());
        },
        /*privateProcessTable=*/false);
    std::string result;
    bool done = false;
    // The dialog appears at an unknown moment, so the key is sent again each round; 100 rounds of
    // up to 200 ms allow about 20 seconds. `result` is kept between rounds because a timed-out
    // call may have stored part of the text.
    for (int attempt = 0; attempt < 100 && !done; ++attempt) {
      // Window ids are reused once a dialog closes, so look afresh each time.
      for (const auto& window : server.windowsNamed(kTitle)) server.sendKeys(window, c.key);
      done = child.result(result, 200);
    }
    ASSERT_TRUE(done) << "the dialog never answered";
    EXPECT_EQ(result, "result:" + c.expected);
  }
}

}  // namespace
