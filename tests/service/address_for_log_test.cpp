#include "service/address_for_log.h"

#include <gtest/gtest.h>

namespace veltra {

namespace {

TEST(AddressForLog, KeepsOnlyTheReleaseParameters) {
  struct Case {
    const char* address;
    const char* logged;
  };
  const Case cases[] = {
      // The agent identifies this machine to the service: never logged.
      {"https://h/v1/launch/reinstall?agent=a1b2&platform=darwin-x64",
       "https://h/v1/launch/reinstall?agent=...&platform=darwin-x64"},
      // The service's own parameters stay, wherever they stand.
      {"https://h/v1/launch/version-info?channel=beta&platform=darwin-x64&version=2.4.1",
       "https://h/v1/launch/version-info?channel=beta&platform=darwin-x64&version=2.4.1"},
      // A signed download address: its signature, key and expiry go.
      {"https://cdn.example/releases/veltra-2.4.1.zip?X-Amz-Signature=f00d&X-Amz-Credential=AKIA"
       "&Expires=1700000000",
       "https://cdn.example/releases/veltra-2.4.1.zip?X-Amz-Signature=...&X-Amz-Credential=..."
       "&Expires=..."},
      {"https://h/r.zip?token=s3cr3t&version=2", "https://h/r.zip?token=...&version=2"},
      // Last in the query, or more than once, or a longer name.
      {"https://h/x?platform=p&agent=a1", "https://h/x?platform=p&agent=..."},
      {"https://h/x?agent=a&agent=b", "https://h/x?agent=...&agent=..."},
      {"https://h/x?subagent=s&platform=p", "https://h/x?subagent=...&platform=p"},
      {"https://h/x?versions=1", "https://h/x?versions=..."},
      // A bare value, an empty value, an empty parameter.
      {"https://h/x?Zm9vYmFy", "https://h/x?..."},
      {"https://h/x?sig=&platform=p", "https://h/x?sig=...&platform=p"},
      {"https://h/x?&platform=p&", "https://h/x?&platform=p&"},
      // A password before the host, and a fragment.
      {"https://user:pa55@h/r.zip?version=2", "https://...@h/r.zip?version=2"},
      {"https://h/r.zip#access_token=t", "https://h/r.zip#..."},
      {"https://h/r.zip?token=t#part", "https://h/r.zip?token=...#..."},
      // A path keeps its text: only the query is judged.
      {"https://h/agent=x/y", "https://h/agent=x/y"},
      {"https://h/releases/veltra-1.0.zip", "https://h/releases/veltra-1.0.zip"},
  };
  for (const auto& row : cases) EXPECT_EQ(addressForLog(row.address), row.logged) << row.address;
}

}  // namespace

}  // namespace veltra
