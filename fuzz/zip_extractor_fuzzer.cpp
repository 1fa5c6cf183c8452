// Extracts each input as a release archive, leniently and then strictly, into
// a private directory, and checks after each run that nothing beside the
// destination changed and that a success wrote only what intact entries hold.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/platform.h"
#include "install/zip/zip_extractor.h"

namespace veltra {

namespace {

// Inputs whose entries declare more than this in all are not run: the
// extractor would honestly write that much, which only fills the disk.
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

// The working directory: the destination, the archive, and a neighbour that
// no entry may reach.
struct Workspace {
  std::string root;
  std::string archive;
  std::string destination;
  std::string outside;

  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zip-extractor-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    root = pattern;
    archive = root + "/package.zip";
    destination = root + "/Veltra.app/";
    outside = root + "/outside";
    mkdir(outside.c_str(), 0755);
    mkdir((outside + "/dir").c_str(), 0755);
    std::ofstream(outside + "/victim") << "precious";
    chmod((outside + "/victim").c_str(), 0600);
    symlink("victim", (outside + "/link").c_str());
  }
};

Workspace& workspace() {
  static Workspace* const instance = new Workspace;
  return *instance;
}

// Type, mode, size, link target and content of everything below `path`,
// never following a link.
void describe(const std::string& path, const std::string& label,
              std::map<std::string, std::string>& out) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  std::string text = std::to_string(info.st_mode) + ":" + std::to_string(info.st_size) + ":";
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

// Everything in the workspace but the destination and the archive.
std::map<std::string, std::string> surroundings() {
  const Workspace& space = workspace();
  std::map<std::string, std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(space.root.c_str()), closedir);
  if (!dir) broken("workspace vanished");
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "Veltra.app" && name != "package.zip") {
      names.push_back(name);
    }
  }
  dir.reset();
  for (const auto& name : names) describe(space.root + "/" + name, name, out);
  return out;
}

int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

void removeDestination() {
  const std::string& destination = workspace().destination;
  struct stat info;
  if (lstat(destination.c_str(), &info) != 0) return;
  nftw(destination.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  if (lstat(destination.c_str(), &info) == 0) broken("destination could not be removed");
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The data of every entry that reads back whole at its declared size with
// the checksum the archive gives, read independently of the extractor.
// Returns false when the input is not to be run.
bool intactEntries(const std::uint8_t* data, std::size_t size, std::set<std::string>& intact) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr) return false;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return true;  // the extractor must fail; nothing to compare
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  zip_uint64_t declared = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t status;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &status) != 0) continue;
    declared += status.size;
    if (status.size > kMaxDeclaredBytes || declared > kMaxDeclaredBytes) return false;
  }
  std::vector<char> buffer(16384);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t status;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &status) != 0) continue;
    zip_file_t* entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) continue;
    std::string content;
    bool failed = false;
    // One byte more than declared shows data that goes on.
    while (content.size() <= status.size) {
      const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
      if (got < 0) failed = true;
      if (got <= 0) break;
      content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    zip_fclose(entry);
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                            static_cast<uInt>(content.size()));
    if (!failed && content.size() == status.size && (status.valid & ZIP_STAT_CRC) &&
        crc == status.crc) {
      intact.insert(content);
    }
  }
  return true;
}

bool checkProgress(void*, std::uint64_t count, std::uint64_t index, std::int64_t total,
                   std::int64_t done) {
  if (index >= count) broken("progress index past the entry count");
  if (done < 0 || total < 0 || done > total) broken("progress outside its total");
  return true;
}

// Every regular file below the destination holds exactly the data of an
// intact entry, and no file carries set-id or sticky bits.
int checkWritten(const char* path, const struct stat* info, int type, struct FTW*);
const std::set<std::string>* currentIntact = nullptr;

int checkWritten(const char* path, const struct stat* info, int type, struct FTW*) {
  if (type != FTW_F || !S_ISREG(info->st_mode)) return 0;
  if ((info->st_mode & 07000) != 0) broken(std::string("set-id or sticky bits on ") + path);
  if (currentIntact->count(readWhole(path)) == 0) {
    broken(std::string("success left data no intact entry holds in ") + path);
  }
  return 0;
}

void runOnce(const std::set<std::string>& intact, bool strict) {
  const Workspace& space = workspace();
  const Platform platform;
  const ZipExtractor extractor;
  const auto before = surroundings();
  bool succeeded = true;
  try {
    extractor.extract(platform, space.archive, space.destination, checkProgress, nullptr,
                      strict ? Strictness::kStrict : Strictness::kLenient);
  } catch (const std::runtime_error& failure) {
    succeeded = false;
    if (std::string(failure.what()).rfind("Failed to unzip: ", 0) != 0) {
      broken(std::string("failure without its prefix: ") + failure.what());
    }
  }
  if (surroundings() != before) broken("something outside the destination changed");
  if (succeeded) {
    currentIntact = &intact;
    nftw(space.destination.c_str(), checkWritten, 16, FTW_PHYS);
  }
  removeDestination();
}

}  // namespace

}  // namespace veltra

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::set<std::string> intact;
  if (!intactEntries(data, size, intact)) return -1;
  const Workspace& space = workspace();
  {
    std::ofstream archive(space.archive, std::ios::binary | std::ios::trunc);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!archive.flush()) broken("cannot write the archive");
  }
  runOnce(intact, /*strict=*/false);
  runOnce(intact, /*strict=*/true);
  return 0;
}
