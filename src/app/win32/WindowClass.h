#pragma once
#include "common/Windows.h"

namespace dravolin::app {

// A window class of this program, registered while its owner lives. A second owner of the
// same name (a second window of the kind while the first is up) uses the first's registration
// and leaves it in place.
class WindowClass {
 public:
  // `cursor` is a system cursor (IDC_ARROW, …); `background` a brush that outlives the class
  // (a system colour's), or none when the window paints its own.
  WindowClass(const wchar_t* name, WNDPROC windowProc, const wchar_t* cursor,
              HBRUSH background = nullptr);
  ~WindowClass();
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;

  const wchar_t* Name() const { return name_; }

 private:
  const wchar_t* name_;
  bool registered_ = false;
};

}  // namespace dravolin::app
