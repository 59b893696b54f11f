// The operator window under Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ProductDatabase.h"
#include "app/VersionText.h"
#include "app/qt/QtOperator.h"
#include "app/qt/_main.h"
#include "cleaning/CleaningRun.h"

namespace dravolin::app {
namespace {

using testing::FolderEntries;
using testing::ProductDatabase;
using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

struct Seen {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QString defaultButton;
};

// Answers every message box that comes up with the button of the given text, in turn, and
// records what each one looked like; notes whether a progress window was up meanwhile.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(QStringList answers) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  std::vector<Seen> seen;
  bool progressShown = false;
  bool progressVisibleDuringABox = false;

 private:
  static bool ProgressVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Limpeza em curso") return true;
    return false;
  }
  void Poll() {
    if (ProgressVisible()) progressShown = true;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    if (ProgressVisible()) progressVisibleDuringABox = true;
    Seen s{box->windowTitle(), box->text(), box->icon(), {}, box->defaultButton()->text()};
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    s.buttons.sort();
    seen.push_back(s);
    const QString answer = answers_.isEmpty() ? QString("OK") : answers_.takeFirst();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == answer) QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
  }
  QStringList answers_;
  QTimer timer_;
};

class Window : public ::testing::Test {
 protected:
  Window() {
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QWidget* AfterTab() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget();
  }
  TestFolder folder;
  Tmain window;
};

struct Expected {
  const char* name;
  const char* text;
  QRect geometry;
  bool sizedToText;
};

