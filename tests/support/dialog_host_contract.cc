#include "tests/support/dialog_host_contract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_templates.h"
#include "common/controls.h"

namespace test_support {
namespace {

using platform::DialogEvent;
using platform::DialogHandle;
using Clock = std::chrono::steady_clock;

// A command of the checks' own, sent by their worker threads to take the next step on the
// dialog's thread.
constexpr int kStep = 9001;
constexpr int kTimer = 4711;
constexpr uint32_t kPeriodMs = 50;
constexpr int kTicks = 4;
// Long enough for any host to deliver what a step started (a signal, a posted message)
// and to draw; a step's wait is no assertion of speed.
constexpr int kSettleMs = 400;
// A dialog that has not ended by then never will: the checks end it themselves.
constexpr int kGiveUpMs = 15000;
constexpr int kGaveUp = -77;

struct Seen {
  DialogEvent kind;
  uint32_t param1, param2;
  bool on_dialog_thread;
  Clock::time_point at;
};

// One run of the dialog: what reached the procedure, and the behaviour of the check.
struct Run {
  std::thread::id dialog_thread;
  DialogHandle dialog = nullptr;
  std::function<void(DialogHandle, DialogEvent, uint32_t, uint32_t)> behaviour;
  std::mutex mutex;
  std::vector<Seen> seen;
  std::condition_variable ended_changed;
  bool ended = false;

  bool Reached(DialogEvent kind, uint32_t param1, uint32_t param2) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Seen& s : seen) {
      if (s.kind == kind && s.param1 == param1 && s.param2 == param2) return true;
    }
    return false;
  }
  bool AllOnTheDialogThread() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Seen& s : seen) {
      if (!s.on_dialog_thread) return false;
    }
    return true;
  }
  // Waits until the dialog has ended, at most `ms`; true when it has.
  bool WaitForEnd(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return ended_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended; });
  }
};

Run* g_run = nullptr;

bool Procedure(DialogHandle dialog, DialogEvent event, uint32_t param1, uint32_t param2) {
  Run& run = *g_run;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.seen.push_back(
        {event, param1, param2, std::this_thread::get_id() == run.dialog_thread, Clock::now()});
  }
  if (event == DialogEvent::Init) run.dialog = dialog;
  if (run.behaviour) run.behaviour(dialog, event, param1, param2);
  return true;
}

// Runs the English main dialog with `behaviour` on the calling thread and returns what
// RunModal returned. `workers` are started by the behaviour and joined here; a watchdog
// ends a dialog that would otherwise never end.
class DialogRun {
 public:
  explicit DialogRun(platform::DialogHost& host) : host_(host) {}

  int Go(std::function<void(DialogHandle, DialogEvent, uint32_t, uint32_t)> behaviour) {
    run_.dialog_thread = std::this_thread::get_id();
    run_.behaviour = std::move(behaviour);
    g_run = &run_;
    std::thread watchdog;
    auto guarded = run_.behaviour;
    run_.behaviour = [&, guarded](DialogHandle d, DialogEvent e, uint32_t p1, uint32_t p2) {
      if (e == DialogEvent::Init) {
        watchdog = std::thread([this, d] {
          if (!run_.WaitForEnd(kGiveUpMs)) host_.FinishDialog(d, kGaveUp);
        });
      }
      guarded(d, e, p1, p2);
    };
    const int result = host_.RunModal(app::MainDialogTemplate(false), Procedure);
    {
      std::lock_guard<std::mutex> lock(run_.mutex);
      run_.ended = true;
    }
    run_.ended_changed.notify_all();
    for (std::thread& worker : workers_) worker.join();
    if (watchdog.joinable()) watchdog.join();
    g_run = nullptr;
    return result;
  }

  // A worker of the dialog logic: started from an event, joined after the dialog.
  void Start(std::function<void()> body) { workers_.emplace_back(std::move(body)); }
  // A worker that, after a pause for each, sends the steps 1 to `steps` and waits for each.
  void StartStepper(int steps) {
    Start([this, steps] {
      for (int step = 1; step <= steps; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        host_.SendCommandAndWait(run_.dialog, kStep, step);
      }
    });
  }

  Run& run() { return run_; }

 private:
  platform::DialogHost& host_;
  Run run_;
  std::vector<std::thread> workers_;
};

