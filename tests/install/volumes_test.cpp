#include <gtest/gtest.h>
#include <mntent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/platform.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/proc_isolation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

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

// How each volume fared from `start` on: detached within the first 0.9 s,
// about a second after (up to 6 s, a generous margin for a loaded machine),
// or not at all. Watches until `expected` volumes are gone (ten seconds at
// most), then a little longer for any that should have stayed.
std::vector<std::string> watchDetach(const std::vector<std::string>& volumes, double start,
                                     size_t expected) {
  std::vector<std::string> fates(volumes.size());
  size_t detached = 0;
  const auto look = [&] {
    for (size_t i = 0; i < volumes.size(); ++i) {
      if (!fates[i].empty() || isMounted(volumes[i])) continue;
      const double after = now() - start;
      fates[i] = after < 0.9 ? "detached early" : after < 6 ? "detached" : "detached late";
      ++detached;
    }
  };
  for (look(); detached < expected && now() - start < 10; look()) pause(0.02);
  pause(0.3);
  look();
  for (auto& fate : fates) {
    if (fate.empty()) fate = "mounted";
  }
  return fates;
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

TEST_F(EjectTest, DetachesEveryInstallerVolumeASecondLater) {
  struct Case {
    const char* name;
    const char* fate;
  };
  const Case cases[] = {
      // The installer's own volume.
      {"Veltra Installer", "detached"},
      // A second mounted copy of the installer image.
      {"Veltra Installer 1", "detached"},
      // The letter case does not matter.
      {"veltra installer", "detached"},
      // The name may sit anywhere in the mount point.
      {"Old Veltra Installer Copy", "detached"},
      // Reaches the detach tool unchanged, as one argument, never a shell.
      {"Veltra Installer \"q\" 'x' $(touch y) `z`; a|b & c* \\d\te", "detached"},
      // Not installer volumes.
      {"Veltra", "mounted"},
      {"Veltra-Installer", "mounted"},
  };
  const std::string report = runWithPrivateMounts([&] {
    std::vector<std::string> paths;
    for (const auto& row : cases) {
      paths.push_back(volumes + "/" + row.name);
      mountVolume(paths.back());
    }
    const double start = now();
    platform.ejectInstallerVolume();
    // The call does not wait for the jobs: every volume is still there.
    size_t mounted = 0;
    for (const auto& path : paths) mounted += isMounted(path);
    std::string text = "mounted on return: " + std::to_string(mounted) + "\n";
    size_t expected = 0;
    for (const auto& row : cases) expected += std::string(row.fate) == "detached";
    const auto fates = watchDetach(paths, start, expected);
    for (size_t i = 0; i < paths.size(); ++i) text += cases[i].name + (": " + fates[i]) + "\n";
    return text;
  });
  std::string expected = "mounted on return: " + std::to_string(std::size(cases)) + "\n";
  for (const auto& row : cases) expected += row.name + (": " + std::string(row.fate)) + "\n";
  EXPECT_EQ(report, expected);
}

TEST_F(EjectTest, NothingHappensWithoutAnInstallerVolume) {
  const std::string report = runWithPrivateMounts([&] {
    const std::string other = volumes + "/Data";
    mountVolume(other);
    platform.ejectInstallerVolume();
    pause(1.5);
    return "Data: " + std::string(isMounted(other) ? "mounted" : "detached");
  });
  EXPECT_EQ(report, "Data: mounted");
}

// The installer exits right after the call: the job must outlive it, and a
// caller reading the installer's output to its end must not wait for it.
TEST_F(EjectTest, TheJobOutlivesTheCallerAndHoldsNoneOfItsOutput) {
  const std::string report = runWithPrivateMounts([&] {
    const std::string volume = volumes + "/Veltra Installer";
    mountVolume(volume);
    const double start = now();
    const auto result = runProcess({VELTRA_PLATFORM_HELPER, "eject"}, {});
    // runProcess reads the output to its end: a job holding it open would
    // make it return only once the volume is gone.
    std::string text = "status " + std::to_string(result.status) +
                       (isMounted(volume) ? ", output closed at once" : ", output held open") +
                       "\n";
    return text + "Veltra Installer: " + watchDetach({volume}, start, 1)[0];
  });
  EXPECT_EQ(report, "status 0, output closed at once\nVeltra Installer: detached");
}

TEST_F(EjectTest, FailsWithoutAMountTable) {
  const std::string report = runWithPrivateMounts([&] {
    // An empty file system over /proc hides /proc/self/mounts.
    mountTmpfs("/proc", "size=64k");
    try {
      platform.ejectInstallerVolume();
    } catch (const std::runtime_error& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  });
  EXPECT_EQ(report, "Failed to get mounts");
}

}  // namespace
