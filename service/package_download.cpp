#include "service/package_download.h"

#include <ios>
#include <stdexcept>

#include "install/platform.h"
#include "service/archive_file.h"
#include "service/json_exchange.h"

void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path) {
  withFailurePrefix("Download failed: ", [&] {
    ArchiveFile file(platform, path);
    // A hard write failure (a full disk) ends the transfer at once.
    file.exceptions(std::ios_base::badbit);

    client.setCommonOptions();
    client.setAbsoluteUrl(address);
    client.useFileWriter(file);
    client.useGet();
    std::int64_t status = 0;
    try {
      status = client.perform();
    } catch (const std::ios_base::failure&) {
      // The stream's own text says nothing a user could act on.
      throw std::runtime_error("Failed to write file: " + path);
    }
    if (status != 200) throw std::runtime_error("Request status code: " + std::to_string(status));
    file.close();
  });
}
