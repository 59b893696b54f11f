#include "app/qt/_main.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <vector>

#include "app/ErrorReport.h"
#include "app/VersionText.h"
#include "app/WindowLayout.h"
#include "app/qt/QtOperator.h"
#include "app/qt/WidgetFit.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"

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
  if (c.font) widget->setFont(WindowFont(*c.font));
  widget->setEnabled(c.enabled);
  if (c.tabOrder < 0) widget->setFocusPolicy(Qt::NoFocus);
  return widget;
}

}  // namespace

void PrepareToolkit() {
  // On X11 Qt hands its window pictures to the server in shared memory, and before it paints
  // again over a part the server may not have read yet it waits for the server: a round trip at
  // every step of a run. Sent in the request instead, the few digits and columns a step changes
  // cost no wait. A setting of the operator's own is left as it is.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

Tmain::Tmain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  const WindowLayout& layout = MainWindowLayout();
  setObjectName(QString::fromLatin1(layout.name));
  setFont(WindowFont(layout.font));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQt(*layout.background));
  setPalette(palette);
  setAutoFillBackground(true);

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

  operator_ = std::make_unique<QtOperator>(this);
  FormCreate();
}

Tmain::~Tmain() = default;

void Tmain::FormCreate() {
  setWindowTitle(QString::fromStdString(WindowCaption(VersionText())));
}

void Tmain::btcondicoesClick() {
  btexec->setEnabled(true);
  btcondicoes->hide();  // for good: nothing shows it again
  findChild<QWidget*>(QString::fromLatin1(kFocusAfterAccepting))->setFocus();
}

void Tmain::btexecClick() {
  QtOperator& op = *operator_;
  ReportFailures(op, [&] {
    cleaning::CleaningRun(cn, cmd, numdoc, op, &op).Execute(cleaning::StandardPurgePlan());
  });
}

void Tmain::btcancelClick() {
  close();
}

void Tmain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  // Once the window is up, the progress window is made ready, so that a run does not begin by
  // building it.
  QTimer::singleShot(0, this, [this] { operator_->Prepare(); });
  if (const QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace dravolin::app
