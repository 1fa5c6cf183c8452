/*
 * Checks the streaming digest class against known answers, then with input fed in pieces and with
 * one object used again after a restart or a finished digest. A last test pins down which texts
 * count as a written digest.
 */
#include "service/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace veltra {

namespace {

// The standard's own examples, and a million "a"s.
TEST(Sha256, KnownDigests) {
  // The 56-byte input fits in one 64-byte block, but its padding (at least one byte, plus an
  // 8-byte length) does not, so it forces a second block.
  const struct {
    const char* what;
    std::string input;
    const char* digest;
  } cases[] = {
      {"nothing", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sha256 digest;
    digest.update(c.input.data(), c.input.size());
    EXPECT_EQ(digest.finishHex(), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndARestartForgets) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 digest;
  digest.update("something to forget", 19);
  digest.restart();
  // The 56 bytes go in as eight pieces of 7, none of them aligned to a block; the min only matters
  // if the text's length stops being a multiple of 7.
  for (size_t at = 0; at < text.size(); at += 7) {
    digest.update(text.data() + at, std::min<size_t>(7, text.size() - at));
  }
  EXPECT_EQ(digest.finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // After a digest is taken the next one starts afresh.
  digest.update("abc", 3);
  EXPECT_EQ(digest.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FormOfADigestText) {
  const std::string digits = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdefABCD";
  ASSERT_EQ(digits.size(), 64u);
  EXPECT_TRUE(isSha256Hex(digits));
  EXPECT_FALSE(isSha256Hex(""));
  EXPECT_FALSE(isSha256Hex(digits.substr(1)));  // 63 digits
  EXPECT_FALSE(isSha256Hex(digits + "0"));      // 65 digits
  EXPECT_FALSE(isSha256Hex("g" + digits.substr(1)));
  EXPECT_FALSE(isSha256Hex(" " + digits.substr(1)));
  // The text is 64 characters long with a NUL as the last, so a check of the length alone, or one
  // that stops at the NUL, would not reject it for the right reason.
  EXPECT_FALSE(isSha256Hex(std::string(63, '0') + '\0'));
}

}  // namespace

}  // namespace veltra
