#include "service/package_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "install/platform.h"
#include "tests/service/service_test.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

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

mode_t permissions(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PackageDownloadTest : public ServiceTest {
 protected:
  void download(const std::string& address) { downloadPackage(client, platform, address, path); }

  Platform platform;
  TempDir dir;
  const std::string path = dir / "veltra-1.2.3.zip";
  const std::string archive = archiveOf(300 * 1024 + 17);
  Progress progress;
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
  EXPECT_EQ(requests[0]["accept"], "application/json");
}

TEST_F(PackageDownloadTest, StatusOtherThan200FailsAndLeavesTheBodyInTheFile) {
  const struct {
    const char* what;
    nlohmann::json fault;
    std::string address;  // "" for the archive's address
    const char* message;
    std::string body;  // left in the file
  } cases[] = {
      {"404 page",
       {{"status", 404}, {"body", "<html>Gone</html>"}},
       "",
       "Download failed: Request status code: 404",
       "<html>Gone</html>"},
      {"the service's own 404", nullptr, "/releases/other.zip",
       "Download failed: Request status code: 404",
       "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"},
      {"206",
       {{"status", 206}, {"body", "part"}, {"contentType", "application/zip"}},
       "",
       "Download failed: Request status code: 206",
       "part"},
      {"204", {{"status", 204}}, "", "Download failed: Request status code: 204", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.fault.is_null() ? defaultConfiguration() : withFault("download", c.fault), archive);
    expectFailure(
        [&] {
          download(c.address.empty() ? service->archiveAddress() : service->origin() + c.address);
        },
        c.message);
    EXPECT_EQ(readFile(path), c.body);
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
  EXPECT_EQ(readFile(path), "");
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
    expectFailure([&] { downloadPackage(client, platform, service->archiveAddress(), target); },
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
  EXPECT_THROW(downloadPackage(client, platform, service->archiveAddress(), dangling),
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
  expectFailure([&] { downloadPackage(client, platform, service->archiveAddress(), missing); },
                "Download failed: Failed to create file: " + missing);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(PackageDownloadTest, CutConnectionFailsWithTheLibraryDetail) {
  start(withFault("download", {{"cut", true}}), archive);
  const size_t sent = archive.size() / 2;
  expectFailure([&] { download(service->archiveAddress()); },
                "Download failed: Request failed: transfer closed with " +
                    std::to_string(archive.size() - sent) + " bytes remaining to read");
  // What arrived stays; nothing here deletes it.
  EXPECT_TRUE(readFile(path) == archive.substr(0, sent));
}

TEST_F(PackageDownloadTest, HookRaisingAbortedEndsAStalledDownload) {
  start(withFault("download", {{"stall", true}}), archive);
  progress.stallsAt = static_cast<std::int64_t>(archive.size() / 2);
  client.setProgressHook(&abortWhenStalled, &progress);
  expectFailure([&] { download(service->archiveAddress()); }, "Download failed: Aborted");
  EXPECT_EQ(progress.calls.back().second, progress.stallsAt);
  EXPECT_TRUE(readFile(path) == archive.substr(0, archive.size() / 2));
}

// Downloads into a 32k tmpfs at `folder`, in a child with a private mount
// namespace, and expects `message`.
#define EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(folder, body, message)                        \
  do {                                                                                       \
    ASSERT_EQ(mkdir((folder).c_str(), 0755), 0);                                             \
    EXPECT_FAILURE_IN_PRIVATE_MOUNTS([&] { mountTmpfs(folder, "size=32k"); }, [&] { body; }, \
                                     message);                                               \
  } while (false)

TEST_F(PackageDownloadTest, WriteFailureDuringTheTransferFailsTheDownload) {
  start(defaultConfiguration(), archive);
  const std::string small = dir / "small";
  EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(
      small, downloadPackage(client, platform, service->archiveAddress(), small + "/a.zip"),
      "Download failed: Failed to write file: " + small + "/a.zip");
}

TEST_F(PackageDownloadTest, FailureToWriteOutTheLastBytesFailsTheDownload) {
  // Small enough to stay buffered until the file is closed.
  start(defaultConfiguration(), archiveOf(48 * 1024));
  const std::string small = dir / "small";
  EXPECT_DOWNLOAD_FAILURE_ON_SMALL_TMPFS(
      small, downloadPackage(client, platform, service->archiveAddress(), small + "/a.zip"),
      "Download failed: Failed to write file: " + small + "/a.zip");
}

}  // namespace
