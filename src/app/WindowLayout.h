#pragma once
// The operator window as data: its components, their captions, geometry, fonts, colours and
// tab order, and the rule by which it fits its texts to the fonts and DPI of the machine. Both
// front ends draw the window from this one description.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

enum class ComponentKind { Label, Button, Bar };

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
  std::optional<Rgb> background;  // none: the system's dialog colour
  const char* fontFamily;
  FontStyle font;
  std::span<const ComponentLayout> components;  // in declaration order
};

const WindowLayout& MainWindowLayout();
// The progress window shown while statements run: a line of text and a bar.
const WindowLayout& ProgressWindowLayout();

// Pixels at 96 DPI at `dpi`, rounded to the nearest (as Windows' MulDiv rounds).
int ScaleToDpi(int pixels, int dpi);

struct LayoutSize {
  int width, height;
  bool operator==(const LayoutSize&) const = default;
};

// What a front end measures of a component's text with its own font metrics, at the DPI it
// draws at, in its pixels; a control's own frame (a button's border and padding) included.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // What the component needs to show its text on one line.
  virtual LayoutSize OneLine(const ComponentLayout& component) const = 0;
  // The height it needs to show its text wrapped in `width`.
  virtual int Wrapped(const ComponentLayout& component, int width) const = 0;
};

// A window fitted to its texts: its client area and each component's rectangle (in the
// layout's order), in the front end's pixels.
struct FittedComponent {
  LayoutRect rect;
  bool wraps;  // a label whose text wraps in its width
};
struct FittedWindow {
  int clientWidth, clientHeight;
  std::vector<FittedComponent> components;
};

// Lays `layout` out at `dpi` so that every text shows whole, whatever the font. Each rectangle
// is the design's, scaled; then:
// - a wrapping label keeps its width and grows in height to its wrapped text;
// - a label sized to its text takes its line, as long as the line ends at least 4 px (at 96
//   DPI) inside the window; a longer line wraps in that room;
// - a button grows to its text, never shrinks;
// - what a component grows by moves the components below it (down) and after it in its row
//   (right) by as much, and the window grows with them; nothing moves up or shrinks.
// At the design's font nothing grows and the window is the design, scaled.
FittedWindow FitLayout(const WindowLayout& layout, int dpi, const TextMeasure& measure);

// The component of that name; throws std::out_of_range for an unknown name.
const ComponentLayout& LayoutComponent(std::string_view name,
                                       const WindowLayout& layout = MainWindowLayout());

// The names of the three buttons of the acceptance gate.
inline constexpr const char* kAcceptButton = "btcondicoes";
inline constexpr const char* kLeaveButton = "btcancel";
inline constexpr const char* kExecuteButton = "btexec";

// Where the focus goes once the accept button has hidden itself: the next tab stop after it in
// the main window's tab order.
extern const char* const kFocusAfterAccepting;

// "Orvalde Dravolin V" followed by the version.
std::string WindowCaption(std::string_view version);

// The progress window shown while statements run (ProgressWindowLayout: its components
// "progressText" and "progressBar"; the text is sized for the longest it shows).
inline constexpr const char* kProgressTitle = "Limpeza em curso";
// Shown while the database opens, before the first statement.
inline constexpr const char* kOpeningText = "A abrir a base de dados…";
std::string ProgressText(std::size_t number, std::size_t total);

}  // namespace dravolin::app
