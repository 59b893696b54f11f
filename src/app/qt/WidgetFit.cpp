/*
 * Supplies the shared layout rule with text sizes taken from live Qt widgets, then applies its
 * result to them. FitWidgets hands FitLayout a measure built on the widgets' fonts, margins and
 * style, and PlaceWidgets turns the fitted rectangles into geometry. Fonts must therefore be set
 * before fitting, and the widgets must stand in the order of the layout's components.
 */
#include "app/qt/WidgetFit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace dravolin::app {

namespace {

constexpr int kUnbounded = 1 << 20;

class WidgetMeasure final : public TextMeasure {
 public:
  WidgetMeasure(const WindowLayout& layout, const std::vector<QWidget*>& widgets)
      : layout_(layout), widgets_(widgets) {}

  LayoutSize OneLine(const ComponentLayout& c) const override {
    const QWidget* w = WidgetOf(c);
    const QString text = QString::fromUtf8(c.caption);
    const QSize line =
        w->fontMetrics()
            .boundingRect(QRect(0, 0, kUnbounded, kUnbounded), Qt::AlignLeft | Qt::AlignTop, text)
            .size();
    if (const auto* button = qobject_cast<const QPushButton*>(w)) {
      // what the style's frame and margins take around the text
      QStyleOptionButton option;
      // The style is asked what it leaves for contents in a 1000 by 1000 button, and the rest
      // counts as frame. If it leaves 980 by 990, a text of 60 by 15 needs a button of 80 by 25.
      option.initFrom(button);
      option.rect = QRect(0, 0, 1000, 1000);
      const QRect inside =
          button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      return {line.width() + 1000 - inside.width(), line.height() + 1000 - inside.height()};
    }
    const QMargins m = w->contentsMargins();
    return {line.width() + m.left() + m.right(), line.height() + m.top() + m.bottom()};
  }
  int Wrapped(const ComponentLayout& c, int width) const override {
    const QWidget* w = WidgetOf(c);
    const QMargins m = w->contentsMargins();
    return w->fontMetrics()
               .boundingRect(QRect(0, 0, width - m.left() - m.right(), kUnbounded),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                             QString::fromUtf8(c.caption))
               .height() +
           m.top() + m.bottom();
  }

 private:
  const QWidget* WidgetOf(const ComponentLayout& c) const {
    // The index is the distance of `c` from the start of the layout's components, so `c` must be
    // the element itself, not a copy of it.
    return widgets_.at(static_cast<std::size_t>(&c - layout_.components.data()));
  }

  const WindowLayout& layout_;
  const std::vector<QWidget*>& widgets_;
};

}  // namespace

QFont WindowFont(const FontStyle& style) {
  QFont font;
  font.setFamilies({QString::fromLatin1(MainWindowLayout().fontFamily),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(style.pixelHeight);
  font.setBold(style.bold);
  return font;
}

FittedWindow FitWidgets(const WindowLayout& layout, const std::vector<QWidget*>& widgets) {
  // Qt's pixels are device-independent, so the fit stays at 96 DPI; another value here would scale
  // the window twice.
  return FitLayout(layout, 96, WidgetMeasure(layout, widgets));
}

void PlaceWidgets(const std::vector<QWidget*>& widgets, const FittedWindow& fitted) {
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const LayoutRect& r = fitted.components[i].rect;
    if (auto* label = qobject_cast<QLabel*>(widgets[i]))
      label->setWordWrap(fitted.components[i].wraps);
    widgets[i]->setGeometry(r.left, r.top, r.width, r.height);
  }
}

}  // namespace dravolin::app
