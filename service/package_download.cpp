#include "service/package_download.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ios>
#include <stdexcept>
#include <string_view>

#include "base/failure.h"
#include "base/system_failure.h"
#include "base/text.h"
#include "install/platform.h"
#include "service/archive_file.h"
#include "service/json_exchange.h"
#include "service/sha256.h"

namespace veltra {

namespace {

// Failures after which the same request may well succeed once the network
// is back: the connection was cut or reset, nothing came back, it timed out
// (a stall, or a connection that could not be made in time), or its host
// could not be reached at all (a name not resolved, a connection refused, a
// TLS handshake cut off: a laptop between two networks). A certificate that
// does not verify, a refused protocol or an answer's status would fail the
// same way again.
bool isBreak(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// True when a header value lists `token` among its comma-separated tokens,
// ignoring case ("Accept-Ranges: bytes").
bool listsToken(const std::string& value, std::string_view token) {
  for (const std::string_view item : splitAt(value, ',')) {
    if (equalsIgnoringAsciiCase(trimBlanks(item), token)) return true;
  }
  return false;
}

// True when a Content-Range value ("bytes 100-999/1000") continues the file
// of `length` bytes at `from`: it starts there, ends within the file, and
// names that very length as the total.
bool continuesAt(std::string_view contentRange, std::int64_t from, std::int64_t length) {
  const std::string_view prefix = "bytes ";
  if (!equalsIgnoringAsciiCase(contentRange.substr(0, prefix.size()), prefix)) return false;
  const std::string_view range = contentRange.substr(prefix.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto start = parseDecimal(range.substr(0, dash));
  const auto end = parseDecimal(range.substr(dash + 1, slash - dash - 1));
  const auto total = parseDecimal(range.substr(slash + 1));
  return start && end && total && *start == from && *end >= *start && *end < *total &&
         *total == length;
}

// True when an answer's validator is absent or equals the one of the first
// answer.
bool sameWhereGiven(const std::string& given, const std::string& first) {
  return given.empty() || given == first;
}

// The folder that holds the file at `path`, as a message names it.
std::string folderOf(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "." : folder;
}

// The volume that holds a folder, as far as its room goes.
struct Volume {
  // The bytes this account may still write there; -1 when the system does
  // not say.
  std::int64_t free = -1;
  dev_t device = 0;
};

Volume volumeOf(const std::string& folder) {
  Volume volume;
  struct statvfs space;
  struct stat info;
  if (statvfs(folder.c_str(), &space) != 0 || stat(folder.c_str(), &info) != 0) return volume;
  volume.free =
      static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
  volume.device = info.st_dev;
  return volume;
}

// Fails when `volume` is known to have less than `needed` bytes free, as
// "The disk is full: " + `what` + " " + the size + " of space in " +
// `where` + ...
void requireRoom(const Volume& volume, std::int64_t needed, const std::string& what,
                 const std::string& where) {
  if (volume.free < 0 || volume.free >= needed) return;
  throw Failure("The disk is full: " + what + " " + formatSize(needed) + " of space in " + where +
                ", and " + formatSize(volume.free) + " are free");
}

// What a retry after a break does with the bytes already in the file.
enum class Retry {
  kStartAgain,     // asks for the whole file and writes it from its first byte
  kAskForTheRest,  // asks for the rest, with If-Range naming the file
};

// The file being downloaded, as the 200 answer that began it describes it.
struct FileOrigin {
  // What names the file in If-Range: its ETag when that is strong; its
  // Last-Modified when it has no ETag at all; "" otherwise. A weak ETag may
  // stand for other bytes, and a file that has one is not named by its date
  // either (RFC 9110, If-Range).
  std::string validator;
  // Its validators as given, for a ranged answer to match.
  std::string etag;
  std::string lastModified;
  // Its Content-Length; -1 when the answer gave none.
  std::int64_t length = -1;
  Retry retry = Retry::kStartAgain;
};

FileOrigin originOf(const HttpClient& client) {
  FileOrigin origin;
  origin.etag = client.responseHeader("ETag");
  origin.lastModified = client.responseHeader("Last-Modified");
  if (origin.etag.empty()) {
    origin.validator = origin.lastModified;
  } else if (origin.etag.compare(0, 2, "W/") != 0) {
    origin.validator = origin.etag;
  }
  origin.length = parseDecimal(client.responseHeader("Content-Length")).value_or(-1);
  // A break is resumed only when a range can be asked for and checked: the
  // server offers ranges, names the file (If-Range) and gave its length
  // (what a range's total must be). Otherwise the download starts again, so
  // the file is always one file.
  if (listsToken(client.responseHeader("Accept-Ranges"), "bytes") && !origin.validator.empty() &&
      origin.length > 0) {
    origin.retry = Retry::kAskForTheRest;
  }
  return origin;
}

// Stops a ranged answer that does not continue the file.
struct RangeNotContinued : Failure {
  RangeNotContinued() : Failure("The answer does not continue the file") {}
};

// The archive as it grows over one or more attempts, each one request.
//
// Between two attempts the file is in one of three states, which decide
// what the next attempt asks for (Ask): empty; begun by an answer that lets
// a retry ask for the rest; or begun but not to be continued, so it starts
// again. Within an attempt the answer is judged once (Answer), before its
// first byte is written or, when it has no body, once it ends: the whole
// file, a continuation of it, or a failure whose body is dropped.
//
// The download is complete when an attempt ends without a failure. It fails
// with the first failure that is not a break, or with a break once no byte
// has added to the file for the patience.
class ArchiveDownload final : public BodyWriter {
 public:
  ArchiveDownload(HttpClient& client, ArchiveFile& file, const std::string& path,
                  NetworkWatcher* watcher, ArchiveStream* stream)
      : client_(client), file_(file), path_(path), watcher_(watcher), stream_(stream) {}
  ArchiveDownload(const ArchiveDownload&) = delete;
  ArchiveDownload& operator=(const ArchiveDownload&) = delete;

  // Attempts until one brings the whole file; a break is reported to the
  // client's observer, waited out and tried again. Throws the failure that
  // ends the download.
  void run(const std::string& address) {
    const TransferLimits& limits = client_.limits();
    patience_.progress(client_.awakeTime());
    // The waits grow while nothing comes, and start small again after an
    // attempt that brought bytes.
    int waits = 0;
    for (int number = 1;; ++number) {
      const std::int64_t largestBefore = largest_;
      try {
        attempt(address);
        return;
      } catch (const TransferFailure& failure) {
        // Time asleep is no time the network failed to answer: a break
        // found on waking is tried again, however long the sleep.
        if (!isBreak(failure.code()) || patience_.exhausted(client_.awakeTime())) throw;
        if (largest_ > largestBefore) waits = 0;
        RetryReport report;
        report.attempt = number + 1;
        report.reason = failure.what();
        report.delay = limits.retryDelay(waits++);
        report.resumeFrom = next() == Ask::kTheRest ? size_ : 0;
        client_.reportRetry(report);
        waitForTheNetwork(report.delay);
      }
    }
  }

  // The digest of the complete file.
  std::string digest() { return digest_.finishHex(); }

  // The whole file's length, as its first answer gave it; -1 when unknown.
  std::int64_t length() const { return origin_.length; }

  // BodyWriter: the body of the current answer, as it comes.
  void write(const char* data, std::size_t length) override {
    if (judgedAnswer() == Answer::kDiscarded) return;
    file_.write(data, static_cast<std::streamsize>(length));
    if (stream_) stream_->append(data, length);
    digest_.update(data, length);
    size_ += static_cast<std::int64_t>(length);
    if (size_ > largest_) {
      largest_ = size_;
      patience_.progress(client_.awakeTime());
    }
    if (network_ == Network::kLost && length > 0) {
      network_ = Network::kFlowing;
      if (watcher_) watcher_->networkBack();
    }
  }

  // BodyWriter: the library's figures for the current answer, as progress
  // of the whole file. The hook never sees fewer bytes than before, and
  // keeps the last total it was shown.
  DownloadFigures shown(const DownloadFigures& answer) override {
    // Where the answer's bytes go is known for a request of the whole file
    // (they go from the first byte, whatever the answer) and for a judged
    // range; a range not judged yet, or refused, counts for nothing.
    if (from_ == 0 || answer_ == Answer::kWholeFile || answer_ == Answer::kContinuation) {
      const std::int64_t base = answer_ == Answer::kContinuation ? from_ : 0;
      if (answer.total > 0) shownTotal_ = base + answer.total;
      shownDownloaded_ = std::max(shownDownloaded_, base + answer.downloaded);
    }
    return {shownTotal_, shownDownloaded_};
  }

 private:
  // What the next attempt asks for.
  enum class Ask {
    kWholeFile,       // nothing is in the file yet
    kTheRest,         // the file's first size_ bytes, which a range may continue
    kWholeFileAgain,  // bytes that cannot be continued: the file starts again
  };

  // What the current request's answer is.
  enum class Answer {
    kUnjudged,      // its status and headers are not looked at yet
    kWholeFile,     // a 200: the file from its first byte (the first, or a changed file)
    kContinuation,  // a 206 that continues the file where it ends
    kDiscarded,     // any other status: the body is of no use, and the request fails
  };

  // Whether a break made the download wait and no byte has come since.
  enum class Network { kFlowing, kLost };

  Ask next() const {
    if (size_ == 0) return Ask::kWholeFile;
    return origin_.retry == Retry::kAskForTheRest ? Ask::kTheRest : Ask::kWholeFileAgain;
  }

  // One attempt. Throws what perform() throws, or "Request status code: " +
  // status.
  void attempt(const std::string& address) {
    switch (next()) {
      case Ask::kWholeFile:
        request(address, 0);
        return;
      case Ask::kTheRest:
        try {
          request(address, size_);
          return;
        } catch (const RangeNotContinued&) {
          // This server's ranges cannot be trusted: the whole file, at once.
          origin_.retry = Retry::kStartAgain;
        }
        break;
      case Ask::kWholeFileAgain:
        break;
    }
    startAgain();
    request(address, 0);
  }

  // One request for the file from byte `from` on (0: all of it).
  void request(const std::string& address, std::int64_t from) {
    from_ = from;
    answer_ = Answer::kUnjudged;
    client_.setCommonOptions();
    client_.setAbsoluteUrl(address);
    // The header lines of every request the installer makes, although the
    // archive's host ignores them.
    addServiceHeaders(client_);
    client_.useBodyWriter(*this);
    client_.useGet();
    client_.useRange(from);
    // The rest only of the very file begun: a server whose file has changed
    // since answers with the whole new one.
    if (from > 0) client_.addHeader("If-Range: " + origin_.validator);
    std::int64_t status = 0;
    try {
      status = client_.perform();
    } catch (const std::ios_base::failure&) {
      // The stream's own text says nothing a user could act on; the
      // system's reason does.
      failWithReason("Failed to write file: " + path_, file_.writeError());
    }
    // An answer without a body is judged only now.
    const Answer answer = judgedAnswer();
    if (answer == Answer::kDiscarded) {
      throw Failure("Request status code: " + std::to_string(status));
    }
    // A range that ended before the file did is a break like any other: the
    // next attempt asks for what is still missing.
    if (answer == Answer::kContinuation && size_ < origin_.length) {
      throw TransferFailure("Request failed: The answer ended before the end of the file",
                            CURLE_PARTIAL_FILE);
    }
  }

  // The current answer, judged the first time it is asked for: before the
  // first byte of its body is written, or after perform() for an answer
  // without a body.
  Answer judgedAnswer() {
    if (answer_ == Answer::kUnjudged) answer_ = judge();
    return answer_;
  }

  // What the answer whose status and headers are in is. A 200 begins the
  // file (again); a range that does not continue it throws
  // RangeNotContinued.
  Answer judge() {
    const std::int64_t status = client_.responseStatus();
    if (status == 200) {
      if (size_ > 0) startAgain();
      origin_ = originOf(client_);
      checkRoomFor(origin_.length);
      return Answer::kWholeFile;
    }
    if (from_ > 0 && status == 206) {
      // A server that honours Range but not If-Range answers with a part of
      // whatever file it has now: the answer's own validators, where it
      // gives them, must name the file begun.
      if (!continuesAt(client_.responseHeader("Content-Range"), from_, origin_.length) ||
          !sameWhereGiven(client_.responseHeader("ETag"), origin_.etag) ||
          !sameWhereGiven(client_.responseHeader("Last-Modified"), origin_.lastModified)) {
        throw RangeNotContinued();
      }
      checkRoomFor(origin_.length - from_);
      return Answer::kContinuation;
    }
    // 416 means the server will not give this range.
    if (from_ > 0 && status == 416) throw RangeNotContinued();
    return Answer::kDiscarded;
  }

  // Fails at once, before a byte is written, when the file's volume cannot
  // hold the `bytes` still to come (when the answer gives its length), or
  // the stream's volume the release they unpack to, which takes at least as
  // much: better than a disk filled to the last byte, and a failure
  // half-way.
  void checkRoomFor(std::int64_t bytes) const {
    if (bytes <= 0) return;
    const std::string folder = folderOf(path_);
    const Volume archiveVolume = volumeOf(folder);
    if (!stream_) {
      requireRoom(archiveVolume, bytes, "the download needs", folder);
      return;
    }
    const std::string releaseFolder = folderOf(stream_->folder());
    const Volume releaseVolume = volumeOf(stream_->folder());
    if (archiveVolume.free >= 0 && releaseVolume.free >= 0 &&
        archiveVolume.device == releaseVolume.device) {
      const std::int64_t both = bytes > INT64_MAX / 2 ? INT64_MAX : 2 * bytes;
      requireRoom(archiveVolume, both, "the download and the release need",
                  folder + " and " + releaseFolder);
      return;
    }
    requireRoom(archiveVolume, bytes, "the download needs", folder);
    requireRoom(releaseVolume, bytes, "the release needs", releaseFolder);
  }

  void startAgain() {
    file_.restart();
    if (stream_) stream_->startAgain();
    digest_.restart();
    size_ = 0;
  }

  // Waits `delay` before the next attempt, for the network to come back;
  // the hook is called all along, so that a quit ends the wait at once.
  void waitForTheNetwork(std::chrono::milliseconds delay) {
    if (network_ == Network::kFlowing && watcher_) watcher_->networkLost();
    network_ = Network::kLost;
    client_.pause(delay);
  }

  HttpClient& client_;
  ArchiveFile& file_;
  const std::string path_;
  NetworkWatcher* const watcher_;
  ArchiveStream* const stream_;
  Sha256 digest_;
  std::int64_t size_ = 0;  // bytes in the file
  FileOrigin origin_;
  // The most the file ever held. The patience is counted from when it got
  // there (or from the download's start), in time awake: bytes that only
  // fill the file up again after a restart are no progress.
  std::int64_t largest_ = 0;
  Patience patience_{client_.limits().downloadPatience};
  Network network_ = Network::kFlowing;
  // The current request: asked from this byte on, and its answer.
  std::int64_t from_ = 0;
  Answer answer_ = Answer::kUnjudged;
  // What the hook was last shown.
  std::int64_t shownTotal_ = 0;
  std::int64_t shownDownloaded_ = 0;
};

}  // namespace

void downloadPackage(HttpClient& client, const Platform& platform, const std::string& address,
                     const std::string& path, const std::string& expectedSha256,
                     NetworkWatcher* watcher, ArchiveStream* stream) {
  withFailurePrefix("Download failed: ", [&] {
    ArchiveFile file(platform, path);
    // A hard write failure (a full disk) ends the transfer at once.
    file.exceptions(std::ios_base::badbit);
    ArchiveDownload download(client, file, path, watcher, stream);
    try {
      download.run(address);
      file.close();
    } catch (const SystemFailure& failure) {
      throw failure.needing("the download", download.length());
    }
    if (!expectedSha256.empty() && download.digest() != asciiLower(expectedSha256)) {
      throw Failure("Checksum mismatch");
    }
    file.keep();
  });
}

}  // namespace veltra
