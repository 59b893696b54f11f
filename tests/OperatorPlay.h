#pragma once
// The operator of a run, played from inside the real program by a driver loaded into it before
// its main (LD_PRELOAD): once the main window shows, it accepts the conditions and presses
// "Executar"; each message box that shows is handed to the driver's OnBox, which answers it
// with Press. Install it with Q_COREAPP_STARTUP_FUNCTION(InstallOperatorPlay<YourPlay>).
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

namespace dravolin::testing {

template <typename F>
void Later(QObject* context, F action) {
  QMetaObject::invokeMethod(context, action, Qt::QueuedConnection);
}

// Clicks the box's button with that text once the box's own loop runs; false when it has none.
inline bool Press(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) {
      Later(box, [b] { b->click(); });
      return true;
    }
  return false;
}

class OperatorPlay : public QObject {
 public:
  using QObject::QObject;

 protected:
  virtual void OnBox(QMessageBox* box) = 0;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(object);
    if (!window->isWindow()) return false;
    if (window->objectName() == "main" && !started_) {
      started_ = true;
      Later(window, [window] {
        window->findChild<QPushButton*>("btcondicoes")->click();
        window->findChild<QPushButton*>("btexec")->click();  // the run starts on its thread
      });
    } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
      OnBox(box);
    }
    return false;
  }

 private:
  bool started_ = false;
};

template <typename Play>
void InstallOperatorPlay() {
  QCoreApplication::instance()->installEventFilter(new Play(QCoreApplication::instance()));
}

}  // namespace dravolin::testing
