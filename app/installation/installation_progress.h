#pragma once

#include <cstdint>

#include "app/installation/release_source.h"
#include "app/window/status_model.h"

namespace veltra {

// How the release source's progress reaches the window: the bar follows the
// download and the unpacking, and the status line says when the network is
// gone.
//
// Thread: the installation's; it only reports into the status model, which
// any thread may use.
class InstallationProgress final : public ReleaseProgress {
 public:
  explicit InstallationProgress(StatusModel& status) : status_(status) {}

  void downloading(std::int64_t bytes, std::int64_t total) override;
  void networkLost() override;
  void networkBack() override;
  void unpacking(std::uint64_t entries, std::int64_t totalBytes, std::int64_t bytesDone) override;

 private:
  StatusModel& status_;
};

}  // namespace veltra
