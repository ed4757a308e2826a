// How the terminal front end shows the main dialog: the drive list with its label, the
// version line, the status, the progress bar with its counter, and keys for the flash
// button ([f]), Cancel ([c]) and the hidden IDOK button ([o]); and the English words of
// the dialog's texts for a terminal that cannot draw Japanese.
#pragma once

#include <string>

#include "platform/terminal/terminal_screen.h"

namespace launcher {

platform::TerminalLayout MainDialogTerminalLayout();

// The English equivalent (CP932, ASCII in practice) of a Japanese text the program shows:
// a message of the Japanese table (formatted ones with their numbers), a text of the
// Japanese dialog template, a fixed caption, or a known text followed by more (a message
// with the hints after it). "" for a text without one, English texts among them.
std::string AsciiWords(const char* cp932);

}  // namespace launcher
