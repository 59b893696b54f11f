#pragma once
// The probe loaded into the program by the desktop test (ProgressProbe.cpp) and the test.
#include <cstdint>
#include <vector>

#include "common/Windows.h"

namespace dravolin::testing {

// Set by the probe when the run is held before a call (checkpoint.txt says which); the test
// then sets kProbeAsk for the progress window's picture (kProbeAnswered when picture.txt and
// progress.rgb32 are written), as often as it likes, and kProbeGo to let the call through.
inline constexpr wchar_t kProbeHeld[] = L"DravolinProbeHeld";
inline constexpr wchar_t kProbeAsk[] = L"DravolinProbeAsk";
inline constexpr wchar_t kProbeAnswered[] = L"DravolinProbeAnswered";
inline constexpr wchar_t kProbeGo[] = L"DravolinProbeGo";
// Set by the probe each time the window's thread has taken a message of its own: what it was to
// draw by then, it has drawn.
inline constexpr wchar_t kProbeTurned[] = L"DravolinProbeTurned";

// A bitmap of 0xXXRRGGBB words row after row, drawn into through dc().
class PixelBuffer {
 public:
  PixelBuffer(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~PixelBuffer() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  HDC dc() const { return dc_; }
  // What was drawn so far.
  std::vector<uint32_t> Pixels() const {
    GdiFlush();
    const auto* words = static_cast<const uint32_t*>(bits_);
    return bits_ ? std::vector<uint32_t>(words, words + static_cast<std::size_t>(width_) * height_)
                 : std::vector<uint32_t>();
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace dravolin::testing
