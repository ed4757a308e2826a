// The terminal dialog host in a pseudo-terminal: what a person sees of the dialog, the
// keys, the prompts of the message boxes, Ctrl-C, and calls from worker threads.
#include "platform/terminal/terminal_dialog_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_templates.h"
#include "common/controls.h"
#include "platform/flash_safety.h"
#include "programs/linux/terminal_layout.h"
#include "tests/hosts/virtual_screen.h"
#include "tests/support/dialog_host_contract.h"
#include "tests/support/recording_procedure.h"

namespace {

using platform::DialogEvent;
using platform::DialogHandle;
using test_support::ClearReachedEvents;
using test_support::Reached;
using test_support::RecordingProcedure;
using test_support::SetDialogBehaviour;

// The host as the program makes it, on the given keys and screen.
platform::TerminalOptions Options(int input_fd, int output_fd) {
  platform::TerminalOptions options;
  options.input_fd = input_fd;
  options.output_fd = output_fd;
  options.layout = launcher::MainDialogTerminalLayout();
  options.script = platform::TerminalScript::Unicode;  // whatever the test's own locale
  return options;
}

// A pseudo-terminal whose far side the test reads (and types into) while the host uses
// the near side as its keys and screen.
class Terminal {
 public:
  explicit Terminal(int columns = 100) : columns_(columns) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 40;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (true) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~Terminal() {
    close(slave_);
    reader_.join();
    close(master_);
  }
  int slave() const { return slave_; }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Everything written so far, once the writer has been quiet for a moment (at most a
  // few seconds of waiting on a busy machine).
  std::string Output() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    size_t seen = static_cast<size_t>(-1);
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::lock_guard<std::mutex> lock(mutex_);
      if (output_.size() == seen) break;
      seen = output_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  std::vector<std::string> Screen() {
    testing_screen::VirtualScreen screen(columns_);
    screen.Feed(Output());
    return screen.Lines();
  }

 private:
  int columns_;
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// ---- What a person sees -----------------------------------------------------------------

struct ScreenCase {
  bool japanese;
  std::vector<std::string> expected;  // the whole final screen
};

TEST(TerminalDialogHost, DrawsTheDialogAndRedrawsItInPlace) {
  const ScreenCase cases[] = {
      {false,
       {"== \xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2"
        " \xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF ==",
        "Drive Select: > 1) E: ZANTHOR DVD-RW ZD-8800",
        "                2) F: ZANTHOR DVD-RW ZD-8800",
        "Current Version: 1.02    Update Version: 1.05", "Status: Flashing Completed",
        "[########################################] 100%   1 of 2",
        "[f] Flash   [c] Cancel   [1-2] drive"}},
      {true,
       {"== ファームウェア アップデータ ==", "検出されたドライブ > 1) E: ZANTHOR DVD-RW ZD-8800",
        "                     2) F: ZANTHOR DVD-RW ZD-8800",
        "現在のバージョン: 1.02    更新後バージョン: 1.05", "ステータス: Flashing Completed",
        "[########################################] 100%   1 / 2",
        "[f] アップデート開始   [c] 終了   [1-2] drive"}},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.japanese);
    Terminal terminal;
    auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
    int ticks = 0;
    ClearReachedEvents();
    SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
      if (event == DialogEvent::Init) {
        host->SetCaption(d,
                         "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41 "
                         "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x5E");
        host->AppendListEntry(d, common::IDC_DRIVE_LIST, "E: ZANTHOR DVD-RW ZD-8800");
        host->AppendListEntry(d, common::IDC_DRIVE_LIST, "F: ZANTHOR DVD-RW ZD-8800");
        host->SetListSelection(d, common::IDC_DRIVE_LIST, 0);
        host->SetControlText(d, common::IDC_CURRENT_VERSION, "1.02");
        host->SetControlText(d, common::IDC_UPDATE_VERSION, "1.05");
        host->SetProgressRange(d, common::IDC_PROGRESS, 0, 10000);
        host->ShowControl(d, common::IDC_FLASH, true);
        host->ArmTimer(d, common::IDT_PROGRESS, 20);
      }
      if (event == DialogEvent::Timer) {
        host->SetProgressPosition(d, common::IDC_PROGRESS, ++ticks * 2500);
        host->SetControlText(d, common::IDC_STATUS,
                             ticks < 4 ? "Flashing..." : "Flashing Completed");
        if (ticks == 4) {
          host->StopTimer(d, common::IDT_PROGRESS);
          host->SetControlText(d, common::IDC_COUNTER, c.japanese ? "1 / 2" : "1 of 2");
          host->FinishDialog(d, 5);
        }
      }
      return true;
    });
    EXPECT_EQ(host->RunModal(app::MainDialogTemplate(c.japanese), RecordingProcedure), 5);
    SetDialogBehaviour(nullptr);
    // Redrawn in place: the screen holds the dialog once, in its last state.
    EXPECT_EQ(terminal.Screen(), c.expected);
  }
}

