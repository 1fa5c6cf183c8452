#pragma once

#include <atomic>
#include <cstdint>

#include "app/release_source.h"
#include "app/status_model.h"

namespace veltra {

// Throws "Aborted" once `quit` is raised.
void throwIfQuit(const std::atomic<bool>& quit);

// How the release source's progress reaches the window: the bar follows the
// download and the unpacking, the status line says when the network is
// gone, and a quit ends the source's work at once with "Aborted".
//
// Thread: the installation's; it only reports into the status model, which
// any thread may use.
class InstallationProgress final : public ReleaseProgress {
 public:
  InstallationProgress(StatusModel& status, const std::atomic<bool>& quit)
      : status_(status), quit_(quit) {}

  void requesting() override;
  void downloading(std::int64_t bytes, std::int64_t total) override;
  void networkLost() override;
  void networkBack() override;
  void unpacking(std::uint64_t entries, std::int64_t totalBytes, std::int64_t bytesDone) override;

 private:
  StatusModel& status_;
  const std::atomic<bool>& quit_;
};

}  // namespace veltra
