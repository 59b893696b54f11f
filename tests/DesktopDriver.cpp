// Loaded into the real program by the desktop tests (LD_PRELOAD), before its main. It plays the
// operator of a whole run: accepts the conditions, presses "Executar", answers "Sim" to every
// question but the first card question ("Não", so that the other two come) and "OK" to the
// completion. It also stands between the program and the ODBC driver
// manager: each time the program is about to connect or send a statement, the thread is held
// there, as a lock held by another program or a server that does not answer would hold it,
// and the driver tells the test (descriptor DRAVOLIN_DRIVER_FD):
//   check WINDOW W H LABEL the progress window's X window, its size and its label; the window as
//   the
//                          program's state says it should look is in the file progress.rgb32
//                          (QImage's RGB32 bytes, row after row)
// and waits for a line from DRAVOLIN_GO_FD before letting the call through. Boxes are told as
//   box TITLE: TEXT        a question or the completion, answered
//   unexpected TITLE: TEXT any other box, closed
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <QDialog>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <string>

#include "OperatorPlay.h"

namespace {

using dravolin::testing::OperatorPlay;
using dravolin::testing::Press;

int Fd(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : -1;
}

void Tell(QString line) {
  const std::string text = line.replace('\n', ' ').toStdString() + "\n";
  (void)!::write(Fd("DRAVOLIN_DRIVER_FD"), text.data(), text.size());
}

void WaitForGo() {
  char c = 0;
  while (::read(Fd("DRAVOLIN_GO_FD"), &c, 1) == 1 && c != '\n') {
  }
}

QDialog* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w);
        d && !qobject_cast<QMessageBox*>(d) && d->windowTitle() == "Limpeza em curso")
      return d;
  return nullptr;
}

// The thread is about to block in the driver: tells the test what the progress window should
// show and waits for its go-ahead. Nothing here paints or runs the event loop.
void Checkpoint() {
  if (!qApp) return;
  QDialog* progress = ProgressWindow();
  if (!progress || !progress->isVisible()) {
    Tell("unexpected call with no progress window on screen");
    return WaitForGo();
  }
  const QImage image = progress->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QFile file("progress.rgb32");
  if (file.open(QIODevice::WriteOnly))
    for (int y = 0; y < image.height(); ++y)
      file.write(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
  file.close();
  const QWidget* line = progress->findChild<QWidget*>(QStringLiteral("progressText"));
  Tell(QString("check %1 %2 %3 %4")
           .arg(progress->winId())
           .arg(image.width())
           .arg(image.height())
           .arg(line ? line->accessibleName() : QString()));
  WaitForGo();
}

template <typename F>
F* Next(const char* name) {
  return reinterpret_cast<F*>(::dlsym(RTLD_NEXT, name));
}

// Answers "Não" to the first card question, "Sim" to every other question, OK to the
// completion, and closes any other box.
class Driver final : public OperatorPlay {
 public:
  using OperatorPlay::OperatorPlay;

 protected:
  void OnBox(QMessageBox* box) override {
    const QString line = box->windowTitle() + ": " + box->text();
    const bool question = box->windowTitle() == QString::fromUtf8("Confirmação");
    const bool completion = box->text() == "LIMPEZA DE BASE DE DADOS EFECTUADA";
    Tell((question || completion ? "box " : "unexpected ") + line);
    const bool keepCards = box->text() == QString::fromUtf8("Deseja eliminar os cartões?");
    Press(box, keepCards ? QString::fromUtf8("Não") : question ? "Sim" : "OK");
  }
};

void InstallDriver() {
  dravolin::testing::InstallOperatorPlay<Driver>();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)

extern "C" {

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  static auto* next = Next<decltype(SQLExecDirect)>("SQLExecDirect");
  Checkpoint();
  return next(stmt, text, length);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                   SQLUSMALLINT completion) {
  static auto* next = Next<decltype(SQLDriverConnect)>("SQLDriverConnect");
  Checkpoint();
  return next(dbc, window, in, inLength, out, outMax, outLength, completion);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion) {
  static auto* next = Next<decltype(SQLDriverConnectW)>("SQLDriverConnectW");
  Checkpoint();
  return next(dbc, window, in, inLength, out, outMax, outLength, completion);
}

}  // extern "C"
