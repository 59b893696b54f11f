#pragma once
#include <cstdint>
#include <span>

#include "common/Wipe.h"

namespace dravolin::datalink {

// Turns the bytes of a clear data link into the scrambled form the products keep on disk, and
// back. The running key advances with the scrambled byte in both directions, so Unscramble
// undoes Scramble for every input. Output length always equals input length.
// Its three parameters are the build's (datalink/ScramblerParameters.h).
class DataLinkScrambler {
 public:
  static SecretBytes Scramble(std::span<const std::byte> clear);
  static SecretBytes Unscramble(std::span<const std::byte> scrambled);
};

}  // namespace dravolin::datalink
