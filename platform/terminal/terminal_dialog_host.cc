// The terminal dialog host. One thread, the dialog's, owns the screen, the keys and the
// dialog's state; it waits in poll() on the keys and on a wake-up pipe, never longer than
// until the next timer is due and never longer than kMaxWaitMs. Worker threads post their
// calls and wait on a condition variable until the dialog's thread has carried them out;
// when the dialog ends, waiting calls are dropped so that no worker waits for ever.
#include "platform/terminal/terminal_dialog_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_encoding.h"

namespace platform {
namespace {

constexpr int kMaxWaitMs = 100;
constexpr int kRedrawIntervalMs = 100;
constexpr int kBarWidth = 40;

// ---- SIGINT --------------------------------------------------------------------------
// The handler only counts and wakes the dialog's thread through the pipe; everything
// else happens on that thread.
// Lock-free atomics, so the handler may run on any thread and stay async-signal-safe.
std::atomic<int> g_interrupts{0};
std::atomic<int> g_interrupt_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) {
  g_interrupts.fetch_add(1);
  const int fd = g_interrupt_wake_fd.load();
  if (fd >= 0) {
    const int saved = errno;
    const char byte = 'i';
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
    errno = saved;
  }
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Columns a UTF-8 text takes on a terminal: wide East Asian characters take two.
int DisplayWidth(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    }
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (cp == '\x1b') {  // an SGR sequence takes no room: skip to its final letter
      while (i < text.size() && text[i] != 'm') ++i;
      ++i;
      continue;
    }
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

// The keys typed, without the sequences that cursor and function keys send (ESC [ ... or
// ESC O x): only a lone ESC is the Escape key, so an arrow key never answers a box.
std::string WithoutKeySequences(const std::string& typed) {
  std::string keys;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == '\x1b' && i + 1 < typed.size() &&
        (typed[i + 1] == '[' || typed[i + 1] == 'O')) {
      size_t j = i + 2;
      if (typed[i + 1] == '[') {
        while (j < typed.size() && !(typed[j] >= 0x40 && typed[j] <= 0x7E)) ++j;
      }
      i = j;  // the final byte goes too
      continue;
    }
    keys += typed[i];
  }
  return keys;
}

std::string Utf8(const char* cp932) {
  std::string text = Cp932ToUtf8(cp932);
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "  ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::StaticText;
  std::string text;  // UTF-8
  bool visible = true;
  bool enabled = true;
  std::vector<std::string> entries;
  int selection = -1;
  int low = 0, high = 100, position = 0;
};

struct Dialog {
  std::string caption;
  std::vector<Control> controls;
  Control* Find(int id) {
    for (auto& c : controls) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
};

struct Timer {
  uint32_t period_ms;
  uint64_t due_ms;
};

struct PendingCall {
  enum State { Waiting, Running, Done, Dropped } state = Waiting;
  std::function<void()> work;
};

// Control ids the screen names. They are the main dialog's; another dialog would show its
// buttons all the same, without keys.
constexpr int kIdOk = IDOK;
constexpr int kIdCancel = IDCANCEL;
constexpr int kIdFlash = 1011;
constexpr int kIdDriveLabel = 1001, kIdCurrentLabel = 1002, kIdUpdateLabel = 1003;
constexpr int kIdStatusLabel = 1005, kIdCurrentVersion = 1006, kIdStatus = 1007;
constexpr int kIdUpdateVersion = 1008, kIdDriveList = 1009, kIdProgress = 1010;
constexpr int kIdCounter = 1012;

char KeyOf(int id) {
  switch (id) {
    case kIdFlash: return 'f';
    case kIdCancel: return 'c';
    case kIdOk: return 'o';
    default: return 0;
  }
}

class TerminalDialogHost final : public DialogHost {
 public:
  explicit TerminalDialogHost(const TerminalOptions& options);
  ~TerminalDialogHost() override;

