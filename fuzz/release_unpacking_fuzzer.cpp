// Unpacks each input both ways the installer can: extracted whole, and fed
// to the stream as a download would (in pieces whose size the input's first
// byte picks, with a start from byte 0 halfway when its second byte says
// so), then finished. The two must leave the same tree, or fail with the
// same text (after which the installation removes what either left).
//
// Beside the destination stands a canary folder: a private file, a plain
// file and a folder, the kind of things an entry's link would point at.
// Neither way may read, open or change anything in it, whatever the links
// and names an input holds (inotify tells a read; a description of it,
// taken before and after, tells a change).
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "install/platform.h"
#include "install/zip/release_unpacking.h"
#include "install/zip/zip_extractor.h"

namespace veltra {

namespace {

// As the extractor's target: inputs that declare more than this in all
// would only fill the disk.
constexpr zip_uint64_t kMaxDeclaredBytes = 1u << 20;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

std::string readWhole(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

// What the canary's watch reports: every way a file or folder in it can be
// read, opened or changed, and the watch's own end.
constexpr std::uint32_t kCanaryEvents = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF;

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) broken("cannot write " + path);
  }
  // Set outright: the umask would otherwise decide.
  if (chmod(path.c_str(), mode) != 0) broken("cannot set the mode of " + path);
}

// Bytes as a message can show them on one line.
std::string escaped(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7f && code != '\\') {
      text += byte;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", code);
      text += hex;
    }
  }
  return text;
}

// Kind, mode, owner, inode, link count and content of everything below
// `path`, never following a link, by path relative to the top. The inode
// and link count tell a file replaced by an equal one, or linked from
// elsewhere.
void describeCanary(const std::string& path, const std::string& label,
                    std::map<std::string, std::string>& out) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    out[label] = "missing";
    return;
  }
  char mode[16];
  std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(info.st_mode));
  std::string text = "mode " + std::string(mode) + " owner " + std::to_string(info.st_uid) + ":" +
                     std::to_string(info.st_gid) + " inode " + std::to_string(info.st_ino) +
                     " links " + std::to_string(info.st_nlink);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    text += " to ";
    if (length > 0) text += escaped(std::string(target, static_cast<std::size_t>(length)));
  } else if (S_ISREG(info.st_mode)) {
    text += " size " + std::to_string(info.st_size) + " content " + escaped(readWhole(path));
  }
  out[label] = text;
  if (!S_ISDIR(info.st_mode)) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (!dir) broken("cannot list " + path);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  dir.reset();
  for (const auto& name : names) {
    describeCanary(path + "/" + name, label + "/" + escaped(name), out);
  }
}

std::string eventNames(std::uint32_t mask) {
  static const std::pair<std::uint32_t, const char*> kNames[] = {
      {IN_OPEN, "opened"},           {IN_ACCESS, "read"},         {IN_MODIFY, "written"},
      {IN_ATTRIB, "attributes"},     {IN_CREATE, "created"},      {IN_DELETE, "deleted"},
      {IN_MOVED_FROM, "moved away"}, {IN_MOVED_TO, "moved in"},   {IN_DELETE_SELF, "removed"},
      {IN_MOVE_SELF, "moved"},       {IN_IGNORED, "watch ended"}, {IN_Q_OVERFLOW, "overflow"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((mask & bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += name;
  }
  return text.empty() ? "event " + std::to_string(mask) : text;
}

// Folders that no unpacking may reach: what they hold at start-up, and an
// inotify watch on each.
class Canary {
 public:
  explicit Canary(const std::string& root) : top_(root + "/canary") {
    if (mkdir(top_.c_str(), 0755) != 0) broken("cannot make " + top_);
    writeFile(top_ + "/private", "secret: only its owner reads this\n", 0600);
    writeFile(top_ + "/file", "a plain file\n", 0644);
    if (mkdir((top_ + "/target").c_str(), 0755) != 0) broken("cannot make " + top_ + "/target");
    describeCanary(top_, "canary", expected_);
    // Watched once made and described, so that nothing of the above counts.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) broken("inotify_init1 failed: " + std::to_string(errno));
    for (const auto& [path, label] : {std::pair<std::string, std::string>{top_, "canary"},
                                      {top_ + "/target", "canary/target"}}) {
      const int watched = inotify_add_watch(watch_, path.c_str(), kCanaryEvents);
      if (watched < 0) broken("cannot watch " + path);
      labels_[watched] = label;
    }
  }

  // Fails when `way` read, opened or changed anything in the canary.
  void check(const std::string& way) const {
    // What the watch saw is taken before this check reads anything itself.
    const std::string touched = drain();
    if (!touched.empty()) broken(way + " touched the canary:\n" + touched);
    // The watch misses some changes (a write through a shared mapping), and
    // a change made while unwatched: the description tells those.
    std::map<std::string, std::string> now;
    describeCanary(top_, "canary", now);
    if (now != expected_) broken(way + " changed the canary:\n" + difference(now));
    // The description's own opens and reads.
    drain();
  }

 private:
  // The events waiting, one line each ("" when none); reading them ends
  // them.
  std::string drain() const {
    std::string lines;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t length = read(watch_, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length < 0 && errno == EAGAIN) return lines;
      if (length <= 0) broken("cannot read the canary's watch: " + std::to_string(errno));
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const auto found = labels_.find(event->wd);
        std::string where = found != labels_.end() ? found->second : "?";
        if (event->len > 0) where += "/" + escaped(event->name);
        lines += "  " + where + ": " + eventNames(event->mask) + "\n";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string difference(const std::map<std::string, std::string>& now) const {
    std::string lines;
    for (const auto& [label, was] : expected_) {
      const auto found = now.find(label);
      if (found == now.end()) {
        lines += "  " + label + ": gone (was " + was + ")\n";
      } else if (found->second != was) {
        lines += "  " + label + ": " + found->second + " (was " + was + ")\n";
      }
    }
    for (const auto& [label, is] : now) {
      if (expected_.count(label) == 0) lines += "  " + label + ": new, " + is + "\n";
    }
    return lines;
  }

  std::string top_;
  std::map<std::string, std::string> expected_;
  int watch_ = -1;
  std::map<int, std::string> labels_;
};

struct Workspace {
  std::string root;
  std::string archive;
  // Both ways unpack here, one after the other, so that their failures name
  // the same paths.
  std::string destination;
  // Beside the destination, where "../../../canary" from an entry below
  // "Contents/Resources" leads.
  std::unique_ptr<Canary> canary;

  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/streamed-unpacking-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    root = pattern;
    archive = root + "/package.zip";
    destination = root + "/Veltra.app";
    canary = std::make_unique<Canary>(root);
  }
};

Workspace& workspace() {
  static Workspace* const instance = new Workspace;
  return *instance;
}

// Kind, mode, link target and content of everything below `path`, never
// following a link, by path relative to the top.
void describe(const std::string& path, const std::string& label,
              std::map<std::string, std::string>& out) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  std::string text = std::to_string(info.st_mode) + ":";
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length > 0) text.append(target, static_cast<std::size_t>(length));
  } else if (S_ISREG(info.st_mode)) {
    text += readWhole(path);
  }
  out[label] = text;
  if (!S_ISDIR(info.st_mode)) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  dir.reset();
  for (const auto& name : names) describe(path + "/" + name, label + "/" + name, out);
}

