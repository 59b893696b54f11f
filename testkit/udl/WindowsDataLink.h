#pragma once
// The bytes of a data link file as Windows writes it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/Wipe.h"

namespace dravolin::testing {

// A data link document as Windows writes it: UTF-16LE with byte-order mark, CRLF lines.
inline SecretBytes WindowsDataLink(std::u16string_view initString) {
  std::u16string text = u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n";
  text += initString;
  text += u"\r\n";
  SecretBytes b = {std::byte{0xFF}, std::byte{0xFE}};
  for (char16_t c : text) {
    b.push_back(static_cast<std::byte>(c & 0xFF));
    b.push_back(static_cast<std::byte>(c >> 8));
  }
  return b;
}

// The same document as an editor saves it in UTF-16 without a byte-order mark, little-endian
// (the form such editors offer as "UCS-2 LE" or "UTF-16 LE") or big-endian.
inline SecretBytes Utf16DataLinkWithoutMark(std::u16string_view initString,
                                            bool bigEndian = false) {
  SecretBytes b = WindowsDataLink(initString);
  b.erase(b.begin(), b.begin() + 2);
  if (bigEndian)
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

}  // namespace dravolin::testing