TEST(TerminalDialogHost, LinesLongerThanTheTerminalAreRedrawnInPlaceToo) {
  Terminal terminal(40);
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  int ticks = 0;
  // Message 6 in Japanese: about a hundred columns, so it wraps over three rows.
  const char* ready =
      "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xF0\x8A\x6D\x94\x46\x82\xB5\x82\xC4"
      "\x89\xBA\x82\xB3\x82\xA2\x81\x42\x81\x75\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B"
      "\x83\x67\x8A\x4A\x8E\x6E\x81\x76\x83\x7B\x83\x5E\x83\x93\x82\xC5\x83\x74\x83\x40"
      "\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x95\xCF\x8D\x58\x82\xF0\x8E\x6E\x82\xDF"
      "\x82\xDC\x82\xB7\x81\x42";
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
    if (event == DialogEvent::Init) {
      host->SetControlText(d, common::IDC_STATUS, ready);
      host->SetProgressRange(d, common::IDC_PROGRESS, 0, 10000);
      host->ArmTimer(d, common::IDT_PROGRESS, 150);  // slower than the redraws
    }
    if (event == DialogEvent::Timer) {
      host->SetProgressPosition(d, common::IDC_PROGRESS, ++ticks * 2000);
      if (ticks == 5) host->FinishDialog(d, 0);
    }
    return true;
  });
  host->RunModal(app::MainDialogTemplate(true), RecordingProcedure);
  SetDialogBehaviour(nullptr);
  const std::vector<std::string> screen = terminal.Screen();
  int captions = 0;
  for (const std::string& line : screen) captions += line.rfind("== ", 0) == 0;
  EXPECT_EQ(captions, 1) << ::testing::PrintToString(screen);
  ASSERT_FALSE(screen.empty());
  EXPECT_NE(screen[screen.size() - 2].find("100%"), std::string::npos)
      << ::testing::PrintToString(screen);
}

// ---- Keys -------------------------------------------------------------------------------

TEST(TerminalDialogHost, KeysPressTheButtonsOnScreenAndPickDrives) {
  Terminal terminal;
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  ClearReachedEvents();
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t code) {
    if (event == DialogEvent::Init) {
      host->AppendListEntry(d, common::IDC_DRIVE_LIST, "E:");
      host->AppendListEntry(d, common::IDC_DRIVE_LIST, "F:");
      host->SetListSelection(d, common::IDC_DRIVE_LIST, 0);
      // The flash button is hidden: its key does nothing yet.
      terminal.Type("f2\x1b");
    }
    if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDC_DRIVE_LIST) &&
        code == platform::CBN_SELCHANGE) {
      EXPECT_EQ(host->ListSelection(d, common::IDC_DRIVE_LIST), 1);
      host->ShowControl(d, common::IDC_FLASH, true);
      terminal.Type("f");
    }
    if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDC_FLASH)) {
      host->FinishDialog(d, 1);
    }
    return true;
  });
  EXPECT_EQ(host->RunModal(app::MainDialogTemplate(false), RecordingProcedure), 1);
  SetDialogBehaviour(nullptr);
  EXPECT_TRUE(Reached(DialogEvent::KeyDown, platform::VK_ESCAPE, 0));
  int flashes = 0;
  for (const test_support::ReachedEvent& e : test_support::ReachedEvents()) {
    flashes +=
        e.kind == DialogEvent::Command && e.param1 == static_cast<uint32_t>(common::IDC_FLASH);
  }
  EXPECT_EQ(flashes, 1);  // the first 'f' came while the button was hidden
}

