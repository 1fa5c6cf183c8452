#include "install/system/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

void pause(long milliseconds) {
  const timespec time{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
  nanosleep(&time, nullptr);
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Sets an environment variable for the scope of a test and puts the old
// value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Changes the working directory for the scope of a test.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
    saved_ = buffer;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
  }
  ~ScopedWorkingDirectory() {
    if (chdir(saved_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_;
  }

 private:
  std::string saved_;
};

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(work.c_str(), 0755), 0); }

  // A program that, after `delay`, writes the name it was started under, its
  // arguments, its working directory and VELTRA_PROBE to `report`, one per
  // line, then "end".
  void writeProbe(const std::string& path, const std::string& delay = "0") {
    Platform().createParentDirectories(path);
    writeFile(path, "#!/bin/sh\n/bin/sleep " + delay +
                        "\nprintf '%s\\n' \"$0\" \"$@\" \"$(pwd -P)\" \"$VELTRA_PROBE\" end > '" +
                        report + ".part'\n/bin/mv '" + report + ".part' '" + report + "'\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // What the probe reported, waiting up to ten seconds for it.
  std::string probeReport() const {
    for (int waited = 0; waited < 10000 && !fileExists(report); waited += 10) pause(10);
    return fileExists(report) ? readFile(report) : "no report";
  }

  TempDir dir;
  std::string work = dir / "work";
  std::string report = dir / "report";
  Platform platform;
};

TEST_F(LaunchTest, TheProgramDoesNotInheritTheInstallersDescriptors) {
  // An open descriptor of the installer's, as a kept-alive connection is.
  const int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  const std::string fd = std::to_string(inherited);
  const std::string checker = dir / "check-descriptors";
  // The shell keeps its own descriptors at 10 and above; below that, what is
  // open at start-up came from the parent.
  ASSERT_LT(inherited, 10);
  writeFile(checker, "#!/bin/sh\nif [ -e /proc/$$/fd/" + fd +
                         " ]; then s=open; else s=closed; fi\n" +
                         "[ -e /proc/$$/fd/2 ] && s=\"$s stderr\"\necho \"$s\" > '" + report +
                         ".part'\n/bin/mv '" + report + ".part' '" + report + "'\n");
  ASSERT_EQ(chmod(checker.c_str(), 0755), 0);
  launch(checker, {});
  const std::string seen = probeReport();
  close(inherited);
  EXPECT_EQ(seen, "closed stderr\n");
}

// The installation runs on a thread that blocks the quit signals; the
// product it starts must not inherit that, or it could not be ended by them.
TEST_F(LaunchTest, TheProgramStartsWithNoSignalBlocked) {
  sigset_t quit;
  sigset_t previous;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &previous), 0);
  const std::string checker = dir / "check-signals";
  // Python, as the shell clears its signal mask itself.
  writeFile(checker,
            "#!/usr/bin/python3\nimport os\n"
            "mask = [l for l in open('/proc/self/status') if l.startswith('SigBlk:')]\n"
            "open('" +
                report +
                ".part', 'w').write(''.join(mask))\n"
                "os.rename('" +
                report + ".part', '" + report + "')\n");
  ASSERT_EQ(chmod(checker.c_str(), 0755), 0);
  launch(checker, {});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(probeReport(), "SigBlk:\t0000000000000000\n");
}

TEST_F(LaunchTest, StartsTheProgramInTheBackgroundWithItsArguments) {
  const std::string product = dir / "Veltra.app/Contents/MacOS/Veltra";
  writeProbe(product, "1");
  ScopedWorkingDirectory cwd(work);
  ScopedVariable probe("VELTRA_PROBE", "inherited");
  // Each argument arrives unchanged and on its own, shell characters too.
  launch(product, {"one two", "$HOME", "", "'q'"});
  // Not waited for: the program is still at its start when launch returns.
  EXPECT_FALSE(fileExists(report));
  EXPECT_EQ(probeReport(), product + "\none two\n$HOME\n\n'q'\n" + work + "\ninherited\nend\n");
}

TEST_F(LaunchTest, ARelativePathRunsFromTheWorkingDirectory) {
  struct Case {
    const char* path;     // as passed to launch
    const char* started;  // the name the program was started under
  };
  const Case cases[] = {
      {"probe", "./probe"},
      {"sub/probe", "./sub/probe"},
      {"./probe", "././probe"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    writeProbe(work + "/" + row.path);
    ScopedWorkingDirectory cwd(work);
    launch(row.path, {});
    EXPECT_EQ(probeReport(), row.started + ("\n" + work + "\n\nend\n"));
    std::remove(report.c_str());
  }
}

TEST_F(LaunchTest, NeverLooksUpTheSearchPath) {
  writeProbe(dir / "bin/tool");
  ScopedVariable path("PATH", dir / "bin");
  ScopedWorkingDirectory cwd(work);
  expectFailure<std::runtime_error>([&] { launch("tool", {}); }, "Failed to launch tool");
  pause(300);
  EXPECT_FALSE(fileExists(report));
}

TEST_F(LaunchTest, FailsWhenTheProgramCannotRun) {
  writeFile(dir / "plain", "#!/bin/sh\ntrue\n");
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0644), 0);
  const std::vector<std::string> cases = {
      dir / "missing",  // no such file
      dir / "plain",    // not executable
      dir.path(),       // a directory
      "",               // the empty path: the working directory itself
  };
  ScopedWorkingDirectory cwd(work);
  for (const auto& path : cases) {
    expectFailure<std::runtime_error>([&] { launch(path, {}); }, "Failed to launch " + path);
  }
}

}  // namespace

}  // namespace veltra
