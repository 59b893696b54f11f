#pragma once
// The desktop tests' comparison of a window's pixels on the screen with the program's own
// picture of it, both as 0xXXRRGGBB words row after row.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dravolin::testing {

// Writes the pixels as a PPM picture, for a look at a failure.
inline void WritePicture(const std::filesystem::path& file, const std::vector<uint32_t>& pixels,
                         int width) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << pixels.size() / static_cast<std::size_t>(width) << "\n255\n";
  for (uint32_t p : pixels) out << char(p >> 16) << char(p >> 8) << char(p);
}

// The count of pixels whose colour differs; when some do, both pictures are kept in `folder`
// as NAME-screen.ppm and NAME-expected.ppm.
inline long DifferingPixels(const std::vector<uint32_t>& shown,
                            const std::vector<uint32_t>& expected, int width,
                            const std::filesystem::path& folder, const std::string& name) {
  long differ = 0;
  for (std::size_t i = 0; i < shown.size() && i < expected.size(); ++i)
    if ((shown[i] ^ expected[i]) & 0xFFFFFFu) ++differ;
  if (differ) {
    WritePicture(folder / (name + "-screen.ppm"), shown, width);
    WritePicture(folder / (name + "-expected.ppm"), expected, width);
  }
  return differ;
}

// The pixels a file holds, as written by the program's side of a desktop test.
inline std::vector<uint32_t> ReadPixels(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> pixels(bytes.size() / 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i])) |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + 1])) << 8 |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + 2])) << 16 |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + 3])) << 24;
  return pixels;
}

}  // namespace dravolin::testing
