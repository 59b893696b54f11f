/*
 * Turns the shared window description into fonts, sizes and control rectangles through GDI.
 * LayoutFonts makes the fonts for one DPI, FitToFonts hands FitLayout a measure that draws on
 * those same fonts, and PlaceControls applies the result to the controls. Measuring and placing
 * need the same layout and the same LayoutFonts, since components, fonts, fitted rectangles and
 * controls are matched by index alone.
 */
#include "app/win32/WindowFit.h"

#include "app/win32/Dpi.h"
#include "common/Utf.h"

namespace dravolin::app {

namespace {

class GdiMeasure final : public TextMeasure {
 public:
  GdiMeasure(const WindowLayout& layout, UINT dpi, const LayoutFonts& fonts)
      : layout_(layout), dpi_(dpi), fonts_(fonts) {}

  LayoutSize OneLine(const ComponentLayout& c) const override {
    const SIZE text = MeasureText(FontOf(c), Utf16(c.caption));
    if (c.kind != ComponentKind::Button) return {text.cx, text.cy};
    const SIZE padding = ButtonPadding(dpi_);
    // The padding counts on both sides: with padding 6 by 3, a text of 40 by 13 needs a button of
    // 52 by 19.
    return {text.cx + 2 * padding.cx, text.cy + 2 * padding.cy};
  }
  int Wrapped(const ComponentLayout& c, int width) const override {
    return MeasureText(FontOf(c), Utf16(c.caption), width).cy;
  }

 private:
  // The component's index comes from its address, so `c` must be a reference into
  // layout_.components; a copy would give a meaningless index.
  HFONT FontOf(const ComponentLayout& c) const {
    return fonts_.Of(static_cast<std::size_t>(&c - layout_.components.data()));
  }

  const WindowLayout& layout_;
  UINT dpi_;
  const LayoutFonts& fonts_;
};

}  // namespace

LayoutFonts::LayoutFonts(const WindowLayout& layout, UINT dpi, const std::wstring& family) {
  const std::wstring face = family.empty() ? Utf16(layout.fontFamily) : family;
  own_.push_back(CreateLayoutFont(layout.font, dpi, face));
  for (const ComponentLayout& c : layout.components) {
    if (c.font) {
      own_.push_back(CreateLayoutFont(*c.font, dpi, face));
      byComponent_.push_back(own_.back().get());
    } else {
      byComponent_.push_back(own_.front().get());
    }
  }
}

SIZE ButtonPadding(UINT dpi) {
  // the border and the focus rectangle inside it, with a little air
  return {ScaleToDpi(6, static_cast<int>(dpi)), ScaleToDpi(3, static_cast<int>(dpi))};
}

SIZE MeasureText(HFONT font, const std::wstring& text, int width) {
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  // What a static control passes to DrawText, SS_LEFT wrapping and SS_LEFTNOWORDWRAP not.
  const UINT flags =
      DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  // DT_CALCRECT draws nothing and only adjusts `r`: a single line sets its right and bottom edges,
  // while wrapping works within the given width and extends the bottom.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
  SelectObject(dc, old);
  DeleteDC(dc);
  return {r.right - r.left, r.bottom - r.top};
}

FittedWindow FitToFonts(const WindowLayout& layout, UINT dpi, const LayoutFonts& fonts) {
  return FitLayout(layout, static_cast<int>(dpi), GdiMeasure(layout, dpi, fonts));
}

void PlaceControls(const std::vector<HWND>& controls, const WindowLayout& layout,
                   const FittedWindow& fitted, const LayoutFonts& fonts) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ComponentLayout& c = layout.components[i];
    if (c.kind == ComponentKind::Label) {
      // The type bits hold one value, not independent flags, so the old type is cleared before the
      // new one is set.
      const LONG_PTR style = GetWindowLongPtrW(controls[i], GWL_STYLE) & ~LONG_PTR{SS_TYPEMASK};
      SetWindowLongPtrW(controls[i], GWL_STYLE,
                        style | (fitted.components[i].wraps ? SS_LEFT : SS_LEFTNOWORDWRAP));
    }
    SendMessageW(controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(fonts.Of(i)), FALSE);
    const LayoutRect& r = fitted.components[i].rect;
    SetWindowPos(controls[i], nullptr, r.left, r.top, r.width, r.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace dravolin::app