// A list of ten or more is picked by typing the number, then Enter; a shorter one by the
// digit alone.
TEST(TerminalDialogHost, DrivesAreTypedByTheirNumber) {
  struct Case {
    int entries;
    std::string typed;
    int picked;  // the last selection a change reported, -1 for none
  };
  const Case cases[] = {
      {3, "2", 1},   {3, "4", -1},     {12, "12\n", 11}, {12, "1\n", 0},
      {12, "1", -1}, {12, "13\n", -1}, {12, "1x2\n", 1}, {12, "0\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Terminal terminal;
    auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
    int picked = -1;
    int ticks = 0;
    SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t code) {
      if (event == DialogEvent::Init) {
        for (int i = 0; i < c.entries; ++i) {
          host->AppendListEntry(d, common::IDC_DRIVE_LIST,
                                ("drive " + std::to_string(i + 1)).c_str());
        }
        host->ArmTimer(d, common::IDT_PROGRESS, 50);
        terminal.Type(c.typed);
      }
      if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDC_DRIVE_LIST) &&
          code == platform::CBN_SELCHANGE) {
        picked = host->ListSelection(d, common::IDC_DRIVE_LIST);
      }
      if (event == DialogEvent::Timer && ++ticks == 8) host->FinishDialog(d, 0);
      return true;
    });
    host->RunModal(app::MainDialogTemplate(false), RecordingProcedure);
    SetDialogBehaviour(nullptr);
    EXPECT_EQ(picked, c.picked);
    if (c.entries >= 10) {
      EXPECT_NE(terminal.Output().find("[1-12, Enter] drive"), std::string::npos);
    }
  }
}

// ---- What the terminal can do -------------------------------------------------------------

// TERM=dumb (or none): the screen is appended line by line, without any escape sequence;
// otherwise a resize draws the dialog anew.
TEST(TerminalDialogHost, ADumbTerminalGetsPlainLinesAndAResizeRedraws) {
  const char* saved = std::getenv("TERM");
  const std::string keep = saved ? saved : "";
  for (const char* term : {"dumb", "xterm"}) {
    SCOPED_TRACE(term);
    setenv("TERM", term, 1);
    Terminal terminal;
    auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
    int ticks = 0;
    size_t before_resize = 0;
    SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
      if (event == DialogEvent::Init) {
        host->SetProgressRange(d, common::IDC_PROGRESS, 0, 100);
        host->ArmTimer(d, common::IDT_PROGRESS, 50);
      }
      if (event == DialogEvent::Timer) {
        ++ticks;
        if (ticks <= 4) host->SetProgressPosition(d, common::IDC_PROGRESS, ticks * 25);
        if (ticks == 9) {  // long after the last change was drawn
          before_resize = terminal.Output().size();
          raise(SIGWINCH);  // nothing else changes
        }
        if (ticks == 15) host->FinishDialog(d, 0);
      }
      return true;
    });
    host->RunModal(app::MainDialogTemplate(false), RecordingProcedure);
    SetDialogBehaviour(nullptr);
    const std::string out = terminal.Output();
    const bool dumb = std::string(term) == "dumb";
    if (dumb) {
      EXPECT_EQ(out.find("\x1b"), std::string::npos) << out;
      EXPECT_NE(out.find("] 100%"), std::string::npos) << out;
    } else {
      // Drawn again after the resize, in place.
      EXPECT_NE(out.find("A\x1b[J", before_resize), std::string::npos);
    }
  }
  if (saved) {
    setenv("TERM", keep.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

// Once Cancel is hidden but takes the close command (after a flash), the screen says how
// to leave; a dialog that has ended says nothing of it.
TEST(TerminalDialogHost, SaysHowToCloseOnceOnlyTheCloseCommandIsLeft) {
  Terminal terminal;
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  int ticks = 0;
  std::string while_open;
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
    if (event == DialogEvent::Init) host->ArmTimer(d, common::IDT_PROGRESS, 50);
    if (event == DialogEvent::Timer && ++ticks == 2) {
      host->ShowControl(d, common::IDCANCEL, false);
      host->EnableControl(d, common::IDCANCEL, true);
    }
    if (event == DialogEvent::Timer && ticks == 8) {
      for (const std::string& line : terminal.Screen()) while_open += line + "\n";
      host->FinishDialog(d, 0);
    }
    return true;
  });
  host->RunModal(app::MainDialogTemplate(false), RecordingProcedure);
  SetDialogBehaviour(nullptr);
  EXPECT_NE(while_open.find("[q] or Enter closes the updater"), std::string::npos) << while_open;
  const std::vector<std::string> screen = terminal.Screen();
  EXPECT_EQ(screen.back().find("closes the updater"), std::string::npos);
}

