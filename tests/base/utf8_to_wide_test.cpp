/*
 * Checks utf8ToWide in two ways: against hand-written tables of valid and invalid byte strings,
 * and against Python's strict decoder on a large generated corpus. The tables pin the edges of the
 * encoding and the byte offset named in the failure. For the corpus, each text goes to Python as a
 * line of hex and comes back as a line of code points or an E; the test then walks texts and
 * answers side by side, so both sides must keep the same order and the same notation.
 */
#include "base/utf8_to_wide.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "tests/support/expect_failure.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// A byte string and the code points it must decode to. Texts with a zero byte are built with an
// explicit length, since a plain literal would end at that byte.
struct Valid {
  const char* name;
  std::string bytes;
  std::u32string expected;
};

// Test names carry the row's name; this keeps the listing free of raw bytes.
void PrintTo(const Valid& row, std::ostream* out) {
  *out << row.name;
}

// Every row decodes; the result keeps every code point, in order.
const Valid kValid[] = {
    {"empty text", "", U""},
    {"ASCII", "Connecting...", U"Connecting..."},
    {"zero byte kept", std::string("ab\0cd", 5), std::u32string(U"ab\0cd", 5)},
    {"only a zero byte", std::string(1, '\0'), std::u32string(1, U'\0')},
    {"byte-order mark kept", "\xEF\xBB\xBFx", U"\uFEFFx"},
    {"smallest two-byte", "\xC2\x80", U"\u0080"},
    {"largest two-byte", "\xDF\xBF", U"\u07FF"},
    {"smallest three-byte", "\xE0\xA0\x80", U"\u0800"},
    {"last before surrogates", "\xED\x9F\xBF", U"\uD7FF"},
    {"first after surrogates", "\xEE\x80\x80", U"\uE000"},
    {"largest three-byte", "\xEF\xBF\xBF", U"\uFFFF"},
    {"smallest four-byte", "\xF0\x90\x80\x80", U"\U00010000"},
    {"largest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"mixed lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
    {"delete character", "\x7F", U"\x7F"},
};

class Utf8ValidTest : public ::testing::TestWithParam<Valid> {};

TEST_P(Utf8ValidTest, Decodes) {
  EXPECT_EQ(utf8ToWide(GetParam().bytes), GetParam().expected);
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, and no two may be
// alike. Other characters turn into underscores, so "byte-order mark kept" becomes
// byte_order_mark_kept; rows that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Utf8, Utf8ValidTest, ::testing::ValuesIn(kValid), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// A byte string that must be refused, whether the fault lies at its start, in its middle or at its
// cut end.
struct Invalid {
  const char* name;
  std::string bytes;
};

void PrintTo(const Invalid& row, std::ostream* out) {
  *out << row.name;
}

// Every row is rejected as a whole.
const Invalid kInvalid[] = {
    // Overlong forms, one per sequence length.
    {"overlong two-byte C0", "\xC0\x80"},
    {"overlong two-byte C1", "\xC1\xBF"},
    {"overlong three-byte", "\xE0\x80\x80"},
    {"overlong three-byte, largest", "\xE0\x9F\xBF"},
    {"overlong four-byte", "\xF0\x80\x80\x80"},
    {"overlong four-byte, largest", "\xF0\x8F\xBF\xBF"},
    // Surrogate code points.
    {"first high surrogate", "\xED\xA0\x80"},
    {"last low surrogate", "\xED\xBF\xBF"},
    {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80"},
    // Above U+10FFFF.
    {"just above the largest", "\xF4\x90\x80\x80"},
    {"F4 BF", "\xF4\xBF\xBF\xBF"},
    // Bytes that never start a sequence.
    {"lone continuation 80", "\x80"},
    {"lone continuation BF", "a\xBF"},
    {"F5 lead", "\xF5\x80\x80\x80"},
    {"F7 lead", "\xF7\xBF\xBF\xBF"},
    {"F8 five-byte lead", "\xF8\x88\x80\x80\x80"},
    {"FC six-byte lead", "\xFC\x84\x80\x80\x80\x80"},
    {"FE", "\xFE"},
    {"FF", "\xFF"},
    // Sequences cut short by the end of the text.
    {"cut two-byte", "ab\xC3"},
    {"cut three-byte after one", "\xE2"},
    {"cut three-byte after two", "\xE2\x82"},
    {"cut four-byte after three", "\xF0\x9F\x98"},
    // Continuation bytes that are not 10xxxxxx.
    {"two-byte with ASCII second", "\xC3\x41"},
    {"two-byte with lead second", "\xC3\xC3\xA9"},
    {"three-byte bad third", "\xE2\x82\x41"},
    {"four-byte bad fourth", "\xF0\x9F\x98\xC0"},
    {"four-byte zero byte inside", std::string("\xF0\x9F\0\x80", 4)},
    {"error after valid text", "valid \xC3\xA9 then \xC3"},
};

class Utf8InvalidTest : public ::testing::TestWithParam<Invalid> {};

TEST_P(Utf8InvalidTest, RaisesRangeError) {
  // Nothing is returned for the valid part: "valid \xC3\xA9 then \xC3" fails although only its
  // last byte is wrong.
  EXPECT_THROW(utf8ToWide(GetParam().bytes), Failure);
}

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8InvalidTest, ::testing::ValuesIn(kInvalid),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The failure names the first byte that no valid sequence could hold there.
TEST(Utf8Failure, NamesTheOffsetOfTheFirstBadByte) {
  // Offsets count bytes from 0, not characters: in "a\xC3\xA9\x80" the letter is byte 0, the
  // two-byte sequence is bytes 1 and 2, and the stray continuation is byte 3. A sequence cut by
  // the end is reported at its lead, while a wrong byte inside one is reported at that byte.
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"a lead that never starts a sequence, first", "\xFF", "Invalid UTF-8 sequence at byte 0"},
      {"a lone continuation after valid text", "a\xC3\xA9\x80", "Invalid UTF-8 sequence at byte 3"},
      {"a sequence cut by the end: its lead", "ab\xE2\x82", "Invalid UTF-8 sequence at byte 2"},
      {"a continuation that is ASCII", "\xF0\x9F\x41\x80", "Invalid UTF-8 sequence at byte 2"},
      {"an overlong form: its second byte", "x\xE0\x80\x80", "Invalid UTF-8 sequence at byte 2"},
      {"a surrogate: its second byte", "\xED\xA0\x80", "Invalid UTF-8 sequence at byte 1"},
      {"above U+10FFFF: its second byte", "\xF4\x90\x80\x80", "Invalid UTF-8 sequence at byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectFailure([&] { utf8ToWide(c.bytes); }, c.message);
  }
}

// Every byte from 0x80 to 0xC1 and from 0xF5 to 0xFF is refused where a
// sequence starts, whatever follows it.
TEST(Utf8LeadBytes, ImpossibleLeadsAreRejected) {
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    // These leads can start a valid sequence, so their outcome depends on the tail.
    if (lead >= 0xC2 && lead <= 0xF4) continue;
    // Up to three continuation bytes follow, so a decoder that took the lead for one of a two-,
    // three- or four-byte sequence would find the bytes it wants and wrongly accept the text.
    for (const char* tail : {"", "\x80", "\x80\x80", "\x80\x80\x80", "A"}) {
      const std::string text = std::string(1, static_cast<char>(lead)) + tail;
      EXPECT_THROW(utf8ToWide(text), Failure) << "lead 0x" << std::hex << lead;
    }
  }
}

// Two lower-case digits for each byte, so 0xC3 gives "c3". The cast to unsigned matters: where
// char is signed, shifting a negative value would give an index outside kDigits.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string result;
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    result += kDigits[b >> 4];
    result += kDigits[b & 0x0F];
  }
  return result;
}

