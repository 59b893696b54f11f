#pragma once
// The operator window as data: its components, their captions, geometry, fonts, colours and
// tab order. Both front ends draw the window from this one description.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravolin::app {

// Positions and sizes are in pixels at 96 dots per inch, in the client area; each front end
// scales them with the monitor's DPI.
struct LayoutRect {
  int left, top, width, height;
  bool operator==(const LayoutRect&) const = default;
};

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// A font of the window's family: the character height in pixels at 96 DPI (negative font
// height in the platform's terms) and the weight.
struct FontStyle {
  int pixelHeight;
  bool bold;
  bool operator==(const FontStyle&) const = default;
};

enum class ComponentKind { Label, Button };

struct ComponentLayout {
  const char* name;
  ComponentKind kind;
  int id;               // the control's ID on Windows
  const char* caption;  // UTF-8
  LayoutRect geometry;
  std::optional<FontStyle> font = std::nullopt;  // none: the window's font
  std::optional<Rgb> colour = std::nullopt;      // none: the window-text colour
  bool autoSize = false;  // a label sized to its text from its position (one line)
  bool wordWrap = false;  // a fixed-size label whose text wraps inside it
  bool enabled = true;
  int tabOrder = -1;  // -1: not a tab stop
};

struct WindowLayout {
  const char* name;
  const char* captionPrefix;  // followed by the version
  int clientWidth, clientHeight;
  Rgb background;
  const char* fontFamily;
  FontStyle font;
  std::span<const ComponentLayout> components;  // in declaration order
};

const WindowLayout& MainWindowLayout();

// The component of that name; throws std::out_of_range for an unknown name.
const ComponentLayout& LayoutComponent(std::string_view name);

// The names of the three buttons of the acceptance gate.
inline constexpr const char* kAcceptButton = "btcondicoes";
inline constexpr const char* kLeaveButton = "btcancel";
inline constexpr const char* kExecuteButton = "btexec";

// Where the focus goes once the accept button has hidden itself: the next tab stop after it.
inline constexpr const char* kFocusAfterAccepting = kLeaveButton;

// "Orvalde Dravolin V" followed by the version.
std::string WindowCaption(std::string_view version);

// The progress window shown while statements run.
inline constexpr const char* kProgressTitle = "Limpeza em curso";
// Shown while the database opens, before the first statement.
inline constexpr const char* kOpeningText = "A abrir a base de dados…";
std::string ProgressText(std::size_t number, std::size_t total);

// The progress window: its client area, its line of text and its bar, in pixels at 96 DPI, in
// the window's font.
struct ProgressLayout {
  int clientWidth, clientHeight;
  LayoutRect line, bar;
};
const ProgressLayout& ProgressWindowLayout();

}  // namespace dravolin::app
