#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DatabaseComponents.h"
#include "app/WindowModel.h"
#include "app/win32/Win32Operator.h"
#include "app/win32/WindowClass.h"
#include "app/win32/WindowFit.h"
#include "common/Windows.h"
#include "common/WindowsHandles.h"

namespace dravolin::app {

// The program's only window on Windows: the warnings, the acceptance gate, "Executar" and
// "Sair", drawn from the shared window description and scaled with the monitor's DPI. It owns
// the database components for the life of the program. What its buttons do and what shows
// during a run is the window's model; this class draws it. Destroying the window (by "Sair",
// its close box or a completed run) posts the quit message that ends the message loop.
class Tmain final : public DatabaseComponents, private WindowView {
 public:
  // `fontFamily`: the family of the window's fonts, the layout's when empty (a test's stand-in
  // for a machine whose fonts differ).
  explicit Tmain(std::wstring fontFamily = {});
  ~Tmain();
  Tmain(const Tmain&) = delete;
  Tmain& operator=(const Tmain&) = delete;

  HWND Handle() const { return hwnd_; }
  // The control of a component of the description, by name (std::out_of_range for a name the
  // description does not have); null once the window is gone.
  HWND Control(std::string_view name) const;
  // Centres the window on its monitor's work area and shows it.
  void Show();
  // The keyboard of a dialog: Tab, Shift+Tab, Space and Enter. True when the message was used.
  bool PreTranslateMessage(MSG& msg);
  UINT Dpi() const { return dpi_; }
  // A run started by Executar has not ended yet.
  bool Running() const { return model_.Running(); }
  // The run's progress window, once a run has shown it.
  HWND ProgressWindow() const { return operator_ ? operator_->ProgressWindow() : nullptr; }

  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Label4 = nullptr;
  HWND btcondicoes = nullptr;
  HWND btcancel = nullptr;
  HWND btexec = nullptr;

  void FormCreate();
  void btcondicoesClick();
  void btexecClick();
  void btcancelClick();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(HWND control);
  // Fonts, positions, sizes and wrapping for a DPI, fitted to the texts; returns the size of
  // the window's frame around them.
  SIZE ApplyLayout(UINT dpi);

  void SetShown(std::string_view component, bool shown) override;
  void SetEnabled(std::string_view component, bool enabled) override;
  void SetFocus(std::string_view component) override;
  void ShowProgress(const ProgressView& view) override;
  void HideProgress() override;
  cleaning::DialogResult ShowBox(const cleaning::Dialog& dialog) override;
  void Close() override;
  void Wake() override;
  void StartFrames() override;
  void StopFrames() override;

  WindowClass class_;  // first: it outlives the window
  std::wstring fontFamily_;
  UniqueBrush background_;
  std::optional<LayoutFonts> fonts_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  std::vector<HWND> controls_;  // in the description's order
  HWND focus_ = nullptr;        // the control that gets the focus when the window is activated
  std::atomic<HWND> wakeTarget_{nullptr};  // hwnd_, for the run's thread
  std::optional<Win32Operator> operator_;  // once the window is made
  // Last: a run still going ends before the rest goes.
  WindowModel model_;
};

// Runs the thread's message loop with the window's keyboard handling until the quit message;
// returns its exit code.
int RunMessageLoop(Tmain& main);

}  // namespace dravolin::app
