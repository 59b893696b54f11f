// Loaded into the real program by a test (LD_PRELOAD), before its main: once the application
// object exists, it watches the windows as they are shown and plays the operator of a Molvera
// run. It accepts the conditions, presses "Executar", answers "Sim" to the cloud confirmation
// and, when the first card question is up (the data link has been read and the database is
// open), writes "ready" to the descriptor named by DRAVOLIN_DRIVER_FD and leaves the box up.
// Any other box is reported there as "unexpected TITLE: TEXT" and left up as well.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "OperatorPlay.h"

namespace {

using dravolin::testing::OperatorPlay;
using dravolin::testing::Press;

void Tell(const QString& line) {
  const char* fd = std::getenv("DRAVOLIN_DRIVER_FD");
  if (!fd) return;
  const std::string text = line.toStdString() + "\n";
  (void)!::write(std::atoi(fd), text.data(), text.size());
}

// Answers "Sim" to the cloud confirmation and leaves the first card question up.
class Driver final : public OperatorPlay {
 public:
  using OperatorPlay::OperatorPlay;

 protected:
  void OnBox(QMessageBox* box) override {
    ++boxes_;
    if (boxes_ == 1 && box->windowTitle() == QString::fromUtf8("Confirmação")) {
      if (!Press(box, "Sim"))
        Tell("unexpected " + box->windowTitle() + ": " + box->text() + " (no button Sim)");
    } else if (box->text() == QString::fromUtf8("Deseja eliminar os cartões?")) {
      Tell("ready");
    } else {
      Tell("unexpected " + box->windowTitle() + ": " + box->text());
    }
  }

 private:
  int boxes_ = 0;
};

void InstallDriver() {
  dravolin::testing::InstallOperatorPlay<Driver>();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)
