#include <QApplication>
#include <cstdio>

#include "app/qt/Display.h"
#include "app/qt/_main.h"
#include "process/CoreDumps.h"
#include "process/DriverEnvironment.h"

int main(int argc, char** argv) {
  // Before anything can hold a password: a crash must not write the process's memory to disk.
  dravolin::DisableCoreDumps();
  // Before any thread starts or any driver loads: the data link alone decides where the login
  // goes.
  dravolin::RemoveDriverVariables();
  // Without a display Qt aborts; say so in one line instead.
  dravolin::app::DisplayCheck display;
  if (!display.answered()) {
    std::fprintf(stderr,
                 "dravolin: não há ecrã disponível (DISPLAY não definido ou servidor X "
                 "inacessível); o programa precisa de um ambiente gráfico.\n");
    return 2;
  }
  QApplication application(argc, argv);
  display.Release();  // the toolkit holds its own connection now
  QApplication::setApplicationName(QStringLiteral("Dravolin"));
  dravolin::app::Tmain main;
  main.show();
  return QApplication::exec();
}
