/*
 * Checks that scrambling and unscrambling a byte buffer are inverses of equal length, then pins
 * down the cipher itself. Each byte is XORed with the high byte of a 16-bit running key, and that
 * key then advances using the scrambled byte. The round-trip cases run over a table of inputs,
 * while the later tests fix the first mask, the feedback and the key step separately.
 */
#include <gtest/gtest.h>

#include "TestFolder.h"
#include "datalink/DataLinkScrambler.h"
#include "datalink/ScramblerParameters.h"

namespace dravolin::datalink {
namespace {

using testing::ToBytes;
using testing::WindowsDataLink;

// Since 37 is odd, any 256 consecutive indexes give every byte value once: 11, 48, 85 and so on. A
// length of 777 covers the full range three times, plus nine bytes.
SecretBytes Counting(std::size_t n) {
  SecretBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 37 + 11) & 0xFF);
  return b;
}

struct RoundTripCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  SecretBytes input;
};

class ScramblerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ScramblerRoundTrip, UnscrambleUndoesScrambleAndKeepsLength) {
  const SecretBytes& clear = GetParam().input;
  const SecretBytes scrambled = DataLinkScrambler::Scramble(clear);
  EXPECT_EQ(scrambled.size(), clear.size());
  EXPECT_EQ(DataLinkScrambler::Unscramble(scrambled), clear);
  EXPECT_EQ(DataLinkScrambler::Scramble(clear), scrambled) << "a call must carry no state";
  // Empty input equals its own output, and a mask byte can be zero, so very short inputs may come
  // out unchanged.
  if (clear.size() > 4) {
    EXPECT_NE(scrambled, clear);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ScramblerRoundTrip,
    ::testing::Values(RoundTripCase{"empty", {}}, RoundTripCase{"one", ToBytes("P")},
                      RoundTripCase{"two", ToBytes("Pr")},
                      RoundTripCase{"zeros", SecretBytes(300, std::byte{0x00})},
                      RoundTripCase{"ones", SecretBytes(300, std::byte{0xFF})},
                      RoundTripCase{"every_byte", Counting(777)},
                      RoundTripCase{"utf16_data_link",
                                    WindowsDataLink(u"Provider=SQLOLEDB.1;Password=segredo;"
                                                    u"User ID=sa;Initial Catalog=Loja;Data "
                                                    u"Source=SERVIDOR\\SQLEXPRESS")}),
    [](const auto& p) { return p.param.name; });

TEST(Scrambler, FirstByteIsXoredWithTheStartKeysHighByte) {
  const auto high = static_cast<std::byte>(scrambler::kStartKey >> 8);
  for (unsigned v : {0x00u, 0x41u, 0xFFu}) {
    const SecretBytes one = {static_cast<std::byte>(v), std::byte{0x20}};
    EXPECT_EQ(DataLinkScrambler::Scramble(one)[0], one[0] ^ high);
    // No feedback has entered the key yet, so both directions apply the same mask here.
    EXPECT_EQ(DataLinkScrambler::Unscramble(one)[0], one[0] ^ high);
  }
}

TEST(Scrambler, ChangedScrambledByteLeavesEarlierBytesAndChangesLaterOnes) {
  const SecretBytes clear = Counting(64);
  SecretBytes scrambled = DataLinkScrambler::Scramble(clear);
  const std::size_t at = 20;
  scrambled[at] ^= std::byte{0x01};
  const SecretBytes damaged = DataLinkScrambler::Unscramble(scrambled);
  EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + at, damaged.begin()));
  EXPECT_EQ(damaged[at], clear[at] ^ std::byte{0x01});
  std::size_t changedAfter = 0;
  for (std::size_t i = at + 1; i < clear.size(); ++i) changedAfter += damaged[i] != clear[i];
  // Different keys can share a high byte, so some later bytes may still match; more than 22 of the
  // 43 must differ.
  EXPECT_GT(changedAfter, (clear.size() - at) / 2);
}

TEST(Scrambler, KeyAdvancesWithTheScrambledByteModulo65536) {
  // Work the algorithm by hand for two bytes: the second mask depends on the first output byte.
  const SecretBytes clear = {std::byte{0x12}, std::byte{0x34}};
  const SecretBytes out = DataLinkScrambler::Scramble(clear);
  const unsigned k0 = scrambler::kStartKey;
  const unsigned o0 = std::to_integer<unsigned>(out[0]);
  // Unsigned overflow in the product is harmless, because wrapping keeps the low 16 bits.
  const unsigned k1 = (((k0 + o0) & 0xFFFF) * scrambler::kMultiplier + scrambler::kAddend) & 0xFFFF;
  EXPECT_EQ(std::to_integer<unsigned>(out[1]), 0x34u ^ (k1 >> 8));
}

}  // namespace
}  // namespace dravolin::datalink
