// UTF-8 <-> UTF-16 at the boundary of the Windows API and Windows' ODBC.
#include <gtest/gtest.h>

#include <string>

#include "common/Utf.h"

namespace dravolin {
namespace {

// One text in both encodings. The name becomes part of the test's name, where GoogleTest takes
// only letters, digits and underscores.
struct UtfCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf : public ::testing::TestWithParam<UtfCase> {};

TEST_P(Utf, ConvertsBothWays) {
  EXPECT_EQ(Utf16<std::u16string>(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(Utf8(GetParam().utf16.data(), GetParam().utf16.size()), GetParam().utf8);
}

// The pair for U+1D11E: less 0x10000 it is 0xD11E, whose upper bits 0x34 give D834 and whose low
// ten bits 0x11E give DD1E. The literals are split after an escape because a following "b" would
// be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf,
    ::testing::Values(UtfCase{"empty", "", u""}, UtfCase{"ascii", "PWD=x;", u"PWD=x;"},
                      UtfCase{"latin", "Ação Série", u"Ação Série"},
                      UtfCase{"euro_three_bytes", "€", u"€"},
                      UtfCase{"outside_the_bmp_is_a_surrogate_pair", "a𝄞b",
                              u"a\xD834\xDD1E"
                              u"b"},
                      UtfCase{"last_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"}),
    [](const auto& p) { return p.param.name; });

struct BrokenCase {
  const char* name;
  std::string in;
  std::u16string out;
};

class BrokenUtf8 : public ::testing::TestWithParam<BrokenCase> {};

// Checked in one direction only: once a byte has become U+FFFD, the original can't be recovered
// from it.
TEST_P(BrokenUtf8, BecomesReplacementCharactersAndTheRestSurvives) {
  EXPECT_EQ(Utf16<std::u16string>(GetParam().in), GetParam().out);
}

// Each byte that can't be decoded gives its own U+FFFD, not one for the whole broken sequence: E2
// 82 before "x" gives two, the encoded surrogate ED A0 80 three. Decoding resumes at the very next
// byte, so the "x" is kept.
INSTANTIATE_TEST_SUITE_P(
    Bytes, BrokenUtf8,
    ::testing::Values(BrokenCase{"lone_continuation",
                                 "a\x80"
                                 "b",
                                 u"a\xFFFD"
                                 u"b"},
                      BrokenCase{"cut_short_at_the_end", "a\xC3", u"a\xFFFD"},
                      BrokenCase{"cut_short_before_ascii",
                                 "\xE2\x82"
                                 "x",
                                 u"\xFFFD\xFFFD"
                                 u"x"},
                      BrokenCase{"overlong_slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
                      BrokenCase{"encoded_surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
                      BrokenCase{"beyond_u10ffff", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
                      BrokenCase{"windows_1252_byte", "p\xE3o", u"p\xFFFDo"}),
    [](const auto& p) { return p.param.name; });

// D834 is a high surrogate followed by "b" instead of a low one, and DD1E a low one with no high
// before it. Each becomes EF BF BD, the UTF-8 form of U+FFFD.
TEST(BrokenUtf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string units =
      u"a\xD834"
      u"b\xDD1E";
  EXPECT_EQ(Utf8(units.data(), units.size()),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace dravolin
