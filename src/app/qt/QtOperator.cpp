#include "app/qt/QtOperator.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "app/WindowLayout.h"
#include "app/qt/ProgressWidgets.h"
#include "app/qt/WidgetFit.h"

namespace dravolin::app {

using cleaning::Dialog;
using cleaning::DialogButtons;
using cleaning::DialogIcon;
using cleaning::DialogResult;

namespace {

QMessageBox::Icon ToQt(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::Error:
      return QMessageBox::Critical;
    case DialogIcon::Information:
      return QMessageBox::Information;
    case DialogIcon::Question:
      return QMessageBox::Question;
    case DialogIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ToQt(DialogResult button) {
  switch (button) {
    case DialogResult::Yes:
      return QMessageBox::Yes;
    case DialogResult::No:
      return QMessageBox::No;
    case DialogResult::Ok:
      break;
  }
  return QMessageBox::Ok;
}

// A progress window the operator cannot close or cancel: the run cannot be stopped midway.
class ProgressDialog final : public QDialog {
 public:
  explicit ProgressDialog(QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

 protected:
  void reject() override {}  // Escape and the window manager's close do nothing
};

// Quits `loop` once the window it watches is on screen, or hidden again.
class ExposureWatch final : public QObject {
 public:
  ExposureWatch(QWindow& window, QEventLoop& loop) : window_(window), loop_(loop) {
    window_.installEventFilter(this);
  }
  ~ExposureWatch() override { window_.removeEventFilter(this); }
  ExposureWatch(const ExposureWatch&) = delete;
  ExposureWatch& operator=(const ExposureWatch&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The window paints itself for this event once the filter has seen it.
    if ((event->type() == QEvent::Expose && window_.isExposed()) || event->type() == QEvent::Hide)
      loop_.quit();
    return false;
  }

 private:
  QWindow& window_;
  QEventLoop& loop_;
};

}  // namespace

// A window just shown is mapped by the X server, or by the window manager, some time after
// show() returns, and only what is painted after its exposure reaches the screen: until then
// its area shows whatever was there before (the main window, the question just answered). The
// wait is for the exposure itself, however long the window manager takes on a loaded machine:
// after a wait given up, the window would be painted unseen and show nothing while the call that
// follows holds this thread. A window manager that keeps the window off screen (on another
// workspace, minimised with its parent) keeps the run waiting until it shows it.
void WaitForExposure(QWidget& widget) {
  QWindow* window = widget.windowHandle();
  if (!window || !window->isVisible() || window->isExposed()) return;
  QEventLoop loop;
  const ExposureWatch watch(*window, loop);
  loop.exec();
}

DialogResult ShowMessageBox(QWidget* parent, const Dialog& dialog) {
  QMessageBox box(parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);  // texts from the database are shown as they are
  box.setWindowTitle(QString::fromStdString(dialog.title));
  box.setText(QString::fromUtf8(dialog.text.data(), static_cast<qsizetype>(dialog.text.size())));
  box.setIcon(ToQt(dialog.icon));
  if (dialog.buttons == DialogButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.setEscapeButton(QMessageBox::Ok);
  }
  box.setDefaultButton(ToQt(dialog.defaultButton));
  switch (box.exec()) {
    case QMessageBox::Yes:
      return DialogResult::Yes;
    case QMessageBox::No:
      return DialogResult::No;
    default:
      return dialog.buttons == DialogButtons::YesNo ? DialogResult::No : DialogResult::Ok;
  }
}

QtOperator::QtOperator(QWidget* mainWindow) : main_(mainWindow) {}

QtOperator::~QtOperator() {
  delete progress_.data();  // nothing when the main window has already taken it along
}

DialogResult QtOperator::MessageBox(const Dialog& dialog) {
  if (progress_) progress_->hide();  // a question or the end: the progress window goes first
  return ShowMessageBox(main_, dialog);
}

void QtOperator::Terminate() {
  if (main_) main_->close();
}

void QtOperator::OpeningDatabase() {
  ShowProgress(QString::fromUtf8(kOpeningText), 0, 0);
}

void QtOperator::StepStarting(std::size_t number, std::size_t total) {
  ShowProgress(QString::fromStdString(ProgressText(number, total)), static_cast<int>(number - 1),
               static_cast<int>(total));
}

void QtOperator::Prepare() {
  if (progress_) return;
  progress_ = new ProgressDialog(main_);
  progress_->setWindowTitle(QString::fromLatin1(ProgressWindowLayout().captionPrefix));
  progress_->setWindowModality(Qt::ApplicationModal);
  const WindowLayout& layout = ProgressWindowLayout();
  progress_->setFont(WindowFont(layout.font));
  progressText_ = new StepText(progress_);
  progressText_->setObjectName(QString::fromLatin1(layout.components[0].name));
  progressBar_ = new StepBar(progress_);
  progressBar_->setObjectName(QString::fromLatin1(layout.components[1].name));
  // Laid out once, for the longest line it shows: a line and a bar of fixed size do not ask the
  // window to lay itself out and paint itself whole again at each step's text.
  const std::vector<QWidget*> widgets{progressText_, progressBar_};
  const FittedWindow fitted = FitWidgets(layout, widgets);
  PlaceWidgets(widgets, fitted);
  progress_->setFixedSize(fitted.clientWidth, fitted.clientHeight);
  progressText_->setFixedSize(progressText_->size());
  progressBar_->setFixedSize(progressBar_->size());
  progressText_->SetText(QString::fromUtf8(kOpeningText));
  progressBar_->Prepare();
  progress_->winId();  // its window in the window system, still unmapped
}

void QtOperator::ShowProgress(const QString& text, int value, int maximum) {
  Prepare();
  const QRect textChanged = progressText_->SetText(text);
  const QRect barChanged = progressBar_->SetProgress(value, maximum);
  if (!progress_->isVisible()) {  // at the start, or back after a message box
    progress_->show();
    WaitForExposure(*progress_);
    progress_->repaint();
  } else {
    // What changed on screen, a few digits and a few columns of the bar, painted now in one
    // pass: nothing repaints while the statement runs. (The bar, which paints every pixel of
    // its own, is repainted for its own request only, not for its window's.)
    QRegion changed;
    if (!textChanged.isEmpty()) changed += textChanged.translated(progressText_->pos());
    if (!barChanged.isEmpty()) changed += barChanged.translated(progressBar_->pos());
    if (!changed.isEmpty()) progress_->repaint(changed);
  }
  // Now and then the other windows take their events; the modal progress window keeps input
  // away from the main one.
  if (repaint_.Due()) QApplication::processEvents();
}

}  // namespace dravolin::app
