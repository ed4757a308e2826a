// The one way the POSIX front ends hear the signals that ask the program to stop. The
// handler does nothing but write the signal's number into a pipe, so that the dialog's
// thread, which waits on the pipe's read end with its other inputs, decides what the
// signal means there (a flash is never cut short by it).
#pragma once

namespace platform {

// Catches the signals for as long as the pipe is open (opening again only counts) and
// returns the pipe's read end, or -1 when no pipe could be made. The last close restores
// what the signals did before.
int OpenInterruptPipe();
void CloseInterruptPipe();

struct Interrupts {
  int interrupts = 0;  // SIGINT: the dialog's close command
  bool Any() const { return interrupts > 0; }
};

// Reads the pipe empty and returns what arrived since the last call.
Interrupts TakeInterrupts();

}  // namespace platform
