#include "datalink/ReadWhole.h"

#include "common/Wipe.h"
#include "datalink/FileError.h"
#include "datalink/FileSystem.h"

namespace dravolin::datalink {

Bytes ReadWhole(const std::string& path,
                const std::function<std::size_t(std::span<unsigned char>)>& readSome) {
  Bytes bytes;
  unsigned char buffer[4096];
  try {
    for (;;) {
      const std::size_t got = readSome(buffer);
      if (got == 0) break;
      if (bytes.size() + got > FileSystem::kMaxFileSize) throw FileError(Refusal::TooLarge, path);
      const auto* first = reinterpret_cast<const std::byte*>(buffer);
      bytes.insert(bytes.end(), first, first + got);
    }
  } catch (...) {
    SecureWipe(buffer, sizeof buffer);
    WipeAndClear(bytes);
    throw;
  }
  SecureWipe(buffer, sizeof buffer);
  return bytes;
}

}  // namespace dravolin::datalink
