/*
 * Turns the raw bytes of a data link into properties that can be looked up by keyword.
 * ReadDataLinkDocument runs the whole path: the bytes are decoded to UTF-8, the init string is
 * picked out of the text, and Parse splits it into entries with a hash index that Find later
 * probes. Each stage returns nothing on bad input, and the first one to do so decides which
 * problem is reported.
 */
#include "linkdocument/DataLinkDocument.h"

#include <algorithm>

#include "common/AsciiCase.h"
#include "common/Utf.h"

namespace dravolin {

namespace {

unsigned Byte(std::span<const std::byte> b, std::size_t i) {
  return std::to_integer<unsigned>(b[i]);
}

std::optional<SecretText> DecodeUtf16(std::span<const std::byte> b, bool littleEndian) {
  if (b.size() % 2 != 0) return std::nullopt;
  SecretText text;
  text.str().reserve(b.size());
  for (std::size_t i = 0; i < b.size(); i += 2) {
    auto unit = [&](std::size_t at) -> char32_t {
      return littleEndian ? Byte(b, at) | (Byte(b, at + 1) << 8)
                          : (Byte(b, at) << 8) | Byte(b, at + 1);
    };
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A surrogate pair takes four bytes, i to i + 3; a high surrogate at the very end has no
      // partner.
      if (i + 3 >= b.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(text.str(), c);
  }
  return text;
}

bool IsValidUtf8(std::span<const std::byte> b) {
  for (std::size_t i = 0; i < b.size();) {
    // The loop has no step of its own; NextUtf8 moves i past the character it read.
    if (!NextUtf8(b.data(), b.size(), i)) return false;
  }
  return true;
}

// Windows-1252's 0x80..0x9F; the five unassigned bytes map to the C1 controls, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

SecretString LowerCase(std::string_view s) {
  SecretString out(s.size(), '\0');
  std::transform(s.begin(), s.end(), out.begin(), AsciiLower);
  return out;
}

// Whether UTF-16 without a byte-order mark is little-endian: its NUL bytes, the high bytes of
// the ASCII letters a data link is mostly made of, stand at odd offsets.
bool LittleEndianByItsNuls(std::span<const std::byte> b) {
  std::size_t odd = 0, even = 0;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (Byte(b, i) == 0) ++(i % 2 ? odd : even);
  // A tie counts as little-endian.
  return odd >= even;
}

}  // namespace

// The byte-order marks are tested before the search for NULs, because marked UTF-16 usually holds
// NULs too and its mark settles the byte order without counting.
std::optional<SecretText> DecodeDataLinkDocument(std::span<const std::byte> bytes) {
  std::optional<SecretText> text;
  if (bytes.size() >= 2 && Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xFE) {
    text = DecodeUtf16(bytes.subspan(2), true);
  } else if (bytes.size() >= 2 && Byte(bytes, 0) == 0xFE && Byte(bytes, 1) == 0xFF) {
    text = DecodeUtf16(bytes.subspan(2), false);
  } else if (std::find(bytes.begin(), bytes.end(), std::byte{0}) != bytes.end()) {
    text = DecodeUtf16(bytes, LittleEndianByItsNuls(bytes));
  } else {
    if (bytes.size() >= 3 && Byte(bytes, 0) == 0xEF && Byte(bytes, 1) == 0xBB &&
        Byte(bytes, 2) == 0xBF)
      bytes = bytes.subspan(3);
    text.emplace();
    if (IsValidUtf8(bytes)) {
      text->str().assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned c = Byte(bytes, i);
        // Outside 0x80..0x9F the byte value is already the code point: 0xE7 becomes U+00E7, while
        // 0x80 goes through the table to U+20AC.
        AppendUtf8(text->str(), (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : c);
      }
    }
  }
  // A NUL cannot travel in a connection string: such a file is not a data link.
  if (text && text->str().find('\0') != SecretString::npos) return std::nullopt;
  return text;
}

std::optional<SecretText> FindInitString(std::string_view document) {
  while (!document.empty()) {
    const std::size_t end = document.find_first_of("\r\n");
    const std::string_view line = Trim(document.substr(0, end));
    // Only one character of a CR LF pair is dropped here; the LF left over reads as an empty line
    // next time and is skipped.
    document = end == std::string_view::npos ? std::string_view{} : document.substr(end + 1);
    if (line.empty() || line.front() == ';' || (line.front() == '[' && line.back() == ']'))
      continue;
    return SecretText(SecretString(line));
  }
  return std::nullopt;
}

std::optional<InitProperties> InitProperties::Parse(std::string_view s) {
  InitProperties props;
  // At most one entry per ";" and one more: the index never grows while it is filled.
  const std::size_t most = static_cast<std::size_t>(std::count(s.begin(), s.end(), ';')) + 1;
  // A power of two at least twice the possible entries: 9 need 18, so 16 grows to 32. SlotOf
  // depends on both, the power for its mask and the free slots to end its search.
  std::size_t slots = 16;
  while (slots < 2 * most) slots *= 2;
  props.slots_.assign(slots, 0);
  std::size_t i = 0;
  while (i < s.size()) {
    // keyword, in which "==" stands for a literal "="
    SecretString keyword;
    // Joins the pieces around each "==": a==b=c yields the keyword a=b and the value c. It stops
    // at a single "=", a ";" or the end of the string.
    for (;;) {
      std::size_t stop = i;
      while (stop < s.size() && s[stop] != '=' && s[stop] != ';') ++stop;
      keyword.append(s.substr(i, stop - i));
      i = stop;
      if (i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '=') break;
      keyword += '=';
      i += 2;
    }
    const std::string_view key = Trim(keyword);
    if (i >= s.size() || s[i] == ';') {
      if (!key.empty()) return std::nullopt;  // a keyword without a value
      ++i;                                    // an empty pair: ";;"
      continue;
    }
    ++i;  // '='
    if (key.empty()) return std::nullopt;

    while (i < s.size() && IsSpace(s[i])) ++i;
    SecretString value;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
      const char quote = s[i++];
      // Inside quotes a ";" is ordinary text, and 'it''s' yields it's.
      for (;;) {
        const std::size_t close = s.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;  // unclosed quote
        value.append(s.substr(i, close - i));
        i = close + 1;
        if (i >= s.size() || s[i] != quote) break;
        value += quote;  // a doubled quote stands for itself
        ++i;
      }
      while (i < s.size() && IsSpace(s[i])) ++i;
      if (i < s.size() && s[i] != ';') return std::nullopt;  // text after the closing quote
    } else {
      // An unquoted value runs to the next ";", so any further "=" belongs to it. It may be empty,
      // and is then stored as an empty value, which Find tells apart from a missing keyword.
      const std::size_t end = std::min(s.find(';', i), s.size());
      value = SecretString(Trim(s.substr(i, end - i)));
      i = end;
    }
    ++i;  // ';' or past the end

    SecretString lowered = LowerCase(key);
    // The reference stays valid while the entry is added, since only entries_ grows.
    std::uint32_t& slot = props.slots_[props.SlotOf(lowered)];
    if (slot == 0) {
      props.entries_.emplace_back(std::move(lowered), std::move(value));
      // Taken after the insertion, the size is the new entry's index + 1, which keeps 0 free to
      // mean an empty slot.
      slot = static_cast<std::uint32_t>(props.entries_.size());
    } else if (lowered != "provider") {
      props.entries_[slot - 1].second = std::move(value);
    }
    // A moved-from string may still hold characters, and the value of a repeated provider was
    // never moved at all, so all three are wiped explicitly.
    WipeAndClear(lowered);
    WipeAndClear(value);
    WipeAndClear(keyword);
  }
  return props;
}

std::size_t InitProperties::SlotOf(std::string_view keyword) const {
  const std::size_t mask = slots_.size() - 1;  // the size is a power of two
  // Linear probing that wraps at the end: with 16 slots, 15 is followed by 0. There is no other
  // exit, so a full index would loop forever on an unknown keyword.
  for (std::size_t at = std::hash<std::string_view>{}(keyword)&mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0 || entries_[slot - 1].first == keyword) return at;
  }
}

