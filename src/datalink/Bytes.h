#pragma once
#include <cstddef>
#include <vector>

namespace dravolin::datalink {
// The bytes of a data link file exactly as they stand on disk; never decoded here.
using Bytes = std::vector<std::byte>;
}  // namespace dravolin::datalink
