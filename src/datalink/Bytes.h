#pragma once
#include "common/Wipe.h"

namespace dravolin::datalink {
// The bytes of a data link file exactly as they stand on disk, or unscrambled; never decoded
// here. Every block they occupy is wiped as it is freed.
using Bytes = SecretBytes;
}  // namespace dravolin::datalink
