#include "install/system/volumes.h"

#include <gtest/gtest.h>
#include <mntent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/platform.h"
#include "install/system/detached_job.h"
#include "tests/support/expect_failure.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/proc_children.h"
#include "tests/support/proc_isolation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

// Every scenario mounts its volumes in a private mount namespace, so the
// detach jobs can reach nothing of the machine's.

namespace {

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

void pause(double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  const timespec time{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  nanosleep(&time, nullptr);
}

bool isMounted(const std::string& path) {
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (table == nullptr) throw std::runtime_error("cannot read the mount table");
  bool found = false;
  while (const mntent* entry = getmntent(table)) found = found || path == entry->mnt_dir;
  endmntent(table);
  return found;
}

void mountVolume(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
  mountTmpfs(path, "size=64k");
}

// How each volume fared once the installer had exited at `exited`: detached
// within three seconds (generous for a loaded machine), later, or not at
// all. Watches until `expected` volumes are gone (twelve seconds at most),
// then a little longer for any that should have stayed.
std::vector<std::string> watchDetach(const std::vector<std::string>& volumes, double exited,
                                     size_t expected) {
  std::vector<std::string> fates(volumes.size());
  size_t detached = 0;
  const auto look = [&] {
    for (size_t i = 0; i < volumes.size(); ++i) {
      if (!fates[i].empty() || isMounted(volumes[i])) continue;
      fates[i] = now() - exited < 3 ? "detached" : "detached late";
      ++detached;
    }
  };
  for (look(); detached < expected && now() - exited < 12; look()) pause(0.02);
  pause(0.3);
  look();
  for (auto& fate : fates) {
    if (fate.empty()) fate = "mounted";
  }
  return fates;
}

// Keeps `directory` busy as a working directory for `seconds`, from a child
// process that ends with the scenario at the latest.
void holdBusy(const std::string& directory, double seconds) {
  ChildProcess([&](int) {
    if (chdir(directory.c_str()) != 0) _exit(1);
    pause(seconds);
  }).release();
}

class EjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(mkdir(volumes.c_str(), 0755), 0);
  }

  TempDir dir;
  std::string volumes = dir / "Volumes";
  Platform platform;
};

