// The exe starts on Windows 7 SP1: its import table (what the loader binds before any code runs,
// and refuses the exe over when one is missing) holds only functions that Windows 7 SP1 has.
// Each function's first version comes from WindowsApiMinimum.h, a table of what Microsoft
// documents as its "Minimum supported client"; a function that the table lacks fails too, until
// its documented minimum is added. The newer DPI functions are looked up at run time instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "WindowsApiMinimum.h"
#include "common/Windows.h"

namespace dravolin::testing {
namespace {

struct Import {
  std::string dll;       // lower case
  std::string function;  // empty for an import by ordinal
  bool delayed;
};

// The imports of a PE file (PE32 or PE32+), read from its bytes.
class PeFile {
 public:
  explicit PeFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
    if (U16(0) != 0x5A4D) throw std::runtime_error("no MZ header");
    pe_ = U32(0x3C);
    if (U32(pe_) != 0x00004550) throw std::runtime_error("no PE header");
    const std::size_t optional = pe_ + 24;
    magic_ = U16(optional);
    if (magic_ != 0x10B && magic_ != 0x20B) throw std::runtime_error("unknown optional header");
    sections_ = optional + U16(pe_ + 20);
    sectionCount_ = U16(pe_ + 6);
    directories_ = optional + (magic_ == 0x20B ? 112 : 96);
  }

  bool Is64Bit() const { return magic_ == 0x20B; }

  std::vector<Import> Imports() const {
    std::vector<Import> imports;
    // the import directory (1): 20-byte descriptors, names at 12, name table at 0
    if (const std::uint32_t rva = U32(directories_ + 8 * 1)) {
      for (std::size_t d = Offset(rva); U32(d + 12); d += 20)
        Names(Text(Offset(U32(d + 12))), U32(d) ? U32(d) : U32(d + 16), false, imports);
    }
    // the delay-load directory (13): 32-byte descriptors, names at 4, name table at 16
    if (const std::uint32_t rva = U32(directories_ + 8 * 13)) {
      for (std::size_t d = Offset(rva); U32(d + 4); d += 32)
        Names(Text(Offset(U32(d + 4))), U32(d + 16), true, imports);
    }
    return imports;
  }

 private:
  void Names(std::string dll, std::uint32_t table, bool delayed, std::vector<Import>& out) const {
    for (char& c : dll) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::size_t width = Is64Bit() ? 8 : 4;
    for (std::size_t t = Offset(table);; t += width) {
      const std::uint64_t entry = Is64Bit() ? U64(t) : U32(t);
      if (!entry) break;
      const bool byOrdinal = entry >> (width * 8 - 1);
      out.push_back({dll,
                     byOrdinal ? std::string()
                               : Text(Offset(static_cast<std::uint32_t>(entry & 0x7FFFFFFF)) + 2),
                     delayed});
    }
  }
  // The file offset of a relative virtual address.
  std::size_t Offset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < sectionCount_; ++i) {
      const std::size_t s = sections_ + 40 * i;
      const std::uint32_t address = U32(s + 12), size = std::max(U32(s + 8), U32(s + 16));
      if (rva >= address && rva < address + size) return rva - address + U32(s + 20);
    }
    throw std::runtime_error("an address outside every section");
  }
  std::string Text(std::size_t at) const {
    std::string text;
    for (; Byte(at); ++at) text += static_cast<char>(Byte(at));
    return text;
  }
  unsigned char Byte(std::size_t at) const {
    if (at >= bytes_.size()) throw std::runtime_error("past the end of the file");
    return bytes_[at];
  }
  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(Byte(at) | Byte(at + 1) << 8);
  }
  std::uint32_t U32(std::size_t at) const {
    return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
  }
  std::uint64_t U64(std::size_t at) const {
    return U32(at) | static_cast<std::uint64_t>(U32(at + 4)) << 32;
  }

  std::vector<unsigned char> bytes_;
  std::size_t pe_ = 0, sections_ = 0, sectionCount_ = 0, directories_ = 0;
  std::uint16_t magic_ = 0;
};

PeFile ReadPe(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  return PeFile(std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {}));
}

std::string Name(const WindowsVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

TEST(Imports, AreAllInWindows7Sp1) {
  const PeFile exe = ReadPe(DRAVOLIN_PROGRAM);
  EXPECT_EQ(exe.Is64Bit(), sizeof(void*) == 8) << "the exe of this build's width";
  const std::vector<Import> imports = exe.Imports();
  ASSERT_GT(imports.size(), 100u) << "the import table read whole";
  for (const Import& i : imports) {
    SCOPED_TRACE(i.dll + " " + i.function);
    ASSERT_FALSE(i.function.empty()) << "imported by ordinal: no name to look its version up by";
    const ApiMinimum* row = FindApiMinimum(i.dll, i.function);
    if (!row) {
      ADD_FAILURE() << "no documented minimum on record (WindowsApiMinimum.h)";
      continue;
    }
    EXPECT_FALSE(kWindows7Sp1 < row->minimum)
        << "needs Windows " << Name(row->minimum) << " (" << row->documented
        << "): look it up at run time, with a fallback";
    // what remains newer than XP, for the record
    if (kWindowsXp64 < row->minimum)
      std::cout << i.dll << " " << i.function << ": Windows " << Name(row->minimum) << "\n";
  }
}

TEST(Imports, ReadAnImportTableAsTheLoaderDoes) {
  // this test program itself: it imports GetProcAddress from kernel32 by name
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  bool found = false;
  for (const Import& i : ReadPe(self).Imports())
    found |= i.dll == "kernel32.dll" && i.function == "GetProcAddress" && !i.delayed;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace dravolin::testing
