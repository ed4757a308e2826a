// The one way the POSIX front ends hear the signals that ask the program to stop. The
// handler does nothing but write the signal's number into a pipe, so that the dialog's
// thread, which waits on the pipe's read end with its other inputs, decides what the
// signal means there: a flash is never cut short by one.
#pragma once

#include <string>

#include "platform/flash_safety.h"

namespace platform {

// Catches SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGWINCH and ignores SIGPIPE (a screen that has gone
// away is a failed write, not the end of the program) for as long as the pipe is open
// (opening again only counts), and returns the pipe's read end, or -1 when no pipe could
// be made. The last close gives the signals back what they did before.
int OpenInterruptPipe();
void CloseInterruptPipe();

// With the pipe open, also catches SIGTSTP (Ctrl-Z) and SIGCONT, for a host that stops
// the process itself once the terminal is given back (StopAsAsked) and takes it again when
// continued, until ReleaseStops gives both back what they did before.
void CatchStops();
void ReleaseStops();

// Stops the process as SIGTSTP's own action would, and returns once it is continued
// (SIGCONT, which the pipe then reports as well). Between CatchStops and ReleaseStops.
void StopAsAsked();

struct Interrupts {
  int interrupts = 0;      // SIGINT: the dialog's close command
  int termination = 0;     // SIGHUP, SIGTERM or SIGQUIT (the last that came), 0 for none:
                           // the program is asked to end, once it may
  bool resized = false;    // SIGWINCH: the terminal has a new size
  int stops = 0;           // SIGTSTP, caught: asked to stop
  bool continued = false;  // SIGCONT: the process went on after a stop
  bool Any() const {
    return interrupts > 0 || termination != 0 || resized || stops > 0 || continued;
  }
};

// Reads the pipe empty and returns what arrived since the last call.
Interrupts TakeInterrupts();

// "SIGTERM" and the like, for the note that says why the program will end.
const char* SignalName(int number);

// What a signal that asks the program to end means now, in words that fit where the run
// stands with the drive (`phase`, the program's CurrentFlashPhase): before a flash nothing
// was written and the program ends at once; during one it ends when the flash is over;
// after one it ends without a restart. One sentence or two, without the final full stop.
const char* EndingWords(FlashPhase phase);
// "SIGTERM received: " and the ending words, with the full stop: the note of a host.
std::string EndingNote(int signal, FlashPhase phase);

}  // namespace platform
