/*
 * Plays the window system for dialog code under test. RunModal loops on its caller's thread and in
 * each turn takes up one kind of work: queued calls from workers first, then one posted user
 * action, then a due timer tick. Dialog operations pass through Take to Apply, which changes the
 * control state and the log, while user actions are tasks that reach the dialog procedure through
 * Deliver. Control state, log and loop flags are guarded by mutex_, which is not recursive, so
 * conditions, actions and the procedure run with it released. Changes are announced on changed_,
 * which wakes the loop, WaitFor and the destructor.
 */
#include "tests/support/scripted_dialog_host.h"

#include <memory>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Building a std::string from a null pointer is undefined, so a control or title without text
// becomes "" here.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// The mask leaves only the button type, so a Yes/No box that also has an icon in its style still
// gets IDYES.
int DefaultAnswer(uint32_t style) {
  return (style & platform::MB_TYPEMASK) == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
}

}  // namespace

ScriptedDialogHost::ScriptedDialogHost() = default;
// A worker thread of the code under test may still be returning from its last call when
// the dialog has ended and the test is done; the host must outlive that return. The wait
// is bounded so that a worker stuck elsewhere cannot hang the test.
ScriptedDialogHost::~ScriptedDialogHost() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return callers_inside_ == 0; });
}

ScriptedDialogHost::CallerInside::CallerInside(ScriptedDialogHost& host) : host_(host) {
  std::lock_guard<std::mutex> lock(host_.mutex_);
  ++host_.callers_inside_;
}

ScriptedDialogHost::CallerInside::~CallerInside() {
  std::lock_guard<std::mutex> lock(host_.mutex_);
  --host_.callers_inside_;
  // Notified with the lock held: the destructor needs that lock to see the count reach zero, so it
  // cannot finish and destroy changed_ while notify_all is still using it.
  host_.changed_.notify_all();
}

platform::DialogHandle ScriptedDialogHost::Handle() const {
  // The host's own address serves as the handle, which makes it non-null and different for each
  // live host.
  return reinterpret_cast<platform::DialogHandle>(const_cast<ScriptedDialogHost*>(this));
}

// ---- Script ---------------------------------------------------------------------------

void ScriptedDialogHost::AnswerBoxes(std::initializer_list<int> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Added at the end, so answers left over from an earlier call are used first.
  answers_.insert(answers_.end(), answers);
}

void ScriptedDialogHost::When(std::function<bool(ScriptedDialogHost&)> condition,
                              std::function<void(ScriptedDialogHost&)> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  triggers_.push_back({std::move(condition), std::move(action), false});
}

// Tries the triggers in the order they were added. It goes by index and copies each entry because
// an action may call When, which can reallocate triggers_. The size is read again in each turn, so
// a trigger added that way is tried in the same pass.
void ScriptedDialogHost::RunTriggers() {
  for (size_t i = 0;; ++i) {
    std::function<bool(ScriptedDialogHost&)> condition;
    std::function<void(ScriptedDialogHost&)> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (i >= triggers_.size()) return;
      if (triggers_[i].fired) continue;
      condition = triggers_[i].condition;
      action = triggers_[i].action;
    }
    if (!condition(*this)) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Marked before the action runs, so that a pass begun during the action cannot start it a
      // second time.
      triggers_[i].fired = true;
    }
    action(*this);
  }
}

// ---- User actions ---------------------------------------------------------------------

void ScriptedDialogHost::Click(int id) {
  // The control is judged when the loop reaches this task, not when the test calls Click. A click
  // made before RunModal waits in posted_ until after Init. An id the dialog does not have counts
  // as visible and enabled, since Control returns a default state for it.
  Post([this, id] {
    ControlState state = Control(id);
    if (!state.visible || !state.enabled) {
      Record("Click refused " + std::to_string(id));
      return;
    }
    Record("Click " + std::to_string(id));
    Deliver(platform::DialogEvent::Command, static_cast<uint32_t>(id), 0);
  });
}

void ScriptedDialogHost::PickListEntry(int id, int index) {
  Post([this, id, index] {
    ControlState state = Control(id);
    if (!state.visible || !state.enabled || index < 0 ||
        index >= static_cast<int>(state.entries.size())) {
      Record("Pick refused " + std::to_string(id) + " " + std::to_string(index));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the command goes out, because the procedure may ask for ListSelection while it
      // handles CBN_SELCHANGE.
      controls_[id].selection = index;
    }
    Record("Pick " + std::to_string(id) + " " + std::to_string(index));
    Deliver(platform::DialogEvent::Command, static_cast<uint32_t>(id), platform::CBN_SELCHANGE);
  });
}

void ScriptedDialogHost::PressClose() {
  Post([this] {
    // Only the enabled flag counts: with Cancel hidden but enabled, the close box still delivers
    // IDCANCEL.
    if (!Control(platform::IDCANCEL).enabled) {
      Record("Close refused");
      return;
    }
    Record("Close");
    Deliver(platform::DialogEvent::Command, platform::IDCANCEL, 0);
  });
}