  int RunModal(const DialogTemplate& templ, DialogProcedure procedure) override;
  void SetCaption(DialogHandle dialog, const char* text) override;
  void SetControlText(DialogHandle dialog, int id, const char* text) override;
  void EnableControl(DialogHandle dialog, int id, bool enable) override;
  void ShowControl(DialogHandle dialog, int id, bool show) override;
  void AppendListEntry(DialogHandle dialog, int id, const char* text) override;
  void SetListSelection(DialogHandle dialog, int id, int index) override;
  int ListSelection(DialogHandle dialog, int id) override;
  void SetProgressRange(DialogHandle dialog, int id, int low, int high) override;
  void SetProgressPosition(DialogHandle dialog, int id, int position) override;
  void ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) override;
  void StopTimer(DialogHandle dialog, int id) override;
  void FinishDialog(DialogHandle dialog, int result) override;
  void SendCommandAndWait(DialogHandle dialog, int id, int notification) override;
  int ShowMessageBox(const char* text, const char* caption, uint32_t style) override;
  void Beep(uint32_t type) override;

 private:
  DialogHandle Handle() { return reinterpret_cast<DialogHandle>(&dialog_); }
  Control* Live(DialogHandle dialog, int id) {
    return running_ && dialog == Handle() ? dialog_.Find(id) : nullptr;
  }
  bool OnDialogThread(const std::function<void()>& work);
  void DropPendingCalls();
  void RunPendingCalls();
  bool Deliver(DialogEvent event, uint32_t param1, uint32_t param2);

  // One pass of the dialog's thread: waits (bounded) for keys, posted calls and timers,
  // carries out posted calls and due timers, and returns the keys read.
  std::string PumpOnce(bool fire_timers);
  void HandleDialogKeys(const std::string& keys);
  void HandleInterrupts();

  void MarkDirty() { dirty_ = true; }
  void Redraw(bool force);
  std::vector<std::string> ScreenLines();
  void Write(const std::string& text);
  int Columns();
  void EnterKeyMode();
  void LeaveKeyMode();

  TerminalOptions options_;
  std::thread::id dialog_thread_;
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  int wake_read_ = -1, wake_write_ = -1;
  struct sigaction previous_interrupt_ {};
  bool key_mode_ = false;
  struct termios saved_termios_ {};

  // Dialog's thread only.
  Dialog dialog_;
  bool running_ = false;
  bool finished_ = false;
  int result_ = 0;
  DialogProcedure procedure_ = nullptr;
  std::map<int, Timer> timers_;
  bool input_closed_ = false;
  bool close_sent_after_eof_ = false;
  int interrupts_seen_ = 0;
  std::string note_;
  bool dirty_ = false;
  int prompt_depth_ = 0;  // a box is on the screen below the dialog: do not draw over it
  uint64_t last_draw_ms_ = 0;
  int drawn_rows_ = 0;
  std::vector<std::string> printed_lines_;  // what a non-terminal output was last given

  std::mutex mutex_;
  std::condition_variable changed_;
  bool accepting_ = false;
  std::deque<std::shared_ptr<PendingCall>> queue_;
};

TerminalDialogHost::TerminalDialogHost(const TerminalOptions& options)
    : options_(options), dialog_thread_(std::this_thread::get_id()) {
  input_is_terminal_ = isatty(options_.input_fd) == 1;
  output_is_terminal_ = isatty(options_.output_fd) == 1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  g_interrupt_wake_fd.store(wake_write_);
  interrupts_seen_ = g_interrupts.load();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_interrupt_);
}

TerminalDialogHost::~TerminalDialogHost() {
  DropPendingCalls();
  LeaveKeyMode();
  sigaction(SIGINT, &previous_interrupt_, nullptr);
  g_interrupt_wake_fd.store(-1);
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void TerminalDialogHost::EnterKeyMode() {
  if (!input_is_terminal_ || key_mode_) return;
  if (tcgetattr(options_.input_fd, &saved_termios_) != 0) return;
  struct termios keys = saved_termios_;
  // Single keys without echo; ISIG stays on, so Ctrl-C still raises SIGINT.
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(options_.input_fd, TCSANOW, &keys) == 0) key_mode_ = true;
}

void TerminalDialogHost::LeaveKeyMode() {
  if (!key_mode_) return;
  tcsetattr(options_.input_fd, TCSANOW, &saved_termios_);
  key_mode_ = false;
}

