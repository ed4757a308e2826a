// The terminal dialog host, for machines without a display or when asked for: the dialog
// becomes a few lines redrawn in place (caption, drive list, versions, status, progress
// bar and counter, the buttons that can be pressed), and every message box becomes a
// prompt with the box's buttons.
//
// Keys while the dialog runs: a digit picks an entry of the drive list, a letter shown in
// brackets presses its button (the layout the program gives says which), Escape is a key
// for the dialog and Enter the IDOK command. With standard input not a terminal nothing
// can be answered: a box gets the answer of a box nobody can answer (it is only printed);
// the end of input is the close command.
//
// SIGHUP (the terminal closed), SIGTERM and SIGQUIT ask the program to end: it does, by the
// dialog's close command, as soon as that may be given; while a flash runs the signal is
// held and noted on the screen, and a box asked for meanwhile is answered without anyone
// (EndingBoxAnswer). A screen that has gone away only fails its writes.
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

#include "platform/dialog_host.h"
#include "platform/terminal/terminal_screen.h"

namespace platform {

struct TerminalOptions {
  int input_fd = 0;       // keys
  int output_fd = 1;      // the screen
  TerminalLayout layout;  // which controls are drawn where, and the buttons' keys
  // Asked on the dialog's thread at every pass; a line that is not empty is shown under
  // the dialog (the program's sign of life during a long drive command). May be null.
  std::string (*status_line)() = nullptr;
};

std::unique_ptr<DialogHost> NewTerminalDialogHost(const TerminalOptions& options = {});

}  // namespace platform
