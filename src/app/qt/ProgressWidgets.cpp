/*
 * Draws a line of text and a progress bar so that a new step repaints little more than what it
 * changed. The text keeps a glyph and a position for each character and lays out again only from
 * the first difference. The bar keeps an empty and a full picture of itself and joins them where
 * the fill ends. Both setters return the area they asked to have repainted; a change of font,
 * among others, discards what was kept.
 */
#include "app/qt/ProgressWidgets.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <cmath>

namespace dravolin::app {

namespace {

// How far a glyph's ink may reach past its advance, either side.
constexpr int kInkOverhang = 3;

}  // namespace

StepText::StepText(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QRect StepText::SetText(const QString& text) {
  if (text == text_) return {};
  // Characters and glyphs go one for one: those before the first character that differs keep
  // their glyphs and places, and only the rest is laid out and repainted.
  qsizetype same = 0;
  while (same < text.size() && same < text_.size() && text[same] == text_[same]) ++same;
  // Both are read before LayOut, which cuts positions_ and so loses the old end. After a failed
  // layout the positions may stop short of `same`, so the new one starts at 0.
  const bool wasLaidOut = laidOut_;
  const qreal oldEnd = laidOut_ ? positions_.back().x() : 0;
  text_ = text;
  setAccessibleName(text);
  laidOut_ = LayOut(wasLaidOut ? same : 0);
  QRect changed = rect();
  if (wasLaidOut && laidOut_) {
    const qreal from = positions_[same].x();
    // The farther of the two ends, so that the tail of a longer old text is erased too.
    const qreal to = std::max(positions_.back().x(), oldEnd);
    changed = QRect(QPoint(static_cast<int>(std::floor(from)) - kInkOverhang, 0),
                    QPoint(static_cast<int>(std::ceil(to)) + kInkOverhang, height() - 1)) &
              rect();
  }
  update(changed);
  return changed;
}

// On success positions_ has one entry more than glyphs_: the end of the text, which SetText and
// paintEvent rely on. On false both lists may be partly filled, and paintEvent must not read them.
// A `from` above 0 needs a complete earlier layout in the same font.
bool StepText::LayOut(qsizetype from) {
  QPointF at = from > 0 ? positions_[from] : QPointF();  // where the glyph `from` goes
  glyphs_.resize(from);
  positions_.resize(from);
  if (!font_.isValid()) font_ = QRawFont::fromFont(font(), QFontDatabase::Latin);
  if (!font_.isValid() || layoutDirection() != Qt::LeftToRight) return false;
  for (qsizetype i = from; i < text_.size(); ++i) {
    const QChar c = text_[i];
    // Script_Common comes before Script_Latin in Qt's enum, so digits, spaces and punctuation
    // pass.
    if (c.isSurrogate() || c.isMark() || c.script() > QChar::Script_Latin) return false;
    auto known = known_.constFind(c.unicode());
    if (known == known_.cend()) {
      quint32 index = 0;
      int count = 1;
      // Glyph 0 stands for a character the font lacks; drawText, used instead, can take it from
      // another font.
      if (!font_.glyphIndexesForChars(&c, 1, &index, &count) || count != 1 || index == 0)
        return false;
      const QList<QPointF> advance = font_.advancesForGlyphIndexes(QList<quint32>{index});
      known = known_.insert(c.unicode(), Glyph{index, advance.value(0)});
    }
    glyphs_.push_back(known->index);
    positions_.push_back(at);
    // Plain advances without kerning: a glyph's place depends only on those before it, which lets
    // SetText keep the common start.
    at += known->advance;
  }
  positions_.push_back(at);
  return true;
}

// Centres ascent plus descent in the height, on a whole pixel: height 20, ascent 12 and descent 4
// give (20 - 16) / 2 + 12 = 14.
QPointF StepText::Baseline() const {
  const qreal line = font_.ascent() + font_.descent();
  return QPointF(0, std::round((height() - line) / 2 + font_.ascent()));
}

QSize StepText::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_), metrics.height());
}

void StepText::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  if (!laidOut_) {
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    return;
  }
  // Only the glyphs whose ink may fall in the area asked for.
  const QRect area = event->rect();
  QList<quint32> glyphs;
  QList<QPointF> positions;
  for (qsizetype i = 0; i < glyphs_.size(); ++i) {
    if (positions_[i + 1].x() + kInkOverhang < area.left() ||
        positions_[i].x() - kInkOverhang > area.right() + 1)
      continue;
    glyphs.push_back(glyphs_[i]);
    positions.push_back(positions_[i]);
  }
  if (glyphs.isEmpty()) return;
  QGlyphRun run;
  run.setRawFont(font_);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter.drawGlyphRun(Baseline(), run);
}