// Lines kept under the dialog (what became of the drive after a failed flash) stay there
// through every redraw and after the end. Once only the close command is left, Enter and
// q give it; before, q is no key.
std::vector<std::string> g_kept;
std::vector<std::string> KeptLines() { return g_kept; }

TEST(TerminalDialogHost, KeptLinesStayUnderTheDialogAndEnterOrQCloses) {
  const struct {
    const char* typed;  // once only the close command is left
    bool closes;
  } cases[] = {{"q", true}, {"Q", true}, {"\n", true}, {"x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Terminal terminal;
    platform::TerminalOptions options = Options(terminal.slave(), terminal.slave());
    options.kept_lines = KeptLines;
    auto host = platform::NewTerminalDialogHost(options);
    g_kept.clear();
    int ticks = 0;
    int cancels_too_early = 0;
    bool only_close_left = false;
    SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t) {
      if (event == DialogEvent::Init) {
        host->SetProgressRange(d, common::IDC_PROGRESS, 0, 100);
        host->ArmTimer(d, common::IDT_PROGRESS, 30);
        terminal.Type("q");  // Cancel is still shown: q is no key yet
      }
      if (event == DialogEvent::Timer) {
        ++ticks;
        // Redraws after the lines are kept: the bar moves on.
        host->SetProgressPosition(d, common::IDC_PROGRESS, std::min(ticks * 5, 100));
        if (ticks == 3) g_kept = {"The flash failed.", "Drive: its old firmware is still active."};
        if (ticks == 6) {
          host->ShowControl(d, common::IDCANCEL, false);
          host->EnableControl(d, common::IDCANCEL, true);
          only_close_left = true;
        }
        if (ticks == 9) terminal.Type(c.typed);
        if (ticks == 30) host->FinishDialog(d, 7);
      }
      if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDCANCEL)) {
        cancels_too_early += !only_close_left;
        host->FinishDialog(d, 2);
      }
      return true;
    });
    EXPECT_EQ(host->RunModal(app::MainDialogTemplate(false), RecordingProcedure), c.closes ? 2 : 7);
    SetDialogBehaviour(nullptr);
    EXPECT_EQ(cancels_too_early, 0);
    const std::vector<std::string> screen = terminal.Screen();
    ASSERT_GE(screen.size(), 3u);
    EXPECT_EQ(screen[screen.size() - 2], "The flash failed.") << ::testing::PrintToString(screen);
    EXPECT_EQ(screen.back(), "Drive: its old firmware is still active.");
    int captions = 0;
    for (const std::string& line : screen) captions += line.rfind("== ", 0) == 0;
    EXPECT_EQ(captions, 1) << ::testing::PrintToString(screen);
  }
}