void ScriptedDialogHost::PressKey(uint32_t virtual_key) {
  Post([this, virtual_key] {
    Record("Key " + std::to_string(virtual_key));
    Deliver(platform::DialogEvent::KeyDown, virtual_key, 0);
  });
}

// ---- Inspection -----------------------------------------------------------------------

ControlState ScriptedDialogHost::Control(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? ControlState{} : it->second;
}

std::string ScriptedDialogHost::Caption() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return caption_;
}

std::vector<std::string> ScriptedDialogHost::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<BoxRecord> ScriptedDialogHost::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

bool ScriptedDialogHost::TimerArmed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_armed_;
}

bool ScriptedDialogHost::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool ScriptedDialogHost::WaitFor(std::function<bool(const ScriptedDialogHost&)> condition,
                                 uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition(*this)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested after the condition, so even a timeout of 0 checks the condition once.
    if (Clock::now() >= deadline) return false;
    // The condition is checked without the lock, so a change just before this wait would go
    // unnoticed; waking after 5 ms at the latest bounds that delay.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

// ---- The modal loop -------------------------------------------------------------------

void ScriptedDialogHost::Record(std::string entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void ScriptedDialogHost::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void ScriptedDialogHost::OnDialogThread(Task task) {
  CallerInside inside(*this);
  bool here;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    here = !running_ || std::this_thread::get_id() == dialog_thread_;
  }
  if (here) {
    task();
    return;
  }
  // When the dialog ends first, the call is dropped: the window it was meant for is gone.
  calls_.Call([this, &task] {
    task();
    // The triggers see the call's effect before the worker goes on, so that an action can
    // step in between two of a worker's calls.
    RunTriggers();
  });
}

void ScriptedDialogHost::Deliver(platform::DialogEvent event, uint32_t p1, uint32_t p2) {
  platform::DialogProcedure procedure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once FinishDialog has been carried out, or with no dialog running, events are dropped.
    if (finished_ || !procedure_) return;
    procedure = procedure_;
  }
  // Called on a copy and without the lock, because the procedure calls back into operations that
  // take mutex_.
  procedure(Handle(), event, p1, p2);
}

int ScriptedDialogHost::RunModal(const platform::DialogTemplate& templ,
                                 platform::DialogProcedure procedure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the dialog's own state starts afresh; log, boxes, triggers, unused answers and actions
    // already posted are kept. The template sets text and visibility, and each control starts
    // enabled.
    controls_.clear();
    for (int i = 0; i < templ.control_count; ++i) {
      const platform::DialogControl& c = templ.controls[i];
      ControlState state;
      state.text = Text(c.text);
      state.visible = c.visible;
      controls_[c.id] = state;
    }
    caption_ = Text(templ.title);
    procedure_ = procedure;
    dialog_thread_ = std::this_thread::get_id();
    running_ = true;
    finished_ = false;
    result_ = 0;
    timer_armed_ = false;
    log_.push_back(std::string("RunModal ") + Text(templ.resource_name));
  }
  // Opened before Init is delivered, since the procedure may start a worker there that calls the
  // host at once.
  calls_.Open();
  Deliver(platform::DialogEvent::Init, 0, 0);
  RunTriggers();

  const auto deadline = Clock::now() + std::chrono::milliseconds(run_limit_ms_);
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) break;
    if (calls_waiting_) {
      // Cleared before the queue is run: a call that arrives meanwhile sets the flag again and
      // gets another turn, whereas clearing it afterwards could lose that call.
      calls_waiting_ = false;
      lock.unlock();
      calls_.RunPending();
      continue;
    }
    if (!posted_.empty()) {
      // One action per turn, so that workers' calls and the end of the dialog are looked at
      // between two actions.
      Task task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
      RunTriggers();
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      result_ = kTimedOut;
      log_.push_back("RunModal timed out");
      break;
    }
    if (timer_armed_ && now >= next_tick_) {
      // Counted from now rather than from the missed due time, so late ticks are not made up: with
      // a period of 10 ms, a tick due at 100 but handled at 135 puts the next at 145. It is set
      // before delivery so that an ArmTimer in the handler has the last word.
      next_tick_ = now + std::chrono::milliseconds(TickPeriodMs());
      const uint32_t id = static_cast<uint32_t>(timer_id_);
      lock.unlock();
      Deliver(platform::DialogEvent::Timer, id, 0);
      RunTriggers();
      continue;
    }
    // The lock has been held since the checks above, and posted_, calls_waiting_ and finished_
    // change only under it, so no wake-up is lost between check and wait.
    changed_.wait_until(lock, timer_armed_ ? std::min(deadline, next_tick_) : deadline);
  }

  // Closed while running_ is still true, so a worker calling at this moment meets the closed queue
  // instead of carrying out the operation on its own thread.
  calls_.Close();
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    timer_armed_ = false;
    // Actions not yet handled were meant for this dialog and must not reach the next one.
    posted_.clear();
    procedure_ = nullptr;
    result = result_;
    log_.push_back("RunModal ended " + std::to_string(result));
  }
  changed_.notify_all();
  return result;
}

