/*
 * Forwards progress reports to the status model and turns a raised quit flag into an exception,
 * which unwinds through the reporting code.
 */
#include "app/installation_progress.h"

#include "base/failure.h"

namespace veltra {

void throwIfQuit(const std::atomic<bool>& quit) {
  if (quit) fail("Aborted");
}

void InstallationProgress::requesting() {
  throwIfQuit(quit_);
}

void InstallationProgress::downloading(std::int64_t bytes, std::int64_t total) {
  // The bar moves before the quit is checked, so the last report is still shown.
  status_.setProgress(bytes, total);
  throwIfQuit(quit_);
}

void InstallationProgress::networkLost() {
  status_.showNotice(U"Waiting for the network...");
}

void InstallationProgress::networkBack() {
  status_.clearNotice();
}

void InstallationProgress::unpacking(std::uint64_t, std::int64_t totalBytes,
                                     std::int64_t bytesDone) {
  status_.setProgress(bytesDone, totalBytes);
  throwIfQuit(quit_);
}

}  // namespace veltra
