#include "service/package_download.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "base/system_failure.h"
#include "install/platform.h"
#include "service/version_info.h"
#include "tests/service/service_test.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// Bytes that are not all alike, so a shifted or lost piece shows.
std::string archiveOf(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 31 + i / 256) % 251);
  return bytes;
}

// What the progress hook saw: (total to download, downloaded) per call.
struct Progress {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  std::int64_t stallsAt = 0;  // for abortWhenStalled: where the data stops
};

int recordProgress(void* data, std::int64_t total, std::int64_t downloaded, std::int64_t,
                   std::int64_t) {
  static_cast<Progress*>(data)->calls.emplace_back(total, downloaded);
  return 0;
}

// Like the installer's hook when the window is closed: raises "Aborted" once
// the transfer has gone quiet where the data stops.
int abortWhenStalled(void* data, std::int64_t total, std::int64_t downloaded, std::int64_t,
                     std::int64_t) {
  auto* progress = static_cast<Progress*>(data);
  progress->calls.emplace_back(total, downloaded);
  const auto same = std::count_if(progress->calls.begin(), progress->calls.end(),
                                  [&](const auto& call) { return call.second == downloaded; });
  if (downloaded >= progress->stallsAt && same >= 3) throw std::runtime_error("Aborted");
  return 0;
}

// Every request and retry the client reports, with when it was reported.
struct Traffic : HttpObserver {
  using Clock = std::chrono::steady_clock;
  std::vector<RequestReport> requests;
  std::vector<Clock::time_point> requestEnds;
  std::vector<RetryReport> retries;

  void requestDone(const RequestReport& report) override {
    requests.push_back(report);
    requestEnds.push_back(Clock::now());
  }
  void retrying(const RetryReport& report) override { retries.push_back(report); }
  void clear() { *this = Traffic(); }
  // The pause between the end of request `i` and the start of the next.
  std::chrono::milliseconds pauseAfter(size_t i) const {
    const auto nextStart = requestEnds[i + 1] - requests[i + 1].duration;
    return std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - requestEnds[i]);
  }
};

// Short waits for the tests: 100, 200, 400, 400 ms, ... A patience well
// above the time a stall takes to be noticed (up to about six seconds after
// the stall time), as the installer's is.
TransferLimits shortLimits() {
  TransferLimits limits;
  limits.stallTime = std::chrono::seconds(1);
  limits.firstRetryDelay = std::chrono::milliseconds(100);
  limits.longestRetryDelay = std::chrono::milliseconds(400);
  limits.downloadPatience = std::chrono::seconds(10);
  return limits;
}

// The SHA-256 of `bytes` as sha256sum prints it.
std::string sha256sumOf(const TempDir& dir, const std::string& bytes) {
  const std::string file = dir / "for-sha256sum";
  writeFile(file, bytes);
  const ProcessResult result = runProcess({"/usr/bin/sha256sum", file}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out.substr(0, 64);
}

// The progress the hook saw moved only forwards, ended at the whole file,
// and, once known, always gave the whole file's size as the total.
void expectWholeFileProgress(const Progress& progress, std::int64_t size) {
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(size, size));
  for (size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_GE(progress.calls[i].second, progress.calls[i - 1].second) << "call " << i;
    if (progress.calls[i - 1].first != 0) {
      EXPECT_EQ(progress.calls[i].first, size) << "call " << i;
    }
  }
}

// "bytes=<from>-", the Range header of a request for the rest.
std::string rangeFrom(size_t from) {
  return "bytes=" + std::to_string(from) + "-";
}

mode_t permissions(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PackageDownloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    client.useLimitsForTesting(shortLimits());
    client.setObserver(&traffic);
  }

  void download(const std::string& address, const std::string& sha256 = "") {
    downloadPackage(client, platform, address, path, sha256);
  }

  Platform platform;
  TempDir dir;
  const std::string path = dir / "veltra-1.2.3.zip";
  const std::string archive = archiveOf(300 * 1024 + 17);
  Progress progress;
  Traffic traffic;
};

TEST_F(PackageDownloadTest, CompleteArchiveLandsInAFileOfOurOwn) {
  start(defaultConfiguration(), archive);
  client.setProgressHook(&recordProgress, &progress);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  EXPECT_EQ(permissions(path), 0600u);

  ASSERT_FALSE(progress.calls.empty());
  const auto total = static_cast<std::int64_t>(archive.size());
  EXPECT_EQ(progress.calls.back(), std::make_pair(total, total));
  for (size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_GE(progress.calls[i].second, progress.calls[i - 1].second);
  }

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/releases/veltra.zip");
  EXPECT_EQ(requests[0]["query"], "");
  EXPECT_EQ(requests[0]["userAgent"], expectedUserAgent());
  // The header lines of every request the installer makes.
  EXPECT_EQ(requests[0]["accept"], "application/json");
  EXPECT_EQ(requests[0]["contentType"], "application/json");
  EXPECT_EQ(requests[0]["charset"], "utf-8");
}