// ---- The terminal's modes ---------------------------------------------------------------

// Keys one at a time without echo and without flow control while the dialog runs (Ctrl-S
// would hold every write, and the dialog's thread with them); the modes as they were after.
TEST(TerminalDialogHost, FlowControlIsOffWhileTheDialogRunsAndRestoredAfter) {
  Terminal terminal;
  struct termios before {};
  ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
  ASSERT_NE(before.c_iflag & IXON, 0u);
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  struct termios during {};
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
    if (event == DialogEvent::Init) {
      tcgetattr(terminal.slave(), &during);
      host->FinishDialog(d, 0);
    }
    return true;
  });
  host->RunModal(app::MainDialogTemplate(false), RecordingProcedure);
  SetDialogBehaviour(nullptr);
  EXPECT_EQ(during.c_iflag & IXON, 0u);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C and Ctrl-Z still signal
  struct termios after {};
  ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A stop during a flash is refused and noted; the note goes once the flash is over. (A
// stop outside a flash stops the process: the whole program's test starts it from a shell.)
TEST(TerminalDialogHost, CtrlZIsRefusedWhileAFlashRuns) {
  Terminal terminal;
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  struct sigaction caught {};
  sigaction(SIGTSTP, nullptr, &caught);
  // Were it not caught, the stop below would stop this test.
  ASSERT_NE(caught.sa_handler, SIG_DFL);
  int ticks = 0;
  std::string during;
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t, uint32_t) {
    if (event == DialogEvent::Init) host->ArmTimer(d, common::IDT_PROGRESS, 30);
    if (event == DialogEvent::Timer) {
      ++ticks;
      if (ticks == 1) {
        platform::BeginFlashHold();
        raise(SIGTSTP);
      }
      if (ticks == 8) {
        for (const std::string& line : terminal.Screen()) during += line + "\n";
        platform::EndFlashHold();
      }
      if (ticks == 16) host->FinishDialog(d, 0);
    }
    return true;
  });
  host->RunModal(app::MainDialogTemplate(false), RecordingProcedure);
  SetDialogBehaviour(nullptr);
  EXPECT_NE(during.find("Ctrl-Z refused: the drive must not be left now"), std::string::npos)
      << during;
  const std::vector<std::string> screen = terminal.Screen();
  for (const std::string& line : screen) EXPECT_EQ(line.find("Ctrl-Z"), std::string::npos) << line;
}

// ---- Ctrl-C -------------------------------------------------------------------------------

TEST(TerminalDialogHost, CtrlCIsTheCloseCommandAndRefusedWhileCancelIsDisabled) {
  Terminal terminal;
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  int ticks = 0;
  bool cancel_enabled = false;
  bool cancel_while_disabled = false;
  ClearReachedEvents();
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t) {
    if (event == DialogEvent::Init) {
      host->EnableControl(d, common::IDCANCEL, false);  // as while a flash runs
      host->ArmTimer(d, common::IDT_PROGRESS, 30);
    }
    if (event == DialogEvent::Timer) {
      ++ticks;
      if (ticks == 1) raise(SIGINT);
      if (ticks == 5) {
        host->EnableControl(d, common::IDCANCEL, true);
        cancel_enabled = true;
        raise(SIGINT);
      }
    }
    if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDCANCEL)) {
      cancel_while_disabled = !cancel_enabled;
      host->FinishDialog(d, 2);
    }
    return true;
  });
  EXPECT_EQ(host->RunModal(app::MainDialogTemplate(false), RecordingProcedure), 2);
  SetDialogBehaviour(nullptr);
  EXPECT_FALSE(cancel_while_disabled);
  EXPECT_GE(ticks, 5);
  EXPECT_NE(terminal.Output().find("Ctrl-C refused"), std::string::npos);
}

