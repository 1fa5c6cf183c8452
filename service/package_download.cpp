#include "service/package_download.h"

#include <stdexcept>

#include "install/platform.h"
#include "service/archive_file.h"
#include "service/json_exchange.h"

void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path) {
  withFailurePrefix("Download failed: ", [&] {
    ArchiveFile file(platform, path);
    // A hard write failure ends the transfer with the stream's own text.
    file.exceptions(std::ios_base::badbit);

    client.setCommonOptions();
    client.setAbsoluteUrl(address);
    client.useFileWriter(file);
    client.useGet();
    const std::int64_t status = client.perform();
    if (status != 200) throw std::runtime_error("Request status code: " + std::to_string(status));
    file.close();
  });
}
