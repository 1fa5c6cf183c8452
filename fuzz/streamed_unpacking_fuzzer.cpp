// Unpacks each input both ways the installer can: extracted whole, and fed
// to the stream as a download would (in pieces whose size the input's first
// byte picks, with a start from byte 0 halfway when its second byte says
// so), then finished. The two must leave the same tree, or fail with the
// same text (after which the installation removes what either left).
#include <dirent.h>
#include <ftw.h>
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
#include <vector>

#include "install/platform.h"
#include "install/zip/streamed_unpacking.h"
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

struct Workspace {
  std::string root;
  std::string archive;
  // Both ways unpack here, one after the other, so that their failures name
  // the same paths.
  std::string destination;

  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/streamed-unpacking-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    root = pattern;
    archive = root + "/package.zip";
    destination = root + "/Veltra.app";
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
    const std::string whole = outcomeOf(
        [&] {
          extractor.extract(platform, space.archive, space.destination, nullptr, nullptr,
                            strictness);
        },
        space.destination);
    emptyFolder(space.destination);
    const std::string streamed = outcomeOf(
        [&] {
          const std::atomic<bool> quit{false};
          StreamedUnpacking unpacking(platform, quit);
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
    if (whole != streamed) {
      broken("the stream and the whole archive differ:\n--- whole\n" + whole + "--- streamed\n" +
             streamed);
    }
  }
  return 0;
}
