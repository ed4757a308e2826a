// How the terminal front end shows the main dialog: the drive list with its label, the
// version line, the status, the progress bar with its counter, and keys for the flash
// button ([f]), Cancel ([c]) and the hidden IDOK button ([o]).
#pragma once

#include "platform/terminal/terminal_screen.h"

namespace launcher {

platform::TerminalLayout MainDialogTerminalLayout();

}  // namespace launcher
