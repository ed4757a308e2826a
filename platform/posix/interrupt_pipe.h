// The one way the POSIX front ends hear the signals that ask the program to stop. The
// handler does nothing but write the signal's number into a pipe, so that the dialog's
// thread, which waits on the pipe's read end with its other inputs, decides what the
// signal means there: a flash is never cut short by one.
#pragma once

#include <string>

namespace platform {

// Catches SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGWINCH and ignores SIGPIPE (a screen that has gone
// away is a failed write, not the end of the program) for as long as the pipe is open
// (opening again only counts), and returns the pipe's read end, or -1 when no pipe could
// be made. The last close gives the signals back what they did before.
int OpenInterruptPipe();
void CloseInterruptPipe();

struct Interrupts {
  int interrupts = 0;    // SIGINT: the dialog's close command
  int termination = 0;   // SIGHUP, SIGTERM or SIGQUIT (the last that came), 0 for none:
                         // the program is asked to end, once it may
  bool resized = false;  // SIGWINCH: the terminal has a new size
  bool Any() const { return interrupts > 0 || termination != 0 || resized; }
};

// Reads the pipe empty and returns what arrived since the last call.
Interrupts TakeInterrupts();

// "SIGTERM" and the like, for the note that says why the program will end.
const char* SignalName(int number);

// What a signal that asks the program to end means now, in words that fit where the run
// stands with the drive (CurrentFlashPhase): before a flash nothing was written and the
// program ends at once; during one it ends when the flash is over; after one it ends
// without a restart. One sentence or two, without the final full stop.
const char* EndingWords();
// "SIGTERM received: " and the ending words, with the full stop: the note of a host.
std::string EndingNote(int signal);

}  // namespace platform
