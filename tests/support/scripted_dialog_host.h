// A dialog host for tests: it keeps the state of every control, records every operation in
// order, answers message boxes from a script and runs the modal loop on the thread that
// calls RunModal. Calls from other threads are carried out on that thread and return when
// done, as the window system does it. Nothing is drawn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/dialog_host.h"
#include "tests/support/routed_dialog_host.h"

namespace test_support {

struct ControlState {
  std::string text;
  bool enabled = true;
  bool visible = true;
  std::vector<std::string> entries;  // combo box lines, in insertion order
  int selection = -1;
  int range_low = 0, range_high = 100;
  int position = 0;
};

struct BoxRecord {
  std::string text;  // CP932 bytes as given ("" for a null text)
  std::string caption;
  uint32_t style;
  int answer;
};

class ScriptedDialogHost final : public RoutedDialogHost {
 public:
  ScriptedDialogHost();
  ~ScriptedDialogHost() override;

  // ---- Script -------------------------------------------------------------------------
  // Answers for the next boxes, in order. When the script is empty a box gets the answer
  // a user pressing Enter would give: IDOK for OK and OK/Cancel boxes, IDYES for Yes/No.
  void AnswerBoxes(std::initializer_list<int> answers);
  // Runs `action` on the dialog thread the first time `condition` holds after an event or
  // after a call from another thread; in the latter case before that thread goes on.
  void When(std::function<bool(ScriptedDialogHost&)> condition,
            std::function<void(ScriptedDialogHost&)> action);
  // Period of the delivered timer ticks (real time); the tests' default is short. 0: the
  // period the dialog logic asks for, as a window system keeps it.
  void SetTickPeriodMs(uint32_t ms) { tick_period_ms_ = ms; }
  // RunModal gives up after this long and returns kTimedOut, so that no test can hang.
  void SetRunLimitMs(uint32_t ms) { run_limit_ms_ = ms; }
  static constexpr int kTimedOut = -2;

  // ---- User actions, any thread --------------------------------------------------------
  // A click: the command is delivered only when the control is visible and enabled.
  void Click(int id);
  // Picks line `index` of a combo box and delivers CBN_SELCHANGE.
  void PickListEntry(int id, int index);
  // The title bar's close box: the dialog manager turns it into IDCANCEL, and refuses it
  // while the IDCANCEL button is disabled.
  void PressClose();
  void PressKey(uint32_t virtual_key);

  // ---- Inspection, any thread ----------------------------------------------------------
  ControlState Control(int id) const;
  std::string Caption() const;
  std::vector<std::string> Log() const;
  std::vector<BoxRecord> Boxes() const;
  bool TimerArmed() const;
  bool Running() const;
  // Waits until `condition` holds (checked after every operation), at most `timeout_ms`.
  bool WaitFor(std::function<bool(const ScriptedDialogHost&)> condition, uint32_t timeout_ms);

  // ---- DialogHost ----------------------------------------------------------------------
  int RunModal(const platform::DialogTemplate& templ, platform::DialogProcedure procedure) override;

  // The handle the host gives the dialog procedure.
  platform::DialogHandle Handle() const;

 private:
  using Task = std::function<void()>;
  int Take(const HostCall& call) override;
  // A dialog operation, on the dialog thread; ListSelection's answer.
  int Apply(const HostCall& call);
  // A box with no owner, on the calling thread.
  int AnswerBox(const HostCall& call);
  // Counts a call from any thread for as long as it is inside the host.
  class CallerInside {
   public:
    explicit CallerInside(ScriptedDialogHost& host);
    ~CallerInside();
    CallerInside(const CallerInside&) = delete;
    CallerInside& operator=(const CallerInside&) = delete;

   private:
    ScriptedDialogHost& host_;
  };

  // Runs `task` on the dialog thread and waits for it; runs it at once when called there
  // or when no dialog is running, so that a test sees what the logic did without one.
  void OnDialogThread(Task task);
  void Post(Task task);
  void Record(std::string entry);
  void Deliver(platform::DialogEvent event, uint32_t p1, uint32_t p2);
  void RunTriggers();
  // Under mutex_.
  uint32_t TickPeriodMs() const {
    return tick_period_ms_ != 0 ? tick_period_ms_ : timer_period_ms_;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, ControlState> controls_;
  std::string caption_;
  std::vector<std::string> log_;
  std::vector<BoxRecord> boxes_;
  std::deque<int> answers_;
  std::deque<Task> posted_;     // user actions
  bool calls_waiting_ = false;  // a worker's call has been queued since the loop last looked
  platform::CallQueue calls_{[this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_waiting_ = true;
    }
    changed_.notify_all();
  }};
  struct Trigger {
    std::function<bool(ScriptedDialogHost&)> condition;
    std::function<void(ScriptedDialogHost&)> action;
    bool fired = false;
  };
  std::vector<Trigger> triggers_;

  int callers_inside_ = 0;
  platform::DialogProcedure procedure_ = nullptr;
  std::thread::id dialog_thread_;
  bool running_ = false;
  bool finished_ = false;
  int result_ = 0;
  bool timer_armed_ = false;
  int timer_id_ = 0;
  uint32_t timer_period_ms_ = 0;  // as asked
  uint32_t tick_period_ms_ = 1;
  std::chrono::steady_clock::time_point next_tick_;
  uint32_t run_limit_ms_ = 60000;
};

// Installs a host for the lifetime of a test and removes it afterwards.
class ScopedDialogHost {
 public:
  explicit ScopedDialogHost(platform::DialogHost* host) { platform::InstallDialogHost(host); }
  ~ScopedDialogHost() { platform::InstallDialogHost(nullptr); }
};

}  // namespace test_support
