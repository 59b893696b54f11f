/*
 * Collects a file of unknown length by growing the result 4096 bytes before each call and trimming
 * it to what arrived.
 */
#include "datalink/ReadWhole.h"

#include "datalink/FileError.h"
#include "datalink/FileSystem.h"

namespace dravolin::datalink {

SecretBytes ReadWhole(const std::string& path,
                      const std::function<std::size_t(std::span<unsigned char>)>& readSome) {
  constexpr std::size_t kChunk = 4096;
  SecretBytes bytes;
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kChunk);
    const std::size_t got =
        readSome(std::span(reinterpret_cast<unsigned char*>(bytes.data() + had), kChunk));
    bytes.resize(had + got);
    if (got == 0) return bytes;
    // Tested after each piece, so an endless source is stopped at most one chunk past the limit.
    if (bytes.size() > FileSystem::kMaxFileSize) throw FileError(Refusal::TooLarge, path);
  }
}

}  // namespace dravolin::datalink
