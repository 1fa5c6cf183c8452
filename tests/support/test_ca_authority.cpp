/*
 * Runs the script under bash with the temporary directory and then the names as arguments; `dir_`
 * already exists when the body runs, and a throw here still removes it.
 */
#include "tests/support/test_ca_authority.h"

#include <stdexcept>

#include "tests/support/process.h"

namespace veltra {

TestCertificateAuthority::TestCertificateAuthority(const std::string& script,
                                                   const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"/bin/bash", script, dir_.path()};
  argv.insert(argv.end(), names.begin(), names.end());
  const ProcessResult result = runProcess(argv, {{"PATH", "/usr/bin:/bin"}});
  if (result.status != 0) {
    throw std::runtime_error("cannot make a test certificate authority: " + result.err);
  }
}

}  // namespace veltra
