#pragma once
// The progress window's line of text and bar. A step changes a few digits and a few columns
// of the bar, and the statement after it waits for the window to show them; so each widget
// works out what a change moves on screen, asks for a repaint of that area alone and returns
// it, and paints it from what it prepared once: the glyphs of each character, the style's
// empty and full bar.
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace dravolin::app {

// One line of plain text, left-aligned and centred vertically. A label lays out and shapes its
// whole text at every paint, which costs more than the rest of a step together; this one looks
// each character's glyph and advance up once in its font and places the glyphs one after
// another, which is all the short Latin lines of the progress need. Text in a script that
// needs shaping, or with a character the font lacks, is drawn whole by the painter.
// Assistive technology reads the text as the widget's accessible name, as a label's.
class StepText final : public QWidget {
 public:
  explicit StepText(QWidget* parent);

  const QString& text() const { return text_; }
  // Shows `text`: asks for a repaint of the part of the line that changes, and returns it (a
  // step has it painted at once).
  QRect SetText(const QString& text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Glyph {
    quint32 index;
    QPointF advance;
  };
  // Lays out text_ from its character `from` on, from the glyph table; false where it cannot
  // (then the painter draws the text).
  bool LayOut(qsizetype from);
  QPointF Baseline() const;

  QString text_;
  QRawFont font_;
  QHash<char16_t, Glyph> known_;
  bool laidOut_ = false;
  QList<quint32> glyphs_;
  QList<QPointF> positions_;  // from the start of the line; one more: where the line ends
};

// A horizontal progress bar in the style's own look. The style draws a bar with antialiased
// rounded outlines, which costs as much as emptying a small table and hands the filling to
// other threads; this bar has the style draw it empty and full once for its size, palette and
// style, and shows the full picture up to the value and the empty one after it. A maximum of 0
// is a busy bar, drawn by the style.
class StepBar final : public QWidget {
 public:
  explicit StepBar(QWidget* parent);

  // Shows `value` of `maximum`: asks for a repaint of the columns that change, and returns them.
  QRect SetProgress(int value, int maximum);
  // Has the style draw the two pictures now, at the bar's size, rather than at its first paint.
  void Prepare();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int FillEnd() const;  // where the full picture gives way to the empty one
  void Forget();        // the pictures and the fill's area, drawn for another size or look

  int value_ = 0;
  int maximum_ = 0;
  QPixmap empty_, full_;
  mutable QRect inside_;  // where the style fills the bar; found at the first need
};

}  // namespace dravolin::app
