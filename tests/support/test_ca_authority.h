#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace veltra {

// A fresh local certificate authority and a server certificate it issued for
// `names` (host names or IP addresses), made in a temporary directory by the
// project's script (tools/launch_service/make-test-ca.sh). Removed with the
// object. Throws std::runtime_error when the script fails.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority(const std::string& script, const std::vector<std::string>& names);

  std::string caFile() const { return dir_ / "ca.pem"; }
  std::string certificateFile() const { return dir_ / "server.pem"; }
  std::string keyFile() const { return dir_ / "server-key.pem"; }

 private:
  TempDir dir_;
};

}  // namespace veltra
