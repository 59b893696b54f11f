/*
 * Tests an X display by opening a connection to it, held until Release or the destructor, and
 * answers yes without connecting when the environment picks another platform.
 */
#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

#include "app/qt/Display.h"

namespace dravolin::app {

DisplayCheck::DisplayCheck() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view chosen = platform ? platform : "";
  if (!chosen.empty() && chosen.substr(0, chosen.find(':')) != "xcb") {
    answered_ = true;  // offscreen, vnc, wayland...: the toolkit's own affair
    return;
  }
  if (chosen.empty() && std::getenv("WAYLAND_DISPLAY")) {
    answered_ = true;
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (display && *display) Connect(display);
}

DisplayCheck::DisplayCheck(const std::string& name) {
  Connect(name.c_str());
}

DisplayCheck::~DisplayCheck() {
  Release();
}

void DisplayCheck::Connect(const char* name) {
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  // xcb_connect hands back an object even on failure, so the error is asked of it, and a failed
  // one must still be disconnected to be freed.
  answered_ = xcb_connection_has_error(connection) == 0;
  if (answered_)
    connection_ = connection;
  else
    xcb_disconnect(connection);
}

void DisplayCheck::Release() {
  if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
  connection_ = nullptr;
}

}  // namespace dravolin::app
