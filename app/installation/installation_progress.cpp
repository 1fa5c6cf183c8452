/*
 * Passes each progress callback straight on to the status model and keeps nothing itself.
 */
#include "app/installation/installation_progress.h"

namespace veltra {

void InstallationProgress::downloading(std::int64_t bytes, std::int64_t total) {
  status_.setProgress(bytes, total);
}

void InstallationProgress::networkLost() {
  status_.showNotice(U"Waiting for the network...");
}

void InstallationProgress::networkBack() {
  status_.clearNotice();
}

void InstallationProgress::unpacking(std::uint64_t, std::int64_t totalBytes,
                                     std::int64_t bytesDone) {
  // setProgress() takes the amount done first, so the two byte counts change places.
  status_.setProgress(bytesDone, totalBytes);
}

}  // namespace veltra