bool TerminalDialogHost::OnDialogThread(const std::function<void()>& work) {
  if (std::this_thread::get_id() == dialog_thread_) {
    work();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  call->work = work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return false;
    queue_.push_back(call);
  }
  const char byte = 'c';
  [[maybe_unused]] ssize_t ignored = write(wake_write_, &byte, 1);
  // The dialog's thread carries the call out at its next pass (at most kMaxWaitMs away
  // unless it is showing a prompt); the wait ends at the latest when the dialog ends.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return call->state == PendingCall::Done || call->state == PendingCall::Dropped;
  });
  return call->state == PendingCall::Done;
}

void TerminalDialogHost::RunPendingCalls() {
  while (true) {
    std::shared_ptr<PendingCall> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      call = queue_.front();
      queue_.pop_front();
      if (call->state != PendingCall::Waiting) continue;
      call->state = PendingCall::Running;
    }
    call->work();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call->state = PendingCall::Done;
    }
    changed_.notify_all();
  }
}

void TerminalDialogHost::DropPendingCalls() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    for (auto& call : queue_) {
      if (call->state == PendingCall::Waiting) call->state = PendingCall::Dropped;
    }
    queue_.clear();
  }
  changed_.notify_all();
}

bool TerminalDialogHost::Deliver(DialogEvent event, uint32_t param1, uint32_t param2) {
  if (!running_ || procedure_ == nullptr) return false;
  return procedure_(Handle(), event, param1, param2);
}

std::string TerminalDialogHost::PumpOnce(bool fire_timers) {
  Redraw(false);
  int timeout = kMaxWaitMs;
  const uint64_t now = NowMs();
  if (fire_timers) {
    for (const auto& [id, timer] : timers_) {
      timeout = static_cast<int>(
          std::min<int64_t>(timeout, timer.due_ms > now ? timer.due_ms - now : 0));
    }
  }
  if (dirty_) timeout = std::min(timeout, kRedrawIntervalMs);
  pollfd fds[2] = {{wake_read_, POLLIN, 0}, {options_.input_fd, POLLIN, 0}};
  const int count = input_closed_ ? 1 : 2;
  std::string keys;
  if (poll(fds, count, timeout) > 0) {
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[64];
      const ssize_t got = read(options_.input_fd, buffer, sizeof buffer);
      if (got > 0) {
        keys = WithoutKeySequences(std::string(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        input_closed_ = true;
      }
    }
  }
  RunPendingCalls();
  if (fire_timers) {
    const uint64_t after = NowMs();
    for (auto it = timers_.begin(); it != timers_.end();) {
      const int id = it->first;
      if (it->second.due_ms <= after) {
        it->second.due_ms = after + it->second.period_ms;
        Deliver(DialogEvent::Timer, static_cast<uint32_t>(id), 0);
        it = timers_.upper_bound(id);  // the tick may have stopped or re-armed timers
      } else {
        ++it;
      }
    }
  }
  return keys;
}

void TerminalDialogHost::HandleInterrupts() {
  const int count = g_interrupts.load();
  if (count == interrupts_seen_) return;
  interrupts_seen_ = count;
  Control* cancel = dialog_.Find(kIdCancel);
  if (cancel != nullptr && cancel->enabled) {
    note_.clear();
    Deliver(DialogEvent::Command, kIdCancel, 0);
  } else {
    note_ = "Ctrl-C refused: the drive must not be left now. Wait until Cancel is offered.";
  }
  MarkDirty();
}

void TerminalDialogHost::HandleDialogKeys(const std::string& keys) {
  for (char key : keys) {
    if (!running_ || finished_) return;
    if (key == 0x1b) {
      Deliver(DialogEvent::KeyDown, VK_ESCAPE, 0);
      continue;
    }
    if (key == '\n' || key == '\r') {
      Deliver(DialogEvent::Command, kIdOk, 0);  // Enter: the dialog manager's IDOK
      continue;
    }
    if (key >= '1' && key <= '9') {
      Control* list = dialog_.Find(kIdDriveList);
      const int index = key - '1';
      if (list != nullptr && list->visible && list->enabled &&
          index < static_cast<int>(list->entries.size())) {
        list->selection = index;
        MarkDirty();
        Deliver(DialogEvent::Command, kIdDriveList, CBN_SELCHANGE);
      }
      continue;
    }
    const char lower = static_cast<char>(key | 0x20);
    for (const Control& c : dialog_.controls) {
      if (c.kind == ControlKind::PushButton && KeyOf(c.id) == lower && c.visible && c.enabled) {
        note_.clear();
        Deliver(DialogEvent::Command, static_cast<uint32_t>(c.id), 0);
        break;
      }
    }
  }
}

int TerminalDialogHost::RunModal(const DialogTemplate& templ, DialogProcedure procedure) {
  if (std::this_thread::get_id() != dialog_thread_ || running_) return -1;
  dialog_ = Dialog{};
  dialog_.caption = Utf8(templ.title);
  for (int i = 0; i < templ.control_count; ++i) {
    const DialogControl& source = templ.controls[i];
    Control c;
    c.id = source.id;
    c.kind = source.kind;
    c.text = Utf8(source.text);
    c.visible = source.visible;
    dialog_.controls.push_back(c);
  }
  timers_.clear();
  procedure_ = procedure;
  running_ = true;
  finished_ = false;
  result_ = 0;
  note_.clear();
  drawn_rows_ = 0;
  printed_lines_.clear();
  interrupts_seen_ = g_interrupts.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
  }
  EnterKeyMode();
  Deliver(DialogEvent::Init, 0, 0);
  MarkDirty();
  while (!finished_) {
    const std::string keys = PumpOnce(true);
    if (finished_) break;
    HandleInterrupts();
    HandleDialogKeys(keys);
    Control* cancel = dialog_.Find(kIdCancel);
    if (input_closed_ && !close_sent_after_eof_ && !finished_ && cancel && cancel->enabled) {
      // No more keys will come: the end of input closes the dialog as soon as it may be.
      close_sent_after_eof_ = true;
      Deliver(DialogEvent::Command, kIdCancel, 0);
    }
  }
  DropPendingCalls();
  Redraw(true);
  LeaveKeyMode();
  running_ = false;
  procedure_ = nullptr;
  timers_.clear();
  return result_;
}