// SIGHUP, SIGTERM and SIGQUIT are held while Cancel is disabled, noted on the screen in
// words that fit where the run stands with the drive, take away a box that is or comes up
// (its prompt says how it was answered and why), and end the dialog by the close command
// as soon as Cancel is enabled.
struct TerminationCase {
  const char* name;
  int signal;
  platform::FlashPhase phase;  // while Cancel is disabled, when the signal comes
  bool box_open;               // the signal comes while the box waits for a key
  uint32_t box_style;
  platform::FlashPhase phase_at_box;
  const char* note;    // on the screen while Cancel is disabled, or null
  const char* prompt;  // the box's last line
  int box_answer;
};

const TerminationCase kTerminationCases[] = {
    // A flash runs; then its success box, whose OK would restart.
    {"SIGHUP in a flash", SIGHUP, platform::FlashPhase::Running, false, platform::MB_OK,
     platform::FlashPhase::Ended,
     "SIGHUP received: the updater ends as soon as the flash is over. The drive must not be "
     "left now.",
     "[o] OK  (not answered: SIGHUP received; the flash has ended; the updater ends now, "
     "without a restart)",
     0},
    {"SIGTERM in a flash", SIGTERM, platform::FlashPhase::Running, false, platform::MB_OK,
     platform::FlashPhase::Ended,
     "SIGTERM received: the updater ends as soon as the flash is over. The drive must not be "
     "left now.",
     "[o] OK  (not answered: SIGTERM received; the flash has ended; the updater ends now, "
     "without a restart)",
     0},
    {"SIGQUIT in a flash", SIGQUIT, platform::FlashPhase::Running, false, platform::MB_OK,
     platform::FlashPhase::Ended,
     "SIGQUIT received: the updater ends as soon as the flash is over. The drive must not be "
     "left now.",
     "[o] OK  (not answered: SIGQUIT received; the flash has ended; the updater ends now, "
     "without a restart)",
     0},
    // The preparation runs; then the warning comes up.
    {"SIGTERM before the warning", SIGTERM, platform::FlashPhase::NotStarted, false,
     platform::MB_YESNO, platform::FlashPhase::NotStarted,
     "SIGTERM received: nothing was written to the drive; the updater ends now.",
     "[y] Yes [n] No  (taken as No: SIGTERM received; nothing was written to the drive; the "
     "updater ends now)",
     platform::IDNO},
    // The warning waits for its answer.
    {"SIGTERM at the warning", SIGTERM, platform::FlashPhase::NotStarted, true, platform::MB_YESNO,
     platform::FlashPhase::NotStarted, nullptr,
     "[y] Yes [n] No > (taken as No: SIGTERM received; nothing was written to the drive; the "
     "updater ends now)",
     platform::IDNO},
    // The downgrade question waits for its answer.
    {"SIGHUP at the downgrade question", SIGHUP, platform::FlashPhase::NotStarted, true,
     platform::MB_OKCANCEL, platform::FlashPhase::NotStarted, nullptr,
     "[o] OK [c] Cancel > (taken as Cancel: SIGHUP received; nothing was written to the "
     "drive; the updater ends now)",
     platform::IDCANCEL},
    // The success box waits for its OK.
    {"SIGTERM at the success box", SIGTERM, platform::FlashPhase::Ended, true, platform::MB_OK,
     platform::FlashPhase::Ended, nullptr,
     "[o] OK > (not answered: SIGTERM received; the flash has ended; the updater ends now, "
     "without a restart)",
     0},
};