// Byte strings around every boundary of the encoding, plus random ones.
std::vector<std::string> corpus() {
  // The parts add up to 266017 texts: 1 empty, 256 of one byte, 65536 of two, 64 * 256 * 9 =
  // 147456 of three, 8 * 256 * 4 * 4 = 32768 of four, and 20000 random ones.
  std::vector<std::string> texts;
  texts.emplace_back();
  for (int a = 0; a < 256; ++a) texts.emplace_back(1, static_cast<char>(a));
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  // All values would make too many texts, so the third byte takes only those at the edges of the
  // ASCII and continuation ranges, with 0x9F and 0xA0 from the middle.
  const int thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0xC0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (const int c : thirds)
        texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
  const int tails[] = {0x41, 0x80, 0xBF, 0xC0};
  // Leads 0xF5 to 0xF7 have the bit pattern of a four-byte lead but would pass U+10FFFF, so they
  // belong in here as well.
  for (int a = 0xF0; a < 0xF8; ++a)
    for (int b = 0; b < 256; ++b)
      for (const int c : tails)
        for (const int d : tails)
          texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)});

  // Random texts mixing ASCII, lead and continuation bytes, so that valid and
  // broken sequences follow one another.
  std::mt19937 random(20240611);
  // The bytes sit on the limits of the rules: 0x8F and 0x90 part good from bad second bytes after
  // 0xF0 and 0xF4, and 0x9F and 0xA0 do so after 0xE0 and 0xED.
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
  std::uniform_int_distribution<int> length(1, 16);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // The length is drawn once, when the loop starts; each round then draws one byte.
    for (int k = length(random); k > 0; --k) text += static_cast<char>(alphabet[pick(random)]);
    texts.push_back(text);
  }
  return texts;
}

