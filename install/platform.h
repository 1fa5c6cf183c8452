#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace veltra {

// The installer's fixed locations and the file system's primitives that its
// installation uses: directories, links, modes, file streams, whole-tree
// removal, and the atomic swap of the bundle. What is not a primitive of the
// file system (running copies, launching, the volume's eject, the
// predecessor's removal) has its own place in install/system/. It is not the
// only code that touches files: the download's archive file and the
// extractor open and inspect theirs with POSIX calls directly, since they
// keep descriptors and check what they open.
//
// The Platform holds no state; every operation is const. Paths are 8-bit
// strings handed to the operating system unchanged: nothing normalises,
// converts or resolves them, so joined paths may hold a doubled separator.
// Failures are Failure whose text is a fixed prefix followed by
// the path the failing step worked on; operations marked "never throws"
// report through their result instead.
class Platform {
 public:
  // Fixed locations and values.
  std::string installDirectory() const;  // "/Applications/Veltra.app/"
  std::string tempDirectory() const;     // "/tmp/"
  // The hidden sibling of the bundle, on the same file system, that a
  // release is unpacked into before it takes the bundle's place:
  // "/Applications/.Veltra.app.new". Unlike the other directories it has no
  // trailing separator, which would make the system resolve a link standing
  // at that name.
  std::string installSwapDirectory() const;
  // The file beside the bundle that one installer at a time holds a lock on
  // (InstallationLock): "/Applications/.Veltra.app.lock".
  std::string lockFile() const;
  // HOME + "/Library/Application Support/veltra/", HOME used unchanged.
  // Throws "Failed to get home directory" when HOME is not set.
  std::string configDirectory() const;
  // The hidden sibling of the configuration directory that a new
  // configuration is written into before it takes that directory's place:
  // HOME + "/Library/Application Support/.veltra.new" (no trailing
  // separator, as for installSwapDirectory). Throws as configDirectory does.
  std::string configSwapDirectory() const;
  char pathSeparator() const { return '/'; }
  // False: this build talks to the production launch service.
  bool isStaging() const { return false; }

  // Creates the directory and every missing ancestor (mode 0777 less the
  // umask). A directory, or a link to one, already there is accepted.
  // Throws "Failed to create directory: " + path when something other than a
  // directory stands in the way, SystemFailure "Directory creation failed: "
  // + path (then the system's reason) when mkdir fails.
  void createDirectories(const std::string& path) const;
  // createDirectories on everything before the last '/' or '\'; nothing when
  // the path holds no separator.
  void createParentDirectories(const std::string& path) const;
  // Replaces whatever stands at path (a file, a link or an empty directory)
  // with a symbolic link holding target. Throws SystemFailure "Failed to
  // create symlink: " + path.
  void createSymlink(const std::string& path, const std::string& target) const;
  // chmod; only the twelve permission bits of mode count.
  // Throws "Failed set file attributes: " + path.
  void setFileMode(const std::string& path, unsigned short mode) const;
  // remove(3); 0 on success. A link at path, even named with a trailing
  // separator, is removed itself. Never throws.
  int removeFile(const std::string& path) const;
  // Deletes a tree without ever following a symbolic link: a link standing
  // at path itself, even named with a trailing separator, is removed as a
  // link and what it leads to is left alone. A missing path is not an error. Throws with the
  // failing entry's own path: "Failed to read directory: ", "Failed to delete directory: ", "Failed
  // to delete symlink: ", "Failed to delete file: ". What was deleted before a failure stays
  // deleted.
  void removeAll(const std::string& path) const;
  // Puts the directory `staged` in `target`'s place: when something stands
  // at target it ends up at staged's path, otherwise staged is renamed to
  // target. Both must be on one file system. Trailing separators are
  // ignored. Once it returns, the new state is on the disk (the folder that
  // holds target is flushed). Throws "Failed to replace " + target.
  //
  // Where the file system offers it this is one atomic exchange. Where it
  // does not (network home folders, NFS and SMB shares), it takes three
  // renames, between a mark written and flushed before them and its removal
  // after (wholeMarkName): target aside to setAsideName(staged), staged into
  // its place, the old one on to staged's path. When the second rename
  // fails, the old one is put back before the failure is thrown. target is
  // missing only between the first two; finishReplacement() completes a
  // replacement that was interrupted there. The caller has written staged
  // whole and flushed it before the call.
  void replaceDirectory(const std::string& staged, const std::string& target) const;
  // Where replaceDirectory's fallback keeps what it replaces for a moment:
  // staged + ".old".
  static std::string setAsideName(const std::string& staged);
  // The empty file, beside staged, by which replaceDirectory's fallback
  // says that staged is whole while it replaces target: staged + ".whole".
  // On the disk before the first rename, removed once the replacement is
  // done or undone.
  static std::string wholeMarkName(const std::string& staged);
  // Completes a replacement of target by staged that replaceDirectory's
  // fallback did not finish: with target missing and the old one set aside,
  // staged takes target's place when it is a directory marked whole
  // (wholeMarkName); otherwise (staged missing, unmarked, or only partly
  // removed) the old one goes back. Either way what is set aside and what
  // stands at staged and at its mark are then leftovers for removeAll.
  // Returns true when it moved something into target's place. Throws
  // "Failed to replace " + target.
  bool finishReplacement(const std::string& staged, const std::string& target) const;
  // Puts what was written below the directory `path`, or into the file or
  // directory `path` itself, on the disk, so that it survives a power cut.
  // Throws SystemFailure "Failed to write to disk: " + path.
  void flushTree(const std::string& path) const;
  void flushFile(const std::string& path) const;
  // True when something (even a dangling link) stands at path. Never throws.
  bool exists(const std::string& path) const;
  // True for a directory itself, false for a link to one, even when path
  // ends in a separator. Never throws.
  bool isDirectory(const std::string& path) const;
  // True for a regular file itself, false for a link to one. Never throws.
  bool isRegularFile(const std::string& path) const;
  // Opens the stream's file buffer on path. Never throws: the stream's state
  // is cleared on success and set to failed otherwise.
  void openFile(std::ifstream& stream, const std::string& path, std::ios_base::openmode mode) const;
  void openFile(std::ofstream& stream, const std::string& path, std::ios_base::openmode mode) const;
};

}  // namespace veltra
