#include "app/qt/Display.h"

namespace dravolin::app {

// The window server of macOS is always there for a program started in a session.
DisplayCheck::DisplayCheck() : answered_(true) {}

DisplayCheck::DisplayCheck(const std::string&) : answered_(true) {}

DisplayCheck::~DisplayCheck() = default;

void DisplayCheck::Connect(const char*) {}

void DisplayCheck::Release() {
  connection_ = nullptr;  // none is made
}

}  // namespace dravolin::app
