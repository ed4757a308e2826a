// Whether the display the environment names can take the Qt dialog, asked before Qt is
// loaded at all: Qt ends the whole process when it cannot open its platform, and the
// launcher would rather say so and run the terminal front end. The usual case, an X
// display, is asked of the X server directly (a connection with the user's credentials),
// which costs a few milliseconds where starting Qt once more would cost a tenth of a
// second.
#pragma once

#include <string>

namespace platform {

// True when a display is named: DISPLAY, WAYLAND_DISPLAY, or QT_QPA_PLATFORM choosing a
// platform (offscreen tests). In display_named.cc, apart from the probe, so that a program
// without Qt asks this alone and links nothing of the probe's.
bool DisplayNamed();

enum class DisplayVerdict {
  Opens,        // the platform needs no server (offscreen), or the X server let us in
  DoesNotOpen,  // `error` names the display
  AskQt,        // a platform this probe cannot judge: only Qt itself can tell
};

// Judges the platform Qt would open: offscreen and minimal need nothing; X (Qt's choice
// when QT_QPA_PLATFORM names none and the session is not a Wayland one) is connected to in
// a child process, waited for at most a few seconds; anything else is left to Qt. Call it
// before the program has started any thread.
DisplayVerdict ProbeDisplay(std::string* error);

// A remote display may be slow to answer; a display that does not answer at all must not
// hold the program for longer than this.
inline constexpr int kDisplayProbeWaitMs = 8000;

// Runs `probe` in a child process with its output going nowhere and waits for it at most
// `wait_ms`; true when it returned non-zero in time. A child that does not answer in time
// is killed. Call it before the program has started any thread.
bool TrueInChild(int (*probe)(), int wait_ms);

// The sentence a refused display gets: "the display cannot be opened (DISPLAY=:1)".
std::string DisplayRefusal();

}  // namespace platform
