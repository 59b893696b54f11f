#include "ProgressWindowRun.h"

#ifdef DRAVOLIN_WITH_WINDOW
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/qt/_main.h"
#include "cleaning/CleaningRun.h"

bool ProgressWindowAvailable() {
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "run_bench: %s\n", what);
  std::exit(1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct DisplayChosen {
  explicit DisplayChosen(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
  }
};

// Runs the window's loop, taking events as they come, until `done` holds; fails after a minute.
template <typename F>
void LoopUntil(F done) {
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  QTimer bound;
  bound.start(std::chrono::minutes(1));
  while (!done()) {
    if (Clock::now() > deadline) Fail("the window did not get there within a minute");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

QDialog* ProgressWindowOf(QWidget& main) {
  for (QDialog* d : main.findChildren<QDialog*>())
    if (d->windowTitle() == QString::fromUtf8("Limpeza em curso")) return d;
  return nullptr;
}

// The program's toolkit and window on `display`, as the program starts them, and the window on
// screen with its progress window built, as when the operator presses in it.
struct OnDisplay : DisplayChosen {
  OnDisplay(const std::string& display, dravolin::app::WindowModel::Run run)
      : DisplayChosen(display), application(argc, argv), main(std::move(run)) {
    main.show();
    LoopUntil([this] {
      return main.windowHandle() && main.windowHandle()->isExposed() && ProgressWindowOf(main);
    });
    main.btcondicoes->click();
  }
  int argc = 1;
  char name[10] = "run_bench";
  char* argv[2] = {name, nullptr};
  QApplication application;
  dravolin::app::Tmain main;
};

// Answers each box Yes or OK once its own loop runs, and notes when the completion came up.
class BoxAnswerer final : public QObject {
 public:
  BoxAnswerer() { QCoreApplication::instance()->installEventFilter(this); }
  ~BoxAnswerer() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::optional<Clock::time_point> completion;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* box = qobject_cast<QMessageBox*>(object);
    if (!box) return false;
    if (box->text() == QString::fromUtf8("Não é possivel abrir a base de dados!"))
      Fail("the database did not open");
    if (box->windowTitle() == QString::fromUtf8("Dravolin")) Fail("the run failed");
    if (box->text() == QString::fromUtf8("LIMPEZA DE BASE DE DADOS EFECTUADA"))
      completion = Clock::now();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QString::fromUtf8("Sim") || b->text() == "OK")
        QMetaObject::invokeMethod(
            b, [b] { b->click(); }, Qt::QueuedConnection);
    return false;
  }
};

// The run's operator, handing everything on to the window's, and noting when the completion is
// asked: where the run is done and the operator's part begins.
class CompletionTimed final : public dravolin::cleaning::Operator {
 public:
  CompletionTimed(dravolin::cleaning::Operator& op, std::atomic<Clock::rep>& asked)
      : op_(op), asked_(asked) {}
  dravolin::cleaning::DialogResult MessageBox(const dravolin::cleaning::Dialog& d) override {
    if (d == dravolin::cleaning::CompletionDialog())
      asked_ = Clock::now().time_since_epoch().count();
    return op_.MessageBox(d);
  }
  void Terminate() override { op_.Terminate(); }

 private:
  dravolin::cleaning::Operator& op_;
  std::atomic<Clock::rep>& asked_;
};

// A connection of the benchmark's own to the X server, on a thread of its own: the times at
// which the progress window's contents change, and the answers to pings.
class Watcher {
 public:
  Watcher(const std::string& display, xcb_window_t progress) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) Fail("no X connection for the watcher");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const auto* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!damage || !damage->present) Fail("no DAMAGE extension");
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, progress, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    xcb_flush(c_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Watcher() {
    stop_ = true;
    Ping(root_);  // wakes the loop
    thread_.join();
    xcb_disconnect(c_);
  }

  // The count of changes so far; WaitForChange waits for the first after it and returns its time.
  long Changes() {
    const std::lock_guard lock(mutex_);
    return changes_;
  }
  std::optional<Clock::time_point> WaitForChange(long after) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return changes_ > after; }))
      return std::nullopt;
    return firstChangeAfter_[after];
  }
  // Pings `window` and waits for its answer: the milliseconds it took, or nothing.
  std::optional<double> PingTime(xcb_window_t window) {
    long before;
    {
      const std::lock_guard lock(mutex_);
      before = answers_;
    }
    const auto sent = Clock::now();
    Ping(window);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return answers_ > before; }))
      return std::nullopt;
    return std::chrono::duration<double, std::milli>(lastAnswer_ - sent).count();
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }
  void Ping(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[2] = window;
    xcb_send_event(c_, 0, window,
                   window == root_ ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }
  void Loop() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_wait_for_event(c_);
      if (!e) return;
      const auto now = Clock::now();
      const uint8_t type = e->response_type & 0x7F;
      if (type == damageEvent_) {
        xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
        const std::lock_guard lock(mutex_);
        firstChangeAfter_.push_back(now);
        ++changes_;
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(*e);
        if (m.type == protocols_ && m.data.data32[0] == ping_ && m.data.data32[2] != root_) {
          const std::lock_guard lock(mutex_);
          lastAnswer_ = now;
          ++answers_;
        }
      }
      free(e);
      changed_.notify_all();
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  uint8_t damageEvent_ = 0;
  xcb_damage_damage_t damage_ = 0;
  xcb_atom_t protocols_ = 0, ping_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  long changes_ = 0, answers_ = 0;
  std::vector<Clock::time_point> firstChangeAfter_;  // the time of change n + 1
  Clock::time_point lastAnswer_;
  std::thread thread_;
};

}  // namespace

