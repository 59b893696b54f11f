#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace dravolin::datalink {

// The product edition installed in a folder; its name is the stem of its data link files.
// Every edition has its row in kEditions below, in this order.
enum class Edition { None, Molvera, Tindrel, Quesny, Bravik };

// What the tool knows of an edition. The data link files are looked for in two passes, the
// clear ones first and only if there is none the scrambled ones; within a pass the last one
// found wins, so a later place in a pass's order ranks higher.
struct EditionRow {
  Edition edition;
  std::string_view name;       // the stem of its data link files
  std::size_t clearPlace;      // its place in the order the clear data links are looked for
  std::size_t scrambledPlace;  // its place in the order the scrambled ones are looked for
  bool asksCloudConfirmation;  // may be a cloud installation: the operator confirms first
};

inline constexpr EditionRow kEditions[] = {
    {Edition::Molvera, "Molvera", 0, 3, true},
    {Edition::Tindrel, "Tindrel", 1, 1, false},
    {Edition::Quesny, "Quesny", 2, 2, false},
    {Edition::Bravik, "Bravik", 3, 0, false},
};

inline constexpr std::size_t kEditionCount = std::size(kEditions);

namespace detail {
// The rows stand in the enumeration's order, and each pass gives every edition its own place.
constexpr bool EditionTableIsWhole() {
  for (std::size_t i = 0; i < kEditionCount; ++i) {
    if (static_cast<std::size_t>(kEditions[i].edition) != i + 1) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kEditions[j].clearPlace == kEditions[i].clearPlace) return false;
      if (kEditions[j].scrambledPlace == kEditions[i].scrambledPlace) return false;
    }
    if (kEditions[i].clearPlace >= kEditionCount || kEditions[i].scrambledPlace >= kEditionCount)
      return false;
  }
  return true;
}
static_assert(EditionTableIsWhole(), "one row per edition, in order, each with places of its own");
}  // namespace detail

// Whether the edition has its row in kEditions (None has none).
constexpr bool HasRow(Edition edition) {
  const auto index = static_cast<std::size_t>(edition);
  return index >= 1 && index <= kEditionCount;
}

// The edition's row; nullptr for None.
constexpr const EditionRow* FindEdition(Edition edition) {
  return HasRow(edition) ? &kEditions[static_cast<std::size_t>(edition) - 1] : nullptr;
}

// "Molvera", "Tindrel", ...; empty for None.
constexpr std::string_view EditionName(Edition edition) {
  return HasRow(edition) ? kEditions[static_cast<std::size_t>(edition) - 1].name
                         : std::string_view();
}

// Every edition, in the order one pass looks for its data links.
template <std::size_t EditionRow::*Place>
constexpr std::array<Edition, kEditionCount> ProbeOrder() {
  std::array<Edition, kEditionCount> order{};
  for (const EditionRow& row : kEditions) order[row.*Place] = row.edition;
  return order;
}

struct EditionProbe {
  Edition edition = Edition::None;
  bool clearFound = false;  // found through its clear data link
  bool operator==(const EditionProbe&) const = default;
};

}  // namespace dravolin::datalink
