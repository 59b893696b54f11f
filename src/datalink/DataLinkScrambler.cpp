/*
 * XORs each byte with the high byte of a 16-bit running key, which starts at kStartKey and
 * advances with each scrambled byte.
 */
#include "datalink/DataLinkScrambler.h"

#include "datalink/ScramblerParameters.h"

namespace dravolin::datalink {

namespace {

std::uint16_t Advance(std::uint16_t key, std::byte scrambled) {
  // The sum wraps at 16 bits: key 0xFFFF and byte 0x02 give 0x0001.
  const unsigned sum = (key + std::to_integer<unsigned>(scrambled)) & 0xFFFFu;
  return static_cast<std::uint16_t>((sum * scrambler::kMultiplier + scrambler::kAddend) & 0xFFFFu);
}

std::byte Mask(std::uint16_t key) {
  return static_cast<std::byte>(key >> 8);
}

}  // namespace

SecretBytes DataLinkScrambler::Scramble(std::span<const std::byte> clear) {
  SecretBytes out(clear.size());
  std::uint16_t key = scrambler::kStartKey;
  for (std::size_t i = 0; i < clear.size(); ++i) {
    out[i] = clear[i] ^ Mask(key);
    key = Advance(key, out[i]);
  }
  return out;
}

SecretBytes DataLinkScrambler::Unscramble(std::span<const std::byte> scrambled) {
  SecretBytes out(scrambled.size());
  std::uint16_t key = scrambler::kStartKey;
  for (std::size_t i = 0; i < scrambled.size(); ++i) {
    out[i] = scrambled[i] ^ Mask(key);
    // Here the input is the scrambled byte, so the key runs through the same values as in
    // Scramble.
    key = Advance(key, scrambled[i]);
  }
  return out;
}

}  // namespace dravolin::datalink
