#pragma once
#include <string>

namespace dravolin::app {

// Whether a display answers, asked of the display itself: a connection made as the toolkit
// makes its own, and held until the toolkit has that one (a server that resets when its last
// client goes would otherwise reset between the two). A local X server is reached through its
// abstract socket as well as through its file in /tmp/.X11-unix, which may be missing while the
// server answers.
class DisplayCheck {
 public:
  // The display the environment names for the toolkit: a platform chosen in QT_QPA_PLATFORM
  // other than xcb, or a Wayland display, is left to the toolkit; otherwise the X display of
  // DISPLAY.
  DisplayCheck();
  // The X display `name` (":1", "host:0.0").
  explicit DisplayCheck(const std::string& name);
  ~DisplayCheck();
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;

  bool answered() const { return answered_; }
  // Closes the connection: call once the toolkit holds its own.
  void Release();

 private:
  void Connect(const char* name);

  void* connection_ = nullptr;
  bool answered_ = false;
};

}  // namespace dravolin::app
