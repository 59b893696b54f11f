#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/qt/_main.h"
#include "common/CoreDumps.h"
#include "common/DriverEnvironment.h"

namespace {

// Without a display Qt aborts; say so in one line instead.
bool DisplayAvailable() {
#if defined(__APPLE__)
  return true;
#else
  if (std::getenv("QT_QPA_PLATFORM") || std::getenv("WAYLAND_DISPLAY")) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  const std::string d = display;
  if (d[0] != ':') return true;  // a remote display: let Qt try it
  const std::string number = d.substr(1, d.find('.') - 1);
  return std::filesystem::exists("/tmp/.X11-unix/X" + number);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can hold a password: a crash must not write the process's memory to disk.
  dravolin::DisableCoreDumps();
  // Before any thread starts or any driver loads: the data link alone decides where the login
  // goes.
  dravolin::RemoveDriverVariables();
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "dravolin: não há ecrã disponível (DISPLAY não definido ou servidor X "
                 "inacessível); o programa precisa de um ambiente gráfico.\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dravolin"));
  dravolin::app::Tmain main;
  main.show();
  return QApplication::exec();
}