TEST_F(PackageDownloadTest, StatusOtherThan200FailsAtOnceAndLeavesNoFile) {
  const struct {
    const char* what;
    nlohmann::json fault;
    std::string address;  // "" for the archive's address
    const char* message;
  } cases[] = {
      {"404 page",
       {{"status", 404}, {"body", "<html>Gone</html>"}},
       "",
       "Download failed: Request status code: 404"},
      {"the service's own 404", nullptr, "/releases/other.zip",
       "Download failed: Request status code: 404"},
      {"500 page",
       {{"status", 500}, {"body", "<html>Oops</html>"}},
       "",
       "Download failed: Request status code: 500"},
      {"206",
       {{"status", 206}, {"body", "part"}, {"contentType", "application/zip"}},
       "",
       "Download failed: Request status code: 206"},
      {"204", {{"status", 204}}, "", "Download failed: Request status code: 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.fault.is_null() ? defaultConfiguration() : withFault("download", c.fault), archive);
    traffic.clear();
    expectFailure(
        [&] {
          download(c.address.empty() ? service->archiveAddress() : service->origin() + c.address);
        },
        c.message);
    EXPECT_FALSE(platform.exists(path));
    // A status is the server's answer, not a break: asked once, never again.
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(traffic.requests.size(), 1u);
    EXPECT_TRUE(traffic.retries.empty());
  }
}

TEST_F(PackageDownloadTest, RedirectChainEndingIn200Succeeds) {
  start(withFault("download", {{"redirects", 3}}), archive);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["query"], "");
  EXPECT_EQ(requests[3]["query"], "hop=3");
}

TEST_F(PackageDownloadTest, RedirectLoopEnds) {
  start(withFault("download", {{"redirectLoop", true}}), archive);
  expectFailure([&] { download(service->archiveAddress()); },
                "Download failed: Request failed: Maximum (30) redirects followed");
  EXPECT_EQ(service->requests().size(), 31u);
}

TEST_F(PackageDownloadTest, ArchiveWithoutLengthDownloadsCompletely) {
  start(withFault("download", {{"chunked", true}, {"chunkBytes", 10000}}), archive);
  client.setProgressHook(&recordProgress, &progress);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  ASSERT_FALSE(progress.calls.empty());
  for (const auto& call : progress.calls) EXPECT_EQ(call.first, 0);
  EXPECT_EQ(progress.calls.back().second, static_cast<std::int64_t>(archive.size()));
}

TEST_F(PackageDownloadTest, SlowArchiveIsReportedPieceByPiece) {
  start(withFault("download", {{"slowMs", 20}, {"chunkBytes", 64 * 1024}}), archive);
  client.setProgressHook(&recordProgress, &progress);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  std::set<std::int64_t> seen;
  for (const auto& call : progress.calls) seen.insert(call.second);
  // Nothing yet, some of the pieces, and everything.
  EXPECT_GE(seen.size(), 3u);
  EXPECT_EQ(*seen.rbegin(), static_cast<std::int64_t>(archive.size()));
}

TEST_F(PackageDownloadTest, PlainHttpIsRefused) {
  start(withFault("download", {{"redirectTo", "http://{host}/releases/veltra.zip"}}), archive);
  const char* refused =
      "Download failed: Request failed: Protocol \"http\" not supported or disabled in libcurl";
  // An http address: nothing is sent at all.
  expectFailure(
      [&] {
        download("http://127.0.0.1:" + std::to_string(service->port()) + "/releases/veltra.zip");
      },
      refused);
  EXPECT_TRUE(service->requests().empty());
  // A redirect from https to http is not followed.
  expectFailure([&] { download(service->archiveAddress()); }, refused);
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_FALSE(platform.exists(path));
}

TEST_F(PackageDownloadTest, StaleFileOfOursIsReplaced) {
  start(defaultConfiguration(), archive);
  writeFile(path, archiveOf(archive.size() * 2));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  EXPECT_EQ(permissions(path), 0600u);
}

