#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/posix_owners.h"

namespace veltra {

// A folder that an archive's entries are written into, reached only through
// a descriptor of it. Every operation takes a canonical path below it
// (canonicalEntryPath: no empty, "." or ".." component, never absolute) and
// resolves it without following a symbolic link at any component, the last
// one included: a link that an entry made, or that stands there by any
// other means, is a dead end, never a way out. So no name of an archive,
// however spelled, reaches or reads a file outside the folder.
//
// Failures are answers, not exceptions: each operation returns false or an
// empty result with errno set, and the caller says what failed in its own
// words. Thread: one at a time; it keeps the descriptors of the last
// folders it resolved (at most kMostFolders), as entries of neighbouring
// folders often alternate.
class ConfinedFolder {
 public:
  // Whether a missing folder on the way is made (0755 less the umask: no
  // other account may change what is installed).
  enum class Missing { kFail, kMake };
  // What is done to whatever already stands at a name that a file or link
  // is made at.
  enum class Existing { kRefuse, kReplace };

  // Opens the folder at `path`, which this process made. An object that
  // could not open it answers every call with false (isOpen() tells).
  explicit ConfinedFolder(std::string path);
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  // Opens the folder at the path again (after it was removed and made
  // anew), forgetting the last folder resolved.
  void reopen();

  // From now on at most `count` more folders are made (by folder() and
  // createFile()); past that a missing folder fails them with EDQUOT, as a
  // full quota would. Without a call there is no limit.
  void allowFolders(std::uint64_t count) { allowance_ = count; }
  // The folders made since the object was made.
  std::uint64_t foldersMade() const { return made_; }

  bool isOpen() const { return static_cast<bool>(root_); }
  // The path as a message names it: the folder's path, "/", `relative` (a
  // canonical path, or a name as the archive spells it).
  std::string pathOf(const std::string& relative) const;

  // The folder `relative` ("" is the folder itself), every component a real
  // folder. With kMake, missing ones are made. -1 when a component is a
  // link (ELOOP), not a folder (ENOTDIR) or cannot be made; `failedAt`,
  // when given, is then the length of the part of `relative` that failed.
  // The descriptor stays the object's until the next call.
  int folder(const std::string& relative, Missing missing, std::size_t* failedAt = nullptr);

  // A new regular file at `relative`, its folders made, open for writing
  // with `mode` (less the umask; 0644 unless told). With kRefuse anything already there fails
  // it (EEXIST), as a name that the file system takes for an earlier one
  // does; with kReplace a file or link there is removed first (a folder
  // there still fails it).
  FileDescriptor createFile(const std::string& relative, Existing existing, unsigned mode = 0644);
  // A symbolic link at `relative` to `target`, its folders made; a file, a
  // link or an empty folder there is replaced. A folder that holds anything
  // stays, and the link fails (EEXIST).
  bool createLink(const std::string& relative, const std::string& target);
  // Gives the file at `relative` the permission bits `mode`, never through
  // a link: on a link it fails (Linux) or changes the link's own mode
  // (macOS), never its target's.
  bool setMode(const std::string& relative, unsigned mode);
  // The bytes of the regular file at `relative`, when it holds at most
  // `limit`; nullopt for a link, anything but a regular file, or more.
  std::optional<std::string> readSmallFile(const std::string& relative, std::size_t limit);

 private:
  // The folder that holds `relative` (made with kMake), and the leaf's name.
  int parentOf(const std::string& relative, Missing missing, std::string& leaf);
  // Resolves `relative` from the root in one call where the system can
  // (beneath the root, through no link); -1 with errno, ENOSYS where it
  // cannot, when the caller walks instead.
  int openBeneath(const std::string& relative) const;
  int walk(const std::string& relative, Missing missing, std::size_t* failedAt);
  // Drops the kept descriptors of the folder `relative` and of every folder
  // below it, once it is gone.
  void forgetFolders(const std::string& relative);
  // fchmodat(parent, leaf, mode, AT_SYMLINK_NOFOLLOW), by the cheapest call
  // the system has for it.
  static bool changeModeBeneath(int parent, const char* leaf, unsigned mode);

  static constexpr std::size_t kMostFolders = 64;

  std::string path_;
  FileDescriptor root_;
  std::unordered_map<std::string, FileDescriptor> folders_;
  std::uint64_t allowance_ = UINT64_MAX;
  std::uint64_t made_ = 0;
};

}  // namespace veltra