TEST(TerminalDialogHost, TerminationSignalsAreNotedForTheStateThenCloseTheDialog) {
  for (const TerminationCase& c : kTerminationCases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
    int ticks = 0;
    bool enabled = false;
    int cancels_before_enabled = 0;
    int box_answer = -1;
    std::string screen_before_box;
    auto show_box = [&](DialogHandle d) {
      platform::SetFlashPhase(c.phase_at_box);
      box_answer = host->ShowMessageBox("the box", "caption", c.box_style);
      host->StopTimer(d, common::IDT_PROGRESS);
      host->EnableControl(d, common::IDCANCEL, true);
      enabled = true;
    };
    SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t) {
      if (event == DialogEvent::Init) {
        platform::SetFlashPhase(c.phase);
        host->EnableControl(d, common::IDCANCEL, false);
        host->ArmTimer(d, common::IDT_PROGRESS, 30);
      }
      if (event == DialogEvent::Timer) {
        ++ticks;
        if (c.box_open) {
          if (ticks == 1) show_box(d);                  // the ticks go on inside the box
          if (ticks == 3 && !enabled) raise(c.signal);  // while the box waits
        } else {
          if (ticks == 1) raise(c.signal);
          if (ticks == 10) {
            for (const std::string& line : terminal.Screen()) screen_before_box += line + "\n";
            show_box(d);
          }
        }
      }
      if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDCANCEL)) {
        cancels_before_enabled += !enabled;
        host->FinishDialog(d, 2);
      }
      return true;
    });
    EXPECT_EQ(host->RunModal(app::MainDialogTemplate(false), RecordingProcedure), 2);
    SetDialogBehaviour(nullptr);
    EXPECT_EQ(cancels_before_enabled, 0);
    EXPECT_EQ(box_answer, c.box_answer);
    EXPECT_TRUE(platform::ProgramEndRequested());
    if (c.note) {
      EXPECT_NE(screen_before_box.find(c.note), std::string::npos) << screen_before_box;
    }
    const std::string output = terminal.Output();
    EXPECT_NE(output.find(c.prompt), std::string::npos) << output;
    // The answer's label does not follow the words that explain it.
    EXPECT_EQ(output.find(")No"), std::string::npos) << output;
    EXPECT_EQ(output.find(")Cancel"), std::string::npos) << output;
  }
}

TEST(TerminalDialogHost, EndOfInputClosesTheDialogOnceCancelIsEnabled) {
  Terminal terminal;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[1]);  // no keys will ever come
  auto host = platform::NewTerminalDialogHost(Options(pipe_fds[0], terminal.slave()));
  int ticks = 0;
  int cancels_before_enabled = 0;
  bool enabled = false;
  ClearReachedEvents();
  SetDialogBehaviour([&](DialogHandle d, DialogEvent event, uint32_t id, uint32_t) {
    if (event == DialogEvent::Init) {
      host->EnableControl(d, common::IDCANCEL, false);
      host->ArmTimer(d, common::IDT_PROGRESS, 20);
    }
    if (event == DialogEvent::Timer && ++ticks == 5) {
      host->StopTimer(d, common::IDT_PROGRESS);
      host->EnableControl(d, common::IDCANCEL, true);
      enabled = true;
    }
    if (event == DialogEvent::Command && id == static_cast<uint32_t>(common::IDCANCEL)) {
      cancels_before_enabled += !enabled;
      host->FinishDialog(d, 2);
    }
    return true;
  });
  EXPECT_EQ(host->RunModal(app::MainDialogTemplate(false), RecordingProcedure), 2);
  SetDialogBehaviour(nullptr);
  EXPECT_EQ(cancels_before_enabled, 0);
  EXPECT_EQ(ticks, 5);
  close(pipe_fds[0]);
}

// ---- Message boxes ----------------------------------------------------------------------

struct BoxCase {
  uint32_t style;
  std::string typed;  // keys at the prompt ("" with input that is not a terminal)
  bool terminal_input;
  int answer;
  const char* shown;  // a part of what the box prints
};