TEST_F(PackageDownloadTest, WhatIsNotOurOwnFileIsRefusedBeforeAnyRequest) {
  start(defaultConfiguration(), archive);
  const std::string refused = "Download failed: Refusing to replace what is not our own file: ";
  const struct {
    const char* what;
    void (*plant)(const TempDir& dir, const std::string& path);
  } cases[] = {
      {"link to a file",
       [](const TempDir& dir, const std::string& path) {
         writeFile(dir / "precious", "keep me");
         ASSERT_EQ(symlink((dir / "precious").c_str(), path.c_str()), 0);
       }},
      {"dangling link",
       [](const TempDir& dir, const std::string& path) {
         ASSERT_EQ(symlink((dir / "created-by-nobody").c_str(), path.c_str()), 0);
       }},
      {"directory",
       [](const TempDir&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir planted;
    const std::string target = planted / "veltra-1.2.3.zip";
    c.plant(planted, target);
    expectFailure([&] { downloadPackage(client, platform, service->archiveAddress(), target, ""); },
                  refused + target);
    EXPECT_TRUE(platform.exists(target));
    EXPECT_FALSE(platform.isRegularFile(target));
  }
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PackageDownloadTest, LinkTargetIsNeitherWrittenNorCreated) {
  start(defaultConfiguration(), archive);
  writeFile(dir / "precious", "keep me");
  ASSERT_EQ(symlink((dir / "precious").c_str(), path.c_str()), 0);
  const std::string dangling = dir / "veltra-2.zip";
  ASSERT_EQ(symlink((dir / "nothing").c_str(), dangling.c_str()), 0);
  EXPECT_THROW(download(service->archiveAddress()), std::runtime_error);
  EXPECT_THROW(downloadPackage(client, platform, service->archiveAddress(), dangling, ""),
               std::runtime_error);
  EXPECT_EQ(readFile(dir / "precious"), "keep me");
  EXPECT_FALSE(platform.exists(dir / "nothing"));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PackageDownloadTest, AnotherUsersFileIsLeftUntouched) {
  start(defaultConfiguration(), archive);
  writeFile(path, "someone else's");
  if (chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file away here";
  expectFailure([&] { download(service->archiveAddress()); },
                "Download failed: Refusing to replace what is not our own file: " + path);
  EXPECT_EQ(readFile(path), "someone else's");
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PackageDownloadTest, FileThatCannotBeCreatedFailsBeforeAnyRequest) {
  start(defaultConfiguration(), archive);
  const std::string missing = dir / "no-such-folder/veltra-1.2.3.zip";
  expectFailure(
      [&] { downloadPackage(client, platform, service->archiveAddress(), missing, ""); },
      "Download failed: Failed to create file: " + missing + ": No such file or directory");
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PackageDownloadTest, CutConnectionFailsWithTheLibraryDetail) {
  TransferLimits limits = shortLimits();
  limits.downloadPatience = std::chrono::seconds(1);
  client.useLimitsForTesting(limits);
  start(withFault("download", {{"cut", true}}), archive);
  const size_t sent = archive.size() / 2;
  expectFailure([&] { download(service->archiveAddress()); },
                "Download failed: Request failed: transfer closed with " +
                    std::to_string(archive.size() - sent) + " bytes remaining to read");
  // Every retry asked for the rest and was cut again; nothing is left behind.
  const auto requests = service->requests();
  ASSERT_GE(requests.size(), 4u);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i]["range"], rangeFrom(sent));
  EXPECT_FALSE(platform.exists(path));
}

TEST_F(PackageDownloadTest, HookRaisingAbortedEndsAStalledDownload) {
  start(withFault("download", {{"stall", true}}), archive);
  progress.stallsAt = static_cast<std::int64_t>(archive.size() / 2);
  client.setProgressHook(&abortWhenStalled, &progress);
  expectFailure([&] { download(service->archiveAddress()); }, "Download failed: Aborted");
  EXPECT_EQ(progress.calls.back().second, progress.stallsAt);
  // A quit is not a break: no second request, and the partial file is gone.
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_FALSE(platform.exists(path));
}

// Downloads into a 32k tmpfs at `folder`, in a child with a private mount
// namespace, and expects `message`.
#define EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(folder, body, message)                        \
  do {                                                                                       \
    ASSERT_EQ(mkdir((folder).c_str(), 0755), 0);                                             \
    EXPECT_FAILURE_IN_PRIVATE_MOUNTS([&] { mountTmpfs(folder, "size=32k"); }, [&] { body; }, \
                                     message);                                               \
  } while (false)

// Without a length in the answer, the free space cannot be looked at first:
// the disk fills during the transfer, and the failure says so.
TEST_F(PackageDownloadTest, WriteFailureDuringTheTransferFailsTheDownload) {
  start(withFault("download", {{"chunked", true}}), archive);
  const std::string small = dir / "small";
  EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(
      small, downloadPackage(client, platform, service->archiveAddress(), small + "/a.zip", ""),
      "Download failed: Failed to write file: " + small +
          "/a.zip: No space left on device (the disk is full)");
}

TEST_F(PackageDownloadTest, FailureToWriteOutTheLastBytesFailsTheDownload) {
  // Small enough to stay buffered until the file is closed.
  start(withFault("download", {{"chunked", true}}), archiveOf(48 * 1024));
  const std::string small = dir / "small";
  EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(
      small, downloadPackage(client, platform, service->archiveAddress(), small + "/a.zip", ""),
      "Download failed: Failed to write file: " + small +
          "/a.zip: No space left on device (the disk is full)");
}

// With a length, a volume that cannot hold the archive fails the download
// before its first byte is written; nothing is tried again, and nothing is
// left behind. The tmpfs holds 32 KiB, of which a file of 12 KiB is taken.
TEST_F(PackageDownloadTest, AVolumeTooSmallForTheArchiveFailsAtOnce) {
  const std::string small = dir / "small";
  start(defaultConfiguration(), archive);
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EXIT(
      {
        if (!enterPrivateMountNamespace()) _exit(2);
        mountTmpfs(small, "size=32k");
        writeFile(small + "/taken", std::string(12 * 1024, 'x'));
        const std::string failure = failureOf([&] {
          downloadPackage(client, platform, service->archiveAddress(), small + "/a.zip", "");
        });
        fprintf(stderr, "%s", failure.c_str());
        DIR* folder = opendir(small.c_str());
        int entries = 0;
        while (const dirent* entry = readdir(folder)) entries += entry->d_name[0] != '.';
        closedir(folder);
        _exit(entries == 1 && service->requests().size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      exactRegex("Download failed: The disk is full: the download needs " +
                 formatSize(static_cast<std::int64_t>(archive.size())) + " of space in " + small +
                 ", and 20.5 KB are free"));
}

// A stream that unpacks nothing, into a folder of the test's choosing.
struct UnpackingInto final : ArchiveStream {
  explicit UnpackingInto(std::string into) : into(std::move(into)) {}
  void append(const char*, std::size_t) noexcept override {}
  void startAgain() noexcept override {}
  const std::string& folder() const noexcept override { return into; }
  std::string into;
};

// The release unpacked while it downloads takes room as well, at least the
// archive's size again: where it goes (/Applications) is looked at before
// the first byte too, on a volume of its own or on the temporary folder's,
// which must then hold both. Each fails at once, before any byte is
// written.
TEST_F(PackageDownloadTest, AVolumeTooSmallForTheReleaseFailsAtOnce) {
  start(defaultConfiguration(), archive);
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const std::int64_t size = static_cast<std::int64_t>(archive.size());
  const std::string small = dir / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  const struct {
    const char* what;
    std::string archiveFolder;  // where the archive goes
    std::int64_t room;          // the small volume's size
    std::string expected;       // after "Download failed: The disk is full: "
  } rows[] = {
      // /tmp has room; the bundle's volume has not, for half the archive.
      {"the release's own volume", dir.path(), size / 2,
       "the release needs " + formatSize(size) + " of space in " + small + ", and "},
      // One volume for both, with room for the archive alone.
      {"one volume for both", small, size * 3 / 2,
       "the download and the release need " + formatSize(2 * size) + " of space in " + small +
           " and " + small + ", and "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          if (!enterPrivateMountNamespace()) _exit(2);
          // Room for the archive and a little more, never for twice it.
          mountTmpfs(small, "size=" + std::to_string(row.room / 1024 + 4) + "k");
          const std::string release = small + "/.Veltra.app.new";
          if (mkdir(release.c_str(), 0755) != 0) _exit(3);
          struct statvfs volume;
          if (statvfs(small.c_str(), &volume) != 0) _exit(4);
          UnpackingInto stream(release);
          const std::size_t asked = service->requests().size();
          const std::string archivePath = row.archiveFolder + "/a.zip";
          const std::string failure = failureOf([&] {
            downloadPackage(client, platform, service->archiveAddress(), archivePath, "", nullptr,
                            &stream);
          });
          fprintf(stderr, "%s", failure.c_str());
          const std::string expected =
              "Download failed: The disk is full: " + row.expected +
              formatSize(static_cast<std::int64_t>(volume.f_bavail * volume.f_frsize)) +
              " are free";
          const bool nothingLeft = !platform.exists(archivePath) && platform.exists(release);
          _exit(failure == expected && nothingLeft && service->requests().size() == asked + 1 ? 0
                                                                                              : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// --- a real network: breaks, retries, resumed downloads and the checksum ---

std::string cutText(size_t remaining) {
  return "Request failed: transfer closed with " + std::to_string(remaining) +
         " bytes remaining to read";
}

TEST_F(PackageDownloadTest, CutsAt50And80PercentAreResumedWithRanges) {
  start(withFault("download", {{"cutAt", {0.5, 0.8}}}), archive);
  // As the installer does it: the address and the digest from the service.
  const VersionInfo info = getVersionInfo(client, "stable", "1.2.3");
  ASSERT_EQ(info.sha256, sha256sumOf(dir, archive));
  client.setProgressHook(&recordProgress, &progress);
  downloadPackage(client, platform, info.url, path, info.sha256);
  EXPECT_TRUE(readFile(path) == archive);
  EXPECT_EQ(permissions(path), 0600u);

  const size_t half = archive.size() / 2;
  const auto fourFifths = static_cast<size_t>(static_cast<double>(archive.size()) * 0.8);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[1].contains("range"));
  EXPECT_EQ(requests[2]["range"], rangeFrom(half));
  EXPECT_EQ(requests[3]["range"], rangeFrom(fourFifths));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["path"], "/releases/veltra.zip");
    EXPECT_EQ(requests[i]["userAgent"], expectedUserAgent());
  }

  ASSERT_EQ(traffic.retries.size(), 2u);
  EXPECT_EQ(traffic.retries[0].attempt, 2);
  EXPECT_EQ(traffic.retries[0].reason, cutText(archive.size() - half));
  EXPECT_EQ(traffic.retries[0].resumeFrom, static_cast<std::int64_t>(half));
  EXPECT_EQ(traffic.retries[1].attempt, 3);
  EXPECT_EQ(traffic.retries[1].reason, cutText(archive.size() - fourFifths));
  EXPECT_EQ(traffic.retries[1].resumeFrom, static_cast<std::int64_t>(fourFifths));
  ASSERT_EQ(traffic.requests.size(), 4u);
  EXPECT_EQ(traffic.requests[3].status, 206);
  EXPECT_EQ(traffic.requests[3].rangeFrom, static_cast<std::int64_t>(fourFifths));
  EXPECT_EQ(traffic.requests[3].bytes, static_cast<std::int64_t>(archive.size() - fourFifths));
  EXPECT_EQ(traffic.requests[3].failure, "");

  expectWholeFileProgress(progress, static_cast<std::int64_t>(archive.size()));
}

TEST_F(PackageDownloadTest, ServerWithoutRangesIsAskedForTheWholeArchiveAgain) {
  start(withFault("download", {{"noRanges", true}, {"cutAt", {0.8, 0.5}}}), archive);
  client.setProgressHook(&recordProgress, &progress);
  download(service->archiveAddress(), sha256sumOf(dir, archive));
  EXPECT_TRUE(readFile(path) == archive);

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_FALSE(request.contains("range"));
  ASSERT_EQ(traffic.retries.size(), 2u);
  for (const auto& retry : traffic.retries) EXPECT_EQ(retry.resumeFrom, 0);
  // The second try got less far than the first: the bar waited for it.
  expectWholeFileProgress(progress, static_cast<std::int64_t>(archive.size()));
}

TEST_F(PackageDownloadTest, RangeAnswerThatDoesNotContinueTheFileStartsItAgain) {
  const size_t half = archive.size() / 2;
  const struct {
    const char* what;
    const char* rangeAnswer;
    std::vector<bool> ranged;  // per request to the archive: a Range header?
  } cases[] = {
      // The 200 that answers the Range request is the whole archive: kept.
      {"200 with the whole archive", "whole", {false, true}},
      // A 206 from elsewhere is stopped, and the whole archive asked for at
      // once, without ranges and without another wait.
      {"206 from 1000 bytes earlier", "earlier", {false, true, false}},
      // So is the rest of a file whose length is not the first answer's.
      {"206 naming another total", "otherTotal", {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(withFault("download", {{"rangeAnswer", c.rangeAnswer}, {"cutAt", {0.5}}}), archive);
    traffic.clear();
    progress = Progress();
    client.setProgressHook(&recordProgress, &progress);
    download(service->archiveAddress(), sha256sumOf(dir, archive));
    EXPECT_TRUE(readFile(path) == archive);

    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), c.ranged.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].contains("range"), c.ranged[i]) << "request " << i;
      if (c.ranged[i]) {
        EXPECT_EQ(requests[i]["range"], rangeFrom(half));
      }
    }
    ASSERT_EQ(traffic.retries.size(), 1u);
    expectWholeFileProgress(progress, static_cast<std::int64_t>(archive.size()));
  }
}

// The ETag the local service gives an archive: a quoted digest of its bytes.
std::string etagOf(const TempDir& dir, const std::string& bytes) {
  return "\"" + sha256sumOf(dir, bytes).substr(0, 32) + "\"";
}

// A break is resumed only with If-Range naming the file begun, by its strong
// ETag, or by its Last-Modified when it has no ETag; an answer that names it
// by neither (a weak ETag cannot, nor can a date beside one) makes the
// download start again.
TEST_F(PackageDownloadTest, ABreakIsResumedOnlyForTheFileTheFirstAnswerNamed) {
  const std::string modified = "Tue, 15 Dec 2026 08:00:00 GMT";
  const struct {
    const char* what;
    nlohmann::json validators;
    std::string ifRange;  // "" for no range at all
  } cases[] = {
      {"strong ETag and Last-Modified", {}, etagOf(dir, archive)},
      {"weak ETag and Last-Modified", {{"etag", "weak"}}, ""},
      {"Last-Modified alone", {{"etag", "none"}}, modified},
      // A blank header names nothing: its line's end is no validator.
      {"blank ETag and Last-Modified", {{"etag", "blank"}}, modified},
      {"weak ETag alone", {{"etag", "weak"}, {"lastModified", false}}, ""},
      {"neither", {{"etag", "none"}, {"lastModified", false}}, ""},
  };
  const size_t half = archive.size() / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json fault = c.validators.is_object() ? c.validators : nlohmann::json::object();
    fault["cutAt"] = {0.5};
    start(withFault("download", fault), archive);
    traffic.clear();
    download(service->archiveAddress(), sha256sumOf(dir, archive));
    EXPECT_TRUE(readFile(path) == archive);

    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].contains("range") || requests[0].contains("ifRange"));
    if (c.ifRange.empty()) {
      EXPECT_FALSE(requests[1].contains("range") || requests[1].contains("ifRange"));
      EXPECT_EQ(traffic.retries.at(0).resumeFrom, 0);
    } else {
      EXPECT_EQ(requests[1]["range"], rangeFrom(half));
      EXPECT_EQ(requests[1]["ifRange"], c.ifRange);
      EXPECT_EQ(traffic.retries.at(0).resumeFrom, static_cast<std::int64_t>(half));
    }
  }
}

