#pragma once
// Answers the message boxes a window test expects, and only those, so that no window test can
// hang on a box. Every box is recorded. A box that is not the next one expected is closed and
// is a failure naming its title and text. An expected box that does not come up within a few
// seconds, one that stays up that long after its answer (it is then closed), and one still
// expected when the answerer goes are failures too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <vector>

namespace dravolin::testing {

// How an expected box is answered: the text of one of its buttons, or one of these.
inline const QString kEscape = QStringLiteral("<Escape>");
inline const QString kEnter = QStringLiteral("<Enter>");
inline const QString kCloseButton = QStringLiteral("<window close button>");

struct ExpectedBox {
  QString title;
  QString text;  // empty: any text
  QString press;
};

struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;  // sorted
  QString defaultButton;
};

class DialogAnswerer {
 public:
  // Expects no box until told otherwise.
  explicit DialogAnswerer(int waitSeconds = 5) : waitMs_(waitSeconds * 1000) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    sinceLastBox_.start();
    timer_.start(10);
  }
  // The next boxes, in order; the first must come up within the wait from now.
  void Expect(const std::vector<ExpectedBox>& boxes) {
    expected_.insert(expected_.end(), boxes.begin(), boxes.end());
    sinceLastBox_.restart();
  }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  ~DialogAnswerer() {
    timer_.stop();
    for (const ExpectedBox& box : expected_)
      ADD_FAILURE() << "expected message box never came up: " << Describe(box.title, box.text);
  }

  std::vector<SeenBox> seen;
  bool progressShown = false;
  bool progressVisibleDuringABox = false;

 private:
  static std::string Describe(const QString& title, const QString& text) {
    return "\"" + title.toStdString() + "\": \"" +
           (text.isEmpty() ? "(any text)" : text).toStdString() + "\"";
  }

  static bool ProgressVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Limpeza em curso") return true;
    return false;
  }

  static QMessageBox* NewBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible() && !box->property("seenByAnswerer").toBool()) return box;
    }
    return nullptr;
  }

  void Poll() {
    if (ProgressVisible()) progressShown = true;
    if (answered_ && answered_->isVisible() && sinceLastBox_.elapsed() > waitMs_) {
      ADD_FAILURE() << "message box " << Describe(answered_->windowTitle(), answered_->text())
                    << " still up " << waitMs_ / 1000 << " s after it was answered; closed";
      answered_->done(QDialog::Rejected);
      answered_ = nullptr;
      sinceLastBox_.restart();
    }
    QMessageBox* box = NewBox();
    if (!box) {
      if (!expected_.empty() && sinceLastBox_.elapsed() > waitMs_) {
        ADD_FAILURE() << "no message box within " << waitMs_ / 1000 << " s; expected "
                      << Describe(expected_.front().title, expected_.front().text);
        expected_.pop_front();
        sinceLastBox_.restart();
      }
      return;
    }
    box->setProperty("seenByAnswerer", true);
    answered_ = box;
    sinceLastBox_.restart();
    if (ProgressVisible()) progressVisibleDuringABox = true;
    SeenBox s{box->windowTitle(),
              box->text(),
              box->icon(),
              {},
              box->defaultButton() ? box->defaultButton()->text() : QString()};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    s.buttons.sort();
    seen.push_back(s);

    const bool isExpected = !expected_.empty() && expected_.front().title == s.title &&
                            (expected_.front().text.isEmpty() || expected_.front().text == s.text);
    if (!isExpected) {
      ADD_FAILURE() << "unexpected message box " << Describe(s.title, s.text) << " (expected "
                    << (expected_.empty()
                            ? std::string("none")
                            : Describe(expected_.front().title, expected_.front().text))
                    << "); closed";
      Later(box, [box] { box->reject(); });
      return;
    }
    const QString press = expected_.front().press;
    expected_.pop_front();
    if (press == kEscape) {
      Later(box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    } else if (press == kEnter) {
      Later(box, [box] { QTest::keyClick(box, Qt::Key_Return); });
    } else if (press == kCloseButton) {
      // What the window manager does for the close button: a close request to the window.
      Later(box, [box] { box->windowHandle()->close(); });
    } else {
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == press) {
          Later(box, [b] { b->click(); });
          return;
        }
      }
      ADD_FAILURE() << "message box " << Describe(s.title, s.text) << " has no button \""
                    << press.toStdString() << "\"; closed";
      Later(box, [box] { box->reject(); });
    }
  }

  // Acts once the box's own event loop is back in charge.
  template <typename F>
  static void Later(QMessageBox* box, F action) {
    QMetaObject::invokeMethod(box, action, Qt::QueuedConnection);
  }

  std::deque<ExpectedBox> expected_;
  int waitMs_;
  QPointer<QMessageBox> answered_;  // the last box answered or closed
  QElapsedTimer sinceLastBox_;
  QTimer timer_;
};

}  // namespace dravolin::testing