class Checker {
 public:
  explicit Checker(const DialogHostUnderTest& subject) : subject_(subject), host_(*subject.host) {}

  std::vector<ContractCheck> Run() {
    WorkerCalls();
    Timers();
    CloseCommand();
    Escape();
    return checks_;
  }

 private:
  void Check(bool ok, const std::string& what) { checks_.push_back({ok, what}); }

  bool IsStep(DialogEvent e, uint32_t id, uint32_t step, uint32_t which) {
    return e == DialogEvent::Command && id == static_cast<uint32_t>(kStep) && step == which;
  }

  // Worker calls are carried out on the dialog's thread and have taken effect when they
  // return; once the dialog has ended they return at once.
  void WorkerCalls() {
    DialogRun dialog(host_);
    const char* const entries[] = {"E: second", "D: first", "F: third"};
    std::atomic<int> before_selection{-2}, after_selection{-2};
    std::atomic<bool> step_handled{false}, handled_before_return{false};
    std::vector<std::string> listed;
    bool listed_known = false;
    const int result = dialog.Go([&](DialogHandle d, DialogEvent e, uint32_t id, uint32_t code) {
      if (e == DialogEvent::Init) {
        dialog.Start([&, d] {
          host_.SetControlText(d, common::IDC_STATUS, "from a worker");
          for (const char* entry : entries) host_.AppendListEntry(d, common::IDC_DRIVE_LIST, entry);
          before_selection = host_.ListSelection(d, common::IDC_DRIVE_LIST);
          host_.SetListSelection(d, common::IDC_DRIVE_LIST, 2);
          after_selection = host_.ListSelection(d, common::IDC_DRIVE_LIST);
          std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));  // a host draws
          host_.SendCommandAndWait(d, kStep, 1);
          handled_before_return = step_handled.load();
          host_.FinishDialog(d, 3);
        });
      }
      if (IsStep(e, id, code, 1)) {
        step_handled = true;
        if (subject_.list_entries != nullptr) {
          listed = subject_.list_entries(d, common::IDC_DRIVE_LIST, subject_.context);
          listed_known = true;
        }
      }
    });
    Check(result == 3, "the worker's FinishDialog ends the dialog with its value");
    Check(dialog.run().AllOnTheDialogThread(),
          "every event reaches the procedure on the dialog's thread");
    Check(handled_before_return.load(), "SendCommandAndWait returns once the command was handled");
    Check(before_selection.load() == -1, "a list with nothing selected answers -1");
    Check(after_selection.load() == 2, "the selection a worker set is the one it reads back");
    Check(!dialog.run().Reached(DialogEvent::Command, common::IDC_DRIVE_LIST,
                                platform::CBN_SELCHANGE),
          "setting the selection raises no selection change");
    if (subject_.list_entries != nullptr) {
      Check(listed_known && listed == std::vector<std::string>(entries, entries + 3),
            "list entries stay in the order they were appended");
    }

    // After the end: a worker that still calls must come back at once.
    struct Late {
      std::mutex mutex;
      std::condition_variable changed;
      bool returned = false;
      int answer = 0;
    };
    auto late = std::make_shared<Late>();
    const DialogHandle gone = dialog.run().dialog;
    platform::DialogHost* host = &host_;
    const bool box = subject_.boxes_through_the_dialog;
    std::thread worker([late, gone, host, box] {
      host->SetControlText(gone, common::IDC_STATUS, "late");
      host->AppendListEntry(gone, common::IDC_DRIVE_LIST, "late");
      host->SetListSelection(gone, common::IDC_DRIVE_LIST, 0);
      host->ListSelection(gone, common::IDC_DRIVE_LIST);
      host->ArmTimer(gone, kTimer, kPeriodMs);
      host->StopTimer(gone, kTimer);
      host->SendCommandAndWait(gone, kStep, 9);
      host->FinishDialog(gone, 9);
      const int answer = box ? host->ShowMessageBox("late", "late", platform::MB_YESNO) : 0;
      std::lock_guard<std::mutex> lock(late->mutex);
      late->returned = true;
      late->answer = answer;
      late->changed.notify_all();
    });
    bool returned;
    int answer;
    {
      std::unique_lock<std::mutex> lock(late->mutex);
      returned = late->changed.wait_for(lock, std::chrono::milliseconds(kGiveUpMs),
                                        [&] { return late->returned; });
      answer = late->answer;
    }
    Check(returned, "worker calls after the end return at once");
    if (returned) {
      worker.join();
    } else {
      worker.detach();  // it hangs in the host: nothing here can end it
    }
    if (box && returned) {
      Check(answer == platform::UnansweredBoxAnswer(platform::MB_YESNO),
            "a box after the end gets the answer nobody gives");
    }
  }

  // A timer ticks at the period asked until it is stopped, and not after.
  void Timers() {
    DialogRun dialog(host_);
    int ticks = 0;
    Clock::time_point armed, fourth;
    const int result = dialog.Go([&](DialogHandle d, DialogEvent e, uint32_t id, uint32_t) {
      if (e == DialogEvent::Init) {
        armed = Clock::now();
        host_.ArmTimer(d, kTimer, kPeriodMs);
      }
      if (e == DialogEvent::Timer && id == static_cast<uint32_t>(kTimer) && ++ticks == kTicks) {
        fourth = Clock::now();
        host_.StopTimer(d, kTimer);
        // Time for ticks that should not come, then the end.
        dialog.Start([this, d] {
          std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
          host_.FinishDialog(d, 4);
        });
      }
    });
    Check(result == 4, "the timer's dialog ends as asked");
    Check(ticks == kTicks, "a stopped timer ticks no more (" + std::to_string(ticks) + " ticks)");
    Check(dialog.run().AllOnTheDialogThread(), "ticks reach the procedure on the dialog's thread");
    // Not faster than asked; a tick a little early (a coarse system timer) is no fault.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(fourth - armed).count();
    Check(ticks >= kTicks && took >= kTicks * static_cast<int64_t>(kPeriodMs) * 3 / 4,
          "ticks come at the period asked (" + std::to_string(took) + " ms for " +
              std::to_string(kTicks) + ")");
  }

  // The close command reaches Cancel, and is refused while Cancel is disabled.
  void CloseCommand() {
    DialogRun dialog(host_);
    bool refused = false;
    bool enabled = false;
    int cancels_while_disabled = 0;
    const int result = dialog.Go([&](DialogHandle d, DialogEvent e, uint32_t id, uint32_t code) {
      if (e == DialogEvent::Init) {
        host_.EnableControl(d, platform::IDCANCEL, false);  // as while a flash runs
        dialog.StartStepper(2);
      }
      if (IsStep(e, id, code, 1)) subject_.press_close(d, subject_.context);
      if (IsStep(e, id, code, 2)) {
        refused = true;
        host_.EnableControl(d, platform::IDCANCEL, true);
        enabled = true;
        subject_.press_close(d, subject_.context);
      }
      if (e == DialogEvent::Command && id == static_cast<uint32_t>(platform::IDCANCEL)) {
        if (!enabled) {
          ++cancels_while_disabled;
        } else {
          host_.FinishDialog(d, 2);
        }
      }
    });
    Check(refused && cancels_while_disabled == 0,
          "the close command is refused while Cancel is disabled");
    Check(result == 2, "the close command reaches Cancel once it is enabled");
  }

  // Escape reaches the procedure as a key and closes nothing.
  void Escape() {
    DialogRun dialog(host_);
    bool key = false, cancel = false;
    const int result = dialog.Go([&](DialogHandle d, DialogEvent e, uint32_t id, uint32_t code) {
      if (e == DialogEvent::Init) dialog.StartStepper(2);
      if (IsStep(e, id, code, 1)) subject_.press_escape(d, subject_.context);
      if (IsStep(e, id, code, 2)) {
        key = dialog.run().Reached(DialogEvent::KeyDown, platform::VK_ESCAPE, 0);
        cancel = dialog.run().Reached(DialogEvent::Command, platform::IDCANCEL, 0);
        host_.FinishDialog(d, 5);
      }
    });
    Check(result == 5 && key, "Escape arrives as a key");
    Check(!cancel, "Escape is no close command");
  }

  const DialogHostUnderTest& subject_;
  platform::DialogHost& host_;
  std::vector<ContractCheck> checks_;
};

}  // namespace

std::vector<ContractCheck> CheckDialogHostContract(const DialogHostUnderTest& subject) {
  return Checker(subject).Run();
}

}  // namespace test_support