// The archive changes on the server between two attempts: the second asks
// for the rest of the file it began, the server answers with the whole new
// one, and the download is that file alone, never half of each. With the
// old file's checksum the new one then fails to match.
TEST_F(PackageDownloadTest, AFileThatChangesBetweenTwoAttemptsIsNeverMixed) {
  std::string changed = archive;
  for (char& byte : changed) byte = static_cast<char>(~byte);
  start(withFault("download", {{"cutAt", {0.5}}, {"changeAfter", 1}}), archive);

  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == changed);
  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["range"], rangeFrom(archive.size() / 2));
  EXPECT_EQ(requests[1]["ifRange"], etagOf(dir, archive));
  ASSERT_EQ(traffic.requests.size(), 2u);
  EXPECT_EQ(traffic.requests[1].status, 200);

  start(withFault("download", {{"cutAt", {0.5}}, {"changeAfter", 1}}), archive);
  expectFailure([&] { download(service->archiveAddress(), sha256sumOf(dir, archive)); },
                "Download failed: Checksum mismatch");
  EXPECT_FALSE(platform.exists(path));
  requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["ifRange"], etagOf(dir, archive));
}

// The connection is cut at the same byte on every try, so no try brings a
// byte more: the waits grow to their longest, and the download gives up once
// nothing has come for the patience (a second here), not much later.
TEST_F(PackageDownloadTest, CutWithoutProgressOnEveryTryGivesUpAfterThePatience) {
  TransferLimits limits = shortLimits();
  limits.downloadPatience = std::chrono::seconds(1);
  client.useLimitsForTesting(limits);
  start(withFault("download", {{"cutAt", std::vector<double>(40, 0.5)}}), archive);
  client.setProgressHook(&recordProgress, &progress);
  expectFailure([&] { download(service->archiveAddress(), sha256sumOf(dir, archive)); },
                "Download failed: " + cutText(archive.size() - archive.size() / 2));
  EXPECT_FALSE(platform.exists(path));

  ASSERT_GE(traffic.retries.size(), 4u);
  ASSERT_EQ(traffic.requests.size(), traffic.retries.size() + 1);
  EXPECT_EQ(service->requests().size(), traffic.requests.size());
  for (size_t i = 0; i < traffic.retries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto wait = std::chrono::milliseconds(i == 0 ? 100 : i == 1 ? 200 : 400);
    EXPECT_EQ(traffic.retries[i].attempt, static_cast<int>(i) + 2);
    EXPECT_EQ(traffic.retries[i].delay, wait);
    EXPECT_EQ(traffic.retries[i].reason, cutText(archive.size() - archive.size() / 2));
    // Really waited, and not much longer.
    EXPECT_GE(traffic.pauseAfter(i), wait);
    EXPECT_LT(traffic.pauseAfter(i), wait + std::chrono::milliseconds(500));
  }
  // The first answer brought the last byte; the last try failed a second or
  // a little more after it.
  const auto idle = traffic.requestEnds.back() - traffic.requestEnds.front();
  EXPECT_GE(idle, std::chrono::seconds(1));
  EXPECT_LT(idle, std::chrono::milliseconds(1000 + 400 + 500));
}

