#pragma once

#include <cstddef>
#include <string>

#include "install/zip/archive_stream.h"
#include "service/http_client.h"

namespace veltra {

class Platform;

// Told, for the window, when a download waits for its network and when its
// bytes flow again. Called on the download's thread; must not throw.
class NetworkWatcher {
 public:
  // A break: the download waits, then tries again.
  virtual void networkLost() = 0;
  // The first byte after such a wait.
  virtual void networkBack() = 0;

 protected:
  ~NetworkWatcher() = default;
};

// Downloads `address` (used unchanged, https only, redirects followed) into a
// fresh file at `path`, forwarding progress to the client's hook. Every
// request carries the installer's header lines (addServiceHeaders).
//
// Something at `path` that is not a regular file of our own (a link, a
// directory, another user's file) fails the download before any request is
// sent and is left as it is; a stale file of our own is replaced. On success
// the file holds the complete body of a 200 answer and is closed. After a
// failure the file is removed.
//
// A transfer that breaks (the connection cut or reset, data that stops, a
// time-out, or its host out of reach: a name not resolved, a connection
// refused, a TLS handshake cut off) is tried again after a wait that grows
// from 1 s to 5 s (TransferLimits), for as long as bytes keep coming: it
// gives up once an attempt fails and no byte has added to the file for two
// minutes (TransferLimits::downloadPatience) of time awake
// (HttpClient::awakeTime): the time the system slept, or the process was
// stopped, does not count, and after it the download is always tried again. `watcher`, when given,
// hears when it starts waiting and when bytes flow again; `stream`, when given, sees every byte
// that goes into the file, and every start from byte 0.
//
// When the first answer offered byte ranges and named the file (a strong
// ETag, or a Last-Modified without any ETag) with its length, a retry asks
// for the rest with If-Range naming that file, and keeps what arrived only
// if the answer is a 206 that starts where the file ends, ends within it,
// gives its length as the total and, where it gives an ETag or a
// Last-Modified, gives the first answer's; a 200 (the file has changed) or
// any other answer starts the file again, as does every retry after a first
// answer that named no file. So the result is always one file, never parts
// of two.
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
// When an answer gives its length, the free space of the file's volume is
// looked at before its first byte is written: a volume that cannot hold the
// rest of the file fails the download at once ("The disk is full: the
// download needs 104.9 MB of space in /tmp, and 20.0 MB are free"), and
// nothing is tried again. So is the volume of the stream's folder, which
// the release unpacked from the rest will take at least as much of (an
// estimate: "The disk is full: the release needs 104.9 MB of space in
// /Applications, and 20.0 MB are free"); where the two are one volume, as
// on a Mac, it must hold both ("The disk is full: the download and the
// release need 209.7 MB of space in /tmp and /Applications, and 150.0 MB
// are free").
//
// Every failure throws "Download failed: " + detail: the last transfer's
// failure, "Request status code: " + a status other than 200, "Checksum
// mismatch", the disk's lack of room, the file's failure with the system's
// reason ("Failed to write file: " + path + ": No space left on device (the
// disk is full: the download needs 104.9 MB of space on it)"), or the
// progress hook's own failure text (such as "Aborted").
void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path, const std::string& expectedSha256,
                     NetworkWatcher* watcher = nullptr, ArchiveStream* stream = nullptr);

}  // namespace veltra
