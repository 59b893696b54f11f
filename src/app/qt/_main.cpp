#include "app/_main.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/QtOperator.h"
#include "app/VersionText.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"

namespace dravolin::app {

namespace {

// Tahoma where it is installed; elsewhere the closest sans-serif at hand (Liberation Sans is
// near enough in width for the fixed-size labels to wrap as designed).
QFont WindowFont(int pixelSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect geometry) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

void Colour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

Tmain::Tmain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("main"));
  setFixedSize(595, 227);
  setFont(WindowFont(11, false));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  Label1 = MakeLabel(this, "Label1", "LIMPEZA DE BASE DE DADOS", {25, 8, 181, 16});
  Label1->setFont(WindowFont(13, true));
  Colour(Label1, QColor(0x00, 0x00, 0x80));
  Label1->adjustSize();  // sized to its text from its position, as designed
  Label2 = MakeLabel(this, "Label2",
                     "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do "
                     "periodo experimental.",
                     {25, 36, 544, 13});
  Label2->setFont(WindowFont(11, true));
  Colour(Label2, Qt::red);
  Label2->adjustSize();
  Label3 = MakeLabel(this, "Label3",
                     "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno "
                     "conhecimento de que a sua utilização indevida poderá causar a perda "
                     "irreversível dos dados do programa.",
                     {28, 58, 560, 29});
  Label3->setWordWrap(true);
  Label4 =
      MakeLabel(this, "Label4",
                "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da "
                "utilização deste programa. Tenha em atenção que as seguranças são importantes "
                "e imprescindiveis para o funcionamento de qualquer aplicação informática.",
                {27, 101, 526, 57});
  Label4->setWordWrap(true);

  btcondicoes = MakeButton(this, "btcondicoes", "Li e aceito as condições", {101, 183, 253, 25});
  btcancel = MakeButton(this, "btcancel", "Sair", {461, 183, 75, 25});
  btexec = MakeButton(this, "btexec", "Executar", {359, 183, 97, 25});
  btexec->setEnabled(false);
  setTabOrder(btcondicoes, btcancel);
  setTabOrder(btcancel, btexec);
  btcondicoes->setFocus();

  connect(btcondicoes, &QPushButton::clicked, this, [this] { btcondicoesClick(); });
  connect(btcancel, &QPushButton::clicked, this, [this] { btcancelClick(); });
  connect(btexec, &QPushButton::clicked, this, [this] { btexecClick(); });

  numdoc.SetTableName("numdoc");
  FormCreate();
}

void Tmain::FormCreate() {
  setWindowTitle(QString::fromStdString("Orvalde Dravolin V" + VersionText()));
}

void Tmain::btcondicoesClick() {
  btexec->setEnabled(true);
  btcondicoes->hide();  // for good: nothing shows it again
  btexec->setFocus();
}

void Tmain::btexecClick() {
  ReportFailures(this, [this] {
    QtOperator op(this);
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
  if (const QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void ReportFailures(QWidget* parent, const std::function<void()>& action) {
  std::string message;
  try {
    action();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Erro desconhecido";
  }
  ShowMessageBox(parent, {message, kApplicationTitle, cleaning::DialogButtons::Ok,
                          cleaning::DialogIcon::Error, cleaning::DialogResult::Ok});
}

}  // namespace dravolin::app
