#pragma once
#include <string_view>

namespace dravolin::datalink {

// The product edition installed in a folder; its name is the stem of its data link files.
enum class Edition { None, Molvera, Tindrel, Quesny, Bravik };

// "Molvera", "Tindrel", "Quesny", "Bravik"; empty for None.
std::string_view EditionName(Edition edition);

struct EditionProbe {
  Edition edition = Edition::None;
  bool clearFound = false;  // found through its clear data link
  bool operator==(const EditionProbe&) const = default;
};

}  // namespace dravolin::datalink
