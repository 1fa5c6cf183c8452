#include "install/system/code_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "tests/support/expect_failure.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

TEST(SystemSignatureCheck, LinuxAcceptsEveryBundleAndSaysThatNothingWasChecked) {
  struct Case {
    const char* what;
    const char* bundle;  // below the test's folder
  };
  const Case cases[] = {
      // An unpacked bundle as the download gives it.
      {"a bundle", "Veltra.app"},
      // Nothing that looks like one: still nothing is checked, and said so.
      {"an empty folder", "Empty.app"},
      {"no file at all", "Missing.app"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "Veltra.app").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "Veltra.app/Contents").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "Veltra.app/Contents/MacOS").c_str(), 0755), 0);
    writeFile(dir / "Veltra.app/Contents/MacOS/Veltra", "not signed\n");
    ASSERT_EQ(mkdir((dir / "Empty.app").c_str(), 0755), 0);
    std::string said;
    EXPECT_EQ(failureOf([&] { said = systemSignatureCheck().verify(dir / row.bundle); }),
              kNoFailure);
    EXPECT_EQ(said,
              "This system has no code signing, so the downloaded application's signature was "
              "not checked");
    // The check only looks.
    EXPECT_EQ(readFile(dir / "Veltra.app/Contents/MacOS/Veltra"), "not signed\n");
  }
}

TEST(TeamRequirement, NamesAWellFormedTeamAndRefusesAnythingElse) {
  const std::string refused =
      "The downloaded application is not signed by Veltra's developer: the installer's team "
      "identifier is not ten letters and digits";
  struct Case {
    std::string team;
    std::string result;  // the requirement's text, or the failure's
  };
  const Case cases[] = {
      // Apple's form: ten capitals and digits.
      {"A1B2C3D4E5", R"(anchor apple generic and certificate leaf[subject.OU] = "A1B2C3D4E5")"},
      // Small letters cannot change what the requirement asks either.
      {"abcdefghij", R"(anchor apple generic and certificate leaf[subject.OU] = "abcdefghij")"},
      // Too short, too long, none at all.
      {"A1B2C3D4E", refused},
      {"A1B2C3D4E5F", refused},
      {"", refused},
      // A quote would end the string and let the rest become a clause of its
      // own; ten characters with one are still refused.
      {R"(A1B2" or 1)", refused},
      {"A1B2C3D4E\"", refused},
      // Punctuation, white space, a line break, a NUL.
      {"A1B2C-D4E5", refused},
      {"A1B2C D4E5", refused},
      {"A1B2C\nD4E5", refused},
      {std::string("A1B2C\0D4E5", 10), refused},
      // Ten bytes, but a letter outside ASCII (É is two of them).
      {"A1B2C\xC3\x89"
       "4E5",
       refused},
      // What the macOS checker passes for a team identifier that is not text.
      {"?", refused},
  };
  for (const auto& row : cases) {
    std::string requirement;
    const std::string failure =
        failureOf<Failure>([&] { requirement = teamRequirement(row.team); });
    EXPECT_EQ(failure == kNoFailure ? requirement : failure, row.result) << "team: " << row.team;
  }
}

TEST(SignatureFailure, StartsWithWhatTheUserReads) {
  expectFailure<Failure>([] { failSignatureCheck("a sealed resource is missing or invalid"); },
                         "The downloaded application is not signed by Veltra's developer: a "
                         "sealed resource is missing or invalid");
}

}  // namespace

}  // namespace veltra
