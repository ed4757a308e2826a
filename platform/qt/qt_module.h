// The Qt dialog host as a module of its own (odflash-qt.so), so that a run that never
// shows the Qt dialog never loads Qt. The program opens the module only when the dialog
// is chosen and finds these two entry points by name; the module is built in the same
// build as the program that carries it, so the host object crosses between them as it is.
#pragma once

#include "platform/dialog_host.h"
#include "platform/qt/qt_dialog_host.h"

extern "C" {

// NewQtDialogHost: creates the application object on the calling thread; `argc`/`argv`
// must outlive the host, and `program` holds the program's own functions of its run state.
// The caller owns the host.
platform::DialogHost* odflash_qt_new_dialog_host(int* argc, char** argv,
                                                 const platform::QtHostProgramState* program);

// Opens Qt's platform once and closes it: 1 when it opens. Qt ends the process when it
// cannot, so this runs in a child process of its own.
int odflash_qt_platform_opens(void);
}

namespace platform {

using QtNewDialogHostEntry = DialogHost* (*)(int*, char**, const QtHostProgramState*);
using QtPlatformOpensEntry = int (*)();
inline constexpr char kQtNewDialogHostEntry[] = "odflash_qt_new_dialog_host";
inline constexpr char kQtPlatformOpensEntry[] = "odflash_qt_platform_opens";

}  // namespace platform
