/*
 * Builds the main window from the shared layout description and ties it to its model. Button
 * clicks, close requests and frame ticks go to the model, which answers through the view methods
 * at the end, naming components by their object names. Progress and message boxes are passed on to
 * the operator object. Apart from Wake, which queues its work to the window's thread, the methods
 * touch widgets and belong on that thread.
 */
#include "app/qt/_main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <vector>

#include "app/VersionText.h"
#include "app/WindowLayout.h"
#include "app/qt/WidgetFit.h"

namespace dravolin::app {

namespace {

QColor ToQt(Rgb c) {
  return QColor(c.red, c.green, c.blue);
}

QWidget* MakeComponent(QWidget* parent, const ComponentLayout& c) {
  QWidget* widget = nullptr;
  if (c.kind == ComponentKind::Label) {
    auto* label = new QLabel(QString::fromUtf8(c.caption), parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (c.colour) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, ToQt(*c.colour));
      label->setPalette(palette);
    }
    widget = label;
  } else {
    auto* button = new QPushButton(QString::fromUtf8(c.caption), parent);
    button->setAutoDefault(true);  // Enter presses the focused button, as Space does
    widget = button;
  }
  widget->setObjectName(QString::fromLatin1(c.name));
  // Set before the window is fitted, since the fit measures each caption in its widget's font;
  // without one here the widget keeps the window's.
  if (c.font) widget->setFont(WindowFont(*c.font));
  widget->setEnabled(c.enabled);
  if (c.tabOrder < 0) widget->setFocusPolicy(Qt::NoFocus);
  return widget;
}

}  // namespace

Tmain::Tmain(QWidget* parent) : Tmain(WindowModel::Run(), parent) {}

// An empty `run` selects the cleaning run over this window's own database components, which is how
// the default constructor gets it.
Tmain::Tmain(WindowModel::Run run, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      operator_(this),
      model_(static_cast<WindowView&>(*this),
             run ? std::move(run)
                 : WindowModel::CleaningRun(static_cast<DatabaseComponents&>(*this))) {
  const WindowLayout& layout = MainWindowLayout();
  setObjectName(QString::fromLatin1(layout.name));
  setFont(WindowFont(layout.font));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQt(*layout.background));
  setPalette(palette);
  setAutoFillBackground(true);

  // Slots are indexed by tab order, and unused ones stay null until erased below. Three components
  // with orders 2, 0 and -1 give second, null, first, and then the chain second, first. An order
  // must be below the number of components, or at() throws.
  std::vector<QWidget*> tabStops(layout.components.size(), nullptr);
  std::vector<QWidget*> widgets;
  for (const ComponentLayout& c : layout.components) {
    widgets.push_back(MakeComponent(this, c));
    if (c.tabOrder >= 0) tabStops.at(static_cast<std::size_t>(c.tabOrder)) = widgets.back();
  }
  // The design's rectangles, grown where this machine's fonts need more room.
  const FittedWindow fitted = FitWidgets(layout, widgets);
  PlaceWidgets(widgets, fitted);
  setFixedSize(fitted.clientWidth, fitted.clientHeight);
  // Found by the object names MakeComponent gave them, so a component renamed in the layout would
  // leave its pointer null.
  Label1 = findChild<QLabel*>(QStringLiteral("Label1"));
  Label2 = findChild<QLabel*>(QStringLiteral("Label2"));
  Label3 = findChild<QLabel*>(QStringLiteral("Label3"));
  Label4 = findChild<QLabel*>(QStringLiteral("Label4"));
  btcondicoes = findChild<QPushButton*>(QString::fromLatin1(kAcceptButton));
  btcancel = findChild<QPushButton*>(QString::fromLatin1(kLeaveButton));
  btexec = findChild<QPushButton*>(QString::fromLatin1(kExecuteButton));
  std::erase(tabStops, nullptr);
  for (std::size_t i = 1; i < tabStops.size(); ++i) setTabOrder(tabStops[i - 1], tabStops[i]);
  tabStops.front()->setFocus();

  connect(btcondicoes, &QPushButton::clicked, this, [this] { btcondicoesClick(); });
  connect(btcancel, &QPushButton::clicked, this, [this] { btcancelClick(); });
  connect(btexec, &QPushButton::clicked, this, [this] { btexecClick(); });

  // Qt's default coarse timer may drift by 5% of the interval, which would make the frames uneven.
  // The timer runs only between StartFrames and StopFrames.
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(WindowModel::kFrame);
  connect(&frames_, &QTimer::timeout, this, [this] { model_.Frame(); });
  FormCreate();
}

Tmain::~Tmain() = default;

void Tmain::FormCreate() {
  setWindowTitle(QString::fromStdString(WindowCaption(VersionText())));
}

void Tmain::btcondicoesClick() {
  model_.AcceptPressed();
}

void Tmain::btexecClick() {
  model_.ExecutarPressed();
}

void Tmain::btcancelClick() {
  // Goes through closeEvent, so the model can still refuse.
  close();
}

void Tmain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows keep the place the operator moved the window to.
  if (centred_) return;
  centred_ = true;
  // Once the window is up, the progress window is made ready, so that a run does not begin by
  // building it.
  QTimer::singleShot(0, this, [this] { operator_.Prepare(); });
  if (const QScreen* s = screen()) {
    // Centres the window with its title bar, clear of panels: a 600 by 400 frame in a free area of
    // 1920 by 1040 at the origin lands at 660, 320.
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void Tmain::closeEvent(QCloseEvent* event) {
  if (!model_.CloseRequested()) {
    event->ignore();  // a run ends by itself; it cannot be stopped midway
    return;
  }
  QWidget::closeEvent(event);
}

// The callers use the result unchecked, so `name` must be that of a component in the layout.
QWidget* Tmain::Component(std::string_view name) const {
  return findChild<QWidget*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

void Tmain::SetShown(std::string_view component, bool shown) {
  Component(component)->setVisible(shown);
}

void Tmain::SetEnabled(std::string_view component, bool enabled) {
  Component(component)->setEnabled(enabled);
}

void Tmain::SetFocus(std::string_view component) {
  Component(component)->setFocus();
}

void Tmain::ShowProgress(const ProgressView& view) {
  operator_.ShowProgress(view);
}

void Tmain::HideProgress() {
  operator_.HideProgress();
}

// Returns only once the box is answered; its nested event loop keeps delivering frame ticks and
// queued Serve calls meanwhile.
cleaning::DialogResult Tmain::ShowBox(const cleaning::Dialog& dialog) {
  return operator_.MessageBox(dialog);
}

void Tmain::Close() {
  close();
}

// Queued even when called on the window's own thread, so Serve runs from the event loop and not
// inside the caller.
void Tmain::Wake() {
  // Any thread: the call is queued to the window's thread, and dropped if the window is gone.
  QMetaObject::invokeMethod(
      this, [this] { model_.Serve(); }, Qt::QueuedConnection);
}

void Tmain::StartFrames() {
  frames_.start();
}

void Tmain::StopFrames() {
  frames_.stop();
}

}  // namespace dravolin::app
