#pragma once
// The operator window's behaviour, the same in every front end and knowing no toolkit: the
// acceptance gate, Executar and one run at a time, what a close request does during a run, the
// progress window and its place among the boxes, and the run itself on a thread of its own.
//
// A front end draws what the model tells it through WindowView and feeds it the operator's
// presses. The model is used on the window's thread only; the run's thread reaches the window
// through the operator and progress it is given:
// - a step is handed over by storing it: the run neither waits for the window nor wakes it. The
//   window's thread looks once a frame and shows the latest step it has not shown;
// - a box is asked of the window's thread, which the run wakes and waits for; before the box
//   the progress window shows the last step stored, and then gives way to the box. A frame that
//   comes while a box is asked or up shows nothing: only a step stored after the box brings the
//   progress window back;
// - the end of the run wakes the window's thread, which waits for the run's thread to finish
//   and, when the run asked for it, closes the window.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cleaning/Operator.h"
#include "cleaning/RunProgress.h"

namespace dravolin::app {

struct DatabaseComponents;

// What the progress window shows: its line, and a bar filled `value` of `maximum`.
struct ProgressView {
  std::string text;
  int value = 0;
  int maximum = 0;  // 0: nothing counted yet (the database opening), an empty bar
  bool operator==(const ProgressView&) const = default;
};

// What the progress window shows for a step: the database opening (number 0), or statement
// `number` of `total`.
ProgressView ProgressOf(std::size_t number, std::size_t total);

// What a front end does for the model. Every call comes on the window's thread, but Wake.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // A component of the window's description (WindowLayout), by name.
  virtual void SetShown(std::string_view component, bool shown) = 0;
  virtual void SetEnabled(std::string_view component, bool enabled) = 0;
  virtual void SetFocus(std::string_view component) = 0;
  // Shows the progress window over the main window, which takes no input while it is up, with
  // `view`; or brings the window already up to `view`.
  virtual void ShowProgress(const ProgressView& view) = 0;
  virtual void HideProgress() = 0;
  // Shows a modal message box owned by the main window; returns the button pressed.
  virtual cleaning::DialogResult ShowBox(const cleaning::Dialog& dialog) = 0;
  // Closes the main window for good, which ends the program.
  virtual void Close() = 0;
  // From any thread: has the window's thread call WindowModel::Serve soon.
  virtual void Wake() = 0;
  // From StartFrames to StopFrames, the window's thread calls WindowModel::Frame once a frame
  // (WindowModel::kFrame).
  virtual void StartFrames() = 0;
  virtual void StopFrames() = 0;
};

class WindowModel {
 public:
  // How often the window's thread looks at the run's progress.
  static constexpr std::chrono::milliseconds kFrame{16};

  // One run, on its own thread: what Executar starts. It reaches the operator only through the
  // two it is given, which hand everything over to the window's thread.
  using Run = std::function<void(cleaning::Operator&, cleaning::RunProgress&)>;
  // The cleaning run with the standard purge plan on the window's database components, a
  // failure reported in the application's error box.
  static Run CleaningRun(DatabaseComponents& components);

  WindowModel(WindowView& view, Run run);
  // A run still going is told that the window has gone: its boxes get their safe answer (No,
  // OK) without being shown, and it stops before its next step; the model waits for it.
  ~WindowModel();
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // "Li e aceito as condições": Executar is enabled and the button hides, both for good; the
  // focus goes to the next tab stop.
  void AcceptPressed();
  // Executar: starts a run once the conditions are accepted, unless one is going.
  void ExecutarPressed();
  // "Sair", the close box or any other request to close the window: true when it may close
  // now. During a run it may not (the run cannot be stopped midway); the run closes the window
  // itself when it ends the program.
  bool CloseRequested() const;
  // What the run asked for when it woke the window's thread: a box, or its end.
  void Serve();
  // Once a frame during a run: the latest step stored, if the window has not shown it.
  void Frame();

  bool Accepted() const { return accepted_; }
  bool Running() const;

 private:
  class HandOver;

  // Brings the progress window to the latest step stored; false when there was none new.
  bool ShowLatestStep();
  void AskBox();
  void EndRun();

  WindowView& view_;
  Run run_;
  bool accepted_ = false;
  bool inBox_ = false;
  std::unique_ptr<HandOver> handOver_;  // while a run goes
};

}  // namespace dravolin::app
