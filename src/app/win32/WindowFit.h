#pragma once
// A window of the shared description laid out with GDI's own measure of its texts: the fonts at
// the window's DPI, the rectangles and wrapping the shared rule (FitLayout) gives.
#include <string>
#include <vector>

#include "app/WindowLayout.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

// The fonts of a window's components at a DPI.
class LayoutFonts {
 public:
  // `family`: the layout's when empty.
  LayoutFonts(const WindowLayout& layout, UINT dpi, const std::wstring& family = {});
  HFONT Window() const { return own_.front().get(); }
  HFONT Of(std::size_t component) const { return byComponent_.at(component); }

 private:
  std::vector<UniqueFont> own_;  // the window's font first
  std::vector<HFONT> byComponent_;
};

// What a button's frame takes from its rectangle on each side, around its text.
SIZE ButtonPadding(UINT dpi);

// The size of `text` in `font`: on one line, or wrapped in `width` as a static control wraps it
// (width 0: one line).
SIZE MeasureText(HFONT font, const std::wstring& text, int width = 0);

// The layout fitted to its texts in these fonts.
FittedWindow FitToFonts(const WindowLayout& layout, UINT dpi, const LayoutFonts& fonts);

// Gives each control (in the layout's order) its font, rectangle and wrapping.
void PlaceControls(const std::vector<HWND>& controls, const WindowLayout& layout,
                   const FittedWindow& fitted, const LayoutFonts& fonts);

}  // namespace dravolin::app
