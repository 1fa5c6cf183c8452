#pragma once

#include <string>

namespace veltra {

class InstallerLog;
class Platform;

// Where an installation happens. The installer's are the Platform's fixed
// paths; a test puts the same layout below a folder of its own.
struct Locations {
  // The bundle, with its trailing separator: "/Applications/Veltra.app/".
  std::string installDirectory;
  // The bundle's swap folder: where the release is unpacked before it takes
  // the bundle's place, beside it on the same file system, and where the
  // old bundle is once the two have changed places:
  // "/Applications/.Veltra.app.new".
  std::string installSwapDirectory;
  // The configuration folder, with its trailing separator:
  // HOME + "/Library/Application Support/veltra/".
  std::string configDirectory;
  // The configuration's swap folder: where the new configuration is written
  // before it takes the folder's place (and where the old one is after):
  // HOME + "/Library/Application Support/.veltra.new".
  std::string configSwapDirectory;
  // The temporary folder, with its trailing separator: "/tmp/".
  std::string tempDirectory;
  // What one installer at a time locks, beside the bundle:
  // "/Applications/.Veltra.app.lock".
  std::string lockFile;

  // The installer's. Throws "Failed to get home directory" without HOME.
  static Locations of(const Platform& platform);
  // The same layout below `root`: root + "/Applications/Veltra.app/",
  // root + "/home/Library/Application Support/veltra/", root + "/tmp/", ...
  static Locations below(const std::string& root);

  // Removes what earlier runs left at the two swap names and at their
  // numbered variants (name + ".2" up to ".10"), with what a replacement
  // set aside beside each (Platform::setAsideName) and its mark
  // (Platform::wholeMarkName), then makes each swap
  // name the first of its variants that is free. A replacement that was cut
  // short between its steps is finished first (Platform::finishReplacement)
  // and logged. Directories, links and files are all removed, a link by
  // itself. A leftover that cannot be removed (a folder another account
  // owns) is logged and tried again at the next run; ten names all taken
  // throw "Failed to find a free staging directory: " + name + " and 9 more
  // are taken".
  void clearSwapFolders(const Platform& platform, InstallerLog& log);
};

}  // namespace veltra
