// Reads each input as launch.json, then writes what was read and reads it
// back: every outcome is a record or a failure, and a record survives its
// own round trip field by field.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "install/launch_configuration.h"
#include "install/platform.h"

namespace veltra {

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

const std::string& workDirectory() {
  static const std::string* const path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/launch-configuration-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    return new std::string(pattern);
  }();
  return *path;
}

bool same(const LaunchConfiguration& a, const LaunchConfiguration& b) {
  return a.id == b.id && a.platform == b.platform && a.channel == b.channel &&
         a.version == b.version && a.location == b.location && a.executable == b.executable &&
         a.staging == b.staging;
}

}  // namespace

}  // namespace veltra

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Platform platform;
  const std::string input = workDirectory() + "/input";
  const std::string output = workDirectory() + "/output";
  mkdir(input.c_str(), 0755);
  {
    std::ofstream file(input + "/launch.json", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LaunchConfiguration read;
  try {
    read.read(platform, input);
  } catch (const std::exception&) {
    return 0;  // nlohmann's own exceptions and the depth limit's runtime error
  }
  try {
    read.write(platform, output);
  } catch (const nlohmann::json::type_error& failure) {
    if (failure.id != 316) broken(std::string("write failed: ") + failure.what());
    return 0;  // invalid UTF-8 in a field cannot be written
  }
  LaunchConfiguration again;
  try {
    again.read(platform, output);
  } catch (const std::exception& failure) {
    broken(std::string("a written launch.json does not read back: ") + failure.what());
  }
  if (!same(read, again)) broken("launch.json changed through a round trip");
  return 0;
}