// What the window hears of a download's waits.
struct WatchedNetwork : NetworkWatcher {
  std::vector<std::string> events;
  void networkLost() override { events.push_back("lost"); }
  void networkBack() override { events.push_back("back"); }
};

// The download's host goes away in the middle (the server ends, as on a
// router's restart, and connections to it are refused for a while), then
// comes back: the download waits, says so once, and goes on from where it
// stopped.
TEST_F(PackageDownloadTest, ADownloadWaitsForItsHostToComeBackAndResumes) {
  start(withFault("download", {{"slowMs", 20}, {"chunkBytes", 8 * 1024}}), archive);
  struct Outage {
    LocalLaunchService* service = nullptr;
    std::int64_t at = 0;
    std::thread comeback;
  } outage{service.get(), static_cast<std::int64_t>(archive.size() / 3), {}};
  client.setProgressHook(
      [](void* data, std::int64_t, std::int64_t downloaded, std::int64_t, std::int64_t) {
        auto* state = static_cast<Outage*>(data);
        if (state->service != nullptr && downloaded >= state->at) {
          state->service->stop();
          state->comeback = std::thread([service = state->service] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            service->restart();
          });
          state->service = nullptr;
        }
        return 0;
      },
      &outage);
  WatchedNetwork watcher;
  downloadPackage(client, platform, service->archiveAddress(), path, sha256sumOf(dir, archive),
                  &watcher);
  outage.comeback.join();
  EXPECT_TRUE(readFile(path) == archive);
  EXPECT_EQ(watcher.events, (std::vector<std::string>{"lost", "back"}));

  // The break, then refused connections while the host was away, then the
  // rest of the file.
  ASSERT_GE(traffic.retries.size(), 2u);
  const std::string refused =
      "Request failed: Failed to connect to 127.0.0.1 port " + std::to_string(service->port());
  EXPECT_EQ(traffic.retries.back().reason.compare(0, refused.size(), refused), 0)
      << traffic.retries.back().reason;
  const std::int64_t kept = traffic.retries.back().resumeFrom;
  EXPECT_GE(kept, static_cast<std::int64_t>(archive.size() / 3));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["range"], rangeFrom(static_cast<size_t>(kept)));
  EXPECT_EQ(traffic.requests.back().status, 206);
}