// Writes exactly one line for each line read, even for an empty text. The upper-case E cannot be
// mistaken for a code point, because %x writes lower-case digits.
constexpr char kPythonDecoder[] = R"(import sys
out = []
with open(sys.argv[1]) as corpus:
    for line in corpus:
        try:
            text = bytes.fromhex(line.rstrip('\n')).decode('utf-8', 'strict')
        except UnicodeDecodeError:
            out.append('E')
            continue
        out.append(' '.join('%x' % ord(c) for c in text))
sys.stdout.write('\n'.join(out) + '\n')
)";

std::string describe(const std::u32string& text) {
  std::ostringstream out;
  out << std::hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out << ' ';
    out << static_cast<std::uint32_t>(text[i]);
  }
  return out.str();
}

// Python's own 'utf-8' codec, strict, decides independently which texts are
// valid and what they hold; both must agree on every text.
TEST(Utf8Agreement, MatchesPythonStrictDecoder) {
  TempDir dir;
  const std::vector<std::string> texts = corpus();
  std::string lines;
  // Hex keeps newlines and zero bytes out of the file, so one line is always one text.
  for (const auto& text : texts) lines += hex(text) + "\n";
  writeFile(dir / "corpus.txt", lines);
  writeFile(dir / "decode.py", kPythonDecoder);

  const ProcessResult python = runProcess(
      {"/usr/bin/python3", dir / "decode.py", dir / "corpus.txt"}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(python.status, 0) << python.err;

  std::istringstream answers(python.out);
  int accepted = 0;
  int rejected = 0;
  for (const auto& text : texts) {
    std::string expected;
    // Answers are matched by position alone, so a missing line has to stop the test before later
    // texts are compared with the wrong answer.
    ASSERT_TRUE(std::getline(answers, expected)) << "python answered too few lines";
    std::string actual;
    try {
      actual = describe(utf8ToWide(text));
      ++accepted;
    } catch (const Failure&) {
      actual = "E";
      ++rejected;
    }
    // Stops at the first disagreement, since one decoding error could otherwise repeat over
    // thousands of texts.
    ASSERT_EQ(actual, expected) << "bytes " << hex(text);
  }
  // The corpus must exercise both outcomes in bulk to mean anything.
  EXPECT_GT(accepted, 10000);
  // Both limits are well within reach: the two-byte texts alone hold 128 * 128 = 16384 pure ASCII
  // ones, and 66 * 256 = 16896 that begin with an impossible lead from 0x80 to 0xC1.
  EXPECT_GT(rejected, 10000);
}

}  // namespace

}  // namespace veltra
