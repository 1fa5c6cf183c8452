#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/installation/installation_target.h"
#include "app/installation/release_source.h"
#include "app/window/status_model.h"
#include "base/cancellation.h"
#include "base/thread_checker.h"

namespace veltra {

class InstallerLog;
class SignatureCheck;

// The installation itself, from the predecessor's removal to the removal of
// what it replaced: registration, version, messages, the download with the
// unpacking that follows it as the bytes arrive, the unpacked release's
// code signature, the new configuration, the swaps, the product's launch and
// the volume's detach, and only then the removal of the old bundle and
// configuration, which also follows a launch or a detach that failed. It reaches the world only
// through its two doors: the release source (the launch service and the archive) and the install
// target (the machine). It reports into the status model, heeds the quit
// flag, and its outcome is what run() throws.
//
// A quit is heard in every request, in the download and in the extraction,
// and before the running copies are ended and before the swap; the step
// then fails with "Aborted" (or with its own prefix before it, as the
// download and the extraction put theirs). Once the new bundle has taken
// the old one's place, the installation finishes regardless.
//
// Thread: the one that makes it, runs it and destroys it, asserted.
class InstallationSequence {
 public:
  // The unpacked release must pass `signatures` before it replaces
  // anything.
  InstallationSequence(ReleaseSource& source, InstallationTarget& target,
                       const SignatureCheck& signatures, InstallerLog& log, StatusModel& status,
                       Cancellation& quit);
  ~InstallationSequence();
  InstallationSequence(const InstallationSequence&) = delete;
  InstallationSequence& operator=(const InstallationSequence&) = delete;

  // The whole installation; `configured` says whether a launch.json was
  // there, for the log. Throws the failure of the step that failed.
  void run(bool configured);

 private:
  // The steps, in their order.
  void removePredecessor();
  AgentRegistration registerThisMachine();
  VersionInfo releaseToInstall(const AgentRegistration& registration);
  std::string archivePath(const AgentRegistration& registration) const;
  std::vector<std::string> launchMessages();
  void download(const VersionInfo& release, const std::string& archivePath);
  void unpack(const std::string& archivePath);
  // The unpacked release's code signature, then the release on the disk.
  void checkRelease();
  void writeConfiguration(const AgentRegistration& registration, const VersionInfo& release);
  void replaceBundle();
  void replaceConfiguration();
  // Runs whatever the steps after the swap came to.
  void removeReplaced();

  // Removes what this run wrote at a swap name, after a failure; a
  // failure to do so is logged. Never throws.
  void discard(const std::string& path) noexcept;
  // Throws "Aborted" once a quit was requested, until the swap: from then on
  // the installation finishes whatever comes.
  void throwIfQuit() const;
  // Runs a step whose failure the installation goes on after: the failure
  // is logged under `prefix`, unless a quit was requested, which ends the
  // installation with "Aborted" instead.
  template <class Step>
  void tolerate(const char* prefix, Step step);
  // Runs a request that the installation needs: a failure that a quit
  // caused ends it as "Aborted".
  template <class Request>
  auto request(Request request) -> decltype(request());

  ThreadChecker thread_;
  ReleaseSource& source_;
  InstallationTarget& target_;
  const Locations& locations_;
  const SignatureCheck& signatures_;
  InstallerLog& log_;
  StatusModel& status_;
  Cancellation& quit_;
  // Whether the new bundle has taken the old one's place.
  bool swapped_ = false;
};

}  // namespace veltra
