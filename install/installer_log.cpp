#include "install/installer_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace veltra {

namespace {

std::string utcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[40];
  const size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char millis[24];
  snprintf(millis, sizeof millis, ".%03ldZ", now.tv_nsec / 1000000);
  return std::string(text, length) + millis;
}

// mkdir -p with mode 0700 for what it creates; failures are left to open().
void createFolders(const std::string& path) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

InstallerLog::InstallerLog(std::string path, std::string version)
    : path_(std::move(path)), version_(std::move(version)) {}

std::string InstallerLog::defaultPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "";
  return std::string(home) + "/Library/Logs/Veltra Installer.log";
}

void InstallerLog::open() noexcept {
  opened_ = true;
  if (path_.empty()) return;
  createFolders(path_);
  struct stat info;
  if (lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > kRotateBytes) {
    rename(path_.c_str(), (path_ + ".old").c_str());
  }
  fd_.reset(::open(path_.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  // Only a regular file: never a pipe or device someone put at the name.
  if (fd_ && (fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd_.reset();
}

void InstallerLog::write(const std::string& event) noexcept {
  try {
    const MutexLock lock(mutex_);
    if (!opened_) open();
    if (!fd_) return;
    std::string line = utcNow() + " Veltra Installer " + version_ + ": " + event + "\n";
    for (std::string::size_type i = 0; i + 1 < line.size(); ++i) {
      if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    // One write per line, so lines of concurrent writers never interleave.
    // A short or failed write is dropped: the log must never stop the work.
    ssize_t written;
    do written = ::write(fd_.get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
  } catch (...) {
    // Not fatal: an event that cannot even be formatted is left out.
  }
}

void InstallerLog::tolerated(const std::string& prefix, const std::exception& failure) noexcept {
  try {
    write(prefix + failureTextForLog(failure));
  } catch (...) {
    // Not fatal: the log is only ever a help.
  }
}

void InstallerLog::tolerated(const std::string& prefix, const std::string& detail) noexcept {
  try {
    write(prefix + detail);
  } catch (...) {
    // Not fatal: the log is only ever a help.
  }
}

std::string failureTextForLog(const std::exception& failure) noexcept {
  try {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&failure)) {
      return "parse error " + std::to_string(parse->id) + " at byte " + std::to_string(parse->byte);
    }
    return failure.what();
  } catch (...) {
    // Not fatal: a log line without its text is still a log line.
    return std::string();
  }
}

}  // namespace veltra
