#pragma once

#include <string>

#include "service/http_client.h"

class Platform;

// Downloads `address` (used unchanged, https only, redirects followed) into a
// fresh file at `path`, forwarding progress to the client's hook.
//
// Something at `path` that is not a regular file of our own (a link, a
// directory, another user's file) fails the download before any request is
// sent and is left as it is; a stale file of our own is replaced. On success
// the file holds the complete body of a 200 answer and is closed. After a
// failure whatever was received stays in the file.
//
// Every failure throws "Download failed: " + detail: the transfer's failure,
// "Request status code: " + a status other than 200, the file's failure, or
// the progress hook's own failure text (such as "Aborted").
void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path);
