#pragma once
// The read loop both file systems share.
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/Wipe.h"

namespace dravolin::datalink {

// The whole content of an open file, read piece by piece through `readSome`, which fills the
// front of the buffer it is given and says how much it filled (0 at the end), or throws. A file
// past FileSystem::kMaxFileSize is a FileError. It reads straight into the content, so that the
// bytes only ever lie in blocks that are wiped as they are freed, growth and failures included.
SecretBytes ReadWhole(const std::string& path,
                      const std::function<std::size_t(std::span<unsigned char>)>& readSome);

}  // namespace dravolin::datalink
