// The window's model without a toolkit: a view that writes down what it is told to draw, a run
// held at the points the test chooses, and the test's own thread as the window's thread, which
// serves the model when the run wakes it and plays its frames one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedOperator.h"
#include "app/ErrorReport.h"
#include "app/WindowLayout.h"
#include "app/WindowModel.h"
#include "cleaning/CleaningRun.h"

namespace dravolin::app {
namespace {

using cleaning::Dialog;
using cleaning::DialogResult;
using std::chrono::seconds;

// A failure bound for anything the test waits on, never what is observed.
constexpr seconds kBound{60};

// Writes down what the model has it draw; boxes are answered from a list, and while one is up
// the test's `duringBox` runs, as the box's own loop would take frames and wake-ups.
class RecordingView final : public WindowView {
 public:
  void SetShown(std::string_view c, bool shown) override {
    Draw((shown ? "show " : "hide ") + std::string(c));
  }
  void SetEnabled(std::string_view c, bool enabled) override {
    Draw((enabled ? "enable " : "disable ") + std::string(c));
  }
  void SetFocus(std::string_view c) override { Draw("focus " + std::string(c)); }
  void ShowProgress(const ProgressView& v) override {
    Draw("progress " + v.text + " " + std::to_string(v.value) + "/" + std::to_string(v.maximum));
  }
  void HideProgress() override { Draw("progress hidden"); }
  DialogResult ShowBox(const Dialog& dialog) override {
    Draw("box " + dialog.text);
    if (duringBox) duringBox();
    if (answers.empty()) {
      ADD_FAILURE() << "no answer for " << dialog.text;
      return DialogResult::No;
    }
    const DialogResult answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void Close() override { Draw("close"); }
  void StartFrames() override { Draw("frames on"); }
  void StopFrames() override { Draw("frames off"); }

  void Wake() override {
    {
      const std::lock_guard lock(mutex_);
      ++wakes_;
    }
    woken_.notify_one();
  }
  // Waits for the next wake-up from the run; false when none comes within the bound.
  bool WaitForWake() {
    std::unique_lock lock(mutex_);
    const bool woke = woken_.wait_for(lock, kBound, [this] { return wakes_ > taken_; });
    taken_ = wakes_;
    return woke;
  }
  int wakes() {
    const std::lock_guard lock(mutex_);
    return wakes_;
  }

  // What was drawn since the last call.
  std::vector<std::string> Drawn() { return std::exchange(drawn_, {}); }

  std::vector<DialogResult> answers;
  std::function<void()> duringBox;

 private:
  void Draw(std::string what) { drawn_.push_back(std::move(what)); }

  std::vector<std::string> drawn_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0, taken_ = 0;
};

// Points the run stops at, numbered from 1 in the order it reaches them: the run waits at each
// until the test lets it pass; the test can wait until the run is there.
class Holds {
 public:
  // On the run's thread.
  void At(int point) {
    std::unique_lock lock(mutex_);
    reached_ = point;
    changed_.notify_all();
    changed_.wait(lock, [&] { return passed_ >= point; });
  }
  // On the test's thread.
  bool WaitUntilAt(int point) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return reached_ >= point; });
  }
  void Pass(int point) {
    {
      const std::lock_guard lock(mutex_);
      passed_ = point;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0, passed_ = 0;
};

std::string Step(std::size_t number, std::size_t total) {
  return "progress " + ProgressText(number, total) + " " + std::to_string(number - 1) + "/" +
         std::to_string(total);
}

class Model : public ::testing::Test {
 protected:
  // Serves the model each time the run wakes the window's thread, until the run has ended.
  void ServeUntilTheRunEnds() {
    while (model.Running()) {
      ASSERT_TRUE(view.WaitForWake()) << "the run neither asked anything nor ended";
      model.Serve();
    }
  }
  void StartRun() {
    model.AcceptPressed();
    view.Drawn();
    model.ExecutarPressed();
  }

  RecordingView view;
  Holds holds;
  WindowModel::Run run;
  WindowModel model{
      view, [this](cleaning::Operator& op, cleaning::RunProgress& progress) { run(op, progress); }};
};

TEST_F(Model, ExecutarStartsNothingUntilTheConditionsAreAcceptedThenAcceptingIsForGood) {
  int runs = 0;
  run = [&](cleaning::Operator&, cleaning::RunProgress&) { ++runs; };
  model.ExecutarPressed();
  EXPECT_FALSE(model.Running());
  EXPECT_TRUE(view.Drawn().empty());

  model.AcceptPressed();
  EXPECT_EQ(view.Drawn(),
            (std::vector<std::string>{"enable btexec", "hide btcondicoes", "focus btcancel"}));
  model.AcceptPressed();
  EXPECT_TRUE(view.Drawn().empty()) << "accepting again changes nothing";

  model.ExecutarPressed();
  ServeUntilTheRunEnds();
  EXPECT_EQ(runs, 1);
}

TEST_F(Model, OneRunAtATimeAndNoCloseWhileItGoes) {
  int runs = 0;
  run = [&](cleaning::Operator&, cleaning::RunProgress&) { holds.At(++runs); };
  EXPECT_TRUE(model.CloseRequested()) << "before any run";
  StartRun();
  ASSERT_TRUE(holds.WaitUntilAt(1));
  model.ExecutarPressed();  // pressed again while the first one goes
  EXPECT_TRUE(model.Running());
  EXPECT_FALSE(model.CloseRequested()) << "Sair and the close box do nothing during a run";
  holds.Pass(1);
  ServeUntilTheRunEnds();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(model.CloseRequested()) << "after the run";
  EXPECT_EQ(view.Drawn(), (std::vector<std::string>{"frames on", "frames off"}))
      << "a run that asked nothing draws nothing and does not end the program";

  model.ExecutarPressed();  // another run after the first has ended
  ASSERT_TRUE(holds.WaitUntilAt(2));
  holds.Pass(2);
  ServeUntilTheRunEnds();
  EXPECT_EQ(runs, 2);
}

// The run stores its steps; the window's thread shows the latest at its next frame and is
// never woken for one.
TEST_F(Model, EachFrameShowsTheLatestStepNotShownAndAStepWakesNothing) {
  run = [&](cleaning::Operator&, cleaning::RunProgress& progress) {
    progress.OpeningDatabase();
    holds.At(1);
    progress.StepStarting(1, 3);
    progress.StepStarting(2, 3);
    holds.At(2);
    progress.StepStarting(3, 3);
    holds.At(3);
  };
  StartRun();
  EXPECT_EQ(view.Drawn(), std::vector<std::string>{"frames on"});
  ASSERT_TRUE(holds.WaitUntilAt(1));
  model.Frame();
  EXPECT_EQ(view.Drawn(),
            std::vector<std::string>{"progress " + std::string(kOpeningText) + " 0/0"});
  model.Frame();
  EXPECT_TRUE(view.Drawn().empty()) << "nothing new, nothing drawn";
  holds.Pass(1);
  ASSERT_TRUE(holds.WaitUntilAt(2));
  model.Frame();
  EXPECT_EQ(view.Drawn(), std::vector<std::string>{Step(2, 3)}) << "the latest, once";
  holds.Pass(2);
  ASSERT_TRUE(holds.WaitUntilAt(3));
  model.Frame();
  EXPECT_EQ(view.Drawn(), std::vector<std::string>{Step(3, 3)});
  EXPECT_EQ(view.wakes(), 0) << "no step wakes the window's thread";
  holds.Pass(3);
  ServeUntilTheRunEnds();
  EXPECT_EQ(view.Drawn(), (std::vector<std::string>{"progress hidden", "frames off"}));
}

// Before a box, the progress window shows the last step stored and gives way; while the box is
// asked or up no frame brings it back, nor does one after it until a step is stored after the
// box. The answer goes back to the run.
TEST_F(Model, TheProgressWindowGivesWayToEachBoxAndComesBackWithTheNextStep) {
  std::vector<DialogResult> answers;
  run = [&](cleaning::Operator& op, cleaning::RunProgress& progress) {
    progress.StepStarting(1, 4);
    progress.StepStarting(2, 4);  // shorter than a frame: never seen by one
    answers.push_back(op.MessageBox(cleaning::QuestionDialog("Deseja eliminar os cartões?")));
    holds.At(1);
    progress.StepStarting(3, 4);
    holds.At(2);
    answers.push_back(op.MessageBox(cleaning::QuestionDialog("Deseja inicializar o saldo?")));
    progress.StepStarting(4, 4);
    op.MessageBox(cleaning::CompletionDialog());
    op.Terminate();
  };
  view.answers = {DialogResult::Yes, DialogResult::No, DialogResult::Ok};
  int framesDuringBoxes = 0;
  view.duringBox = [&] {  // what the box's own loop takes while the box is up
    model.Frame();
    model.Serve();
    ++framesDuringBoxes;
  };
  StartRun();
  ASSERT_TRUE(view.WaitForWake());
  model.Serve();
  EXPECT_EQ(view.Drawn(), (std::vector<std::string>{"frames on", Step(2, 4), "progress hidden",
                                                    "box Deseja eliminar os cartões?"}))
      << "the last step before the box, however short";
  ASSERT_TRUE(holds.WaitUntilAt(1));
  model.Frame();
  EXPECT_TRUE(view.Drawn().empty()) << "no step since the box: the progress window stays away";
  holds.Pass(1);
  ASSERT_TRUE(holds.WaitUntilAt(2));
  model.Frame();
  EXPECT_EQ(view.Drawn(), std::vector<std::string>{Step(3, 4)}) << "back with the next step";
  holds.Pass(2);
  ServeUntilTheRunEnds();
  EXPECT_EQ(view.Drawn(),
            (std::vector<std::string>{
                "progress hidden", "box Deseja inicializar o saldo?", Step(4, 4), "progress hidden",
                "box LIMPEZA DE BASE DE DADOS EFECTUADA", "frames off", "close"}))
      << "the window closes once the run that asked it has ended";
  EXPECT_EQ(answers, (std::vector<DialogResult>{DialogResult::Yes, DialogResult::No}));
  EXPECT_EQ(framesDuringBoxes, 3);
}

// A run whose first box comes before any step (the cloud confirmation) never shows the progress
// window; a second run starts afresh, its first step shown even where it is the first run's
// last one.
TEST_F(Model, ARunShowsOnlyItsOwnSteps) {
  bool first = true;
  run = [&](cleaning::Operator& op, cleaning::RunProgress& progress) {
    if (first) {
      op.MessageBox(cleaning::CloudConfirmationDialog());
      progress.StepStarting(1, 2);
      op.MessageBox(cleaning::OpenFailureDialog());
    } else {
      progress.StepStarting(1, 2);
      holds.At(1);
    }
  };
  view.answers = {DialogResult::Yes, DialogResult::Ok};
  StartRun();
  ServeUntilTheRunEnds();
  EXPECT_EQ(view.Drawn(),
            (std::vector<std::string>{
                "frames on", "box " + cleaning::CloudConfirmationDialog().text, Step(1, 2),
                "progress hidden", "box Não é possivel abrir a base de dados!", "frames off"}));
  first = false;
  model.ExecutarPressed();
  ASSERT_TRUE(holds.WaitUntilAt(1));
  model.Frame();
  EXPECT_EQ(view.Drawn(), (std::vector<std::string>{"frames on", Step(1, 2)}));
  holds.Pass(1);
  ServeUntilTheRunEnds();
}

// The window goes while a run waits on a box: the box gets its safe answer unseen, the run
// stops before its next step, and the window waits for it.
TEST(ModelGone, ARunWaitingOnABoxGetsItsSafeAnswerAndEndsBeforeItsNextStep) {
  RecordingView view;
  DialogResult answer = DialogResult::Yes;
  int stepsAfter = 0;
  {
    WindowModel model(view, [&](cleaning::Operator& op, cleaning::RunProgress& progress) {
      progress.StepStarting(1, 3);
      answer = op.MessageBox(cleaning::QuestionDialog("Deseja eliminar os cartões?"));
      progress.StepStarting(2, 3);
      ++stepsAfter;
    });
    model.AcceptPressed();
    model.ExecutarPressed();
    ASSERT_TRUE(view.WaitForWake());
  }
  EXPECT_EQ(answer, DialogResult::No);
  EXPECT_EQ(stepsAfter, 0);
}

// A failure that leaves a run is reported in the application's error box with its own message;
// one that is no exception of the standard kind, as such.
TEST(ErrorReport, ShowsTheFailuresOwnMessageOrSaysItIsUnknown) {
  const struct {
    const char* what;
    std::function<void()> action;
    std::string text;
  } failures[] = {
      {"a standard exception", [] { throw std::runtime_error("sem tabela vendas"); },
       "sem tabela vendas"},
      {"anything else", [] { throw 42; }, "Erro desconhecido"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    testing::ScriptedOperator op;
    ReportFailures(op, f.action);
    ASSERT_EQ(op.dialogs.size(), 1u);
    EXPECT_EQ(op.dialogs[0], (Dialog{f.text, kApplicationTitle, cleaning::DialogButtons::Ok,
                                     cleaning::DialogIcon::Error, DialogResult::Ok}));
  }
}

}  // namespace
}  // namespace dravolin::app
