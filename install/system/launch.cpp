#include "install/system/launch.h"

#include "base/failure.h"
#include "install/system/spawn.h"

namespace veltra {

void launch(const std::string& executable, const std::vector<std::string>& arguments) {
  // A bare name means a file in the working directory, never a program found
  // on the search path.
  std::string program = executable;
  if (program.empty() || program[0] != '/') program = "./" + program;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The product is not waited for: it runs on after the installer exits.
  try {
    startProgram(program, argv);
  } catch (const Failure&) {
    // The user is told which program did not start, as they know it.
    fail("Failed to launch " + executable);
  }
}

}  // namespace veltra
