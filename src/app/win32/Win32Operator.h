#pragma once
#include <optional>

#include "app/RepaintThrottle.h"
#include "app/win32/WindowClass.h"
#include "app/win32/WindowFit.h"
#include "cleaning/Operator.h"
#include "cleaning/RunProgress.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

// The MessageBoxW flags for a dialog: buttons, icon and default button.
UINT MessageBoxStyle(const cleaning::Dialog& dialog);

// Shows a dialog as a modal MessageBoxW owned by `owner`. On a Yes/No box, Escape and the
// close box answer No (MessageBoxW alone would refuse both).
cleaning::DialogResult ShowMessageBox(HWND owner, const cleaning::Dialog& dialog);

// The run's operator on Windows: message boxes owned by the main window, a progress window
// while statements run, and the end of the program by closing the main window.
class Win32Operator final : public cleaning::Operator, public cleaning::RunProgress {
 public:
  explicit Win32Operator(HWND mainWindow);
  ~Win32Operator() override;
  Win32Operator(const Win32Operator&) = delete;
  Win32Operator& operator=(const Win32Operator&) = delete;

  cleaning::DialogResult MessageBox(const cleaning::Dialog& dialog) override;
  void Terminate() override;
  void OpeningDatabase() override;
  void StepStarting(std::size_t number, std::size_t total) override;

  HWND ProgressWindow() const { return progress_; }

 private:
  void CreateProgressWindow();
  void HideProgress();
  void ShowProgress(const std::string& text, std::size_t value, std::size_t maximum);

  HWND main_;
  std::optional<WindowClass> progressClass_;  // before the window: it outlives it
  std::optional<LayoutFonts> fonts_;
  HWND progress_ = nullptr;
  HWND progressText_ = nullptr;
  HWND progressBar_ = nullptr;
  RepaintThrottle repaint_;
};

// The window class of the progress window.
inline constexpr wchar_t kProgressClass[] = L"DravolinProgress";

}  // namespace dravolin::app