// ---- Operations -----------------------------------------------------------------------

int ScriptedDialogHost::Take(const HostCall& call) {
  if (call.name == "ShowMessageBox") return AnswerBox(call);
  if (call.name == "Beep") {
    CallerInside inside(*this);
    Record("Beep " + std::to_string(static_cast<uint32_t>(call.value)));
    return 0;
  }
  // A call dropped because the dialog ended first leaves the list without a selection.
  int answer = -1;
  OnDialogThread([this, &call, &answer] { answer = Apply(call); });
  return answer;
}

int ScriptedDialogHost::Apply(const HostCall& call) {
  const std::string& op = call.name;
  const std::string id = std::to_string(call.id);
  const std::string value = std::to_string(call.value);
  std::string entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the operations on a control make an entry for it.
    auto control = [this, &call]() -> ControlState& { return controls_[call.id]; };
    // Returns before anything is recorded, so queries leave no entry in the log.
    if (op == "ListSelection") return control().selection;
    if (op == "SetCaption") {
      caption_ = call.text;
      entry = "SetCaption " + call.text;
    } else if (op == "SetControlText") {
      control().text = call.text;
      entry = "SetControlText " + id + " " + call.text;
    } else if (op == "EnableControl") {
      control().enabled = call.value != 0;
      entry = (call.value != 0 ? "Enable " : "Disable ") + id;
    } else if (op == "ShowControl") {
      control().visible = call.value != 0;
      entry = (call.value != 0 ? "Show " : "Hide ") + id;
    } else if (op == "AppendListEntry") {
      control().entries.push_back(call.text);
      entry = "AppendListEntry " + id + " " + call.text;
    } else if (op == "SetListSelection") {
      // An index outside the list clears the selection, but the log keeps the number asked for:
      // with two entries, index 2 gives selection -1 and an entry ending in 2.
      const bool listed =
          call.value >= 0 && call.value < static_cast<int>(control().entries.size());
      control().selection = listed ? call.value : -1;
      entry = "SetListSelection " + id + " " + value;
    } else if (op == "SetProgressRange") {
      control().range_low = call.value;
      control().range_high = call.high;
      entry = "SetProgressRange " + id + " " + value + " " + std::to_string(call.high);
    } else if (op == "SetProgressPosition") {
      control().position = call.value;
      entry = "SetProgressPosition " + id + " " + value;
    } else if (op == "ArmTimer") {
      const uint32_t period_ms = static_cast<uint32_t>(call.value);
      timer_armed_ = true;
      timer_id_ = call.id;
      // Must be stored before TickPeriodMs is called, which returns it when the tick period is set
      // to 0. With the default of 1, a timer asked for 1000 ms first ticks after 1 ms, while the
      // log says 1000.
      timer_period_ms_ = period_ms;
      next_tick_ = Clock::now() + std::chrono::milliseconds(TickPeriodMs());
      entry = "ArmTimer " + id + " " + std::to_string(period_ms);
    } else if (op == "StopTimer") {
      timer_armed_ = false;
      entry = "StopTimer " + id;
    } else if (op == "FinishDialog") {
      // The first result stands; a later call, or one without a dialog, is only logged. The loop
      // ends at its next turn, after the current handler has returned.
      if (running_ && !finished_) {
        finished_ = true;
        result_ = call.value;
      }
      entry = "FinishDialog " + value;
    } else if (op == "SendCommandAndWait") {
      entry = "SendCommand " + id + " " + value;
    }
  }
  // Record takes mutex_ itself, so it comes after the block above. It precedes the delivery below,
  // so a sent command stands in the log ahead of what it causes.
  Record(entry);
  if (op == "SendCommandAndWait") {
    Deliver(platform::DialogEvent::Command, static_cast<uint32_t>(call.id),
            static_cast<uint32_t>(call.value));
  }
  return 0;
}

// A box with no owner runs its own modal loop on the calling thread; the dialog behind it
// keeps handling messages. So it is answered here, on whichever thread asked.
int ScriptedDialogHost::AnswerBox(const HostCall& call) {
  CallerInside inside(*this);
  const uint32_t style = static_cast<uint32_t>(call.value);
  int answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Script and box list change under one lock, so boxes asked for by two threads at once each
    // take a different answer and are listed in the order they took them.
    if (answers_.empty()) {
      answer = DefaultAnswer(style);
    } else {
      answer = answers_.front();
      answers_.pop_front();
    }
    boxes_.push_back({call.text, call.caption, style, answer});
  }
  Record("Box " + call.caption + " | " + call.text + " -> " + std::to_string(answer));
  return answer;
}

}  // namespace test_support