void TerminalDialogHost::SetCaption(DialogHandle dialog, const char* text) {
  OnDialogThread([&] {
    if (running_ && dialog == Handle()) {
      dialog_.caption = Utf8(text);
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetControlText(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->text = Utf8(text);
      MarkDirty();
    }
  });
}

void TerminalDialogHost::EnableControl(DialogHandle dialog, int id, bool enable) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->enabled = enable;
      MarkDirty();
    }
  });
}

void TerminalDialogHost::ShowControl(DialogHandle dialog, int id, bool show) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->visible = show;
      MarkDirty();
    }
  });
}

void TerminalDialogHost::AppendListEntry(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->entries.push_back(Utf8(text));
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetListSelection(DialogHandle dialog, int id, int index) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->selection = index >= 0 && index < static_cast<int>(c->entries.size()) ? index : -1;
      MarkDirty();
    }
  });
}

int TerminalDialogHost::ListSelection(DialogHandle dialog, int id) {
  int selection = -1;
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) selection = c->selection;
  });
  return selection;
}

void TerminalDialogHost::SetProgressRange(DialogHandle dialog, int id, int low, int high) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->low = low;
      c->high = high;
      c->position = std::clamp(c->position, std::min(low, high), std::max(low, high));
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetProgressPosition(DialogHandle dialog, int id, int position) {
  OnDialogThread([&] {
    if (Control* c = Live(dialog, id)) {
      c->position = std::clamp(position, std::min(c->low, c->high), std::max(c->low, c->high));
      MarkDirty();
    }
  });
}

void TerminalDialogHost::ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) {
  OnDialogThread([&] {
    if (running_ && dialog == Handle()) timers_[id] = Timer{period_ms, NowMs() + period_ms};
  });
}

void TerminalDialogHost::StopTimer(DialogHandle dialog, int id) {
  OnDialogThread([&] {
    if (running_ && dialog == Handle()) timers_.erase(id);
  });
}

void TerminalDialogHost::FinishDialog(DialogHandle dialog, int result) {
  OnDialogThread([&] {
    if (running_ && dialog == Handle() && !finished_) {
      finished_ = true;
      result_ = result;
    }
  });
}

void TerminalDialogHost::SendCommandAndWait(DialogHandle dialog, int id, int notification) {
  OnDialogThread([&] {
    if (running_ && dialog == Handle()) {
      Deliver(DialogEvent::Command, static_cast<uint32_t>(id),
              static_cast<uint32_t>(notification));
    }
  });
}