const SecretString* InitProperties::Find(std::string_view keyword) const {
  // A default-constructed object has no slots, and SlotOf must not run on an empty index.
  if (slots_.empty()) return nullptr;
  const SecretString lowered = LowerCase(keyword);
  const std::uint32_t slot = slots_[SlotOf(lowered)];
  // The pointer refers into entries_, so it must not outlive this object.
  return slot == 0 ? nullptr : &entries_[slot - 1].second;
}

const char* DataLinkProblemText(DataLinkProblem problem) {
  switch (problem) {
    case DataLinkProblem::NotText:
      return "o ficheiro não é texto";
    case DataLinkProblem::NoInitString:
      return "o ficheiro não tem cadeia de inicialização";
    case DataLinkProblem::Malformed:
      return "a cadeia de inicialização está mal formada";
  }
  // Reached only by a value that is none of the enumerators.
  return "o ficheiro não é uma ligação de dados";
}

std::variant<InitProperties, DataLinkProblem> ReadDataLinkDocument(
    std::span<const std::byte> bytes) {
  const std::optional<SecretText> text = DecodeDataLinkDocument(bytes);
  if (!text) return DataLinkProblem::NotText;
  const std::optional<SecretText> init = FindInitString(text->str());
  if (!init) return DataLinkProblem::NoInitString;
  std::optional<InitProperties> properties = InitProperties::Parse(init->str());
  if (!properties) return DataLinkProblem::Malformed;
  // Moved, so the property values are not duplicated on the way out.
  return std::move(*properties);
}

}  // namespace dravolin