// A laptop that sleeps through the download, as often as it likes: the
// process is stopped for longer than the patience while the server's
// connection goes, and the server is back a moment after it runs again.
// The download resumes with a range and completes every time: the time the
// process did not run is no time the network failed to answer.
TEST_F(PackageDownloadTest, ADownloadThatSleptThroughItsPatienceResumesOnWaking) {
  start(withFault("download", {{"slowMs", 20}, {"chunkBytes", 8 * 1024}}), archive);
  TransferLimits limits = shortLimits();
  limits.downloadPatience = std::chrono::seconds(1);
  limits.longestLook = std::chrono::milliseconds(500);
  client.useLimitsForTesting(limits);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    platform.removeFile(path);
    const std::size_t asked = service->requests().size();
    ChildProcess child([&](int fd) {
      downloadPackage(client, platform, service->archiveAddress(), path, "");
      writeAll(fd, readFile(path) == archive ? "whole" : "not the archive");
    });
    // Asleep once a third has come.
    for (int wait = 0; wait < 1000; ++wait) {
      struct stat info {};
      if (stat(path.c_str(), &info) == 0 &&
          info.st_size >= static_cast<off_t>(archive.size() / 3)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleepThroughOutage(child, *service);
    ASSERT_TRUE(child.waitFor(std::chrono::seconds(30)));
    EXPECT_EQ(child.result().status, 0);
    EXPECT_EQ(child.result().out, "whole");
    const auto requests = service->requests();
    ASSERT_GE(requests.size(), asked + 2);
    EXPECT_EQ(requests[asked].value("range", ""), "");
    const std::string resumed = requests.back().value("range", "");
    EXPECT_EQ(resumed.rfind("bytes=", 0), 0u) << resumed;
    EXPECT_NE(resumed, rangeFrom(0));
  }
}

// A server that honours Range but ignores If-Range answers with the rest of
// whatever file it has now. Its answer's own validator shows that it is
// another file: the download starts again rather than splice the two.
TEST_F(PackageDownloadTest, ARangeOfAnotherFileIsNeverSplicedOn) {
  std::string changed = archive;
  for (char& byte : changed) byte = static_cast<char>(~byte);
  const struct {
    const char* what;
    nlohmann::json validators;
  } cases[] = {
      {"named by its ETag", nlohmann::json::object()},
      {"named by its Last-Modified", {{"etag", "none"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json fault = c.validators;
    fault["cutAt"] = {0.5};
    fault["changeAfter"] = 1;
    fault["ignoreIfRange"] = true;
    start(withFault("download", fault), archive);
    traffic.clear();
    download(service->archiveAddress());
    EXPECT_TRUE(readFile(path) == changed);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["range"], rangeFrom(archive.size() / 2));
    EXPECT_FALSE(requests[2].contains("range"));
  }
}

TEST_F(PackageDownloadTest, StalledDownloadBreaksAfterTheStallTimeAndIsResumed) {
  start(withFault("download", {{"stallAt", {0.5}}}), archive);
  download(service->archiveAddress(), sha256sumOf(dir, archive));
  EXPECT_TRUE(readFile(path) == archive);

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["range"], rangeFrom(archive.size() / 2));
  ASSERT_EQ(traffic.retries.size(), 1u);
  EXPECT_EQ(traffic.retries[0].reason,
            "Request failed: Operation too slow. Less than 1 bytes/sec transferred the last 1 "
            "seconds");
  // The library averages the speed over a few seconds: the stall is noticed
  // between the stall time and about five seconds later.
  EXPECT_GE(traffic.requests[0].duration, std::chrono::seconds(1));
  EXPECT_LT(traffic.requests[0].duration, std::chrono::seconds(10));
}

TEST_F(PackageDownloadTest, ChecksumIsComparedBeforeTheArchiveIsHandedOn) {
  const std::string right = sha256sumOf(dir, archive);
  std::string upper = right;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string wrong = right;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string sha256;
    const char* message;  // "" for success
  } cases[] = {
      {"right", right, ""},
      {"right, in capitals", upper, ""},
      {"none given", "", ""},
      {"one digit off", wrong, "Download failed: Checksum mismatch"},
      {"the digest of nothing", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "Download failed: Checksum mismatch"},
  };
  start(defaultConfiguration(), archive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.message == '\0') {
      download(service->archiveAddress(), c.sha256);
      EXPECT_TRUE(readFile(path) == archive);
    } else {
      expectFailure([&] { download(service->archiveAddress(), c.sha256); }, c.message);
      EXPECT_FALSE(platform.exists(path));
    }
  }
}

