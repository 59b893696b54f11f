// Loaded into the real program by the desktop tests (LD_PRELOAD), before its main. It plays the
// operator of a whole run: accepts the conditions, presses "Executar", answers "Sim" to every
// question but the first card question ("Não", so that the other two come) and "OK" to the
// completion. It also stands between the program and the ODBC driver manager: each time the run
// is about to connect or send a statement, its thread is held there, as a lock held by another
// program or a server that does not answer would hold it, and the driver tells the test
// (descriptor DRAVOLIN_DRIVER_FD):
//   held connect           the call held is a connect
//   held SQL               a statement, its text on one line
// and then does what the test asks (lines from DRAVOLIN_GO_FD) until told "go", which lets the
// call through:
//   picture                the window's thread is asked for the progress window and answers
//                          check SHOWN PROGRESS MAIN W H LABEL
//                          whether the progress window is shown (1 or 0), its X window and the
//                          main window's, its size and its label; the progress window as the
//                          program's state draws it is in the file progress.rgb32 (QImage's
//                          RGB32 bytes, row after row)
// Boxes are told as the window's thread shows them:
//   box SHOWN LABEL|TITLE: TEXT
//                          a question or the completion, answered; LABEL is the progress
//                          window's label as the box came, SHOWN 1 when it was still up
//   unexpected TITLE: TEXT any other box, closed
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QThread>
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

// One line to the test, in one write: the run's thread and the window's never interleave.
void Tell(QString line) {
  const std::string text = line.replace('\n', ' ').replace('\r', ' ').toStdString() + "\n";
  (void)!::write(Fd("DRAVOLIN_DRIVER_FD"), text.data(), text.size());
}

std::string ReadLine() {
  std::string line;
  char c = 0;
  while (::read(Fd("DRAVOLIN_GO_FD"), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

QDialog* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w);
        d && !qobject_cast<QMessageBox*>(d) && d->windowTitle() == "Limpeza em curso")
      return d;
  return nullptr;
}

QString Label(const QDialog* progress) {
  const auto* line =
      progress ? progress->findChild<QLabel*>(QStringLiteral("progressText")) : nullptr;
  return line ? line->text() : QString();
}

QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "main") return w;
  return nullptr;
}

// On the window's thread: the progress window as its state draws it, and what the test needs to
// find it on the screen.
QString Picture() {
  QDialog* progress = ProgressWindow();
  const QWidget* main = MainWindow();
  if (!progress || !main) return "check 0 0 0 0 0";
  const QImage image = progress->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QFile file("progress.rgb32");
  if (file.open(QIODevice::WriteOnly))
    for (int y = 0; y < image.height(); ++y)
      file.write(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
  file.close();
  return QString("check %1 %2 %3 %4 %5 %6")
      .arg(progress->isVisible() ? 1 : 0)
      .arg(progress->winId())
      .arg(main->winId())
      .arg(image.width())
      .arg(image.height())
      .arg(Label(progress));
}

// The run is about to block in the driver: tells the test, and answers what it asks of the
// window's thread until it lets the call through. Nothing here paints or touches the window from
// the run's thread.
void Held(const QString& what) {
  if (!qApp) return;
  Tell("held " + what);
  for (;;) {
    const std::string ask = ReadLine();
    if (ask != "picture") return;  // "go", or the test has gone
    QString answer;
    if (QThread::currentThread() == qApp->thread())
      answer = Picture();  // a run on the window's thread: nothing else would draw it meanwhile
    else
      QMetaObject::invokeMethod(
          qApp, [&answer] { answer = Picture(); }, Qt::BlockingQueuedConnection);
    Tell(answer);
  }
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
    const QDialog* progress = ProgressWindow();
    if (question || completion)
      Tell(QString("box %1 %2|%3")
               .arg(progress && progress->isVisible() ? 1 : 0)
               .arg(Label(progress))
               .arg(line));
    else
      Tell("unexpected " + line);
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
  Held("SQL " + QString::fromUtf8(reinterpret_cast<const char*>(text),
                                  length == SQL_NTS ? -1 : static_cast<qsizetype>(length)));
  return next(stmt, text, length);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                   SQLUSMALLINT completion) {
  static auto* next = Next<decltype(SQLDriverConnect)>("SQLDriverConnect");
  Held("connect");
  return next(dbc, window, in, inLength, out, outMax, outLength, completion);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                    SQLUSMALLINT completion) {
  static auto* next = Next<decltype(SQLDriverConnectW)>("SQLDriverConnectW");
  Held("connect");
  return next(dbc, window, in, inLength, out, outMax, outLength, completion);
}

}  // extern "C"
