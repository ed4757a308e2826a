// The terminal dialog host. One thread, the dialog's, owns the screen, the keys and the
// dialog's state; it waits in poll() on the keys, the interrupt pipe and a wake-up pipe,
// never longer than until the next timer is due and never longer than kMaxWaitMs. Worker
// threads queue their calls and wait until the dialog's thread has carried them out; when
// the dialog ends, waiting calls are dropped so that no worker waits for ever.
#include "platform/terminal/terminal_dialog_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/flash_safety.h"
#include "platform/posix/interrupt_pipe.h"
#include "platform/terminal/terminal_screen.h"
#include "platform/terminal/terminal_text.h"

namespace platform {
namespace {

constexpr int kMaxWaitMs = 100;
constexpr int kRedrawIntervalMs = 100;
constexpr const char* kStopRefused =
    "Ctrl-Z refused: the drive must not be left now. Wait until the flash is over.";

// The rows `lines` take on a terminal of `columns`, each line wrapped at its width.
int RowsOf(const std::vector<std::string>& lines, int columns) {
  int rows = 0;
  for (const std::string& line : lines) {
    const int width = DisplayWidth(line);
    rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  return rows;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct Timer {
  uint32_t period_ms;
  uint64_t due_ms;
};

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
  ScreenControl* Live(DialogHandle dialog, int id) {
    return running_ && dialog == Handle() ? dialog_.Find(id) : nullptr;
  }
  bool CancelEnabled() {
    ScreenControl* cancel = dialog_.Find(IDCANCEL);
    return cancel != nullptr && cancel->enabled;
  }
  bool OnDialogThread(const std::function<void()>& work);
  // What a prompt shows when the program's end answers it: the answer taken (none for a
  // box with only OK), the signal and what it means now.
  std::string EndingAnswerText(int answer) const;
  bool Deliver(DialogEvent event, uint32_t param1, uint32_t param2);

  // One pass of the dialog's thread: waits (bounded) for keys, posted calls and timers,
  // carries out posted calls and due timers, and returns the keys read.
  std::string PumpOnce(bool fire_timers);
  void HandleDialogKeys(const std::string& keys);
  void HandleInterrupts();
  void NoteInterrupts(const Interrupts& taken);
  void Stop();
  void Resume();
  std::string Text(const char* cp932) const;
  std::string Drawable(const std::string& utf8) const;

  void MarkDirty() { dirty_ = true; }
  void Redraw(bool force);
  void Write(const std::string& text);
  winsize WindowSize();
  int Columns() { return WindowSize().ws_col; }
  bool DrawsInPlace() const { return output_is_terminal_ && cursor_motion_; }
  void EnterKeyMode();
  void ApplyKeyMode();
  void LeaveKeyMode();

  TerminalOptions options_;
  std::thread::id dialog_thread_;
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  bool cursor_motion_ = false;  // the terminal can move the cursor up (not TERM=dumb)
  int wake_read_ = -1, wake_write_ = -1;
  int interrupt_fd_ = -1;
  bool key_mode_ = false;
  bool key_mode_before_stop_ = false;
  struct termios saved_termios_ {};
  bool draws_japanese_ = true;

  // Dialog's thread only.
  ScreenModel dialog_;
  bool running_ = false;
  bool finished_ = false;
  int result_ = 0;
  DialogProcedure procedure_ = nullptr;
  std::map<int, Timer> timers_;
  bool input_closed_ = false;
  bool close_sent_after_eof_ = false;
  int interrupts_ = 0;  // taken from the pipe, not yet acted on
  // The signal that asked the program to end (SIGHUP, SIGTERM, SIGQUIT), 0 for none. It
  // stays until the end: the close command goes as soon as Cancel is enabled.
  int termination_ = 0;
  bool termination_sent_ = false;
  bool dirty_ = false;
  int prompt_depth_ = 0;  // a box is on the screen below the dialog: do not draw over it
  uint64_t last_draw_ms_ = 0;
  int drawn_rows_ = 0;
  std::vector<std::string> drawn_lines_;    // what was last drawn in place
  std::vector<std::string> printed_lines_;  // what appended lines last gave
  bool resumed_ = false;  // continued after a stop: a prompt shows its buttons again
  // The dialog grew taller than the window: appended lines until the window changes, so
  // that a line coming and going does not draw the whole dialog anew each time.
  bool too_low_ = false;

  // Open while a dialog runs.
  CallQueue calls_;
};

TerminalDialogHost::TerminalDialogHost(const TerminalOptions& options)
    : options_(options), dialog_thread_(std::this_thread::get_id()), calls_([this] {
        // The dialog's thread carries the call out at its next pass (at most kMaxWaitMs
        // away unless it is showing a prompt, which runs the passes itself).
        const char byte = 'c';
        [[maybe_unused]] ssize_t ignored = write(wake_write_, &byte, 1);
      }) {
  input_is_terminal_ = isatty(options_.input_fd) == 1;
  output_is_terminal_ = isatty(options_.output_fd) == 1;
  // Without a terminal type (or a dumb one) nothing says the cursor can move: the screen
  // is then given appended lines, as a log is.
  const char* term = std::getenv("TERM");
  cursor_motion_ = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  draws_japanese_ = options_.script == TerminalScript::Unicode ||
                    (options_.script == TerminalScript::AsTheEnvironmentSays &&
                     DrawsJapanese(LocaleCodeset(), term != nullptr ? term : ""));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  interrupt_fd_ = OpenInterruptPipe();
  if (interrupt_fd_ >= 0) CatchStops();
}

TerminalDialogHost::~TerminalDialogHost() {
  calls_.Close();
  LeaveKeyMode();
  if (interrupt_fd_ >= 0) {
    ReleaseStops();
    CloseInterruptPipe();
  }
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void TerminalDialogHost::EnterKeyMode() {
  if (!input_is_terminal_ || key_mode_) return;
  if (tcgetattr(options_.input_fd, &saved_termios_) != 0) return;
  key_mode_ = true;
  ApplyKeyMode();
}

void TerminalDialogHost::ApplyKeyMode() {
  struct termios keys = saved_termios_;
  // Single keys without echo; ISIG stays on, so Ctrl-C still raises SIGINT and Ctrl-Z
  // SIGTSTP. Without flow control Ctrl-S is a key like others, not a stop of the output
  // that would hold every write of the dialog's thread.
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(options_.input_fd, TCSANOW, &keys) != 0) key_mode_ = false;
}

void TerminalDialogHost::LeaveKeyMode() {
  if (!key_mode_) return;
  tcsetattr(options_.input_fd, TCSANOW, &saved_termios_);
  key_mode_ = false;
}

std::string TerminalDialogHost::EndingAnswerText(int answer) const {
  const char* taken = answer == IDNO       ? "taken as No"
                      : answer == IDCANCEL ? "taken as Cancel"
                                           : "not answered";
  return std::string("(") + taken + ": " + SignalName(termination_) + " received; " +
         EndingWords(CurrentFlashPhase()) + ")";
}

bool TerminalDialogHost::OnDialogThread(const std::function<void()>& work) {
  if (std::this_thread::get_id() == dialog_thread_) {
    work();
    return true;
  }
  return calls_.Call(work);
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
      timeout =
          static_cast<int>(std::min<int64_t>(timeout, timer.due_ms > now ? timer.due_ms - now : 0));
    }
  }
  if (dirty_) timeout = std::min(timeout, kRedrawIntervalMs);
  pollfd fds[3] = {
      {wake_read_, POLLIN, 0}, {interrupt_fd_, POLLIN, 0}, {options_.input_fd, POLLIN, 0}};
  const int count = input_closed_ ? 2 : 3;
  std::string keys;
  if (poll(fds, count, timeout) > 0) {
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      NoteInterrupts(TakeInterrupts());
    }
    if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[64];
      const ssize_t got = read(options_.input_fd, buffer, sizeof buffer);
      if (got > 0) {
        keys = WithoutKeySequences(std::string(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        input_closed_ = true;
      }
    }
  }
  calls_.RunPending();
  if (dialog_.note == kStopRefused && !FlashHoldActive()) {
    dialog_.note.clear();  // the flash is over: the process may be stopped again
    MarkDirty();
  }
  if (options_.status_line != nullptr) {
    std::string status = Drawable(options_.status_line());
    if (status != dialog_.status) {
      dialog_.status = std::move(status);
      MarkDirty();
    }
  }
  if (options_.kept_lines != nullptr) {
    std::vector<std::string> kept = options_.kept_lines();
    for (std::string& line : kept) line = Drawable(line);
    if (kept != dialog_.kept) {
      dialog_.kept = std::move(kept);
      MarkDirty();
    }
  }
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
  if (termination_ != 0 && !termination_sent_) {
    // The program was asked to end: it does, by the dialog's close command, once that may
    // be given, so that a flash runs to its end (and leaves the download mode) first.
    if (CancelEnabled()) {
      termination_sent_ = true;
      dialog_.note.clear();
      Deliver(DialogEvent::Command, IDCANCEL, 0);
      return;
    }
    const std::string note = EndingNote(termination_, CurrentFlashPhase());
    if (dialog_.note != note) {
      dialog_.note = note;
      MarkDirty();
    }
  }
  if (interrupts_ == 0) return;
  interrupts_ = 0;
  if (CancelEnabled()) {
    dialog_.note.clear();
    Deliver(DialogEvent::Command, IDCANCEL, 0);
  } else {
    dialog_.note = "Ctrl-C refused: the drive must not be left now. Wait until Cancel is offered.";
  }
  MarkDirty();
}

void TerminalDialogHost::NoteInterrupts(const Interrupts& taken) {
  interrupts_ += taken.interrupts;
  if (taken.termination != 0) {
    termination_ = taken.termination;
    NoteProgramEndRequested();
  }
  if (taken.resized) too_low_ = false;
  if (taken.resized && drawn_rows_ > 0 && DrawsInPlace()) {
    // The terminal has rewrapped what was drawn to its new width: count the rows again at
    // that width, and draw anew.
    drawn_rows_ = RowsOf(drawn_lines_, Columns());
    MarkDirty();
    last_draw_ms_ = 0;
  }
  if (taken.stops > 0) Stop();
  if (taken.continued) Resume();
}

void TerminalDialogHost::Stop() {
  if (FlashHoldActive()) {
    // Stopped now, the drive would wait in the middle of its sequence for as long as the
    // process stays stopped.
    dialog_.note = kStopRefused;
    MarkDirty();
    return;
  }
  key_mode_before_stop_ = key_mode_;
  LeaveKeyMode();
  StopAsAsked();
  // Back: continued (the continue is in the pipe by now), or never stopped at all, as in a
  // process group that no shell could take the terminal back for, whose stops the system
  // discards. Either way the keys and the screen are taken again now, once.
  Interrupts after = TakeInterrupts();
  after.stops = 0;  // asked again meanwhile: the next one will tell
  after.continued = true;
  NoteInterrupts(after);
}

void TerminalDialogHost::Resume() {
  // The shell may have set its own modes meanwhile, and written over the screen.
  if (key_mode_) {
    ApplyKeyMode();
  } else if (key_mode_before_stop_) {
    EnterKeyMode();
  }
  key_mode_before_stop_ = false;
  drawn_rows_ = 0;
  printed_lines_.clear();
  resumed_ = true;
  MarkDirty();
  last_draw_ms_ = 0;
}

std::string TerminalDialogHost::Text(const char* cp932) const {
  if (draws_japanese_) return TerminalText(cp932);
  if (options_.ascii_words != nullptr && cp932 != nullptr) {
    const std::string words = options_.ascii_words(cp932);
    if (!words.empty()) return AsciiOnly(TerminalText(words.c_str()));
  }
  return AsciiOnly(TerminalText(cp932));
}

std::string TerminalDialogHost::Drawable(const std::string& utf8) const {
  return draws_japanese_ ? utf8 : AsciiOnly(utf8);
}

void TerminalDialogHost::HandleDialogKeys(const std::string& keys) {
  for (char key : keys) {
    if (!running_ || finished_) return;
    if (key == 0x1b) {
      Deliver(DialogEvent::KeyDown, VK_ESCAPE, 0);
      continue;
    }
    const int list_id = options_.layout.drive_list;
    ScreenControl* list = list_id != 0 ? dialog_.Find(list_id) : nullptr;
    const bool can_pick = list != nullptr && list->visible && list->enabled;
    const int entries = can_pick ? static_cast<int>(list->entries.size()) : 0;
    auto pick = [&](int number) {
      if (number < 1 || number > entries) return;
      list->selection = number - 1;
      MarkDirty();
      Deliver(DialogEvent::Command, static_cast<uint32_t>(list_id), CBN_SELCHANGE);
    };
    if (key == '\n' || key == '\r') {
      if (!dialog_.typed_number.empty()) {
        // A number typed for a list of ten or more: Enter picks it.
        const int number = std::stoi(dialog_.typed_number);
        dialog_.typed_number.clear();
        MarkDirty();
        pick(number);
        continue;
      }
      if (OnlyCloseIsLeft(dialog_)) {
        Deliver(DialogEvent::Command, IDCANCEL, 0);
        continue;
      }
      Deliver(DialogEvent::Command, IDOK, 0);  // Enter: the dialog manager's IDOK
      continue;
    }
    if (key >= '0' && key <= '9') {
      if (entries >= 10) {
        // More entries than digits: the number is typed whole, then Enter.
        if (dialog_.typed_number.size() < 3) dialog_.typed_number += key;
        MarkDirty();
      } else {
        pick(key - '0');
      }
      continue;
    }
    if (!dialog_.typed_number.empty()) {
      dialog_.typed_number.clear();  // any other key gives the number up
      MarkDirty();
    }
    const char lower = static_cast<char>(key | 0x20);
    if (lower == 'q' && OnlyCloseIsLeft(dialog_)) {
      Deliver(DialogEvent::Command, IDCANCEL, 0);
      continue;
    }
    for (const ScreenControl& c : dialog_.controls) {
      if (c.kind == ControlKind::PushButton && KeyOf(options_.layout, c.id) == lower && c.visible &&
          c.enabled) {
        dialog_.note.clear();
        Deliver(DialogEvent::Command, static_cast<uint32_t>(c.id), 0);
        break;
      }
    }
  }
}

int TerminalDialogHost::RunModal(const DialogTemplate& templ, DialogProcedure procedure) {
  if (std::this_thread::get_id() != dialog_thread_ || running_) return -1;
  dialog_ = ScreenModel::FromTemplate(templ, [this](const char* cp932) { return Text(cp932); });
  timers_.clear();
  procedure_ = procedure;
  running_ = true;
  finished_ = false;
  result_ = 0;
  drawn_rows_ = 0;
  too_low_ = false;
  printed_lines_.clear();
  interrupts_ = 0;  // an interrupt before the dialog existed closes nothing of it
  calls_.Open();
  EnterKeyMode();
  Deliver(DialogEvent::Init, 0, 0);
  MarkDirty();
  while (!finished_) {
    const std::string keys = PumpOnce(true);
    if (finished_) break;
    HandleInterrupts();
    HandleDialogKeys(keys);
    if (input_closed_ && !close_sent_after_eof_ && !finished_ && CancelEnabled()) {
      // No more keys will come: the end of input closes the dialog as soon as it may be.
      close_sent_after_eof_ = true;
      Deliver(DialogEvent::Command, IDCANCEL, 0);
    }
  }
  calls_.Close();
  if (options_.kept_lines != nullptr) {
    dialog_.kept = options_.kept_lines();
    for (std::string& line : dialog_.kept) line = Drawable(line);
  }
  dialog_.ended = true;
  MarkDirty();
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
      dialog_.caption = Text(text);
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetControlText(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->text = Text(text);
      MarkDirty();
    }
  });
}