TEST_F(PackageDownloadTest, CertificateFailureIsNotTriedAgain) {
  start(defaultConfiguration(), archive);
  client.setBaseAddress(service->baseAddress());
  client.trustForTesting("");
  expectFailure(
      [&] { download(service->archiveAddress()); },
      "Download failed: Request failed: SSL certificate problem: unable to get local issuer "
      "certificate");
  EXPECT_EQ(traffic.requests.size(), 1u);
  EXPECT_TRUE(traffic.retries.empty());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_FALSE(platform.exists(path));
}

// Raises "Aborted" as soon as it is called during a wait between tries, and
// notes when its calls came.
struct QuitWhileWaiting {
  Traffic* traffic = nullptr;
  std::vector<std::chrono::steady_clock::time_point> callsWhileWaiting;
  bool quit = false;  // raise at the next call during the wait
  std::chrono::steady_clock::time_point raised;
};

int quitWhileWaiting(void* data, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  auto* state = static_cast<QuitWhileWaiting*>(data);
  if (state->traffic->retries.empty()) return 0;
  state->callsWhileWaiting.push_back(std::chrono::steady_clock::now());
  if (state->quit) {
    state->raised = std::chrono::steady_clock::now();
    throw std::runtime_error("Aborted");
  }
  return 0;
}