int TerminalDialogHost::ShowMessageBox(const char* text, const char* caption, uint32_t style) {
  const uint32_t type = style & MB_TYPEMASK;
  struct Button {
    char key;
    const char* label;
    int answer;
  };
  std::vector<Button> buttons;
  int closing_answer = IDOK;  // what closing the box gives
  if (type == MB_YESNO) {
    buttons = {{'y', "Yes", IDYES}, {'n', "No", IDNO}};
    closing_answer = IDNO;
  } else if (type == MB_OKCANCEL) {
    buttons = {{'o', "OK", IDOK}, {'c', "Cancel", IDCANCEL}};
    closing_answer = IDCANCEL;
  } else {
    buttons = {{'o', "OK", IDOK}};
  }
  int answer = closing_answer;
  OnDialogThread([&] {
    Redraw(true);
    const char* icon = "";
    switch (style & MB_ICONMASK) {
      case MB_ICONERROR: icon = " (error)"; break;
      case MB_ICONQUESTION: icon = " (question)"; break;
      case MB_ICONWARNING: icon = " (warning)"; break;
      case MB_ICONINFORMATION: icon = " (information)"; break;
    }
    std::string out = "\n+-- " + Utf8(caption) + icon + "\n";
    for (const std::string& line : SplitLines(Utf8(text))) out += "| " + line + "\n";
    out += "+--";
    for (const Button& b : buttons) out += std::string(" [") + b.key + "] " + b.label;
    const bool can_answer = input_is_terminal_ && !input_closed_;
    if (!can_answer) {
      // Nobody can answer: the box takes the answer that closing it would give.
      for (const Button& b : buttons) {
        if (b.answer == closing_answer) out += std::string("  -> ") + b.label;
      }
      out += "  (input is not a terminal)\n\n";
      Write(out);
      answer = closing_answer;
      drawn_rows_ = 0;
      printed_lines_.clear();
      MarkDirty();
      return;
    }
    out += " > ";
    Write(out);
    ++prompt_depth_;
    const bool was_key_mode = key_mode_;
    EnterKeyMode();
    int seen = g_interrupts.load();
    bool answered = false;
    // A box has its own loop, as a message box does; posted calls and the dialog's
    // timers go on meanwhile.
    while (!answered) {
      const std::string keys = PumpOnce(running_);
      if (g_interrupts.load() != seen) {
        seen = g_interrupts.load();
        if (buttons.size() > 1) {
          answer = closing_answer;  // No or Cancel: the answer that changes nothing
          answered = true;
          break;
        }
        // A box with only OK has no answer that stands for "stop": its OK may start a
        // restart. An interrupt does not press it.
        Write("\n(Ctrl-C does not answer this box: press o or Enter) > ");
      }
      for (char key : keys) {
        const char lower = static_cast<char>(key | 0x20);
        if (key == '\n' || key == '\r') {
          answer = buttons.front().answer;  // the default button
          answered = true;
        } else if (key == 0x1b && type != MB_YESNO) {
          answer = closing_answer;  // Escape closes any box that has a way to close
          answered = true;
        } else {
          for (const Button& b : buttons) {
            if (b.key == lower) {
              answer = b.answer;
              answered = true;
            }
          }
        }
        if (answered) break;
      }
      if (input_closed_ && !answered) {
        answer = closing_answer;
        answered = true;
      }
    }
    --prompt_depth_;
    // The interrupt that answered the box is not also a close command for the dialog.
    interrupts_seen_ = g_interrupts.load();
    if (!was_key_mode) LeaveKeyMode();
    for (const Button& b : buttons) {
      if (b.answer == answer) Write(std::string(b.label) + "\n\n");
    }
    // The box stays on the screen above; the dialog is drawn again below it.
    drawn_rows_ = 0;
    printed_lines_.clear();
    MarkDirty();
  });
  return answer;
}

void TerminalDialogHost::Beep(uint32_t) {
  OnDialogThread([&] { Write("\a"); });
}

// ---- Drawing -------------------------------------------------------------------------

