#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/agent_registration.h"
#include "service/package_download.h"
#include "service/version_info.h"

namespace veltra {

// What a release source tells the installation while it works. Called on the
// installation's thread, in the middle of the source's own work; never
// throws (a quit reaches the source's work through the Cancellation).
class ReleaseProgress : public NetworkWatcher {
 public:
  // `bytes` of the archive's `total` (0 while unknown) are here.
  virtual void downloading(std::int64_t bytes, std::int64_t total) = 0;
  // `bytesDone` of the `totalBytes` in the release's `entries` entries are
  // unpacked.
  virtual void unpacking(std::uint64_t entries, std::int64_t totalBytes,
                         std::int64_t bytesDone) = 0;

 protected:
  ~ReleaseProgress() = default;
};

// What the release was unpacked from, for the log.
struct Unpacked {
  // Whether the files unpacked while the archive downloaded were kept (or
  // the archive had to be extracted whole at the end).
  bool streamed = false;
  std::uint64_t entries = 0;
  std::int64_t bytes = 0;
};

// Where the installation's release comes from: the launch service's answers
// and the release archive, unpacked while it downloads. One of the
// installation's two doors to the world (the other is InstallationTarget).
//
// Every operation throws a Failure whose text is the one the user reads
// ("Agent registration failed: ...", "Download failed: ...", "Failed to
// unzip: ...", with "Aborted" after the prefix once the quit is raised).
// Thread: the installation's.
class ReleaseSource {
 public:
  virtual ~ReleaseSource() = default;

  // Whether the release comes from the staging launch service.
  virtual bool isStaging() const = 0;

  // Registers this machine as a new agent.
  virtual AgentRegistration registerAgent() = 0;
  // Registers the installed agent `agent` again.
  virtual AgentRegistration reregisterAgent(const std::string& agent) = 0;
  // The release to install for that channel and version.
  virtual VersionInfo versionInfo(const std::string& channel, const std::string& version) = 0;
  // The messages the window shows while it works.
  virtual std::vector<std::string> messages() = 0;
  // Downloads `release` into the file `archive`, and unpacks it into the
  // existing, empty `folder` while it arrives. Returns the bytes
  // downloaded.
  virtual std::int64_t download(const VersionInfo& release, const std::string& archive,
                                const std::string& folder) = 0;
  // Completes the release in the folder that download() unpacked it into,
  // from the whole `archive`, which the central directory has the last word
  // on. The unpacking that download() began has ended when it returns or
  // throws.
  virtual Unpacked unpack(const std::string& archive) = 0;
  // Stops the unpacking that download() began, if it still runs, and waits
  // until nothing writes into its folder any more. Never throws.
  virtual void stopUnpacking() noexcept = 0;
};

}  // namespace veltra
