#include "install/system/code_signature.h"

#include "base/failure.h"

namespace veltra {

void failSignatureCheck(const std::string& what) {
  fail(kSignatureFailurePrefix + what);
}

std::string teamRequirement(const std::string& team) {
  // Apple's team identifiers are ten characters of A-Z and 0-9; letters of
  // either case and digits are accepted, and nothing that could end the
  // quoted string or start another clause.
  bool wellFormed = team.size() == 10;
  for (const char c : team) {
    wellFormed =
        wellFormed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  }
  if (!wellFormed)
    failSignatureCheck("the installer's team identifier is not ten letters and digits");
  return "anchor apple generic and certificate leaf[subject.OU] = \"" + team + "\"";
}

}  // namespace veltra