TEST(TerminalDialogHost, BoxesArePromptsWithTheirButtons) {
  using platform::IDCANCEL;
  using platform::IDNO;
  using platform::IDOK;
  using platform::IDYES;
  const uint32_t info_yes_no = platform::MB_YESNO | platform::MB_ICONINFORMATION;
  const uint32_t question_ok_cancel = platform::MB_OKCANCEL | platform::MB_ICONQUESTION;
  const uint32_t warning_ok = platform::MB_OK | platform::MB_ICONWARNING;
  const BoxCase cases[] = {
      {info_yes_no, "y", true, IDYES, "[y] Yes [n] No"},
      {info_yes_no, "n", true, IDNO, "(information)"},
      {info_yes_no, "\n", true, IDYES, "[y] Yes"},  // Enter: the default button
      {info_yes_no,
       "\x1b"
       "n",
       true, IDNO, "[n] No"},  // Escape cannot close a Yes/No box
      {question_ok_cancel, "c", true, IDCANCEL, "[o] OK [c] Cancel"},
      {question_ok_cancel, "\x1b", true, IDCANCEL, "(question)"},
      {warning_ok, "o", true, IDOK, "(warning)"},
      // Cursor keys send escape sequences; they are not the Escape key.
      {question_ok_cancel,
       "\x1b[A\x1bOB"
       "o",
       true, IDOK, "[o] OK"},
      // Nobody at a terminal: Yes/No is answered No, OK/Cancel Cancel, an OK box is printed.
      {info_yes_no, "", false, IDNO, "-> No  (input is not a terminal)"},
      {question_ok_cancel, "", false, IDCANCEL, "-> Cancel"},
      {warning_ok, "", false, IDOK, "-> OK"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.shown);
    Terminal terminal;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int input = c.terminal_input ? terminal.slave() : pipe_fds[0];
    auto host = platform::NewTerminalDialogHost(Options(input, terminal.slave()));
    if (!c.typed.empty()) terminal.Type(c.typed);
    const int answer = host->ShowMessageBox("line one\nline two",
                                            "\x83\x41\x83\x62\x83\x76"
                                            "\x83\x66\x81\x5B\x83\x67\x8A\xAE\x97\xB9",
                                            c.style);
    EXPECT_EQ(answer, c.answer);
    std::string out;
    for (const std::string& line : terminal.Screen()) out += line + "\n";
    EXPECT_NE(out.find("アップデート完了"), std::string::npos);
    EXPECT_NE(out.find("| line one\n| line two"), std::string::npos) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
}

TEST(TerminalDialogHost, CtrlCAtAPromptAnswersNoOrCancelButNeverPressesALoneOk) {
  struct Case {
    uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {platform::MB_YESNO, platform::IDNO},
      {platform::MB_OKCANCEL, platform::IDCANCEL},
      {platform::MB_OK, platform::IDOK},  // only by the key typed after the interrupt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Terminal terminal;
    auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
    std::thread interrupter([&terminal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      terminal.Type("o");
    });
    EXPECT_EQ(host->ShowMessageBox("go?", "caption", c.style), c.answer);
    interrupter.join();
    const std::string out = terminal.Output();
    EXPECT_EQ(out.find("Ctrl-C does not answer this box") != std::string::npos,
              c.style == platform::MB_OK);
  }
}

// ---- The contract every host keeps ---------------------------------------------------

Terminal& Of(void* context) { return *static_cast<Terminal*>(context); }

// The entries of the drive list as the screen shows them ("> 1) E:" and "  2) F:").
std::vector<std::string> ListedOnScreen(platform::DialogHandle, int, void* context) {
  std::vector<std::string> entries;
  for (const std::string& line : Of(context).Screen()) {
    const size_t number = line.find(std::to_string(entries.size() + 1) + ") ");
    if (number != std::string::npos) entries.push_back(line.substr(line.find(") ", number) + 2));
  }
  return entries;
}

TEST(TerminalDialogHost, KeepsTheDialogHostContract) {
  Terminal terminal;
  auto host = platform::NewTerminalDialogHost(Options(terminal.slave(), terminal.slave()));
  const test_support::DialogHostUnderTest subject = {
      host.get(),
      [](DialogHandle, void*) { kill(getpid(), SIGINT); },  // Ctrl-C
      [](DialogHandle, void* context) { Of(context).Type("\x1b"); },
      ListedOnScreen,
      &terminal,
      true,
  };
  for (const test_support::ContractCheck& check : test_support::CheckDialogHostContract(subject)) {
    EXPECT_TRUE(check.ok) << check.what;
  }
}

}  // namespace