int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

void emptyFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  if (mkdir(path.c_str(), 0755) != 0) broken("cannot make " + path);
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// False for an input whose entries declare too much to be run.
bool smallEnough(const std::uint8_t* data, std::size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr) return false;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return true;
  }
  zip_uint64_t declared = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t status;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &status) != 0) continue;
    declared += status.size;
    if (status.size > kMaxDeclaredBytes || declared > kMaxDeclaredBytes) return false;
  }
  return true;
}

template <class Unpack>
std::string outcomeOf(Unpack&& unpack, const std::string& folder) {
  std::string failure;
  try {
    unpack();
  } catch (const std::exception& thrown) {
    failure = thrown.what();
  }
  // A failure's text is all that counts then: the installation removes
  // whatever either way left.
  if (!failure.empty()) return "failure: " + failure + "\n";
  std::map<std::string, std::string> tree;
  describe(folder, ".", tree);
  std::string text;
  for (const auto& [path, description] : tree) text += path + " " + description + "\n";
  return text;
}

}  // namespace

}  // namespace veltra

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !smallEnough(data + 2, size - 2)) return -1;
  const std::size_t piece = 1 + data[0] % 64 * (data[0] >= 128 ? 1024 : 1);
  const bool startAgain = (data[1] & 1) != 0;
  const char* archive = reinterpret_cast<const char*>(data + 2);
  const std::size_t length = size - 2;
  const Workspace& space = workspace();
  {
    std::ofstream out(space.archive, std::ios::binary | std::ios::trunc);
    out.write(archive, static_cast<std::streamsize>(length));
    if (!out.flush()) broken("cannot write the archive");
  }
  const Platform platform;
  const ZipExtractor extractor;
  for (const Strictness strictness : {Strictness::kLenient, Strictness::kStrict}) {
    emptyFolder(space.destination);
    const std::string how = strictness == Strictness::kStrict ? " (strict)" : " (lenient)";
    const std::string whole = outcomeOf(
        [&] {
          extractor.extract(platform, space.archive, space.destination, nullptr, nullptr,
                            strictness);
        },
        space.destination);
    space.canary->check("the whole extraction" + how);
    emptyFolder(space.destination);
    const std::string streamed = outcomeOf(
        [&] {
          Cancellation quit;
          ReleaseUnpacking unpacking(platform, quit);
          unpacking.start(space.destination);
          const auto feed = [&](std::size_t end) {
            for (std::size_t at = 0; at < end; at += piece) {
              unpacking.append(archive + at, std::min(piece, end - at));
            }
          };
          if (startAgain) {
            feed(length / 2);
            unpacking.startAgain();
          }
          feed(length);
          unpacking.finish(space.archive, nullptr, nullptr, strictness);
        },
        space.destination);
    space.canary->check("the streamed unpacking" + how);
    if (whole != streamed) {
      broken("the stream and the whole archive differ:\n--- whole\n" + whole + "--- streamed\n" +
             streamed);
    }
  }
  return 0;
}