void StepText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
    // The glyph indexes in known_ belong to the old font, so both go together; the invalid font
    // makes LayOut load the new one.
    font_ = QRawFont();
    known_.clear();
    laidOut_ = LayOut(0);
    update();
  }
  QWidget::changeEvent(event);
}

namespace {

QStyleOptionProgressBar BarOption(const QWidget* bar, int value, int maximum) {
  QStyleOptionProgressBar option;
  option.initFrom(bar);
  option.minimum = 0;
  option.maximum = maximum;
  option.progress = value;
  option.textVisible = false;
  option.state |= QStyle::State_Horizontal;
  return option;
}

}  // namespace

StepBar::StepBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted here
}

QSize StepBar::sizeHint() const {
  const QStyleOptionProgressBar option = BarOption(this, 0, 1);
  const int chunk = style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, this);
  return style()->sizeFromContents(QStyle::CT_ProgressBar, &option,
                                   QSize(100, std::max(chunk, fontMetrics().height())), this);
}

// The x where the fill ends, with the value capped at the maximum: contents from 2, 200 wide, at 3
// of 8 give 2 + 75 = 77. The product is taken in long long, so a large count cannot overflow it.
int StepBar::FillEnd() const {
  if (maximum_ <= 0 || value_ <= 0) return 0;
  if (inside_.isNull()) {
    const QStyleOptionProgressBar option = BarOption(this, 0, 1);
    inside_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
  }
  const long long value = std::min(value_, maximum_);
  return inside_.left() + static_cast<int>(inside_.width() * value / maximum_);
}

QRect StepBar::SetProgress(int value, int maximum) {
  const int before = FillEnd();
  const bool wasBusy = maximum_ <= 0;
  value_ = value;
  maximum_ = maximum;
  const int after = FillEnd();
  QRect changed;
  if (wasBusy != (maximum_ <= 0))
    changed = rect();
  else if (after != before)
    changed = QRect(std::min(before, after) - 1, 0, std::abs(after - before) + 2, height()) & rect();
  if (!changed.isEmpty()) update(changed);
  return changed;
}

void StepBar::Prepare() {
  const qreal ratio = devicePixelRatioF();
  for (QPixmap* picture : {&empty_, &full_}) {
    *picture = QPixmap(size() * ratio);
    picture->setDevicePixelRatio(ratio);
    // A new pixmap's pixels are undefined, and the style need not cover them all.
    picture->fill(palette().color(backgroundRole()));
    QPainter painter(picture);
    const QStyleOptionProgressBar option = BarOption(this, picture == &full_ ? 1 : 0, 1);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
  }
}

void StepBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Without a maximum there is no fraction to show: the style gets the range 0 to 0, and the two
  // pictures are not used.
  if (maximum_ <= 0) {
    painter.fillRect(rect(), palette().color(backgroundRole()));
    const QStyleOptionProgressBar option = BarOption(this, 0, 0);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    return;
  }
  if (empty_.isNull()) Prepare();
  const int end = FillEnd();
  const qreal ratio = empty_.devicePixelRatio();
  // The target is in widget coordinates, the source in the picture's own pixels: at ratio 2, x 10
  // and width 5 read from x 20, width 10.
  auto show = [&](const QPixmap& picture, const QRect& part) {
    const QRect target = part & event->rect();
    if (target.isEmpty()) return;
    painter.drawPixmap(target, picture,
                       QRectF(target.x() * ratio, target.y() * ratio, target.width() * ratio,
                              target.height() * ratio)
                           .toAlignedRect());
  };
  show(full_, QRect(0, 0, end, height()));
  show(empty_, QRect(end, 0, width() - end, height()));
}

void StepBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
    Forget();
  QWidget::changeEvent(event);
}

void StepBar::resizeEvent(QResizeEvent* event) {
  Forget();
  QWidget::resizeEvent(event);
}

// Null is the sign to rebuild: paintEvent then calls Prepare, and FillEnd asks the style for the
// contents again.
void StepBar::Forget() {
  empty_ = full_ = QPixmap();
  inside_ = QRect();
}

}  // namespace dravolin::app
