/*
 * Pairs each successful curl_global_init with one curl_global_cleanup through construction and
 * destruction.
 */
#include "service/network_library.h"

#include <curl/curl.h>

#include <string>

#include "base/failure.h"

namespace veltra {

NetworkLibrary::NetworkLibrary() {
  const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  // Throwing here skips the destructor, so a failed set-up gets no clean-up.
  if (result != CURLE_OK)
    fail(std::string("Failed to initialize curl: ") + curl_easy_strerror(result));
}

NetworkLibrary::~NetworkLibrary() {
  curl_global_cleanup();
}

}  // namespace veltra
