// Every text of every window and box shows whole with the machine's fonts and scaling: each is
// measured with the widget's own font metrics against what its widget shows of it (its
// rectangle within the window, a button's inside). CTest runs this once per font and scale
// (tests/CMakeLists.txt), naming them in DRAVOLIN_FIT_MACHINE ("family|scale|fontconfig
// file"): the machine's fonts are limited to that one family by the fontconfig file, and Qt's
// scaling is set to the DPI, before the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <cstdlib>
#include <iostream>

#include "DialogAnswerer.h"
#include "TextFitCases.h"
#include "app/WindowModel.h"
#include "app/qt/QtOperator.h"
#include "app/qt/_main.h"

namespace dravolin::app {

QString machineFont;  // the family the machine's fonts were limited to

namespace {
// the family the machine's fonts were limited to

QString MachineFont() {
  return machineFont;
}

void Report(const QWidget& w, const QString& text, QSize needed, QSize shown) {
  std::cout << w.objectName().toStdString() << " \"" << text.left(24).toStdString()
            << "…\": " << w.fontMetrics().horizontalAdvance(text) << " px on one line; needs "
            << needed.width() << "x" << needed.height() << " px, has " << shown.width() << "x"
            << shown.height() << " (" << QFontInfo(w.font()).family().toStdString() << ", scale "
            << w.devicePixelRatioF() << ")\n";
}

// What of `w` its window shows: its rectangle within the window's.
QRect Shown(const QWidget& w) {
  const QRect inWindow = QRect(w.mapTo(w.window(), QPoint(0, 0)), w.size()) & w.window()->rect();
  return inWindow.translated(-w.mapTo(w.window(), QPoint(0, 0)));
}

void ExpectWhole(const QLabel& label) {
  SCOPED_TRACE(label.objectName().toStdString() + ": " + label.text().toStdString());
  const QRect shown = label.contentsRect() & Shown(label);
  const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
  const QRect needed = label.fontMetrics().boundingRect(
      QRect(shown.left(), shown.top(), label.wordWrap() ? shown.width() : 1 << 20, 1 << 20), flags,
      label.text());
  Report(label, label.text(), needed.size(), shown.size());
  EXPECT_LE(needed.width(), shown.width()) << "the text is cut off at the right";
  EXPECT_LE(needed.height(), shown.height()) << "the text is cut off at the bottom";
}

void ExpectWhole(const QPushButton& button) {
  SCOPED_TRACE(button.objectName().toStdString() + ": " + button.text().toStdString());
  QStyleOptionButton option;
  option.initFrom(&button);
  option.rect = Shown(button);
  option.text = button.text();
  const QRect inside =
      button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  const QSize needed = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
  Report(button, button.text(), needed, inside.size());
  EXPECT_LE(needed.width(), inside.width()) << "the text is cut off";
  EXPECT_LE(needed.height(), inside.height()) << "the text is cut off";
}

void ExpectEveryTextWhole(const QWidget& window) {
  for (const QLabel* label : window.findChildren<QLabel*>())
    if (label->isVisible()) ExpectWhole(*label);
  for (const QPushButton* button : window.findChildren<QPushButton*>())
    if (button->isVisible()) ExpectWhole(*button);
}

class TextFit : public ::testing::Test {
 protected:
  TextFit() {
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  testing::DialogAnswerer boxes;
  Tmain window;
};

TEST_F(TextFit, TheMainWindowShowsEveryTextWhole) {
  ASSERT_FALSE(MachineFont().isEmpty()) << "run by CTest, with the machine's font named";
  EXPECT_EQ(QFontInfo(window.Label2->font()).family(), MachineFont()) << "the font drawn";
  EXPECT_EQ(QFontInfo(window.Label3->font()).family(), MachineFont()) << "the font drawn";
  ExpectEveryTextWhole(window);
  // the components keep apart: a grown text never runs under the next one
  const QList<QWidget*> parts = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (const QWidget* a : parts) {
    for (const QWidget* b : parts) {
      if (a == b || !a->isVisible() || !b->isVisible()) continue;
      EXPECT_FALSE(a->geometry().intersects(b->geometry()))
          << a->objectName().toStdString() << " overlaps " << b->objectName().toStdString();
    }
  }
  window.btcondicoes->click();
  ExpectEveryTextWhole(window);
}

TEST_F(TextFit, TheProgressWindowShowsEveryLineWhole) {
  QtOperator op(&window);
  op.ShowProgress(ProgressOf(0, 0));
  auto* line = window.findChild<QLabel*>(QStringLiteral("progressText"));
  ASSERT_NE(line, nullptr);
  const QFontMetrics metrics = line->fontMetrics();
  EXPECT_EQ(QFontInfo(line->font()).family(), MachineFont()) << "the font drawn";
  const QRect shown = Shown(*line);
  for (const std::string& text : testing::EveryProgressText()) {
    SCOPED_TRACE(text);
    const QString t = QString::fromStdString(text);
    const QSize needed(metrics.horizontalAdvance(t), metrics.height());
    Report(*line, t, needed, shown.size());
    EXPECT_LE(needed.width(), shown.width()) << "the line is cut off";
    EXPECT_LE(needed.height(), shown.height()) << "the line is cut off";
  }
}

TEST_F(TextFit, EveryBoxShowsItsTextWhole) {
  int inspected = 0;
  boxes.inspect = [&](QMessageBox& box) {
    ++inspected;
    ExpectEveryTextWhole(box);
  };
  for (const cleaning::Dialog& dialog : testing::EveryBox()) {
    SCOPED_TRACE(dialog.text);
    boxes.Expect({{QString(), QString::fromStdString(dialog.text), testing::kEscape}});
    ShowMessageBox(&window, dialog);
  }
  EXPECT_EQ(inspected, static_cast<int>(testing::EveryBox().size()));
}

}  // namespace
}  // namespace dravolin::app

int main(int argc, char** argv) {
  const char* machine = std::getenv("DRAVOLIN_FIT_MACHINE");
  if (machine) {
    const QStringList parts = QString::fromUtf8(machine).split(QLatin1Char('|'));
    if (parts.size() == 3) {
      dravolin::app::machineFont = parts[0];
      qputenv("QT_SCALE_FACTOR", parts[1].toUtf8());
      qputenv("FONTCONFIG_FILE", parts[2].toUtf8());
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
