// GoogleTest main for the window tests: one QApplication, on the offscreen platform unless
// the environment says otherwise, with a runtime folder of its own (without one, Qt makes
// /tmp/runtime-USER and leaves it there).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const QTemporaryDir runtime;  // made for its owner alone, as Qt wants it
  if (!runtime.isValid()) return 1;
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