void TerminalDialogHost::EnableControl(DialogHandle dialog, int id, bool enable) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->enabled = enable;
      MarkDirty();
    }
  });
}

void TerminalDialogHost::ShowControl(DialogHandle dialog, int id, bool show) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->visible = show;
      MarkDirty();
    }
  });
}

void TerminalDialogHost::AppendListEntry(DialogHandle dialog, int id, const char* text) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->entries.push_back(Text(text));
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetListSelection(DialogHandle dialog, int id, int index) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->selection = index >= 0 && index < static_cast<int>(c->entries.size()) ? index : -1;
      MarkDirty();
    }
  });
}

int TerminalDialogHost::ListSelection(DialogHandle dialog, int id) {
  int selection = -1;
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) selection = c->selection;
  });
  return selection;
}

void TerminalDialogHost::SetProgressRange(DialogHandle dialog, int id, int low, int high) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
      c->low = low;
      c->high = high;
      c->position = std::clamp(c->position, std::min(low, high), std::max(low, high));
      MarkDirty();
    }
  });
}

void TerminalDialogHost::SetProgressPosition(DialogHandle dialog, int id, int position) {
  OnDialogThread([&] {
    if (ScreenControl* c = Live(dialog, id)) {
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
      Deliver(DialogEvent::Command, static_cast<uint32_t>(id), static_cast<uint32_t>(notification));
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
  const int closing_answer = UnansweredBoxAnswer(style);  // what closing the box gives
  if (type == MB_YESNO) {
    buttons = {{'y', "Yes", IDYES}, {'n', "No", IDNO}};
  } else if (type == MB_OKCANCEL) {
    buttons = {{'o', "OK", IDOK}, {'c', "Cancel", IDCANCEL}};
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
    std::string out = "\n+-- " + Text(caption) + icon + "\n";
    for (const std::string& line : SplitLines(Text(text))) out += "| " + line + "\n";
    const size_t buttons_start = out.size();
    out += "+--";
    for (const Button& b : buttons) out += std::string(" [") + b.key + "] " + b.label;
    if (termination_ != 0) {
      // The program is ending: the box is not put to anyone (see EndingBoxAnswer).
      answer = EndingBoxAnswer(style);
      Write(out + "  " + EndingAnswerText(answer) + "\n\n");
      drawn_rows_ = 0;
      printed_lines_.clear();
      MarkDirty();
      return;
    }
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
    resumed_ = false;
    ++prompt_depth_;
    const bool was_key_mode = key_mode_;
    EnterKeyMode();
    bool answered = false;
    bool ended = false;  // the program's end took the box away: its words say so
    // A box has its own loop, as a message box does; posted calls and the dialog's
    // timers go on meanwhile.
    while (!answered) {
      const std::string keys = PumpOnce(running_);
      if (resumed_) {
        // Continued after a stop: the shell has written below the box; its buttons again.
        resumed_ = false;
        Write("\n" + out.substr(buttons_start));
      }
      if (termination_ != 0) {
        answer = EndingBoxAnswer(style);
        Write(EndingAnswerText(answer));
        ended = true;
        break;
      }
      if (interrupts_ > 0) {
        interrupts_ = 0;  // the interrupt that answers the box is no close command as well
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
    if (!was_key_mode) LeaveKeyMode();
    for (const Button& b : buttons) {
      if (b.answer == answer && !ended) Write(std::string(b.label));
    }
    Write("\n\n");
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

winsize TerminalDialogHost::WindowSize() {
  winsize size{};
  if (ioctl(options_.output_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    size.ws_col = 80;
    size.ws_row = 0;  // unknown: any height
  }
  return size;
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

void TerminalDialogHost::Redraw(bool force) {
  if (!running_ || prompt_depth_ > 0 || (!dirty_ && !force)) return;
  const uint64_t now = NowMs();
  if (!force && now - last_draw_ms_ < static_cast<uint64_t>(kRedrawIntervalMs)) return;
  last_draw_ms_ = now;
  dirty_ = false;
  // The last column is left empty: a line that filled it would leave the cursor waiting
  // there, and terminals differ in where the next line then starts.
  const winsize size = WindowSize();
  const int columns = size.ws_col - 1;
  std::vector<std::string> lines;
  bool in_place = DrawsInPlace() && size.ws_col >= kNarrowestColumns && !too_low_;
  if (in_place) {
    lines = ScreenLines(dialog_, options_.layout, {true, columns});
    // Taller than the window, the dialog could not be reached again to be redrawn.
    too_low_ = size.ws_row != 0 && static_cast<int>(lines.size()) >= size.ws_row;
    in_place = !too_low_;
  }
  if (!in_place) {
    // Appended: only the lines that changed since they were last given.
    if (drawn_rows_ > 0) {
      drawn_rows_ = 0;  // what was drawn in place stays; the lines go on below it
      printed_lines_.clear();
    }
    lines = ScreenLines(dialog_, options_.layout, {false, output_is_terminal_ ? columns : 0});
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < printed_lines_.size() && printed_lines_[i] == lines[i]) continue;
      if (!lines[i].empty()) out += lines[i] + "\n";
    }
    printed_lines_ = lines;
    Write(out);
    return;
  }
  if (drawn_rows_ == 0) printed_lines_.clear();
  std::string out;
  if (drawn_rows_ > 0) out = "\r\x1b[" + std::to_string(drawn_rows_) + "A\x1b[J";
  for (const std::string& line : lines) out += line + "\n";
  Write(out);
  drawn_rows_ = RowsOf(lines, size.ws_col);
  drawn_lines_ = lines;
}

}  // namespace

std::unique_ptr<DialogHost> NewTerminalDialogHost(const TerminalOptions& options) {
  return std::make_unique<TerminalDialogHost>(options);
}

}  // namespace platform
