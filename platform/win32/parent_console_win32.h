// Text for the console or the script that started the Windows program. A GUI program has
// no console of its own: its text reaches a reader only through a standard output that it
// was given (a file or a pipe) or the console of the process that started it. The Windows
// launcher uses it; this header names no Windows type, so the launcher needs no windows.h.
#pragma once

#include <string>

namespace platform {

// Writes `text` to the standard output the program was given when that is a file or a
// pipe, else to the console of the process that started it (attached on the NT family;
// the attach function is looked up at run time, so Windows 9x, which lacks it, still loads
// the program). False when neither is there or the write failed: the caller shows a box.
bool WriteToStartingConsole(const std::string& text);

}  // namespace platform
