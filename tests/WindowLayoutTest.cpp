// The rule by which the window fits its texts, over a measure of its own: each character of a
// component's caption `charWidth` pixels wide, each line `lineHeight` high, a word wrapping whole.
#include <gtest/gtest.h>

#include <sstream>

#include "app/WindowLayout.h"

namespace dravolin::app {
namespace {

// Makes text sizes plain arithmetic, so the expected rectangles below can be worked out by hand
// and don't depend on the machine's fonts.
class FixedMeasure final : public TextMeasure {
 public:
  FixedMeasure(int charWidth, int lineHeight) : char_(charWidth), line_(lineHeight) {}
  LayoutSize OneLine(const ComponentLayout& c) const override {
    // The fixed 12 pixels stand for a button's border around its text, so a button needs more
    // width than a label with the same caption.
    const int padding = c.kind == ComponentKind::Button ? 12 : 0;
    return {Chars(c.caption) * char_ + padding, line_};
  }
  // Fills lines greedily, counting one character's width for the space between words. An empty
  // caption still takes one line.
  int Wrapped(const ComponentLayout& c, int width) const override {
    std::istringstream words(c.caption);
    std::string word;
    int lines = 1, used = 0;
    while (words >> word) {
      const int w = Chars(word.c_str()) * char_;
      // With `used` at 0 a word is placed even when it is wider than the line, so an overlong word
      // doesn't leave an empty line before it.
      if (used > 0 && used + char_ + w > width) {
        ++lines;
        used = w;
      } else {
        used += (used > 0 ? char_ : 0) + w;
      }
    }
    return lines * line_;
  }

 private:
  static int Chars(const char* utf8) {
    int n = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "condições"
    // is 11 bytes but 9 characters.
    for (const char* p = utf8; *p; ++p) n += (*p & 0xC0) != 0x80;
    return n;
  }
  int char_, line_;
};

TEST(FitLayout, AtTheDesignsWidthsIsTheDesignScaled) {
  // narrow enough for every line, short enough for every label's height
  const FittedWindow fitted = FitLayout(MainWindowLayout(), 144, FixedMeasure(4, 12));
  // 144 DPI is 1.5 times the design's 96: 595 x 227 becomes 892.5 x 340.5, and halves round up.
  EXPECT_EQ(fitted.clientWidth, 893);
  EXPECT_EQ(fitted.clientHeight, 341);
  const LayoutRect exec = fitted.components[6].rect;
  EXPECT_EQ(exec, (LayoutRect{539, 275, 146, 38}));
  for (const FittedComponent& c : fitted.components) EXPECT_LE(c.rect.left + c.rect.width, 893);
}

TEST(FitLayout, ALineTooLongWrapsAndWhatGrowsMovesTheRestDown) {
  // Label2's 94 characters at 7 px: 658 px, past the window
  const FittedWindow fitted = FitLayout(MainWindowLayout(), 96, FixedMeasure(7, 13));
  const FittedComponent& label2 = fitted.components[1];
  EXPECT_TRUE(label2.wraps);
  // 566 px of room for a text of 658 px, hence two lines of 13 px below.
  EXPECT_EQ(label2.rect.width, 595 - 25 - 4) << "its room: the window less a small margin";
  EXPECT_EQ(label2.rect.height, 26);
  // 58 is Label3's top in the design and 183 that of the button checked next, so each difference
  // is how far that component moved down.
  const int grown = fitted.components[2].rect.top - 58;
  EXPECT_GE(grown, 13) << "Label3 moves down by what Label2 grew";
  EXPECT_GE(fitted.components[6].rect.top - 183, grown) << "and the buttons after it";
  EXPECT_EQ(fitted.clientHeight - fitted.components[6].rect.top, 227 - 183) << "the margin kept";
  EXPECT_EQ(fitted.clientWidth, 595) << "a wrapped line never widens the window";
  for (std::size_t a = 0; a < fitted.components.size(); ++a) {
    for (std::size_t b = a + 1; b < fitted.components.size(); ++b) {
      const LayoutRect& x = fitted.components[a].rect;
      const LayoutRect& y = fitted.components[b].rect;
      // Strict comparisons let two rectangles share an edge without counting as overlapping.
      EXPECT_FALSE(x.left < y.left + y.width && y.left < x.left + x.width &&
                   x.top < y.top + y.height && y.top < x.top + x.height)
          << MainWindowLayout().components[a].name << " overlaps "
          << MainWindowLayout().components[b].name;
    }
  }
}

TEST(FitLayout, AButtonGrowsToItsTextAndMovesTheButtonsAfterItAndTheWindow) {
  // "Li e aceito as condições" at 12 px: 288 + 12 px, past its 253
  const FittedWindow fitted = FitLayout(MainWindowLayout(), 96, FixedMeasure(12, 13));
  const LayoutRect& accept = fitted.components[4].rect;
  EXPECT_EQ(accept.width, 24 * 12 + 12);
  // 300 - 253 = 47 px, so Executar starts at 406 or beyond and Sair at 508 or beyond. Their
  // indexes don't follow their places: Executar, at 6, stands to the left of Sair, at 5.
  const int grown = accept.width - 253;
  EXPECT_GE(fitted.components[6].rect.left, 359 + grown) << "Executar moves right";
  EXPECT_GE(fitted.components[5].rect.left, 461 + grown) << "Sair moves right";
  const LayoutRect& sair = fitted.components[5].rect;
  // Sair's right edge is at 536 in the design, which leaves 59 px to the window's edge.
  EXPECT_GE(fitted.clientWidth - (sair.left + sair.width), 595 - 536) << "the margin kept";
}

}  // namespace
}  // namespace dravolin::app
