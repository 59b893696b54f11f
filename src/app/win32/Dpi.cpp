#include "app/win32/Dpi.h"

#include "common/Utf.h"

namespace dravolin::app {

int ScaleToDpi(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), 96);
}

UINT WindowDpi(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi ? dpi : 96;
}

UniqueFont CreateLayoutFont(const FontStyle& font, UINT dpi) {
  return UniqueFont(CreateFontW(-ScaleToDpi(font.pixelHeight, dpi), 0, 0, 0,
                                font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                Utf16(MainWindowLayout().fontFamily).c_str()));
}

}  // namespace dravolin::app
