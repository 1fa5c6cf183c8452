#pragma once

#include <string>

namespace veltra {

// A program of an installed bundle: the bundle's folder and the program's
// path inside it, as the launch service and launch.json name them.
struct BundleExecutable {
  std::string location;    // the bundle's folder, "/Applications/Veltra.app/"
  std::string executable;  // inside it: "Contents/MacOS/Veltra"

  // Where the program is started: the location, '/', the executable (a
  // doubled separator after a location that ends in one, which the system
  // takes as one).
  std::string path() const { return location + "/" + executable; }
};

// Whether `executable` names a path inside a bundle, as the text alone
// tells: relative, without a NUL, and below the bundle once its components
// are taken one by one ("." and empty ones stay, ".." goes up one, and
// never above the bundle); the bundle itself is no program. Whatever the
// service or a launch.json names is held to this before it is used.
bool namesPathInsideBundle(const std::string& executable);

// Where `executable` leads on the disk from the bundle's own folder.
enum class Reach {
  kInside,   // to a regular file inside the bundle, through links that stay there
  kOutside,  // out of the bundle: an absolute link, a ".." above its folder,
             // or links that loop
  kMissing,  // nowhere: a component missing, or not a folder where one is needed
};

// Follows `executable` below `bundle` as the system will when it starts the
// program, but component by component from a descriptor of the bundle's
// folder, so that it says where each link leads: a link is followed only
// when its target is relative and stays inside the bundle. A program
// reached through a link that leaves the bundle is never started: what the
// code signature of the bundle covers is the bundle.
Reach reachBelow(const std::string& bundle, const std::string& executable);

}  // namespace veltra