TEST_F(Window, HasTheDesignedComponentsTextsAndGeometry) {
  EXPECT_EQ(window.objectName(), "main");
  EXPECT_EQ(window.size(), QSize(595, 227));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_FALSE(window.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
  const Expected expected[] = {
      {"Label1", "LIMPEZA DE BASE DE DADOS", {25, 8, 181, 16}, true},
      {"Label2",
       "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
       "experimental.",
       {25, 36, 544, 13},
       true},
      {"Label3",
       "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno conhecimento de "
       "que "
       "a sua utilização indevida poderá causar a perda irreversível dos dados do programa.",
       {28, 58, 560, 29},
       false},
      {"Label4",
       "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da utilização "
       "deste "
       "programa. Tenha em atenção que as seguranças são importantes e imprescindiveis para o "
       "funcionamento de qualquer aplicação informática.",
       {27, 101, 526, 57},
       false},
      {"btcondicoes", "Li e aceito as condições", {101, 183, 253, 25}, false},
      {"btcancel", "Sair", {461, 183, 75, 25}, false},
      {"btexec", "Executar", {359, 183, 97, 25}, false},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    QWidget* w = window.findChild<QWidget*>(e.name);
    ASSERT_NE(w, nullptr);
    const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                  : qobject_cast<QPushButton*>(w)->text();
    EXPECT_EQ(text, QString::fromUtf8(e.text));
    if (e.sizedToText) {
      EXPECT_EQ(w->pos(), e.geometry.topLeft());
      EXPECT_LE(w->geometry().right(), window.width()) << "must fit in the window";
    } else {
      EXPECT_EQ(w->geometry(), e.geometry);
    }
  }
  EXPECT_TRUE(window.Label3->wordWrap());
  EXPECT_TRUE(window.Label4->wordWrap());
  EXPECT_TRUE(window.Label1->font().bold());
  EXPECT_EQ(window.Label1->font().pixelSize(), 13);
  EXPECT_EQ(window.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
  EXPECT_EQ(window.Label2->font().pixelSize(), 11);
  EXPECT_EQ(window.Label2->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(window.Label3->font().pixelSize(), 11);
  EXPECT_EQ(window.windowTitle(), "Orvalde Dravolin V4.0.3");
}

TEST_F(Window, ExecutarIsReachableOnlyAfterTheConditionsAreAccepted) {
  EXPECT_FALSE(window.btexec->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), window.btcondicoes);
  EXPECT_EQ(AfterTab(), window.btcancel);
  EXPECT_EQ(AfterTab(), window.btcondicoes) << "Executar must be skipped";

  QTest::mouseClick(window.btcondicoes, Qt::LeftButton);
  EXPECT_TRUE(window.btcondicoes->isHidden());
  EXPECT_TRUE(window.btexec->isEnabled());
  window.btcancel->setFocus();
  EXPECT_EQ(AfterTab(), window.btexec);
  EXPECT_EQ(AfterTab(), window.btcancel);
}

TEST_F(Window, SairEndsWithoutTouchingAnything) {
  ProductDatabase db("produto.db",
                     "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (1);");
  WriteFile("Tindrel.udl", db.DataLink());
  QTest::mouseClick(window.btcondicoes, Qt::LeftButton);
  QTest::mouseClick(window.btcancel, Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Tindrel.udl", "produto.db"}));
  EXPECT_EQ(db.Count("vendas"), 1);
}

TEST_F(Window, FailureIsReportedWithItsOwnMessageAndTheWindowCarriesOn) {
  QTest::mouseClick(window.btcondicoes, Qt::LeftButton);
  {
    DialogAnswerer answerer({"OK"});
    QTest::mouseClick(window.btexec, Qt::LeftButton);  // no data link in this folder
    ASSERT_EQ(answerer.seen.size(), 1u);
    const Seen& box = answerer.seen[0];
    EXPECT_EQ(box.title, kApplicationTitle);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
    EXPECT_TRUE(box.text.startsWith("Nenhum ficheiro de ligação de dados"))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("./Molvera.xdl"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.btexec->isEnabled());
  }

  DialogAnswerer again({"OK"});
  ReportFailures(&window, [] { throw 42; });
  ASSERT_EQ(again.seen.size(), 1u);
  EXPECT_EQ(again.seen[0].text, "Erro desconhecido");
}

TEST_F(Window, CompletedRunThroughTheRealMessageBoxesClosesTheWindow) {
  ProductDatabase db("produto.db", ProductDatabase::FixtureSql("molvera.sql"));
  WriteFile("Molvera.udl", db.DataLink());
  QTest::mouseClick(window.btcondicoes, Qt::LeftButton);
  DialogAnswerer answerer({"Sim", "Não", "Não", "Não", "OK"});
  QTest::mouseClick(window.btexec, Qt::LeftButton);

  const QStringList yesNo = {"Não", "Sim"};
  ASSERT_EQ(answerer.seen.size(), 5u);
  EXPECT_EQ(answerer.seen[0].text,
            QString::fromStdString(cleaning::CloudConfirmationDialog().text));
  EXPECT_EQ(answerer.seen[0].title, "Confirmação");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(answerer.seen[0].buttons, yesNo);
  EXPECT_EQ(answerer.seen[0].defaultButton, "Não");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(answerer.seen[i].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[i].buttons, yesNo);
    EXPECT_EQ(answerer.seen[i].defaultButton, "Não");
  }
  EXPECT_EQ(answerer.seen[1].text, "Deseja eliminar os cartões?");
  EXPECT_EQ(answerer.seen[4].text, "LIMPEZA DE BASE DE DADOS EFECTUADA");
  EXPECT_EQ(answerer.seen[4].title, "AVISO");
  EXPECT_EQ(answerer.seen[4].icon, QMessageBox::Information);
  EXPECT_TRUE(answerer.progressShown);
  EXPECT_FALSE(answerer.progressVisibleDuringABox);

  EXPECT_FALSE(window.isVisible()) << "a completed run closes the window";
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.xdl", "produto.db"}));
  EXPECT_EQ(db.Count("vendas"), 0);
  EXPECT_EQ(db.Count("numdoc"), 1);
  EXPECT_EQ(db.Query("SELECT estado FROM cartoes"), "0\n0");
}

TEST(VersionText, IsMajorMinorReleaseOrZeros) {
  EXPECT_EQ(FormatVersionText(std::nullopt), "0.0.0");
  EXPECT_EQ(FormatVersionText(FileVersion{0x00040000, 0x00030000}), "4.0.3");
  EXPECT_EQ(FormatVersionText(FileVersion{0x000A0014, 0x001E0063}), "10.20.30");
  EXPECT_EQ(VersionText(), "4.0.3");
}

}  // namespace
}  // namespace dravolin::app
