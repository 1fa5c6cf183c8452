#pragma once

#include <string>

#include "service/http_client.h"

namespace veltra {

class Platform;

// Downloads `address` (used unchanged, https only, redirects followed) into a
// fresh file at `path`, forwarding progress to the client's hook.
//
// Something at `path` that is not a regular file of our own (a link, a
// directory, another user's file) fails the download before any request is
// sent and is left as it is; a stale file of our own is replaced. On success
// the file holds the complete body of a 200 answer and is closed. After a
// failure the file is removed.
//
// A transfer that breaks (the connection cut or reset, a time-out, data that
// stops) is tried again up to three more times, after waits of 1, 2 and 4 s.
// When the first answer offered byte ranges and named the file (a strong
// ETag, or a Last-Modified without any ETag) with its length, a retry asks
// for the rest with If-Range naming that file, and keeps what arrived only
// if the answer is a 206 that starts where the file ends, ends within it and
// gives its length as the total; a 200 (the file has changed) or any other
// answer starts the file again, as does every retry after a first answer that
// named no file. So the result is always one file, never parts of two.
//
// The hook sees the bytes of the whole file, never fewer than before, and is
// also called (with unchanged numbers) at least every 50 ms while a retry
// waits, so a quit ends the wait.
// A status other than 200, a certificate failure or a failure of the hook is
// never tried again.
//
// When `expectedSha256` is not empty (64 hexadecimal digits, either case),
// the file's SHA-256, computed while it is written, must match it.
//
// Every failure throws "Download failed: " + detail: the last transfer's
// failure, "Request status code: " + a status other than 200, "Checksum
// mismatch", the file's failure, or the progress hook's own failure text
// (such as "Aborted").
void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path, const std::string& expectedSha256);

}  // namespace veltra
