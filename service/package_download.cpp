#include "service/package_download.h"

#include <algorithm>
#include <cctype>
#include <ios>
#include <stdexcept>

#include "base/failure.h"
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

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// True when a header value lists `token` among its comma-separated tokens,
// ignoring case ("Accept-Ranges: bytes").
bool listsToken(const std::string& value, const std::string& token) {
  for (const std::string_view item : splitAt(value, ',')) {
    if (lowerCase(std::string(trimBlanks(item))) == token) return true;
  }
  return false;
}

// True when a Content-Range value ("bytes 100-999/1000") continues the file
// of `length` bytes at `from`: it starts there, ends within the file, and
// names that very length as the total.
bool continuesAt(const std::string& contentRange, std::int64_t from, std::int64_t length) {
  const std::string prefix = "bytes ";
  if (lowerCase(contentRange.substr(0, prefix.size())) != prefix) return false;
  const std::string range = contentRange.substr(prefix.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
  const auto number = [](const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  std::int64_t start = 0, end = 0, total = 0;
  if (!number(range.substr(0, dash), start) || start != from) return false;
  if (!number(range.substr(dash + 1, slash - dash - 1), end) || end < start) return false;
  return number(range.substr(slash + 1), total) && end < total && total == length;
}

// What names the file of a first answer, to be sent as If-Range: its ETag
// when that is strong; its Last-Modified when it has no ETag at all; ""
// otherwise. A weak ETag may stand for other bytes, and a file that has one
// is not named by its date either (RFC 9110, If-Range).
std::string validatorOf(const HttpClient& client) {
  const std::string etag = client.responseHeader("ETag");
  if (etag.empty()) return client.responseHeader("Last-Modified");
  return etag.compare(0, 2, "W/") != 0 ? etag : std::string();
}

// The length a Content-Length header gives; -1 when there is none.
std::int64_t lengthOf(const std::string& contentLength) {
  if (contentLength.empty() || contentLength.size() > 18) return -1;
  std::int64_t value = 0;
  for (const char c : contentLength) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// True when an answer's validator is absent or equals the one of the first
// answer.
bool sameWhereGiven(const std::string& given, const std::string& first) {
  return given.empty() || given == first;
}

// Stops a ranged answer that does not continue the file.
struct RangeNotContinued : Failure {
  RangeNotContinued() : Failure("The answer does not continue the file") {}
};

// The archive as it grows over one or more attempts: what is on disk, its
// digest, and the progress shown for the whole file.
class ArchiveDownload : public BodyWriter {
 public:
  ArchiveDownload(HttpClient& client, ArchiveFile& file, const std::string& path,
                  NetworkWatcher* watcher, ArchiveStream* stream)
      : client_(client),
        file_(file),
        path_(path),
        watcher_(watcher),
        stream_(stream),
        hook_(client.progressHook()),
        hookData_(client.progressData()) {
    if (hook_) client_.setProgressHook(&ArchiveDownload::forwardProgress, this);
  }
  ~ArchiveDownload() { client_.setProgressHook(hook_, hookData_); }
  ArchiveDownload(const ArchiveDownload&) = delete;
  ArchiveDownload& operator=(const ArchiveDownload&) = delete;

  // One attempt: asks for the rest when the first answer allows it and some
  // of the file is here, else for the whole body. Throws what perform()
  // throws, or "Request status code: " + status.
  void attempt(const std::string& address) {
    if (offersRanges_ && size_ > 0) {
      try {
        request(address, size_);
        return;
      } catch (const RangeNotContinued&) {
        // This server's ranges cannot be trusted: the whole body, at once.
        offersRanges_ = false;
      }
    }
    if (size_ > 0) startAgain();
    request(address, 0);
  }

  // Waits `delay` before the next attempt, for the network to come back;
  // the hook is called all along, so that a quit ends the wait at once.
  void wait(std::chrono::milliseconds delay) {
    if (!waiting_ && watcher_) watcher_->networkLost();
    waiting_ = true;
    client_.pause(delay);
  }

  // What the next attempt would keep.
  std::int64_t resumeFrom() const { return offersRanges_ ? size_ : 0; }
  // How long no byte has added to the file: since the largest size it
  // ever had was reached, or since the download began. Bytes that only
  // fill the file up again after a restart are no progress.
  std::chrono::steady_clock::duration idle() const {
    return std::chrono::steady_clock::now() - lastProgress_;
  }
  // Whether the attempt that just ended added to the file.
  bool progressedSince(std::int64_t mark) const { return largest_ > mark; }
  std::int64_t largest() const { return largest_; }
  // The digest of the complete file.
  std::string digest() { return digest_.finishHex(); }

  void write(const char* data, std::size_t length) override {
    if (!decided_) decide();
    if (discarding_) return;
    file_.write(data, static_cast<std::streamsize>(length));
    if (stream_) stream_->append(data, length);
    digest_.update(data, length);
    size_ += static_cast<std::int64_t>(length);
    if (size_ > largest_) {
      largest_ = size_;
      lastProgress_ = std::chrono::steady_clock::now();
    }
    if (waiting_ && length > 0) {
      waiting_ = false;
      if (watcher_) watcher_->networkBack();
    }
  }

 private:
  void request(const std::string& address, std::int64_t from) {
    from_ = from;
    decided_ = false;
    discarding_ = false;
    // The whole body lands at the start of the file; a range is placed only
    // once its answer is judged.
    placed_ = from == 0;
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
    if (from > 0) client_.addHeader("If-Range: " + validator_);
    std::int64_t status = 0;
    try {
      status = client_.perform();
    } catch (const std::ios_base::failure&) {
      // The stream's own text says nothing a user could act on.
      throw Failure("Failed to write file: " + path_);
    }
    // An answer without a body was not looked at yet.
    if (!decided_) decide();
    if (from > 0 ? !(status == 200 || status == 206) : status != 200) {
      throw Failure("Request status code: " + std::to_string(status));
    }
    // A range that ended before the file did is a break like any other: the
    // next attempt asks for what is still missing.
    if (status == 206 && size_ < length_) {
      throw TransferFailure("Request failed: The answer ended before the end of the file",
                            CURLE_PARTIAL_FILE);
    }
  }

  // Called once the answer's status and headers are in, before its first
  // byte is written: where its body goes.
  void decide() {
    decided_ = true;
    const std::int64_t status = client_.responseStatus();
    if (status == 200) {
      if (size_ > 0) startAgain();
      // A break is resumed only when a range can be asked for and checked:
      // the server offers ranges, names the file (If-Range) and gave its
      // length (what a range's total must be). Otherwise the download starts
      // again, so the file is always one file.
      validator_ = validatorOf(client_);
      etag_ = client_.responseHeader("ETag");
      lastModified_ = client_.responseHeader("Last-Modified");
      length_ = lengthOf(client_.responseHeader("Content-Length"));
      offersRanges_ = listsToken(client_.responseHeader("Accept-Ranges"), "bytes") &&
                      !validator_.empty() && length_ > 0;
      base_ = 0;
      placed_ = true;
      return;
    }
    if (from_ > 0 && status == 206) {
      // A server that honours Range but not If-Range answers with a part of
      // whatever file it has now: the answer's own validators, where it
      // gives them, must name the file begun.
      if (!continuesAt(client_.responseHeader("Content-Range"), from_, length_) ||
          !sameWhereGiven(client_.responseHeader("ETag"), etag_) ||
          !sameWhereGiven(client_.responseHeader("Last-Modified"), lastModified_)) {
        throw RangeNotContinued();
      }
      base_ = from_;
      placed_ = true;
      return;
    }
    // 416 means the server will not give this range; any other status is a
    // failure whose body is of no use.
    if (from_ > 0 && status == 416) throw RangeNotContinued();
    discarding_ = true;
    placed_ = from_ == 0;
  }

  void startAgain() {
    file_.restart();
    if (stream_) stream_->startAgain();
    digest_.restart();
    size_ = 0;
    base_ = 0;
  }

  // The library's progress of one request, as progress of the whole file.
  static int forwardProgress(void* self, std::int64_t downloadTotal, std::int64_t downloaded,
                             std::int64_t uploadTotal, std::int64_t uploaded) {
    auto* download = static_cast<ArchiveDownload*>(self);
    if (download->placed_) {
      if (downloadTotal > 0) download->total_ = download->base_ + downloadTotal;
      download->shown_ = std::max(download->shown_, download->base_ + downloaded);
    }
    return download->hook_(download->hookData_, download->total_, download->shown_, uploadTotal,
                           uploaded);
  }

  HttpClient& client_;
  ArchiveFile& file_;
  const std::string path_;
  NetworkWatcher* const watcher_;
  ArchiveStream* const stream_;
  const ProgressHook hook_;
  void* const hookData_;
  Sha256 digest_;
  std::int64_t size_ = 0;  // bytes in the file
  bool offersRanges_ = false;
  // From the answer that began the file: what names it (If-Range), its
  // validators as given, and its length.
  std::string validator_;
  std::string etag_;
  std::string lastModified_;
  std::int64_t length_ = -1;
  // The most the file ever held, and when it got there.
  std::int64_t largest_ = 0;
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
  // Whether a break made the download wait and no byte has come since.
  bool waiting_ = false;
  // The current request: asked from this byte on, its answer judged or not,
  // its body dropped, its progress counted from base_ (a ranged answer that
  // is not judged yet, or refused, counts for nothing), and the file's size
  // before its first byte.
  std::int64_t from_ = 0;
  bool decided_ = false;
  bool discarding_ = false;
  bool placed_ = false;
  std::int64_t base_ = 0;
  // What the hook was last shown.
  std::int64_t total_ = 0;
  std::int64_t shown_ = 0;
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

    const TransferLimits& limits = client.limits();
    // The waits grow while nothing comes, and start small again after an
    // attempt that brought bytes.
    int waits = 0;
    for (int attempt = 1;; ++attempt) {
      const std::int64_t before = download.largest();
      try {
        download.attempt(address);
        break;
      } catch (const TransferFailure& failure) {
        if (!isBreak(failure.code()) || download.idle() >= limits.downloadPatience) throw;
        if (download.progressedSince(before)) waits = 0;
        RetryReport report;
        report.attempt = attempt + 1;
        report.reason = failure.what();
        report.delay = limits.retryDelay(waits++);
        report.resumeFrom = download.resumeFrom();
        client.reportRetry(report);
        download.wait(report.delay);
      }
    }
    file.close();
    if (!expectedSha256.empty() && download.digest() != lowerCase(expectedSha256)) {
      throw Failure("Checksum mismatch");
    }
    file.keep();
  });
}

}  // namespace veltra
