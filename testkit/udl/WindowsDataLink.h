#pragma once
// The bytes of a data link file as Windows writes it.
#include <string>
#include <string_view>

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

}  // namespace dravolin::testing
