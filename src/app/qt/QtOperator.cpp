#include "app/qt/QtOperator.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "app/WindowLayout.h"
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

}  // namespace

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
  return ShowMessageBox(main_, dialog);
}

void QtOperator::Prepare() {
  if (progress_) return;
  progress_ = new ProgressDialog(main_);
  progress_->setWindowTitle(QString::fromLatin1(ProgressWindowLayout().captionPrefix));
  progress_->setWindowModality(Qt::ApplicationModal);
  const WindowLayout& layout = ProgressWindowLayout();
  progress_->setFont(WindowFont(layout.font));
  line_ = new QLabel(progress_);
  line_->setObjectName(QString::fromLatin1(layout.components[0].name));
  line_->setTextFormat(Qt::PlainText);
  bar_ = new QProgressBar(progress_);
  bar_->setObjectName(QString::fromLatin1(layout.components[1].name));
  bar_->setTextVisible(false);
  // Laid out once, for the longest line it shows.
  const std::vector<QWidget*> widgets{line_, bar_};
  const FittedWindow fitted = FitWidgets(layout, widgets);
  PlaceWidgets(widgets, fitted);
  progress_->setFixedSize(fitted.clientWidth, fitted.clientHeight);
  progress_->winId();  // its window in the window system, still unmapped
}

void QtOperator::ShowProgress(const ProgressView& view) {
  Prepare();
  line_->setText(QString::fromStdString(view.text));
  bar_->setRange(0, std::max(view.maximum, 1));  // nothing counted yet: an empty bar
  bar_->setValue(view.value);
  // The bar repaints itself only for a change of a chunk's width or more; a step must show.
  bar_->update();
  if (!progress_->isVisible()) progress_->show();
}

void QtOperator::HideProgress() {
  if (progress_) progress_->hide();
}

}  // namespace dravolin::app
