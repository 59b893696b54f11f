// Loaded into the real program by a test (LD_PRELOAD), before its main: once the application
// object exists, it watches the windows as they are shown and plays the operator of a Molvera
// run. It accepts the conditions, presses "Executar", answers "Sim" to the cloud confirmation
// and, when the first card question is up (the data link has been read and the database is
// open), writes "ready" to the descriptor named by DRAVOLIN_DRIVER_FD and leaves the box up.
// Any other box is reported there as "unexpected TITLE: TEXT" and left up as well.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <string>

namespace {

void Tell(const QString& line) {
  const char* fd = std::getenv("DRAVOLIN_DRIVER_FD");
  if (!fd) return;
  const std::string text = line.toStdString() + "\n";
  (void)!::write(std::atoi(fd), text.data(), text.size());
}

template <typename F>
void Later(QObject* context, F action) {
  QMetaObject::invokeMethod(context, action, Qt::QueuedConnection);
}

void Press(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return Later(box, [b] { b->click(); });
  Tell("unexpected " + box->windowTitle() + ": " + box->text() + " (no button " + text + ")");
}

class Driver final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(object);
    if (!window->isWindow()) return false;
    if (window->objectName() == "main" && !started_) {
      started_ = true;
      Later(window, [window] {
        window->findChild<QPushButton*>("btcondicoes")->click();
        window->findChild<QPushButton*>("btexec")->click();  // the run, inside the click
      });
    } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
      ++boxes_;
      if (boxes_ == 1 && box->windowTitle() == QString::fromUtf8("Confirmação"))
        Press(box, "Sim");
      else if (box->text() == QString::fromUtf8("Deseja eliminar os cartões?"))
        Tell("ready");
      else
        Tell("unexpected " + box->windowTitle() + ": " + box->text());
    }
    return false;
  }

 private:
  bool started_ = false;
  int boxes_ = 0;
};

void InstallDriver() {
  QCoreApplication::instance()->installEventFilter(new Driver(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)
