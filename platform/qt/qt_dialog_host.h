// The Qt 6 Widgets dialog host for Linux desktops. The dialog is built from the template's
// dialog units with the same thirteen controls, ids and initial states as the Win32
// resources; message boxes are application-modal and stay on top, like system-modal boxes.
//
// SIGINT is the close command, refused while Cancel is disabled. SIGHUP, SIGTERM and
// SIGQUIT ask the program to end: it does, by the close command, as soon as Cancel is
// enabled (after a flash), and a box that is up then goes without an answer.
//
// The thread that creates the host becomes the dialog's thread: it owns the application
// object, runs RunModal and every widget. Calls from any other thread are carried out on
// it while the caller waits.
#pragma once

#include <memory>

#include "platform/dialog_host.h"
#include "platform/flash_safety.h"

namespace platform {

// The program's run state as the host reads and writes it, through the program's own
// functions (NoteProgramEndRequested, CurrentFlashPhase). The host may live in a module with
// a copy of the platform code of its own, whose flags nobody else sets or reads: a host
// that noted the end there would leave the program flashing on.
struct QtHostProgramState {
  void (*note_end_requested)();
  FlashPhase (*flash_phase)();
};

// Creates the application object on the calling thread. `argc`/`argv` are handed to Qt
// and must outlive the host; Qt takes its own options (-platform and the like) from them.
std::unique_ptr<DialogHost> NewQtDialogHost(int& argc, char** argv,
                                            const QtHostProgramState& program);

// The object name a control of the Qt dialog carries: "control-<id>". Tests and
// accessibility tools find the controls by it; the dialog itself is named after the
// template's resource name.
const char* QtControlNamePrefix();

}  // namespace platform
