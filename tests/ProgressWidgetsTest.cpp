// The progress window's line and bar ask to repaint only what a step changes: painted over the
// picture of the step before, that area gives the picture of the new step, whatever the step.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/qt/ProgressWidgets.h"

namespace dravolin::app {
namespace {

QImage Picture(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `before` with the widget's `area` painted over it, as the window system's copy of the window
// is after a partial repaint.
QImage RepaintedOver(QWidget& widget, QImage before, const QRect& area) {
  QPainter painter(&before);
  widget.render(&painter, area.topLeft(), QRegion(area));
  painter.end();
  return before;
}

TEST(StepText, RepaintsWhatChangesAndNoMore) {
  struct Change {
    const char* before;
    const char* after;
    bool small;  // a few digits: well under half the line
  };
  const Change changes[] = {
      {"A abrir a base de dados…", "A executar a instrução 1 de 131…", false},
      {"A executar a instrução 1 de 131…", "A executar a instrução 2 de 131…", true},
      {"A executar a instrução 9 de 131…", "A executar a instrução 10 de 131…", true},
      {"A executar a instrução 99 de 131…", "A executar a instrução 100 de 131…", true},
      {"A executar a instrução 12 de 131…", "A executar a instrução 13 de 45…", true},
      // a script the glyph table does not place: drawn whole, and all of it repainted
      {"A executar a instrução 13 de 45…", "Καθαρισμός 13 / 45", false},
      {"Καθαρισμός 13 / 45", "A executar a instrução 14 de 45…", false},
  };
  QWidget window;
  StepText line(&window);
  line.setFixedSize(300, line.fontMetrics().height() + 4);
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    line.SetText(QString::fromUtf8(c.before));
    const QImage before = Picture(line);
    const QRect area = line.SetText(QString::fromUtf8(c.after));
    EXPECT_EQ(line.accessibleName(), QString::fromUtf8(c.after));
    ASSERT_FALSE(area.isEmpty());
    EXPECT_EQ(RepaintedOver(line, before, area), Picture(line));
    if (c.small) {
      EXPECT_LT(area.width(), line.width() / 2);
    }
  }
  EXPECT_TRUE(line.SetText(line.text()).isEmpty()) << "the same text repaints nothing";
}

TEST(StepBar, RepaintsTheColumnsThatChangeAndNoMore) {
  struct Change {
    int value, maximum, nextValue, nextMaximum;
    bool small;  // a few columns
  };
  const Change changes[] = {
      {0, 0, 0, 132, false},  // the busy bar while the database opens, then the first step
      {0, 132, 1, 132, true},     {5, 132, 6, 132, true},   {131, 132, 132, 132, true},
      {60, 132, 40, 45, false},  // a question answered No: the total shrinks
      {40, 45, 0, 0, false},
  };
  QWidget window;
  StepBar bar(&window);
  bar.setFixedSize(300, bar.sizeHint().height());
  for (const Change& c : changes) {
    SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.maximum) + " -> " +
                 std::to_string(c.nextValue) + "/" + std::to_string(c.nextMaximum));
    bar.SetProgress(c.value, c.maximum);
    const QImage before = Picture(bar);
    const QRect area = bar.SetProgress(c.nextValue, c.nextMaximum);
    ASSERT_FALSE(area.isEmpty());
    EXPECT_EQ(RepaintedOver(bar, before, area), Picture(bar));
    if (c.small) {
      EXPECT_LT(area.width(), 12);
    }
  }
  bar.SetProgress(10, 132);
  const QImage early = Picture(bar);
  EXPECT_TRUE(bar.SetProgress(10, 132).isEmpty()) << "the same value repaints nothing";
  bar.SetProgress(120, 132);
  EXPECT_NE(Picture(bar), early) << "the bar shows how far the run is";
}

}  // namespace
}  // namespace dravolin::app