double RunThroughWindow(const std::string& display) {
  // The program's own run, its dialogs timed as they are asked of the window's thread.
  dravolin::app::DatabaseComponents* db = nullptr;
  std::atomic<Clock::rep> asked{0};
  const auto run = [&](dravolin::cleaning::Operator& op, dravolin::cleaning::RunProgress& p) {
    CompletionTimed timed(op, asked);
    dravolin::app::WindowModel::CleaningRun (*db)(timed, p);
  };
  OnDisplay on(display, run);
  db = &on.main;
  BoxAnswerer boxes;
  const auto start = Clock::now();
  on.main.btexec->click();
  LoopUntil([&] { return !on.main.Running(); });
  if (!boxes.completion || asked == 0) Fail("the run did not complete");
  return std::chrono::duration<double>(Clock::duration(asked.load()) - start.time_since_epoch())
      .count();
}

StepFigures MeasureSteps(const std::string& display) {
  constexpr int kStoreSteps = 100000, kRounds = 7, kTimedSteps = 60;
  constexpr auto kHeld = std::chrono::milliseconds(60);  // longer than a frame
  StepFigures figures;
  std::unique_ptr<Watcher> watcher;
  xcb_window_t mainWindow = 0;
  std::vector<double> paints, pings, stores;
  OnDisplay on(display, [&](dravolin::cleaning::Operator&, dravolin::cleaning::RunProgress& p) {
    // The run's own cost of a step: steps handed over one after another, as short
    // statements come.
    for (int r = 0; r < kRounds; ++r) {
      const auto start = Clock::now();
      for (int i = 1; i <= kStoreSteps; ++i)
        p.StepStarting(static_cast<std::size_t>(i), kStoreSteps);
      stores.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       kStoreSteps);
    }
    std::this_thread::sleep_for(kHeld);  // the last of them shown
    // Steps held longer than a frame, as a statement behind a lock is: how soon each is on the
    // screen, and how soon the window answers a ping meanwhile.
    for (int i = 1; i <= kTimedSteps; ++i) {
      const long before = watcher->Changes();
      const auto start = Clock::now();
      p.StepStarting(static_cast<std::size_t>(i), kTimedSteps);
      if (const auto painted = watcher->WaitForChange(before))
        paints.push_back(std::chrono::duration<double, std::milli>(*painted - start).count());
      if (const auto ping = watcher->PingTime(mainWindow)) pings.push_back(*ping);
      std::this_thread::sleep_until(start + kHeld);
    }
  });
  mainWindow = static_cast<xcb_window_t>(on.main.winId());
  watcher = std::make_unique<Watcher>(
      display, static_cast<xcb_window_t>(ProgressWindowOf(on.main)->winId()));
  on.main.btexec->click();
  LoopUntil([&] { return !on.main.Running(); });
  watcher.reset();
  figures.steps = kTimedSteps;
  figures.frameMs = static_cast<int>(dravolin::app::WindowModel::kFrame.count());
  if (static_cast<int>(paints.size()) != kTimedSteps) Fail("a step was never painted");
  if (static_cast<int>(pings.size()) != kTimedSteps) Fail("a ping was never answered");
  figures.storeMicros = Median(stores);
  figures.paintMedianMs = Median(paints);
  std::sort(paints.begin(), paints.end());
  figures.paintP95Ms = paints[paints.size() * 95 / 100];
  figures.paintMaxMs = *std::max_element(paints.begin(), paints.end());
  figures.pingMedianMs = Median(pings);
  figures.pingMaxMs = *std::max_element(pings.begin(), pings.end());
  return figures;
}
#else
bool ProgressWindowAvailable() {
  return false;
}

double RunThroughWindow(const std::string&) {
  return 0;
}

StepFigures MeasureSteps(const std::string&) {
  return {};
}
#endif
