#include "app/WindowModel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "app/DatabaseComponents.h"
#include "app/ErrorReport.h"
#include "app/WindowLayout.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"

namespace dravolin::app {

using cleaning::Dialog;
using cleaning::DialogButtons;
using cleaning::DialogResult;

namespace {

// A step as the run stores it: its number in the high half, the total in the low one; the
// database opening is 0.
using PackedStep = std::uint64_t;
constexpr PackedStep kNoStep = ~PackedStep{0};

PackedStep Pack(std::size_t number, std::size_t total) {
  return static_cast<PackedStep>(static_cast<std::uint32_t>(number)) << 32 |
         static_cast<std::uint32_t>(total);
}

DialogResult SafeAnswer(const Dialog& dialog) {
  return dialog.buttons == DialogButtons::YesNo ? DialogResult::No : DialogResult::Ok;
}

// Thrown into a run whose window has gone; it ends the run between two steps and is never
// shown.
struct WindowGone {};

}  // namespace

ProgressView ProgressOf(std::size_t number, std::size_t total) {
  if (number == 0) return {kOpeningText, 0, 0};
  return {ProgressText(number, total), static_cast<int>(number - 1), static_cast<int>(total)};
}

// The two sides of one run: the operator and progress the run's thread is given, and what the
// window's thread takes from them.
class WindowModel::HandOver final : public cleaning::Operator, public cleaning::RunProgress {
 public:
  explicit HandOver(WindowView& view) : view_(view) {}

  // ---- on the run's thread ----

  void OpeningDatabase() override { Store(0); }
  void StepStarting(std::size_t number, std::size_t total) override { Store(Pack(number, total)); }

  DialogResult MessageBox(const Dialog& dialog) override {
    std::unique_lock lock(mutex_);
    if (gone_) return SafeAnswer(dialog);
    box_ = dialog;
    answer_.reset();
    view_.Wake();
    answered_.wait(lock, [this] { return answer_ || gone_; });
    box_.reset();
    return answer_ ? *answer_ : SafeAnswer(dialog);
  }

  void Terminate() override {
    const std::lock_guard lock(mutex_);
    terminate_ = true;
  }

  // The run has returned: the window's thread is woken to end it.
  void MarkFinished() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    if (!gone_) view_.Wake();
  }

  // ---- on the window's thread ----

  PackedStep LatestStep() const { return step_.load(std::memory_order_acquire); }

  // The box the run waits on, not answered yet.
  std::optional<Dialog> AskedBox() const {
    const std::lock_guard lock(mutex_);
    if (!box_ || answer_) return std::nullopt;
    return box_;
  }
  void Answer(DialogResult answer) {
    {
      const std::lock_guard lock(mutex_);
      answer_ = answer;
    }
    answered_.notify_one();
  }
  bool HasFinished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
  }
  bool TerminateAsked() const {
    const std::lock_guard lock(mutex_);
    return terminate_;
  }
  void WindowGoes() {
    {
      const std::lock_guard lock(mutex_);
      gone_ = true;
    }
    answered_.notify_one();
  }

  void Start(const Run& run) {
    thread_ = std::thread([this, run] {
      try {
        run(*this, *this);
      } catch (const WindowGone&) {
        // the window went first: nothing is left to tell
      }
      MarkFinished();
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  PackedStep shown = kNoStep;  // the step the progress window shows (window's thread)
  bool progressUp = false;     // the progress window is up (window's thread)

 private:
  void Store(PackedStep step) {
    if (gone_.load(std::memory_order_relaxed)) throw WindowGone{};
    step_.store(step, std::memory_order_release);
  }

  WindowView& view_;
  std::atomic<PackedStep> step_{kNoStep};
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Dialog> box_;
  std::optional<DialogResult> answer_;
  bool terminate_ = false;
  bool finished_ = false;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

WindowModel::Run WindowModel::CleaningRun(DatabaseComponents& db) {
  return [&db](cleaning::Operator& op, cleaning::RunProgress& progress) {
    ReportFailures(op, [&] {
      cleaning::CleaningRun(db.cn, db.cmd, db.numdoc, op, &progress)
          .Execute(cleaning::StandardPurgePlan());
    });
  };
}

WindowModel::WindowModel(WindowView& view, Run run) : view_(view), run_(std::move(run)) {}

WindowModel::~WindowModel() {
  if (!handOver_) return;
  handOver_->WindowGoes();
  handOver_->Join();
}

bool WindowModel::Running() const {
  return handOver_ != nullptr;
}

void WindowModel::AcceptPressed() {
  if (accepted_) return;
  accepted_ = true;
  view_.SetEnabled(kExecuteButton, true);
  view_.SetShown(kAcceptButton, false);
  view_.SetFocus(kFocusAfterAccepting);
}

void WindowModel::ExecutarPressed() {
  if (!accepted_ || handOver_) return;
  handOver_ = std::make_unique<HandOver>(view_);
  view_.StartFrames();
  handOver_->Start(run_);
}

bool WindowModel::CloseRequested() const {
  return !handOver_;
}

void WindowModel::Serve() {
  // A box's own loop may take a wake-up meant for later; the box's end comes back here.
  while (handOver_ && !inBox_) {
    if (handOver_->AskedBox()) {
      AskBox();
    } else if (handOver_->HasFinished()) {
      EndRun();
    } else {
      return;
    }
  }
}

void WindowModel::Frame() {
  if (!handOver_ || inBox_) return;
  if (handOver_->AskedBox() || handOver_->HasFinished()) return Serve();
  ShowLatestStep();
}

bool WindowModel::ShowLatestStep() {
  HandOver& h = *handOver_;
  const PackedStep latest = h.LatestStep();
  if (latest == kNoStep || latest == h.shown) return false;
  h.shown = latest;
  h.progressUp = true;
  try {
    view_.ShowProgress(ProgressOf(latest >> 32, latest & 0xFFFFFFFFu));
  } catch (...) {
    // A progress window that cannot be shown: the run goes on without it, and nothing leaves
    // into the event loop.
  }
  return true;
}

void WindowModel::AskBox() {
  const Dialog dialog = *handOver_->AskedBox();
  // The last step before the box is shown, even one shorter than a frame; then the progress
  // window gives way.
  ShowLatestStep();
  if (handOver_->progressUp) {
    view_.HideProgress();
    handOver_->progressUp = false;
  }
  inBox_ = true;
  DialogResult answer = SafeAnswer(dialog);
  try {
    answer = view_.ShowBox(dialog);
  } catch (...) {
    // A box that cannot be shown gets its safe answer; nothing leaves into the event loop.
  }
  inBox_ = false;
  handOver_->Answer(answer);
}

void WindowModel::EndRun() {
  handOver_->Join();
  const bool terminate = handOver_->TerminateAsked();
  if (handOver_->progressUp) view_.HideProgress();
  handOver_.reset();
  view_.StopFrames();
  if (terminate) view_.Close();
}

}  // namespace dravolin::app
