/*
 * Holds the designs of the main and progress windows in 96 dpi pixels and fits either one to a
 * screen's dpi and to the text sizes the caller measures. FitLayout scales the design, sizes each
 * component to its text, then pushes its neighbours along and enlarges the window by what that
 * took. The designs are constants and no state is kept between calls, so a fit starts from the
 * design each time and does not build on an earlier one.
 */
#include "app/WindowLayout.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace dravolin::app {

namespace {

constexpr Rgb kNavy{0x00, 0x00, 0x80};
constexpr Rgb kRed{0xFF, 0x00, 0x00};

constexpr ComponentLayout kComponents[] = {
    {.name = "Label1",
     .kind = ComponentKind::Label,
     .id = 101,
     .caption = "LIMPEZA DE BASE DE DADOS",
     .geometry = {25, 8, 181, 16},
     .font = FontStyle{13, true},
     .colour = kNavy,
     .autoSize = true},
    {.name = "Label2",
     .kind = ComponentKind::Label,
     .id = 102,
     .caption = "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
                "experimental.",
     .geometry = {25, 36, 544, 13},
     .font = FontStyle{11, true},
     .colour = kRed,
     .autoSize = true},
    {.name = "Label3",
     .kind = ComponentKind::Label,
     .id = 103,
     .caption = "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno "
                "conhecimento de que a sua utilização indevida poderá causar a perda irreversível "
                "dos dados do programa.",
     .geometry = {28, 58, 560, 29},
     .wordWrap = true},
    {.name = "Label4",
     .kind = ComponentKind::Label,
     .id = 104,
     .caption = "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da "
                "utilização deste programa. Tenha em atenção que as seguranças são importantes e "
                "imprescindiveis para o funcionamento de qualquer aplicação informática.",
     .geometry = {27, 101, 526, 57},
     .wordWrap = true},
    {.name = "btcondicoes",
     .kind = ComponentKind::Button,
     .id = 105,
     .caption = "Li e aceito as condições",
     .geometry = {101, 183, 253, 25},
     .tabOrder = 0},
    {.name = "btcancel",
     .kind = ComponentKind::Button,
     .id = 106,
     .caption = "Sair",
     .geometry = {461, 183, 75, 25},
     .tabOrder = 1},
    {.name = "btexec",
     .kind = ComponentKind::Button,
     .id = 107,
     .caption = "Executar",
     .geometry = {359, 183, 97, 25},
     .enabled = false,
     .tabOrder = 2},
};

// The tab stop that follows `name`'s in the tab order; nullptr when `name` is no tab stop or
// the last one.
constexpr const char* NextTabStop(std::span<const ComponentLayout> components,
                                  std::string_view name) {
  // An unknown name and a component with a negative tabOrder both leave this at -1 or below, and
  // so end in nullptr.
  int after = -1;
  for (const ComponentLayout& c : components)
    if (name == c.name) after = c.tabOrder;
  if (after < 0) return nullptr;
  const ComponentLayout* next = nullptr;
  // Takes the smallest order above `after`, wherever it stands in the array: after btcondicoes (0)
  // comes btcancel (1), not btexec (2).
  for (const ComponentLayout& c : components)
    if (c.tabOrder > after && (!next || c.tabOrder < next->tabOrder)) next = &c;
  return next ? next->name : nullptr;
}
// Stops the build when a changed tab order leaves the accept button last, which would make
// kFocusAfterAccepting null.
static_assert(NextTabStop(kComponents, kAcceptButton) != nullptr,
              "the accept button hands the focus on to a tab stop after it");

constexpr WindowLayout kMainWindow{
    "main",   "Orvalde Dravolin V", 595,        227, Rgb{0xFF, 0xFF, 0xFF},
    "Tahoma", {11, false},          kComponents};

constexpr ComponentLayout kProgressComponents[] = {
    // Sized for the longest line it shows: a step's, with three-digit numbers.
    {.name = "progressText",
     .kind = ComponentKind::Label,
     .id = 201,
     .caption = "A executar a instrução 888 de 888…",
     .geometry = {12, 10, 296, 16},
     .autoSize = true},
    {.name = "progressBar",
     .kind = ComponentKind::Bar,
     .id = 202,
     .caption = "",
     .geometry = {12, 32, 296, 18}},
};

constexpr WindowLayout kProgressWindow{
    "progress", kProgressTitle, 320, 64, std::nullopt, "Tahoma", {11, false}, kProgressComponents};

// The least a text sized to itself keeps from the window's right edge.
constexpr int kSmallestMargin = 4;

// The ends are exclusive, so spans that only touch do not overlap: 183 to 208 and 208 to 220 give
// false.
bool Overlap(int from1, int to1, int from2, int to2) {
  return from1 < to2 && from2 < to1;
}

}  // namespace

// constinit has the value settled at compile time, so initialisers of other static objects can
// already read it.
constinit const char* const kFocusAfterAccepting = NextTabStop(kComponents, kAcceptButton);

const WindowLayout& MainWindowLayout() {
  return kMainWindow;
}

const WindowLayout& ProgressWindowLayout() {
  return kProgressWindow;
}