// How late a 50 ms slice of a retry's wait may come on a loaded machine.
constexpr auto kLoadedSlice = std::chrono::milliseconds(250);

TEST_F(PackageDownloadTest, WaitBetweenTriesKeepsCallingTheHookAndEndsOnAQuit) {
  TransferLimits limits = shortLimits();
  limits.firstRetryDelay = std::chrono::milliseconds(1000);
  limits.longestRetryDelay = std::chrono::milliseconds(1000);
  client.useLimitsForTesting(limits);
  start(withFault("download", {{"cutAt", {0.5}}}), archive);

  // Without a quit: the hook is called all through the wait, every 50 ms,
  // with the numbers where the break left them. The bound leaves room for a
  // loaded machine, and is still far below the one-second wait.
  QuitWhileWaiting watching;
  watching.traffic = &traffic;
  client.setProgressHook(&quitWhileWaiting, &watching);
  download(service->archiveAddress());
  ASSERT_EQ(traffic.requests.size(), 2u);
  const auto waitStart = traffic.requestEnds[0];
  const auto waitEnd = traffic.requestEnds[1] - traffic.requests[1].duration;
  std::vector<std::chrono::steady_clock::time_point> during;
  for (const auto at : watching.callsWhileWaiting) {
    if (at <= waitEnd) during.push_back(at);
  }
  ASSERT_GE(during.size(), 10u);
  EXPECT_LT(during.front() - waitStart, kLoadedSlice);
  for (size_t i = 1; i < during.size(); ++i) {
    EXPECT_LE(during[i] - during[i - 1], kLoadedSlice) << "call " << i;
  }

  // With a quit: it ends the wait at once, and no further request is made.
  QuitWhileWaiting stopDuringWait;
  start(withFault("download", {{"cutAt", {0.5}}}), archive);
  traffic.clear();
  QuitWhileWaiting quitting;
  quitting.traffic = &traffic;
  quitting.quit = true;
  client.setProgressHook(&quitWhileWaiting, &quitting);
  expectFailure([&] { download(service->archiveAddress()); }, "Download failed: Aborted");
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_LT(ended - quitting.raised, kLoadedSlice);
  EXPECT_LT(ended - traffic.requestEnds[0], std::chrono::milliseconds(500));
  EXPECT_FALSE(platform.exists(path));

  // A hook that answers "stop" ends the wait as it would end the transfer.
  start(withFault("download", {{"cutAt", {0.5}}}), archive);
  traffic.clear();
  stopDuringWait.traffic = &traffic;
  client.setProgressHook(
      [](void* data, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
        return static_cast<QuitWhileWaiting*>(data)->traffic->retries.empty() ? 0 : 1;
      },
      &stopDuringWait);
  expectFailure([&] { download(service->archiveAddress()); },
                "Download failed: Request failed: Callback aborted");
  EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(PackageDownloadTest, DownloadIsNotBoundByTheTimeLimitOfAnswers) {
  // Slower than the time allowed for a JSON answer, but always moving.
  TransferLimits limits = shortLimits();
  limits.textTimeout = std::chrono::milliseconds(300);
  client.useLimitsForTesting(limits);
  start(withFault("download", {{"slowMs", 40}, {"chunkBytes", 16 * 1024}}), archive);
  download(service->archiveAddress());
  EXPECT_TRUE(readFile(path) == archive);
  ASSERT_EQ(traffic.requests.size(), 1u);
  EXPECT_GT(traffic.requests[0].duration, std::chrono::milliseconds(300));
}

}  // namespace

}  // namespace veltra