int TerminalDialogHost::Columns() {
  winsize size{};
  if (ioctl(options_.output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void TerminalDialogHost::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(options_.output_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed screen: nothing more can be shown
    done += static_cast<size_t>(n);
  }
}

std::vector<std::string> TerminalDialogHost::ScreenLines() {
  std::vector<std::string> lines;
  auto text_of = [&](int id) -> std::string {
    Control* c = dialog_.Find(id);
    return c && c->visible ? c->text : std::string();
  };
  const std::string dim = output_is_terminal_ ? "\x1b[2m" : "";
  const std::string plain = output_is_terminal_ ? "\x1b[0m" : "";
  lines.push_back("== " + dialog_.caption + " ==");

  Control* list = dialog_.Find(kIdDriveList);
  std::string drive_line = text_of(kIdDriveLabel);
  if (list != nullptr && list->visible) {
    if (list->entries.empty()) {
      lines.push_back(drive_line + " -");
    } else {
      for (size_t i = 0; i < list->entries.size(); ++i) {
        const bool selected = static_cast<int>(i) == list->selection;
        std::string entry = std::string(selected ? " > " : "   ") + std::to_string(i + 1) +
                            ") " + list->entries[i];
        lines.push_back((i == 0 ? drive_line : std::string(DisplayWidth(drive_line), ' ')) +
                        entry);
      }
    }
  }
  lines.push_back(text_of(kIdCurrentLabel) + " " + text_of(kIdCurrentVersion) + "    " +
                  text_of(kIdUpdateLabel) + " " + text_of(kIdUpdateVersion));
  const std::vector<std::string> status = SplitLines(text_of(kIdStatus));
  for (size_t i = 0; i < status.size(); ++i) {
    const std::string label = text_of(kIdStatusLabel);
    lines.push_back((i == 0 ? label : std::string(DisplayWidth(label), ' ')) + " " + status[i]);
  }
  if (Control* bar = dialog_.Find(kIdProgress); bar != nullptr && bar->visible) {
    const int span = bar->high - bar->low;
    int percent = span > 0 ? (bar->position - bar->low) * 100 / span : 0;
    // A log is given whole tens only, so that it gets a line per tenth of the way.
    if (!output_is_terminal_) percent -= percent % 10;
    const int filled = percent * kBarWidth / 100;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    lines.push_back("[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
                    number + "   " + text_of(kIdCounter));
  }
  std::string buttons;
  for (const Control& c : dialog_.controls) {
    if (c.kind != ControlKind::PushButton || !c.visible) continue;
    if (!buttons.empty()) buttons += "   ";
    const char key = KeyOf(c.id);
    if (c.enabled && key != 0) {
      buttons += std::string("[") + key + "] " + c.text;
    } else {
      buttons += dim + "(" + c.text + ")" + plain;
    }
  }
  Control* drives = dialog_.Find(kIdDriveList);
  if (drives && drives->visible && drives->enabled && drives->entries.size() > 1) {
    buttons += std::string(buttons.empty() ? "" : "   ") + "[1-" +
               std::to_string(std::min<size_t>(drives->entries.size(), 9)) + "] drive";
  }
  lines.push_back(buttons);
  if (!note_.empty()) lines.push_back(note_);
  return lines;
}

void TerminalDialogHost::Redraw(bool force) {
  if (!running_ || prompt_depth_ > 0 || (!dirty_ && !force)) return;
  const uint64_t now = NowMs();
  if (!force && now - last_draw_ms_ < static_cast<uint64_t>(kRedrawIntervalMs)) return;
  last_draw_ms_ = now;
  dirty_ = false;
  const std::vector<std::string> lines = ScreenLines();
  if (!output_is_terminal_) {
    // A log: only the lines that changed since they were last printed.
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < printed_lines_.size() && printed_lines_[i] == lines[i]) continue;
      if (!lines[i].empty()) out += lines[i] + "\n";
    }
    printed_lines_ = lines;
    Write(out);
    return;
  }
  const int columns = Columns();
  std::string out;
  if (drawn_rows_ > 0) out = "\r\x1b[" + std::to_string(drawn_rows_) + "A\x1b[J";
  int rows = 0;
  for (const std::string& line : lines) {
    out += line + "\n";
    const int width = DisplayWidth(line);
    rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  Write(out);
  drawn_rows_ = rows;
}

}  // namespace

std::unique_ptr<DialogHost> NewTerminalDialogHost(const TerminalOptions& options) {
  return std::make_unique<TerminalDialogHost>(options);
}

}  // namespace platform
