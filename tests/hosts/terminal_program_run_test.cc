// Whole runs of the `odflash` program with its terminal front end in a pseudo-terminal,
// against an emulated machine: the program file carries the image 1.05 as a shipped
// updater does, and the test reads the screen a person would see (and types as one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hosts/virtual_screen.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/program_fixture.h"

namespace {

// The window and the environment a run gets.
struct Window {
  int columns = 120;
  int rows = 40;
  const char* lang = "C.UTF-8";
  const char* term = nullptr;  // null: the test's own
  // Started from an interactive shell with job control, as a person starts it, so that
  // Ctrl-Z can stop it (in the process group of a session leader, stops are discarded).
  // The shell's prompt is "$ "; Finish waits for the shell, which exits after the program.
  bool from_a_shell = false;
};

// One run of the program on a pseudo-terminal.
class Session {
 public:
  Session(const std::string& program, const std::vector<std::string>& args, bool stdin_terminal)
      : Session(program, args, stdin_terminal, Window{}) {}
  Session(const std::string& program, const std::vector<std::string>& args, bool stdin_terminal,
          const Window& window)
      : columns_(window.columns) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(window.columns);
    size.ws_row = static_cast<unsigned short>(window.rows);
    std::string command_line = "'" + program + "'";
    for (const std::string& word : args) command_line += " '" + word + "'";
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (!stdin_terminal) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
      }
      setenv("LANG", window.lang, 1);
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      if (window.term != nullptr) setenv("TERM", window.term, 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("QT_QPA_PLATFORM");
      if (window.from_a_shell) {
        setenv("PS1", "$ ", 1);
        setenv("HISTFILE", "/dev/null", 1);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr);
        _exit(127);
      }
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // The shell runs the program as a job of its own (not by exec, which would leave no
    // shell to stop it for) and ends with its status once it has ended.
    if (window.from_a_shell && pid_ > 0) Type(command_line + "; exit $?\n");
  }
  ~Session() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until `text` has appeared in the output after its first `from` bytes (true) or
  // `seconds` have passed.
  bool WaitFor(const std::string& text, int seconds, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !ReadSome(100)) return false;
    }
    return true;
  }
  // Closes the terminal, as closing its window does: the program gets SIGHUP, its writes
  // fail and its input ends. Nothing more is read.
  void HangUp() {
    close(master_);
    master_ = -1;
  }
  void Signal(int number) { kill(pid_, number); }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end of the output and returns the exit status, or -1 after `seconds`.
  int Finish(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (master_ >= 0 && std::chrono::steady_clock::now() < end && ReadSome(100)) {
    }
    // The screen closes a moment before the process is gone.
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > end) return -1;
      usleep(10000);
    }
    exited_ = true;
    // A process a signal ended did not end as asked: -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> Screen() const {
    testing_screen::VirtualScreen screen(columns_);
    screen.Feed(output_);
    return screen.Lines();
  }
  // The screen as it stands when only the output after its first `from` bytes is drawn.
  std::vector<std::string> Screen(size_t from) const {
    testing_screen::VirtualScreen screen(columns_);
    screen.Feed(output_.substr(std::min(from, output_.size())));
    return screen.Lines();
  }
  // Everything the program wrote, escape sequences and all.
  const std::string& Output() const { return output_; }
  std::string ScreenText() const {
    std::string text;
    for (const auto& line : Screen()) text += line + "\n";
    return text;
  }

 private:
  // False once the program has closed its side.
  bool ReadSome(int timeout_ms) {
    if (master_ < 0) return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int columns_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

class TerminalProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("odflash-terminal-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    program_ = test_support::WriteShippedUpdater(ODFLASH_PROGRAM, dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string program_;
};

constexpr const char* kMachine = "--emulate=e=drive:rev=1.02,medium,delay=none";

TEST_F(TerminalProgramRun, UnattendedRunFlashesTheDriveAndEndsByItself) {
  Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=en", "/au"}, true);
  ASSERT_EQ(run.Finish(60), 0) << run.ScreenText();
  const std::vector<std::string> expected = {
      "== ファームウェア アップデータ ==",
      "Drive Select: > 1) [HA:0/ID:0]ZANTHOR DVD-RW ZD-8800",
      "Current Version: 1.05    Update Version: 1.05",
      "Status: Flashing Completed",
      "[########################################] 100%   1 of 1",
      "",
      "Emulated drive E: revision 1.02 -> 1.05, running updated firmware, flash holds the "
      "carried image byte for byte",
  };
  EXPECT_EQ(run.Screen(), expected) << run.ScreenText();
}

TEST_F(TerminalProgramRun, InteractiveRunAsAPersonAnswersIt) {
  Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=en"}, true);
  // The warning before the flash: Yes.
  ASSERT_TRUE(run.WaitFor("[y] Yes [n] No > ", 30)) << run.ScreenText();
  run.Type("y");
  ASSERT_TRUE(run.WaitFor("[f] Flash", 30)) << run.ScreenText();
  run.Type("f");
  ASSERT_TRUE(run.WaitFor("Update Successful. Please turn off your PC.", 60)) << run.ScreenText();
  ASSERT_TRUE(run.WaitFor("[o] OK > ", 10));
  run.Type("o");
  ASSERT_EQ(run.Finish(30), 0) << run.ScreenText();
  const std::string screen = run.ScreenText();
  EXPECT_NE(
      screen.find(
          "+-- アップデート完了 (information)\n| Update Successful. Please turn off your PC.\n"
          "+-- [o] OK > OK\n"),
      std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Current Version: 1.05    Update Version: 1.05"), std::string::npos);
  EXPECT_NE(screen.find("] 100%   1 of 1"), std::string::npos);
  EXPECT_NE(screen.find("revision 1.02 -> 1.05, running updated firmware"), std::string::npos);
  EXPECT_NE(screen.find("asked for a restart; the emulated machine did not pass it on"),
            std::string::npos);
}

TEST_F(TerminalProgramRun, WithoutATerminalTheWarningIsAnsweredNoAndNothingIsWritten) {
  Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=en"}, false);
  // Status 3: nothing was written.
  ASSERT_EQ(run.Finish(60), 3) << run.ScreenText();
  const std::string screen = run.ScreenText();
  EXPECT_NE(screen.find("[y] Yes [n] No  -> No  (input is not a terminal)"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("revision 1.02 -> 1.02, running its original firmware"), std::string::npos)
      << screen;
}

// --version names the carried firmware, and says so when the file was damaged after
// packing (the updater itself would go on to a flash that the drive refuses at the end).
TEST_F(TerminalProgramRun, VersionNamesTheCarriedFirmware) {
  std::vector<uint8_t> bytes = test_support::ReadWholeFile(program_);
  bytes[bytes.size() - 8 - 0x1000] ^= 0x01;  // inside the image
  const std::filesystem::path damaged_path = dir_ / "odflash-damaged";
  std::ofstream(damaged_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  chmod(damaged_path.c_str(), 0755);

  const std::string damage =
      "the carried image does not match its stored checksum: this file was damaged\n"
      "after packing, and the drive would refuse the flash after the whole image\n";
  const struct {
    std::string program;
    std::string says;
    bool damaged;
  } runs[] = {
      {program_, "carried firmware: version 1.05", false},
      {damaged_path.string(), "carried firmware: version 1.05", true},
      {ODFLASH_PROGRAM, "carries no firmware image", false},
  };
  for (const auto& r : runs) {
    Session session(r.program, {"--version"}, true);
    ASSERT_EQ(session.Finish(30), 0) << r.program;
    const std::string screen = session.ScreenText();
    EXPECT_NE(screen.find(r.says), std::string::npos) << r.program << "\n" << screen;
    EXPECT_EQ(screen.find(damage) != std::string::npos, r.damaged) << r.program << "\n" << screen;
  }
}

// ---- Nothing stops a flash --------------------------------------------------------------

// Slow as a real drive, so that a run can be caught in each part of the flash: the writes
// take some three seconds, the commit passes most of half a minute.
constexpr const char* kSlowMachine = "--emulate=e=drive:rev=1.02,medium,delay=demo";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StopCase {
  const char* name;
  const char* reached;  // on the screen when the run is stopped: a place in the flash
  bool hang_up;         // close the terminal; else SIGTERM
};

// The bar reaches 3 % a little into the writes (1 % to 5 %), and 15 % a little into the
// first commit pass (10 % to 50 %).
const StopCase kStops[] = {
    {"terminal closed in the writes", "]   3%", true},
    {"terminal closed in the commit passes", "]  15%", true},
    {"SIGTERM in the commit passes", "]  15%", false},
};

TEST_F(TerminalProgramRun, NeitherAClosedTerminalNorSigtermCutsTheFlashShort) {
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path report = dir_ / "report.txt";
    std::filesystem::remove(report);
    Session run(program_,
                {"--ui=terminal", kSlowMachine, "--emulate-language=en",
                 "--emulate-report=" + report.string()},
                true);
    ASSERT_TRUE(run.WaitFor("[y] Yes [n] No > ", 60)) << run.ScreenText();
    run.Type("y");
    ASSERT_TRUE(run.WaitFor("[f] Flash", 60)) << run.ScreenText();
    run.Type("f");
    ASSERT_TRUE(run.WaitFor(c.reached, 60)) << run.ScreenText();
    if (c.hang_up) {
      run.HangUp();
    } else {
      run.Signal(SIGTERM);
      ASSERT_TRUE(
          run.WaitFor("SIGTERM received: the updater ends as soon as the flash is over", 10))
          << run.ScreenText();
    }
    // The program goes on to the end of the flash, then ends by itself as asked, without
    // the restart that the success box would have offered.
    ASSERT_EQ(run.Finish(150), 0) << run.ScreenText();
    const std::string verdict = ReadFile(report);
    EXPECT_NE(verdict.find("revision 1.02 -> 1.05, running updated firmware, flash holds the "
                           "carried image byte for byte"),
              std::string::npos)
        << verdict;
    EXPECT_EQ(verdict.find("asked for a restart"), std::string::npos) << verdict;
  }
}

TEST_F(TerminalProgramRun, SigtermWhileReadyEndsAtOnceAndWritesNothing) {
  const std::filesystem::path report = dir_ / "report.txt";
  Session run(
      program_,
      {"--ui=terminal", kMachine, "--emulate-language=en", "--emulate-report=" + report.string()},
      true);
  ASSERT_TRUE(run.WaitFor("[y] Yes [n] No > ", 30)) << run.ScreenText();
  run.Type("y");
  ASSERT_TRUE(run.WaitFor("[f] Flash", 30)) << run.ScreenText();
  run.Signal(SIGTERM);
  ASSERT_EQ(run.Finish(10), 3) << run.ScreenText();  // nothing was written
  EXPECT_NE(ReadFile(report).find("revision 1.02 -> 1.02, running its original firmware"),
            std::string::npos);
}

// SIGTERM while an unattended run still prepares (here in the ejects and the wait for the
// drive to come free): the flash is never started, and the screen and standard error say
// that nothing was written and that the program ends now.
TEST_F(TerminalProgramRun, SigtermBeforeAnUnattendedFlashStartsNoFlash) {
  const std::filesystem::path report = dir_ / "report.txt";
  Session run(program_,
              {"--ui=terminal", "--emulate=e=drive:rev=1.02,medium,busy=300,delay=demo",
               "--emulate-language=en", "--emulate-report=" + report.string(), "/au"},
              true);
  ASSERT_TRUE(run.WaitFor("1) [HA:0/ID:0]ZANTHOR DVD-RW ZD-8800", 30)) << run.ScreenText();
  run.Signal(SIGTERM);
  ASSERT_EQ(run.Finish(30), 3) << run.ScreenText();
  const std::string screen = run.ScreenText();
  EXPECT_NE(screen.find("SIGTERM received: nothing was written to the drive; the updater ends "
                        "now."),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("odflash: the program was asked to end before a flash; nothing was "
                        "written"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Flashing"), std::string::npos) << screen;
  EXPECT_NE(ReadFile(report).find("revision 1.02 -> 1.02, running its original firmware"),
            std::string::npos);
}

// A mistyped option would otherwise start a run on the real machine: the program ends
// before it opens anything, wherever the option stands.
TEST_F(TerminalProgramRun, AMistypedOptionEndsTheProgramBeforeAnythingIsOpened) {
  const struct {
    std::vector<std::string> args;
    std::string typo;
  } runs[] = {
      {{"--emualte", "/au"}, "--emualte"},
      {{"/au", "-emulate"}, "-emulate"},
      {{kMachine, "/au", "--emulate-langauge=en"}, "--emulate-langauge=en"},
  };
  for (const auto& r : runs) {
    Session run(program_, r.args, true);
    ASSERT_EQ(run.Finish(30), 2) << run.ScreenText();
    const std::string screen = run.ScreenText();
    EXPECT_NE(screen.find("odflash: unknown option " + r.typo), std::string::npos) << screen;
    EXPECT_NE(screen.find("usage: odflash"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("=="), std::string::npos) << "a dialog was drawn:\n" << screen;
    EXPECT_EQ(screen.find("Emulated drive"), std::string::npos) << screen;
  }
}

// A command that takes long (here the eject, held by the drive) shows a sign of life with
// the command and the time it has run so far.
TEST_F(TerminalProgramRun, ALongCommandShowsThatTheProgramWaitsForTheDrive) {
  Session run(program_,
              {"--ui=terminal", "--emulate=e=drive:rev=1.02,medium,delay=none,stall=1b",
               "--emulate-language=en"},
              true);
  ASSERT_TRUE(run.WaitFor("[y] Yes [n] No > ", 30)) << run.ScreenText();
  run.Type("y");
  ASSERT_TRUE(run.WaitFor("Waiting for the drive: ", 30)) << run.ScreenText();
  ASSERT_TRUE(run.WaitFor(" s (preparing)", 10)) << run.ScreenText();
}

// ---- What stays on the screen ---------------------------------------------------------

// The screen's words in one line, so that a sentence is found however the window broke it.
std::string Flowing(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line + " ") {
      if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += c;
    }
  }
  return text;
}

int Widest(const std::vector<std::string>& lines) {
  size_t widest = 0;
  for (const std::string& line : lines) {
    size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // ASCII here
    widest = std::max(widest, columns);
  }
  return static_cast<int>(widest);
}

// Yes to the warning, then waits until the flash button is offered.
bool AnswerTheWarning(Session& run, int seconds) {
  if (!run.WaitFor("[y] Yes [n] No > ", seconds)) return false;
  run.Type("y");
  return run.WaitFor("[f] Flash", seconds);
}

Window FromAShell() {
  Window window;
  window.term = "xterm";
  window.from_a_shell = true;
  return window;
}

struct WindowCase {
  const char* name;
  int columns, rows;
  bool in_place;  // else appended lines
};

// After a failed flash the dialog stays open: what became of the drive must stay on the
// screen below it, whatever the redraws, and after the end; q closes the updater.
TEST_F(TerminalProgramRun, AFailedFlashsLinesStayOnTheScreenInEveryWindow) {
  const WindowCase cases[] = {
      {"120 x 40", 120, 40, true},
      {"30 x 40", 30, 40, true},
      {"20 x 10: appended lines", 20, 10, false},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    window.columns = c.columns;
    window.rows = c.rows;
    window.term = "xterm";
    Session run(program_,
                {"--ui=terminal", "--emulate=e=drive:rev=1.02,medium,delay=none,fail=CB.02@3",
                 "--emulate-language=en"},
                true, window);
    ASSERT_TRUE(AnswerTheWarning(run, 30)) << run.ScreenText();
    const size_t warned = run.Output().size();
    run.Type("f");
    ASSERT_TRUE(run.WaitFor("[q] or Enter", 30)) << run.ScreenText();
    // Redraws go on while the dialog stays open (the timer of a long command, a resize).
    usleep(600 * 1000);
    run.Type("q");
    ASSERT_EQ(run.Finish(30), 1) << run.ScreenText();
    const std::vector<std::string> after = run.Screen(warned);
    const std::string screen = Flowing(after);
    for (const char* kept :
         {"Status: Update Failed", "The flash failed.", "Failed step: program pass, block 5",
          "Drive: The commit was interrupted: the drive's flash is partly rewritten",
          "Run the update again before using the drive."}) {
      EXPECT_NE(screen.find(kept), std::string::npos) << kept << "\n" << run.ScreenText();
    }
    // Standard error is this screen: the lines are not written a second time there.
    EXPECT_EQ(screen.find("odflash: Failed step"), std::string::npos) << run.ScreenText();
    // The dialog's lines fit the window (the emulated machine's report after the end
    // is the terminal's to wrap).
    for (const std::string& line : after) {
      if (line.rfind("Emulated drive", 0) == 0) break;
      EXPECT_LT(Widest({line}), c.columns) << line;
    }
    const bool redrawn = run.Output().find("A\x1b[J") != std::string::npos;
    EXPECT_EQ(redrawn, c.in_place);
    if (c.in_place) {
      // Drawn in place: the dialog stands once below the warning, the lines under it.
      int captions = 0;
      for (const std::string& line : after) captions += line.rfind("==", 0) == 0;
      EXPECT_EQ(captions, 1) << run.ScreenText();
      EXPECT_LT(screen.find("Status: Update Failed"), screen.find("The flash failed."));
    }
  }
}

// Where the terminal cannot draw Japanese, the Japanese texts are shown in English there.
TEST_F(TerminalProgramRun, ATerminalWithoutJapaneseGetsTheEnglishTexts) {
  const struct {
    const char* lang;
    const char* term;
    bool japanese;
  } cases[] = {
      {"C", "xterm", false},
      {"ja_JP.eucJP", "xterm", false},  // not on the system: the name's character set
      {"C.UTF-8", "linux", false},      // the Linux text console
      {"C.UTF-8", "xterm", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.term);
    Window window;
    window.lang = c.lang;
    window.term = c.term;
    Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=ja", "/au"}, true,
                window);
    ASSERT_EQ(run.Finish(60), 0) << run.ScreenText();
    const std::string& out = run.Output();
    const bool ascii = std::all_of(out.begin(), out.end(),
                                   [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    EXPECT_EQ(ascii, !c.japanese) << run.ScreenText();
    const std::string screen = run.ScreenText();
    if (c.japanese) {
      EXPECT_NE(screen.find("== ファームウェア アップデータ =="), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find("== Firmware Updater =="), std::string::npos) << screen;
      EXPECT_NE(screen.find("Current Version: 1.05"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Flashing Completed"), std::string::npos) << screen;
      EXPECT_NE(screen.find("1 of 1"), std::string::npos) << screen;
    }
  }
}

// Ctrl-Z outside a flash stops the updater as it stops any program; after fg its keys work
// again without Enter, and the dialog is drawn anew.
TEST_F(TerminalProgramRun, CtrlZStopsTheUpdaterOutsideAFlashAndFgGivesItsKeysBack) {
  Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=en"}, true, FromAShell());
  ASSERT_TRUE(AnswerTheWarning(run, 30)) << run.ScreenText();
  run.Type("\x1a");
  ASSERT_TRUE(run.WaitFor("Stopped", 10)) << run.ScreenText();
  // The shell went on to the `exit` after the command and refused it for the stopped job.
  ASSERT_TRUE(run.WaitFor("There are stopped jobs", 10)) << run.ScreenText();
  const size_t stopped = run.Output().size();
  run.Type("fg; exit $?\n");
  ASSERT_TRUE(run.WaitFor("[f] Flash", 10, stopped)) << run.ScreenText();
  run.Type("c");  // one key, no Enter: the terminal is in key mode again
  EXPECT_EQ(run.Finish(20), 3) << run.ScreenText();
}

// Started as the leader of its own session (a terminal in a container, `setsid`), there
// is no shell to give the terminal back to, and the system discards the stop: the updater
// goes on with its keys as they were.
TEST_F(TerminalProgramRun, CtrlZWithoutAShellToStopForLeavesTheKeysWorking) {
  Window window;
  window.term = "xterm";
  Session run(program_, {"--ui=terminal", kMachine, "--emulate-language=en"}, true, window);
  ASSERT_TRUE(AnswerTheWarning(run, 30)) << run.ScreenText();
  const size_t ready = run.Output().size();
  run.Type("\x1a");
  ASSERT_TRUE(run.WaitFor("[f] Flash", 10, ready)) << run.ScreenText();
  run.Type("c");
  EXPECT_EQ(run.Finish(20), 3) << run.ScreenText();
}

// While a flash runs, Ctrl-Z is refused with a note and Ctrl-S does not hold the screen
// (nor with it the dialog): the flash runs to its end and the updater goes on.
TEST_F(TerminalProgramRun, NeitherCtrlZNorCtrlSHoldsUpAFlash) {
  Session run(program_, {"--ui=terminal", kSlowMachine, "--emulate-language=en"}, true,
              FromAShell());
  ASSERT_TRUE(AnswerTheWarning(run, 60)) << run.ScreenText();
  run.Type("f");
  ASSERT_TRUE(run.WaitFor("]   3%", 60)) << run.ScreenText();
  run.Type("\x1a");
  ASSERT_TRUE(run.WaitFor("Ctrl-Z refused: the drive must not be left now", 10))
      << run.ScreenText();
  run.Type("\x13");
  ASSERT_TRUE(run.WaitFor("[o] OK > ", 120)) << run.ScreenText();
  run.Type("o");
  EXPECT_EQ(run.Finish(30), 0) << run.ScreenText();
  EXPECT_EQ(run.Output().find("Stopped"), std::string::npos) << run.ScreenText();
  EXPECT_NE(run.ScreenText().find("running updated firmware"), std::string::npos);
}

}  // namespace
