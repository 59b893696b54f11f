#pragma once
#include <optional>

#include "app/WindowModel.h"
#include "app/win32/WindowClass.h"
#include "app/win32/WindowFit.h"
#include "cleaning/Operator.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

// The MessageBoxW flags for a dialog: buttons, icon and default button.
UINT MessageBoxStyle(const cleaning::Dialog& dialog);

// Shows a dialog as a modal MessageBoxW owned by `owner`. On a Yes/No box, Escape and the
// close box answer No (MessageBoxW alone would refuse both).
cleaning::DialogResult ShowMessageBox(HWND owner, const cleaning::Dialog& dialog);

// The run's dialogs on Windows, on the window's thread: message boxes owned by the main window
// and the progress window (a label and the common controls' progress bar, over the main window,
// which takes no input while it is up, with nothing to close it by).
class Win32Operator final {
 public:
  explicit Win32Operator(HWND mainWindow);
  ~Win32Operator();
  Win32Operator(const Win32Operator&) = delete;
  Win32Operator& operator=(const Win32Operator&) = delete;

  // Shows the progress window with `view`, or brings it to `view` when it is up.
  void ShowProgress(const ProgressView& view);
  void HideProgress();
  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog);

  HWND ProgressWindow() const { return progress_; }

 private:
  void CreateProgressWindow();

  HWND main_;
  std::optional<WindowClass> progressClass_;  // before the window: it outlives it
  std::optional<LayoutFonts> fonts_;
  HWND progress_ = nullptr;
  HWND progressText_ = nullptr;
  HWND progressBar_ = nullptr;
};

// The window class of the progress window.
inline constexpr wchar_t kProgressClass[] = L"DravolinProgress";

}  // namespace dravolin::app
