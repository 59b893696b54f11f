#pragma once
// Answers the message boxes a window test expects, and only those, so that no window test can
// hang on a box. It watches the application's events: every box is recorded as it is shown and
// answered once its own event loop runs. A box that is not the next one expected, and any other
// dialog, is closed and is a failure naming its title and text; so is a box that an answer
// leaves up (it is then closed), and a box still expected when the answerer goes. The progress
// window is seen as it is shown and hidden, however short the time between the two.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <deque>
#include <functional>
#include <vector>

namespace dravolin::testing {

// How an expected box is answered: the text of one of its buttons, or one of these.
inline const QString kEscape = QStringLiteral("<Escape>");
inline const QString kEnter = QStringLiteral("<Enter>");
inline const QString kCloseButton = QStringLiteral("<window close button>");

inline const QString kProgressWindowTitle = QStringLiteral("Limpeza em curso");

struct ExpectedBox {
  QString title;  // empty: any title
  QString text;   // empty: any text
  QString press;
};

struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;  // sorted
  QString defaultButton;
};

class DialogAnswerer final : public QObject {
 public:
  // Expects no box until told otherwise.
  DialogAnswerer() { QApplication::instance()->installEventFilter(this); }
  // The next boxes, in order.
  void Expect(const std::vector<ExpectedBox>& boxes) {
    expected_.insert(expected_.end(), boxes.begin(), boxes.end());
  }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  ~DialogAnswerer() override {
    QApplication::instance()->removeEventFilter(this);
    for (const ExpectedBox& box : expected_)
      ADD_FAILURE() << "expected message box never came up: " << Describe(box.title, box.text);
  }

  std::vector<SeenBox> seen;
  // Called with each expected box once its own event loop runs, before it is answered (a
  // test's look at it, laid out as shown).
  std::function<void(QMessageBox& box)> inspect;
  bool progressShown = false;
  bool progressVisibleDuringABox = false;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(object);
    if (!window->isWindow()) return false;
    if (window->windowTitle() == kProgressWindowTitle) {
      progressShown = true;
      progress_ = window;
    } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
      Seen(box);
    } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
      ADD_FAILURE() << "unexpected dialog \"" << dialog->windowTitle().toStdString()
                    << "\"; closed";
      QMetaObject::invokeMethod(
          dialog, [dialog] { dialog->reject(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static std::string Describe(const QString& title, const QString& text) {
    return "\"" + title.toStdString() + "\": \"" +
           (text.isEmpty() ? "(any text)" : text).toStdString() + "\"";
  }

  // A box as it is shown: recorded now, answered once its own event loop is in charge.
  void Seen(QMessageBox* box) {
    if (progress_ && progress_->isVisible()) progressVisibleDuringABox = true;
    SeenBox s{box->windowTitle(),
              box->text(),
              box->icon(),
              {},
              box->defaultButton() ? box->defaultButton()->text() : QString()};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    s.buttons.sort();
    seen.push_back(s);

    const bool isExpected =
        !expected_.empty() &&
        (expected_.front().title.isEmpty() || expected_.front().title == s.title) &&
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
    if (inspect)  // queued before the answer: it runs first, in the box's own loop
      QMetaObject::invokeMethod(
          box, [this, box] { inspect(*box); }, Qt::QueuedConnection);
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

  // Acts once the box's own event loop is back in charge. Each answer closes the box before it
  // returns; a box the answer left up is a failure, and is closed.
  template <typename F>
  static void Later(QMessageBox* box, F action) {
    QMetaObject::invokeMethod(
        box,
        [box, action] {
          action();
          if (!box->isVisible()) return;
          ADD_FAILURE() << "message box " << Describe(box->windowTitle(), box->text())
                        << " still up after its answer; closed";
          box->done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
  }

  std::deque<ExpectedBox> expected_;
  QPointer<QWidget> progress_;  // the progress window, once it has been shown
};

}  // namespace dravolin::testing
