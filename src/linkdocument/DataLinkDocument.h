#pragma once
// Reading a Microsoft Data Link document held in memory: its text, its OLE DB init string and
// the properties in it. Nothing here ever logs or reports a property's value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/Wipe.h"

namespace dravolin {

// The document as UTF-8: UTF-16 (LE or BE) and UTF-8 by their byte-order mark; without one,
// UTF-16 where it has NUL bytes (the high bytes of its ASCII letters, which no 8-bit text has:
// LE where they stand at odd offsets, as editors write it without a mark), else valid UTF-8,
// else Windows-1252. Nothing when the bytes cannot be text (bad UTF-16, NUL characters).
std::optional<SecretText> DecodeDataLinkDocument(std::span<const std::byte> bytes);

// The init string: the first line that is not blank, a comment (";") or a section header
// ("[oledb]"), without its surrounding spaces. Nothing when there is none.
std::optional<SecretText> FindInitString(std::string_view document);

// The properties of an OLE DB init string, keywords matched without regard to case.
class InitProperties {
 public:
  // Nothing when the string breaks the syntax (a pair without "=", an unclosed quote, text
  // after a closing quote). Takes time in proportion to the string's length.
  static std::optional<InitProperties> Parse(std::string_view initString);

  // The value of a keyword, or nothing. A repeated keyword: the last one counts, except
  // Provider, where the first one does.
  const SecretString* Find(std::string_view keyword) const;

 private:
  // Where `keyword` (lower case) is in slots_, or would go.
  std::size_t SlotOf(std::string_view keyword) const;

  using Entry = std::pair<SecretString, SecretString>;  // lower-case keyword, value
  std::vector<Entry, WipingAllocator<Entry>> entries_;  // one per keyword, in order of appearance
  // A hash index over entries_ (open addressing, at most half full): an entry's index + 1, or
  // 0 for a free slot.
  std::vector<std::uint32_t> slots_;
};

// Why a document cannot be read as a data link.
enum class DataLinkProblem {
  NotText,       // no text in any encoding a data link is written in
  NoInitString,  // text, but no init string in it
  Malformed,     // an init string that breaks the syntax
};

// The problem in the operator's words, naming nothing of the document.
const char* DataLinkProblemText(DataLinkProblem problem);

// The properties of a data link document's init string, or why there are none. Everything made
// on the way is wiped.
std::variant<InitProperties, DataLinkProblem> ReadDataLinkDocument(
    std::span<const std::byte> bytes);

}  // namespace dravolin
