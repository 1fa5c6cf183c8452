#include "install/launch_configuration.h"

#include <errno.h>

#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/failure.h"
#include "base/json_depth.h"
#include "base/system_failure.h"
#include "install/platform.h"

namespace veltra {

namespace {

std::string configurationPath(const Platform& platform, const std::string& configDirectory) {
  return configDirectory + platform.pathSeparator() + "launch.json";
}

// `error`: the system's error number, which the stream left in errno.
[[noreturn]] void writeFailed(const std::string& path, int error) {
  failWithReason("Failed to write launch configuration: " + path, error);
}

}  // namespace

bool LaunchConfiguration::exists(const Platform& platform, const std::string& configDirectory) {
  return platform.isRegularFile(configurationPath(platform, configDirectory));
}

void LaunchConfiguration::read(const Platform& platform, const std::string& configDirectory) {
  std::ifstream stream;
  // Only a hard read error raises; a file that cannot be opened reads as
  // empty input and fails in the parser.
  stream.exceptions(std::ios_base::badbit);
  platform.openFile(stream, configurationPath(platform, configDirectory), std::ios_base::in);
  nlohmann::json json = nlohmann::json::parse(stream, jsonDepthLimit(), /*allow_exceptions=*/true,
                                              /*ignore_comments=*/false);
  stream.close();

  id = json["id"].get<std::string>();
  this->platform = json["platform"].get<std::string>();
  channel = json["channel"].get<std::string>();
  version = json["version"].get<std::string>();
  location = json["location"].get<std::string>();
  executable = json["executable"].get<std::string>();
  staging = json.is_object() && json.contains("staging") ? json["staging"].get<bool>() : false;
}

void LaunchConfiguration::write(const Platform& platform,
                                const std::string& configDirectory) const {
  nlohmann::json json = {
      {"id", id},           {"platform", this->platform}, {"channel", channel},
      {"version", version}, {"location", location},       {"executable", executable},
  };
  if (staging) json["staging"] = true;

  const std::string path = configurationPath(platform, configDirectory);
  platform.createParentDirectories(path);

  std::ofstream stream;
  errno = 0;
  platform.openFile(stream, path, std::ios_base::out | std::ios_base::trunc);
  if (!stream) writeFailed(path, errno);
  errno = 0;
  // The JSON library's own errors (invalid UTF-8) pass through; a failing
  // write, flush or close means the file on disk is not what was printed.
  stream << std::setw(4) << json << '\n';
  stream.flush();
  if (!stream) writeFailed(path, errno);
  stream.close();
  if (!stream) writeFailed(path, errno);
  // On the disk, with the entry that names it, before it can take the old
  // one's place: after a power cut launch.json is the old one or the new
  // one, never an empty file.
  try {
    platform.flushFile(path);
    platform.flushFile(configDirectory);
  } catch (const SystemFailure& failure) {
    writeFailed(path, failure.error());
  }
}

}  // namespace veltra
