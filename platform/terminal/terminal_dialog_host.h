// The terminal dialog host, for machines without a display or when asked for: the dialog
// becomes a few lines redrawn in place (caption, drive list, versions, status, progress
// bar and counter, the buttons that can be pressed), and every message box becomes a
// prompt with the box's buttons.
//
// Keys while the dialog runs: a digit picks an entry of the drive list, a letter shown in
// brackets presses its button (the layout the program gives says which), Escape is a key
// for the dialog and Enter the IDOK command. Once only the close command is left (Cancel
// hidden but enabled, after a flash), Enter and q give it. With standard input not a
// terminal nothing can be answered: a box gets the answer of a box nobody can answer (it
// is only printed); the end of input is the close command. Flow control is off while the
// keys are read, so that Ctrl-S cannot freeze the screen and with it the dialog's thread.
//
// The dialog fits the terminal's width; a terminal narrower than kNarrowestColumns, or
// too low for the whole dialog, or without cursor motion (TERM=dumb), gets the lines that
// changed appended instead of the dialog redrawn in place. Where the terminal cannot draw
// Japanese (see DrawsJapanese) the texts are shown in ASCII.
//
// SIGHUP (the terminal closed), SIGTERM and SIGQUIT ask the program to end: it does, by the
// dialog's close command, as soon as that may be given; while a flash runs the signal is
// held and noted on the screen, and a box asked for meanwhile is answered without anyone
// (EndingBoxAnswer). A screen that has gone away only fails its writes.
//
// Ctrl-Z: SIGTSTP is refused with a note while a flash runs (FlashHoldActive); otherwise
// the terminal gets its modes back and the process stops. Continued (SIGCONT, after a
// stop of any kind), the host takes the keys again and draws the dialog anew.
//
// Ctrl-C: SIGINT is caught for as long as the host exists. It is the dialog's close
// command and so, as the close box of a window, reaches the Cancel command only while the
// Cancel button is enabled. While a flash runs that button is disabled, so an interrupt
// is refused with a note and the drive is never left in the middle of its sequence. At a
// Yes/No or OK/Cancel prompt, Ctrl-C answers No or Cancel; a box with only OK (whose OK
// may lead to a restart) is not answered by it.
//
// The thread that creates the host is the dialog's thread: it runs RunModal, reads the
// keys and draws. Calls from any other thread are queued to it and the caller waits until
// they have been carried out (or the dialog has ended).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_host.h"
#include "platform/terminal/terminal_environment.h"
#include "platform/terminal/terminal_screen.h"

namespace platform {

enum class TerminalScript {
  AsTheEnvironmentSays,  // DrawsJapanese with the locale's character set and TERM
  Unicode,
  Ascii,
};

struct TerminalOptions {
  int input_fd = 0;       // keys
  int output_fd = 1;      // the screen
  TerminalLayout layout;  // which controls are drawn where, and the buttons' keys
  // Asked on the dialog's thread at every pass; a line that is not empty is shown under
  // the dialog (the program's sign of life during a long drive command). May be null.
  std::string (*status_line)() = nullptr;
  // Asked on the dialog's thread at every pass and once more at the end: UTF-8 lines kept
  // under the dialog, and on the screen after it has ended. May be null.
  std::vector<std::string> (*kept_lines)() = nullptr;
  TerminalScript script = TerminalScript::AsTheEnvironmentSays;
  // For a terminal that draws ASCII only: the words of a CP932 text there (its English
  // equivalent), "" when it has none; what is left outside ASCII is shown as '?'. May be
  // null.
  std::string (*ascii_words)(const char* cp932) = nullptr;
};

std::unique_ptr<DialogHost> NewTerminalDialogHost(const TerminalOptions& options = {});

}  // namespace platform