// Rounds to the nearest pixel, halves away from zero: 25 at 144 dpi is 37.5 and gives 38, and -25
// gives -38. Integer division cuts towards zero, so a negative value is rounded as its positive
// mirror. The product is taken in long long so that it cannot overflow int.
int ScaleToDpi(int pixels, int dpi) {
  const long long scaled = static_cast<long long>(pixels) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

FittedWindow FitLayout(const WindowLayout& layout, int dpi, const TextMeasure& measure) {
  const std::size_t n = layout.components.size();
  const int windowWidth = ScaleToDpi(layout.clientWidth, dpi);
  // The scaled design is kept apart from the fitted rectangles, because growth and neighbourhood
  // are both judged against it after the sizes have changed.
  std::vector<LayoutRect> design(n);
  FittedWindow fitted{windowWidth, ScaleToDpi(layout.clientHeight, dpi), {}};
  for (std::size_t i = 0; i < n; ++i) {
    const ComponentLayout& c = layout.components[i];
    const LayoutRect& g = c.geometry;
    design[i] = {ScaleToDpi(g.left, dpi), ScaleToDpi(g.top, dpi), ScaleToDpi(g.width, dpi),
                 ScaleToDpi(g.height, dpi)};
    LayoutRect r = design[i];
    bool wraps = c.kind == ComponentKind::Label && c.wordWrap;
    // A button only grows: a caption narrower than the design leaves the designed size.
    if (c.kind == ComponentKind::Button) {
      const LayoutSize line = measure.OneLine(c);
      r.width = std::max(r.width, line.width);
      r.height = std::max(r.height, line.height);
    } else if (c.kind == ComponentKind::Label && c.wordWrap) {
      r.height = std::max(r.height, measure.Wrapped(c, r.width));
    } else if (c.kind == ComponentKind::Label && c.autoSize) {
      // At 96 dpi a label at left 25 in the 595 wide window has 595 - 25 - 4 = 566 pixels. A line
      // of 600 is therefore wrapped at 566. The floor of 1 keeps the wrapping width positive.
      const int room = std::max(1, windowWidth - r.left - ScaleToDpi(kSmallestMargin, dpi));
      const LayoutSize line = measure.OneLine(c);
      // A line that fits gives the label its own size, which may be smaller than the design.
      if (line.width <= room) {
        r.width = line.width;
        r.height = line.height;
      } else {
        wraps = true;
        r.width = room;
        r.height = measure.Wrapped(c, room);
      }
    }
    // One entry per component, in the layout's order; the passes below use the same index for
    // both.
    fitted.components.push_back({r, wraps});
  }
  // What each component grows by moves those below it and those after it in its row, in the
  // order of the design's rectangles: each moves by the most that any before it pushes.
  std::vector<int> down(n, 0), right(n, 0);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return design[a].top != design[b].top ? design[a].top < design[b].top
                                          : design[a].left < design[b].left;
  });
  // A component is only pushed by those before it in this order, so down[a] and right[a] are final
  // by the time they are read.
  for (std::size_t i : order) {
    for (std::size_t a : order) {
      if (a == i) break;
      const LayoutRect& da = design[a];
      const LayoutRect& di = design[i];
      const LayoutRect& fa = fitted.components[a].rect;
      // Shrinking counts as 0, so nothing moves up or left. If Label3 needs 43 pixels instead of
      // 29, Label4 below it moves down 14, and the buttons below Label4 inherit the same 14
      // through down[a].
      const int grownDown = down[a] + std::max(0, fa.height - da.height);
      const int grownRight = right[a] + std::max(0, fa.width - da.width);
      if (da.top + da.height <= di.top) down[i] = std::max(down[i], grownDown);
      // Only components that share some height in the design push sideways. If btcondicoes grows
      // by 20 and btexec by 10, btexec moves right 20 and btcancel 30.
      if (Overlap(da.top, da.top + da.height, di.top, di.top + di.height) &&
          da.left + da.width <= di.left)
        right[i] = std::max(right[i], grownRight);
    }
  }
  int growDown = 0, growRight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    LayoutRect& r = fitted.components[i].rect;
    r.top += down[i];
    r.left += right[i];
    // A component's bottom edge moves by its push plus its own growth, and the window follows the
    // largest such sum. Buttons pushed down 14 without growing turn a height of 227 into 241.
    growDown = std::max(growDown, down[i] + std::max(0, r.height - design[i].height));
    // a label sized to its text stays within the window by itself
    if (!layout.components[i].autoSize)
      growRight = std::max(growRight, right[i] + std::max(0, r.width - design[i].width));
  }
  fitted.clientWidth += growRight;
  fitted.clientHeight += growDown;
  return fitted;
}

// Names are compared exactly, and an unknown one throws. The reference points into the layout's
// own components, so it lasts as long as they do.
const ComponentLayout& LayoutComponent(std::string_view name, const WindowLayout& layout) {
  for (const ComponentLayout& c : layout.components)
    if (name == c.name) return c;
  throw std::out_of_range("no component " + std::string(name));
}

// The prefix ends in V without a space, so version 2.5.7 shows as V2.5.7.
std::string WindowCaption(std::string_view version) {
  return kMainWindow.captionPrefix + std::string(version);
}

// The number is shown as passed, so steps are counted from 1 by the caller if the first is to read
// 1.
std::string ProgressText(std::size_t number, std::size_t total) {
  return "A executar a instrução " + std::to_string(number) + " de " + std::to_string(total) + "…";
}

}  // namespace dravolin::app