// The installer runs from its own volume and takes two seconds to exit: no
// volume may go while it runs, and every installer volume, its own
// included, goes once it has exited.
TEST_F(EjectTest, DetachesEveryInstallerVolumeOnceTheInstallerHasExited) {
  struct Case {
    const char* name;
    const char* fate;
  };
  const Case cases[] = {
      // The installer's own volume, which it runs from.
      {"Veltra Installer", "detached"},
      // A second mounted copy of the installer image.
      {"Veltra Installer 1", "detached"},
      // The letter case does not matter.
      {"veltra installer", "detached"},
      // The name may sit anywhere in the mount point.
      {"Old Veltra Installer Copy", "detached"},
      // Reaches the detach tool unchanged, as one argument, never as text of
      // the job's script.
      {"Veltra Installer \"q\" 'x' $(touch y) `z`; a|b & c* \\d\te", "detached"},
      // Not installer volumes.
      {"Veltra", "mounted"},
      {"Veltra-Installer", "mounted"},
  };
  const std::string report = runWithPrivateMounts([&] {
    std::vector<std::string> paths;
    for (const auto& row : cases) {
      paths.push_back(volumes + "/" + row.name);
      if (mkdir(paths.back().c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
      mountTmpfs(paths.back(), "size=512m");
    }
    const std::string installer = paths[0] + "/veltra-installer";
    copyProgram(VELTRA_SYSTEM_HELPER, installer);
    const auto result = runProcess({installer, "eject", "2"}, {});
    const double exited = now();
    std::string text = result.out;
    size_t expected = 0;
    for (const auto& row : cases) expected += std::string(row.fate) == "detached";
    const auto fates = watchDetach(paths, exited, expected);
    for (size_t i = 0; i < paths.size(); ++i) text += cases[i].name + (": " + fates[i]) + "\n";
    return text;
  });
  std::string expected = "installer volumes mounted at exit: 5\n";
  for (const auto& row : cases) expected += row.name + (": " + std::string(row.fate)) + "\n";
  EXPECT_EQ(report, expected);
}

TEST_F(EjectTest, NothingHappensWithoutAnInstallerVolume) {
  const std::string report = runWithPrivateMounts([&] {
    const std::string other = volumes + "/Data";
    mountVolume(other);
    ejectInstallerVolume();
    pause(1.5);
    return "Data: " + std::string(isMounted(other) ? "mounted" : "detached");
  });
  EXPECT_EQ(report, "Data: mounted");
}

// Something else still uses the volume for a while after the installer
// exits: the job keeps trying and detaches it once it is free. Meanwhile a
// caller reading the installer's output to its end is not held up by it.
TEST_F(EjectTest, RetriesAVolumeThatIsStillBusy) {
  const std::string report = runWithPrivateMounts([&] {
    const std::string volume = volumes + "/Veltra Installer";
    mountVolume(volume);
    holdBusy(volume, 1.5);
    const double start = now();
    const auto result = runProcess({VELTRA_SYSTEM_HELPER, "eject"}, {});
    const double exited = now();
    std::string text = result.out + "status " + std::to_string(result.status) +
                       (exited - start < 1 ? ", output closed at once" : ", output held open") +
                       "\n";
    const auto fate = watchDetach({volume}, exited, 1)[0];
    const double gone = now() - start;
    return text + "Veltra Installer: " + fate +
           (gone >= 1.5 ? " once free" : " while busy (" + std::to_string(gone) + " s)");
  });
  EXPECT_EQ(report,
            "installer volumes mounted at exit: 1\nstatus 0, output closed at once\n"
            "Veltra Installer: detached once free");
}

// An installer that has not exited after the longest wait no longer holds up
// the detach.
TEST_F(EjectTest, WaitsForAnInstallerThatDoesNotExitOnlySoLong) {
  const std::string report = runWithPrivateMounts([&] {
    const std::string volume = volumes + "/Veltra Installer";
    mountVolume(volume);
    const double start = now();
    const auto result = runProcess(
        {VELTRA_SYSTEM_HELPER, "eject", std::to_string(kDetachedJobWaitSeconds + 2)}, {});
    const double waited = now() - start;
    return result.out +
           (waited > kDetachedJobWaitSeconds ? "exited after the wait" : "exited early");
  });
  EXPECT_EQ(report, "installer volumes mounted at exit: 0\nexited after the wait");
}

// Mount points come as the system names them, the table's escapes for
// spaces, tabs and backslashes decoded, and each is detached by a command
// that takes it as one argument.
TEST_F(EjectTest, MountPointsAreListedAsTheyAreAndDetachedByThemselves) {
  const std::string point = volumes + "/Veltra Installer\t\\ 2";
  const std::string report = runWithPrivateMounts([&] {
    mountVolume(point);
    const std::vector<std::string> points = listMountPoints();
    const bool listed = std::find(points.begin(), points.end(), point) != points.end();
    std::string command;
    for (const auto& argument : detachCommand(point)) command += "[" + argument + "]";
    return std::string(listed ? "listed " : "not listed ") + command;
  });
  EXPECT_EQ(report, "listed [/bin/umount][" + point + "]");
}

TEST_F(EjectTest, FailsWithoutAMountTable) {
  const std::string report = runWithPrivateMounts([&] {
    // An empty file system over /proc hides /proc/self/mounts.
    mountTmpfs("/proc", "size=64k");
    return failureOf<std::runtime_error>([&] { ejectInstallerVolume(); });
  });
  EXPECT_EQ(report, "Failed to get mounts");
}

}  // namespace

}  // namespace veltra
